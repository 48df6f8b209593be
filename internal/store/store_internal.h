// Pieces shared by the store's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/crypto.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace qv::store::detail {

// False when key is not one of `known` but equals one of them ignoring ASCII
// case: the full JSON reader would match it, so the quick path steps aside.
bool known_or_unrelated(std::string_view key, std::initializer_list<std::string_view> known);

// The compact event JSON around an already-encoded data value.
std::string event_json(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data);

base::Bytes key_aad(std::string_view book_id);
base::Bytes record_aad(std::string_view book_id, std::int64_t seq, std::string_view prev);
base::Bytes blob_aad(std::string_view book_id, std::string_view blob_id);

base::Error tampered(std::string detail);

// Reads a file line by line with a buffer that starts at 64 KiB and grows to
// hold lines of up to 16 MiB. Lines are views into the buffer, valid until
// the next call. Not thread-safe; does not own the descriptor.
class LineReader {
 public:
  struct Line {
    std::string_view text;  // without the line feed and a carriage return before it
    std::uint64_t offset = 0;  // where the line starts in the file
    bool terminated = true;    // false for a last line without a line feed
  };
  LineReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The next line, nullopt at the end; a read error or a line over 16 MiB
  // ("line too long") is an error.
  base::Result<std::optional<Line>> next();
  // Bytes read from the file so far (its size once next() gave nullopt).
  std::uint64_t consumed() const { return buf_offset_ + end_; }

 private:
  int fd_;
  std::string path_;
  std::string buf_;
  size_t start_ = 0, end_ = 0;
  std::uint64_t buf_offset_ = 0;  // file offset of buf_[0]
  bool eof_ = false;
};

}  // namespace qv::store::detail
