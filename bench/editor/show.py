#!/usr/bin/env python3
"""Show findings or plants in their context, from the cached UTF-8 texts.

  show.py ID...                  findings of the sample (A001 ...) or plants (T01 ...)
  show.py --unrated FILE         every finding of a ratings file not rated yet
  show.py --all                  every finding of the sample
  show.py --plants               every plant
  show.py --at TEXT EARLIER LATER  any pair of words, by byte offset

Each finding is shown with the sentence or two around its two words, which
are marked [[like this]] (and in reverse video on a terminal), with the line
numbers and whether each word lies in a dialogue line (one that opens with a
dash or a quote). A plant is shown as planted, with the old word named.
"""

import argparse
import sys

import common
from common import BenchError


class Marker:
    def __init__(self, colour):
        self.open, self.close = ("[[\x1b[7m", "\x1b[0m]]") if colour else ("[[", "]]")


def context(text, marks, extra=1):
    """Lines of context around the marked words.

    marks: byte offsets of word starts. Shows from `extra` sentences before
    the sentence of the first mark to `extra` after that of the last, each
    piece under its line number.
    """
    marks = sorted(marks)
    first_line, last_line = text.line_of(marks[0]), text.line_of(marks[-1])
    pieces = []
    for line in range(first_line, last_line + 1):
        s, e = text.line_span(line)
        raw = text.data[s:e]
        chars = raw.decode()
        here = [m - s for m in marks if s <= m < e]
        spans = common.sentence_spans(chars) or [(0, len(chars))]

        def sentence_of(byte):
            c = len(raw[:byte].decode())
            for i, (a, b) in enumerate(spans):
                if a <= c < b:
                    return i
            return len(spans) - 1

        lo = max(0, sentence_of(here[0]) - extra) if line == first_line else 0
        hi = min(len(spans) - 1, sentence_of(here[-1]) + extra) if line == last_line else len(spans) - 1
        if line != first_line and line != last_line and not chars.strip():
            continue
        pieces.append((line, raw, spans[lo][0], spans[hi][1], here, lo > 0, hi < len(spans) - 1))
    return pieces


def render(text, marks, marker, extra=1, replace=None):
    """The context as printable lines; replace maps a mark's offset to
    (old length in bytes, new word) for a plant shown as planted."""
    out = []
    for line, raw, c0, c1, here, cut_before, cut_after in context(text, marks, extra):
        chars = raw.decode()
        b0, b1 = len(chars[:c0].encode()), len(chars[:c1].encode())
        pieces = []
        pos = b0
        for m in here:
            if not b0 <= m < b1:
                continue
            length = len(common.WORD_RE.match(raw, m).group())
            word = raw[m : m + length].decode()
            if replace and (m + text.line_span(line)[0]) in replace:
                word = replace[m + text.line_span(line)[0]]
            pieces.append(raw[pos:m].decode())
            pieces.append(marker.open + word + marker.close)
            pos = m + length
        pieces.append(raw[pos:b1].decode())
        body = "".join(pieces).strip()
        if cut_before:
            body = "… " + body
        if cut_after:
            body = body + " …"
        out.append(f"  {line:>5}: {body}")
    return out


def dialogue_note(text, offsets):
    flags = ["yes" if text.is_dialogue_line(text.line_of(o)) else "no" for o in sorted(offsets)]
    return f"dialogue line: earlier {flags[0]}, later {flags[-1]}"


def show_finding(texts, row, marker, extra):
    text = texts[row["text"]]
    e, l = int(row["earlier"]), int(row["later"])
    lines = sorted({text.line_of(e), text.line_of(l)})
    head = (
        f"{row.get('id', '-')}  {row['text']}  line{'s' if len(lines) > 1 else ''} "
        f"{'-'.join(map(str, lines))}  {row.get('earlier_word') or text.word_at(e)} ~ "
        f"{row.get('later_word') or text.word_at(l)}"
    )
    if row.get("badness"):
        head += f"  sim {row['sim']} dist {row['dist']} badness {row['badness']}"
    print(head)
    print("  " + dialogue_note(text, (e, l)))
    for line in render(text, (e, l), marker, extra):
        print(line)
    print()


def show_plant(texts, p, marker, extra):
    text = texts[p["text"]]
    crosses = common.crosses_sentence(text, *sorted((p["offset"], p["partner_offset"])))
    print(
        f"{p['id']}  {p['text']}  passage lines {p['first_line']}-{p['last_line']}  "
        f"{p['old']} -> {p['new']} ~ {p['partner']}  {p['kind']}, {p['pos']}, "
        f"{p['distance']} words{', across a sentence end' if crosses else ''}"
    )
    print("  " + dialogue_note(text, (p["offset"], p["partner_offset"])))
    for line in render(text, (p["offset"], p["partner_offset"]), marker, extra, {p["offset"]: p["new"]}):
        print(line)
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ids", nargs="*", help="ids of findings of the sample or of plants")
    ap.add_argument("--unrated", metavar="FILE", help="the unrated findings of a ratings file")
    ap.add_argument("--all", action="store_true", help="every finding of the sample")
    ap.add_argument("--plants", action="store_true", help="every plant")
    ap.add_argument("--at", nargs=3, metavar=("TEXT", "EARLIER", "LATER"), help="a pair by offsets")
    ap.add_argument("--sentences", type=int, default=1, help="sentences shown before and after (1)")
    ap.add_argument("--color", choices=("auto", "always", "never"), default="auto")
    args = ap.parse_args()
    colour = args.color == "always" or (args.color == "auto" and sys.stdout.isatty())
    marker = Marker(colour)
    try:
        texts = {n: common.Text(n, p.read_bytes()) for n, p in common.text_paths(tuple(common.SOURCES)).items()}
        sample = {r["id"]: r for r in common.load_sample()}
        plants = {p["id"]: p for p in common.load_plants()} if common.PLANTS.is_file() else {}
        rows, plant_rows = [], []
        if args.all:
            rows += sample.values()
        if args.plants:
            plant_rows += plants.values()
        if args.unrated:
            _, rated = common.read_tsv(args.unrated)
            rows += [r for r in rated if not r.get("worth", "").strip()]
        if args.at:
            name, e, l = args.at
            if name not in texts:
                raise BenchError(f"the text is one of {', '.join(texts)}")
            rows.append({"text": name, "earlier": e, "later": l})
        for i in args.ids:
            if i in sample:
                rows.append(sample[i])
            elif i in plants:
                plant_rows.append(plants[i])
            else:
                raise BenchError(f"{i}: no finding of the sample and no plant has this id")
        if not rows and not plant_rows:
            ap.error("name ids, or give --all, --plants, --unrated or --at")
        for row in rows:
            for word in ("earlier", "later"):
                if texts[row["text"]].word_at(int(row[word])) is None:
                    raise BenchError(f"{row.get('id', '')}: no word starts at byte {row[word]} of {row['text']}")
            show_finding(texts, row, marker, args.sentences)
        for p in plant_rows:
            show_plant(texts, p, marker, args.sentences)
    except BenchError as e:
        common.fail("show.py", str(e))
    except BrokenPipeError:
        pass


if __name__ == "__main__":
    main()
