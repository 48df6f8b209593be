// Posting a pay run: one balanced entry (wages and employer taxes as
// expenses, net pay out of a bank account, withholdings and employer taxes
// owed as payroll liabilities), then the run with the figures of that
// moment, marked posted. Everything is checked before the first operation
// is built, so a refusal leaves the run a draft.
#include <algorithm>
#include <cstdint>

#include "internal/ledger/errors.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/biz/internal.h"
#include "internal/modules/biz/payroll.h"

namespace qv::biz::detail {

using base::Json;

namespace {

struct PostBody {
  std::string id;
  std::string account;
  void bind(base::json::Fields& f) { f("id", id)("account", account); }
};

// The entry check refuses a line above 10^15 cents; capping just past it
// keeps that refusal and keeps the sums below from overflowing.
constexpr std::int64_t kOverLimit = 1'000'000'000'000'000 + 1;

std::int64_t ToCents(double dollars) { return std::clamp<std::int64_t>(modules::Cents(dollars), -kOverLimit, kOverLimit); }

ledger::Line Debit(const ledger::Account* a, std::int64_t cents) {
  ledger::Line l;
  l.account = a->id;
  l.debit = cents;
  return l;
}

ledger::Line Credit(const ledger::Account* a, std::int64_t cents) {
  ledger::Line l;
  l.account = a->id;
  l.credit = cents;
  return l;
}

}  // namespace

base::Result<modules::ActionResult> PayRunPost(const modules::Ctx& c, std::string_view raw) {
  const ledger::Book& book = c.book;
  // 1. A stored draft and an asset account to pay from.
  PostBody body;
  TRY(modules::Decode(raw, body));
  PayRun run;
  const ledger::Account* bank = book.Account(body.account);
  // Net pay leaves a bank or cash account: a receivable, stock or equipment
  // pays no one.
  // A run whose entry was deleted in the journal is a draft again.
  if (!book.Rec("payrun", body.id, run) || PostedWithEntry(book, run) || !bank || bank->type != "asset" ||
      !modules::bank::isMoneyType(*bank))
    return std::unexpected(modules::V("err.bad_request"));
  // 2. The figures of this moment.
  run = TRY(ComputeRun(book, std::move(run)));
  // 3. The accounts. A nonprofit books its employer taxes apart (Form 990
  // Part IX line 10) where its chart has the account for them, else with
  // the wages.
  const bool nonprofit = book.info().type == "nonprofit";
  const ledger::Account* wages = book.AccountByCode(nonprofit ? "5000" : "6160");
  const ledger::Account* taxes = book.AccountByCode(nonprofit ? "5010" : "6120");
  if (nonprofit && (!taxes || !taxes->active || taxes->type != "expense")) taxes = wages;
  const ledger::Account* owed = book.AccountByCode("2200");
  if (!wages || !taxes || !owed) return std::unexpected(modules::V("err.missing_account", "6160 / 6120 / 2200"));
  // 4. Wages, employer taxes, withheld, net.
  double W = 0, E = 0, H = 0, N = 0;
  for (const auto& l : run.lines) {
    W += l.gross_dollars;
    E += l.er_ss + l.er_medicare + l.futa + l.suta;
    H += l.fed_wh + l.ss + l.medicare + l.state_wh + l.local_wh + l.sdi + l.pfl;
    N += l.net;
  }
  // 5. The lines.
  ledger::Entry e;
  e.lines.push_back(Debit(wages, ToCents(W)));
  if (taxes == wages) {
    e.lines.front().debit += ToCents(E);
  } else if (ToCents(E) > 0) {
    e.lines.push_back(Debit(taxes, ToCents(E)));
  }
  e.lines.push_back(Credit(bank, ToCents(N)));
  if (ToCents(H + E) > 0) e.lines.push_back(Credit(owed, ToCents(H + E)));
  // 6. A rounding difference between the per-line cents lands on the last
  // credit.
  std::int64_t diff = 0;
  for (const auto& l : e.lines) diff += l.debit - l.credit;
  e.lines.back().credit += diff;
  // 7. The entry, checked as every entry is.
  e.date = run.date;
  e.memo = "Payroll " + run.period_start + " – " + run.period_end;
  e.source = "payroll";
  e.id = TRY(NewID());
  modules::Op posted = TRY(modules::Entry(book, std::move(e)));
  // 8. The run as posted.
  run.id = body.id;
  run.status = "posted";
  run.entry = posted.data.at("id").get<std::string>();
  run.account = bank->id;
  modules::ActionResult out;
  out.ops.push_back(std::move(posted));
  out.ops.push_back(TRY(modules::Put("payrun", body.id, run)));
  out.result = Json(run);
  if (auto notice = PayTablesNotice(run.date)) (*out.result)["tables_note"] = *notice;
  return out;
}

base::Result<modules::ActionResult> PayRunUnpost(const modules::Ctx& c, std::string_view raw) {
  const ledger::Book& book = c.book;
  // 1. A stored run that was posted.
  struct IdBody {
    std::string id;
    void bind(base::json::Fields& f) { f("id", id); }
  } body;
  TRY(modules::Decode(raw, body));
  PayRun run;
  if (!book.Rec("payrun", body.id, run) || run.status != "posted") return std::unexpected(modules::V("err.bad_request"));
  modules::ActionResult out;
  // 2. Its entry goes (a closed year refuses), unless the journal took it
  // already.
  if (book.FindEntry(run.entry)) {
    ledger::EntryDeleted del = TRY(book.CheckDelete(run.entry));
    out.ops.push_back(modules::Op{"entry.deleted", Json(del)});
  }
  // 3. The run as a draft of its inputs, as a write stores one.
  run.id = body.id;
  run.status = "draft";
  run.entry.clear();
  for (auto& l : run.lines) {
    PayLine in;
    in.employee = l.employee;
    in.hours = l.hours;
    in.gross = l.gross;
    in.week_hours = std::move(l.week_hours);
    in.ot_hours = l.ot_hours;
    l = std::move(in);
  }
  out.ops.push_back(TRY(modules::Put("payrun", body.id, run)));
  out.result = Json(run);
  return out;
}

}  // namespace qv::biz::detail
