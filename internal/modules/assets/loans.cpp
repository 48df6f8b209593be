// Loans and amortisation: the loan record and its checks, the level
// payment and the amortisation table of its terms, payments split into
// principal, interest and escrow as one journal entry, and the year's
// summary with the student-loan and new-car interest caps.
//
// A recorded payment counts only while its entry is in the book, so
// deleting the entry reverses it everywhere without touching the loan.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "internal/base/num.h"
#include "internal/base/time.h"
#include "internal/ledger/amount.h"
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

const std::vector<std::string> kAllTypes = {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"};

base::Error Bad() { return modules::V("err.bad_request"); }

double Dollars(std::int64_t cents) { return static_cast<double>(cents) / 100; }

// Sums of stored amounts saturate instead of overflowing.
std::int64_t Add(std::int64_t a, std::int64_t b) {
  return base::add_cents(a, b).value_or(b > 0 ? INT64_MAX : INT64_MIN);
}

const modules::Bi kStudentCap{"学生贷款利息每年最多扣 $2,500（有收入限制）",
                              "Student loan interest deduction is capped at $2,500 (income limits apply)"};
const modules::Bi kCarCap{"新车贷款利息每年最多扣 $10,000；收入超过 $100,000（合报 $200,000）会逐步减少",
                          "New-car loan interest is capped at $10,000 a year and phases out above $100,000 MAGI "
                          "($200,000 joint)"};

constexpr double kCarCapDollars = 10000;
constexpr double kStudentCapDollars = 2500;

bool Live(const LoanPay& p, const ledger::Book& book) { return book.FindEntry(p.entry) != nullptr; }

struct PayBody {
  std::string id;
  std::string date;
  modules::Money amount;
  std::string account;
  // Absent and 0 differ: an interest of 0 from the lender's statement is
  // taken as it is; absent, it is computed from the balance.
  std::optional<modules::Money> interest;
  std::optional<modules::Money> escrow;
  void bind(base::json::Fields& f) {
    f("id", id)("date", date)("amount", amount)("account", account)("interest", interest)("escrow", escrow);
  }
};

}  // namespace

void LoanPay::bind(base::json::Fields& f) {
  f("date", date)("amount", amount)("principal", principal)("interest", interest)("escrow", escrow)("entry", entry);
}

base::Status read_value(const Json& j, LoanPay& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const LoanPay& p) {
  j = Json{{"date", p.date},         {"amount", p.amount}, {"principal", p.principal},
           {"interest", p.interest}, {"escrow", p.escrow}, {"entry", p.entry}};
}

void Loan::bind(base::json::Fields& f) {
  f("id", id)("name", name)("lender", lender)("kind", kind)("principal", principal)("rate", rate)("months", months)(
      "first", first)("payment", payment)("escrow", escrow)("opening", opening)("property", property)(
      "liability", liability)("int_account", int_account)("esc_account", esc_account)("new_car", new_car)(
      "active", active)("note", note)("borrowed", borrowed)("payments", payments);
}

void to_json(Json& j, const Loan& l) {
  j = Json{{"id", l.id},
           {"name", l.name},
           {"lender", l.lender},
           {"kind", l.kind},
           {"principal", l.principal},
           {"rate", l.rate},
           {"months", l.months},
           {"first", l.first},
           {"payment", l.payment},
           {"escrow", l.escrow},
           {"opening", nullptr},
           {"property", l.property},
           {"liability", l.liability},
           {"int_account", l.int_account},
           {"esc_account", l.esc_account},
           {"new_car", l.new_car},
           {"active", l.active},
           {"note", l.note}};
  if (!l.borrowed.empty()) j["borrowed"] = l.borrowed;
  j["payments"] = Json::array();
  if (l.opening) j["opening"] = *l.opening;
  for (const auto& p : l.payments) j["payments"].push_back(p);
}

std::int64_t MonthlyPayment(std::int64_t principal, int months, double rate) {
  if (months <= 0) return 0;
  const double p = static_cast<double>(principal);
  const double i = rate / 1200;
  if (i == 0) return modules::Cents(p / months / 100);
  return modules::Cents(p * i / (1 - std::pow(1 + i, -months)) / 100);
}

std::string addMonths(std::string_view date, int n) {
  auto d = base::parse_date(date);
  if (!d) return std::string(date);
  // Months counted from year 0, floored so that a negative n borrows years.
  const std::int64_t total = static_cast<std::int64_t>(d->y) * 12 + (d->m - 1) + n;
  const std::int64_t y = total >= 0 ? total / 12 : -((-total + 11) / 12);
  const int m = static_cast<int>(total - y * 12) + 1;
  const int year = static_cast<int>(y);
  return base::format_date(year, m, std::min(d->d, base::days_in_month(year, m)));
}

void to_json(Json& j, const SchedRow& r) {
  j = Json{{"n", r.n},
           {"date", r.date},
           {"payment", r.payment},
           {"interest", r.interest},
           {"principal", r.principal},
           {"balance", r.balance}};
}

Amortisation LoanSchedule(const Loan& loan) {
  Amortisation out;
  // 1. From the whole principal.
  std::int64_t b = loan.principal.cents;
  // 2. One row a month until the term ends or the balance is repaid.
  for (int k = 0; k < loan.months && b > 0; ++k) {
    const auto interest = static_cast<std::int64_t>(base::round_half_away((loan.rate / 1200) * static_cast<double>(b)));
    std::int64_t principal = b;  // the last month repays whatever is left
    if (k + 1 != loan.months) principal = std::max<std::int64_t>(0, std::min(loan.payment.cents - interest, b));
    SchedRow& r = out.rows.emplace_back();
    r.n = k + 1;
    r.date = addMonths(loan.first, k);
    r.payment = Dollars(interest + principal);
    r.interest = Dollars(interest);
    r.principal = Dollars(principal);
    r.balance = Dollars(b - principal);
    auto& year = out.by_year[r.date.substr(0, 4)];
    year[0] = base::round_cents(year[0] + r.interest);
    year[1] = base::round_cents(year[1] + r.principal);
    b -= principal;
  }
  return out;
}

std::int64_t liveBalance(const Loan& loan, const ledger::Book& book) {
  std::int64_t b = loan.opening ? loan.opening->cents : loan.principal.cents;
  for (const auto& p : loan.payments)
    if (Live(p, book)) b = Add(b, -p.principal.cents);
  return b;
}

namespace {

// The date of the payment that repays the loan when the level payments
// follow the last recorded one on its schedule; nothing without a live
// payment, or when they never repay it within the term.
std::optional<std::string> payoffAfterPayments(const Loan& loan, const ledger::Book& book) {
  std::string last;
  for (const auto& p : loan.payments)
    if (Live(p, book) && p.date > last) last = p.date;
  if (last.empty()) return std::nullopt;
  std::int64_t b = liveBalance(loan, book);
  if (b <= 0) return last;
  int k = 0;
  while (k < loan.months && addMonths(loan.first, k) <= last) ++k;
  for (; k < loan.months && b > 0; ++k) {
    const auto interest = static_cast<std::int64_t>(base::round_half_away((loan.rate / 1200) * static_cast<double>(b)));
    std::int64_t principal = b;  // the last month repays whatever is left
    if (k + 1 != loan.months) principal = std::max<std::int64_t>(0, std::min(loan.payment.cents - interest, b));
    b -= principal;
    if (b <= 0) return addMonths(loan.first, k);
  }
  return std::nullopt;
}

}  // namespace

base::Result<Loan> validateLoan(const ledger::Book& book, std::string_view id, std::string_view raw) {
  // 1. Strict decoding.
  Loan l;
  TRY(modules::Decode(raw, l));
  // 2. Payments belong to "loan_pay" and the borrowing to "loan_borrow":
  // the stored ones, never the body's.
  Loan stored;
  const bool exists = book.Rec("loan", id, stored);
  l.payments = exists ? std::move(stored.payments) : std::vector<LoanPay>{};
  l.borrowed = exists ? std::move(stored.borrowed) : std::string{};
  // 3. Texts and the id.
  l.name = modules::Text(l.name, 80);
  l.lender = modules::Text(l.lender, 80);
  l.note = modules::Text(l.note, 300);
  l.id = std::string(id);
  // 4. The kind.
  if (!modules::OneOf(l.kind, "mortgage", "auto", "student", "business", "heloc", "other"))
    return std::unexpected(Bad());
  // 5. The terms.
  if (l.name.empty() || l.principal <= 0 || !(l.rate >= 0 && l.rate <= 40) || l.months < 1 || l.months > 600 ||
      l.escrow < 0)
    return std::unexpected(modules::V("err.loan_terms"));
  // 6. The first payment.
  TRY(modules::Date(l.first, false));
  // 7. The level payment when none is given.
  if (l.payment == 0) l.payment = MonthlyPayment(l.principal, l.months, l.rate);
  // 8. Accounts.
  const ledger::Account* liability = book.Account(l.liability);
  const ledger::Account* interest = book.Account(l.int_account);
  const bool escrow_ok = l.esc_account.empty() || book.Account(l.esc_account) != nullptr;
  if (!liability || liability->type != "liability" || !interest || interest->type != "expense" || !escrow_ok)
    return std::unexpected(modules::V("err.loan_accounts"));
  // 9. The property.
  if (!l.property.empty() && !book.RecRaw("property", l.property)) return std::unexpected(modules::V("err.not_found"));
  // 10. Only car loans finance a new car.
  if (l.kind != "auto") l.new_car = false;
  return l;
}

base::Result<modules::ActionResult> LoanPayAction(const ledger::Book& book, std::string_view raw) {
  // 1. The body and the loan.
  PayBody body;
  TRY(modules::Decode(raw, body));
  Loan loan;
  if (body.id.empty() || !book.Rec("loan", body.id, loan)) return std::unexpected(modules::V("err.not_found"));
  TRY(modules::Date(body.date, false));
  if (body.amount < 1) return std::unexpected(modules::V("err.amount_positive"));
  // 2. The balance before this payment.
  const std::int64_t b = liveBalance(loan, book);
  // 3. Escrow: the loan's monthly amount when it has an escrow account.
  std::int64_t e = loan.esc_account.empty() ? 0 : loan.escrow.cents;
  if (body.escrow) e = body.escrow->cents;
  // 4. Interest: as given, else a month of interest on the balance.
  const std::int64_t i =
      body.interest ? body.interest->cents
                    : static_cast<std::int64_t>(base::round_half_away(static_cast<double>(b) * loan.rate / 1200));
  // 5. What is left repays principal.
  const std::int64_t p = body.amount.cents - i - e;
  if (p < 0 || i < 0 || e < 0) return std::unexpected(modules::V("err.loan_short"));
  // The principal never takes the liability below zero: a payment beyond
  // the balance is refused, and the error names the most it may be (the
  // balance with this payment's interest and escrow), so the user books
  // any rest as what it is.
  if (p > std::max<std::int64_t>(b, 0))
    return std::unexpected(
        modules::V("err.loan_over_balance", ledger::FormatAmount(Add(Add(std::max<std::int64_t>(b, 0), i), e))));
  // 6. Escrow needs somewhere to go.
  if (e > 0 && loan.esc_account.empty()) return std::unexpected(modules::V("err.loan_accounts"));
  // 7. The lines.
  ledger::Entry entry;
  auto debit = [&entry](const std::string& account, std::int64_t cents, const char* memo, const std::string& cls) {
    if (cents <= 0) return;
    ledger::Line l;
    l.account = account;
    l.debit = cents;
    l.memo = memo;
    l.class_ = cls;
    entry.lines.push_back(std::move(l));
  };
  debit(loan.liability, p, "Principal 本金", "");
  debit(loan.int_account, i, "Interest 利息", loan.property);
  debit(loan.esc_account, e, "Escrow 托管", loan.property);
  ledger::Line credit;
  credit.account = body.account;
  credit.credit = body.amount.cents;
  entry.lines.push_back(std::move(credit));
  // 8. The entry, checked as every entry is.
  entry.date = body.date;
  entry.memo = loan.name + " payment / 还款";
  entry.payee = loan.lender;
  modules::Op posted = TRY(modules::Entry(book, std::move(entry)));
  const std::string entry_id = posted.data.at("id").get<std::string>();
  // 9. The payment joins the loan.
  loan.payments.push_back(LoanPay{body.date, body.amount, p, i, e, entry_id});
  modules::Op put = TRY(modules::Put("loan", loan.id, loan));
  // 10. The entry first, then the loan.
  modules::ActionResult out;
  out.ops = {std::move(posted), std::move(put)};
  out.result =
      Json{{"balance", Dollars(b - p)}, {"escrow", Dollars(e)}, {"interest", Dollars(i)}, {"principal", Dollars(p)}};
  return out;
}

bool loanBooked(const Loan& loan, const ledger::Book& book) {
  return loan.opening || (!loan.borrowed.empty() && book.FindEntry(loan.borrowed) != nullptr);
}

base::Result<modules::ActionResult> LoanBorrowAction(const ledger::Book& book, std::string_view raw) {
  struct Body {
    std::string id;
    std::string account;
    std::string date;
    void bind(base::json::Fields& f) { f("id", id)("account", account)("date", date); }
  } body;
  TRY(modules::Decode(raw, body));
  Loan loan;
  if (body.id.empty() || !book.Rec("loan", body.id, loan)) return std::unexpected(modules::V("err.not_found"));
  // Once in the books, by an opening balance or an earlier borrowing, never
  // twice.
  if (loanBooked(loan, book)) return std::unexpected(modules::V("err.loan_borrowed"));
  // Where the money went: any account but the loan's own liability.
  const ledger::Account* to = book.Account(body.account);
  if (!to || to->id == loan.liability) return std::unexpected(modules::V("err.loan_borrow_account"));
  // The day the money came: as given, else a month before the first payment.
  std::string date = body.date.empty() ? addMonths(loan.first, -1) : body.date;
  TRY(modules::Date(date, false));
  ledger::Entry entry;
  ledger::Line debit;
  debit.account = to->id;
  debit.debit = loan.principal.cents;
  ledger::Line credit;
  credit.account = loan.liability;
  credit.credit = loan.principal.cents;
  entry.lines = {std::move(debit), std::move(credit)};
  entry.date = date;
  entry.memo = loan.name + " borrowed / 借款";
  entry.payee = loan.lender;
  modules::Op posted = TRY(modules::Entry(book, std::move(entry)));
  loan.borrowed = posted.data.at("id").get<std::string>();
  modules::Op put = TRY(modules::Put("loan", loan.id, loan));
  modules::ActionResult out;
  out.ops = {std::move(posted), std::move(put)};
  out.result = Json{{"date", date}, {"entry", loan.borrowed}};
  return out;
}

void to_json(Json& j, const LoanYear& y) {
  to_json(j, y.loan);
  j["balance"] = y.balance;
  j["year_end_balance"] = y.year_end_balance;
  j["payments_count"] = y.payments_count;
  j["interest_paid"] = y.interest_paid;
  j["principal_paid"] = y.principal_paid;
  j["escrow_paid"] = y.escrow_paid;
  j["payoff_date"] = y.payoff_date;
  if (y.unbooked) j["unbooked"] = true;
}

void to_json(Json& j, const LoansSummary& s) {
  j = Json{{"car_interest", s.car_interest},
           {"loans", s.loans},
           {"total_interest", s.total_interest},
           {"warnings", Json::array()},
           {"year", s.year}};
  if (s.loans.empty()) j["loans"] = Json::array();
  for (const auto& w : s.warnings) j["warnings"].push_back(w);
}

LoansSummary LoansYear(const ledger::Book& book, int year) {
  LoansSummary out;
  out.year = year;
  const std::string y = std::to_string(year);
  const std::string year_end = y + "-12-31";
  double total = 0, car = 0;
  for (auto& loan : ledger::RecAll<Loan>(book, "loan")) {
    LoanYear& row = out.loans.emplace_back();
    // 1. The balance now.
    row.balance = Dollars(liveBalance(loan, book));
    // 2. The balance at the end of the year, and 3. the year's payments.
    std::int64_t end = loan.opening ? loan.opening->cents : loan.principal.cents;
    std::int64_t interest = 0, principal = 0, escrow = 0;
    for (const auto& p : loan.payments) {
      if (!Live(p, book)) continue;
      if (p.date <= year_end) end = Add(end, -p.principal.cents);
      if (!p.date.starts_with(y)) continue;
      ++row.payments_count;
      interest = Add(interest, p.interest.cents);
      principal = Add(principal, p.principal.cents);
      escrow = Add(escrow, p.escrow.cents);
    }
    row.year_end_balance = Dollars(end);
    row.interest_paid = Dollars(interest);
    row.principal_paid = Dollars(principal);
    row.escrow_paid = Dollars(escrow);
    // 4. When the terms repay it: after the recorded payments, from the
    // balance they leave (extra principal shortens the loan).
    const Amortisation table = LoanSchedule(loan);
    if (!table.rows.empty()) row.payoff_date = table.rows.back().date;
    if (auto payoff = payoffAfterPayments(loan, book)) row.payoff_date = *payoff;
    row.unbooked = !loanBooked(loan, book);
    // 5. A year with only some of its payments recorded.
    if (loan.active && row.payments_count >= 1 && row.payments_count <= 11 && loan.first.substr(0, 4) < y) {
      const std::string n = std::to_string(row.payments_count);
      out.warnings.push_back(
          {"「" + loan.name + "」" + y + " 年只记了 " + n + " 次还款，请补齐或用 Form 1098 / 对账单核对利息",
           "“" + loan.name + "”: only " + n + " payments recorded for " + y +
               "; add the rest or check interest against Form 1098 / statements"});
    }
    // 6. The student-loan cap is a warning only.
    if (loan.kind == "student" && row.interest_paid > kStudentCapDollars) out.warnings.push_back(kStudentCap);
    // 7. Totals.
    total += row.interest_paid;
    if (loan.new_car) car += row.interest_paid;
    row.loan = std::move(loan);
  }
  if (car > kCarCapDollars) out.warnings.push_back(kCarCap);
  out.total_interest = base::round_cents(total);
  out.car_interest = base::round_cents(std::min(car, kCarCapDollars));
  return out;
}

double CarLoanInterest(const ledger::Book& book, int year) {
  if (year < 2025 || year > 2028) return 0;
  return LoansYear(book, year).car_interest;
}

std::optional<std::pair<double, double>> HomeDebt(const ledger::Book& book, int year, bool mfs) {
  const std::string y = std::to_string(year);
  const std::string start = y + "-01-01", end = y + "-12-31";
  double before = 0, after = 0;  // Table 1 lines 2 and 7
  bool any = false;
  for (const auto& loan : ledger::RecAll<Loan>(book, "loan")) {
    if (!modules::OneOf(loan.kind, "mortgage", "heloc") || !loan.property.empty()) continue;
    // Taken on the day of its borrowing entry, else a month before the first payment.
    std::string taken = addMonths(loan.first, -1);
    if (!loan.borrowed.empty())
      if (const ledger::Entry* e = book.FindEntry(loan.borrowed)) taken = std::string(e->date.view());
    if (taken > end) continue;
    std::int64_t first = loan.opening ? loan.opening->cents : loan.principal.cents, last = first;
    for (const auto& p : loan.payments) {
      if (!Live(p, book)) continue;
      if (p.date < start) first = Add(first, -p.principal.cents);
      if (p.date <= end) last = Add(last, -p.principal.cents);
    }
    if (first <= 0) continue;  // repaid before the year
    const double average = (Dollars(first) + Dollars(std::max<std::int64_t>(last, 0))) / 2;
    any = true;
    (taken < "2017-12-16" ? before : after) += average;
  }
  if (!any) return std::nullopt;
  const double d = mfs ? 2 : 1;
  const double line6 = std::min(1000000 / d, before);
  const double line11 = 750000 / d - std::min(line6, 750000 / d);
  const double qualified = line6 + std::min(after, line11);
  return std::pair{base::round_cents(qualified), base::round_cents(before + after)};
}

std::map<std::string, std::int64_t> loanPrincipalByProperty(const ledger::Book& book, int year) {
  std::map<std::string, std::int64_t> out;
  const std::string y = std::to_string(year);
  for (const auto& loan : ledger::RecAll<Loan>(book, "loan")) {
    if (loan.property.empty()) continue;
    for (const auto& p : loan.payments)
      if (p.date.starts_with(y) && Live(p, book)) out[loan.property] = Add(out[loan.property], p.principal.cents);
  }
  return out;
}

base::Result<Json> LoanScheduleOf(const ledger::Book& book, std::string_view id) {
  Loan loan;
  if (id.empty() || !book.Rec("loan", id, loan)) return std::unexpected(modules::V("err.not_found"));
  const Amortisation table = LoanSchedule(loan);
  Json by_year = Json::object();
  for (const auto& [year, sums] : table.by_year) by_year[year] = Json::array({sums[0], sums[1]});
  double interest = 0;
  for (const auto& r : table.rows) interest += r.interest;
  Json rows = Json::array();
  for (const auto& r : table.rows) rows.push_back(r);
  return Json{{"by_year", std::move(by_year)},
              {"payment", loan.payment},
              {"rows", std::move(rows)},
              {"total_interest", base::round_cents(interest)}};
}

void RegisterLoans(modules::Registry& r) {
  modules::Kind loan;
  loan.name = "loan";
  loan.book_types = kAllTypes;
  loan.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateLoan(c.book, id, raw)));
  };
  r.RegisterKind(std::move(loan));

  r.RegisterCalc({"loans", kAllTypes, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    // Without a year: the year of the user's calendar, not of UTC.
                    return Json(LoansYear(c.book, modules::Year(q, c.now.local())));
                  }});
  r.RegisterCalc({"loan_schedule", kAllTypes, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    auto it = q.find("id");
                    return LoanScheduleOf(c.book, it == q.end() || it->second.empty() ? "" : it->second.front());
                  }});
  r.RegisterAction(
      {"loan_pay", kAllTypes, [](const modules::Ctx& c, std::string_view raw) { return LoanPayAction(c.book, raw); }});
  r.RegisterAction({"loan_borrow", kAllTypes,
                    [](const modules::Ctx& c, std::string_view raw) { return LoanBorrowAction(c.book, raw); }});
}

}  // namespace qv::assets
