// Reading a whole text through the real reader (lines, words, counters, as
// a checking pass reads it, without the progress line), in each encoding:
// the CP866 text given, its UTF-8 form, and its form in a code page of one
// byte a character read by the Unicode rules (Windows-1251, as an entry of
// the list would read it).
//
//   reading_bench [benchmark flags] TEXT
//
// TEXT is a CP866 file. Bytes per second are the bytes of each form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "text.h"

namespace {

std::string cp866Text;

// The Windows-1251 byte of each character of the code page, for the text's
// form in it.
int windows1251Of(char32_t code) {
  for (int byte = 0; byte < 256; ++byte)
    if (qlt::unicodeOfWindows1251(static_cast<unsigned char>(byte)) == code) return byte;
  return '?';
}

std::string utf8Form(const std::string& cp866) {
  std::string out;
  for (char c : cp866) {
    const auto byte = static_cast<unsigned char>(c);
    qlt::appendUtf8(out, byte < 0x80 ? char32_t{byte} : qlt::unicodeOfCp866(byte));
  }
  return out;
}

std::string windows1251Form(const std::string& cp866) {
  int of[256];
  for (int byte = 0; byte < 256; ++byte)
    of[byte] =
        byte < 0x80 ? byte : windows1251Of(qlt::unicodeOfCp866(static_cast<unsigned char>(byte)));
  std::string out;
  for (char c : cp866) out.push_back(static_cast<char>(of[static_cast<unsigned char>(c)]));
  return out;
}

const qlt::TextEncoding& windows1251() {
  static const qlt::SingleByteEncoding encoding("Windows-1251", "cp1251", 0,
                                                qlt::unicodeOfWindows1251);
  return encoding;
}

void readAll(benchmark::State& state, const std::string& bytes, const qlt::TextEncoding& encoding) {
  FILE* file = std::tmpfile();
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    state.SkipWithError("no temporary file");
    return;
  }
  std::fflush(file);
  static qlt::TextReader reader;  // large: not on the stack
  qlt::RunCounters counters;
  reader = qlt::TextReader{};
  reader.options.encoding = &encoding;
  reader.counters = &counters;
  qlt::setInput(reader, fileno(file), 0);
  int64_t words = 0;
  for (auto _ : state) {
    qlt::rewindInput(reader);
    qlt::startPass(reader);
    counters = qlt::RunCounters{};
    while (qlt::nextWord(reader) == qlt::ReadStatus::Word) {
    }
    words = counters.wordNumber;
    benchmark::DoNotOptimize(counters);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["words"] = static_cast<double>(words);
  std::fclose(file);
}

void readingCp866(benchmark::State& state) {
  readAll(state, cp866Text, qlt::cp866Encoding());
}

void readingUtf8(benchmark::State& state) {
  static const std::string text = utf8Form(cp866Text);
  readAll(state, text, qlt::utf8Encoding());
}

void readingSingleByte(benchmark::State& state) {
  static const std::string text = windows1251Form(cp866Text);
  readAll(state, text, windows1251());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_bench [benchmark flags] TEXT\n");
    return 2;
  }
  FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) cp866Text.append(buffer, n);
  std::fclose(file);
  benchmark::RegisterBenchmark("reading/cp866", readingCp866)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reading/utf8", readingUtf8)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("reading/windows1251", readingSingleByte)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
