#include "internal/pdf/text.h"

#include <cstdint>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/pdf/font.h"

namespace qv::pdf {

namespace {

// Advance widths of characters 32 … 126 in thousandths of an em, from the
// published metrics of the standard Helvetica and Helvetica-Bold fonts.
constexpr std::int16_t kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // space … /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 0 … ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ … O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // P … _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // ` … o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,        // p … ~
};
constexpr std::int16_t kHelveticaBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  // space … /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 0 … ?
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // @ … O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // P … _
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // ` … o
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,       // p … ~
};

long long thousandths(char32_t c, bool bold, const ttFont* font) {
  if (c >= 32 && c <= 126) return (bold ? kHelveticaBold : kHelvetica)[c - 32];
  // Measured in the font that draws it (Page::TextColor makes the same
  // choice).
  if (font)
    if (const ttFont* f = font->fontFor(c)) return f1000(f->advance(f->cmap.get(c)), f->upem);
  if (c < 128) return 500;  // a control character, never drawn
  // Drawn in STSong-Light through UniGB-UTF16-H, whose widths readers use:
  // its default of one em, half an em for the few characters that encoding
  // maps to its proportional and half-width glyphs (a character it lacks
  // gets glyph 0, one em too).
  return c == 0xA0 || c == 0xA9 || c == 0x2002 || c == 0x2122 ? 500 : 1000;
}

// Thousandths summed in integers first, so a width does not depend on the
// order in which its characters were added.
double points(long long sum, double size) { return static_cast<double>(sum) * size / 1000; }

long long sum(const std::vector<char32_t>& r, bool bold, const ttFont* font) {
  long long s = 0;
  for (char32_t c : r) s += thousandths(c, bold, font);
  return s;
}

std::string trimRight(std::vector<char32_t> r) {
  while (!r.empty() && r.back() == U' ') r.pop_back();
  return base::text::from_runes(r);
}

void appendUTF16(std::string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    fmt::format_to(std::back_inserter(out), "{:04X}{:04X}", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
  } else {
    fmt::format_to(std::back_inserter(out), "{:04X}", static_cast<unsigned>(c));
  }
}

}  // namespace

std::vector<Run> runs(std::string_view text) {
  std::vector<Run> out;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = base::text::decode_rune(text, i);
    i += n;
    if (c == U'\t') c = U' ';
    else if (c < 32) continue;
    char kind = c < 128 ? 'L' : 'C';
    if (out.empty() || out.back().kind != kind) out.push_back({kind, {}});
    base::text::append_rune(out.back().text, c);
  }
  return out;
}

bool plainLatin(std::string_view text) {
  for (char c : text)
    if (c < 32 || c > 126) return false;  // char is signed: bytes above 127 are negative
  return true;
}

namespace {

// Thousandths of printable ASCII text, straight from the table.
long long latinSum(std::string_view text, bool bold) {
  const std::int16_t* t = bold ? kHelveticaBold : kHelvetica;
  long long s = 0;
  for (char c : text) s += t[c - 32];
  return s;
}

}  // namespace

bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

double Width(std::string_view text, bool bold, double size) { return Width(text, bold, size, loadCJK()); }

double Width(std::string_view text, bool bold, double size, const ttFont* font) {
  if (plainLatin(text)) return points(latinSum(text, bold), size);
  long long s = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = base::text::decode_rune(text, i);
    i += n;
    s += thousandths(c, bold, font);
  }
  return points(s, size);
}

std::vector<std::string> Wrap(std::string_view text, bool bold, double maximum, double size) {
  return Wrap(text, bold, maximum, size, loadCJK());
}

std::vector<std::string> Wrap(std::string_view text, bool bold, double maximum, double size, const ttFont* font) {
  std::vector<std::string> out;
  // One line of plain text that fits is itself, without trailing blanks.
  if (plainLatin(text) && points(latinSum(text, bold), size) <= maximum) {
    std::string_view line = text.substr(0, text.find_last_not_of(' ') + 1);
    out.emplace_back(line);
    return out;
  }
  auto width = [&](char32_t c) { return thousandths(c, bold, font); };
  auto fits = [&](long long s) { return points(s, size) <= maximum; };
  for (const std::string& para : base::text::split(text, '\n')) {
    // Widths are kept as running sums: each placement measures the line
    // once, and an over-long line is cut at its longest fitting prefix by
    // one forward pass (prefix widths only grow).
    std::vector<char32_t> line, word;
    long long lineW = 0, wordW = 0;
    auto place = [&] {
      if (word.empty()) return;
      if (!line.empty() && !fits(lineW + wordW)) {
        out.push_back(trimRight(std::move(line)));
        std::size_t lead = 0;
        while (lead < word.size() && word[lead] == U' ') ++lead;
        line.assign(word.begin() + static_cast<long>(lead), word.end());
        lineW = sum(line, bold, font);
      } else {
        line.insert(line.end(), word.begin(), word.end());
        lineW += wordW;
      }
      while (!fits(lineW) && line.size() > 1) {
        std::size_t k = 0;
        long long w = 0;
        while (k < line.size() && fits(w + width(line[k]))) w += width(line[k++]);
        if (k == 0) w = width(line[k++]);
        out.push_back(base::text::from_runes({line.begin(), line.begin() + static_cast<long>(k)}));
        line.erase(line.begin(), line.begin() + static_cast<long>(k));
        lineW -= w;
      }
      word.clear();
      wordW = 0;
    };
    for (char32_t c : base::text::runes(para)) {
      if (c == U' ') {
        word.push_back(c);
        wordW += width(c);
        place();
      } else if (c >= 128 && wide(c)) {
        place();
        word.push_back(c);
        wordW += width(c);
        place();
      } else {
        word.push_back(c);
        wordW += width(c);
      }
    }
    place();
    out.push_back(trimRight(std::move(line)));
  }
  return out;
}

std::string Clip(std::string_view text, bool bold, double maximum, double size) {
  return Clip(text, bold, maximum, size, loadCJK());
}

std::string Clip(std::string_view text, bool bold, double maximum, double size, const ttFont* font) {
  if (plainLatin(text) && points(latinSum(text, bold), size) <= maximum) return std::string(text);
  std::vector<char32_t> r = base::text::runes(text);
  if (points(sum(r, bold, font), size) <= maximum) return std::string(text);
  const long long dots = 3 * thousandths(U'.', bold, font);
  std::size_t k = 0;
  long long w = 0;
  while (k < r.size() && points(w + thousandths(r[k], bold, font) + dots, size) <= maximum)
    w += thousandths(r[k++], bold, font);
  r.resize(k);
  return base::text::from_runes(r) + "...";
}

std::string escLatin(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscLatin(out, text);
  return out;
}

void appendEscLatin(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
    out.push_back(c);
  }
}

std::string hexUTF16(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 4);
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = base::text::decode_rune(text, i);
    i += n;
    appendUTF16(out, c);
  }
  return out;
}

}  // namespace qv::pdf
