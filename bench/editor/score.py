#!/usr/bin/env python3
"""Score a run of qlt against the rated sample and the planted set.

  score.py [--qlt PATH] [-- QLT OPTIONS...]    run qlt (--format=json is added)
  score.py --findings FILE                     score saved output instead
  score.py --prepare                           write the files and list them

The run checks, in one qlt invocation: the four texts as they are (the three
prose texts and, on a row of its own, the verse), each prose text with all of
its plants applied, and each plant's passage alone. A saved output for
--findings is qlt's JSON Lines over exactly the files that --prepare lists,
for instance

  qlt --format=json --editor $(bench/editor/score.py --prepare) > run.jsonl
  bench/editor/score.py --findings run.jsonl

(--save FILE keeps the output of a run for that). Words are runs of Cyrillic
letters, ё included, the same for every option set. A plant counts as found
when one finding pairs its new word with its partner, in either order.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

import common
from common import BenchError
import plants as plantlib

NOVEL = "tolstoy"


# --- The files of a run ---------------------------------------------------------


class Plant:
    """A plant with the offsets of its two words in the book with every plant
    of the text applied (book) and in its passage file (alone)."""

    def __init__(self, row):
        self.row = row
        self.id = row["id"]
        self.text = row["text"]
        self.book = None
        self.alone = None


def prepare(texts, plant_rows, out_dir=common.CACHE):
    """Write each prose text with all of its plants applied
    (planted/NAME.planted.txt) and each passage alone with its plant
    (passages/ID.txt) under out_dir; the files written and the plants with
    the positions that a finding must pair in each."""
    plants = [Plant(r) for r in plant_rows]
    files = []
    (out_dir / "planted").mkdir(parents=True, exist_ok=True)
    (out_dir / "passages").mkdir(parents=True, exist_ok=True)
    for name in common.PROSE:
        mine = [p for p in plants if p.text == name]
        if name not in texts:
            continue
        data, moved = common.apply_edits(
            texts[name].data, [(p.row["offset"], p.row["old"], p.row["new"]) for p in mine]
        )
        path = out_dir / "planted" / f"{name}.planted.txt"
        write_if_changed(path, data)
        files.append(path)
        for p in mine:
            p.book = (moved(p.row["offset"]), moved(p.row["partner_offset"]))
    for p in plants:
        text = texts[p.text]
        start, end = text.lines_range(p.row["first_line"], p.row["last_line"])
        data, moved = common.apply_edits(
            text.data[start:end], [(p.row["offset"] - start, p.row["old"], p.row["new"])]
        )
        p.alone = (moved(p.row["offset"] - start), moved(p.row["partner_offset"] - start))
        path = out_dir / "passages" / f"{p.id}.txt"
        write_if_changed(path, data)
        files.append(path)
    return files, plants


def write_if_changed(path, data):
    if not (path.is_file() and path.read_bytes() == data):
        path.write_bytes(data)


def group_by_file(findings):
    """basename -> set of (earlier offset, later offset)."""
    out = {}
    for f in findings:
        out.setdefault(os.path.basename(f["file"]), set()).add((f["earlier"]["offset"], f["offset"]))
    return out


def found(pairs, positions):
    a, b = positions
    return (a, b) in pairs or (b, a) in pairs


# --- Figures ---------------------------------------------------------------------


def rated_figures(keys_by_text, readers):
    """The rated part of a run.

    keys_by_text: text -> set of (text, earlier, later) of the run's findings.
    readers: reader name -> {key: (worth, category)}.
    Returns per text: (findings, rated by all readers, worth by any, worth by
    all, not rated by all)."""
    rows = {}
    for name, keys in keys_by_text.items():
        both = [k for k in keys if readers and all(k in r for r in readers.values())]
        either = sum(1 for k in both if any(r[k][0] for r in readers.values()))
        every = sum(1 for k in both if all(r[k][0] for r in readers.values()))
        rows[name] = (len(keys), len(both), either, every, len(keys) - len(both))
    return rows


def missing_worth(keys, readers, sample):
    """Sample findings rated worth an edit by any reader, of whichever part
    (the default scoring's or a mode's), that the run does not find: (row,
    names of the readers)."""
    out = []
    for row in sample:
        key = common.key_of(row)
        who = [n for n, r in readers.items() if key in r and r[key][0]]
        if who and key not in keys:
            out.append((row, who))
    return out


def pct(part, whole):
    return f"{100 * part / whole:.0f}%" if whole else "-"


def weighted_share(rows, index):
    """A share over the prose texts with each text weighed by its findings in
    the run (the sample draws the same number from each text)."""
    total = sum(rows[n][0] for n in rows if rows[n][1])
    if not total:
        return None
    return sum(rows[n][0] * rows[n][index] / rows[n][1] for n in rows if rows[n][1]) / total


def time_runs(qlt, options, runs, novel):
    """Median wall seconds of `qlt --format=json OPTIONS novel`, output thrown
    away; with options, the default scoring is timed in turn with it."""
    kinds = [options] + ([[]] if options else [])
    times = {i: [] for i in range(len(kinds))}
    for i, opts in enumerate(kinds):  # warm-up
        subprocess.run([str(qlt), "--format=json", *opts, "--", str(novel)], stdout=subprocess.DEVNULL, check=True)
    for _ in range(runs):
        for i, opts in enumerate(kinds):
            t0 = time.perf_counter()
            subprocess.run([str(qlt), "--format=json", *opts, "--", str(novel)], stdout=subprocess.DEVNULL, check=True)
            times[i].append(time.perf_counter() - t0)
    return [statistics.median(times[i]) for i in range(len(kinds))], [
        (min(times[i]), max(times[i])) for i in range(len(kinds))
    ]


# --- Report ----------------------------------------------------------------------


def report(label, findings, texts, plants, sample, readers, timing):
    by_file = group_by_file(findings)
    out = [f"run: {label}", ""]

    out.append("Findings on the unmodified texts (words: runs of Cyrillic letters)")
    out.append(f"  {'text':<9}{'words':>9}{'findings':>10}{'per 1,000':>11}")
    tw = tf = 0
    for name in list(common.PROSE) + ["prose"] + list(common.VERSE):
        if name == "prose":
            words, count = tw, tf
        else:
            words = len(texts[name].words)
            count = len(by_file.get(f"{name}.txt", ()))
            if name in common.PROSE:
                tw, tf = tw + words, tf + count
        note = "  (verse, outside the goal)" if name in common.VERSE else ""
        out.append(f"  {name:<9}{words:>9,}{count:>10,}{1000 * count / words:>11.1f}{note}")
    out.append("")

    keys_by_text = {
        n: {(n, e, l) for e, l in by_file.get(f"{n}.txt", ())} for n in common.PROSE
    }
    out.append("Rated findings" + (f" (readers: {', '.join(readers)})" if readers else ""))
    if not readers:
        in_sample = sum(1 for r in sample if common.key_of(r) in keys_by_text[r["text"]])
        out.append(f"  no ratings yet: {in_sample} findings of this run are in the sample and wait")
        out.append("  for bench/editor/ratings_<reader>.tsv (see bench/editor/README.md)")
    else:
        rows = rated_figures(keys_by_text, readers)
        out.append(f"  {'text':<9}{'findings':>9}{'rated':>7}{'worth, either':>15}{'worth, both':>13}{'not rated':>11}")
        total = [0, 0, 0, 0, 0]
        for name in common.PROSE:
            r = rows[name]
            total = [a + b for a, b in zip(total, r)]
            out.append(
                f"  {name:<9}{r[0]:>9,}{r[1]:>7}{r[2]:>6} {pct(r[2], r[1]):>8}{r[3]:>5} {pct(r[3], r[1]):>7}{r[4]:>11,}"
            )
        out.append(
            f"  {'prose':<9}{total[0]:>9,}{total[1]:>7}{total[2]:>6} {pct(total[2], total[1]):>8}"
            f"{total[3]:>5} {pct(total[3], total[1]):>7}{total[4]:>11,}"
        )
        either, every = weighted_share(rows, 2), weighted_share(rows, 3)
        if either is not None:
            out.append(
                f"  weighted by each text's findings in this run: {100 * either:.0f}% worth by either reader, "
                f"{100 * every:.0f}% by both"
            )
        cats = {}
        for name in common.PROSE:
            for key in keys_by_text[name]:
                if all(key in r for r in readers.values()):
                    for reader, r in readers.items():
                        cats.setdefault(reader, {}).setdefault(r[key][1], 0)
                        cats[reader][r[key][1]] += 1
        for reader, counts in cats.items():
            out.append(
                f"  categories, {reader}: "
                + ", ".join(f"{c} {counts[c]}" for c in common.CATEGORIES if c in counts)
            )
        all_keys = set().union(*keys_by_text.values())
        lost = missing_worth(all_keys, readers, sample)
        out.append(f"  rated worth an edit by a reader (any part) and not found here: {len(lost)}")
        for row, who in lost:
            out.append(
                f"    {row['id']} {row['text']} {row['earlier']}~{row['later']} "
                f"{row['earlier_word']} ~ {row['later_word']} (worth for {', '.join(who)})"
            )
    out.append("")

    results = []
    for p in plants:
        book = found(by_file.get(f"{p.text}.planted.txt", set()), p.book)
        alone = found(by_file.get(f"{p.id}.txt", set()), p.alone)
        results.append((p, book, alone))
    out.append("Planted repetitions found")
    out.append(f"  {'':<24}{'plants':>7}{'in the book':>16}{'alone':>14}")

    def line(title, rs):
        n = len(rs)
        b = sum(1 for r in rs if r[1])
        a = sum(1 for r in rs if r[2])
        return f"  {title:<24}{n:>7}{b:>9} {pct(b, n):>6}{a:>8} {pct(a, n):>5}"

    for name in common.PROSE:
        out.append(line(name, [r for r in results if r[0].text == name]))
    out.append(line("all", results))
    by = {p.id: plantlib.facets(texts, p.row) for p in plants}
    for facet in plantlib.FACETS:
        for value in sorted({f[facet] for f in by.values()}, key=plantlib.facet_order):
            out.append(line(value, [r for r in results if by[r[0].id][facet] == value]))
    missed = [r for r in results if not (r[1] and r[2])]
    out.append(f"  missed in the book or alone: {len(missed)}")
    for p, book, alone in missed:
        row = p.row
        where = " and ".join(w for w, ok in (("in the book", book), ("alone", alone)) if not ok)
        out.append(
            f"    {p.id} {row['old']} -> {row['new']} ~ {row['partner']}, {row['distance']} words, "
            f"{row['kind']}, {row['pos']}: missed {where}"
        )
    out.append("")

    if timing:
        (medians, spans), runs = timing
        out.append(f"Time on the novel ({NOVEL}, {runs} runs each, median wall seconds, min-max)")
        out.append(f"  these options: {medians[0]:.3f} ({spans[0][0]:.3f}-{spans[0][1]:.3f})")
        if len(medians) > 1:
            out.append(f"  default:       {medians[1]:.3f} ({spans[1][0]:.3f}-{spans[1][1]:.3f})")
            out.append(f"  ratio:         {medians[0] / medians[1]:.2f}")
    return "\n".join(out)


def main():
    argv, qlt_options = common.split_qlt_options(sys.argv[1:])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qlt", default=str(common.DEFAULT_QLT), help="the qlt binary (build/release/src/qlt)")
    ap.add_argument("--findings", metavar="FILE", help="score this saved JSON Lines output, run nothing")
    ap.add_argument("--save", metavar="FILE", help="also write the run's JSON Lines output here")
    ap.add_argument("--prepare", action="store_true", help="write the files of a run and list them")
    ap.add_argument("--runs", type=int, default=5, help="timed runs on the novel (5; 0: no timing)")
    args = ap.parse_args(argv)
    if args.findings and (qlt_options or args.save):
        ap.error("--findings scores a saved output: no qlt options and no --save")
    try:
        texts = {n: common.Text(n, p.read_bytes()) for n, p in common.text_paths(tuple(common.SOURCES)).items()}
        plant_rows = common.load_plants()
        faults = plantlib.check(texts, plant_rows)
        if faults:
            raise BenchError("the planted set is not sound (plants.py check): " + faults[0])
        written, plants = prepare(texts, plant_rows)
        files = [common.CACHE / "texts" / f"{n}.txt" for n in common.SOURCES] + written
        if args.prepare:
            print("\n".join(map(str, files)))
            return 0
        sample = common.load_sample()
        readers = {common.reader_name(p): common.load_ratings(p) for p in common.rating_files()}
        timing = None
        if args.findings:
            findings = common.parse_findings(Path(args.findings).read_text(encoding="utf-8"), args.findings)
            label = f"saved findings {args.findings}"
        else:
            common.check_qlt(args.qlt)
            output = common.run_qlt_output(args.qlt, qlt_options, files)
            findings = common.parse_findings(output)
            if args.save:
                Path(args.save).write_text(output, encoding="utf-8")
            label = f"{args.qlt} --format=json {' '.join(qlt_options)}".rstrip()
            if args.runs > 0:
                novel = common.CACHE / "texts" / f"{NOVEL}.txt"
                timing = (time_runs(args.qlt, qlt_options, args.runs, novel), args.runs)
        print(report(label, findings, texts, plants, sample, readers, timing))
        return 0
    except BenchError as e:
        common.fail("score.py", str(e))
    except subprocess.CalledProcessError as e:
        common.fail("score.py", f"{' '.join(e.cmd[:3])} ... ended with status {e.returncode}")


if __name__ == "__main__":
    sys.exit(main())
