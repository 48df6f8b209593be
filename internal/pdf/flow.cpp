#include "internal/pdf/flow.h"

#include <algorithm>

#include "internal/pdf/text.h"

namespace qv::pdf {

namespace {

constexpr double kHeaderGrey = 0.88;
constexpr double kBoldRowGrey = 0.95;
constexpr double kRuleGrey = 0.8;
constexpr double kInset = 3;      // cells keep this far from the column edges
constexpr std::size_t kMaxCellLines = 3;

}  // namespace

Flow NewFlow(pdf::Doc& doc) {
  Flow f;
  f.Doc = &doc;
  return f;
}

pdf::Page& Flow::NewPage() {
  Page = &Doc->AddPage();
  Y = Top;
  if (OnPage) Y = OnPage(*Page);
  return *Page;
}

void Flow::Need(double height) {
  if (!Page || Y + height > Bottom) NewPage();
}

void Flow::Space(double height) { Y += height; }

void Flow::Para(std::string_view text, double size, bool bold, double grey) {
  const double lh = 1.35 * size;
  for (const std::string& line : Wrap(text, bold, Right - Left, size, Doc->font())) {
    Need(lh);
    Y += lh;
    // The baseline sits 0.3 × size above the line's lower edge.
    Page->TextColor(bold, line, Left, Y - 0.3 * size, size, grey);
  }
}

void Flow::Heading(std::string_view text, double size) {
  Need(2 * size + 40);
  Y += 0.6 * size;
  Para(text, size, true, 0);
  Y += 0.3 * size;
}

void Flow::header(std::span<const Column> columns, const std::vector<double>& x, const std::vector<double>& w,
                  double size) {
  const double lh = 1.3 * size;
  Need(2 * lh + 4);  // never a header alone at the bottom of a page
  Page->Rect(Left, Y, Right - Left, lh + 4, kHeaderGrey);
  for (std::size_t j = 0; j < columns.size(); ++j) {
    std::string t = Clip(columns[j].Title, true, w[j] - 2 * kInset, size, Doc->font());
    if (columns[j].RightAlign) Page->TextRight(true, t, x[j] + w[j] - kInset, Y + lh, size);
    else Page->TextColor(true, t, x[j] + kInset, Y + lh, size, 0);
  }
  Y += lh + 4;
}

void Flow::Table(std::span<const Column> columns, const std::vector<std::vector<std::string>>& rows,
                 const std::function<bool(int)>& rowBold, double size) {
  Table(
      columns, rows.size(), [&rows](std::size_t i, std::vector<std::string>& cells) { cells = rows[i]; }, rowBold,
      size);
}

void Flow::Table(std::span<const Column> columns, std::size_t count, const RowMaker& make,
                 const std::function<bool(int)>& rowBold, double size) {
  const ttFont* font = Doc->font();
  const double lh = 1.3 * size;
  double total = 0;
  for (const Column& c : columns) total += c.W;
  // Columns without any weight share the width equally instead of
  // dividing by zero into positions no reader can place.
  const bool equal = !(total > 0);
  std::vector<double> x, w;
  double at = Left;
  for (const Column& c : columns) {
    double wj = (Right - Left) * (equal ? 1.0 / static_cast<double>(columns.size()) : c.W / total);
    x.push_back(at);
    w.push_back(wj);
    at += wj;
  }

  header(columns, x, w, size);
  // Kept from row to row: a long table makes no allocations per row.
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> cells(columns.size());
  for (std::size_t i = 0; i < count; ++i) {
    const bool bold = rowBold && rowBold(static_cast<int>(i));
    row.clear();
    make(i, row);
    std::size_t m = 1;
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const std::string_view cell = j < row.size() ? std::string_view(row[j]) : std::string_view();
      const double room = w[j] - 2 * kInset;
      if (columns[j].Wrap) {
        cells[j] = Wrap(cell, bold, room, size, font);
        if (cells[j].size() > kMaxCellLines) {
          cells[j].resize(kMaxCellLines);
          cells[j].back() = Clip(cells[j].back() + " …", bold, room, size, font);
        }
      } else {
        cells[j].resize(1);
        cells[j][0] = Clip(cell, bold, room, size, font);
      }
      m = std::max(m, cells[j].size());
    }
    const double rh = static_cast<double>(m) * lh + 3;
    if (Y + rh > Bottom) {
      NewPage();
      header(columns, x, w, size);
    }
    if (bold) Page->Rect(Left, Y, Right - Left, rh, kBoldRowGrey);
    for (std::size_t j = 0; j < columns.size(); ++j)
      for (std::size_t k = 0; k < cells[j].size(); ++k) {
        const double baseline = Y + static_cast<double>(k + 1) * lh;
        if (columns[j].RightAlign) Page->TextRight(bold, cells[j][k], x[j] + w[j] - kInset, baseline, size);
        else Page->TextColor(bold, cells[j][k], x[j] + kInset, baseline, size, 0);
      }
    Y += rh;
    Page->Line(Left, Y, Right, Y, 0.3, kRuleGrey);
  }
  Y += 6;
}

}  // namespace qv::pdf
