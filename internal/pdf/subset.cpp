#include "internal/pdf/subset.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/pdf/be.h"
#include "internal/pdf/text.h"

namespace qv::pdf {

namespace {

std::uint32_t checksum(std::string_view t) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0u);
    sum += w;
  }
  return sum;
}

void pad4(std::string& b) {
  while (b.size() % 4) b.push_back('\0');
}

}  // namespace

fontUse newFontUse(const ttFont& f) {
  fontUse u;
  u.f = &f;
  u.take(0);
  return u;
}

std::uint16_t fontUse::take(std::uint16_t g) {
  auto n = static_cast<std::uint16_t>(glist.size());
  gmap.emplace(g, n);
  glist.push_back(g);
  struct Frame {
    std::vector<std::uint16_t> parts;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({components(f->glyph(g)).glyphs});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.parts.size()) {
      stack.pop_back();
      continue;
    }
    std::uint16_t c = top.parts[top.next++];
    if (c >= f->numGlyphs || gmap.contains(c)) continue;
    gmap.emplace(c, static_cast<std::uint16_t>(glist.size()));
    glist.push_back(c);
    stack.push_back({components(f->glyph(c)).glyphs});  // `top` is not used after this
  }
  return n;
}

std::uint16_t fontUse::addGlyph(std::uint32_t g) {
  if (g >= static_cast<std::uint32_t>(f->numGlyphs)) return 0;
  auto key = static_cast<std::uint16_t>(g);
  if (auto it = gmap.find(key); it != gmap.end()) return it->second;
  return take(key);
}

bool fontUse::drewGlyphs() const {
  return std::any_of(cid.begin(), cid.end(), [](const auto& e) { return e.second != 0; });
}

std::string fontUse::encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    auto [r, len] = base::text::decode_rune(text, i);
    i += len;
    auto it = cid.find(r);
    if (it == cid.end()) {
      std::uint16_t g = f->cmap.get(r);
      it = cid.emplace(r, g == 0 ? 0 : addGlyph(g)).first;
      order.push_back(r);
    }
    fmt::format_to(std::back_inserter(out), "{:04X}", it->second);
  }
  return out;
}

std::string fontUse::subset() const {
  const std::size_t n = glist.size();
  std::string glyf, loca, hmtx;
  std::size_t glyfSize = 0;
  for (std::uint16_t g : glist) glyfSize += (f->glyph(g).size() + 3) / 4 * 4;
  glyf.reserve(glyfSize);
  loca.reserve(4 * (n + 1));
  hmtx.reserve(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t g = glist[i];
    const std::size_t start = glyf.size();
    be::append32(loca, static_cast<std::uint32_t>(start));
    std::string_view data = f->glyph(g);
    glyf += data;
    Components parts = components(data);
    for (std::size_t k = 0; k < parts.glyphs.size(); ++k) {
      auto it = gmap.find(parts.glyphs[k]);
      be::put16(glyf, start + parts.at[k], it == gmap.end() ? 0 : it->second);
    }
    pad4(glyf);
    be::append16(hmtx, static_cast<std::uint16_t>(f->advance(g)));
    be::append16(hmtx, static_cast<std::uint16_t>(f->bearing(g)));
  }
  be::append32(loca, static_cast<std::uint32_t>(glyf.size()));

  std::string head(f->table("head")), hhea(f->table("hhea")), maxp(f->table("maxp"));
  be::put32(head, 8, 0);
  be::put16(head, 50, 1);
  be::put16(hhea, 34, static_cast<std::uint16_t>(n));
  be::put16(maxp, 4, static_cast<std::uint16_t>(n));

  std::map<std::string, std::string> tables;  // ordered by tag bytes
  tables["glyf"] = std::move(glyf);
  tables["loca"] = std::move(loca);
  tables["hmtx"] = std::move(hmtx);
  tables["head"] = std::move(head);
  tables["hhea"] = std::move(hhea);
  tables["maxp"] = std::move(maxp);
  for (const char* tag : {"cvt ", "fpgm", "prep"})
    if (f->tables.contains(std::string_view(tag))) tables[tag] = std::string(f->table(tag));

  const auto t = static_cast<std::uint16_t>(tables.size());
  std::uint16_t e = 0;
  while ((2u << e) <= t) ++e;
  const std::uint16_t searchRange = static_cast<std::uint16_t>(16u << e);
  std::size_t outSize = 12 + 16 * std::size_t(t);
  for (const auto& [tag, data] : tables) outSize += (data.size() + 3) / 4 * 4;
  std::string out;
  out.reserve(outSize);
  be::append32(out, 0x00010000);
  be::append16(out, t);
  be::append16(out, searchRange);
  be::append16(out, e);
  be::append16(out, static_cast<std::uint16_t>(16 * t - searchRange));
  std::uint32_t offset = 12 + 16u * t;
  for (const auto& [tag, data] : tables) {
    out += tag;
    be::append32(out, checksum(data));
    be::append32(out, offset);
    be::append32(out, static_cast<std::uint32_t>(data.size()));
    offset += static_cast<std::uint32_t>((data.size() + 3) / 4 * 4);
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    pad4(out);
  }
  return out;
}

std::string fontUse::widths() const {
  std::string out;
  for (std::size_t i = 0; i < glist.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{} [{}] ", i, f1000(f->advance(glist[i]), f->upem));
  return out;
}

std::string fontUse::toUnicode() const {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<char32_t> known;
  for (char32_t r : order)
    if (cid.at(r) != 0) known.push_back(r);
  for (std::size_t i = 0; i < known.size(); i += 100) {
    std::size_t end = std::min(known.size(), i + 100);
    fmt::format_to(std::back_inserter(out), "{} beginbfchar\n", end - i);
    for (std::size_t k = i; k < end; ++k) {
      fmt::format_to(std::back_inserter(out), "<{:04X}> <", cid.at(known[k]));
      std::string ch;
      base::text::append_rune(ch, known[k]);
      out += hexUTF16(ch);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace qv::pdf
