// Year-end posting markers: "dep-<year>" and "mile-<year>" records naming
// the entry a year-end action posted. Only the actions write them; a year
// counts as posted while the marker's entry is still in the book, so
// deleting that entry brings the computed figures back to the reports.
// The two actions share their start (replacing a posted year) and their
// end (the entry and the marker) here too.
#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "internal/base/num.h"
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
  out.entry = entry;
  std::vector<PostedLine> have;
  if (const ledger::Entry* e = book.FindEntry(entry))
    for (const ledger::Line& l : e->lines) {
      if (l.debit <= 0) continue;
      const ledger::Account* a = book.Account(l.account.view());
      have.push_back({a ? a->code : std::string(l.account.view()), std::string(l.class_.view()), l.debit,
                      std::string(l.memo.view())});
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

std::optional<PostedCheck> DepPosted(const ledger::Book& book, int year, const std::vector<AssetRow>* rows) {
  const std::string entry = postedEntry(book, "dep", year);
  if (entry.empty()) return std::nullopt;
  return CheckPosted(book, entry, DepLines(rows ? *rows : AssetRows(book, year)));
}

base::Result<Reposting> ReplacePosted(const ledger::Book& book, std::string_view prefix, int year, bool replace) {
  Reposting out;
  const std::string was = postedEntry(book, prefix, year);
  if (was.empty()) return out;
  if (!replace) return std::unexpected(modules::V("err.already_posted"));
  ledger::EntryDeleted del = TRY(book.CheckDelete(was));
  out.out.ops.push_back(modules::Op{"entry.deleted", base::Json(del)});
  out.was = book.FindEntry(was);
  return out;
}

base::Result<modules::ActionResult> PostYearEnd(const ledger::Book& book, std::string_view prefix, int year,
                                                modules::ActionResult out, const std::vector<PostedLine>& lines,
                                                std::string_view credit, std::string memo) {
  // 1. The debits.
  ledger::Entry e;
  std::int64_t total = 0;
  for (const PostedLine& p : lines) {
    const ledger::Account* a = book.AccountByCode(p.code);
    if (!a) return std::unexpected(modules::V("err.rentals_setup"));
    ledger::Line l;
    l.account = a->id;
    l.debit = p.cents;
    l.memo = p.memo;
    l.class_ = p.class_;
    e.lines.push_back(std::move(l));
    // Saturates; the entry check refuses a side that large.
    total = base::add_cents(total, p.cents).value_or(INT64_MAX);
  }
  // 2. Nothing in the year: a replaced entry just goes.
  if (total == 0 && !out.ops.empty()) {
    out.result = base::Json{{"entry", ""}, {"total", 0}};
    return out;
  }
  if (total == 0) return std::unexpected(modules::V("err.nothing_to_post"));
  // 3. The credit.
  ledger::Line c;
  c.account = credit;
  c.credit = total;
  e.lines.push_back(std::move(c));
  // 4. The entry, checked as every entry is (a closed year refuses it).
  e.date = fmt::format("{}-12-31", year);
  e.memo = std::move(memo);
  e.source = "auto";
  modules::Op posted = TRY(modules::Entry(book, std::move(e)));
  const std::string entry_id = posted.data.at("id").get<std::string>();
  // 5. The entry, then the marker, after the deletion of the entry they
  // replace.
  modules::Op marker =
      TRY(modules::PutJson("posted", std::string(prefix) + "-" + std::to_string(year), base::Json{{"entry", entry_id}}));
  out.ops.push_back(std::move(posted));
  out.ops.push_back(std::move(marker));
  out.result = base::Json{{"entry", entry_id}, {"total", static_cast<double>(total) / 100}};
  return out;
}

}  // namespace qv::assets
