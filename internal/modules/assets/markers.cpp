// Year-end posting markers: "dep-<year>" and "mile-<year>" records naming
// the entry a year-end action posted. Only the actions write them; a year
// counts as posted while the marker's entry is still in the book, so
// deleting that entry brings the computed figures back to the reports.
#include <algorithm>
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

PostedCheck CheckPosted(const ledger::Book& book, std::string_view entry, std::vector<PostedLine> want) {
  PostedCheck out;
  std::vector<PostedLine> have;
  if (const ledger::Entry* e = book.FindEntry(entry))
    for (const ledger::Line& l : e->lines) {
      if (l.debit <= 0) continue;
      const ledger::Account* a = book.Account(l.account.view());
      have.push_back({a ? a->code : std::string(l.account.view()), std::string(l.class_.view()), l.debit});
      out.posted += l.debit;
    }
  for (const PostedLine& l : want) out.current += l.cents;
  // A figure changed since, or the entry changed in the journal: either way
  // the books no longer hold what the page gives.
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  out.stale = have != want;
  return out;
}

}  // namespace qv::assets
