// Zip archives written and read with libzip, for the tests of the formats
// that are zips (.docx, .odt, .fb2.zip). Header-only: only the test programs
// that include it link libzip.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace qlt::test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive holding `entries` in this order, deflated unless `stored`.
inline std::string zipOf(const Entries& entries, bool stored = false) {
  TempDir dir;
  const std::string path = dir.file("archive.zip");
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr) << "libzip error " << error;
  if (zip == nullptr) return {};
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << name;
    if (stored) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(zip), 0) << zip_strerror(zip);
  return readFile(path);
}

// The XML of an entry, for reading a span in it.
inline std::string entryOf(const std::string& zip, const std::string& name) {
  TempDir dir;
  writeFile(dir.file("a.zip"), zip);
  int error = 0;
  zip_t* archive = zip_open(dir.file("a.zip").c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  zip_stat_t stat;
  zip_stat(archive, name.c_str(), 0, &stat);
  std::string bytes(stat.size, '\0');
  zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
  EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
  zip_fclose(file);
  zip_close(archive);
  return bytes;
}

}  // namespace qlt::test
