"""Shared pieces of the editor's-mode measuring scripts.

The texts come from the shared corpus (CP866) and are converted to UTF-8 into
a cache folder at run time; every position in our data files is a byte offset
into those UTF-8 files, as `qlt --format=json` gives it. Nothing here holds
corpus text: the data files carry single words, offsets and ratings only.
"""

import bisect
import json
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
CORPUS = Path(os.environ.get("QLT_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))
CACHE = Path(os.environ.get("QLT_EDITOR_BENCH_CACHE", ROOT / "build" / "editor-bench"))
DEFAULT_QLT = ROOT / "build" / "release" / "src" / "qlt"

SAMPLE = HERE / "sample.tsv"
PLANTS = HERE / "plants.tsv"
TEMPLATE = HERE / "ratings_template.tsv"

# name -> (corpus file, is a word-processor file)
SOURCES = {
    "tolstoy": ("tolstoy_anna_karenina.txt", False),
    "gogol": ("gogol_mertvye_dushi.txt", False),
    "chekhov": ("chekhov_dama.doc", True),
    "pushkin": ("pushkin_evgeny_onegin.txt", False),
}
PROSE = ("tolstoy", "gogol", "chekhov")
VERSE = ("pushkin",)
DOC_HEADER = 128

CATEGORIES = (
    "deliberate",
    "sound-alike",
    "function-word",
    "name-or-term",
    "fixed-phrase",
    "slip",
    "other",
)

# A Cyrillic letter in UTF-8: А-я (U+0410-U+044F), Ё and ё.
WORD_RE = re.compile(rb"(?:\xd0[\x81\x90-\xbf]|\xd1[\x80-\x8f\x91])+")


class BenchError(Exception):
    """A fault of the data or of the environment, shown as one line."""


def fail(prog, message):
    print(f"{prog}: {message}", file=sys.stderr)
    sys.exit(1)


def require_corpus():
    missing = [SOURCES[n][0] for n in SOURCES if not (CORPUS / SOURCES[n][0]).is_file()]
    if missing:
        raise BenchError(
            f"the corpus is not at {CORPUS} (missing {', '.join(missing)}; "
            "set QLT_CORPUS_DIR): every figure here is measured on its texts, "
            "and no text of it is kept in the repository"
        )


def convert(name):
    """The UTF-8 form of a corpus text, converted by iconv into the cache.

    The word-processor story loses its 128-byte header and its CR LF become
    LF, so that it is a plain text with one paragraph a line; the other texts
    keep their line ends as stored.
    """
    source, is_doc = SOURCES[name]
    src = CORPUS / source
    out = CACHE / "texts" / f"{name}.txt"
    # Made anew when the corpus file or the conversion here is newer.
    newest = max(src.stat().st_mtime, Path(__file__).stat().st_mtime)
    if out.is_file() and out.stat().st_mtime >= newest:
        return out
    raw = src.read_bytes()
    if is_doc:
        raw = raw[DOC_HEADER:]
    done = subprocess.run(
        ["iconv", "-f", "cp866", "-t", "utf-8"], input=raw, capture_output=True
    )
    if done.returncode != 0:
        raise BenchError(f"iconv failed on {src}: {done.stderr.decode(errors='replace').strip()}")
    text = done.stdout
    if is_doc:
        text = text.replace(b"\r\n", b"\n")
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(".tmp")
    tmp.write_bytes(text)
    tmp.replace(out)
    return out


def text_paths(names=PROSE):
    require_corpus()
    return {name: convert(name) for name in names}


class Text:
    """A UTF-8 text with its lines and its words (runs of Cyrillic letters)."""

    def __init__(self, name, data):
        self.name = name
        self.data = data
        self.line_starts = [0] + [m.end() for m in re.finditer(rb"\n", data)]
        if self.line_starts[-1] == len(data) and len(self.line_starts) > 1:
            self.line_starts.pop()
        self.words = [(m.start(), m.end()) for m in WORD_RE.finditer(data)]
        self.word_starts = [w[0] for w in self.words]

    def line_of(self, offset):
        """1-based line number of a byte offset."""
        return bisect.bisect_right(self.line_starts, offset)

    def line_span(self, line):
        """(start, end) of a 1-based line, its line end excluded."""
        start = self.line_starts[line - 1]
        end = self.line_starts[line] if line < len(self.line_starts) else len(self.data)
        while end > start and self.data[end - 1 : end] in (b"\n", b"\r"):
            end -= 1
        return start, end

    def lines_range(self, first, last):
        """(start, end) of lines first..last, the line end of the last included."""
        start = self.line_starts[first - 1]
        end = self.line_starts[last] if last < len(self.line_starts) else len(self.data)
        return start, end

    def word_index(self, offset):
        """Index of the word that starts at offset, or None."""
        i = bisect.bisect_left(self.word_starts, offset)
        if i < len(self.words) and self.words[i][0] == offset:
            return i
        return None

    def word_at(self, offset):
        i = self.word_index(offset)
        if i is None:
            return None
        s, e = self.words[i]
        return self.data[s:e].decode()

    def words_between(self, start, end):
        """Number of words that start in [start, end)."""
        return bisect.bisect_left(self.word_starts, end) - bisect.bisect_left(
            self.word_starts, start
        )

    def is_dialogue_line(self, line):
        s, e = self.line_span(line)
        return is_dialogue(self.data[s:e].decode())


def is_dialogue(line_text):
    """A line that opens with a dash or a quote (a speech or a thought)."""
    return bool(re.match(r"\s*(--|-|—|–|\"|«|„)", line_text))


# A sentence ends at . ! ? or … (and their runs), with any closing quote or
# bracket, before blanks and a capital letter or a digit, which may stand
# behind an opening dash, quote or bracket ("-- Да? -- сказал он" goes on).
SENTENCE_END = re.compile(r"[.!?…]+[\"»)\]]*(?=\s+(?:[-—–\"«„(]+\s*)*[А-ЯЁA-Z0-9])")


def sentence_spans(line_text):
    """(start, end) character spans of the sentences of one line."""
    spans = []
    start = 0
    for m in SENTENCE_END.finditer(line_text):
        spans.append((start, m.end()))
        start = m.end()
    if start < len(line_text):
        spans.append((start, len(line_text)))
    return [(s, e) for s, e in spans if line_text[s:e].strip()]


def crosses_sentence(text, first, second):
    """True when a sentence end or a line end lies between the word at byte
    offset first and the word at second (first < second)."""
    if text.line_of(first) != text.line_of(second):
        return True
    # The later word's first letter goes along: a sentence end is told by
    # what follows it.
    between = text.data[first : second + 2].decode(errors="ignore")
    return bool(SENTENCE_END.search(between))


# --- TSV files ---------------------------------------------------------------


def read_tsv(path):
    """Rows of a tab-separated file with a header line, as dicts; lines that
    begin with '#' are comments. Each row carries its line number as '_line'."""
    rows = []
    header = None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip("\r")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if header is None:
                header = cells
                continue
            if len(cells) > len(header):
                raise BenchError(f"{path}:{n}: {len(cells)} fields, the header has {len(header)}")
            cells += [""] * (len(header) - len(cells))
            row = dict(zip(header, cells))
            row["_line"] = n
            rows.append(row)
    if header is None:
        raise BenchError(f"{path}: no header line")
    return header, rows


def write_tsv(path, header, rows, comments=()):
    tmp = Path(str(path) + ".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        for c in comments:
            f.write(f"# {c}\n" if c else "#\n")
        f.write("\t".join(header) + "\n")
        for row in rows:
            f.write("\t".join(str(row.get(h, "")) for h in header) + "\n")
    tmp.replace(path)


def key_of(row):
    return (row["text"], int(row["earlier"]), int(row["later"]))


def load_sample(path=SAMPLE):
    if not Path(path).is_file():
        return []
    _, rows = read_tsv(path)
    return rows


def rating_files():
    """The readers' files: ratings_<reader>.tsv beside this script."""
    return sorted(p for p in HERE.glob("ratings_*.tsv") if p.name != TEMPLATE.name)


def reader_name(path):
    return Path(path).stem[len("ratings_") :]


def load_ratings(path):
    """(text, earlier, later) -> (worth, category) of the rated rows of one
    reader's file; unrated rows (no worth) are left out. A bad value is an
    error that names the file and line."""
    _, rows = read_tsv(path)
    rated = {}
    for row in rows:
        worth = row.get("worth", "").strip().lower()
        category = row.get("category", "").strip().lower()
        where = f"{path}:{row['_line']}"
        try:
            key = key_of(row)
        except (KeyError, ValueError):
            raise BenchError(f"{where}: text, earlier and later must name a finding")
        if not worth and not category:
            continue
        if worth not in ("yes", "no"):
            raise BenchError(f"{where}: worth must be yes or no, not {worth!r}")
        if category not in CATEGORIES:
            raise BenchError(
                f"{where}: category must be one of {', '.join(CATEGORIES)}, not {category!r}"
            )
        if key in rated:
            raise BenchError(f"{where}: a second rating of {key[0]} {key[1]} {key[2]}")
        rated[key] = (worth == "yes", category)
    return rated


# --- Plants ------------------------------------------------------------------

PLANT_HEADER = [
    "id",
    "text",
    "first_line",
    "last_line",
    "offset",
    "old",
    "new",
    "partner_offset",
    "partner",
    "distance",
    "kind",
    "pos",
]
KINDS = ("same-form", "same-root")
# A plant that puts a noun where the text had a pronoun is told apart in the
# figures from one that replaces a content word.
PRONOUNS = frozenset("он она оно они его ее её него нее неё ней нем нём ним нему ими их них нею им своих".split())
POS = ("noun", "verb", "adj", "adv", "participle")


def load_plants(path=PLANTS):
    _, rows = read_tsv(path)
    for row in rows:
        for k in ("first_line", "last_line", "offset", "partner_offset", "distance"):
            try:
                row[k] = int(row[k])
            except ValueError:
                raise BenchError(f"{path}:{row['_line']}: {k} must be a number")
    return rows


def apply_edits(data, edits):
    """data with each (offset, old, new) edit applied, and a function that
    maps an offset of data to its offset after the edits. An edit whose old
    word does not stand at its offset is an error."""
    edits = sorted(edits)
    out = []
    pos = 0
    shifts = []  # (offset in data, total shift after it)
    total = 0
    for offset, old, new in edits:
        old_b, new_b = old.encode(), new.encode()
        if offset < pos:
            raise BenchError(f"edits overlap at byte {offset}")
        if data[offset : offset + len(old_b)] != old_b:
            raise BenchError(f"byte {offset} does not hold {old!r}")
        out.append(data[pos:offset])
        out.append(new_b)
        pos = offset + len(old_b)
        total += len(new_b) - len(old_b)
        shifts.append((offset, total))
    out.append(data[pos:])
    starts = [s[0] for s in shifts]

    def moved(offset):
        i = bisect.bisect_right(starts, offset - 1)  # edits strictly before offset
        return offset + (shifts[i - 1][1] if i else 0)

    return b"".join(out), moved


# --- qlt ---------------------------------------------------------------------


def split_qlt_options(argv, default=()):
    """A script's own arguments and, after "--", the options it passes to qlt."""
    if "--" not in argv:
        return argv, list(default)
    i = argv.index("--")
    return argv[:i], argv[i + 1 :]


def run_qlt_output(qlt, options, files, cwd=None):
    """The standard output of `qlt --format=json OPTIONS -- FILES...`; a status
    other than 0 is an error that shows qlt's standard error."""
    cmd = [str(qlt), "--format=json", *options, "--", *map(str, files)]
    done = subprocess.run(cmd, capture_output=True, cwd=cwd)
    if done.returncode != 0:
        raise BenchError(
            f"{' '.join(cmd[: 3 + len(options)])} ... ended with status {done.returncode}: "
            + done.stderr.decode(errors="replace").strip()[:2000]
        )
    return done.stdout.decode()


def run_qlt(qlt, options, files, cwd=None):
    """The findings of `qlt --format=json OPTIONS FILES...` as dicts."""
    return parse_findings(run_qlt_output(qlt, options, files, cwd))


def parse_findings(text, source="qlt"):
    findings = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            f = json.loads(line)
            f["earlier"]["offset"]
        except (ValueError, KeyError, TypeError):
            raise BenchError(f"{source}:{n}: not a finding of qlt --format=json")
        findings.append(f)
    return findings


def check_qlt(qlt):
    if not (Path(qlt).is_file() and os.access(qlt, os.X_OK)):
        raise BenchError(f"no qlt at {qlt} (run `make release`, or give --qlt PATH)")
