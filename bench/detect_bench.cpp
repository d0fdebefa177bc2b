// How well two charset detectors, and qlt's own classifier built on the one
// chosen, tell the encodings of Russian texts apart, and what they cost;
// beside them, qlt's choice between UTF-8 and CP866 alone, as it was.
//
//   detect_bench CORPUS_DIR [SLICES]
//
// Every CP866 text of CORPUS_DIR (*.txt, and the text behind the 128-byte
// header of *.doc) is converted with iconv to UTF-8, UTF-8 with a byte
// order mark, Windows-1251 and KOI8-R, and kept as CP866. Each form is
// measured whole, reduced (ё as е, and for CP866 lines of at most 200
// characters, broken at a blank), and as SLICES slices (default 40) of 200,
// 500 and 2,000 bytes (and 100 and 50, to show where each gives out)
// spread over the text, cut at character boundaries.
// The mostly-Latin texts are maint_guide_ch1 whole and a text of ours with a
// few Russian words. A slice that is pure ASCII says nothing about the
// encoding and is left out (and counted).
//
// Prints one table per kind of text: for each detector and encoding, how
// often the answer was right, the wrong answers with their counts, and the
// time: per MB of the texts handed over, and per text. (qlt stops reading a
// text once its verdict is decided, so its MB/s on whole texts is the
// size of the text over the time it took.)
#include <enca.h>
#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text.h"

namespace {

// --- Conversions -----------------------------------------------------------

std::string convert(const std::string& bytes, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "detect_bench: iconv cannot convert %s to %s\n", from, to);
    std::exit(2);
  }
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "detect_bench: %s to %s failed at byte %zu\n", from, to,
                 bytes.size() - inLeft);
    std::exit(2);
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// ё and Ё as е and Е: KOI8-R and CP866 place them apart from the alphabet,
// and the reduced texts hold only what every encoding reads alike.
std::string withoutYo(std::string cp866Text) {
  for (char& c : cp866Text) {
    if (c == '\xF1') c = '\xA5';
    if (c == '\xF0') c = '\x85';
  }
  return cp866Text;
}

// Lines of at most `limit` bytes, broken at the last blank before it (or at
// the limit when a line has none).
std::string wrapped(const std::string& text, size_t limit) {
  std::string out;
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    size_t end = text.find('\n', lineStart);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(lineStart, end - lineStart);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    while (line.size() > limit) {
      size_t cut = line.rfind(' ', limit);
      if (cut == std::string::npos || cut == 0) cut = limit;
      out += line.substr(0, cut);
      out += cr ? "\r\n" : "\n";
      line.erase(0, cut == limit ? cut : cut + 1);
    }
    out += line;
    if (end == text.size()) break;
    out += cr ? "\r\n" : "\n";
    lineStart = end + 1;
  }
  return out;
}

struct Form {
  const char* name;   // as the tables name it
  const char* iconv;  // iconv's name, or nullptr for the CP866 bytes as they are
  bool bom;
};
const Form kForms[] = {{"UTF-8", "UTF-8", false},
                       {"UTF-8 BOM", "UTF-8", true},
                       {"CP1251", "WINDOWS-1251", false},
                       {"KOI8-R", "KOI8-R", false},
                       {"CP866", nullptr, false}};

// The answer that counts as right for a form.
std::string expectedAnswer(const Form& form) {
  return form.iconv == nullptr                ? "CP866"
         : form.name == std::string("CP1251") ? "CP1251"
         : form.name == std::string("KOI8-R") ? "KOI8-R"
                                              : "UTF-8";
}

std::string inForm(const std::string& cp866Text, const Form& form) {
  if (form.iconv == nullptr) return cp866Text;
  std::string out = convert(cp866Text, "CP866", form.iconv);
  return form.bom ? "\xEF\xBB\xBF" + out : out;
}

bool pureAscii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `count` slices of about `size` bytes spread evenly over the text, each
// starting and ending at a character boundary of its encoding.
std::vector<std::string> slicesOf(const std::string& text, size_t size, int count, bool utf8) {
  std::vector<std::string> slices;
  if (text.size() <= size) return slices;
  auto boundary = [&](size_t at) {
    while (utf8 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  for (int k = 0; k < count; ++k) {
    const size_t start = boundary((text.size() - size) * static_cast<size_t>(k) /
                                  static_cast<size_t>(std::max(count - 1, 1)));
    const size_t end = boundary(std::min(start + size, text.size()));
    slices.push_back(text.substr(start, end - start));
  }
  return slices;
}

// --- Detectors -------------------------------------------------------------

// The names of one encoding as the detectors spell them, made one.
std::string canonical(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.empty()) return "(none)";
  if (name == "WINDOWS-1251" || name == "CP1251") return "CP1251";
  if (name == "IBM866" || name == "CP866") return "CP866";
  if (name == "UTF-8" || name == "UTF8") return "UTF-8";
  return name;
}

std::string uchardetAnswer(const std::string& bytes) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, bytes.data(), bytes.size());
  uchardet_data_end(detector);
  std::string answer = uchardet_get_charset(detector);
  uchardet_delete(detector);
  return canonical(answer);
}

std::string encaAnswer(const std::string& bytes) {
  static EncaAnalyser analyser = enca_analyser_alloc("ru");
  EncaEncoding e = enca_analyse_const(
      analyser, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (e.charset == ENCA_CS_UNKNOWN) return "(none)";
  const char* name = enca_charset_name(e.charset, ENCA_NAME_STYLE_ICONV);
  if (name == nullptr) name = enca_charset_name(e.charset, ENCA_NAME_STYLE_ENCA);
  return canonical(name != nullptr ? name : "?");
}

std::string qltAnswer(const std::string& bytes) {
  const qlt::TextVerdict v =
      qlt::classifyText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return canonical(qlt::nameOf(v.kind));
}

// What qlt decided before: UTF-8 with the byte order mark or when valid
// beyond ASCII as a whole, else CP866 (detectEncoding, on memory).
std::string beforeAnswer(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 3 && std::memcmp(data, qlt::kByteOrderMark, 3) == 0) return "UTF-8";
  const qlt::Utf8Scan scan = qlt::scanUtf8(data, bytes.size());
  return scan.valid == bytes.size() && scan.beyondAscii ? "UTF-8" : "CP866";
}

struct Detector {
  const char* name;
  std::function<std::string(const std::string&)> answer;
};

// --- Tallies ---------------------------------------------------------------

struct Tally {
  int right = 0, total = 0, asciiOnly = 0;
  std::map<std::string, int> wrong;
  double seconds = 0;
  size_t bytes = 0;
};

void measure(Tally& tally, const Detector& detector, const std::string& text,
             const std::string& expected) {
  if (pureAscii(text)) {
    ++tally.asciiOnly;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = detector.answer(text);
  tally.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tally.bytes += text.size();
  ++tally.total;
  if (answer == expected)
    ++tally.right;
  else
    ++tally.wrong[answer];
}

std::string wrongAnswers(const Tally& tally) {
  std::vector<std::pair<int, std::string>> sorted;
  for (const auto& [answer, n] : tally.wrong) sorted.emplace_back(n, answer);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  for (const auto& [n, answer] : sorted) {
    if (!out.empty()) out += ", ";
    out += answer + " " + std::to_string(n);
  }
  return out.empty() ? "-" : out;
}

struct Text {
  std::string name;
  std::string cp866;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A mostly-Latin text of ours, with a few Russian words, in CP866.
std::string latinTextOfOurs() {
  std::string paragraph =
      "The build needs CMake and a C++20 compiler. Run make test to build with the sanitizers; "
      "the binary then checks a text and writes its findings to the log. A reviewer wrote "
      "\"" +
      std::string(qlt::cp866<"хорошо">) + "\" beside the second paragraph, and the word " +
      qlt::cp866<"Москва"> +
      " stands in the sample. Options are case-insensitive and may come before or after the "
      "file name; a mistyped one is named on standard error.\n";
  std::string text;
  for (int i = 0; i < 4; ++i) text += paragraph;
  return text;
}

void printTable(const char* title, const std::vector<Detector>& detectors,
                const std::map<std::string, std::map<std::string, Tally>>& tallies) {
  std::printf("\n### %s\n\n", title);
  std::printf(
      "| detector | encoding | right | wrong answers | ASCII-only, left out | MB/s | ms per text "
      "|\n");
  std::printf("|---|---|---:|---|---:|---:|---:|\n");
  for (const Detector& d : detectors) {
    for (const Form& form : kForms) {
      auto byDetector = tallies.find(d.name);
      if (byDetector == tallies.end()) continue;
      auto it = byDetector->second.find(form.name);
      if (it == byDetector->second.end()) continue;
      const Tally& t = it->second;
      const double mbPerSecond = t.seconds > 0 ? static_cast<double>(t.bytes) / 1e6 / t.seconds : 0;
      const double msPerText = t.total > 0 ? t.seconds * 1000 / t.total : 0;
      std::printf("| %s | %s | %d/%d | %s | %d | %.1f | %.3f |\n", d.name, form.name, t.right,
                  t.total, wrongAnswers(t).c_str(), t.asciiOnly, mbPerSecond, msPerText);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: detect_bench CORPUS_DIR [SLICES]\n");
    return 2;
  }
  const int sliceCount = argc > 2 ? std::atoi(argv[2]) : 40;
  std::vector<Text> texts;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) paths.push_back(entry);
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const std::string ext = path.extension().string();
    if (ext == ".txt") texts.push_back({path.stem().string(), readFile(path)});
    if (ext == ".doc") texts.push_back({path.stem().string(), readFile(path).substr(128)});
  }
  if (texts.empty()) {
    std::fprintf(stderr, "detect_bench: no .txt or .doc in %s\n", argv[1]);
    return 2;
  }

  const std::vector<Detector> detectors = {{"uchardet", uchardetAnswer},
                                           {"enca", encaAnswer},
                                           {"qlt", qltAnswer},
                                           {"qlt before", beforeAnswer}};
  using Tallies = std::map<std::string, std::map<std::string, Tally>>;
  Tallies whole, reduced, latin;
  std::map<size_t, Tallies> sliced;
  const size_t sizes[] = {2000, 500, 200, 100, 50};

  std::printf("Texts:");
  for (const Text& t : texts) std::printf(" %s (%zu bytes)", t.name.c_str(), t.cp866.size());
  std::printf("; %d slices of each size from each text in each encoding.\n", sliceCount);

  for (const Text& t : texts) {
    const bool isLatin = t.name == "maint_guide_ch1";
    const std::string small = withoutYo(t.cp866);
    for (const Form& form : kForms) {
      const std::string expected = expectedAnswer(form);
      const std::string full = inForm(t.cp866, form);
      const std::string cut = inForm(form.iconv == nullptr ? wrapped(small, 200) : small, form);
      for (const Detector& d : detectors) {
        measure(whole[d.name][form.name], d, full, expected);
        measure(reduced[d.name][form.name], d, cut, expected);
        if (isLatin) measure(latin[d.name][form.name], d, full, expected);
        // Slices of the reduced form without its byte order mark: the mark
        // stands only at the start of a file.
        if (form.bom) continue;
        for (size_t size : sizes)
          for (const std::string& slice : slicesOf(cut, size, sliceCount, form.iconv != nullptr))
            measure(sliced[size][d.name][form.name], d, slice, expected);
      }
    }
  }
  const std::string ours = latinTextOfOurs();
  for (const Form& form : kForms)
    for (const Detector& d : detectors)
      measure(latin[d.name][form.name], d, inForm(ours, form), expectedAnswer(form));

  printTable("Whole texts", detectors, whole);
  printTable("Reduced texts (no ё; CP866 in lines of at most 200 characters)", detectors, reduced);
  for (size_t size : sizes) {
    const std::string title = "Slices of " + std::to_string(size) + " bytes of the reduced texts";
    printTable(title.c_str(), detectors, sliced[size]);
  }
  printTable("Mostly Latin: maint_guide_ch1 whole, and a text of ours with two Russian words",
             detectors, latin);

  // What one run pays: the largest text, whole, the median of 7 timings.
  const auto largest = std::max_element(
      texts.begin(), texts.end(),
      [](const Text& a, const Text& b) { return a.cp866.size() < b.cp866.size(); });
  std::printf("\n### %s whole, median ms of 7\n\n| detector |", largest->name.c_str());
  for (const Form& form : kForms) std::printf(" %s |", form.name);
  std::printf("\n|---|");
  for (size_t i = 0; i < std::size(kForms); ++i) std::printf("---:|");
  std::printf("\n");
  for (const Detector& d : detectors) {
    std::printf("| %s |", d.name);
    for (const Form& form : kForms) {
      const std::string text = inForm(largest->cp866, form);
      std::vector<double> ms;
      for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        d.answer(text);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      }
      std::sort(ms.begin(), ms.end());
      std::printf(" %.2f |", ms[3]);
    }
    std::printf("\n");
  }
  return 0;
}
