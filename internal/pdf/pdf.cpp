#include "internal/pdf/pdf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "internal/base/text.h"

namespace qv::pdf {

namespace {

// Fixed decimals as C's printf writes them (0.125 → "0.12", -0.001 →
// "-0.00"); content streams must not depend on the locale or on stream
// formatting state. A page holds tens of thousands of numbers, so they are
// made with integers: a double times 100 or 1000 is exact in the 64-bit
// mantissa of a long double, and rounding that to an integer to nearest,
// ties to even, is what printf does with the exact binary value. Values
// too large for that go through printf.
static_assert(std::numeric_limits<long double>::digits >= 63, "a double times 1000 must be exact");
void appendFixed(std::string& out, double v, int decimals) {
  static constexpr long double kScale[] = {1, 10, 100, 1000};
  if (decimals >= 0 && decimals <= 3 && std::isfinite(v) && std::fabs(v) < 1e15) {
    const long double scaled = static_cast<long double>(std::fabs(v)) * kScale[decimals];
    auto n = static_cast<unsigned long long>(scaled);  // the whole part; the rest is exact too
    const long double rest = scaled - static_cast<long double>(n);
    if (rest > 0.5L || (rest == 0.5L && (n & 1) != 0)) ++n;  // to nearest, ties to even
    char digits[32];
    char* const end = digits + sizeof digits;
    char* p = end;
    for (int i = 0; i < decimals; ++i, n /= 10) *--p = static_cast<char>('0' + n % 10);
    if (decimals > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    if (std::signbit(v)) *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
    return;
  }
  char b[64];
  int n = std::snprintf(b, sizeof b, "%.*f", decimals, v);
  if (n < 0) {
    out += '0';
  } else if (static_cast<std::size_t>(n) >= sizeof b) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", decimals, v);
    big.resize(static_cast<std::size_t>(n));
    out += big;
  } else {
    out.append(b, static_cast<std::size_t>(n));
  }
}
std::string fixed(double v, int decimals) {
  std::string out;
  appendFixed(out, v, decimals);
  return out;
}
std::string f2(double v) { return fixed(v, 2); }
std::string f3(double v) { return fixed(v, 3); }

// A PDF name's characters: regular characters stay, everything else
// (delimiters, white space, "#", bytes outside 33 … 126) becomes #xx, so
// "application/pdf" is written application#2Fpdf.
std::string nameChars(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool regular = c > 32 && c < 127 && std::string_view("()<>[]{}/%#").find(static_cast<char>(c)) == std::string_view::npos;
    if (regular) out.push_back(static_cast<char>(c));
    else fmt::format_to(std::back_inserter(out), "#{:02X}", c);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

// The bytes a reader decodes from pdfString(text): the text itself, or a
// byte-order mark and UTF-16BE. std::string orders its bytes as unsigned
// values, as the name tree wants.
std::string stringBytes(std::string_view text) {
  std::string hex = pdfString(text);
  if (hex.starts_with("(")) return std::string(text);
  std::string out;
  for (std::size_t i = 1; i + 2 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct writer {
  std::string buf;
  std::vector<std::size_t> offsets;  // by object number; 0 for a number not written

  void mark(int num) {
    if (offsets.size() <= static_cast<std::size_t>(num)) offsets.resize(static_cast<std::size_t>(num) + 1, 0);
    offsets[static_cast<std::size_t>(num)] = buf.size();
  }
  void object(int num, std::string_view body) {
    mark(num);
    fmt::format_to(std::back_inserter(buf), "{} 0 obj\n{}\nendobj\n", num, body);
  }
  void stream(int num, std::string_view dict, std::string_view data) {
    mark(num);
    fmt::format_to(std::back_inserter(buf), "{} 0 obj\n<< {} /Length {} >>\nstream\n", num, dict, data.size());
    buf += data;
    buf += "\nendstream\nendobj\n";
  }
};

constexpr std::string_view kSongFont =
    "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H /DescendantFonts [6 0 R] >>";
constexpr std::string_view kSongCID =
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (GB1) /Supplement 4 >> /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light /Flags 6 "
    "/FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >> /DW 1000 "
    "/W [1 95 500 814 939 500 7712 7716 500] >>";

}  // namespace

// ---- drawing ------------------------------------------------------------------

void Page::TextColor(bool bold, std::string_view text, double x, double y, double size, double grey) {
  if (text.empty()) return;
  const ttFont* font = doc->font();
  // Appended piece by piece: a long table draws hundreds of thousands of
  // runs, and each number is written straight into the stream.
  auto latin = [&](std::string_view t) {
    if (start_.empty() || grey != startGrey_ || size != startSize_ || bold != startBold_) {
      start_ = "BT ";
      appendFixed(start_, grey, 3);
      start_ += bold ? " g /F2 " : " g /F1 ";
      appendFixed(start_, size, 2);
      start_ += " Tf 1 0 0 1 ";
      startGrey_ = grey;
      startSize_ = size;
      startBold_ = bold;
    }
    buf += start_;
    appendFixed(buf, x, 2);
    buf += ' ';
    appendFixed(buf, H - y, 2);
    buf += " Tm (";
    appendEscLatin(buf, t);
    buf += ") Tj ET\n";
  };
  // One text object of font resource F<n> with the codes in hexadecimal.
  auto other = [&](int n, std::string_view t, const std::string& codes) {
    buf += "BT ";
    appendFixed(buf, grey, 3);
    fmt::format_to(std::back_inserter(buf), " g /F{} ", n);
    appendFixed(buf, size, 2);
    buf += " Tf 1 0 0 1 ";
    appendFixed(buf, x, 2);
    buf += ' ';
    appendFixed(buf, H - y, 2);
    buf += " Tm <";
    buf += codes;
    buf += "> Tj ET\n";
    x += Width(t, bold, size, font);
  };
  if (plainLatin(text)) return latin(text);  // one Latin run: the text itself
  for (const Run& r : runs(text)) {
    if (r.kind == 'L') {
      latin(r.text);
      x += Width(r.text, bold, size, font);
      continue;
    }
    if (!doc->cjk) {
      other(3, r.text, hexUTF16(r.text));
      continue;
    }
    // The run in pieces of one drawing font each, so that every character
    // is drawn by a font that has it (a run the CJK font covers is one
    // piece, as it always was).
    std::string_view rest = r.text;
    while (!rest.empty()) {
      auto [c, n] = base::text::decode_rune(rest, 0);
      const ttFont* from = font->fontFor(c);
      std::size_t end = n;
      while (end < rest.size()) {
        auto [d, m] = base::text::decode_rune(rest, end);
        if (font->fontFor(d) != from) break;
        end += m;
      }
      std::string_view piece = rest.substr(0, end);
      rest.remove_prefix(end);
      if (from == font) {
        other(3, piece, doc->cjk->encode(piece));
        continue;
      }
      std::size_t k = doc->moreFont(from);
      other(4 + static_cast<int>(k), piece, from ? doc->more[k]->encode(piece) : hexUTF16(piece));
    }
  }
}

void Page::Text(bool bold, std::string_view text, double x, double y, double size) {
  TextColor(bold, text, x, y, size, 0);
}

void Page::TextRight(bool bold, std::string_view text, double x, double y, double size) {
  TextColor(bold, text, x - Width(text, bold, size, doc->font()), y, size, 0);
}

void Page::Line(double x1, double y1, double x2, double y2, double width, double grey) {
  appendFixed(buf, grey, 3);
  buf += " G ";
  appendFixed(buf, width, 2);
  buf += " w ";
  appendFixed(buf, x1, 2);
  buf += ' ';
  appendFixed(buf, H - y1, 2);
  buf += " m ";
  appendFixed(buf, x2, 2);
  buf += ' ';
  appendFixed(buf, H - y2, 2);
  buf += " l S\n";
}

void Page::Rect(double x, double y, double w, double h, double grey) {
  fmt::format_to(std::back_inserter(buf), "{} g {} {} {} {} re f\n", f3(grey), f2(x), f2(H - y - h), f2(w), f2(h));
}

void Page::Box(double x, double y, double w, double h, double width, double grey) {
  fmt::format_to(std::back_inserter(buf), "{} G {} w {} {} {} {} re S\n", f3(grey), f2(width), f2(x), f2(H - y - h),
                 f2(w), f2(h));
}

void Page::Image(const pdf::Image& img, double x, double y, double w, double h) {
  const auto& all = doc->images;
  if (img.n < 1 || static_cast<std::size_t>(img.n) > all.size() || all[static_cast<std::size_t>(img.n) - 1].get() != &img)
    return;
  fmt::format_to(std::back_inserter(buf), "q {} 0 0 {} {} {} cm /Im{} Do Q\n", f3(w), f3(h), f2(x), f2(H - y - h), img.n);
  if (std::find(imgs.begin(), imgs.end(), &img) == imgs.end()) imgs.push_back(&img);
}

void Page::Link(double x, double y, double w, double h, int page) { links.push_back({x, H - y - h, w, h, page}); }

// ---- document -----------------------------------------------------------------

Doc New(std::string_view title) { return New(title, loadCJK()); }

Doc New(std::string_view title, const ttFont* font) { return Doc(title, font); }

Doc::Doc(std::string_view title, const ttFont* font) : Title(title) {
  if (font) cjk = newFontUse(*font);
}

std::size_t Doc::moreFont(const ttFont* f) {
  for (std::size_t k = 0; k < more.size(); ++k)
    if ((more[k] ? more[k]->f : nullptr) == f) return k;
  more.push_back(f ? std::optional<fontUse>(newFontUse(*f)) : std::nullopt);
  return more.size() - 1;
}

Page& Doc::AddPage() {
  Pages.push_back(std::make_unique<Page>(this));
  return *Pages.back();
}

void Doc::Attach(std::string name, std::string mime, std::string data) {
  files.push_back({std::move(name), std::move(mime), std::move(data)});
}

void Doc::Outline(std::string title, int page, int level) { outlines.push_back({std::move(title), page, level}); }

std::string Doc::Bytes() { return write(false); }

std::string Doc::Finish() { return write(true); }

std::string Doc::write(bool release) {
  if (Pages.empty()) AddPage();
  const int np = static_cast<int>(Pages.size());
  auto pageObj = [](int k) { return 10 + 2 * k; };

  // Object numbers from 10 up: pages and contents, images, the font
  // program and ToUnicode map, the further fonts (each its font and
  // descendant, and for a subset its program and ToUnicode map), bookmarks,
  // attachments.
  int next = 10 + 2 * np;
  for (auto& img : images) img->obj = next++;
  const bool embed = cjk && cjk->drewGlyphs();
  int fontFile = 0, toUni = 0;
  if (embed) {
    fontFile = next++;
    toUni = next++;
  }
  std::vector<int> moreObj;
  for (const auto& m : more) {
    moreObj.push_back(next);
    next += m ? 4 : 2;
  }
  const int firstMark = next;
  next += static_cast<int>(outlines.size());
  const int firstFile = next;

  // Page contents are compressed first, so that the file is written into
  // one buffer of about its final size instead of one grown by copying.
  // Pages are independent, so a long document's are compressed side by
  // side; the bytes are the same as one after another.
  std::vector<std::string> contents(static_cast<std::size_t>(np));
  {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next++) < contents.size();) {
        Page& p = *Pages[k];
        contents[k] = deflate(p.buf);
        if (release) std::string().swap(p.buf);
      }
    };
    const unsigned helpers = np < 64 ? 0 : std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::jthread> side;
    for (unsigned t = 0; t < helpers; ++t) side.emplace_back(work);
    work();
  }
  std::size_t room = 65536 + 512 * outlines.size();
  for (int k = 0; k < np; ++k)
    room += contents[static_cast<std::size_t>(k)].size() + 384 + 160 * Pages[static_cast<std::size_t>(k)]->links.size();
  for (const auto& img : images) room += img->data.size() + img->dict.size() + 128;
  for (const auto& f : files) room += f.data.size() + 2 * f.name.size() + 256;

  writer w;
  w.buf.reserve(room);
  w.buf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  w.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  // An embedded subset: its program, ToUnicode map, Type0 font and CID font.
  auto subset = [&](const fontUse& use, std::string_view name, int font, int cid, int file, int uni) {
    std::string program = use.subset();
    w.stream(file, fmt::format("/Filter /FlateDecode /Length1 {}", program.size()), deflate(program));
    w.stream(uni, "/Filter /FlateDecode", deflate(use.toUnicode()));
    w.object(font, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H "
                               "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                               name, cid, uni));
    const ttFont& f = *use.f;
    long long ascent = f1000(f.ascent, f.upem), descent = f1000(f.descent, f.upem);
    w.object(cid, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << "
                              "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor << /Type "
                              "/FontDescriptor /FontName /{} /Flags 4 /FontBBox [-200 {} 1200 {}] /ItalicAngle 0 "
                              "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 {} 0 R >> /CIDToGIDMap "
                              "/Identity /DW 1000 /W [{}] >>",
                              name, name, descent, ascent, ascent, descent, ascent, file, use.widths()));
  };
  if (embed) {
    subset(*cjk, "QVDESK+CJK", 5, 6, fontFile, toUni);
  } else {
    w.object(5, kSongFont);
    w.object(6, kSongCID);
  }
  for (std::size_t k = 0; k < more.size(); ++k) {
    const int obj = moreObj[k];
    if (more[k]) {
      // A subset's name starts with six capital letters of its own.
      std::string name =
          fmt::format("QVDF{}{}+Fallback", static_cast<char>('A' + k / 26 % 26), static_cast<char>('A' + k % 26));
      subset(*more[k], name, obj, obj + 1, obj + 2, obj + 3);
    } else {
      w.object(obj, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UTF16-H "
                                "/DescendantFonts [{} 0 R] >>",
                                obj + 1));
      w.object(obj + 1, kSongCID);
    }
  }
  std::string fontRes = "/F1 3 0 R /F2 4 0 R /F3 5 0 R";
  for (std::size_t k = 0; k < more.size(); ++k)
    fmt::format_to(std::back_inserter(fontRes), " /F{} {} 0 R", 4 + k, moreObj[k]);

  for (const auto& img : images) w.stream(img->obj, img->dict, img->data);

  for (int k = 0; k < np; ++k) {
    const Page& p = *Pages[static_cast<std::size_t>(k)];
    std::vector<std::string> xobjects;
    for (const pdf::Image* img : p.imgs) xobjects.push_back(fmt::format("/Im{} {} 0 R", img->n, img->obj));
    std::sort(xobjects.begin(), xobjects.end());
    std::vector<std::string> annots;
    for (const link& l : p.links) {
      if (l.page < 0 || l.page >= np) continue;
      annots.push_back(fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] /Dest [{} 0 R "
                                   "/XYZ null null null] >>",
                                   f2(l.x), f2(l.y), f2(l.x + l.w), f2(l.y + l.h), pageObj(l.page)));
    }
    std::string annotText = annots.empty() ? "" : " /Annots [" + join(annots) + "]";
    w.object(pageObj(k), fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << {} "
                                     ">> /XObject << {} >> >> /Contents {} 0 R{} >>",
                                     fixed(p.W, 0), fixed(p.H, 0), fontRes, join(xobjects), pageObj(k) + 1, annotText));
    w.stream(pageObj(k) + 1, "/Filter /FlateDecode", contents[static_cast<std::size_t>(k)]);
    if (release) std::string().swap(contents[static_cast<std::size_t>(k)]);
  }

  std::vector<std::string> kids;
  for (int k = 0; k < np; ++k) kids.push_back(fmt::format("{} 0 R", pageObj(k)));
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", join(kids), np));

  if (!outlines.empty()) {
    const int n = static_cast<int>(outlines.size());
    std::vector<int> tops, parentObj(static_cast<std::size_t>(n), 7);
    std::vector<std::vector<int>> children(static_cast<std::size_t>(n));
    int latest = -1;
    for (int i = 0; i < n; ++i) {
      if (outlines[static_cast<std::size_t>(i)].level == 0 || latest < 0) {
        tops.push_back(i);
        latest = i;
      } else {
        children[static_cast<std::size_t>(latest)].push_back(i);
        parentObj[static_cast<std::size_t>(i)] = firstMark + latest;
      }
    }
    auto item = [&](const std::vector<int>& siblings, std::size_t at) {
      int i = siblings[at];
      const outline& o = outlines[static_cast<std::size_t>(i)];
      int target = std::clamp(o.page, 0, np - 1);
      std::string body = fmt::format("<< /Title {} /Parent {} 0 R /Dest [{} 0 R /XYZ null null null]", pdfString(o.title),
                                     parentObj[static_cast<std::size_t>(i)], pageObj(target));
      if (at > 0) body += fmt::format(" /Prev {} 0 R", firstMark + siblings[at - 1]);
      if (at + 1 < siblings.size()) body += fmt::format(" /Next {} 0 R", firstMark + siblings[at + 1]);
      const auto& mine = children[static_cast<std::size_t>(i)];
      if (!mine.empty())
        body += fmt::format(" /First {} 0 R /Last {} 0 R /Count -{}", firstMark + mine.front(), firstMark + mine.back(),
                            mine.size());
      body += " >>";
      w.object(firstMark + i, body);
    };
    for (std::size_t a = 0; a < tops.size(); ++a) item(tops, a);
    for (int top : tops) {
      const auto& mine = children[static_cast<std::size_t>(top)];
      for (std::size_t a = 0; a < mine.size(); ++a) item(mine, a);
    }
    w.object(7, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", firstMark + tops.front(),
                            firstMark + tops.back(), tops.size()));
  }

  if (!files.empty()) {
    // Name-tree keys must stand in the byte order of the strings: readers
    // look names up by binary search and miss a key that is out of place.
    // Objects keep attachment order; only the key list is sorted.
    std::vector<std::pair<std::string, std::string>> entries;  // key bytes, entry
    for (std::size_t i = 0; i < files.size(); ++i) {
      const embFile& f = files[i];
      int stream = firstFile + 2 * static_cast<int>(i), spec = stream + 1;
      w.stream(stream, fmt::format("/Type /EmbeddedFile /Subtype /{} /Params << /Size {} >>", nameChars(f.mime), f.data.size()),
               f.data);
      w.object(spec, fmt::format("<< /Type /Filespec /F {} /UF {} /EF << /F {} 0 R >> /Desc {} >>",
                                 pdfString(asciiName(f.name)), pdfString(f.name), stream, pdfString(f.name)));
      entries.emplace_back(stringBytes(f.name), fmt::format("{} {} 0 R", pdfString(f.name), spec));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(std::move(e.second));
    w.object(8, "<< /EmbeddedFiles << /Names [" + join(names) + "] >> >>");
  }

  w.object(9, fmt::format("<< /Title {} /Producer (Qvdesk Ledgers) >>", pdfString(Title)));
  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (!outlines.empty()) catalog += " /Outlines 7 0 R /PageMode /UseOutlines";
  if (!files.empty()) {
    catalog += " /Names 8 0 R";
    if (catalog.find("PageMode") == std::string::npos) catalog += " /PageMode /UseAttachments";
  }
  w.object(1, catalog + " >>");

  const std::size_t xref = w.buf.size();
  const std::size_t size = w.offsets.size();
  fmt::format_to(std::back_inserter(w.buf), "xref\n0 {}\n0000000000 65535 f \n", size);
  for (std::size_t i = 1; i < size; ++i) {
    if (w.offsets[i] == 0) w.buf += "0000000000 65535 f \n";
    else fmt::format_to(std::back_inserter(w.buf), "{:010d} 00000 n \n", w.offsets[i]);
  }
  fmt::format_to(std::back_inserter(w.buf), "trailer\n<< /Size {} /Root 1 0 R /Info 9 0 R >>\nstartxref\n{}\n%%EOF\n",
                 size, xref);
  return std::move(w.buf);
}

// ---- strings and compression -----------------------------------------------------

std::string pdfString(std::string_view text) {
  bool plain = true;
  for (std::size_t i = 0; i < text.size() && plain;) {
    auto [c, n] = base::text::decode_rune(text, i);
    i += n;
    plain = c >= 32 && c <= 127;
  }
  if (plain) return "(" + escLatin(text) + ")";
  return "<FEFF" + hexUTF16(text) + ">";
}

std::string asciiName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = base::text::decode_rune(text, i);
    i += n;
    out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string deflate(std::string_view data) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return {};  // only when memory runs out; the writer has no error path
  out.resize(len);
  return out;
}

}  // namespace qv::pdf
