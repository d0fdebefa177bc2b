#!/usr/bin/env python3
"""Draw random findings of qlt into the rated sample (sample.tsv).

  draw.py                                   part A: 50 findings a text of the
                                            default scoring, seed 21
  draw.py --part B --seed 22 --from "--editor"
                                            part B: findings of a later mode,
                                            none already in the sample

The same number of findings is drawn from each prose text (not in proportion
to their findings: the story has a hundredth of the novel's), from the
findings sorted by position, with Python's random.Random(seed), so that a
draw can be repeated. A part that is already in the sample is drawn again and
compared with what is stored, never overwritten. A new part is appended, the
template ratings_template.tsv is written anew from the whole sample, and its
rows are added, unrated, to every reader's ratings_<reader>.tsv.
"""

import argparse
import random
import shlex
import sys

import common
from common import BenchError

SAMPLE_HEADER = [
    "id",
    "part",
    "text",
    "earlier",
    "later",
    "earlier_word",
    "later_word",
    "line",
    "sim",
    "dist",
    "badness",
    "default",
    "options",
]
RATING_HEADER = ["id", "text", "earlier", "later", "earlier_word", "later_word", "worth", "category", "note"]
SAMPLE_COMMENTS = (
    "Random findings of qlt --format=json on the UTF-8 texts made by bench/editor/common.py.",
    "earlier/later: byte offsets of the two words; line: of the later word; default: also a",
    "finding of the default scoring; options: the qlt options of the draw (none for part A).",
    "Drawn by bench/editor/draw.py; shown in context by bench/editor/show.py.",
)
TEMPLATE_COMMENTS = (
    "Ratings of one reader: copy to ratings_<reader>.tsv and fill worth (yes/no) and category",
    "(deliberate, sound-alike, function-word, name-or-term, fixed-phrase, slip, other).",
    "A finding is keyed by text, earlier, later; see bench/editor/README.md.",
)


def draw(pools, per_text, seed, taken=frozenset()):
    """The drawn findings: for each text in common.PROSE order, `per_text` of
    its findings (all of them if it has fewer), none of whose keys is in
    `taken`. pools maps a text to its findings (dicts with at least
    earlier, later)."""
    rng = random.Random(seed)
    drawn = []
    for name in common.PROSE:
        pool = sorted(
            (f for f in pools.get(name, []) if (name, f["earlier"], f["later"]) not in taken),
            key=lambda f: (f["earlier"], f["later"]),
        )
        chosen = rng.sample(pool, min(per_text, len(pool)))
        drawn += [dict(f, text=name) for f in sorted(chosen, key=lambda f: (f["earlier"], f["later"]))]
    return drawn


def findings_by_text(qlt, options, paths):
    found = common.run_qlt(qlt, options, [paths[n] for n in common.PROSE])
    by_name = {str(paths[n]): n for n in common.PROSE}
    pools = {n: [] for n in common.PROSE}
    for f in found:
        pools[by_name[f["file"]]].append(
            {
                "earlier": f["earlier"]["offset"],
                "later": f["offset"],
                "earlier_word": f["earlier"]["word"],
                "later_word": f["word"],
                "line": f["line"],
                "sim": f["sim"],
                "dist": f["dist"],
                "badness": f["badness"],
            }
        )
    return pools


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qlt", default=str(common.DEFAULT_QLT), help="the qlt binary (build/release/src/qlt)")
    ap.add_argument("--part", default="A", help="the part's letter (A)")
    ap.add_argument("--seed", type=int, default=21, help="the seed of the draw (21)")
    ap.add_argument("--per-text", type=int, default=50, help="findings drawn from each prose text (50)")
    ap.add_argument("--from", dest="options", default="", metavar="OPTIONS",
                    help="qlt options whose findings are drawn (none: the default scoring)")
    args = ap.parse_args()
    if not (len(args.part) == 1 and args.part.isalpha() and args.part.isupper()):
        ap.error("--part is one capital letter")
    options = shlex.split(args.options)
    try:
        common.check_qlt(args.qlt)
        paths = common.text_paths()
        default = findings_by_text(args.qlt, [], paths)
        pools = findings_by_text(args.qlt, options, paths) if options else default
        in_default = {(n, f["earlier"], f["later"]) for n in default for f in default[n]}
        sample = common.load_sample()
        mine = [r for r in sample if r["part"] == args.part]
        others = {common.key_of(r) for r in sample if r["part"] != args.part}
        drawn = draw(pools, args.per_text, args.seed, others)
        rows = [
            dict(
                f,
                id=f"{args.part}{i:03d}",
                part=args.part,
                default="yes" if (f["text"], f["earlier"], f["later"]) in in_default else "no",
                options=args.options,
            )
            for i, f in enumerate(drawn, 1)
        ]
        if mine:
            return compare(mine, rows, args.part)
        sample_rows = sample + rows
        common.write_tsv(common.SAMPLE, SAMPLE_HEADER, sample_rows, SAMPLE_COMMENTS)
        common.write_tsv(common.TEMPLATE, RATING_HEADER, sample_rows, TEMPLATE_COMMENTS)
        for path in common.rating_files():
            header, rated = common.read_tsv(path)
            have = {common.key_of(r) for r in rated}
            added = [r for r in rows if common.key_of(r) not in have]
            common.write_tsv(path, header, rated + added, TEMPLATE_COMMENTS)
            print(f"{path.name}: {len(added)} findings to rate added")
        counts = ", ".join(f"{n} {sum(1 for r in rows if r['text'] == n)}" for n in common.PROSE)
        print(f"part {args.part}: {len(rows)} findings drawn ({counts}), seed {args.seed}"
              + (f", from qlt {args.options}" if options else ", default scoring"))
        return 0
    except BenchError as e:
        common.fail("draw.py", str(e))


def compare(stored, drawn, part):
    """Whether the stored part is what the draw gives again."""
    want = [(r["id"], common.key_of(r)) for r in stored]
    got = [(r["id"], (r["text"], r["earlier"], r["later"])) for r in drawn]
    if want == got:
        print(f"part {part}: the draw gives the {len(got)} stored findings again")
        return 0
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    print(f"part {part}: the draw differs from the stored part "
          f"({len(missing)} stored findings not drawn, {len(extra)} drawn that are not stored)")
    for i, key in missing[:10]:
        print(f"  stored, not drawn: {i} {key[0]} {key[1]} {key[2]}")
    for i, key in extra[:10]:
        print(f"  drawn, not stored: {i} {key[0]} {key[1]} {key[2]}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
