#include "internal/server/http.h"

#include "internal/base/crypto.h"
#include "internal/base/text.h"

namespace qv::server {

bool header_name_equal(std::string_view a, std::string_view b) { return base::text::ascii_equal_fold(a, b); }

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (header_name_equal(k, name)) return v;
  return "";
}

bool Request::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (header_name_equal(k, name)) return true;
  return false;
}

std::vector<std::string> Request::cookies(std::string_view name) const {
  // Cookie headers hold "a=1; b=2"; several headers are read in order.
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (!header_name_equal(k, "Cookie")) continue;
    for (const auto& part : base::text::split(v, ';')) {
      std::string_view p = part;
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
      while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.remove_suffix(1);
      auto eq = p.find('=');
      if (eq == std::string_view::npos || p.substr(0, eq) != name) continue;
      std::string_view val = p.substr(eq + 1);
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      out.emplace_back(val);
    }
  }
  return out;
}

std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

std::string Request::query_value(std::string_view name) const {
  auto it = query.find(std::string(name));
  return it == query.end() ? "" : it->second;
}

base::Result<std::string> Request::body() const {
  if (!body_) {
    if (read_body)
      body_ = read_body(body_cap);
    else
      body_ = std::string();
  }
  return *body_;
}

void Request::wipe_body() const {
  if (body_ && body_->has_value()) base::cleanse(**body_);
  body_ = base::Result<std::string>(std::string());
}

base::Result<std::string> Request::take_body() const {
  base::Result<std::string> out = std::string();
  if (body_)
    out = std::move(*body_);
  else if (read_body)
    out = read_body(body_cap);
  body_ = base::Result<std::string>(std::string());
  return out;
}

base::Status Request::body_to(const BodySink& sink) const {
  if (stream_body && !body_) {
    body_ = base::Result<std::string>(std::string());
    return stream_body(body_cap, sink);
  }
  auto whole = take_body();
  if (!whole) return base::fail(whole.error());
  constexpr size_t kPiece = size_t(64) << 10;
  for (size_t at = 0; at < whole->size(); at += kPiece)
    TRY(sink(std::string_view(*whole).substr(at, kPiece)));
  return {};
}

void Request::set_body(std::string data) {
  body_.reset();
  stream_body = nullptr;
  read_body = [data = std::move(data)](size_t cap) -> base::Result<std::string> {
    if (data.size() > cap) return base::fail(base::Code::Io, "http: request body too large");
    return data;
  };
}

base::Result<std::string> Response::content() const {
  if (!file) return body;
  std::string out(file->Size(), '\0');
  for (size_t at = 0; at < out.size();) {
    const size_t n = TRY(file->ReadAt(at, out.data() + at, out.size() - at));
    if (n == 0) return base::fail(base::Code::Io, "reply file: shorter than it was");
    at += n;
  }
  return out;
}

void Response::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return header_name_equal(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::add_header(std::string_view name, std::string value) {
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (header_name_equal(k, name)) return v;
  return "";
}

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (header_name_equal(k, name)) out.push_back(v);
  return out;
}

}  // namespace qv::server
