// The client's settings: the "qlt" section of initializationOptions and of
// didChangeConfiguration, read whole or not at all.
#include <limits>

#include "lsp.h"

namespace qlt::lsp {

namespace {

// An integer in [low, high]; false with `error` naming the key otherwise.
bool readInteger(const Json& value, const std::string& key, int64_t low, int64_t high,
                 const std::string& range, int64_t* out, std::string* error) {
  // A number written as 3.0 parses as a float and is refused here, while signed and unsigned
  // integers both pass.
  if (!value.is_number_integer()) {
    *error = key + " must be an integer";
    return false;
  }
  // An unsigned value beyond int64 is out of every range here.
  const bool tooBig =
      value.is_number_unsigned() &&
      value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Read straight as int64, 18446744073709551615 would become -1, which the threshold range
  // accepts. Clamped to the int64 maximum, it fails the upper bound of each call below.
  const int64_t number = tooBig ? std::numeric_limits<int64_t>::max() : value.get<int64_t>();
  if (number < low || number > high) {
    *error = key + " must be " + range;
    return false;
  }
  *out = number;
  return true;
}

// Fills `out` with the words in their order, duplicates kept. An empty list is valid, an empty
// word is not. On a failure partway, `out` keeps the words read so far, so the caller must discard
// it.
bool readWords(const Json& value, const std::string& key, std::vector<std::string>* out,
               std::string* error) {
  if (!value.is_array()) {
    *error = key + " must be a list of words";
    return false;
  }
  out->clear();
  for (const Json& word : value) {
    if (!word.is_string() || word.get_ref<const std::string&>().empty()) {
      *error = key + " must be a list of words";
      return false;
    }
    out->push_back(word.get<std::string>());
  }
  return true;
}

// Reads each inner list through readWords, then checks its count: [["a","b"]] gives one pair,
// while [["a"]] and [["a","b","c"]] fail.
bool readPairs(const Json& value, const std::string& key,
               std::vector<std::pair<std::string, std::string>>* out, std::string* error) {
  const std::string shape = key + " must be a list of pairs of words";
  if (!value.is_array()) {
    *error = shape;
    return false;
  }
  out->clear();
  for (const Json& pair : value) {
    std::vector<std::string> words;
    // readWords would complain about a list of words; the caller is to see the message about
    // pairs, so the inner one is dropped.
    std::string unused;
    if (!readWords(pair, key, &words, &unused) || words.size() != 2) {
      *error = shape;
      return false;
    }
    out->emplace_back(words[0], words[1]);
  }
  return true;
}

}  // namespace

// Returns the defaults and leaves `error` alone when the section is absent or null; an empty
// result means `error` tells what was wrong.
std::optional<ClientSettings> readClientSettings(const Json& options, std::string* error) {
  ClientSettings settings;
  if (!options.is_object() || !options.contains("qlt")) return settings;
  // On a const object, operator[] requires the key to exist, so the contains test has to come
  // first.
  const Json& section = options["qlt"];
  if (section.is_null()) return settings;
  if (!section.is_object()) {
    *error = "qlt: the settings must be an object";
    return std::nullopt;
  }
  constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
  constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  CheckSettings& check = settings.check;
  for (const auto& [name, value] : section.items()) {
    const std::string key = "qlt." + name;
    int64_t number = 0;
    bool ok = true;
    if (name == "threshold") {
      ok = readInteger(value, key, kInt32Min, kInt32Max, "a 32-bit integer other than 0", &number,
                       error);
      if (ok && number == 0) {
        *error = key + " must not be 0";
        ok = false;
      }
      // After a failed read `number` is still 0 and is stored here all the same; the `ok` test at
      // the end of the loop body then discards the settings whole.
      check.threshold = static_cast<int32_t>(number);
      check.thresholdGiven = true;
    } else if (name == "contextLength") {
      ok = readInteger(value, key, 1, 30, "1..30", &number, error);
      check.contextLength = static_cast<int32_t>(number);
      check.contextLengthGiven = true;
    } else if (name == "coefficient") {
      ok = readInteger(value, key, 0, kInt32Max, "0 or more", &number, error);
      check.coefficient = static_cast<int32_t>(number);
      check.coefficientGiven = true;
    } else if (name == "editorMode") {
      ok = value.is_boolean();
      if (ok) {
        check.editorMode = value.get<bool>();
      } else {
        *error = key + " must be true or false";
      }
    } else if (name == "neverFlag") {
      ok = readWords(value, key, &check.neverFlag, error);
    } else if (name == "neverFlagPairs") {
      ok = readPairs(value, key, &check.neverPair, error);
    } else if (name == "debounceMs") {
      ok = readInteger(value, key, 0, 10000, "0..10000", &number, error);
      settings.debounce = std::chrono::milliseconds(number);
    } else {
      *error = key + ": no such setting";
      // A misspelt key rejects the whole section instead of being passed over in silence.
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  return settings;
}

}  // namespace qlt::lsp
