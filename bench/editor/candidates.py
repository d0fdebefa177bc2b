#!/usr/bin/env python3
"""Rules tried for the editor's mode and not built, measured on a run.

  candidates.py [--qlt PATH] [-- QLT OPTIONS...]    run qlt (--editor by default)
  candidates.py --findings FILE                     score a saved output

Each rule is applied as one more filter to the findings of the run, as
score.py makes it (the texts, the planted books and the passages alone):
how many findings of the prose it would drop and what would be left per
1,000 words, which of the plants that the run finds it would lose (in the
book), which findings rated worth an edit it would lose, and how many of
the rated findings it would drop. The rules are approximations written
here over the UTF-8 texts, not qlt's filters: a figure says whether a rule
could pay, not what a filter built from it gives.
"""

import argparse
import ctypes
import ctypes.util
import re
import sys
from pathlib import Path

import common
from common import BenchError
import score


# --- Stems: the Snowball stemmer that qlt links ---------------------------------


class Snowball:
    def __init__(self):
        name = ctypes.util.find_library("stemmer") or "libstemmer.so.0d"
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            raise BenchError("no Snowball stemmer (libstemmer): install libstemmer-dev")
        lib.sb_stemmer_new.restype = ctypes.c_void_p
        lib.sb_stemmer_stem.restype = ctypes.c_void_p
        lib.sb_stemmer_stem.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.sb_stemmer_length.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.stemmer = lib.sb_stemmer_new(b"russian", b"UTF_8")
        self.known = {}

    def __call__(self, word):
        word = lower(word)
        if word not in self.known:
            b = word.encode()
            p = self.lib.sb_stemmer_stem(self.stemmer, b, len(b))
            self.known[word] = ctypes.string_at(p, self.lib.sb_stemmer_length(self.stemmer)).decode()
        return self.known[word]


def lower(word):
    return word.lower().replace("ё", "е")


# --- A pair in its text -----------------------------------------------------------

DASH = re.compile(r"-+|—|–")
OPENS_DIALOGUE = re.compile(r"\s*(?:-|—|–|\"|«|„)")


def turns_of_line(line):
    """For each character of a line: (turn, speech), as qlt's dialogue rules
    read a line: a line that opens with a dash or a quote is speech; a dash
    after a comma turns speech into narration and back; a dash after a
    sentence end begins a new turn before a capital, narration before a
    lower-case word."""
    out = []
    m = OPENS_DIALOGUE.match(line)
    speech = dialogue = bool(m)
    turn = 0
    last = ""
    i = m.end() if m else 0
    out.extend([(turn, speech)] * i)
    while i < len(line):
        c = line[i]
        d = DASH.match(line, i)
        hyphen = d and i > 0 and line[i - 1].isalpha() and d.end() < len(line) and line[d.end()].isalpha()
        if d and not hyphen:
            if last in ".!?…":
                rest = re.match(r"[^А-Яа-яЁёA-Za-z]*([А-Яа-яЁёA-Za-z])?", line[d.end():])
                if rest.group(1) and rest.group(1).isupper():
                    turn, speech, dialogue = turn + 1, True, True
                else:
                    speech = False
            elif dialogue and last == ",":
                speech = not speech
            out.extend([(turn, speech)] * (d.end() - i))
            last = "-"
            i = d.end()
            continue
        out.append((turn, speech))
        if not c.isspace():
            last = "a" if c.isalpha() else c
        i += 1
    return out


class Pair:
    """A finding in its text: the two words, their lines and what stands
    around them."""

    def __init__(self, text, earlier, later):
        self.text = text
        self.earlier, self.later = earlier, later
        self.ie, self.il = text.word_index(earlier), text.word_index(later)
        self.we, self.wl = text.word_at(earlier), text.word_at(later)
        self.line_e, self.line_l = text.line_of(earlier), text.line_of(later)

    def words(self, first, last):
        return [lower(self.text.data[s:e].decode()) for s, e in self.text.words[max(0, first) : max(0, last)]]

    def before(self, index, n):
        return self.words(index - n, index)[::-1]

    def after(self, index, n):
        return self.words(index + 1, index + 1 + n)

    def between(self):
        return self.text.data[self.earlier + len(self.we.encode()) : self.later].decode(errors="ignore")

    def sentence_ends(self):
        """Sentence ends between the two words; a new line of the file ends
        one too, when no mark does."""
        tail = self.text.data[self.later : self.later + 4].decode(errors="ignore")
        between = self.between()
        ends = len(common.SENTENCE_END.findall(between + tail))
        for piece in between.split("\n")[:-1]:
            if not re.search(r'[.!?…]["»)\]]*$', piece.rstrip()):
                ends += 1
        return ends

    def place(self, offset):
        line = self.text.line_of(offset)
        s, e = self.text.line_span(line)
        chars = self.text.data[s:e].decode()
        at = len(self.text.data[s:offset].decode())
        turns = turns_of_line(chars)
        return line, bool(OPENS_DIALOGUE.match(chars)), turns[at] if at < len(turns) else (0, False)


# --- The rules ----------------------------------------------------------------------

SIGNALS_BEFORE = {"опять", "снова", "вновь"}
SIGNALS_AFTER = {"же", "тоже", "также"}
DEMONSTRATIVES = set(
    "этот эта это эти этого этой этому этим этих этими этом эту этою "
    "такой такая такое такие такого такому таким таких такими таком такую такою".split()
)
COMPARING = {"как", "чем", "словно", "будто", "точно", "нежели"}
ANADIPLOSIS = re.compile(r'^[.!?…]+["»)]*\s+(?:[-—–"«„(]+\s*)?$')
CAPITAL_INSIDE = re.compile(r"(?<=[а-яёa-z,;:]\s)([А-ЯЁ][а-яё]+)")


class Rules:
    def __init__(self, texts, stem):
        self.stem = stem
        self.names = {}
        for name, text in texts.items():
            found = set()
            for line in text.data.decode().split("\n"):
                found.update(lower(m.group(1)) for m in CAPITAL_INSIDE.finditer(line))
            self.names[name] = found

    def theme(self, p, times, before=40, after=20):
        """The stem stands `times` times or more in the passage around the pair."""
        stems = {self.stem(p.we), self.stem(p.wl)}
        count = 2
        for i, w in enumerate(p.words(p.ie - before, p.il + after + 1)):
            if p.ie - before + i in (p.ie, p.il):
                continue
            s = self.stem(w)
            if any(s == t or (min(len(s), len(t)) >= 4 and (s.startswith(t) or t.startswith(s))) for t in stems):
                count += 1
        return count >= times

    def one_speech(self, p):
        (le, _, (te, se)), (ll, _, (tl, sl)) = p.place(p.earlier), p.place(p.later)
        return se and sl and (le, te) == (ll, tl)

    def catalogue(self, text_name):
        return [
            ("theme word, 3 times in the passage", lambda p: self.theme(p, 3)),
            ("theme word, 4 times in the passage", lambda p: self.theme(p, 4)),
            ("both in one speaker's speech", self.one_speech),
            ("the same word in one speaker's speech", lambda p: lower(p.we) == lower(p.wl) and self.one_speech(p)),
            ("reach: two sentence ends or more", lambda p: p.sentence_ends() >= 2),
            ("signal words (опять X, X же, X-то)", self.signal),
            ("a name-like word", lambda p: lower(p.we) in self.names[text_name] or lower(p.wl) in self.names[text_name]),
            ("demonstrative across a sentence end", lambda p: p.before(p.il, 1)[:1] and p.before(p.il, 1)[0] in DEMONSTRATIVES),
            ("как, чем before the later word", lambda p: p.before(p.il, 1)[:1] and p.before(p.il, 1)[0] in COMPARING),
            ("the word ends one sentence, begins the next", lambda p: bool(ANADIPLOSIS.match(p.between()))),
            ("X и X, X да X", lambda p: lower(p.we) == lower(p.wl) and re.fullmatch(r"[\s,]*(и|да)[\s,]*", p.between().lower()) is not None),
        ]

    def signal(self, p):
        tail = p.text.data[p.later + len(p.wl.encode()) : p.later + len(p.wl.encode()) + 4].decode(errors="ignore")
        return (
            bool(set(p.before(p.il, 2)) & SIGNALS_BEFORE)
            or p.before(p.il, 2) == ["раз", "еще"]
            or p.after(p.il, 1)[:1] and p.after(p.il, 1)[0] in SIGNALS_AFTER
            or tail.startswith("-то")
        )


# --- The report ---------------------------------------------------------------------


def report(findings, texts, plants, sample, readers, label):
    by_file = score.group_by_file(findings)
    rules = Rules({n: texts[n] for n in common.PROSE}, Snowball())
    planted = {n: common.Text(n, (common.CACHE / "planted" / f"{n}.planted.txt").read_bytes()) for n in common.PROSE}
    words = sum(len(texts[n].words) for n in common.PROSE)
    prose = [(n, Pair(texts[n], e, l)) for n in common.PROSE for e, l in sorted(by_file.get(f"{n}.txt", ()))]
    found = []
    for p in plants:
        pairs = by_file.get(f"{p.text}.planted.txt", set())
        a, b = p.book
        if (a, b) in pairs or (b, a) in pairs:
            e, l = (a, b) if (a, b) in pairs else (b, a)
            found.append((p.id, p.text, Pair(planted[p.text], e, l)))
    keys = {(n, p.earlier, p.later): p for n, p in prose}
    rated = [(r["id"], r["text"], keys[common.key_of(r)], any(rr[common.key_of(r)][0] for rr in readers.values()))
             for r in sample if common.key_of(r) in keys and all(common.key_of(r) in rr for rr in readers.values())]
    out = [f"run: {label}", f"prose: {len(prose):,} findings, {1000 * len(prose) / words:.1f} per 1,000 words; "
           f"plants found in the book: {len(found)}; rated findings: {len(rated)}, worth an edit: "
           f"{sum(1 for r in rated if r[3])}", ""]
    out.append(f"  {'rule':<46}{'drops':>7}{'per 1,000':>11}{'rated':>7}  plants lost; worth lost")
    for i, (title, _) in enumerate(rules.catalogue("tolstoy")):
        def applies(name, pair):
            return bool(rules.catalogue(name)[i][1](pair))
        drops = sum(1 for n, p in prose if applies(n, p))
        lost = [pid for pid, n, p in found if applies(n, p)]
        rated_dropped = [(rid, worth) for rid, n, p, worth in rated if applies(n, p)]
        worth = [rid for rid, w in rated_dropped if w]
        out.append(
            f"  {title:<46}{drops:>7,}{1000 * (len(prose) - drops) / words:>11.1f}{len(rated_dropped):>7}  "
            f"{len(lost)} {' '.join(lost)}; {len(worth)} {' '.join(worth)}".rstrip()
        )
    return "\n".join(out)


def main():
    argv, qlt_options = common.split_qlt_options(sys.argv[1:], ["--editor"])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qlt", default=str(common.DEFAULT_QLT), help="the qlt binary (build/release/src/qlt)")
    ap.add_argument("--findings", metavar="FILE", help="a saved JSON Lines output over score.py --prepare's files")
    args = ap.parse_args(argv)
    try:
        texts = {n: common.Text(n, p.read_bytes()) for n, p in common.text_paths(tuple(common.SOURCES)).items()}
        written, plants = score.prepare(texts, common.load_plants())
        files = [common.CACHE / "texts" / f"{n}.txt" for n in common.SOURCES] + written
        if args.findings:
            findings = common.parse_findings(Path(args.findings).read_text(encoding="utf-8"), args.findings)
            label = f"saved findings {args.findings}"
        else:
            common.check_qlt(args.qlt)
            findings = common.run_qlt(args.qlt, qlt_options, files)
            label = f"{args.qlt} --format=json {' '.join(qlt_options)}"
        sample = common.load_sample()
        readers = {common.reader_name(p): common.load_ratings(p) for p in common.rating_files()}
        print(report(findings, texts, plants, sample, readers, label))
        return 0
    except BenchError as e:
        common.fail("candidates.py", str(e))


if __name__ == "__main__":
    sys.exit(main())
