// How a run ends: what each status of the layers below makes of the run,
// and each fault's fixed line and detail, in one table.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "driver.h"

namespace qlt {

namespace {

// What a detail line names first.
enum class Subject {
  Nothing,
  Input,                 // the text, as typed
  InputInEditorStreams,  // the text, where several are checked; else nothing
  Log,                   // the run log
  StandardOutput,
};

struct FaultText {
  Fault fault;
  // The fixed line on the screen, after "!  "; null for none.
  const char* line;
  // The progress line or a question may have left the screen's line open:
  // the fixed line begins a line of its own.
  bool lineMayBeOpen;
  // The detail: the subject's name, the text (null: the one given with the
  // fault), and the system's words for the errno, joined by ": ".
  Subject subject;
  const char* text;
  bool reason;
};

static_assert(kInputCopyLimit == int64_t{256} << 20, "the messages name the copy limit");
static_assert(kCountBlockBytes == 60000, "the message names the table's size");

// The run log's name (logFileName) stands in the detail of InputIsRunLog.
constexpr FaultText kFaultTexts[] = {
    {Fault::BadArgument, "Bad argument", false, Subject::Nothing, nullptr, false},
    {Fault::NameTooLong, "File name too long", false, Subject::Nothing, nullptr, false},
    {Fault::NoFileName, "Cannot open file", false, Subject::Nothing, "no file name given", false},
    {Fault::BadProjectFile, "Bad project file", false, Subject::Nothing, nullptr, false},
    {Fault::CannotOpenFile, "Cannot open file", false, Subject::Input, "", true},
    {Fault::InputIsRunLog, "Input is the run log", false, Subject::Input,
     "is the run log quillet.log", false},
    {Fault::InputTooLong, "Input stream over 256 MB: save it to a file first", false,
     Subject::Input, "more than 256 MB to copy from a stream", false},
    {Fault::CannotCopyInput, "Cannot write temporary file", false, Subject::Input,
     "copying it to a temporary file", true},
    {Fault::CannotReadFile, "Cannot read file", false, Subject::Input, "", true},
    {Fault::CannotReadDocument, "Cannot read file", false, Subject::Input, nullptr, false},
    {Fault::CannotOpenLog, "Cannot open log file", false, Subject::Log, "", true},
    {Fault::NotALogFile, "Cannot open log file", false, Subject::Log,
     "neither a regular file nor /dev/null", false},
    {Fault::CannotReadLog, "Cannot read log file", false, Subject::Log, "", true},
    {Fault::NoTerminalToResume, "No terminal to ask on: use -ry or -rn", true, Subject::Nothing, "",
     false},
    {Fault::NoMemoryForCount, "Cannot allocate memory", false, Subject::InputInEditorStreams,
     "wordcount table of 60000 bytes", true},
    {Fault::NoMemory, "Cannot allocate memory", true, Subject::InputInEditorStreams, "", true},
    {Fault::CannotReadFileInRun, "Cannot read file", true, Subject::Input, "", true},
    {Fault::NoTerminalToAsk, "No terminal to ask on: use -a", true, Subject::Nothing, "", false},
    {Fault::CannotWriteLog, "Cannot write log file", true, Subject::Log, "", true},
    {Fault::LogReplaced, "Cannot write log file", true, Subject::Log, "replaced during the run",
     false},
    {Fault::LogRemoved, "Cannot write log file", true, Subject::Log, "removed during the run",
     false},
    {Fault::OutputLost, nullptr, false, Subject::StandardOutput, "", true},
    {Fault::NotText, "Not a text file", false, Subject::Input, nullptr, false},
    {Fault::Utf16Text, "UTF-16 text: save it as UTF-8", false, Subject::Input,
     "a UTF-16 text (Windows' \"Unicode\"); save it as UTF-8, or see README", false},
};

constexpr bool everyFaultOnce() {
  int row = 0;
  for (const FaultText& text : kFaultTexts)
    if (static_cast<int>(text.fault) != ++row) return false;
  return static_cast<int>(Fault::Utf16Text) == row;
}
static_assert(everyFaultOnce(), "one row for each fault, in the order of the enum");

const FaultText& textOf(Fault fault) {
  static constexpr FaultText kNone{Fault::None, nullptr, false, Subject::Nothing, "", false};
  const auto row = static_cast<size_t>(fault);
  return row >= 1 && row <= std::size(kFaultTexts) ? kFaultTexts[row - 1] : kNone;
}

void join(std::string& out, const char* part) {
  if (part[0] == '\0') return;
  if (!out.empty()) out.append(": ");
  out.append(part);
}

// glibc's strerror_r returns its text (the GNU form) or fills the buffer
// (the POSIX form); the overloads take either.
[[maybe_unused]] const char* errorTextOf(const char* text, const char* /*buffer*/) {
  return text;
}
[[maybe_unused]] const char* errorTextOf(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

}  // namespace

ErrorText::ErrorText(int error)
    : buffer{}, text(errorTextOf(strerror_r(error, buffer, sizeof buffer), buffer)) {}

CheckResult endOf(InputStatus status, int error) {
  switch (status) {
    case InputStatus::Ready:
      break;
    case InputStatus::CannotOpen:
      return CheckResult::failure(Fault::CannotOpenFile, error);
    case InputStatus::CannotRead:
      return CheckResult::failure(Fault::CannotReadFile, error);
    case InputStatus::TooLong:
      return CheckResult::failure(Fault::InputTooLong);
    case InputStatus::CannotCopy:
      return CheckResult::failure(Fault::CannotCopyInput, error);
  }
  return {};
}

CheckResult endOf(ResumeStatus status, int readError) {
  switch (status) {
    case ResumeStatus::Go:
      break;
    case ResumeStatus::Quit:
      return CheckResult::ending(CheckEnd::Quit);
    case ResumeStatus::NoKeyboard:
      return CheckResult::failure(Fault::NoTerminalToResume);
    case ResumeStatus::Interrupted:
      return CheckResult::ending(CheckEnd::Interrupted);
    case ResumeStatus::ReadError:
      // The input, read up to the start line, failed; the log was read whole.
      return CheckResult::failure(Fault::CannotReadFile, readError);
    case ResumeStatus::LogUnreadable:
      // -rn still starts anew without reading it.
      return CheckResult::failure(Fault::CannotReadLog, readError);
  }
  return {};
}

CheckResult endOf(CountStatus status, int readError) {
  switch (status) {
    case CountStatus::Done:
      break;
    case CountStatus::Esc:
      return CheckResult::ending(CheckEnd::EscWhileCounting);
    case CountStatus::Interrupted:
      return CheckResult::ending(CheckEnd::Interrupted);
    case CountStatus::OutOfMemory:
      return CheckResult::failure(Fault::NoMemoryForCount, ENOMEM);
    case CountStatus::ReadError:
      return CheckResult::failure(Fault::CannotReadFileInRun, readError);
  }
  return {};
}

CheckResult endOf(LoopEnd end, int readError) {
  switch (end) {
    case LoopEnd::EndOfInput:
      break;
    case LoopEnd::Esc:
    case LoopEnd::EndedByReport:
      return CheckResult::ending(CheckEnd::StoppedInText);
    case LoopEnd::NoKeyboard:
      return CheckResult::failure(Fault::NoTerminalToAsk);
    case LoopEnd::Interrupted:
      return CheckResult::ending(CheckEnd::Interrupted);
    case LoopEnd::ReadError:
      return CheckResult::failure(Fault::CannotReadFileInRun, readError);
    case LoopEnd::OutputLost:
      return CheckResult::failure(Fault::OutputLost);
  }
  return {};
}

std::string faultDetail(Fault fault, MessageStreams streams, const char* input, int error,
                        const std::string& given) {
  const FaultText& text = textOf(fault);
  std::string detail;
  switch (text.subject) {
    case Subject::Nothing:
      break;
    case Subject::Input:
      detail = input;
      break;
    case Subject::InputInEditorStreams:
      if (streams == MessageStreams::Editor) detail = input;
      break;
    case Subject::Log:
      detail = logFileName;
      break;
    case Subject::StandardOutput:
      detail = "standard output";
      break;
  }
  join(detail, text.text != nullptr ? text.text : given.c_str());
  if (text.reason) join(detail, ErrorText(error).text);
  return detail;
}

int Messages::fail(Fault fault, const char* input, int error, const std::string& given) const {
  const FaultText& text = textOf(fault);
  if (streams_ == MessageStreams::Screen && text.line != nullptr) {
    if (text.lineMayBeOpen) stdoutWrite(console_, "\n");
    stdoutPrintf(console_, "!  %s\n", text.line);
  }
  // The detail is built on the heap, which may be what ran out: then the
  // system's words for that stand in for it.
  try {
    const std::string detail = faultDetail(fault, streams_, input, error, given);
    if (!detail.empty()) stderrPrintf(console_, "qlt: %s\n", detail.c_str());
  } catch (const std::bad_alloc&) {
    stderrPrintf(console_, "qlt: %s\n", ErrorText(ENOMEM).text);
  }
  // The editors' and linters' convention: 1 says there are findings.
  return streams_ == MessageStreams::Editor ? kEditorFailureStatus : 1;
}

int Messages::finishOutput(int status) const {
  const int error = console_.closeStdout();
  return error != 0 ? fail(Fault::OutputLost, "", error) : status;
}

}  // namespace qlt
