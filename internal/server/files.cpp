#include "internal/server/files.h"

#include <array>
#include <utility>

#include "internal/base/text.h"
#include "internal/server/reply.h"

namespace qv::server {

FileTree::FileTree(std::span<const EmbeddedFile> files) {
  for (const auto& f : files) files_.emplace(std::string(f.name), f.data);
}

base::Result<FileTree> FileTree::Sub(std::string_view dir) const {
  std::string prefix(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  FileTree out;
  for (const auto& [name, data] : files_)
    if (base::text::has_prefix(name, prefix) && name.size() > prefix.size())
      out.files_.emplace(name.substr(prefix.size()), data);
  if (out.files_.empty()) return base::fail(base::Code::NotFound, "open " + std::string(dir) + ": file does not exist");
  return out;
}

const std::string_view* FileTree::Find(std::string_view name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

std::string_view ContentTypeFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".webmanifest", "application/manifest+json"},
  }};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext = base::text::ascii_lower(name.substr(dot));
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

void ServeStatic(const FileTree& files, const Request& req, Response& res) {
  if (req.path == "/index.html") {
    res.set_header("Location", "./");
    res.status = 301;
    return;
  }
  std::string_view name = req.path;
  if (name == "/") name = "/index.html";
  if (name.empty() || name.front() != '/') {
    writeText(res, 404, "404 page not found");
    return;
  }
  name.remove_prefix(1);
  const std::string_view* data = files.Find(name);
  if (!data) {
    writeText(res, 404, "404 page not found");
    return;
  }
  res.status = 200;
  res.set_header("Content-Type", std::string(ContentTypeFor(name)));
  res.body = std::string(*data);
}

}  // namespace qv::server
