#include "internal/server/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::server {
namespace {

using namespace std::string_literals;

TEST(Sniff, FindsTheTypeOfTheFirstBytes) {
  struct Case {
    const char* name;
    std::string data;
    const char* want;
  };
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"plain text", "Hello, world\n", "text/plain; charset=utf-8"},
      {"html doctype after blanks", " \t\n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"html tag in lower case", "<html><body>", "text/html; charset=utf-8"},
      {"html needs a tag end", "<htmlx>", "text/plain; charset=utf-8"},
      {"html tag with a blank", "<b class=x>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3", "application/pdf"},
      {"pdf only at the start", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"gif", "GIF89a\x01\x00"s, "image/gif"},
      {"bmp", "BM\x00\x00"s, "image/bmp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi",
       "RIFF\x24\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"aiff",
       "FORM\x00\x00\x00\x00"
       "AIFF"s,
       "audio/aiff"},
      {"mp3", "ID3\x03\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"mp4",
       "\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00isommp41"s,
       "video/mp4"},
      {"mp4 brand only as the major version",
       "\x00\x00\x00\x10"
       "ftypisommp4 "s,
       "application/octet-stream"},
      {"heic is not mp4",
       "\x00\x00\x00\x18"
       "ftypheic\x00\x00\x00\x00mif1heic"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"zip (a workbook)", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00"s,
       "application/wasm"},
      {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"embedded font", std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
      {"binary", "\x01\x02\x03hello"s, "application/octet-stream"},
      {"form feed and escape are text",
       "a\x0C\x1B"
       "b"s,
       "text/plain; charset=utf-8"},
      {"binary byte after 512 bytes is not seen", std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
      {"signature after 512 blanks is not seen", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.data), c.want) << c.name;
}

TEST(Sniff, DeclaredTypeMustFitTheContent) {
  const std::string png = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;
  const std::string pdf = "%PDF-1.4\n";
  const std::string html = "<html><body>x</body></html>";
  const std::string zip = "PK\x03\x04\x14\x00\x06\x00"s;
  const std::string heic =
      "\x00\x00\x00\x18"
      "ftypheic\x00\x00\x00\x00mif1heic"s;
  const std::string xlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  struct Case {
    std::string declared;
    std::string content;
    bool ok;
  };
  const Case cases[] = {
      {"image/png", png, true},
      {"image/jpeg", png, true},  // any image for an image
      {"image/png", pdf, false},
      {"application/pdf", pdf, true},
      {"application/pdf", png, false},
      {"text/plain", "words", true},
      {"text/csv", "a,b\n1,2\n", true},
      {"text/csv", html, false},
      {"text/plain", png, false},
      {"image/heic", heic, true},
      {"image/heif", "anything at all", true},
      {"image/heic", html, false},
      {xlsx, zip, true},
      {xlsx, html, false},
      {"application/octet-stream", png, true},
      {"application/octet-stream", html, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffOK(c.declared, c.content), c.ok) << c.declared << " / " << c.content;
}

}  // namespace
}  // namespace qv::server
