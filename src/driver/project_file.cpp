/*
 * Finds the settings file nearest a text, parses its TOML and merges it into a run's Settings and
 * WordList. loadProject drives this: it settles the path, readProjectFile fills a ProjectValues
 * key by key through takeKey, and the word list file is read last, since its place depends on
 * those values. Numbers already marked as given in Settings win over the project's, which win over
 * the editor mode's defaults. The first failure ends the load and leaves the caller's Settings and
 * WordList as they were. WordListFile::add is the write side, appending one word to a list file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"

namespace qlt {

const char projectFileName[] = ".quillet.toml";
// The default, looked for beside the project file, or beside the text when there is none; the
// word_list key replaces it.
const char wordListFileName[] = ".quillet-words";

namespace {

// A project file or word list bigger than this is no settings file.
constexpr off_t kProjectFileMax = 16 << 20;

// Works on the name alone, without asking the file system: "a/b.txt" gives "a", "/b.txt" gives
// "/", and a bare name or "-" (standard input) gives the current folder.
std::string folderOf(const std::string& name) {
  if (name == "-") return ".";
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// An absolute name ignores the folder. The root is a case of its own so that "/" and "x" give "/x"
// and not "//x".
std::string joined(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Resolves symbolic links and relative parts, so that folders can be compared as strings and
// walked upwards; empty when the folder cannot be resolved. realpath allocates its result, which
// has to be freed here.
std::string realFolder(const std::string& folder) {
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result(real);
  std::free(real);
  return result;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole of a small regular file; false with "FILE: reason".
bool readSmallFile(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + ErrorText(errno).text;
    return false;
  }
  struct stat st {};
  // The open descriptor is examined, not the path, so the type and size belong to the very file
  // that is read below.
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    ok = false;
  } else if (ok && st.st_size > kProjectFileMax) {
    *error = path + ": larger than 16 MB";
    ok = false;
  }
  text->clear();
  std::vector<char> buffer(1 << 14);  // off the stack
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + ErrorText(errno).text;
      ok = false;
    } else {
      text->append(buffer.data(), static_cast<size_t>(n));
    }
  }
  close(fd);
  return ok;
}

// What a project file says; what it leaves out stays unset.
struct ProjectValues {
  // Unset differs from given: loadProject falls back to a default only for an unset value, so
  // "coefficient = 0" or "editor = false" still counts as said.
  std::optional<bool> editor;
  std::optional<FilterSet> filters;
  std::optional<int32_t> threshold;
  std::optional<int32_t> contextLength;
  std::optional<int32_t> coefficient;
  std::vector<std::string> neverFlag;
  std::vector<std::pair<std::string, std::string>> neverFlagPairs;
  std::optional<std::string> wordList;
};

// The error of one key: "FILE:LINE: KEY: reason".
class KeyErrors {
 public:
  // Keeps a reference to the path, which must outlive this object.
  KeyErrors(const std::string& path, std::string* error) : path_(path), error_(error) {}
  bool fail(const toml::source_region& where, std::string_view key, const std::string& reason) {
    *error_ =
        path_ + ":" + std::to_string(where.begin.line) + ": " + std::string(key) + ": " + reason;
    // Always false, so that a caller can report and give up in one return statement.
    return false;
  }

 private:
  const std::string& path_;
  std::string* error_;
};

// Takes TOML integers only: 5.0 or "5" gives nothing and is refused by the caller.
std::optional<int64_t> integerOf(const toml::node& node) {
  if (const toml::value<int64_t>* v = node.as_integer()) return v->get();
  return std::nullopt;
}

// A Russian word of a word list; the reason when it is none.
std::optional<std::string> wordOf(const toml::node& node, std::string* reason) {
  const toml::value<std::string>* v = node.as_string();
  if (v == nullptr) {
    *reason = "must be a word in quotes";
    return std::nullopt;
  }
  if (!lowerWordOfUtf8(v->get())) {
    *reason = "not a Russian word: " + v->get();
    return std::nullopt;
  }
  // The word goes on as the file spells it; lowerWordOfUtf8 serves here only as the test.
  return v->get();
}

// filters = ["doubling", ...]
bool takeFilters(std::string_view key, const toml::array* array, const toml::source_region& where,
                 ProjectValues& out, KeyErrors& errors) {
  if (array == nullptr) return errors.fail(where, key, "must be a list of filter names");
  // An empty list leaves the set at none(), and it is still stored as a given value, so
  // loadProject does not put FilterSet::all() in its place.
  FilterSet set = FilterSet::none();
  for (const toml::node& item : *array) {
    const toml::value<std::string>* name = item.as_string();
    const std::optional<Filter> f = name ? filterNamed(name->get()) : std::nullopt;
    if (!f) return errors.fail(item.source(), key, "the filters are " + filterNames());
    set.add(*f);
  }
  out.filters = set;
  return true;
}

// never_flag = ["word", ...]
bool takeNeverFlag(std::string_view key, const toml::array* array, const toml::source_region& where,
                   ProjectValues& out, KeyErrors& errors) {
  if (array == nullptr) return errors.fail(where, key, "must be a list of words");
  for (const toml::node& item : *array) {
    std::string reason;
    const std::optional<std::string> word = wordOf(item, &reason);
    if (!word) return errors.fail(item.source(), key, reason);
    out.neverFlag.push_back(*word);
  }
  return true;
}

// never_flag_pairs = [["word", "word"], ...]
bool takeNeverFlagPairs(std::string_view key, const toml::array* array,
                        const toml::source_region& where, ProjectValues& out, KeyErrors& errors) {
  if (array == nullptr) return errors.fail(where, key, "must be a list of pairs of words");
  for (const toml::node& item : *array) {
    const toml::array* pair = item.as_array();
    // The size is checked first because both elements are dereferenced below.
    if (pair == nullptr || pair->size() != 2)
      return errors.fail(item.source(), key, "each pair is two words: [\"друг\", \"другу\"]");
    std::string reason;
    const std::optional<std::string> first = wordOf(*pair->get(0), &reason);
    if (!first) return errors.fail(item.source(), key, reason);
    const std::optional<std::string> second = wordOf(*pair->get(1), &reason);
    if (!second) return errors.fail(item.source(), key, reason);
    out.neverFlagPairs.emplace_back(*first, *second);
  }
  return true;
}

bool takeKey(std::string_view key, const toml::node& node, ProjectValues& out, KeyErrors& errors) {
  const toml::source_region& where = node.source();
  // The range is checked in 64 bits before the narrowing cast: 4294967297 is refused as too large
  // instead of turning into 1.
  auto integerIn = [&](int64_t low, int64_t high, const char* range, std::optional<int32_t>& to) {
    const std::optional<int64_t> value = integerOf(node);
    if (!value || *value < low || *value > high) return errors.fail(where, key, range);
    to = static_cast<int32_t>(*value);
    return true;
  };
  if (key == "editor") {
    if (!node.is_boolean()) return errors.fail(where, key, "must be true or false");
    out.editor = node.as_boolean()->get();
    return true;
  }
  if (key == "threshold") {
    if (!integerIn(INT32_MIN, INT32_MAX, "must be a number other than 0", out.threshold))
      return false;
    if (*out.threshold == 0) return errors.fail(where, key, "must be a number other than 0");
    return true;
  }
  if (key == "context_length") return integerIn(1, 30, "must be 1..30", out.contextLength);
  if (key == "coefficient")
    return integerIn(0, INT32_MAX, "must be 0 or more (0 = off)", out.coefficient);
  if (key == "word_list") {
    const toml::value<std::string>* v = node.as_string();
    if (v == nullptr || v->get().empty()) return errors.fail(where, key, "must be a file name");
    out.wordList = v->get();
    return true;
  }
  // Null when the value is no array; each of the three functions below reports that itself, under
  // its own wording.
  const toml::array* array = node.as_array();
  if (key == "filters") return takeFilters(key, array, where, out, errors);
  if (key == "never_flag") return takeNeverFlag(key, array, where, out, errors);
  if (key == "never_flag_pairs") return takeNeverFlagPairs(key, array, where, out, errors);
  // A misspelt key stops the load instead of being passed over in silence.
  return errors.fail(where, key, "unknown key");
}

bool readProjectFile(const std::string& path, ProjectValues& out, std::string* error) {
  std::string text;
  if (!readSmallFile(path, &text, error)) return false;
  toml::table table;
  try {
    table = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    *error =
        path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  }
  KeyErrors errors(path, error);
  // The table iterates in key order, not file order, so of two bad keys the one that sorts first
  // is reported.
  for (const auto& [key, node] : table) {
    if (!takeKey(key.str(), node, out, errors)) return false;
  }
  return true;
}

}  // namespace

// Climbs from the text's folder and returns the first project file met, or "" when there is none.
// From /home/u/a/b it tries that folder, then /home/u/a, then /home/u, and stops there if that is
// home. Home and the root are themselves searched before the walk ends.
std::string findProjectFile(const std::string& textName, const char* home) {
  std::string folder = realFolder(folderOf(textName));
  if (folder.empty()) return "";
  // Resolved like the starting folder, or a home reached through a symbolic link would never
  // match. When empty it equals no folder, and the walk goes on to the root.
  const std::string homeFolder = home != nullptr && home[0] != '\0' ? realFolder(home) : "";
  for (;;) {
    std::string candidate = joined(folder, projectFileName);
    if (isRegularFile(candidate)) return candidate;
    if (folder == "/" || folder == homeFolder) return "";
    const size_t slash = folder.rfind('/');
    // For "/srv" the last slash is at 0, and a plain substr would give an empty folder, not the
    // root.
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

bool loadProject(Settings& settings, const std::string& textName, Stemmer& stemmer, WordList& list,
                 std::string* error) {
  // With no editor mode and no named project file, nothing is searched for, and the settings and
  // list stay untouched.
  if (!settings.editorMode && settings.configFile.empty()) return true;
  // A text without a name (a language server's document that is no file)
  // has no project of its own and no word list file.
  const bool named = !textName.empty();
  // A file named in the settings is used as it is; noConfig only turns off the search.
  std::string path = settings.configFile;
  if (path.empty() && !settings.noConfig && named) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes its environment
    path = findProjectFile(textName, std::getenv("HOME"));
  }
  ProjectValues values;
  if (!path.empty() && !readProjectFile(path, values, error)) return false;

  // The project can turn the editor's mode on but not off: "editor = false" does not undo a mode
  // already set.
  const bool editorMode = settings.editorMode || values.editor.value_or(false);
  // A relative word_list counts from the project file's folder: "lists/w" in /p/.quillet.toml
  // means /p/lists/w, wherever the text lies.
  const std::string listFolder = folderOf(path.empty() ? textName : path);
  const std::string wordListFile =
      named || !path.empty() ? joined(listFolder, values.wordList.value_or(wordListFileName)) : "";
  WordList words;
  for (const std::string& w : values.neverFlag) words.addWord(stemmer, w);
  for (const auto& [a, b] : values.neverFlagPairs) words.addPair(stemmer, a, b);
  struct stat st {};
  // A list named but not there yet is made by the first word the key adds.
  if (editorMode && !wordListFile.empty() && stat(wordListFile.c_str(), &st) == 0) {
    std::string text;
    if (!readSmallFile(wordListFile, &text, error)) return false;
    WordListError bad;
    if (!readWordList(text, stemmer, words, &bad)) {
      *error = wordListFile + ":" + std::to_string(bad.line) + ": " + bad.reason;
      return false;
    }
  }

  // Everything was read: only now is any of it taken.
  settings.editorMode = editorMode;
  if (!settings.thresholdGiven)
    settings.threshold =
        values.threshold.value_or(editorMode ? kEditorThreshold : settings.threshold);
  if (!settings.contextLengthGiven)
    settings.contextLength =
        values.contextLength.value_or(editorMode ? kEditorContextLength : settings.contextLength);
  // Outside the editor's mode, and with no coefficient in the project, both fields keep what the
  // caller set. Otherwise they change together, because a coefficient of 0 means the word count is
  // off.
  if (!settings.coefficientGiven && (values.coefficient || editorMode)) {
    settings.coefficient = values.coefficient.value_or(kEditorCoefficient);
    settings.useWordCount = settings.coefficient != 0;
  }
  // The caller's filters replace the project's rather than joining them; the removed ones are then
  // taken out of whichever set was chosen.
  FilterSet filters = settings.filtersGiven.value_or(values.filters.value_or(FilterSet::all()));
  for (Filter f : kAllFilters)
    if (settings.filtersRemoved.has(f)) filters.remove(f);
  settings.filters = filters;
  settings.wordListFile = wordListFile;
  list = std::move(words);
  return true;
}

// Appends without looking for the word among those already there, so a repeated word gets a second
// line.
bool WordListFile::add(const std::string& utf8Word, std::string* reason) {
  // Reading is needed for the look at the last byte below; O_APPEND sends each write to the
  // current end of the file.
  const int fd = open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *reason = path_ + ": " + ErrorText(errno).text;
    return false;
  }
  std::string text;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_size == 0) {
    text =
        "# Words qlt never flags in its editor's mode, one a line, each with its other\n"
        "# forms; two words on a line are a pair never flagged. '#' begins a comment.\n";
  } else if (ok) {
    // A last line without its line end must not run into the new one.
    char last = '\n';
    // After "кот" with no line end, adding "дом" would otherwise make the single word "котдом".
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text.push_back('\n');
  }
  text.append(utf8Word);
  text.push_back('\n');
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // A write may take only part of the text; the loop goes on from the first byte not yet
    // written.
    done += static_cast<size_t>(n);
  }
  if (!ok) *reason = path_ + ": " + ErrorText(errno != 0 ? errno : EIO).text;
  // close comes first in the condition so that it also runs after a failed write. Its own error,
  // which may be a write reported late, counts only when nothing failed before, keeping the first
  // reason.
  if (close(fd) != 0 && ok) {
    *reason = path_ + ": " + ErrorText(errno).text;
    ok = false;
  }
  return ok;
}

}  // namespace qlt
