// The TrueType font behind the Chinese text of PDF output: finding it on
// the machine, parsing its tables and character map, and reading glyph
// outlines and advance widths.
//
// A parsed ttFont is never changed after parseTTF returns, so any number of
// threads may read it at once. loadCJK finds the process's font once; the
// first callers wait for the search, later callers share the result.
//
// No font has every character, so a font may have fallbacks: further fonts
// that draw what it lacks, read when a character first needs them.
//
// Fonts are outside input of a kind: every table read is bounds-checked, so
// a table shorter than its own counts gives empty glyphs and zero metrics,
// never a read outside the file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qv::pdf {

// Code point → glyph number for all of Unicode (below 0x110000). Kept in
// pages of 256 entries made on first use: a CJK font maps tens of thousands
// of characters, and a lookup must be cheap because every measured
// character asks it.
class CharMap {
 public:
  // 0 (no glyph) for a code point without an entry.
  std::uint16_t get(char32_t c) const {
    if (c >= kLimit) return 0;
    const auto& p = pages_[c >> 8];
    return p ? (*p)[c & 0xFF] : 0;
  }
  // Code points from 0x110000 up are ignored.
  void set(char32_t c, std::uint16_t glyph);
  // Number of code points with a glyph other than 0.
  std::size_t size() const;
  // Calls f(code point, glyph) for every entry with a glyph other than 0,
  // in code-point order.
  template <class F>
  void each(F&& f) const {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (!pages_[i]) continue;
      for (std::size_t j = 0; j < 256; ++j)
        if (auto g = (*pages_[i])[j]) f(static_cast<char32_t>(i << 8 | j), g);
    }
  }

  static constexpr char32_t kLimit = 0x110000;

 private:
  using Page = std::array<std::uint16_t, 256>;
  std::vector<std::unique_ptr<Page>> pages_ = std::vector<std::unique_ptr<Page>>(kLimit >> 8);
};

class Fallbacks;

// One parsed TrueType font (the first font of a collection). Move-only.
struct ttFont {
  std::string name;  // the path it was read from
  // Table bytes by four-character tag: views into `file`, which the font
  // keeps alive, so copies and moves of the font stay valid.
  std::map<std::string, std::string_view, std::less<>> tables;
  int upem = 0;          // head unitsPerEm, never 0
  int numGlyphs = 0;     // maxp numGlyphs
  int nhm = 0;           // hhea numberOfHMetrics, never 0
  bool longLoca = false; // head indexToLocFormat is 1
  CharMap cmap;          // only glyphs below numGlyphs
  int ascent = 0;        // hhea ascender, font units
  int descent = 0;       // hhea descender, font units

  std::shared_ptr<const std::string> file;

  // The fonts for the characters this one lacks (nullptr: none). loadCJK
  // gives the process's font the other fonts it can find; a font parsed
  // anywhere else has none, so what it draws depends on it alone.
  const Fallbacks* fallbacks = nullptr;

  // The font that draws c: this one when it maps c, else the first of its
  // fallbacks that does; nullptr when none does.
  const ttFont* fontFor(char32_t c) const;

  // The table's bytes, empty when the font has no such table.
  std::string_view table(std::string_view tag) const;
  // Fills cmap from the Unicode subtable (format 12 preferred over format
  // 4). Fails with "unsupported font" when there is none.
  base::Status readCmap();
  // The glyph's outline bytes from glyf; empty when loca or glyf is too
  // short for it or it has no outline.
  std::string_view glyph(std::uint32_t g) const;
  // Advance width in font units: long metric g, or the last long metric for
  // g at or beyond numberOfHMetrics.
  int advance(std::uint32_t g) const;
  // Left side bearing: from long metric g, else from the bearing array
  // after the long metrics; 0 when hmtx is too short to hold it.
  std::int16_t bearing(std::uint32_t g) const;
};

// Fonts tried in order for the characters a font lacks. A font given by
// its path is read and parsed when a character first gets that far down
// the list (most text never does), then kept; a file that cannot be read
// or parsed counts as a font without characters. Thread-safe.
class Fallbacks {
 public:
  explicit Fallbacks(std::span<const std::string> paths);
  // Fonts already parsed (tests build theirs in memory).
  explicit Fallbacks(std::vector<ttFont> fonts);
  Fallbacks(const Fallbacks&) = delete;
  Fallbacks& operator=(const Fallbacks&) = delete;

  std::size_t size() const { return slots_.size(); }
  // Font i, read on first use; nullptr when its file is unusable.
  const ttFont* at(std::size_t i) const;

 private:
  struct Slot {
    std::string path;
    std::once_flag once;
    std::unique_ptr<ttFont> font;
  };
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Parses a TrueType font or the first font of a collection. Every failure
// (too short, CFF outlines, a table outside the file, a required table
// missing or short, no Unicode character map) is "unsupported font".
base::Result<ttFont> parseTTF(std::string bytes, std::string name);

// The component references of a composite glyph, in record order: the
// glyph numbers and the byte positions of their 16-bit fields. A simple or
// empty glyph has none. Reading stops at the first record that does not
// fit, so a cut-short glyph gives the components that lie inside it.
struct Components {
  std::vector<std::uint16_t> glyphs;
  std::vector<std::size_t> at;
};
Components components(std::string_view glyph);

// value × 1000 / unitsPerEm, truncated toward zero (−483 at 2048 → −235).
long long f1000(long long value, int upem);

// The process's CJK font: the file named by "QV_PDF_FONT" when it parses,
// else the first font of the fixed list that maps both 中 and 帳. Its
// fallbacks are the other files of cjkFallbackPaths. Searched on the first
// call only and kept for the life of the process, also when none was found
// (nullptr). Thread-safe.
const ttFont* loadCJK();

// A first font with its fallbacks, as loadCJK makes them: `font` is
// searchCJK(env, paths); every file of `more` but the font's own is a
// fallback. Both are null when no font qualifies.
struct FontChoice {
  std::unique_ptr<ttFont> font;
  std::unique_ptr<Fallbacks> rest;
};
FontChoice chooseFonts(const char* env, std::span<const std::string_view> paths,
                       std::span<const std::string_view> more);

// The search behind loadCJK, without remembering anything: `env` is the
// value of "QV_PDF_FONT" (null or empty when unset), `paths` the list to
// try. nullptr when nothing qualifies.
std::unique_ptr<ttFont> searchCJK(const char* env, std::span<const std::string_view> paths);

// The fixed list of font files that loadCJK tries, in order.
std::span<const std::string_view> cjkFontPaths();
// The fonts behind the process's font: the same list, then DejaVu Sans for
// the Latin, Greek and Cyrillic letters and the punctuation that Chinese
// fonts may lack.
std::span<const std::string_view> cjkFallbackPaths();

}  // namespace qv::pdf
