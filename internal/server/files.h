// The web client's files, embedded in the program when it is built, and the
// read-only handler that serves them at the root. Immutable after
// construction: safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/server/http.h"

namespace qv::server {

// One embedded file: its path with "/" separators and its bytes. The bytes
// live as long as the program (they are static data).
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

class FileTree {
 public:
  FileTree() = default;
  explicit FileTree(std::span<const EmbeddedFile> files);

  // The files under directory `dir`, named relative to it. Fails with
  // "open <dir>: file does not exist" when no file lies under it.
  base::Result<FileTree> Sub(std::string_view dir) const;
  // The bytes of a file, or nullptr.
  const std::string_view* Find(std::string_view name) const;
  size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// The content type of a file by its extension (text types with charset
// utf-8); "application/octet-stream" for unknown ones.
std::string_view ContentTypeFor(std::string_view name);

// GET and HEAD of the client: "/" gives index.html, "/index.html" is
// redirected to "./", every other file by its path; anything else is 404
// "404 page not found". No caching or range headers.
void ServeStatic(const FileTree& files, const Request& req, Response& res);

}  // namespace qv::server
