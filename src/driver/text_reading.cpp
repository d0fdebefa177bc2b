// How the text of a run is read: the encoding --encoding names, or the one
// the classifier finds; a file that is no text, or one no entry reads, is
// refused here with what it looks like. A reading the user may want to
// override is said on standard error by the stages (Run::readingNote).
#include <string>

#include "driver.h"

namespace qlt {

namespace {

std::string utf8Damage(const TextVerdict& verdict, const TextPosition& first) {
  const bool one = verdict.badBytes == 1;
  return "read as UTF-8 with " + std::to_string(verdict.badBytes) +
         (one ? " byte that is" : " bytes that are") +
         " no UTF-8, shown as U+FFFD; the first at line " + std::to_string(first.fileLine) +
         ", column " + std::to_string(first.screenColumn + 1);
}

constexpr const char* kOverride = " (--encoding= reads it otherwise)";

}  // namespace

TextReading chooseReading(const Settings& settings, int fd, InputCursor::Source* memory) {
  TextReading reading;
  // As told, whatever the bytes are: the user knows the text.
  if (settings.encoding != nullptr) {
    reading.encoding = settings.encoding;
    return reading;
  }
  const int64_t textStart = textStartOf(settings);
  int error = 0;
  const TextVerdict verdict = memory != nullptr
                                  ? classifyInput(*memory, textStart, settings.wordMode, &error)
                                  : classifyInput(fd, textStart, settings.wordMode, &error);
  if (error != 0) {
    reading.refusal = CheckResult::failure(Fault::CannotReadFile, error);
    return reading;
  }
  switch (verdict.kind) {
    case TextKind::NotText:
      reading.refusal = CheckResult::failure(
          Fault::NotText, 0,
          std::string(verdict.looksLike != nullptr ? verdict.looksLike : "a binary file") +
              "; save it as text, or see README");
      return reading;
    case TextKind::Utf16Le:
    case TextKind::Utf16Be:
      reading.refusal = CheckResult::failure(Fault::Utf16Text, 0);
      return reading;
    default:
      break;
  }
  reading.encoding = encodingFor(verdict.kind);
  if (reading.encoding == nullptr) reading.encoding = &cp866Encoding();
  if (verdict.kind == TextKind::DamagedUtf8) {
    const TextPosition first =
        memory != nullptr
            ? positionInInput(*memory, *reading.encoding, textStart, verdict.firstBadOffset, &error)
            : positionInInput(fd, *reading.encoding, textStart, verdict.firstBadOffset, &error);
    if (error != 0) {
      reading.refusal = CheckResult::failure(Fault::CannotReadFile, error);
      return reading;
    }
    reading.note = utf8Damage(verdict, first);
  } else if (verdict.kind != TextKind::Utf8 && verdict.kind != TextKind::Cp866) {
    reading.note = std::string("read as ") + reading.encoding->name() + kOverride;
  } else if (!verdict.detectorSaid.empty()) {
    reading.note = std::string("read as ") + reading.encoding->name() +
                   ", though the detector said " + verdict.detectorSaid + kOverride;
  }
  return reading;
}

}  // namespace qlt
