// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qv::base {

// Writes data to path atomically: a temporary file made with
// O_CREAT|O_EXCL|O_NOFOLLOW at `mode` in the same directory, written,
// fsynced, renamed over path, then the directory fsynced. The temporary file
// is removed on every failure; path is then unchanged.
Status write_file_atomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// Reads a whole file; files larger than max_bytes fail. A missing file is
// Code::NotFound.
Result<std::string> read_file(const std::string& path, size_t max_bytes = size_t(1) << 30);

// Creates a directory (and parents) with mode 0700 where missing.
Status make_dirs(const std::string& path, unsigned mode = 0700);
// fsync of a directory, so a rename or new file in it survives a crash.
Status sync_dir(const std::string& dir);
std::string dir_of(const std::string& path);
std::string join_path(std::string_view a, std::string_view b);
bool exists(const std::string& path);

// What tells one state of a file from another without reading it: device,
// inode, size and modification time. All zero for a path that names nothing.
// A copy written over the file (same inode) or put in its place (another
// inode) changes it; reading the file, or linking it elsewhere, does not.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::string& path);

// A fresh private directory under /tmp, removed with everything in it when
// the object goes (tests, benchmarks, outside programs' scratch space).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qv");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qv::base
