#include "internal/pdf/font.h"

#include <cstdlib>
#include <mutex>

#include "internal/base/file.h"
#include "internal/pdf/be.h"

namespace qv::pdf {

namespace {

base::Error unsupported() { return base::Error::other("unsupported font"); }

// A format 12 group wider than this is skipped: no real font maps more in
// one group, and a forged one must not make us walk four billion codes.
constexpr std::uint32_t kMaxGroupSpan = 0x30000;

constexpr std::string_view kFontPaths[] = {
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/Library/Fonts/Arial Unicode.ttf",
    "/System/Library/Fonts/STHeiti Light.ttc",
    "/System/Library/Fonts/STHeiti Medium.ttc",
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\simhei.ttf",
    "C:\\Windows\\Fonts\\simsun.ttc",
    "C:\\Windows\\Fonts\\mingliu.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
};

constexpr std::string_view kFallbackPaths[] = {
    kFontPaths[0], kFontPaths[1], kFontPaths[2], kFontPaths[3], kFontPaths[4], kFontPaths[5],
    kFontPaths[6], kFontPaths[7], kFontPaths[8], kFontPaths[9], kFontPaths[10],
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};
static_assert(std::size(kFallbackPaths) == std::size(kFontPaths) + 1, "every listed font is a fallback too");

// The font in the file, or nullptr when it cannot be read or parsed.
std::unique_ptr<ttFont> loadFile(std::string_view path) {
  auto bytes = base::read_file(std::string(path));
  if (!bytes) return nullptr;
  auto f = parseTTF(std::move(*bytes), std::string(path));
  if (!f) return nullptr;
  return std::make_unique<ttFont>(std::move(*f));
}

void readFormat12(std::string_view sub, int numGlyphs, CharMap& map) {
  std::uint32_t groups = be::u32(sub, 12);
  for (std::uint64_t i = 0; i < groups; ++i) {
    std::uint64_t at = 16 + 12 * i;
    if (!be::fits(sub, at, 12)) break;
    std::uint32_t start = be::u32(sub, at), end = be::u32(sub, at + 4), first = be::u32(sub, at + 8);
    if (end - start > kMaxGroupSpan) continue;  // also a group whose end is below its start
    for (std::uint64_t c = start; c <= end && c < CharMap::kLimit; ++c) {
      std::uint64_t g = c - start + first;
      if (g >= 65536) continue;
      // A glyph the font does not have counts as none: the subset's glyph
      // count is 16 bits and must stay a count of real glyphs.
      map.set(static_cast<char32_t>(c), g < static_cast<std::uint64_t>(numGlyphs) ? static_cast<std::uint16_t>(g) : 0);
    }
  }
}

void readFormat4(std::string_view sub, int numGlyphs, CharMap& map) {
  std::uint64_t segX2 = be::u16(sub, 6);
  for (std::uint64_t i = 0; i < segX2 / 2; ++i) {
    std::uint32_t end = be::u16(sub, 14 + 2 * i);
    std::uint32_t start = be::u16(sub, 16 + segX2 + 2 * i);
    std::uint16_t delta = be::u16(sub, 16 + 2 * segX2 + 2 * i);
    std::uint64_t rangeAt = 16 + 3 * segX2 + 2 * i;
    std::uint16_t range = be::u16(sub, rangeAt);
    for (std::uint32_t c = start; c <= end && c < 0xFFFF; ++c) {
      std::uint16_t g = 0;
      if (range == 0) {
        g = static_cast<std::uint16_t>(c + delta);
      } else {
        std::uint64_t at = rangeAt + range + 2 * std::uint64_t(c - start);
        std::uint16_t v = be::fits(sub, at, 2) ? be::u16(sub, at) : 0;
        if (v != 0) g = static_cast<std::uint16_t>(v + delta);
      }
      if (g != 0) map.set(c, g < numGlyphs ? g : 0);
    }
  }
}

}  // namespace

void CharMap::set(char32_t c, std::uint16_t glyph) {
  if (c >= kLimit) return;
  auto& p = pages_[c >> 8];
  if (!p) {
    if (glyph == 0) return;
    p = std::make_unique<Page>();
    p->fill(0);
  }
  (*p)[c & 0xFF] = glyph;
}

std::size_t CharMap::size() const {
  std::size_t n = 0;
  each([&](char32_t, std::uint16_t) { ++n; });
  return n;
}

const ttFont* ttFont::fontFor(char32_t c) const {
  if (cmap.get(c) != 0) return this;
  if (fallbacks)
    for (std::size_t i = 0; i < fallbacks->size(); ++i)
      if (const ttFont* f = fallbacks->at(i); f && f->cmap.get(c) != 0) return f;
  return nullptr;
}

Fallbacks::Fallbacks(std::span<const std::string> paths) {
  for (const std::string& p : paths) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->path = p;
  }
}

Fallbacks::Fallbacks(std::vector<ttFont> fonts) {
  for (ttFont& f : fonts) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->font = std::make_unique<ttFont>(std::move(f));
  }
}

const ttFont* Fallbacks::at(std::size_t i) const {
  if (i >= slots_.size()) return nullptr;
  Slot& s = *slots_[i];
  std::call_once(s.once, [&] {
    if (!s.font) s.font = loadFile(s.path);
  });
  return s.font.get();
}

std::string_view ttFont::table(std::string_view tag) const {
  auto it = tables.find(tag);
  return it == tables.end() ? std::string_view() : it->second;
}

base::Status ttFont::readCmap() {
  std::string_view cm = table("cmap");
  if (cm.size() < 4) return std::unexpected(unsupported());
  std::uint32_t n = be::u16(cm, 2);
  std::string_view chosen;
  int chosenFormat = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t at = 4 + 8 * i;
    if (!be::fits(cm, at, 8)) break;
    std::uint16_t platform = be::u16(cm, at), encoding = be::u16(cm, at + 2);
    std::uint32_t off = be::u32(cm, at + 4);
    bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode || !be::fits(cm, off, 2)) continue;
    std::uint16_t format = be::u16(cm, off);
    if (format == 12 || (format == 4 && chosenFormat != 12)) {
      chosen = cm.substr(off);
      chosenFormat = format;
    }
  }
  CharMap map;
  if (chosenFormat == 12) {
    if (chosen.size() < 16) return std::unexpected(unsupported());
    readFormat12(chosen, numGlyphs, map);
  } else if (chosenFormat == 4) {
    if (chosen.size() <= 13 || chosen.size() < 16 + 4 * std::uint64_t(be::u16(chosen, 6)))
      return std::unexpected(unsupported());
    readFormat4(chosen, numGlyphs, map);
  } else {
    return std::unexpected(unsupported());
  }
  cmap = std::move(map);
  return {};
}

std::string_view ttFont::glyph(std::uint32_t g) const {
  std::string_view loca = table("loca"), glyf = table("glyf");
  std::uint64_t start, end;
  if (longLoca) {
    if (!be::fits(loca, 4 * std::uint64_t(g), 8)) return {};
    start = be::u32(loca, 4 * std::uint64_t(g));
    end = be::u32(loca, 4 * std::uint64_t(g) + 4);
  } else {
    if (!be::fits(loca, 2 * std::uint64_t(g), 4)) return {};
    start = 2 * std::uint64_t(be::u16(loca, 2 * std::uint64_t(g)));
    end = 2 * std::uint64_t(be::u16(loca, 2 * std::uint64_t(g) + 2));
  }
  if (start >= end || glyf.size() < end) return {};
  return glyf.substr(start, end - start);
}

int ttFont::advance(std::uint32_t g) const {
  std::uint64_t i = g < static_cast<std::uint32_t>(nhm) ? g : static_cast<std::uint64_t>(nhm - 1);
  return be::u16(table("hmtx"), 4 * i);
}

std::int16_t ttFont::bearing(std::uint32_t g) const {
  std::string_view hmtx = table("hmtx");
  if (g < static_cast<std::uint32_t>(nhm)) return be::s16(hmtx, 4 * std::uint64_t(g) + 2);
  return be::s16(hmtx, 4 * std::uint64_t(nhm) + 2 * (std::uint64_t(g) - std::uint64_t(nhm)));
}

base::Result<ttFont> parseTTF(std::string bytes, std::string name) {
  auto file = std::make_shared<const std::string>(std::move(bytes));
  std::string_view d = *file;
  if (d.size() < 12) return std::unexpected(unsupported());
  std::uint64_t base = 0;
  if (d.substr(0, 4) == "ttcf") {
    if (d.size() < 16) return std::unexpected(unsupported());
    base = be::u32(d, 12);
  }
  if (!be::fits(d, base, 12)) return std::unexpected(unsupported());
  if (be::u32(d, base) != 0x00010000 && d.substr(base, 4) != "true") return std::unexpected(unsupported());
  std::uint32_t numTables = be::u16(d, base + 4);

  ttFont f;
  f.name = std::move(name);
  for (std::uint64_t i = 0; i < numTables; ++i) {
    std::uint64_t rec = base + 12 + 16 * i;
    if (!be::fits(d, rec, 16)) return std::unexpected(unsupported());
    std::uint32_t off = be::u32(d, rec + 8), len = be::u32(d, rec + 12);
    if (!be::fits(d, off, len)) return std::unexpected(unsupported());
    f.tables.insert_or_assign(std::string(d.substr(rec, 4)), d.substr(off, len));
  }
  for (std::string_view tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"})
    if (!f.tables.contains(tag)) return std::unexpected(unsupported());
  std::string_view head = f.table("head"), hhea = f.table("hhea"), maxp = f.table("maxp");
  if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6) return std::unexpected(unsupported());

  f.upem = be::u16(head, 18);
  f.longLoca = be::s16(head, 50) == 1;
  f.numGlyphs = be::u16(maxp, 4);
  f.ascent = be::s16(hhea, 4);
  f.descent = be::s16(hhea, 6);
  f.nhm = be::u16(hhea, 34);
  if (f.upem == 0 || f.nhm == 0 || f.table("hmtx").size() < 4 * std::uint64_t(f.nhm))
    return std::unexpected(unsupported());
  f.file = std::move(file);
  TRY(f.readCmap());
  return f;
}

Components components(std::string_view glyph) {
  Components out;
  if (glyph.size() < 10 || be::s16(glyph, 0) >= 0) return out;
  std::uint64_t at = 10;
  // Each record is checked before it is read, the first one too, and a
  // record whose arguments or transform would pass the end is the last:
  // a cut-short glyph must not send the subset's rewriting outside it.
  while (be::fits(glyph, at, 4)) {
    std::uint16_t flags = be::u16(glyph, at);
    out.glyphs.push_back(be::u16(glyph, at + 2));
    out.at.push_back(static_cast<std::size_t>(at + 2));
    std::uint64_t size = 4 + ((flags & 0x0001) ? 4 : 2);
    if (flags & 0x0008) size += 2;
    else if (flags & 0x0040) size += 4;
    else if (flags & 0x0080) size += 8;
    if (!be::fits(glyph, at, size) || !(flags & 0x0020)) break;
    at += size;
  }
  return out;
}

long long f1000(long long value, int upem) { return upem == 0 ? 0 : value * 1000 / upem; }

std::span<const std::string_view> cjkFontPaths() { return kFontPaths; }

std::span<const std::string_view> cjkFallbackPaths() { return kFallbackPaths; }

std::unique_ptr<ttFont> searchCJK(const char* env, std::span<const std::string_view> paths) {
  // The user's own choice is taken as it is, without a coverage test.
  if (env && *env)
    if (auto f = loadFile(env)) return f;
  for (std::string_view path : paths) {
    auto f = loadFile(path);
    if (f && f->cmap.get(U'中') != 0 && f->cmap.get(U'帳') != 0) return f;
  }
  return nullptr;
}

FontChoice chooseFonts(const char* env, std::span<const std::string_view> paths,
                       std::span<const std::string_view> more) {
  FontChoice c;
  c.font = searchCJK(env, paths);
  if (!c.font) return c;
  std::vector<std::string> rest;
  for (std::string_view p : more)
    if (p != c.font->name) rest.emplace_back(p);
  c.rest = std::make_unique<Fallbacks>(rest);
  c.font->fallbacks = c.rest.get();
  return c;
}

const ttFont* loadCJK() {
  static std::once_flag once;
  static FontChoice chosen;
  std::call_once(once, [] { chosen = chooseFonts(std::getenv("QV_PDF_FONT"), kFontPaths, kFallbackPaths); });
  return chosen.font.get();
}

}  // namespace qv::pdf
