// Reading a W-2 from positioned words. The form prints its boxes side by
// side (1 beside 2, 16 beside 17), so a line of recognised text holds the
// captions of several boxes and the next line their amounts in the same
// order: the first amount after a caption is often another box's. Here a
// box's amount is the one that stands in its caption's column.
#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"

namespace qv::tax {
namespace {

// A line of words as the program grouped them, left to right.
struct WordLine {
  std::vector<const ocr::Word*> words;
  int top = 0, bottom = 0;
};

std::vector<WordLine> linesOf(const std::vector<ocr::Word>& words) {
  std::vector<WordLine> out;
  const ocr::Word* prev = nullptr;
  for (const ocr::Word& w : words) {
    if (!prev || w.block != prev->block || w.par != prev->par || w.line != prev->line) {
      out.emplace_back();
      out.back().top = w.top;
      out.back().bottom = w.top + w.height;
    }
    WordLine& l = out.back();
    l.words.push_back(&w);
    l.top = std::min(l.top, w.top);
    l.bottom = std::max(l.bottom, w.top + w.height);
    prev = &w;
  }
  for (auto& l : out)
    std::stable_sort(l.words.begin(), l.words.end(), [](const ocr::Word* a, const ocr::Word* b) { return a->left < b->left; });
  std::stable_sort(out.begin(), out.end(), [](const WordLine& a, const WordLine& b) { return a.top < b.top; });
  return out;
}

// A box number as the form prints it before a caption: 1 to 20, 12a to 12d.
bool boxNumber(std::string_view w) {
  static const re2::RE2 re("(?:[1-9]|1[0-9]|20)(?:[a-d])?");
  return re2::RE2::FullMatch(re2::StringPiece(w.data(), w.size()), re);
}

// The marks recognition leaves around an amount: a rule's edge, a dot of
// dirt, a quote.
constexpr std::string_view kStray = ".,:;|'\"`~_";

// The amount of one word, when it is one with cents above zero; a word
// with stray marks at its ends counts, and says so.
struct WordAmount {
  modules::Money amount;
  bool stray = false;
};
std::optional<WordAmount> readWord(std::string_view text) {
  std::string_view core = text;
  while (!core.empty() && kStray.find(core.front()) != std::string_view::npos) core.remove_prefix(1);
  while (!core.empty() && kStray.find(core.back()) != std::string_view::npos) core.remove_suffix(1);
  std::string group;
  if (!RE2::FullMatch(re2::StringPiece(core.data(), core.size()), detail::Pattern().amount, &group))
    return std::nullopt;
  auto cents = ledger::ParseAmount(group);
  if (!cents || *cents <= 0) return std::nullopt;
  return WordAmount{modules::Money(*cents), core.size() != text.size()};
}

std::optional<modules::Money> amountOf(std::string_view text) {
  auto w = readWord(text);
  if (!w) return std::nullopt;
  return w->amount;
}

// How sure a word must be for its amount to stand without a check.
constexpr double kSure = 85;

double centre(const ocr::Word& w) { return w.left + w.width / 2.0; }

// Where a caption was found: its line, the words it spans and the column
// its box takes.
struct Caption {
  size_t line = 0;
  size_t last = 0;  // index of its last word in the line
  double from = 0, to = 0;
  int height = 0;
};

std::optional<Caption> findCaption(const std::vector<WordLine>& lines, std::string_view phrase) {
  for (size_t li = 0; li < lines.size(); ++li) {
    const auto& ws = lines[li].words;
    // The line's text with the offset at which each word starts.
    std::string text;
    std::vector<size_t> starts;
    for (const ocr::Word* w : ws) {
      if (!text.empty()) text += ' ';
      starts.push_back(text.size());
      text += base::text::lower(w->text);
    }
    size_t at = text.find(phrase);
    if (at == std::string::npos) continue;
    const size_t end = at + phrase.size();
    size_t first = 0, last = 0;
    for (size_t i = 0; i < ws.size(); ++i) {
      if (starts[i] <= at) first = i;
      if (starts[i] < end) last = i;
    }
    Caption c;
    c.line = li;
    c.last = last;
    // The box starts at its number when the caption carries one.
    if (first > 0 && boxNumber(ws[first - 1]->text)) --first;
    c.height = std::max(1, lines[li].bottom - lines[li].top);
    // An amount may stand a little left of its caption; the box ends where
    // the next box's number starts on the caption's line.
    c.from = ws[first]->left - 3.0 * c.height;
    c.to = std::numeric_limits<double>::infinity();
    for (size_t i = last + 1; i < ws.size(); ++i)
      if (boxNumber(ws[i]->text)) {
        c.to = ws[i]->left;
        break;
      }
    return c;
  }
  return std::nullopt;
}

// The amount of a caption's box: after the caption on its own line, else on
// the nearest line below inside its column, up to the next box of that
// column (a line whose words in the column begin with a box number).
std::optional<modules::Money> amountBelow(const std::vector<WordLine>& lines, const Caption& c) {
  const auto inColumn = [&c](const ocr::Word& w) { return centre(w) >= c.from && centre(w) < c.to; };
  const auto& own = lines[c.line].words;
  for (size_t i = c.last + 1; i < own.size() && own[i]->left < c.to; ++i)
    if (auto a = amountOf(own[i]->text)) return a;
  const int limit = lines[c.line].bottom + 8 * c.height;
  for (size_t li = c.line + 1; li < lines.size() && lines[li].top <= limit; ++li) {
    std::vector<const ocr::Word*> cell;
    for (const ocr::Word* w : lines[li].words)
      if (inColumn(*w)) cell.push_back(w);
    if (cell.empty()) continue;
    for (const ocr::Word* w : cell)
      if (auto a = amountOf(w->text)) return a;
    if (boxNumber(cell.front()->text)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::optional<modules::Money>> ReadW2Columns(const std::vector<ocr::Word>& words) {
  std::map<std::string, std::optional<modules::Money>> out;
  const Form* form = FindForm("w2");
  if (!form || words.empty()) return out;
  const std::vector<WordLine> lines = linesOf(words);
  for (const auto& field : form->fields) {
    for (auto phrase : field.phrases) {
      auto caption = findCaption(lines, phrase);
      if (!caption) continue;
      out[std::string(field.key)] = amountBelow(lines, *caption);
      break;
    }
  }
  return out;
}

PageReading ReadPage(std::string_view form, const ocr::Page& page) {
  PageReading out;
  out.fields = ParsePage(form, page);
  if (page.words.empty()) return out;
  for (const auto& [key, amount] : out.fields) {
    bool sure = false;
    for (const ocr::Word& w : page.words) {
      auto a = readWord(w.text);
      if (a && a->amount == amount && !a->stray && (w.conf < 0 || w.conf >= kSure)) {
        sure = true;
        break;
      }
    }
    if (!sure) out.unsure.insert(key);
  }
  return out;
}

std::map<std::string, modules::Money> ParsePage(std::string_view form, const ocr::Page& page) {
  std::map<std::string, modules::Money> out = ParseLocal(form, page.text);
  if (form != "w2" || page.words.empty()) return out;
  // A caption found among the words decides its box, an empty box included;
  // the text reader stands only for captions the words do not hold.
  for (auto& [key, amount] : ReadW2Columns(page.words)) {
    if (amount) out[key] = *amount;
    else out.erase(key);
  }
  return out;
}

}  // namespace qv::tax
