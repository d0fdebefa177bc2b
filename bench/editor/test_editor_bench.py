"""Tests of the measuring scripts on small texts of our own (no corpus, no qlt).

Run with `python3 -m unittest discover -s bench/editor`; CTest runs them too.
"""

import tempfile
import unittest
from pathlib import Path

import candidates
import common
import draw
import plants
import score
from common import BenchError


def filler(n):
    return " ".join(["тихо"] * n) + "."


# Three paragraphs of 70-odd words, one a line, with a few words we plant on.
PARA1 = "Мельник открыл окно и увидел реку. " + filler(70)
PARA2 = "— Скажи, — спросила она, — где ёлка? " + filler(70) + " Старый дом стоял у дороги, и у крыльца росла трава."
PARA3 = filler(40) + " Кузнец взял молот, поднял его над головой и ударил. " + filler(30)
FIXTURE = (PARA1 + "\n" + PARA2 + "\n" + PARA3 + "\n").encode()


def fixture_text():
    return common.Text("tolstoy", FIXTURE)


def offset_of(text, word, nth=1):
    """Byte offset of the nth whole word `word` in the text."""
    hits = [s for s, e in text.words if text.data[s:e].decode() == word]
    return hits[nth - 1]


class ApplyEditsTest(unittest.TestCase):
    def test_offsets_follow_the_edits(self):
        data = "аа бббб в гггг".encode()
        # Offsets of "бббб", "в", "гггг" before the edits.
        b, v, g = 5, 14, 17
        cases = [
            # edits, expected text, where b, v, g move to
            ([(b, "бббб", "б")], "аа б в гггг", (5, 8, 11)),
            ([(b, "бббб", "бббббб")], "аа бббббб в гггг", (5, 18, 21)),
            ([(0, "аа", "а"), (g, "гггг", "гг")], "а бббб в гг", (3, 12, 15)),
            ([(v, "в", "ввв")], "аа бббб ввв гггг", (5, 14, 21)),
        ]
        for edits, want, moved_to in cases:
            with self.subTest(edits=edits):
                out, moved = common.apply_edits(data, edits)
                self.assertEqual(out.decode(), want)
                self.assertEqual((moved(b), moved(v), moved(g)), moved_to)

    def test_refuses_an_edit_that_does_not_match(self):
        data = "аа бббб".encode()
        with self.assertRaisesRegex(BenchError, "does not hold"):
            common.apply_edits(data, [(5, "вввв", "г")])
        with self.assertRaisesRegex(BenchError, "overlap"):
            common.apply_edits(data, [(0, "аа бббб", "г"), (5, "бббб", "в")])


class SentenceTest(unittest.TestCase):
    def test_sentence_spans(self):
        cases = [
            ("Он ушел. Она осталась.", ["Он ушел.", " Она осталась."]),
            ("-- Да?.. -- сказал он. -- Нет!", ["-- Да?.. -- сказал он.", " -- Нет!"]),
            ("Было тихо... и темно.", ["Было тихо... и темно."]),
            ("Сказал: «Иди!» Он пошел.", ["Сказал: «Иди!»", " Он пошел."]),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual([line[s:e] for s, e in common.sentence_spans(line)], want)

    def test_crosses_sentence(self):
        text = common.Text("t", "Он шел домой. Дома было тихо, и он сел.\nУтром он ушел.".encode())
        cases = [("шел", "Дома", True), ("Дома", "сел", False), ("сел", "Утром", True), ("Он", "шел", False)]
        for a, b, want in cases:
            with self.subTest(pair=(a, b)):
                self.assertEqual(common.crosses_sentence(text, offset_of(text, a), offset_of(text, b)), want)

    def test_dialogue_lines(self):
        for line, want in [("   -- Да.", True), ("— Нет.", True), ('"Так", — думал он.', True),
                           ("Он сказал: -- да.", False), ("  Утро.", False)]:
            with self.subTest(line=line):
                self.assertEqual(common.is_dialogue(line), want)


class PlantsTest(unittest.TestCase):
    def setUp(self):
        self.texts = {"tolstoy": fixture_text()}

    def plant(self, entry, others=()):
        return plants.resolve(self.texts, entry, list(others))

    def test_resolve_takes_the_closest_pair(self):
        p = self.plant("tolstoy 1 увидел открыл открыл same-form verb 1-1")
        text = self.texts["tolstoy"]
        self.assertEqual(p["offset"], offset_of(text, "увидел"))
        self.assertEqual(p["partner_offset"], offset_of(text, "открыл"))
        self.assertEqual(p["distance"], 3)
        self.assertEqual(plants.check(self.texts, [p]), [])
        with self.assertRaisesRegex(BenchError, "no 'дом' within"):
            self.plant("tolstoy 1 увидел дом дом same-form verb")

    def test_passage_grows_to_whole_lines(self):
        p = self.plant("tolstoy 1 увидел открыл открыл same-form verb")
        self.assertEqual((p["first_line"], p["last_line"]), (1, 2))

    def test_check_names_each_fault(self):
        first = self.plant("tolstoy 1 увидел открыл открыл same-form verb 1-1")
        good = self.plant("tolstoy 3 его молот молот same-form noun 3-3", [first])
        cases = [
            ({"old": "окно"}, "holds no word 'окно'"),
            ({"distance": 5}, "not 5"),
            ({"kind": "same-root"}, "same-root but"),
            ({"new": "его"}, "no other Cyrillic word"),
            ({"first_line": 2, "last_line": 3}, None),
            ({"last_line": 2}, "words, not 60..400"),
            ({"pos": "pronoun"}, "pos is one of"),
        ]
        for change, fault in cases:
            with self.subTest(change=change):
                faults = plants.check(self.texts, [first, dict(good, **change)])
                if fault is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertTrue(any(fault in f for f in faults), faults)

    def test_check_keeps_plants_apart(self):
        a = self.plant("tolstoy 1 увидел открыл открыл same-form verb 1-1")
        b = self.plant("tolstoy 1 тихо:5 реку реку same-form noun 1-1", [a])
        faults = plants.check(self.texts, [a, b])
        self.assertTrue(any("overlap" in f for f in faults), faults)
        self.assertTrue(any("fewer than 30" in f for f in faults), faults)

    def test_a_pronoun_replaced_is_told_apart(self):
        p = self.plant("tolstoy 3 его молот молот same-form noun 3-3")
        f = plants.facets(self.texts, p)
        self.assertEqual((f["replaces"], f["order"], f["distance"]), ("a pronoun", "partner first", "2-5"))


class PrepareTest(unittest.TestCase):
    def test_positions_of_both_words_in_the_book_and_alone(self):
        texts = {"tolstoy": fixture_text()}
        # The first plant lengthens its line, so every later offset moves; the
        # second puts its new word before its partner, so the partner moves.
        rows = [
            plants.resolve(texts, "tolstoy 1 увидел открыл открыл same-form verb 1-1", []),
            plants.resolve(texts, "tolstoy 2 крыльца дома дом same-root noun 2-2", []),
            plants.resolve(texts, "tolstoy 3 поднял ударил ударил same-form verb 3-3", []),
        ]
        for i, row in enumerate(rows, 1):
            row["id"] = f"T{i:02d}"
        self.assertEqual(plants.check(texts, rows), [])
        with tempfile.TemporaryDirectory() as tmp:
            files, planted = score.prepare(texts, rows, Path(tmp))
            book = (Path(tmp) / "planted" / "tolstoy.planted.txt").read_bytes()
            self.assertEqual(len(files), 1 + len(rows))
            for p in planted:
                with self.subTest(plant=p.id):
                    alone = (Path(tmp) / "passages" / f"{p.id}.txt").read_bytes()
                    for data, (new_at, partner_at) in ((book, p.book), (alone, p.alone)):
                        self.assertEqual(word_at(data, new_at), p.row["new"])
                        self.assertEqual(word_at(data, partner_at), p.row["partner"])
            self.assertEqual(alone.decode().count("\n"), 1)

    def test_found_takes_either_order(self):
        pairs = {(10, 30), (40, 50)}
        self.assertTrue(score.found(pairs, (30, 10)))
        self.assertTrue(score.found(pairs, (10, 30)))
        self.assertFalse(score.found(pairs, (10, 50)))


def word_at(data, offset):
    m = common.WORD_RE.match(data, offset)
    return m.group().decode() if m else None


class RatingsTest(unittest.TestCase):
    HEADER = "id\ttext\tearlier\tlater\tearlier_word\tlater_word\tworth\tcategory\tnote\n"

    def ratings(self, body):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "ratings_x.tsv"
            path.write_text("# a comment\n" + self.HEADER + body, encoding="utf-8")
            return common.load_ratings(path)

    def test_reads_rated_rows_and_skips_unrated(self):
        rated = self.ratings(
            "A001\ttolstoy\t10\t20\tдом\tдома\tyes\tslip\tневнимательно\n"
            "A002\tgogol\t5\t9\tон\tон\t\t\t\n"
            "A003\tchekhov\t1\t4\tнет\tнет\tNo\tDeliberate\t\n"
        )
        self.assertEqual(rated, {("tolstoy", 10, 20): (True, "slip"), ("chekhov", 1, 4): (False, "deliberate")})

    def test_bad_rows_name_the_line(self):
        cases = [
            ("A001\ttolstoy\t10\t20\tа\tб\tmaybe\tslip\t\n", ":3: worth must be yes or no"),
            ("A001\ttolstoy\t10\t20\tа\tб\tyes\ttypo\t\n", ":3: category must be one of"),
            ("A001\ttolstoy\t10\t20\tа\tб\t\tslip\t\n", ":3: worth must be"),
            ("A001\ttolstoy\tten\t20\tа\tб\tyes\tslip\t\n", ":3: text, earlier and later"),
            ("A001\ttolstoy\t10\t20\tа\tб\tyes\tslip\t\nA001\ttolstoy\t10\t20\tа\tб\tno\tother\t\n",
             ":4: a second rating"),
        ]
        for body, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(BenchError, message):
                    self.ratings(body)


class FiguresTest(unittest.TestCase):
    def test_rated_share_and_the_worthwhile_ones_lost(self):
        k = [("tolstoy", i, i + 5) for i in range(0, 50, 10)]
        readers = {
            "anna": {k[0]: (True, "slip"), k[1]: (True, "slip"), k[2]: (False, "deliberate"), k[3]: (False, "other")},
            "boris": {k[0]: (True, "slip"), k[1]: (False, "deliberate"), k[2]: (False, "deliberate"),
                      k[4]: (True, "slip")},
        }
        run = {"tolstoy": {k[0], k[1], k[2], k[3], k[4]}, "gogol": set(), "chekhov": set()}
        rows = score.rated_figures(run, readers)
        # 5 findings, 3 rated by both, worth for either 2, for both 1, 2 not rated by both.
        self.assertEqual(rows["tolstoy"], (5, 3, 2, 1, 2))
        self.assertEqual(rows["gogol"], (0, 0, 0, 0, 0))
        sample = [
            {"id": "A001", "text": "tolstoy", "earlier": "0", "later": "5", "default": "yes"},
            {"id": "A002", "text": "tolstoy", "earlier": "10", "later": "15", "default": "yes"},
            {"id": "B001", "text": "tolstoy", "earlier": "30", "later": "35", "default": "no"},
            {"id": "B002", "text": "tolstoy", "earlier": "40", "later": "45", "default": "no"},
        ]
        # A worthwhile finding of a mode's part counts as one of the default's does.
        lost = score.missing_worth({k[0]}, readers, sample)
        self.assertEqual([(row["id"], who) for row, who in lost], [("A002", ["anna"]), ("B002", ["boris"])])

    def test_weighted_share_weighs_texts_by_their_findings(self):
        rows = {"tolstoy": (900, 50, 5, 0, 850), "gogol": (100, 50, 25, 0, 50), "chekhov": (10, 0, 0, 0, 10)}
        # 900 * 10% + 100 * 50% over 1,000 findings of the texts with ratings.
        self.assertAlmostEqual(score.weighted_share(rows, 2), 0.14)
        self.assertIsNone(score.weighted_share({"tolstoy": (5, 0, 0, 0, 5)}, 2))


class DrawTest(unittest.TestCase):
    POOLS = {
        "tolstoy": [{"earlier": i, "later": i + 3} for i in range(100, 0, -1)],
        "gogol": [{"earlier": i, "later": i + 1} for i in range(30)],
        "chekhov": [{"earlier": 1, "later": 2}, {"earlier": 5, "later": 9}],
    }

    def keys(self, drawn):
        return [(f["text"], f["earlier"], f["later"]) for f in drawn]

    def test_a_seed_repeats_its_draw(self):
        a = draw.draw(self.POOLS, 10, 7)
        self.assertEqual(self.keys(a), self.keys(draw.draw(self.POOLS, 10, 7)))
        self.assertNotEqual(self.keys(a), self.keys(draw.draw(self.POOLS, 10, 8)))
        # The same draw whatever order qlt gave the findings in.
        shuffled = dict(self.POOLS, tolstoy=list(reversed(self.POOLS["tolstoy"])))
        self.assertEqual(self.keys(a), self.keys(draw.draw(shuffled, 10, 7)))

    def test_evenly_per_text_leaving_out_what_is_taken(self):
        taken = {("chekhov", 1, 2)}
        drawn = draw.draw(self.POOLS, 10, 7, taken)
        counts = {n: sum(1 for f in drawn if f["text"] == n) for n in common.PROSE}
        self.assertEqual(counts, {"tolstoy": 10, "gogol": 10, "chekhov": 1})
        self.assertNotIn(("chekhov", 1, 2), self.keys(drawn))
        self.assertEqual(len(set(self.keys(drawn))), len(drawn))


class CandidatesTest(unittest.TestCase):
    def pair(self, line, first, second):
        text = common.Text("tolstoy", line.encode())
        return candidates.Pair(text, offset_of(text, first), offset_of(text, second, 2 if first == second else 1))

    def test_turns_of_a_line_of_dialogue(self):
        line = "— Да, — сказал он. — Нет! — крикнул он, — ни за что."
        turns = candidates.turns_of_line(line)
        self.assertEqual(len(turns), len(line))
        at = {w: turns[line.index(w)] for w in ("Да", "сказал", "Нет", "крикнул", "ни")}
        self.assertEqual(at, {"Да": (0, True), "сказал": (0, False), "Нет": (1, True),
                              "крикнул": (1, False), "ни": (1, True)})
        self.assertEqual(candidates.turns_of_line("Он шел -- и шел.")[-3], (0, False))
        self.assertEqual(candidates.turns_of_line("сине-зеленый")[5], (0, False))

    def test_sentence_ends_between_a_pair(self):
        cases = [
            ("Он шел домой и шел долго.", "шел", "шел", 0),
            ("Он шел. Дом был далеко. Он шел.", "шел", "шел", 2),
            ("Он шел... Шел долго.", "шел", "Шел", 1),
            ("Он шел\nи шел", "шел", "шел", 1),  # a line that ends in no mark
            ("Он шел.\nИ шел", "шел", "шел", 1),  # not twice
            ("Он шел? да, шел", "шел", "шел", 0),  # no capital after it
        ]
        for line, first, second, ends in cases:
            with self.subTest(line=line):
                self.assertEqual(self.pair(line, first, second).sentence_ends(), ends)


if __name__ == "__main__":
    unittest.main()
