// The federal deduction worksheet of a personal book (Form 1040 with
// Schedules 1, 1-A and A): one row per catalog item, the AGI estimate, the
// SALT cap, itemized against standard, Schedule 1-A and the taxable-income
// estimate. Amounts are dollars; "rounded" means half away from zero to cents,
// done exactly where the steps below say so and nowhere else, so the figures
// match a hand computation on the form to the cent.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "internal/base/num.h"
#include "internal/ledger/amount.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;
using detail::fmtF;
using detail::roundCents;

namespace {

double valueOr0(const std::map<std::string, double>& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? 0 : it->second;
}

// Taken as they are; the IRA row has its own limit once AGI is known.
const std::vector<std::string_view> kAdjustmentRows = {
    "hsa", "se_health", "sep_simple", "early_withdrawal", "educator", "alimony", "se_tax_half"};

// Schedule A line 3: 7.5 % of AGI.
double medicalFloor(double agi) { return roundCents(0.075 * std::max(agi, 0.0)); }

// Schedule A line 5e: the SALT cap, stepping down by 30 % of the AGI above
// the threshold to a floor of $10,000 (halved on a separate return).
double saltCap(const taxdata::StdResult& t, double d, double agi) {
  double cap = t.SaltCap / d;
  const double threshold = t.SaltThr / d;
  if (threshold > 0 && agi > threshold) cap = std::max(10000 / d, cap - 0.3 * (agi - threshold));
  return cap;
}

// Schedule A line 8d: nothing before 2026; IRC 163(h)(3)(E)(ii): 10 % of the
// premium off per $1,000 (or fraction) of AGI above $100,000; for "mfs" per
// $500 above $50,000.
double mortgageInsurance(int year, double amount, double agi, double d) {
  if (year < 2026) return 0;
  // Doubling the income halves both the threshold and the step width:
  // ceil((2 x AGI - 100,000) / 1,000) = ceil((AGI - 50,000) / 500), exactly.
  return roundCents(phase(amount, agi * d, 100000, amount / 10));
}

// The earliest year the books hold anything of: an entry (of the book or
// of a linked one), a trade or a fund gift; at most ten years back. The
// carryovers are worked from there.
int scanFirstYear(const modules::Ctx& ctx, const Profile& p, int year) {
  int first = year;
  auto seen = [&first](std::string_view date) {
    int y = 0;
    if (date.size() >= 4 && std::from_chars(date.data(), date.data() + 4, y).ec == std::errc() && y > 1900)
      first = std::min(first, y);
  };
  // The entries' dates are read from the index's dense rows: the first
  // four bytes of each, as a big-endian number, order four-digit years as
  // the years do, so only a date below the earliest yet is read as a year.
  auto entries = [&seen](const ledger::Book& b) {
    std::uint32_t earliest = UINT32_MAX;
    char year[4] = {};
    for (const ledger::detail::EntryRow& r : b.entry_index().rows()) {
      const auto head = static_cast<std::uint32_t>(r.date_hi >> 32);
      if (r.date_len < 4 || head >= earliest) continue;
      const char text[4] = {static_cast<char>(head >> 24), static_cast<char>(head >> 16), static_cast<char>(head >> 8),
                            static_cast<char>(head)};
      if (std::all_of(text, text + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
          std::string_view(text, 4) > "1900") {
        earliest = head;
        std::copy(text, text + 4, year);
      }
    }
    if (earliest != UINT32_MAX) seen(std::string_view(year, 4));
  };
  entries(ctx.book);
  for (const Link& l : p.links)
    if (auto it = ctx.books.find(l.book); it != ctx.books.end() && it->second) entries(*it->second);
  // Records hold their date as written by their validator: "date":"YYYY-...
  constexpr std::string_view kDate = "\"date\":\"";
  for (std::string_view kind : {"trade", "dafgift"}) {
    auto k = ctx.book.records().find(kind);
    if (k == ctx.book.records().end()) continue;
    for (const auto& [id, rec] : k->second)
      if (auto at = rec.data.find(kDate); at != std::string::npos)
        seen(std::string_view(rec.data).substr(at + kDate.size()));
  }
  return std::max(first, year - 10);
}

// The same for the profile of the year (GetProfile), worked once per call:
// it visits every entry of the books.
int firstYear(const modules::Ctx& ctx, const Profile& p, int year) {
  return *modules::Memoized<int>(ctx, fmt::format("tax.first_year|{}", year),
                                 [&] { return scanFirstYear(ctx, p, year); });
}

// What a year carries, as the page shows it: the capital losses by term,
// and the passive losses and the gifts in total (dollars, positive).
Json carryJson(const Carryover& c) {
  double passive = 0, charity = 0;
  for (const auto& [key, loss] : c.passive) passive += loss;
  for (const auto& g : c.charity) charity += g.cash + g.property50 + g.property30;
  return Json{{"capital_short", c.capital_short},
              {"capital_long", c.capital_long},
              {"passive", roundCents(passive)},
              {"charity", roundCents(charity)}};
}

}  // namespace

// ---- JSON forms -----------------------------------------------------------------------------

void to_json(Json& j, const Row& r) {
  j = Json{{"key", r.key},
           {"group", r.group},
           {"kind", r.kind},
           {"label", r.label},
           {"line", r.line},
           {"where", r.where},
           {"auto", r.auto_ ? Json(*r.auto_) : Json(nullptr)},
           {"source", r.source},
           {"manual", r.manual ? Json(*r.manual) : Json(nullptr)},
           {"amount", r.amount},
           {"deductible", r.deductible ? Json(*r.deductible) : Json(nullptr)}};
  if (r.note) j["note"] = *r.note;
}

void to_json(Json& j, const RowGroup& g) {
  j = Json{{"key", g.key}, {"label", g.label}, {"items", g.items}, {"total", g.total}};
}

void to_json(Json& j, const Salt& s) { j = Json{{"total", s.total}, {"cap", s.cap}, {"deductible", s.deductible}}; }

void to_json(Json& j, const Result& r) {
  Json s1a = Json::object();
  for (const auto& [k, v] : r.schedule_1a) s1a[k] = v;
  j = Json{
      {"year", r.year},
      {"profile", r.profile},
      {"household", r.household ? Json(*r.household) : Json(nullptr)},
      {"agi_parts", r.agi_parts},
      {"agi", r.agi},
      {"adjustments", r.adjustments},
      {"groups", r.groups},
      {"salt", r.salt},
      {"itemized_total", r.itemized_total},
      {"standard_deduction", r.standard_deduction},
      {"standard_base", r.standard_base},
      {"standard_additional", r.standard_additional},
      {"use_itemized", r.use_itemized},
      {"recommendation", r.recommendation},
      {"difference", r.difference},
      {"nonitemizer_charity", r.nonitemizer_charity},
      {"schedule_1a", s1a},
      {"schedule_1a_total", r.schedule_1a_total},
      {"taxable_income_estimate", r.taxable_income_estimate},
      {"employee_expenses_total", r.employee_expenses_total},
      {"employee_expenses_special", r.employee_expenses_special ? Json(*r.employee_expenses_special) : Json(nullptr)},
      {"warnings", r.warnings},
      {"guessed", r.guessed},
      {"qualified_dividends", r.qualified_dividends},
      {"net_capital_gain", r.net_capital_gain},
      {"investment_income", r.investment_income},
      {"unrecaptured_1250", r.unrecaptured_1250},
      {"tax_exempt_interest", r.tax_exempt_interest},
      {"treasury_interest", r.treasury_interest},
      {"section_199a_dividends", r.reit_dividends}};
  j["credits"] = r.credits;
  j["children_income"] = r.children;
  j["form8814_tax"] = r.form8814_tax;
  j["care_benefits"] = Json{{"benefits", r.care_benefits.benefits}, {"expenses", r.care_benefits.expenses},
                            {"earned", r.care_benefits.earned},     {"excluded", r.care_benefits.excluded},
                            {"taxable", r.care_benefits.taxable}};
  j["carried_in"] = carryJson(r.carried_in);
  j["carryover"] = carryJson(r.carryover);
  // Form 1040 lines 4a, 5a and 6a: the gross amounts beside the taxable
  // ones of the income lines (4a and 5a only where a 1099-R gives box 1).
  auto doc = [&r](const char* line) {
    auto it = r.doc_totals.find(line);
    return it == r.doc_totals.end() ? Json(nullptr) : Json(it->second);
  };
  j["gross"] = Json{{"1040:2a", r.tax_exempt_interest},
                    {"1040:4a", doc("1040:4a")},
                    {"1040:5a", doc("1040:5a")},
                    {"1040:6a", r.social_security}};
  if (r.projection_note) j["projection_note"] = *r.projection_note;
}

const Row& Result::row(std::string_view key) const {
  static const Row none;
  auto it = rows.find(key);
  return it == rows.end() ? none : it->second;
}

double ItemizedAt(const Result& r, double agi) {
  const double d = r.profile.filing_status == "mfs" ? 2 : 1;
  auto amt = [&r](std::string_view key) { return r.row(key).amount; };
  const double salt = std::min(std::max(amt("state_income_tax"), amt("sales_tax")) + amt("re_tax") + amt("pp_tax"),
                               saltCap(taxdata::Std(r.year), d, agi));
  const double medical = std::max(0.0, amt("medical") - medicalFloor(agi));
  const detail::GiftLimits g = detail::giftLimits(r.year, agi, amt("charity_cash"), r.charity_at_cost,
                                                  amt("charity_noncash") - r.charity_at_cost, r.carried_in.charity);
  const double charity = std::max(0.0, g.property + g.cash + g.carried - g.floor);
  // Interest and points as the debt limit leaves them (not a matter of AGI).
  const double mortgage = r.row("mortgage_interest").deductible.value_or(amt("mortgage_interest")) +
                          r.row("points").deductible.value_or(amt("points"));
  return roundCents(roundCents(salt) + roundCents(medical) + mortgage +
                    mortgageInsurance(r.year, amt("mortgage_insurance"), agi, d) + amt("investment_interest") +
                    roundCents(charity) + amt("casualty") + amt("gambling_losses") + amt("other_itemized"));
}

// ---- the worksheet ---------------------------------------------------------------------------

namespace {

// Form 2441 line 26: dependent care benefits above what may be left out of
// income are wages (Form 1040 line 1e), a part of their own after the W-2
// wages; the earned income that limits them is each one's W-2 wages and
// the self's business earnings less the deductible half of the SE tax.
void careBenefitsPart(Result& res, const ledger::Book& book, int year, const W2Wages& w2, detail::AGIEstimate& est) {
  auto benefits = res.doc_totals.find("2441:12");
  if (benefits == res.doc_totals.end() || !(benefits->second > 0)) return;
  CreditInput in = detail::creditInput(book, year, res);
  double business = 0;
  for (const auto& part : est.parts)
    if (part.kind == "business") business += part.amount;
  in.earned_self = w2.self + std::max(0.0, business - res.row("se_tax_half").amount);
  in.earned_spouse = w2.spouse;
  res.care_benefits = CareBenefitsOf(res.profile.filing_status, year, in);
  const double taxable = res.care_benefits.taxable;
  if (!(taxable > 0)) return;
  auto at = std::find_if(est.parts.begin(), est.parts.end(), [](const AGIPart& x) { return x.kind != "wages"; });
  AGIPart part{{"应税的受抚养人照顾福利（Form 2441 第 26 行）", "Taxable dependent care benefits (Form 2441 line 26)"},
               taxable, "care_benefits"};
  part.line = "1040:1e";
  part.source = DocSources(book, year, "2441:12");
  est.parts.insert(at, std::move(part));
  double sum = 0;
  for (const auto& x : est.parts) sum += x.amount;
  est.agi = roundCents(sum);
}

base::Result<Result> worksheet(const modules::Ctx& ctx, int year, int first,
                               const std::optional<HouseholdTaxable>& household);

// The worksheet of the books alone (no household estimate), worked once:
// the carryover of each year reads the one of the year before, back to the
// first, and several pages' figures start from the same years. A year's
// figures read the entries of that year and the years before (the next
// year's first months at most: a payment for the year made after it
// ends), so a save of this year's entries leaves the years before last as
// they were.
std::shared_ptr<const base::Result<Result>> booksWorksheet(const modules::Ctx& ctx, int year, int first) {
  return modules::MemoizedThrough<base::Result<Result>>(ctx, fmt::format("tax.worksheet|{}|{}", year, first), year + 1,
                                                        [&] { return worksheet(ctx, year, first, std::nullopt); });
}

// What the year before carries in, worked by the worksheet of that year.
// Earlier years are worked from the books alone: the estimate's figures are
// only at hand for the year asked. A carryover typed on the profile is the
// one into the year, as the prior return has it: it replaces the books'
// (a typed loss of passive activities, whose property the profile does not
// name, goes under the key "").
Carryover carriedIn(const modules::Ctx& ctx, int year, int first, const Profile& p) {
  const bool capitalTyped = p.st_loss_carryover || p.lt_loss_carryover;
  const bool passiveTyped = p.passive_loss_carryover.has_value();
  auto gifts = p.items.find("charity_carryover");
  const bool giftsTyped = gifts != p.items.end() && gifts->second;
  Carryover in;
  if (year - 1 >= first && !(capitalTyped && passiveTyped && giftsTyped))
    if (auto prev = booksWorksheet(ctx, year - 1, first); *prev) in = (*prev)->carryover;
  if (capitalTyped) {
    in.capital_short = roundCents(modules::Dollars(p.st_loss_carryover.value_or(modules::Money{})));
    in.capital_long = roundCents(modules::Dollars(p.lt_loss_carryover.value_or(modules::Money{})));
  }
  if (passiveTyped) {
    in.passive.clear();
    if (*p.passive_loss_carryover > 0) in.passive[""] = modules::Dollars(*p.passive_loss_carryover);
  }
  return in;
}

// Form 1040 line 15 at an AGI, not floored at 0: the deduction the
// worksheet's rows give at that AGI (itemized or standard, as they decide
// there), Schedule 1-A and the cash gifts of those who do not itemize.
double taxableAt(const Result& r, double agi) {
  const Profile& p = r.profile;
  const double itemized = ItemizedAt(r, agi);
  const bool itemize = itemized > r.standard_deduction || p.force_itemize;
  double s1a = 0;
  if (r.year >= 2025 && r.year <= 2028)
    s1a = Schedule1A(p.filing_status, r.year, agi,
                     {r.row("tips").amount, r.row("overtime").amount, r.row("car_loan_interest").amount,
                      p.taxpayer_65, p.spouse_65})
              .total;
  const double charity =
      !itemize && r.year >= 2026 ? std::min(r.row("charity_cash").amount, p.filing_status == "mfj" ? 2000.0 : 1000.0)
                                 : 0;
  return roundCents(agi - (itemize ? itemized : r.standard_deduction) - s1a - charity);
}

base::Result<Result> worksheet(const modules::Ctx& ctx, int year, int first,
                               const std::optional<HouseholdTaxable>& household) {
  const ledger::Book& book = ctx.book;
  Result res;
  res.year = year;

  // 1. Profile, the year's standard figures, the household.
  res.profile = GetProfile(book, year);
  const Profile& p = res.profile;
  const std::string& status = p.filing_status;
  const bool joint = status == "mfj";  // "qss" takes the single figures here
  const bool mfs = status == "mfs";
  const double d = mfs ? 2 : 1;  // married filing separately halves the limits
  const taxdata::StdResult stdTable = taxdata::Std(year);
  res.guessed = stdTable.Carried;
  res.household = Household(book, year);

  // 2. Tax-line totals of the books and of confirmed documents.
  std::map<std::string, double> totals = TRY(ledgerTotals(book, year));
  res.doc_totals = DocTotals(book, year);
  const auto& docs = res.doc_totals;

  // 3. Amounts other modules supply, each element once, in list order.
  for (const auto& provider : ItemProviders())
    for (const auto& [k, v] : provider(ctx, year, p)) totals[k] += v;

  // 4. The household's own IRA and HSA contributions: of the HSA only what
  // went in outside payroll (Form 8889 line 2); payroll and employer
  // contributions are already left out of W-2 box 1.
  const W2Wages w2 = MemberWages(book, year);
  res.hsa = HSAOf(book, year, res.household, w2);
  const std::vector<HSAPerson>& hsa = res.hsa;
  double hsaPayroll = 0;
  for (const HSAPerson& h : hsa) hsaPayroll += h.payroll;
  if (res.household) {
    for (const auto* m : {&res.household->me, &res.household->spouse}) {
      if (!*m) continue;
      YearData y = (*m)->Y(year);
      totals["@hh_ira"] += modules::Dollars(y.ira_trad);
    }
    for (const HSAPerson& h : hsa) totals["@hh_hsa"] += h.own;
  }

  // Losses and gifts carried in from the year before.
  res.carried_in = carriedIn(ctx, year, first, p);

  // 5. One row per catalog item: books, then documents, then the typed amount.
  for (const auto& item : Catalog()) {
    Row r;
    r.key = item.key;
    r.group = item.group;
    r.kind = item.kind;
    r.label = item.label;
    r.line = item.line;
    r.where = item.where;
    if (!item.sources.empty()) {
      double sum = 0;
      r.source = "books";
      for (auto src : item.sources) {
        double v = valueOr0(totals, src);
        sum += v;
        if ((src == "@hh_ira" || src == "@hh_hsa") && v != 0 && sum == v) r.source = "household";
      }
      r.auto_ = roundCents(sum);
      // One contribution is often recorded twice: posted to the IRA account
      // and typed on the household card. Count it once, the larger figure.
      if (r.key == "ira") {
        const double books = valueOr0(totals, "S1:20"), card = valueOr0(totals, "@hh_ira");
        if (books > 0 && card > 0) {
          r.auto_ = roundCents(std::max(books, card));
          r.source = card > books ? "household" : "books";
          r.note = modules::Bi{"账本（$" + fmtF(books) + "）和家庭成员卡片（$" + fmtF(card) +
                                   "）都填了传统 IRA 供款，只算较大的一笔",
                               "Traditional IRA contributions are filled in both the books ($" + fmtF(books) +
                                   ") and on the household card ($" + fmtF(card) + "); only the larger counts"};
        }
      }
    }
    if (auto it = docs.find("ded:" + r.key); it != docs.end()) {
      // A document replaces the books; mileage and fund gifts stay added.
      double extra = 0;
      if (r.key == "medical") extra = valueOr0(totals, "@medical_mileage");
      if (r.key == "charity_cash") extra = valueOr0(totals, "@charity_mileage") + valueOr0(totals, "@daf_cash");
      // Form 5498-SA box 2 holds every contribution, the payroll and
      // employer ones too: those are not deducted (Form 8889 line 2).
      if (r.key == "hsa") extra = -std::min(hsaPayroll, std::max(0.0, it->second));
      r.auto_ = roundCents(it->second + extra);
      r.source = "documents";
    }
    if (r.key == "charity_carryover" && !res.carried_in.charity.empty()) {
      double sum = 0;
      for (const auto& g : res.carried_in.charity) sum += g.cash + g.property50 + g.property30;
      r.auto_ = roundCents(sum);
      r.source = "books";
    }
    if (auto it = p.items.find(r.key); it != p.items.end() && it->second) {
      r.manual = modules::Dollars(*it->second);
      r.source = "manual";
      r.amount = *r.manual;
    } else {
      r.amount = r.auto_.value_or(0);
    }
    res.rows.emplace(r.key, std::move(r));
  }
  auto row = [&res](std::string_view key) -> Row& { return res.rows.find(key)->second; };
  auto amt = [&res](std::string_view key) { return res.rows.find(key)->second.amount; };
  // A typed carryover of gifts stands for what the years before carry in;
  // its kind unknown, it is held to the cash limit.
  if (const Row& c = row("charity_carryover"); c.manual)
    res.carried_in.charity = {Carryover::Gift{year - 1, std::max(0.0, c.amount), 0, 0}};

  // 6. Who belongs to an employee group whose work costs stay deductible.
  if (res.household) {
    std::vector<std::string> special;
    for (const auto* m : {&res.household->me, &res.household->spouse})
      if (*m && !(*m)->flags.special.empty()) special.push_back((*m)->name);
    if (!special.empty()) res.employee_expenses_special = std::move(special);
  }

  // 7. Unreimbursed employee expenses (Form 2106; repealed for everyone else).
  for (const auto& item : Catalog()) {
    if (item.kind != "EMP") continue;
    Row& r = row(item.key);
    res.employee_expenses_total += r.amount;
    if (res.employee_expenses_special) {
      r.deductible = roundCents(r.amount);
    } else {
      r.deductible = 0;
      if (r.amount > 0)
        r.note = modules::Bi{"联邦不能扣（OBBBA 永久取消），州税可能可以扣，见省税建议",
                             "Not federally deductible (repealed by OBBBA); may be deductible on your state return — "
                             "see tax tips"};
    }
  }
  res.employee_expenses_total = roundCents(res.employee_expenses_total);

  // 8. Schedule 1 adjustments taken as they are, the HSA within the limit
  // of the household's cover (Form 8889).
  for (auto key : kAdjustmentRows) row(key).deductible = roundCents(amt(key));
  {
    // What went in through payroll is said once on the row, with where
    // the figure comes from; it uses up the limit first (line 12).
    Row& r = row("hsa");
    std::vector<modules::Bi> notes;
    for (const HSAPerson& h : hsa) {
      if (h.ask) {
        const std::string amt = "$" + fmtF(h.own);
        notes.push_back({h.name + " 的家庭成员卡片只填了 HSA 合计 " + amt + "，没说经工资扣的部分，W-2 第 12 栏也没有 W：按" +
                             h.name + "自己存的算，可以扣除（Form 8889 第 13 行）；如果是经工资扣的，请在家庭成员页说明",
                         "The household card gives " + h.name + "'s HSA total of " + amt +
                             " without the payroll part, and no W-2 shows box 12 W: counted as paid in by " + h.name +
                             " and deducted (Form 8889 line 13); if it went through payroll, say so on the Household "
                             "page"});
      }
      if (h.payroll_from.empty()) continue;
      const std::string amt = "$" + fmtF(h.payroll);
      const std::string who = h.name.empty() ? "" : "，" + h.name, whoEn = h.name.empty() ? "" : ", " + h.name;
      notes.push_back({"经工资扣或雇主存的 HSA " + amt + (h.payroll_from == "w2" ? "（W-2 第 12 栏 W" : "（家庭成员卡片") + who +
                           "）已经不算在 W-2 第 1 栏工资里，不再扣除",
                       "HSA through payroll or the employer, " + amt +
                           (h.payroll_from == "w2" ? " (W-2 box 12 W" : " (household card") + whoEn +
                           "), is already left out of W-2 box 1 wages: not deducted again"});
    }
    if (auto limit = HSALimit(res.household, year)) {
      const double left = std::max(0.0, *limit - hsaPayroll);
      if (r.amount > left) {
        r.deductible = roundCents(left);
        notes.push_back(hsaPayroll > 0
                            ? modules::Bi{"今年的 HSA 上限 $" + fmtF(*limit) + " 减去经工资扣的部分，只剩 $" + fmtF(left) + " 可扣",
                                          "The year's HSA limit of $" + fmtF(*limit) +
                                              " less the payroll contributions leaves $" + fmtF(left) + " deductible"}
                            : modules::Bi{"超过今年的 HSA 上限 $" + fmtF(*limit) + "，只能扣上限",
                                          "Above the year's HSA limit of $" + fmtF(*limit) + "; only the limit counts"});
      }
    }
    for (const modules::Bi& n : notes)
      r.note = r.note ? modules::Bi{r.note->zh + "；" + n.zh, r.note->en + "; " + n.en} : n;
  }

  // 9, 10. Schedule 1 line 26: the adjustments; the taxable Social Security
  // benefits (line 6b) at the income without them; the IRA deduction within
  // the compensation and limited for a workplace-plan participant by the AGI
  // figured without it and without the student loan interest, the benefits
  // worked out before it (Pub 590-A worksheet 1-1 and appendix B); then the
  // student loan interest, at most $2,500, phased out by the AGI without it
  // (Pub 970).
  // The dependents' own income, and the children's the parents report
  // (Form 8814: its tax goes on line 16, its qualified dividends on 3a,
  // its income among the AGI's parts).
  res.children = ChildrenIncome(book, year, res.household);
  detail::AGIEstimate est = detail::estimateAGI(ctx, year, totals, docs, 0, p, res.children);
  careBenefitsPart(res, book, year, w2, est);
  detail::ScheduleD scheduleD;
  size_t capitalWarningAt = 0;
  {
    double others = 0;
    for (const auto& item : Catalog())
      if ((item.kind == "ADJ" || item.kind == "EMP") && item.key != "ira" && item.key != "student_loan")
        if (const auto& ded = row(item.key).deductible) others += *ded;
    capitalWarningAt = res.warnings.size();
    res.carryover = detail::limitLosses(est, res.carried_in, p, others, year, res.warnings, &scheduleD,
                                        &res.passive_released);
  }
  {
    double others = 0;
    for (const auto& item : Catalog())
      if ((item.kind == "ADJ" || item.kind == "EMP") && item.key != "ira" && item.key != "student_loan")
        if (const auto& ded = row(item.key).deductible) others += *ded;
    auto benefitsDoc = docs.find("1040:6a");
    res.social_security = roundCents(benefitsDoc != docs.end() ? benefitsDoc->second : valueOr0(totals, "1040:6a"));
    // Line 2a: tax-exempt interest, which the benefits worksheet adds to the
    // income (its line 4) although the AGI holds none of it.
    auto exemptDoc = docs.find("1040:2a");
    res.tax_exempt_interest =
        roundCents(std::max(0.0, exemptDoc != docs.end() ? exemptDoc->second : valueOr0(totals, "1040:2a")));
    const double exempt = res.tax_exempt_interest;
    double taxableSS = TaxableBenefits(status, year, res.social_security, est.agi - others + exempt);
    res.ira_magi = p.agi_override ? modules::Dollars(*p.agi_override) : roundCents(est.agi + taxableSS - others);
    Row& r = row("ira");
    res.ira = detail::iraInput(res.household, year, r.amount);
    {
      // Compensation: the W-2 wages of each, and the self's business
      // earnings less the deductible half of the SE tax.
      double business = 0;
      for (const auto& part : est.parts)
        if (part.kind == "business") business += part.amount;
      res.ira.self_compensation = w2.self + std::max(0.0, business - amt("se_tax_half"));
      res.ira.spouse_compensation = w2.spouse;
    }
    IRAResult ira = IRADeduction(status, year, res.ira_magi, res.ira);
    r.deductible = ira.total;
    if (ira.total > 0)
      taxableSS = TaxableBenefits(status, year, res.social_security, est.agi - others - ira.total + exempt);
    res.taxable_social_security = taxableSS;
    if (taxableSS != 0) {
      // Form 1040 line 6b, after the wages, interest, dividends and pensions.
      auto at = std::find_if(est.parts.begin(), est.parts.end(), [](const AGIPart& x) {
        return x.kind != "wages" && x.kind != "interest" && x.kind != "dividends" && x.kind != "retirement";
      });
      est.parts.insert(at, AGIPart{{"社安金应税部分", "Taxable Social Security"}, taxableSS, "social_security"});
    }
    if (!p.agi_override && r.amount > 0 && ira.total < r.amount && !ira.limited)
      r.note = modules::Bi{"超过今年的供款上限或工作收入，只能扣 $" + fmtF(ira.total),
                           "Above the year's limit or the earned compensation: only $" + fmtF(ira.total) +
                               " is deductible"};
    if (ira.limited) {
      modules::Bi why{"有公司退休计划，MAGI $" + fmtF(res.ira_magi) + " 超过可全额抵扣的上限，只能扣 $" + fmtF(ira.total),
                      "Covered by a workplace plan: at a MAGI of $" + fmtF(res.ira_magi) + " only $" +
                          fmtF(ira.total) + " is deductible"};
      r.note = r.note ? modules::Bi{r.note->zh + "；" + why.zh, r.note->en + "; " + why.en} : why;
    }
    {
      Row& sl = row("student_loan");
      const double magi = p.agi_override ? modules::Dollars(*p.agi_override)
                                         : roundCents(est.agi + taxableSS - others - ira.total);
      sl.deductible = StudentLoanDeduction(status, year, sl.amount, magi);
      if (sl.amount > 2500) sl.note = modules::Bi{"超过上限 $2,500，另有收入限制", "Capped at $2,500; income limits apply"};
      if (!mfs && *sl.deductible < std::min(sl.amount, 2500.0))
        sl.note = modules::Bi{"MAGI $" + fmtF(magi) + " 在收入限制范围内，只能扣 $" + fmtF(*sl.deductible),
                              "At a MAGI of $" + fmtF(magi) + " the income limit leaves $" + fmtF(*sl.deductible)};
      if (mfs && sl.amount > 0)
        sl.note = modules::Bi{"夫妻分开申报不能扣学生贷款利息", "Not allowed when married filing separately"};
    }
    res.adjustments = roundCents(others + *r.deductible + row("student_loan").deductible.value_or(0));
  }

  // 11. Form 1040 line 11: AGI, estimated or typed.
  if (res.adjustments != 0 || res.taxable_social_security != 0) {
    if (res.adjustments != 0)
      est.parts.push_back({{"减：调整项", "Less: adjustments"}, roundCents(-res.adjustments), "adjustments"});
    double sum = 0;
    for (const auto& part : est.parts) sum += part.amount;
    est.agi = roundCents(sum);
  }
  res.agi_parts = std::move(est.parts);
  res.agi = p.agi_override ? modules::Dollars(*p.agi_override) : est.agi;
  // The capital-gain worksheet's lines 2 and 3 and Form 8960's income, from
  // the parts of the AGI estimate (a document's line replacing the books'),
  // with the children's the parents report.
  double childQualified = 0;
  for (const ChildIncome& c : res.children) {
    if (!c.elected) continue;
    res.form8814_tax = roundCents(res.form8814_tax + c.f8814.line15);
    childQualified += c.f8814.line9;
  }
  {
    auto qd = docs.find("1040:3a");
    res.qualified_dividends =
        roundCents(std::max(0.0, qd != docs.end() ? qd->second : valueOr0(totals, "1040:3a")) + childQualified);
    double capital = 0, longTerm = 0, investment = 0;
    bool anyCapital = false;
    for (const auto& part : res.agi_parts) {
      if (part.kind == "capital") {
        anyCapital = true;
        capital += part.amount;
        longTerm += part.long_term;
      }
      if (part.kind == "interest" || part.kind == "dividends" || part.kind == "capital" || part.kind == "rental")
        investment += part.amount;
    }
    res.net_capital_gain = anyCapital ? roundCents(std::max(0.0, std::min(capital, longTerm))) : 0;
    res.investment_income = roundCents(std::max(0.0, investment));
    res.unrecaptured_1250 = detail::unrecaptured1250(res.agi_parts, scheduleD, res.carried_in);
    // Treasury interest within line 2b (the confirmed 1099-INTs' box 3) and
    // the qualified REIT dividends of Form 8995 line 6.
    for (const auto& d : detail::ReturnDocs(book, year)) {
      if (d.form != "1099-int") continue;
      if (auto it = d.fields.find("box3"); it != d.fields.end()) res.treasury_interest += modules::Dollars(it->second);
    }
    res.treasury_interest = roundCents(std::max(0.0, res.treasury_interest));
    res.reit_dividends = roundCents(std::max(0.0, valueOr0(docs, "8995:6")));
  }
  // The books' own AGI (or the one typed): what the carryovers are worked
  // at, on this page as in the years after it.
  const double ownAGI = res.agi;
  // The household's one AGI where the estimate's differs from the books'
  // (a job typed in place of a W-2, a year not over yet); the income kinds
  // above stay the books'.
  if (household && household->agi && !p.agi_override && std::fabs(*household->agi - res.agi) >= 1) {
    res.agi = *household->agi;
    // The estimate's lines keep what the books' same lines say of their
    // form line and source (a linked business's "Business net: " line is
    // the books' "Business: " one); a line the estimate makes itself (its
    // wages for a typed job) keeps the form line the estimate gives it.
    std::vector<AGIPart> own = std::move(res.agi_parts);
    res.agi_parts = household->agi_parts;
    for (AGIPart& part : res.agi_parts) {
      std::string en = part.label.en;
      if (en.starts_with("Business net: ")) en = "Business: " + en.substr(14);
      auto it = std::find_if(own.begin(), own.end(), [&](const AGIPart& o) { return o.label.en == en; });
      if (it == own.end()) continue;
      if (part.kind.empty()) part.kind = it->kind;
      if (!it->line.empty()) part.line = it->line;
      part.source = it->source;
      // A K-1's boxes as the books have them, while the line's figure is theirs.
      if (it->k1 && std::fabs(it->amount - part.amount) < 1) part.k1 = it->k1;
    }
    // Its IRA deduction and student loan interest too: their income limits
    // are met at that income, not the books'.
    auto take = [&](const char* key, double theirs, const modules::Bi& note) {
      Row& r = row(key);
      theirs = roundCents(theirs);
      if (!r.deductible || std::fabs(theirs - *r.deductible) < 0.005) return;
      res.adjustments = roundCents(res.adjustments + theirs - *r.deductible);
      r.deductible = theirs;
      r.note = note;
    };
    if (household->ira_deduction && household->ira_magi) {
      // The IRA tips read the same modified AGI.
      res.ira_magi = roundCents(*household->ira_magi);
      const double ira = roundCents(*household->ira_deduction);
      take("ira", ira,
           {"按全家估算的收入（MAGI $" + fmtF(res.ira_magi) + "）计算，可扣 $" + fmtF(ira),
            "At the household's estimated income (a MAGI of $" + fmtF(res.ira_magi) + ") $" + fmtF(ira) +
                " is deductible"});
    }
    if (household->student_loan) {
      const double sl = roundCents(*household->student_loan);
      take("student_loan", sl,
           {"按全家估算的收入计算，可扣 $" + fmtF(sl), "At the household's estimated income $" + fmtF(sl) + " is deductible"});
    }
    // The half of the SE tax its AGI takes off (its own wages, its own
    // business figures): one figure on the row and in the AGI lines.
    if (household->se_tax_half) {
      const double half = roundCents(*household->se_tax_half);
      take("se_tax_half", half,
           {"按全家估算（收入和退税预估）的自雇税计算，可扣 $" + fmtF(half),
            "As the household's estimate (the Refund estimate) works the SE tax out, $" + fmtF(half) +
                " is deductible"});
    }
  }
  const double agi = res.agi;

  // 12. Schedule A lines 1-4: medical costs above 7.5 % of AGI.
  {
    double floor = medicalFloor(agi);
    Row& r = row("medical");
    r.deductible = roundCents(std::max(0.0, r.amount - floor));
    r.note = modules::Bi{"只有超过 AGI 7.5%（$" + fmtF(floor) + "）的部分可以扣",
                         "Only the part above 7.5% of AGI ($" + fmtF(floor) + ") counts"};
  }

  // 13. Schedule A lines 5a-5e: state and local taxes under the cap, which
  // steps down by 30 % of AGI above the threshold to a floor of $10,000.
  double saltDeductible = 0;
  {
    double incomeOrSales = std::max(amt("state_income_tax"), amt("sales_tax"));
    double total = incomeOrSales + amt("re_tax") + amt("pp_tax");
    double cap = saltCap(stdTable, d, agi);
    saltDeductible = roundCents(std::min(total, cap));
    for (auto key : {"state_income_tax", "sales_tax", "re_tax", "pp_tax"}) row(key).deductible = 0;
    res.salt = {roundCents(total), roundCents(cap), saltDeductible};
    if (total > cap)
      res.warnings.push_back(
          {"SALT 合计 $" + fmtF(total) + " 超过上限 $" + fmtF(cap) + "，只能扣 $" + fmtF(saltDeductible),
           "SALT $" + fmtF(total) + " exceeds the cap of $" + fmtF(cap) + "; $" + fmtF(saltDeductible) +
               " is deductible"});
  }

  // 14. Schedule A lines 8a and 8c: home mortgage interest and points.
  {
    Row& r = row("mortgage_interest");
    r.deductible = roundCents(r.amount);
    r.note = modules::Bi{"2017-12-15 以后的房贷，本金超过 $750,000 的部分利息不能扣",
                         "Loans after 12/15/2017: interest on debt over $750,000 is not deductible"};
    row("points").deductible = roundCents(amt("points"));
    // Pub 936 Table 1: home debt over the limits (the property module's
    // average balances: the qualified loans, line 13, of all, line 14)
    // leaves the interest and points in their ratio, rounded to three
    // places (line 16).
    const double qualified = valueOr0(totals, "@mortgage_qualified");
    const double balance = valueOr0(totals, "@mortgage_balance");
    if (balance > 0 && qualified < balance) {
      const double ratio = std::round(std::max(0.0, qualified) / balance * 1000) / 1000;
      r.deductible = roundCents(r.amount * ratio);
      row("points").deductible = roundCents(amt("points") * ratio);
      r.note = modules::Bi{"房贷平均余额 $" + fmtF(balance) + " 超过可扣利息的上限（$" + fmtF(qualified) +
                               "），利息和点数只能扣 " + fmt::format("{:.3f}", ratio),
                           "Average home debt of $" + fmtF(balance) + " is above the limit ($" + fmtF(qualified) +
                               "): only " + fmt::format("{:.3f}", ratio) + " of the interest and points is deductible"};
    }
  }

  // 15. Schedule A line 8d: mortgage insurance premiums, again from 2026.
  // IRC 163(h)(3)(E)(ii): 10 % of the premium off per $1,000 (or fraction)
  // of AGI above $100,000; for "mfs" per $500 above $50,000.
  {
    Row& r = row("mortgage_insurance");
    if (year < 2026) {
      r.deductible = 0;
      if (r.amount > 0)
        r.note =
            modules::Bi{"2022–2025 年不能扣，2026 年起恢复", "Not deductible 2022–2025; deductible again from 2026"};
    } else {
      r.deductible = mortgageInsurance(year, r.amount, agi, d);
    }
  }

  // 16. Schedule A line 9: investment interest (Form 4952).
  row("investment_interest").deductible = roundCents(amt("investment_interest"));

  // 17. Schedule A lines 11-14: gifts within their limits of AGI (cash 60 %,
  // property deducted at cost 50 %, capital gain property 30 % and no more
  // than 50 % with the others), then those carried in; from 2026 only the
  // part above 0.5 % of AGI.
  {
    res.charity_at_cost = roundCents(std::clamp(valueOr0(totals, "@daf_stock_cost"), 0.0, amt("charity_noncash")));
    const detail::GiftLimits g =
        detail::giftLimits(year, agi, amt("charity_cash"), res.charity_at_cost,
                           amt("charity_noncash") - res.charity_at_cost, res.carried_in.charity);
    const double floor = g.floor, cash = g.cash, noncash = g.property;
    if (g.cashCut)
      res.warnings.push_back({"现金捐款超过 AGI 60%，超出部分结转以后 5 年",
                              "Cash gifts exceed 60% of AGI; the excess carries forward 5 years"});
    if (g.property30Cut)
      res.warnings.push_back({"股票等增值资产捐赠一般不能超过 AGI 30%，超出部分结转",
                              "Gifts of appreciated stock are generally limited to 30% of AGI; the excess carries "
                              "forward"});
    if (g.property50Cut)
      res.warnings.push_back({"按成本扣除的实物捐赠不能超过 AGI 50%，超出部分结转以后 5 年",
                              "Gifts of property deducted at cost are limited to 50% of AGI; the excess carries "
                              "forward 5 years"});
    row("charity_cash").deductible = roundCents(std::max(0.0, cash - floor));
    row("charity_noncash").deductible = roundCents(noncash);
    row("charity_carryover").deductible = roundCents(g.carried);
    res.carryover.charity = g.out;
    if (floor > 0)
      row("charity_cash").note = modules::Bi{"2026 起：捐款合计只有超过 AGI 0.5%（$" + fmtF(floor) + "）的部分可扣",
                                             "From 2026 only gifts above 0.5% of AGI ($" + fmtF(floor) + ") count"};
  }

  // 18. Schedule A lines 15-16.
  for (auto key : {"casualty", "gambling_losses", "other_itemized"}) row(key).deductible = roundCents(amt(key));

  // 19. Schedule A line 17: the itemized total.
  res.itemized_total = ItemizedAt(res, agi);

  // 20. Form 1040 line 12: the standard deduction with the 65-or-older and
  // blind additions (the spouse's only on a married return).
  {
    auto it = stdTable.Std.find(status);
    res.standard_base = it == stdTable.Std.end() ? 0 : it->second;
    // On a separate return the spouse's boxes count only for a spouse
    // without gross income (Form 1040 line 12 instructions).
    int count = int(p.taxpayer_65) + int(p.taxpayer_blind);
    const int spouseCount = int(p.spouse_65) + int(p.spouse_blind);
    double per = (joint || mfs || status == "qss") ? stdTable.AddMarried : stdTable.AddUnmarried;
    if (joint || (mfs && !(MemberWages(book, year).spouse > 0))) {
      count += spouseCount;
      res.standard_spouse = per * spouseCount;
    }
    res.standard_additional = per * count;
    res.standard_deduction = roundCents(res.standard_base + res.standard_additional);
  }

  // 21. Itemize or not.
  res.use_itemized = res.itemized_total > res.standard_deduction || p.force_itemize;
  res.recommendation = res.itemized_total > res.standard_deduction ? "itemize" : "standard";
  res.difference = roundCents(std::abs(res.itemized_total - res.standard_deduction));

  // 22. From 2026 cash gifts count without itemizing too.
  if (!res.use_itemized && year >= 2026)
    res.nonitemizer_charity = std::min(amt("charity_cash"), joint ? 2000.0 : 1000.0);

  // 23. Schedule 1-A (2025 to 2028): tips, overtime, new-car loan interest
  // and the senior deduction.
  const std::vector<std::string_view> s1aRows = {"tips", "overtime", "car_loan_interest"};
  if (year < 2025 || year > 2028) {
    for (auto key : s1aRows) {
      Row& r = row(key);
      r.deductible = 0;
      if (r.amount > 0) r.note = modules::Bi{"只适用于 2025–2028 年", "Only for 2025–2028"};
    }
  } else {
    S1AResult s1a = Schedule1A(status, year, agi,
                               {amt("tips"), amt("overtime"), amt("car_loan_interest"), p.taxpayer_65, p.spouse_65});
    for (auto& w : s1a.warnings) res.warnings.push_back(std::move(w));
    res.schedule_1a = s1a.values;
    for (auto key : s1aRows) row(key).deductible = roundCents(s1a.values[std::string(key)]);
  }

  // 24. Credits are shown, never deducted: worked out apart, at this AGI
  // (the household's estimate puts its own in their place).
  for (auto& [key, r] : res.rows)
    if (r.kind == "CR") r.deductible.reset();
  res.credit_input = detail::creditInput(book, year, res);
  res.credits = WorkCredits(status, year, agi, res.credit_input);
  detail::creditNotes(res);

  // 25. Schedule 1-A line 38.
  {
    double sum = 0;
    for (const auto& [k, v] : res.schedule_1a) sum += v;
    res.schedule_1a_total = roundCents(sum);
  }

  // 26. Form 1040 line 15, estimated.
  res.taxable_income_estimate =
      roundCents(std::max(0.0, agi - (res.use_itemized ? res.itemized_total : res.standard_deduction) -
                                   res.schedule_1a_total - res.nonitemizer_charity));

  // The Capital Loss Carryover Worksheet at the year's own taxable income
  // (its line 1, which may be below zero); its warning where Schedule D's
  // part of the computation put its others.
  res.taxable_before_floor = taxableAt(res, ownAGI);
  detail::capitalCarryover(scheduleD, res.taxable_before_floor, res.carryover);
  if (const double carried = roundCents(res.carryover.capital_short + res.carryover.capital_long); carried > 0) {
    const std::string next = std::to_string(year + 1);
    res.warnings.insert(res.warnings.begin() + static_cast<std::ptrdiff_t>(capitalWarningAt),
                        {"资本亏损 $" + fmtF(carried) + " 超出今年可抵的部分，结转到 " + next + " 年",
                         "Capital losses of $" + fmtF(carried) + " beyond this year's limit carry to " + next});
  }

  // 27. The remaining warnings.
  if (res.use_itemized && res.itemized_total < res.standard_deduction)
    res.warnings.push_back({"你选择了强制逐项扣除，但比标准扣除少",
                            "You forced itemizing although it is lower than the standard deduction"});
  if (year >= 2026 && agi > 600000)
    res.warnings.push_back({"2026 起最高税率的人，逐项扣除的节税效果被限制在 35%",
                            "From 2026 the benefit of itemized deductions is limited to 35% for the top bracket"});
  if (res.guessed)
    res.warnings.push_back({fmt::format("{} 年的数字还没有内置，暂用最近一年", year),
                            fmt::format("{} figures are not built in yet; using the latest year", year)});
  if (res.household)
    for (const auto& w : res.household->warnings) res.warnings.push_back(w);

  // 28. The groups with their deductible totals.
  for (const auto& g : Groups()) {
    RowGroup out{std::string(g.key), g.label, {}, 0};
    double sum = 0;
    for (const auto& item : Catalog()) {
      if (item.group != g.key) continue;
      const Row& r = row(item.key);
      if (r.deductible) sum += *r.deductible;
      out.items.push_back(r);
    }
    out.total = roundCents(sum);
    res.groups.push_back(std::move(out));
  }
  return res;
}

}  // namespace

base::Result<Result> Compute(const modules::Ctx& ctx, int year) {
  return *booksWorksheet(ctx, year, firstYear(ctx, GetProfile(ctx.book, year), year));
}

base::Result<Result> HouseholdCompute(const modules::Ctx& ctx, int year, bool project) {
  const std::optional<HouseholdTaxable> household = HouseholdTaxableOf(ctx, year, project);
  Result res = TRY(worksheet(ctx, year, firstYear(ctx, GetProfile(ctx.book, year), year), household));
  if (household) res.taxable_income_estimate = household->taxable;
  if (household && household->credits) {
    res.credits = *household->credits;
    detail::creditNotes(res);
  }
  // Compensation as the estimate has it: the jobs typed for a person count.
  if (household && household->self_compensation) res.ira.self_compensation = household->self_compensation;
  if (household && household->spouse_compensation) res.ira.spouse_compensation = household->spouse_compensation;
  // A year still running with linked businesses: the estimate projects
  // their books to its end, and the page says so; the tax package keeps
  // them as they stand, and says that.
  if (household && household->books_day > 0 && !res.profile.agi_override && (household->projected || !project)) {
    const std::string day = std::to_string(household->books_day), y = std::to_string(year);
    res.projection_note =
        household->projected
            ? modules::Bi{"这里的 AGI 和生意收入是按今年到目前为止的账（第 " + day + " 天）推算到 " + y +
                              " 年底的估算，和「收入和退税预估」一样；Schedule C 和报税资料用账本现有的数字。",
                          "AGI and the business income here are projected to the end of " + y +
                              " from the books so far (day " + day +
                              "), as the Refund estimate projects them; Schedule C and the tax package show the "
                              "books as they stand."}
            : modules::Bi{y + " 年还没过完：这里是账本到目前为止（第 " + day + " 天）的数字，没有推算到年底。",
                          y + " is not over: these are the books' figures so far (day " + day +
                              "), not projected to the year's end."};
  }
  return res;
}

namespace detail {

double roundCents(double v) { return base::round_cents(v) + 0.0; }

double byStatus(const std::map<std::string, double>& m, std::string_view status) {
  if (auto it = m.find(std::string(status)); it != m.end()) return it->second;
  auto it = m.find("single");
  return it == m.end() ? 0 : it->second;
}
double roundDollars(double v) { return base::round_half_away(v) + 0.0; }

std::string fmtF(double x) { return ledger::FormatAmount(modules::Cents(x)); }

AGIEstimate estimateAGI(const modules::Ctx& ctx, int year, const std::map<std::string, double>& totals,
                        const std::map<std::string, double>& docs, double adjustments, const Profile& profile,
                        const std::vector<ChildIncome>& children) {
  // 1. Documents win over the books for the same line; they are not added.
  std::map<std::string, double> t = totals;
  for (const auto& [target, v] : docs)
    if (!target.starts_with("ded:")) t[target] = v;

  // 2. Form 1040 lines 1a, 2b, 3b, 4b, Schedule 1 lines 1, 7 and 8z, and
  // Schedule D line 13 with the capital loss limited (line 21).
  AGIEstimate out;
  // Where a line's figure comes from: the documents that replace the
  // books' line, else the book's accounts on it.
  auto sources = [&](std::initializer_list<std::string_view> targets) {
    modules::Bi src;
    for (std::string_view target : targets) {
      const modules::Bi one = docs.contains(std::string(target)) ? DocSources(ctx.book, year, target)
                                                                 : AccountSources(ctx.book, target);
      if (one.en.empty() && one.zh.empty()) continue;
      src.zh += (src.zh.empty() ? "" : "；") + one.zh;
      src.en += (src.en.empty() ? "" : "; ") + one.en;
    }
    return src;
  };
  auto part = [&](std::initializer_list<std::string_view> targets, modules::Bi label, std::string kind,
                  std::string line = "") {
    double v = 0;
    for (std::string_view target : targets) v += valueOr0(t, target);
    if (v == 0) return;
    AGIPart p{std::move(label), roundCents(v), std::move(kind)};
    p.line = std::move(line);
    p.source = sources(targets);
    out.parts.push_back(std::move(p));
  };
  part({"1040:1a"}, {"W-2 工资", "Wages"}, "wages");
  part({"1040:2b"}, {"应税利息", "Taxable interest"}, "interest");
  part({"1040:3b"}, {"股息", "Dividends"}, "dividends");
  // An IRA's distributions (line 4b) apart from a pension's (line 5b). The
  // books' retirement account alone does not tell them apart: its line is
  // either ("1040:4b/5b"), which a 1099-R's IRA/SEP/SIMPLE box decides.
  part({"1040:4b"}, {"IRA 领取应税部分", "Taxable IRA distributions"}, "retirement",
       docs.contains("1040:4b") ? "1040:4b" : "1040:4b/5b");
  part({"1040:5b"}, {"退休金和年金应税部分", "Taxable pensions and annuities"}, "retirement", "1040:5b");
  // Schedule 1 lines 1, 7 and 8z, each its own line.
  part({"S1:1"}, {"州税退税", "State and local tax refunds"}, "other", "S1:1");
  part({"S1:7"}, {"失业金", "Unemployment compensation"}, "other", "S1:7");
  part({"S1:8z"}, {"其他收入", "Other income"}, "other", "S1:8z");
  // Line 13 of Schedule D holds capital gain distributions, which are
  // long-term; the loss limit of line 21 applies once to all of Schedule D
  // (limitLosses). A 1099-B's net gain is sales, not distributions: a part
  // of its own on Schedule D line 1a or 8a ("D:1a/8a", by the term of each
  // sale, which the document held as one net figure does not give), counted
  // long-term as the line 13 figure it shared was.
  if (double gains = valueOr0(t, "D:13"); gains != 0) {
    const bool fromDocs = docs.contains("D:13");
    const DocPart sales = fromDocs ? DocsOn(ctx.book, year, "D:13", "1099-b") : DocPart{};
    const double rest = roundCents(gains - sales.total);
    // The books' capital gains account does not tell sales (Form 8949,
    // lines 1a to 10) from distributions (line 13): its line says either.
    if (rest != 0 && fromDocs) {
      AGIPart p{{"资本利得（1099 汇总）", "Capital gains (1099 totals)"}, rest, "capital", rest};
      p.line = "D:13";
      p.source = DocsOn(ctx.book, year, "D:13", "1099-b", true).sources;
      out.parts.push_back(std::move(p));
    } else if (rest != 0) {
      AGIPart p{{"资本利得（账本）", "Capital gains (books)"}, rest, "capital", rest};
      p.line = "D:8949/13";
      p.source = sources({"D:13"});
      out.parts.push_back(std::move(p));
    }
    if (const double net = roundCents(sales.total); net != 0) {
      AGIPart p{{"股票卖出（1099-B 净额）", "Stock sales (1099-B net)"}, net, "capital", net};
      p.line = "D:1a/8a";
      p.source = sales.sources;
      out.parts.push_back(std::move(p));
    }
  }

  // Form 8814: a child's interest and dividends the parents report, each
  // part on its own line (lines 9, 10 and 12 of the form).
  for (const ChildIncome& c : children) {
    if (!c.elected) continue;
    const modules::Bi from{"Form 8814 · " + c.name, "Form 8814 · " + c.name};
    auto add = [&](double amount, modules::Bi label, std::string kind, std::string line, double long_term = 0) {
      if (amount == 0) return;
      AGIPart p{std::move(label), amount, std::move(kind), long_term};
      p.line = std::move(line);
      p.source = from;
      out.parts.push_back(std::move(p));
    };
    add(c.f8814.line12, {"子女的利息和股息（" + c.name + "，Form 8814）", "Child's interest and dividends (" + c.name + ", Form 8814)"},
        "other", "S1:8z");
    add(c.f8814.line9, {"子女的合格股息（" + c.name + "，Form 8814）", "Child's qualified dividends (" + c.name + ", Form 8814)"},
        "dividends", "1040:3b");
    add(c.f8814.line10,
        {"子女的资本利得分配（" + c.name + "，Form 8814）", "Child's capital gain distributions (" + c.name + ", Form 8814)"},
        "capital", "D:13", c.f8814.line10);
  }

  // 3. Business, rental and other parts from later modules, in list order.
  for (const auto& provider : AGIProviders())
    for (auto& p : provider(ctx, year, profile)) out.parts.push_back(std::move(p));

  // 4. Schedule 1 line 26 taken off.
  if (adjustments != 0)
    out.parts.push_back({{"减：调整项", "Less: adjustments"}, roundCents(-adjustments), "adjustments"});

  // 5. The sum of the parts.
  double sum = 0;
  for (const auto& p : out.parts) sum += p.amount;
  out.agi = roundCents(sum);
  return out;
}

IRAInput iraInput(const std::optional<Derived>& household, int year, double amount) {
  IRAInput in;
  if (!household) {
    in.self.contributions = amount;
    return in;
  }
  in.known = true;
  auto person = [year](const std::optional<Member>& m, IRAPerson& out) {
    if (!m) return 0.0;
    out.covered = m->flags.workplace_plan;
    out.age50 = m->Age(year) >= 50;
    return modules::Dollars(m->Y(year).ira_trad);
  };
  person(household->me, in.self);
  const double spouseCard = person(household->spouse, in.spouse);
  // The spouse's own contributions as the card gives them; the rest of the
  // row (books, documents, a typed amount) is the taxpayer's.
  in.spouse.contributions = std::clamp(spouseCard, 0.0, std::max(0.0, amount));
  in.self.contributions = amount - in.spouse.contributions;
  return in;
}

base::Result<Json> DeductionsCalc(const modules::Ctx& c, const modules::Query& q) {
  const int year = modules::Year(q, c.now);
  // "annualize=0": the books of a year still running as they stand (the
  // tax package's filing figures), as the Refund estimate's same query.
  auto it = q.find("annualize");
  const bool project = it == q.end() || it->second.empty() || it->second.front() != "0";
  return Json(TRY(HouseholdCompute(c, year, project)));
}

}  // namespace detail
}  // namespace qv::tax
