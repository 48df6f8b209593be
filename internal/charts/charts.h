// Chart-of-account templates: the starting chart of a new book, chosen by book
// type and country, and the full chart a US business book can be widened to.
//
// The package holds only constant data. Every function is thread-safe and
// returns a fresh copy that the caller owns and may change freely.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::charts {

// One account of a template chart.
struct Def {
  std::string code;      // digits, or digits "." two digits for a sub-account ("1500.01")
  std::string type;      // "asset", "liability", "equity", "income" or "expense"
  std::string zh;        // Simplified Chinese name
  std::string en;        // English name
  std::string tax_line;  // tax-line code; "" on balance-sheet accounts, "NONE" when on no form
  std::string parent;    // code of the parent account, or ""
  std::string note;      // short help text, or ""

  bool operator==(const Def&) const = default;
};

// The starting chart of a new book, rows in account-creation order (parents
// before children). book_type is "personal", "sole_prop", "smllc", "mmllc" or
// "nonprofit"; country is "US", "CN", "TW" or "CA". Outside the US a nonprofit
// book gets the US nonprofit chart without tax lines and notes. Any other
// type or country yields an empty list; callers validate both beforehand.
std::vector<Def> For(std::string_view book_type, std::string_view country);

// The full chart of a US business book ("sole_prop", "smllc" or "mmllc" in
// "US"): its starting chart followed by the extension rows, which inherit
// their parent's tax line where they have none and use Form 1065 lines for
// "mmllc". For a US "personal" book its starting chart (the chart upgrade
// then adds what a book made before some of its rows lacks). Empty for
// every other type or country. No code occurs twice.
std::vector<Def> Full(std::string_view book_type, std::string_view country);

}  // namespace qv::charts
