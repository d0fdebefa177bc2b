// Zip archives in memory through libzip, each entry inflated under a cap:
// the sizes in the archive's directory are only claims, so the bound is
// kept while the bytes come out.
#include <zip.h>
#include <zlib.h>  // Z_MEM_ERROR: libzip passes zlib's failures on with their code

#include <cstring>
#include <memory>
#include <vector>

#include "builder.h"

namespace qlt::document {

namespace {

std::string megabytes(uint64_t bytes) {
  // The shift rounds down to whole units of 1048576 bytes, so 1572864 bytes read as "1 MB".
  return std::to_string(bytes >> 20) + " MB";
}

// Memory that ran out in libzip or in its inflater is no damage.
void failIfOutOfMemory(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  if (code == ZIP_ER_MEMORY || (code == ZIP_ER_ZLIB && zip_error_code_system(error) == Z_MEM_ERROR))
    failAllocation();
}

// What a read of an entry that failed says, by libzip's error.
Status readFault(const std::string& name, zip_error_t* error, std::string* detail) {
  failIfOutOfMemory(error);
  const int code = zip_error_code_zip(error);
  // A compression method or encryption that libzip cannot handle says nothing against the archive,
  // so these are told apart from damage.
  if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD) {
    *detail = name + ": " + zip_error_strerror(error);
    return Status::Unsupported;
  }
  *detail = name + ": damaged in the zip archive (" + zip_error_strerror(error) + ")";
  return Status::Damaged;
}

}  // namespace

ZipArchive::~ZipArchive() {
  // Discarding closes the archive without writing anything back. The pointer is null when open
  // failed.
  if (zip_ != nullptr) zip_discard(zip_);
}

bool ZipArchive::open(std::string_view bytes, std::string* detail) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It does not copy it either, so the caller's bytes
  // must outlive this archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    failIfOutOfMemory(&error);
    *detail = std::string("cannot read the zip archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip_ == nullptr) {
    // An opened archive takes over the source; after a failure it is still ours to free. That
    // comes before the memory check, which may not return, and the error stays readable because it
    // is a struct of its own.
    zip_source_free(source);
    failIfOutOfMemory(&error);
    const int code = zip_error_code_zip(&error);
    if (code == ZIP_ER_NOZIP) {
      *detail = "not a complete zip archive";
    } else {
      *detail = std::string("a damaged zip archive (") + zip_error_strerror(&error) + ")";
    }
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  return true;
}

bool ZipArchive::has(const std::string& name) const {
  // Raw means that names are compared as the bytes stored in the archive, with no guess at their
  // character set. nameAt reads them the same way, so a name from there is found again here.
  return zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

size_t ZipArchive::entries() const {
  const zip_int64_t n = zip_get_num_entries(zip_, 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string ZipArchive::nameAt(size_t index) const {
  const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_RAW);
  return name == nullptr ? std::string() : std::string(name);
}

Status ZipArchive::read(const std::string& name, const Limits& limits, std::string* out,
                        std::string* detail) const {
  const zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    *detail = "the zip archive holds no " + name;
    return Status::Damaged;
  }
  return readAt(static_cast<size_t>(index), limits, out, detail);
}

Status ZipArchive::readAt(size_t index, const Limits& limits, std::string* out,
                          std::string* detail) const {
  // Emptied before anything can fail, so an entry that does not open leaves no earlier content
  // behind.
  out->clear();
  const std::string name = nameAt(index);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Stays 0 when the archive gives no compressed size, which makes the ratio test below its
  // strictest.
  uint64_t compressed = 0;
  if (zip_stat_index(zip_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE) != 0) {
    compressed = stat.comp_size;
  }
  // Closed however the read ends: memory may run out in it.
  struct Close {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  const std::unique_ptr<zip_file_t, Close> opened(zip_fopen_index(zip_, index, 0));
  zip_file_t* file = opened.get();
  // A failed open leaves its error on the archive, a failed read on the file handle, so the two
  // calls of readFault take it from different places.
  if (file == nullptr) return readFault(name, zip_get_error(zip_), detail);
  Status status = Status::Ok;
  std::vector<char> buffer(1 << 16);  // off the stack
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    // libzip compares the checksum when it reaches the entry's end, so damage may show only after
    // all the bytes have come out.
    if (n < 0) {
      status = readFault(name, zip_file_get_error(file), detail);
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Both limits are tested before the piece is appended, so out never grows past maxEntryBytes.
    if (total > limits.maxEntryBytes) {
      *detail = name + " inflates past " + megabytes(limits.maxEntryBytes);
      status = Status::Refused;
      break;
    }
    // Small entries may shrink by any factor up to ratioFrom. Beyond it, with maxRatio 100 and
    // 1000 compressed bytes, a total of 100099 divides to 1000 and passes, while 100100 gives 1001
    // and is refused.
    if (total > limits.ratioFrom && total / limits.maxRatio > compressed) {
      *detail = name + " inflates to more than " + std::to_string(limits.maxRatio) +
                " times its compressed size";
      status = Status::Refused;
      break;
    }
    out->append(buffer.data(), static_cast<size_t>(n));
  }
  // The pieces read before the fault are dropped, so a caller never gets part of an entry.
  if (status != Status::Ok) out->clear();
  return status;
}

std::string firstEntryName(std::string_view bytes) {
  // Reads the first local file header directly, without libzip, so it also works on the mere
  // beginning of an archive. The header's fixed part is 30 bytes and the name follows it.
  if (bytes.size() < 30 || bytes.substr(0, 4) != std::string_view("PK\3\4", 4)) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  // The name's length is little-endian: bytes 8 and 1 give 8 + 256 = 264.
  const size_t length = b[26] | static_cast<size_t>(b[27]) << 8;
  // A name that runs past the bytes at hand gives an empty result, not a shortened name.
  if (30 + length > bytes.size()) return {};
  return std::string(bytes.substr(30, length));
}

}  // namespace qlt::document
