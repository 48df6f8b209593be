// One document's use of a font (the CJK font, or one of its fallbacks):
// which characters it drew, the glyphs they need, and from them the
// embedded subset font, its width list and its ToUnicode map.
//
// A fontUse belongs to one document and one thread; the ttFont it reads is
// shared and only read. Codes written into the page content, CIDs and
// subset glyph numbers are one number (the CID font maps them by identity),
// given in order of first use; glyph 0 (.notdef) is always subset glyph 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/pdf/font.h"

namespace qv::pdf {

struct fontUse {
  const ttFont* f = nullptr;
  std::unordered_map<char32_t, std::uint16_t> cid;  // code point → code (0: the font lacks it)
  std::vector<char32_t> order;                      // code points in first-use order, each once
  std::unordered_map<std::uint16_t, std::uint16_t> gmap;  // font glyph → subset glyph
  std::vector<std::uint16_t> glist;                 // subset glyph → font glyph

  // The subset number of font glyph g, adding g and, for a composite, every
  // glyph it is built from (in the order a depth-first walk meets them,
  // with an explicit stack so a deep chain cannot exhaust the call stack).
  // A glyph the font does not have (g >= numGlyphs) is glyph 0.
  std::uint16_t addGlyph(std::uint32_t g);
  // Four upper-case hexadecimal digits per character (invalid UTF-8 bytes
  // count as U+FFFD): its code, 0000 when the font lacks it.
  std::string encode(std::string_view text);
  // True when a drawn character has a glyph in the font, so the subset is
  // worth embedding.
  bool drewGlyphs() const;
  // The subset TrueType font: glyf, loca (long), hmtx, head, hhea, maxp and
  // the font's cvt, fpgm and prep, with component references renumbered.
  std::string subset() const;
  // The /W array's contents: "i [width] " per subset glyph, widths in
  // thousandths of an em.
  std::string widths() const;
  // The ToUnicode CMap: one entry per drawn character the font has, in
  // first-use order, in blocks of at most 100.
  std::string toUnicode() const;

 private:
  friend fontUse newFontUse(const ttFont& f);
  // Appends g and, depth first, the glyphs it is built from; g's number.
  std::uint16_t take(std::uint16_t g);
};

// A fresh use of f: glyph 0 (and, should .notdef be a composite, the
// glyphs it is built from), no characters.
fontUse newFontUse(const ttFont& f);

}  // namespace qv::pdf
