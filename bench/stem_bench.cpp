// Which stemmer serves the sound-alike filter of the editor's mode: the
// Snowball stemmer that qlt links, or Hunspell with the Russian dictionary
// (only here). On the pairs of bench/editor: the planted repetitions, which a
// filter must keep (the new word and its partner), and the findings of the
// rated sample that a reader called sound-alikes, which it should drop. Also
// the time each takes to start and to stem a word.
//
//   stem_bench BENCH_EDITOR_DIR [HUNSPELL_AFF HUNSPELL_DIC]
#include <hunspell/hunspell.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The rows of a TSV file of bench/editor, by column name; '#' lines skipped.
std::vector<std::map<std::string, std::string>> readTsv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream cellsOf(line);
    std::string cell;
    while (std::getline(cellsOf, cell, '\t')) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

struct WordPair {
  std::string id, a, b;  // UTF-8
};

class HunspellForms {
 public:
  HunspellForms(const char* aff, const char* dic) : h_(Hunspell_create(aff, dic)) {}
  ~HunspellForms() { Hunspell_destroy(h_); }
  // The dictionary forms of a word (lower case), or the word itself when it
  // is not in the dictionary.
  std::set<std::string> forms(const std::string& word) {
    char** list = nullptr;
    const int n = Hunspell_stem(h_, &list, word.c_str());
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(list[i]);
    Hunspell_free_list(h_, &list, n);
    if (out.empty()) out.insert(word);
    return out;
  }

 private:
  Hunhandle* h_;
};

std::string lowerUtf8(const std::string& word) {
  const std::optional<qlt::LowerWord> lower = qlt::lowerWordOfUtf8(word);
  std::string out;
  if (!lower) return word;
  for (int32_t i = 0; i < lower->length; ++i)
    qlt::appendUtf8(out, qlt::unicodeOfCp866(static_cast<unsigned char>(lower->text[i])));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stem_bench BENCH_EDITOR_DIR [AFF DIC]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const char* aff = argc > 3 ? argv[2] : "/usr/share/hunspell/ru_RU.aff";
  const char* dic = argc > 3 ? argv[3] : "/usr/share/hunspell/ru_RU.dic";

  std::vector<WordPair> plants;
  for (auto& row : readTsv(dir + "/plants.tsv"))
    plants.push_back({row["id"], row["new"], row["partner"]});
  // A sound-alike by either reader, of two different words.
  std::map<std::string, WordPair> soundAlikes;
  for (const char* reader : {"/ratings_r1.tsv", "/ratings_r2.tsv"})
    for (auto& row : readTsv(dir + reader))
      if (row["category"] == "sound-alike" &&
          lowerUtf8(row["earlier_word"]) != lowerUtf8(row["later_word"]))
        soundAlikes[row["id"]] = {row["id"], row["earlier_word"], row["later_word"]};
  if (plants.empty() || soundAlikes.empty()) {
    std::fprintf(stderr, "stem_bench: no plants or ratings in %s\n", dir.c_str());
    return 1;
  }

  Clock::time_point start = Clock::now();
  qlt::Stemmer snowball;
  const double snowballStart = msSince(start);
  start = Clock::now();
  HunspellForms hunspell(aff, dic);
  const double hunspellStart = msSince(start);

  auto snowballRelated = [&](const WordPair& p, bool prefixOnly) {
    const qlt::LowerWord wordA = *qlt::lowerWordOfUtf8(p.a);
    const qlt::LowerWord wordB = *qlt::lowerWordOfUtf8(p.b);
    const qlt::Stem a = qlt::stemOf(snowball, wordA.view());
    const qlt::Stem b = qlt::stemOf(snowball, wordB.view());
    if (!prefixOnly) return qlt::shareRoot({wordA.view(), a.view()}, {wordB.view(), b.view()});
    return a.view().starts_with(b.view()) || b.view().starts_with(a.view());
  };
  auto hunspellRelated = [&](const WordPair& p) {
    const std::set<std::string> a = hunspell.forms(lowerUtf8(p.a));
    for (const std::string& f : hunspell.forms(lowerUtf8(p.b)))
      if (a.count(f) != 0) return true;
    return false;
  };
  struct Method {
    const char* name;
    std::function<bool(const WordPair&)> related;
  };
  const std::vector<Method> methods = {
      {"Snowball, one stem the start of the other",
       [&](auto& p) { return snowballRelated(p, true); }},
      {"Snowball, qlt's rule (also a last letter, a verb prefix)",
       [&](auto& p) { return snowballRelated(p, false); }},
      {"Hunspell, the same dictionary form", hunspellRelated},
      {"either of qlt's rule and Hunspell",
       [&](auto& p) { return snowballRelated(p, false) || hunspellRelated(p); }},
  };

  std::printf("pairs: %zu planted (kept is right), %zu rated sound-alikes (kept is wrong)\n\n",
              plants.size(), soundAlikes.size());
  std::printf("%-50s %14s %20s\n", "", "plants kept", "sound-alikes kept");
  for (const Method& m : methods) {
    int kept = 0;
    std::string lost;
    for (const WordPair& p : plants)
      if (m.related(p))
        ++kept;
      else
        lost += " " + p.id;
    int wrong = 0;
    for (const auto& [id, p] : soundAlikes) wrong += m.related(p) ? 1 : 0;
    std::printf("%-50s %8d (%3d%%) %14d (%3d%%)\n", m.name, kept,
                static_cast<int>(100 * static_cast<size_t>(kept) / plants.size()), wrong,
                static_cast<int>(100 * static_cast<size_t>(wrong) / soundAlikes.size()));
    std::printf("    plants lost:%s\n", lost.c_str());
  }

  // Time to stem: every word of the pairs, many times over.
  std::vector<std::string> words;
  for (const WordPair& p : plants) words.insert(words.end(), {p.a, p.b});
  for (const auto& [id, p] : soundAlikes) words.insert(words.end(), {p.a, p.b});
  constexpr int kRounds = 200;
  size_t sink = 0;
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    for (const std::string& w : words)
      sink += snowball.stem(qlt::lowerWordOfUtf8(w)->view()).size();
  const double snowballUs = 1000 * msSince(start) / static_cast<double>(kRounds * words.size());
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    for (const std::string& w : words) sink += hunspell.forms(lowerUtf8(w)).size();
  const double hunspellUs = 1000 * msSince(start) / static_cast<double>(kRounds * words.size());
  std::printf("\n%-12s %14s %16s\n", "", "start (ms)", "a word (us)");
  std::printf("%-12s %14.2f %16.2f\n", "Snowball", snowballStart, snowballUs);
  std::printf("%-12s %14.2f %16.2f\n", "Hunspell", hunspellStart, hunspellUs);
  return sink == 0 ? 1 : 0;
}
