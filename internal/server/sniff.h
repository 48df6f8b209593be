// Content-type sniffing of uploads and the check of a declared attachment
// type against it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::server {

// The type the WHATWG MIME Sniffing algorithm finds in the first 512 bytes
// of data, in the form browsers and servers report it: "image/png",
// "application/pdf", "text/plain; charset=utf-8", "text/html;
// charset=utf-8", "application/zip", ... Bytes that match no signature and
// are not text give "application/octet-stream".
std::string_view sniffContentType(std::string_view data);

// Whether content of that sniffed type may be stored under the declared
// type (already trimmed and lower-cased). The first rule that names the
// declared type decides:
//   "image/heic…", "image/heif…" or "…openxmlformats…": anything but HTML
//   "application/pdf": only a PDF
//   "image/…": only an image
//   "text/…": only plain text
//   anything else: anything but HTML
bool sniffOK(std::string_view declared, std::string_view content);

}  // namespace qv::server
