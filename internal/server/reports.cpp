// Reports and statements on query parameters, and closing or reopening a
// year.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "internal/base/num.h"
#include "internal/base/time.h"
#include "internal/ledger/report.h"
#include "internal/modules/biz/biz.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;

// Replies with a report result, or with its failure.
template <class T>
void reply(Response& res, const base::Result<T>& r) {
  if (!r) return fail(res, r.error());
  writeJSON(res, 200, Json(*r));
}

// An account's ledger, or with "offset" or "limit" one page of its lines:
// the opening and closing stay those of the whole range, and the page
// carries the count of every line, its offset and the balance before its
// first line, so pages drawn one after another keep the running balance.
void ledgerPage(Response& res, base::Result<ledger::AccountLedgerReport> r, const std::string& offset_text,
                const std::string& limit_text) {
  if (!r) return fail(res, r.error());
  std::uint64_t offset = 0, limit = 0;
  if (auto v = base::atoi(offset_text); v && *v > 0) offset = static_cast<std::uint64_t>(*v);
  if (auto v = base::atoi(limit_text); v && *v > 0) limit = static_cast<std::uint64_t>(*v);
  if (offset == 0 && limit == 0) return writeJSON(res, 200, Json(*r));
  auto& lines = r->lines;
  const size_t count = lines.size();
  const size_t first = static_cast<size_t>(std::min<std::uint64_t>(offset, count));
  const size_t end = first + static_cast<size_t>(limit == 0 ? count - first : std::min<std::uint64_t>(limit, count - first));
  const std::int64_t page_opening = first == 0 ? r->opening : lines[first - 1].balance;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  Json j(*r);
  j["count"] = count;
  j["offset"] = first;
  j["page_opening"] = page_opening;
  writeJSON(res, 200, j);
}

// The basis a business book's income statement and dashboard count on: the
// one asked for ("cash" or "accrual"), else the business's own method (the
// books from before the choice: accrual); and the lines the cash basis
// counts beside the journal over from..to.
struct Basis {
  std::string name, method;
  std::vector<ledger::BasisLine> lines;
};
std::optional<Basis> basisOf(const ledger::Book& bk, const std::string& asked, std::string_view from,
                             std::string_view to) {
  if (std::ranges::find(biz::kBiz, bk.info().type) == biz::kBiz.end()) return std::nullopt;
  const biz::Settings s = biz::GetSettings(bk);
  Basis b;
  b.method = s.method;
  b.name = !asked.empty() ? asked : s.Cash() ? "cash" : "accrual";
  if (b.name == "cash") b.lines = biz::CashBasisLines(bk, from, to);
  return b;
}

// Replies with a report counted on a basis, which the reply names with the
// business's own method.
template <class T>
void replyOn(Response& res, const base::Result<T>& r, const std::optional<Basis>& basis) {
  if (!r) return fail(res, r.error());
  Json j(*r);
  if (basis) {
    j["basis"] = basis->name;
    j["method"] = basis->method;
  }
  writeJSON(res, 200, j);
}

}  // namespace

void App::report(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  std::shared_lock read(b->rw);
  const ledger::Book& bk = b->book;
  std::string from = req.query_value("from"), to = req.query_value("to"), as_of = req.query_value("as_of");
  // Every date is checked whatever the kind reads.
  for (const std::string* d : {&from, &to, &as_of})
    if (!d->empty() && !base::valid_date(*d)) return writeErr(res, 400, "err.bad_date");
  std::string kind = req.param("kind");
  // A business's income may be counted when received (the cash method).
  const std::string asked = req.query_value("basis");
  if (!asked.empty() && asked != "cash" && asked != "accrual") return writeErr(res, 400, "err.bad_request");
  if (kind == "trial") return reply(res, ledger::TrialBalance(bk, as_of));
  if (kind == "balance" || kind == "equity") {
    auto closes = yearCloses(bk);
    if (!closes) return fail(res, closes.error());
    if (kind == "balance") return reply(res, ledger::BalanceSheet(bk, as_of, *closes));
    return reply(res, ledger::EquityStatement(bk, from, to, *closes));
  }
  if (kind == "income") {
    const std::optional<Basis> basis = basisOf(bk, asked, from, to);
    return replyOn(res, ledger::IncomeStatement(bk, from, to, basis ? basis->lines : std::vector<ledger::BasisLine>{}),
                   basis);
  }
  if (kind == "cashflow") return reply(res, ledger::CashFlow(bk, from, to));
  if (kind == "ledger") return ledgerPage(res, ledger::AccountLedger(bk, req.query_value("account"), from, to),
                                          req.query_value("offset"), req.query_value("limit"));
  if (kind == "overview") {
    auto year = base::atoi(req.query_value("year"));
    int y = year && *year >= 1900 && *year <= 2200 ? static_cast<int>(*year) : Now().local().year();
    const std::optional<Basis> basis = basisOf(bk, asked, fmt::format("{}-01-01", y), fmt::format("{}-12-31", y));
    return replyOn(res, ledger::Overview(bk, y, basis ? basis->lines : std::vector<ledger::BasisLine>{}), basis);
  }
  if (kind == "taxlines") {
    auto totals = ledger::TaxLineTotals(bk, from, to);
    if (!totals) return fail(res, totals.error());
    Json j = Json::object();  // "{}" when none; a std::map gives ascending codes
    for (const auto& [code, cents] : *totals) j[code] = cents;
    return writeJSON(res, 200, j);
  }
  writeErr(res, 404, "err.not_found");
}

base::Result<std::vector<ledger::YearClose>> App::yearCloses(const ledger::Book& book) const {
  const modules::Calc* calc = registry.GetCalc("year_close", book.info().type);
  if (!calc) return std::vector<ledger::YearClose>{};
  const modules::Ctx c{book, {}, Now(), nullptr};
  return ledger::YearClosesOf(TRY(calc->run(c, {})));
}

void App::yearAction(const Request& req, Response& res) {
  bookRef b = book(req, res);
  if (!b) return;
  auto year = base::atoi(req.param("year"));
  if (!year) return writeErr(res, 400, "err.bad_year");
  std::string action = req.param("action");
  if (action != "close" && action != "reopen") return writeErr(res, 404, "err.not_found");
  // Out of int range is out of 1900..2200 too: CheckYear then refuses it.
  int y = *year < 0 || *year > 10000 ? 0 : static_cast<int>(*year);
  bool close = action == "close";
  writeHold hold(*b);
  if (!stillOpen(*b, res)) return;
  auto change = b->book.CheckYear(y, close);
  if (!change) return fail(res, change.error());
  if (!apply(res, b->id, *b, close ? "year.closed" : "year.reopened", *change)) return;
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qv::server
