// Small TrueType fonts made in memory for the tests: a handful of glyphs,
// chosen character-map subtables and deliberately broken tables, so each
// test shows the one fault it is about.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/pdf/be.h"

namespace qv::pdf::testing {

inline std::string be16(int v) {
  std::string s;
  be::append16(s, static_cast<std::uint16_t>(v));
  return s;
}
inline std::string be32(std::uint32_t v) {
  std::string s;
  be::append32(s, v);
  return s;
}

// A closed triangle whose coordinates depend on `tag`, so glyphs differ.
inline std::string simpleGlyph(int tag) {
  std::string g = be16(1) + be16(0) + be16(0) + be16(100 + tag) + be16(100 + tag);
  g += be16(2) + be16(0);  // end point of the contour, no instructions
  g += std::string(3, '\x01');  // on-curve points, coordinates as 16-bit deltas
  g += be16(0) + be16(100 + tag) + be16(-(50 + tag));
  g += be16(0) + be16(0) + be16(100 + tag);
  return g;
}

// A composite glyph referring to `parts`, with byte offsets as arguments.
// flags are added to each record's own (MORE_COMPONENTS is set on all but
// the last record).
inline std::string compositeGlyph(const std::vector<std::uint16_t>& parts, std::uint16_t flags = 0x0001) {
  std::string g = be16(-1) + be16(0) + be16(0) + be16(200) + be16(200);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint16_t f = flags | (i + 1 < parts.size() ? 0x0020 : 0);
    g += be16(f) + be16(parts[i]);
    g += (f & 0x0001) ? be16(10 * static_cast<int>(i)) + be16(0) : std::string(2, '\0');
    if (f & 0x0008) g += be16(0x4000);
    else if (f & 0x0040) g += be16(0x4000) + be16(0x4000);
    else if (f & 0x0080) g += be16(0x4000) + be16(0) + be16(0) + be16(0x4000);
  }
  return g;
}

// Format 4 subtable: one segment per mapped code (idDelta), then the
// closing 0xFFFF segment.
inline std::string format4(const std::map<char32_t, std::uint16_t>& map) {
  std::vector<std::pair<char32_t, std::uint16_t>> segs(map.begin(), map.end());
  int n = static_cast<int>(segs.size()) + 1;
  std::string ends, starts, deltas, ranges;
  for (auto [c, g] : segs) {
    ends += be16(static_cast<int>(c));
    starts += be16(static_cast<int>(c));
    deltas += be16(static_cast<int>(g) - static_cast<int>(c));
    ranges += be16(0);
  }
  ends += be16(0xFFFF);
  starts += be16(0xFFFF);
  deltas += be16(1);
  ranges += be16(0);
  std::string body = be16(2 * n) + be16(0) + be16(0) + be16(0) + ends + be16(0) + starts + deltas + ranges;
  return be16(4) + be16(static_cast<int>(body.size()) + 6) + be16(0) + body;
}

struct Group {
  std::uint32_t start, end, glyph;
};
inline std::string format12(const std::vector<Group>& groups) {
  std::string s = be16(12) + be16(0) + be32(static_cast<std::uint32_t>(16 + 12 * groups.size())) + be32(0) +
                  be32(static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) s += be32(g.start) + be32(g.end) + be32(g.glyph);
  return s;
}

struct CmapRecord {
  int platform, encoding;
  std::string subtable;
};

struct TestFont {
  std::string version = std::string("\0\1\0\0", 4);
  int upem = 1000;
  int ascent = 800;
  int descent = -200;
  bool longLoca = true;
  int nhm = -1;        // numberOfHMetrics; -1: one per glyph
  int numGlyphs = -1;  // maxp numGlyphs; -1: the number of glyphs
  std::vector<std::string> glyphs = {std::string()};  // glyph 0 has no outline
  std::vector<std::pair<int, int>> metrics;           // advance, left side bearing; default 500, glyph number
  std::vector<CmapRecord> cmaps;
  std::map<std::string, std::string> replace;  // tables given as they are (cvt, a short head, ...)
  std::set<std::string> drop;                  // tables left out

  int glyphCount() const { return static_cast<int>(glyphs.size()); }

  std::map<std::string, std::string> tables() const {
    int n = glyphCount();
    int longMetrics = nhm < 0 ? n : nhm;
    std::string glyf, loca, hmtx;
    for (int i = 0; i <= n; ++i) {
      if (longLoca) loca += be32(static_cast<std::uint32_t>(glyf.size()));
      else loca += be16(static_cast<int>(glyf.size() / 2));
      if (i == n) break;
      glyf += glyphs[static_cast<std::size_t>(i)];
      while (glyf.size() % 4) glyf.push_back('\0');
    }
    for (int i = 0; i < n; ++i) {
      auto [adv, lsb] = i < static_cast<int>(metrics.size()) ? metrics[static_cast<std::size_t>(i)] : std::pair{500, i};
      if (i < longMetrics) hmtx += be16(adv);
      hmtx += be16(lsb);
    }
    std::string head = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(upem) +
                       std::string(16, '\0') + be16(0) + be16(-200) + be16(1000) + be16(900) + be16(0) + be16(8) +
                       be16(2) + be16(longLoca ? 1 : 0) + be16(0);
    std::string hhea = be32(0x00010000) + be16(ascent) + be16(descent) + be16(0) + be16(1000) + std::string(22, '\0') +
                       be16(longMetrics);
    std::string maxp = be32(0x00005000) + be16(numGlyphs < 0 ? n : numGlyphs);
    std::string cmap = be16(0) + be16(static_cast<int>(cmaps.size()));
    std::string subs;
    std::uint32_t off = 4 + 8 * static_cast<std::uint32_t>(cmaps.size());
    for (const CmapRecord& r : cmaps) {
      cmap += be16(r.platform) + be16(r.encoding) + be32(off + static_cast<std::uint32_t>(subs.size()));
      subs += r.subtable;
    }
    cmap += subs;
    std::map<std::string, std::string> t = {{"head", head}, {"hhea", hhea}, {"maxp", maxp}, {"hmtx", hmtx},
                                            {"loca", loca}, {"glyf", glyf}, {"cmap", cmap}};
    for (const auto& [tag, data] : replace) t[tag] = data;
    for (const auto& tag : drop) t.erase(tag);
    return t;
  }

  // The font file with its offset table at `base` (a collection puts it
  // after its own header).
  std::string build(std::uint32_t base = 0) const {
    auto t = tables();
    std::string out = version + be16(static_cast<int>(t.size())) + be16(0) + be16(0) + be16(0);
    std::uint32_t off = base + 12 + 16 * static_cast<std::uint32_t>(t.size());
    std::string data;
    for (const auto& [tag, bytes] : t) {
      out += tag + be32(0) + be32(off + static_cast<std::uint32_t>(data.size())) +
             be32(static_cast<std::uint32_t>(bytes.size()));
      data += bytes;
      while (data.size() % 4) data.push_back('\0');
    }
    return out + data;
  }

  // A collection whose first font is this one and whose second is `other`.
  std::string collection(const TestFont& other) const {
    std::string first = build(20);
    std::string second = other.build(20 + static_cast<std::uint32_t>(first.size()));
    return std::string("ttcf") + be32(0x00010000) + be32(2) + be32(20) +
           be32(20 + static_cast<std::uint32_t>(first.size())) + first + second;
  }
};

// A font with glyphs 1 … n (triangles) mapped from 'A', 'B', … through a
// Windows format 4 subtable.
inline TestFont latinFont(int n = 3) {
  TestFont f;
  std::map<char32_t, std::uint16_t> map;
  for (int i = 1; i <= n; ++i) {
    f.glyphs.push_back(simpleGlyph(i));
    map[static_cast<char32_t>('A' + i - 1)] = static_cast<std::uint16_t>(i);
  }
  f.cmaps.push_back({3, 1, format4(map)});
  return f;
}

}  // namespace qv::pdf::testing
