// Font files are read whole and trusted by nobody: whatever bytes a font
// holds, parsing must fail cleanly or give a font whose subset is
// well-formed (dense glyph numbers, every component inside the subset, a
// loca that describes its glyf), and measuring and drawing with it must
// stay inside its tables.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/base/text.h"
#include "internal/pdf/be.h"
#include "internal/pdf/font.h"
#include "internal/pdf/pdf.h"
#include "internal/pdf/subset.h"
#include "internal/pdf/text.h"

using namespace qv::pdf;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "pdf font: %s\n", why);
  std::abort();
}

static void checkSubset(const fontUse& u) {
  for (auto [g, n] : u.gmap)
    if (n >= u.glist.size() || u.glist[n] != g) fail("gmap and glist disagree");
  for (std::uint16_t g : u.glist)
    for (std::uint16_t c : components(u.f->glyph(g)).glyphs)
      if (c < u.f->numGlyphs && !u.gmap.contains(c)) fail("component left out of the subset");

  const std::string font = u.subset();
  const std::string_view v = font;
  const std::uint16_t t = be::u16(v, 4);
  std::string_view loca, glyf, maxp;
  for (std::size_t i = 0; i < t; ++i) {
    std::size_t at = 12 + 16 * i;
    std::uint32_t off = be::u32(v, at + 8), len = be::u32(v, at + 12);
    if (!be::fits(v, off, len) || off % 4 != 0) fail("table outside the subset");
    std::string_view tag = v.substr(at, 4), data = v.substr(off, len);
    if (tag == "loca") loca = data;
    if (tag == "glyf") glyf = data;
    if (tag == "maxp") maxp = data;
  }
  const std::size_t n = u.glist.size();
  if (loca.size() != 4 * (n + 1)) fail("loca does not hold one entry per glyph and one more");
  for (std::size_t i = 0; i < n; ++i)
    if (be::u32(loca, 4 * i) > be::u32(loca, 4 * i + 4)) fail("loca goes backwards");
  if (be::u32(loca, 4 * n) != glyf.size()) fail("loca does not end at the end of glyf");
  if (be::u16(maxp, 4) != n) fail("numGlyphs is not the subset's glyph count");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parseTTF(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!parsed) {
    if (parsed.error().message() != "unsupported font") fail("unexpected parse error");
    return 0;
  }
  const ttFont& f = *parsed;

  // Characters the font maps (a bounded number), then glyphs named by the
  // input's last bytes and the first glyphs of the font, composites too.
  std::string text;
  int taken = 0;
  f.cmap.each([&](char32_t c, std::uint16_t) {
    if (taken++ < 24) qv::base::text::append_rune(text, c);
  });
  text += " x\t\xff中";
  fontUse u = newFontUse(f);
  u.encode(text);
  for (std::size_t i = 0; i + 2 <= std::min<std::size_t>(size, 16); i += 2)
    u.addGlyph(static_cast<std::uint32_t>(data[size - 1 - i]) << 8 | data[size - 2 - i]);
  for (int g = 0; g < std::min(f.numGlyphs, 16); ++g) u.addGlyph(static_cast<std::uint32_t>(g));
  checkSubset(u);
  (void)u.widths();
  (void)u.toUnicode();
  (void)Wrap(text, false, 60, 10, &f);

  // Drawing measures and encodes through the document's own use of the
  // font. (Writing the file adds only compression, which does not depend on
  // the font and would slow every run.)
  Doc doc = New("fuzz", &f);
  Page& page = doc.AddPage();
  page.Text(false, text, 54, 100, 10);
  page.TextRight(true, text, 558, 120, 10);
  checkSubset(*doc.cjk);
  return 0;
}
