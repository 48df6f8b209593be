// Page flow for long documents: a cursor over a Doc that lays content out
// from top to bottom, starts a new page when the next piece does not fit,
// lets a page callback draw running headers and footers, and sets
// paragraphs, headings and tables whose header row repeats on every page
// the table runs onto.
//
// Distances are points, vertical positions measured downward from the top
// of the page. Layout cannot fail: content taller than a page is drawn on
// its own new page, past Bottom, since a table row or a paragraph line is
// never split. A Flow and its Doc belong to one thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/pdf/pdf.h"

namespace qv::pdf {

// A table column. W is the column's share of the text column's width,
// relative to the sum over all columns.
struct Column {
  std::string Title;
  double W = 1;
  bool RightAlign = false;  // the header and the cells end 3 points from the right edge
  bool Wrap = false;        // cells wrap to at most three lines instead of one
};

class Flow {
 public:
  pdf::Doc* Doc = nullptr;
  pdf::Page* Page = nullptr;  // the current page; none before the first
  double Y = 0;               // where the next content starts
  double Left = 54;
  double Right = 558;
  double Top = 72;            // Y on a new page when there is no OnPage
  double Bottom = 732;        // the lowest position content may reach
  // Draws on each new page the flow makes and returns where content starts.
  std::function<double(pdf::Page&)> OnPage;

  // Adds the next page, makes it current and sets Y to Top, or to what
  // OnPage returns.
  pdf::Page& NewPage();
  // A new page when there is none yet or height does not fit above Bottom.
  void Need(double height);
  // Moves Y down (no page break).
  void Space(double height);
  double Width() const { return Right - Left; }

  // A paragraph wrapped to the column, 1.35 × size per line; it may go on
  // to the next page at any line.
  void Para(std::string_view text, double size, bool bold, double grey);
  // A bold paragraph that starts a new page unless 2 × size + 40 points
  // remain, so it never ends a page with nothing below it.
  void Heading(std::string_view text, double size);
  // A table: a grey header band, then one row per list of cell texts
  // (missing cells are empty, extra ones ignored), each 1.3 × size per line
  // plus 3. A row that does not fit goes whole to a new page, under the
  // header again. rowBold (may be empty) says which rows are bold and get a
  // light band. Y ends 6 points below the last row.
  void Table(std::span<const Column> columns, const std::vector<std::vector<std::string>>& rows,
             const std::function<bool(int)>& rowBold, double size);
  // The same table with its rows made one at a time: row(i, cells) fills
  // the cells of row i (given empty) for i from 0 to count - 1, so a long
  // table is never held whole.
  using RowMaker = std::function<void(std::size_t, std::vector<std::string>&)>;
  void Table(std::span<const Column> columns, std::size_t count, const RowMaker& row,
             const std::function<bool(int)>& rowBold, double size);

 private:
  void header(std::span<const Column> columns, const std::vector<double>& x, const std::vector<double>& w,
              double size);
};

// A flow over doc with the column from 54 to 558 points, no page yet and
// no callback; Top 72 and Bottom 732 until the caller sets its own.
Flow NewFlow(pdf::Doc& doc);

}  // namespace qv::pdf
