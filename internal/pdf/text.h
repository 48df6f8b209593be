// Text of PDF output: splitting it into Latin and CJK runs, measuring it in
// points, wrapping it to a width, cutting it with an ellipsis, and escaping
// it for PDF strings.
//
// Text is UTF-8; an invalid byte counts as one U+FFFD. Latin characters
// (below 128) are measured with the Helvetica and Helvetica-Bold metrics;
// all others with the advances of the font that draws them (the CJK font or
// one of its fallbacks), or, when no font has them, with the widths of the
// STSong-Light font that then draws them: one em but for a few (no-break
// space, ©, en space, ™) of half an em. Control characters measure half an
// em.
//
// Every function is pure and thread-safe. The forms without a font
// argument use the process's CJK font (loadCJK, searched on first use);
// the forms with one use that font, nullptr meaning none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::pdf {

struct ttFont;

// A stretch of text drawn with one font: kind 'L' (Latin, Helvetica) or
// 'C' (everything else, the CJK font).
struct Run {
  char kind;
  std::string text;
  bool operator==(const Run&) const = default;
};

// Maximal runs of one kind, in text order. A tab becomes a space; other
// characters below 32 are dropped.
std::vector<Run> runs(std::string_view text);
// True when every byte is a printable ASCII character (32 to 126): the
// text is then one Latin run of itself. Tables are mostly such text, and
// the functions below take a shorter way for it.
bool plainLatin(std::string_view text);

// True for the East Asian full-width blocks (Hangul, CJK, kana, full-width
// forms).
bool wide(char32_t c);

// Width in points of the text at the given size: the sum of its characters'
// widths in thousandths of an em (control characters included), times
// size / 1000.
double Width(std::string_view text, bool bold, double size);
double Width(std::string_view text, bool bold, double size, const ttFont* font);

// Lines of at most `maximum` points: breaks after spaces and between wide
// characters; a word wider than the line is broken at the character that
// no longer fits. Every paragraph (split at line feeds) gives at least one
// line, so "" gives one empty line.
std::vector<std::string> Wrap(std::string_view text, bool bold, double maximum, double size);
std::vector<std::string> Wrap(std::string_view text, bool bold, double maximum, double size, const ttFont* font);

// The text when it fits; else its longest prefix that fits with "..."
// appended ("..." alone when nothing does, even when that is too wide).
std::string Clip(std::string_view text, bool bold, double maximum, double size);
std::string Clip(std::string_view text, bool bold, double maximum, double size, const ttFont* font);

// For a PDF literal string: "\" → "\\", "(" → "\(", ")" → "\)".
std::string escLatin(std::string_view text);
// escLatin appended to out.
void appendEscLatin(std::string& out, std::string_view text);
// The text as UTF-16 code units, four upper-case hexadecimal digits each.
std::string hexUTF16(std::string_view text);

}  // namespace qv::pdf
