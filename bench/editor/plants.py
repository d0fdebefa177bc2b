#!/usr/bin/env python3
"""The planted set: add plants to plants.tsv by line and word, and check them.

  plants.py check            check every plant against the cached texts
  plants.py add [FILE]       add plants described one a line (FILE or stdin):

      TEXT LINE OLD[:N] NEW PARTNER[:N] KIND POS [FIRST-LAST]

  OLD is the word replaced, the Nth of its line (first by default); NEW the
  word written in its place; PARTNER the word it repeats, the Nth of the
  plant's line, or without :N the occurrence nearest to OLD (on any line);
  KIND same-form or same-root; POS noun, verb, adj, adv or participle;
  FIRST-LAST the passage's lines (the plant's line by default). The plant is
  checked with all the others before it is written.
"""

import argparse
import sys

import common
from common import BenchError

MIN_WORDS, MAX_WORDS = 60, 400
MIN_DISTANCE, MAX_DISTANCE = 2, 15
NEIGHBOURHOOD = 30
MIN_PER_TEXT, MIN_TOTAL = 30, 100
PASSAGE_TARGET = 80


def resolve(texts, entry, plants):
    fields = entry.split()
    if len(fields) not in (7, 8):
        raise BenchError(f"{entry!r}: want TEXT LINE OLD[:N] NEW PARTNER[:N] KIND POS [FIRST-LAST]")
    name, line, old, new, partner, kind, pos = fields[:7]
    if name not in common.PROSE:
        raise BenchError(f"{entry!r}: the text is one of {', '.join(common.PROSE)}")
    text = texts[name]
    line = int(line)
    old, old_n = split_occurrence(old)
    partner, partner_n = split_occurrence(partner)
    start, end = text.line_span(line)
    in_line = [i for i, (s, e) in enumerate(text.words) if start <= s < end]

    def nth(word, n):
        hits = [i for i in in_line if word_of(text, i) == word]
        if len(hits) < (n or 1):
            raise BenchError(f"{entry!r}: line {line} has {len(hits)} of {word!r}")
        return hits[(n or 1) - 1]

    olds = [nth(old, old_n)] if old_n else [i for i in in_line if word_of(text, i) == old]
    if not olds:
        raise BenchError(f"{entry!r}: line {line} has no {old!r}")
    if partner_n:
        pairs = [(o, nth(partner, partner_n)) for o in olds]
    else:
        pairs = [
            (o, i)
            for o in olds
            for i in range(o - MAX_DISTANCE, o + MAX_DISTANCE + 1)
            if 0 <= i < len(text.words) and abs(i - o) >= MIN_DISTANCE and word_of(text, i) == partner
        ]
    if not pairs:
        raise BenchError(f"{entry!r}: no {partner!r} within {MAX_DISTANCE} words of {old!r}")
    # Without :N, the closest pair of the two words is meant.
    old_i, partner_i = min(pairs, key=lambda p: abs(p[0] - p[1]))
    if len(fields) == 8:
        first, last = map(int, fields[7].split("-"))
    else:
        first, last = grow_passage(text, line, line)
    prefix = name[0].upper()
    taken = [int(p["id"][1:]) for p in plants if p["id"][0] == prefix]
    return {
        "id": f"{prefix}{(max(taken) if taken else 0) + 1:02d}",
        "text": name,
        "first_line": first,
        "last_line": last,
        "offset": text.words[old_i][0],
        "old": old,
        "new": new,
        "partner_offset": text.words[partner_i][0],
        "partner": partner,
        "distance": abs(old_i - partner_i),
        "kind": kind,
        "pos": pos,
    }


def grow_passage(text, first, last, target=PASSAGE_TARGET):
    """The lines first..last widened by whole lines, after and before in
    turn, until they hold `target` words (short dialogue lines need their
    neighbours to make a passage)."""
    count = len(text.line_starts)

    def words(a, b):
        return text.words_between(*text.lines_range(a, b))

    after = True
    while words(first, last) < target and (first > 1 or last < count):
        if (after and last < count) or first == 1:
            if words(first, last + 1) > MAX_WORDS:
                break
            last += 1
        else:
            if words(first - 1, last) > MAX_WORDS:
                break
            first -= 1
        after = not after
    return first, last


def split_occurrence(word):
    if ":" in word:
        w, n = word.rsplit(":", 1)
        return w, int(n)
    return word, 0


def word_of(text, i):
    s, e = text.words[i]
    return text.data[s:e].decode()


def check(texts, plants):
    """Every fault of the set, as messages; an empty list when it is sound."""
    faults = []
    by_text = {}
    for p in plants:
        where = f"{p['id']} ({p['text']})"
        text = texts.get(p["text"])
        if text is None:
            faults.append(f"{where}: unknown text")
            continue
        by_text.setdefault(p["text"], []).append(p)
        if text.word_at(p["offset"]) != p["old"]:
            faults.append(f"{where}: byte {p['offset']} holds no word {p['old']!r}")
            continue
        if text.word_at(p["partner_offset"]) != p["partner"]:
            faults.append(f"{where}: byte {p['partner_offset']} holds no word {p['partner']!r}")
            continue
        if not common.WORD_RE.fullmatch(p["new"].encode()) or p["new"] == p["old"]:
            faults.append(f"{where}: the new word {p['new']!r} is no other Cyrillic word")
        if p["kind"] not in common.KINDS:
            faults.append(f"{where}: kind is one of {', '.join(common.KINDS)}")
        elif (p["kind"] == "same-form") != (p["new"].lower() == p["partner"].lower()):
            faults.append(f"{where}: {p['kind']} but {p['new']!r} against {p['partner']!r}")
        if p["pos"] not in common.POS:
            faults.append(f"{where}: pos is one of {', '.join(common.POS)}")
        distance = abs(text.word_index(p["offset"]) - text.word_index(p["partner_offset"]))
        if distance != p["distance"]:
            faults.append(f"{where}: the words are {distance} apart, not {p['distance']}")
        if not MIN_DISTANCE <= distance <= MAX_DISTANCE:
            faults.append(f"{where}: {distance} words apart, outside {MIN_DISTANCE}..{MAX_DISTANCE}")
        start, end = text.lines_range(p["first_line"], p["last_line"])
        if not (start <= p["offset"] < end and start <= p["partner_offset"] < end):
            faults.append(f"{where}: the words lie outside lines {p['first_line']}-{p['last_line']}")
        words = text.words_between(start, end)
        if not MIN_WORDS <= words <= MAX_WORDS:
            faults.append(f"{where}: the passage has {words} words, not {MIN_WORDS}..{MAX_WORDS}")
    for name, group in by_text.items():
        text = texts[name]
        group.sort(key=lambda p: p["first_line"])
        for a, b in zip(group, group[1:]):
            if b["first_line"] <= a["last_line"]:
                faults.append(f"{a['id']} and {b['id']}: the passages overlap")
        spans = sorted(
            (
                min(text.word_index(p["offset"]), text.word_index(p["partner_offset"])),
                max(text.word_index(p["offset"]), text.word_index(p["partner_offset"])),
                p["id"],
            )
            for p in group
            if text.word_index(p["offset"]) is not None
            and text.word_index(p["partner_offset"]) is not None
        )
        for a, b in zip(spans, spans[1:]):
            if b[0] - a[1] < NEIGHBOURHOOD:
                faults.append(f"{a[2]} and {b[2]}: {b[0] - a[1]} words apart, fewer than {NEIGHBOURHOOD}")
    ids = [p["id"] for p in plants]
    if len(set(ids)) != len(ids):
        faults.append("two plants share an id")
    return faults


def facets(texts, p):
    """The properties of a plant that the figures are broken down by."""
    text = texts[p["text"]]
    a, b = sorted((p["offset"], p["partner_offset"]))
    return {
        "kind": p["kind"],
        "pos": p["pos"],
        "distance": distance_band(p["distance"]),
        "sentence": "across a sentence end" if common.crosses_sentence(text, a, b) else "in one sentence",
        "dialogue": "in a dialogue line" if text.is_dialogue_line(text.line_of(p["offset"])) else "in narration",
        "replaces": "a pronoun" if p["old"].lower() in common.PRONOUNS else "a content word",
        "order": "planted word first" if p["offset"] < p["partner_offset"] else "partner first",
    }


FACETS = ("kind", "pos", "distance", "sentence", "dialogue", "replaces", "order")


def facet_order(value):
    bands = ["2-5", "6-9", "10-15"]
    return (bands.index(value), value) if value in bands else (len(bands), value)


def distance_band(d):
    return "2-5" if d <= 5 else "6-9" if d <= 9 else "10-15"


def summary(texts, plants):
    lines = []
    per_text = {n: sum(1 for p in plants if p["text"] == n) for n in common.PROSE}
    lines.append("plants: " + ", ".join(f"{n} {c}" for n, c in per_text.items()) + f"; {len(plants)} in all")
    short = [n for n, c in per_text.items() if c < MIN_PER_TEXT]
    if short or len(plants) < MIN_TOTAL:
        lines.append(
            f"  (fewer than {MIN_PER_TEXT} a text or {MIN_TOTAL} in all: " + (", ".join(short) or "total") + ")"
        )
    all_facets = [facets(texts, p) for p in plants]
    for facet in FACETS:
        counts = {}
        for f in all_facets:
            counts[f[facet]] = counts.get(f[facet], 0) + 1
        lines.append(f"{facet}: " + ", ".join(f"{k} {counts[k]}" for k in sorted(counts, key=facet_order)))
    return lines


def load_texts():
    return {name: common.Text(name, path.read_bytes()) for name, path in common.text_paths().items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    sub.add_parser("check", help="check every plant")
    add = sub.add_parser("add", help="add plants")
    add.add_argument("file", nargs="?", help="plant lines (default: standard input)")
    args = ap.parse_args()
    try:
        texts = load_texts()
        plants = common.load_plants() if common.PLANTS.is_file() else []
        if args.command == "add":
            source = open(args.file, encoding="utf-8") if args.file else sys.stdin
            for entry in source:
                if not entry.strip() or entry.lstrip().startswith("#"):
                    continue
                plant = resolve(texts, entry, plants)
                faults = check(texts, plants + [plant])
                if faults:
                    raise BenchError(f"{entry.strip()!r}: " + "; ".join(faults))
                plants.append(plant)
                print(f"{plant['id']}: {plant['old']} -> {plant['new']} ~ {plant['partner']}, "
                      f"{plant['distance']} words")
            plants.sort(key=lambda p: (common.PROSE.index(p["text"]), int(p["id"][1:])))
            common.write_tsv(common.PLANTS, common.PLANT_HEADER, plants, PLANTS_COMMENTS)
        faults = check(texts, plants)
        for line in summary(texts, plants):
            print(line)
        for fault in faults:
            print(f"fault: {fault}", file=sys.stderr)
        return 1 if faults else 0
    except BenchError as e:
        common.fail("plants.py", str(e))


PLANTS_COMMENTS = (
    "Planted repetitions: each row is one edit of a UTF-8 text made by bench/editor/common.py.",
    "offset: byte of the word replaced (old) by new; partner_offset: byte of the word it now repeats.",
    "first_line-last_line: the passage (1-based lines) checked alone; distance: words apart.",
    "kind: same-form (new is the partner's form) or same-root (another form of its root).",
)

if __name__ == "__main__":
    sys.exit(main())
