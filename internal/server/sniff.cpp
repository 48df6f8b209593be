// The WHATWG MIME Sniffing algorithm for resources without a declared type:
// the HTML, XML and PDF signatures, byte-order marks, image, audio, video,
// font and archive patterns, then the binary-data test for plain text.
#include "internal/server/sniff.h"

#include <cstdint>
#include <span>

#include "internal/base/text.h"

namespace qv::server {
namespace {

constexpr size_t kSniffLen = 512;

bool is_ws(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool is_tag_end(unsigned char c) { return c == ' ' || c == '>'; }

enum class Kind { Html, Masked, Exact, Mp4, Text };

struct Sig {
  Kind kind;
  std::string_view pat;   // the pattern (HTML: upper-case tag text)
  std::string_view mask;  // Masked only: as long as pat
  bool skip_ws = false;   // Masked only: leading white space skipped
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// In the algorithm's order: the first that matches names the type.
constexpr Sig kSigs[] = {
    {Kind::Html, "<!DOCTYPE HTML", {}, true, kHtml},
    {Kind::Html, "<HTML", {}, true, kHtml},
    {Kind::Html, "<HEAD", {}, true, kHtml},
    {Kind::Html, "<SCRIPT", {}, true, kHtml},
    {Kind::Html, "<IFRAME", {}, true, kHtml},
    {Kind::Html, "<H1", {}, true, kHtml},
    {Kind::Html, "<DIV", {}, true, kHtml},
    {Kind::Html, "<FONT", {}, true, kHtml},
    {Kind::Html, "<TABLE", {}, true, kHtml},
    {Kind::Html, "<A", {}, true, kHtml},
    {Kind::Html, "<STYLE", {}, true, kHtml},
    {Kind::Html, "<TITLE", {}, true, kHtml},
    {Kind::Html, "<B", {}, true, kHtml},
    {Kind::Html, "<BODY", {}, true, kHtml},
    {Kind::Html, "<BR", {}, true, kHtml},
    {Kind::Html, "<P", {}, true, kHtml},
    {Kind::Html, "<!--", {}, true, kHtml},
    {Kind::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-", {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    // Byte-order marks.
    {Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Kind::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    // Images.
    {Kind::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM", {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a", {}, false, "image/gif"},
    {Kind::Exact, "GIF89a", {}, false, "image/gif"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    // Audio and video.
    {Kind::Masked, ".snd", "\xFF\xFF\xFF\xFF", false, "audio/basic"},
    {Kind::Masked,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {Kind::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Kind::Masked,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::Mp4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    // Fonts: 34 bytes of anything, then "LP".
    {Kind::Masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Kind::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO", {}, false, "font/otf"},
    {Kind::Exact, "ttcf", {}, false, "font/collection"},
    {Kind::Exact, "wOFF", {}, false, "font/woff"},
    {Kind::Exact, "wOF2", {}, false, "font/woff2"},
    // Archives.
    {Kind::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Kind::Text, {}, {}, true, "text/plain; charset=utf-8"},
};

bool match_html(std::string_view tag, std::string_view d) {
  if (d.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(tag[i]);
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (b >= 'A' && b <= 'Z') c &= 0xDF;  // letters match in either case
    if (b != c) return false;
  }
  return is_tag_end(static_cast<unsigned char>(d[tag.size()]));
}

bool match_masked(const Sig& s, std::string_view d) {
  if (d.size() < s.pat.size()) return false;
  for (size_t i = 0; i < s.pat.size(); ++i)
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(s.mask[i])) !=
        static_cast<unsigned char>(s.pat[i]))
      return false;
  return true;
}

std::uint32_t be32(std::string_view d) {
  return std::uint32_t(static_cast<unsigned char>(d[0])) << 24 | std::uint32_t(static_cast<unsigned char>(d[1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(d[2])) << 8 | std::uint32_t(static_cast<unsigned char>(d[3]));
}

// An ISO media file whose "ftyp" box names an "mp4" brand (the major
// brand's version field is skipped).
bool match_mp4(std::string_view d) {
  if (d.size() < 12) return false;
  size_t box = be32(d);
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// No byte that only binary data holds.
bool match_text(std::string_view d) {
  for (unsigned char b : d)
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
  return true;
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t first = 0;
  while (first < data.size() && is_ws(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view trimmed = data.substr(first);
  for (const Sig& s : kSigs) {
    std::string_view d = s.skip_ws ? trimmed : data;
    bool hit = false;
    switch (s.kind) {
      case Kind::Html:
        hit = match_html(s.pat, d);
        break;
      case Kind::Masked:
        hit = match_masked(s, d);
        break;
      case Kind::Exact:
        hit = base::text::has_prefix(d, s.pat);
        break;
      case Kind::Mp4:
        hit = match_mp4(d);
        break;
      case Kind::Text:
        hit = match_text(d);
        break;
    }
    if (hit) return s.type;
  }
  return "application/octet-stream";
}

bool sniffOK(std::string_view declared, std::string_view content) {
  using base::text::has_prefix;
  std::string_view got = sniffContentType(content);
  bool html = has_prefix(got, "text/html");
  if (has_prefix(declared, "image/heic") || has_prefix(declared, "image/heif") ||
      declared.find("openxmlformats") != std::string_view::npos)
    return !html;
  if (declared == "application/pdf") return got == "application/pdf";
  if (has_prefix(declared, "image/")) return has_prefix(got, "image/");
  if (has_prefix(declared, "text/")) return has_prefix(got, "text/plain");
  return !html;
}

}  // namespace qv::server
