// Year-end posting markers: "dep-<year>" and "mile-<year>" records naming
// the entry a year-end action posted. Only the actions write them; a year
// counts as posted while the marker's entry is still in the book, so
// deleting that entry brings the computed figures back to the reports.
#include <string>

#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

struct Marker {
  std::string entry;
  void bind(base::json::Fields& f) { f("entry", entry); }
};

}  // namespace

std::string postedEntry(const ledger::Book& book, std::string_view prefix, int year) {
  Marker m;
  std::string id = std::string(prefix) + "-" + std::to_string(year);
  if (!book.Rec("posted", id, m) || m.entry.empty() || !book.FindEntry(m.entry)) return "";
  return m.entry;
}

bool isPosted(const ledger::Book& book, std::string_view prefix, int year) {
  return !postedEntry(book, prefix, year).empty();
}

}  // namespace qv::assets
