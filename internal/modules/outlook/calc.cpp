// The current-year projection: full-year income from the plan, the
// documents or the books, federal tax with the child credits, the refund and
// its likely range, the state estimate and the comparison with last year;
// and the calculation "outlook".
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "internal/ledger/amount.h"
#include "internal/ledger/entry_index.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/taxdata/nytax.h"

namespace qv::outlook {

using base::Json;
using modules::Bi;

namespace {

double at(const std::map<std::string, double>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

int day_of_year(const base::Time& local) {
  return static_cast<int>(base::days_from_civil(local.year(), local.month(), local.day()) -
                          base::days_from_civil(local.year(), 1, 1) + 1);
}

Json list(const auto& items) {
  Json a = Json::array();
  for (const auto& v : items) a.push_back(v);
  return a;
}

}  // namespace

std::string usd(double dollars) {
  double r = std::round(dollars);
  std::string s = ledger::FormatAmount(modules::Cents(std::fabs(r)));
  s.resize(s.size() - 3);
  return (r < 0 ? "-$" : "$") + s;
}

namespace {

// The income lines the estimate makes itself, named once for the table and
// for their form lines.
const Bi kWages{"工资（预估全年）", "Wages (full-year estimate)"};
// Wages read from the year's W-2s, not estimated.
const Bi kWagesW2{"工资（W-2）", "Wages (W-2s)"};
const Bi kCareBenefits{"应税的受抚养人照顾福利（Form 2441 第 26 行）", "Taxable dependent care benefits (Form 2441 line 26)"};
const Bi kOtherSE{"其他自雇收入（没在本软件记账）", "Other self-employment (not in these books)"};
const Bi kOther{"利息、股息和其他", "Interest, dividends, other"};
const Bi kHalfSE{"减：一半自雇税", "Less: half of self-employment tax"};
const Bi kTaxableSS{"社安金应税部分", "Taxable Social Security"};
const Bi kIRA{"减：传统 IRA 扣除", "Less: traditional IRA deduction"};
const Bi kStudentLoan{"减：学生贷款利息", "Less: student loan interest"};
const Bi kRest{"其他调整", "Other adjustments"};
const std::string kBusinessNet = "Business net: ";

}  // namespace

EstimateLine LineOf(const Item& i) {
  const std::string& en = i.label.en;
  // Form 1040 lines 1a and 6b; Schedule 1 lines 15, 20 and 21, which line 26
  // totals; a business's net on Schedule C line 31 (a partner's, matched to
  // the books' line, takes its Schedule E line from there).
  if (en == kWages.en || en == kWagesW2.en) return {"wages", "1040:1a"};
  if (en == kCareBenefits.en) return {"care_benefits", "1040:1e"};
  if (en == kTaxableSS.en) return {"social_security", "1040:6b"};
  if (en == kHalfSE.en) return {"adjustments", "S1:15"};
  if (en == kIRA.en) return {"adjustments", "S1:20"};
  if (en == kStudentLoan.en) return {"adjustments", "S1:21"};
  if (en == kOtherSE.en) return {"business", "C:31"};
  if (en.starts_with(kBusinessNet)) return {"business", ""};
  // Typed as one figure: interest (2b), dividends (3b) or other income (8z),
  // which the estimate cannot tell apart.
  if (en == kOther.en) return {"", "1040:2b/3b/S1:8z"};
  // No line of a form: what the lines above leave of the AGI.
  if (en == kRest.en) return {"", "AGI:rest"};
  return {};
}

void to_json(Json& j, const Item& i) {
  j = Json{{"label", i.label}, {"value", i.value}};
  if (i.note) j["note"] = *i.note;
}

void to_json(Json& j, const DueAmt& d) {
  j = Json{{"date", d.date}, {"amount", d.amount}};
  if (d.overdue) j["overdue"] = true;
}

void to_json(Json& j, const SafeHarbor& s) {
  j = Json{{"required", s.required}, {"paid", s.paid}, {"short", s.short_}, {"basis", s.basis}, {"due", list(s.due)},
           {"overdue", s.overdue}};
  if (s.note) j["note"] = *s.note;
}

void to_json(Json& j, const Phaseout& p) {
  j = Json{{"key", p.key}, {"label", p.label},   {"start", p.start}, {"end", p.end},
           {"gap", p.gap}, {"status", p.status}, {"tip", p.tip},     {"source", p.source}};
}

void to_json(Json& j, const Projection& p) {
  j = Json{{"year", p.year},
           {"filing_status", p.filing_status},
           {"state", p.state},
           {"household_size", p.household_size},
           {"kids", list(p.kids)},
           {"basis", p.basis},
           {"income", list(p.income)},
           {"wages", p.wages},
           {"earned", p.earned},
           {"agi", p.agi},
           {"deduction", p.deduction},
           {"itemized", p.itemized},
           {"taxable", p.taxable},
           {"income_tax", p.income_tax},
           {"se_tax", p.se_tax},
           {"credits", p.credits},
           {"refundable_credits", p.refundable_credits},
           {"total_tax", p.total_tax},
           {"withheld", p.withheld},
           {"estimated_paid", p.estimated_paid},
           {"refund", p.refund},
           {"range_lo", p.range_lo},
           {"range_hi", p.range_hi},
           {"state_tax", p.state_tax},
           {"state_withheld", p.state_withheld},
           {"state_refund", p.state_refund},
           {"state_range", p.state_range},
           {"state_note", p.state_note},
           {"state_parts", list(p.state_parts)},
           {"eitc_possible", p.eitc_possible},
           {"eitc_children", p.eitc_children},
           {"eitc_kids", p.eitc_kids},
           {"eitc_investment", p.eitc_investment}};
  if (p.eitc_reason) {
    j["eitc_reason"] = *p.eitc_reason;
    j["eitc_why"] = p.eitc_why;
  }
  j["care_benefits_taxable"] = p.care_benefits_taxable;
  j["form8814_tax"] = p.form8814_tax;
  if (p.last_refund) j["last_refund"] = *p.last_refund;
  j["why"] = list(p.why);
  if (p.safe_harbor) j["safe_harbor"] = *p.safe_harbor;
  if (p.w4) j["w4"] = *p.w4;
  j["phaseouts"] = list(p.phaseouts);
  j["notes"] = list(p.notes);
  j["guessed"] = p.guessed;
  j["tables_year"] = p.tables_year;
  j["tables_latest"] = p.tables_latest;
  Json s1a = Json::object();
  for (const auto& [k, v] : p.schedule_1a) s1a[k] = v;
  j["schedule_1a"] = std::move(s1a);
  j["schedule_1a_total"] = p.schedule_1a_total;
  j["qbi_deduction"] = p.qbi_deduction;
  if (p.qbi) {
    Json list = Json::array();
    for (const auto& b : p.qbi->businesses) list.push_back(Json{{"name", b.name}, {"qbi", b.qbi}});
    j["qbi"] = Json{{"businesses", std::move(list)},      {"total", p.qbi->total},
                    {"component", p.qbi->component},      {"taxable_before", p.qbi->taxable_before},
                    {"net_capital_gain", p.qbi->net_capital_gain}, {"income_limit", p.qbi->income_limit},
                    {"deduction", p.qbi->deduction},      {"form_a", p.qbi->form_a},
                    {"reit", p.qbi->reit},                {"reit_component", p.qbi->reit_component}};
  }
  if (p.cap_gain) j["cap_gain"] = *p.cap_gain;
  j["addl_medicare"] = p.addl_medicare;
  j["addl_medicare_withheld"] = p.addl_medicare_withheld;
  j["niit"] = p.niit;
  j["foreign_credit"] = p.foreign_credit;
  j["care_credit"] = p.care_credit;
  j["education_credit"] = p.education_credit;
  j["education_refundable"] = p.education_refundable;
  j["credit_figures"] = p.credit_figures;
  j["estimated_source"] = p.estimated_source;
  j["estimated_documents"] = p.estimated_documents;
  j["estimated_payments"] = list(p.estimated_payments);
  j["estimated_booked"] = p.estimated_booked;
  j["state_estimated_booked"] = p.state_estimated_booked;
  j["state_estimated_source"] = p.state_estimated_source;
  j["tax_exempt_interest"] = p.tax_exempt_interest;
  j["treasury_interest"] = p.treasury_interest;
}

Inputs Gather(const modules::Ctx& ctx, int year) {
  Inputs in;
  in.plan = GetPlan(ctx.book, year);
  tax::Profile prof = tax::GetProfile(ctx.book, year);
  in.filing_status = prof.filing_status;
  in.links = prof.links;
  // The computation fails only when a book total overflows; the projection
  // then reads it as zeros rather than failing.
  if (auto r = tax::Compute(ctx, year)) {
    in.agi = r->agi;
    in.agi_parts = r->agi_parts;
    in.standard_deduction = r->standard_deduction;
    in.itemized_total = r->itemized_total;
    in.use_itemized = r->use_itemized;
    in.guessed = r->guessed;
    in.doc_totals = r->doc_totals;
    in.se_half_in_agi = r->row("se_tax_half").deductible.value_or(0);
    in.ira_in_agi = r->row("ira").deductible.value_or(0);
    in.student_loan = r->row("student_loan").deductible.value_or(0);
    in.agi_typed = r->profile.agi_override.has_value();
    in.ira = r->ira;
    in.student_loan_paid = r->row("student_loan").amount;
    in.social_security = r->social_security;
    in.taxable_ss_in_agi = r->taxable_social_security;
    in.itemized_at = [computed = *r](double agi) { return tax::ItemizedAt(computed, agi); };
    in.force_itemize = r->profile.force_itemize;
    in.standard_spouse = r->standard_spouse;
    in.s1a = {r->row("tips").amount, r->row("overtime").amount, r->row("car_loan_interest").amount,
              r->profile.taxpayer_65, r->profile.spouse_65};
    in.nonitemizer_charity = r->nonitemizer_charity;
    in.qualified_dividends = r->qualified_dividends;
    in.net_capital_gain = r->net_capital_gain;
    in.investment_income = r->investment_income;
    in.unrecaptured_1250 = r->unrecaptured_1250;
    in.tax_exempt_interest = r->tax_exempt_interest;
    in.treasury_interest = r->treasury_interest;
    in.reit_dividends = r->reit_dividends;
    in.credit_input = r->credit_input;
    in.care_taxable_in_agi = r->care_benefits.taxable;
    in.form8814_tax = r->form8814_tax;
    in.children = r->children;
    // Pub 596 Worksheet 1, as far as the books tell it: taxable and
    // tax-exempt interest, dividends, net capital gain and rents.
    in.eitc_investment = r->investment_income + r->tax_exempt_interest;
    // A child's income the parents report is theirs (its dividends and
    // distributions are in the parts above; the rest is line 8z's).
    for (const tax::ChildIncome& c : r->children)
      if (c.elected) in.eitc_investment += c.f8814.line12;
    in.lived_apart = r->profile.lived_apart;
  }
  in.w2 = tax::MemberWages(ctx.book, year);
  in.house = householdInfo(ctx.book, year);
  in.ctc = taxdata::CTCFor(year);
  in.eitc = taxdata::EITCFor(year);
  // The linked books as the computation counts them, so the owner's
  // insurance and contributions the QBI carries are those its AGI took off.
  std::map<std::string, BizFigures> linked;
  for (const biz::OwnerPart& o : biz::OwnerParts(ctx, year, prof, in.house.household, in.w2))
    linked.try_emplace(o.book, BizFigures{o.net, o.owner.retire + o.owner.health, o.wages, o.who == 1, o.guaranteed});
  in.schedule_c = [linked = std::move(linked)](const modules::Ctx&, const ledger::Book& b, int) {
    auto it = linked.find(b.info().id);
    return it == linked.end() ? BizFigures{} : it->second;
  };
  GatherEstimates(ctx, year, prof.links, in);
  in.fed_tax = tax::FedTax;
  in.se_tax = [](int y, double net, double ss_wages) {
    biz::SEResult r = biz::SETax(y, net, ss_wages);
    return std::pair{r.tax, r.half};
  };
  // Last year as these books give it: its own projection, without a safe
  // harbor of its own.
  in.last_year = [&ctx, year]() -> std::optional<LastYearTax> {
    if (!holdsYear(ctx, year - 1)) return std::nullopt;
    Inputs before = Gather(ctx, year - 1);
    before.last_year = nullptr;
    const Projection q = Project(ctx, year - 1, before);
    return LastYearTax{year - 1,
                       std::max(0.0, q.total_tax - q.refundable_credits - q.education_refundable - q.eitc_possible),
                       q.agi};
  };
  return in;
}

bool holdsYear(const modules::Ctx& ctx, int year) {
  for (const tax::TaxDoc& d : ledger::RecAll<tax::TaxDoc>(ctx.book, "taxdoc"))
    if (d.year == year && d.status == "confirmed") return true;
  for (const Job& j : GetPlan(ctx.book, year).jobs)
    if (j.who == "self" || j.who == "spouse") return true;
  // Entries of the year in books that were kept from its first month.
  const std::string y = std::to_string(year);
  const auto from = ledger::detail::DateKey::Of(y + "-01-01"), january = ledger::detail::DateKey::Of(y + "-01-31"),
             to = ledger::detail::DateKey::Of(y + "-12-31");
  auto kept = [&](const ledger::Book& b) {
    bool early = false, in = false;
    for (const ledger::detail::EntryRow& r : b.entry_index().rows()) {
      const auto d = r.date();
      early = early || d <= january;
      in = in || (d >= from && d <= to);
      if (early && in) return true;
    }
    return false;
  };
  if (kept(ctx.book)) return true;
  for (const tax::Link& l : tax::GetProfile(ctx.book, year).links)
    if (auto it = ctx.books.find(l.book); it != ctx.books.end() && it->second && kept(*it->second)) return true;
  return false;
}

Projection Project(const modules::Ctx& ctx, int year) { return Project(ctx, year, Gather(ctx, year)); }

Projection ProjectFigures(const modules::Ctx& ctx, int year) {
  Inputs in = Gather(ctx, year);
  in.last_year = nullptr;
  return Project(ctx, year, in);
}

namespace {

// Form 2441 line 26 at the projected earnings (each one's pay and business
// earnings less the half of the SE tax): the dependent care benefits that
// are wages, in place of those the computation's AGI holds. A typed AGI or
// last year's keeps what it has. Adds them to the AGI being built `b`, and
// their line after the wages.
double careBenefits(Projection& p, const Inputs& in, int year, bool from_books, const double wagesOf[2],
                    const double seOf[2], const double halfOf[2], double& b) {
  if (!from_books || in.agi_typed) return 0;
  tax::CreditInput ci = in.credit_input;
  ci.earned_self = wagesOf[0] + std::max(0.0, seOf[0] - halfOf[0]);
  ci.earned_spouse = wagesOf[1] + std::max(0.0, seOf[1] - halfOf[1]);
  const double taxable = tax::CareBenefitsOf(p.filing_status, year, ci).taxable;
  b += taxable - in.care_taxable_in_agi;
  p.care_benefits_taxable = std::round(taxable);
  if (p.care_benefits_taxable != 0) {
    auto at = std::find_if(p.income.begin(), p.income.end(), [](const Item& i) {
      return i.label.en != kWages.en && i.label.en != kWagesW2.en && i.label.en != "Wages";
    });
    p.income.insert(at, Item{kCareBenefits, p.care_benefits_taxable, std::nullopt});
  }
  return taxable;
}

// Step 15's earned income credit (Form 1040 line 27): EIC Worksheet A over
// the year's table at the projected earned income and AGI, for the
// children who qualify; the investment income the limit reads is the
// books' (none for an estimate from last year's AGI).
void earnedIncomeCredit(Projection& p, const Inputs& in, int year) {
  p.eitc_investment = std::round(p.basis == "last_year" ? 0 : in.eitc_investment);
  const EitcEstimate eitc = eitcEstimate(in.eitc, p.kids, in.house.household, year, p.filing_status, p.earned, p.agi,
                                         p.eitc_investment, in.lived_apart);
  p.eitc_possible = eitc.credit;
  p.eitc_children = eitc.children;
  p.eitc_kids = eitc.names;
  if (eitc.credit == 0 && !eitc.reason.en.empty()) {
    p.eitc_reason = eitc.reason;
    p.eitc_why = eitc.why;
  }
}

// The notes of a young family's return: the dependent care benefits that
// became wages, and each dependent's own income (Forms 8615 and 8814).
void familyNotes(Projection& p, const Inputs& in, bool from_books) {
  if (p.care_benefits_taxable > 0) {
    const std::string t = usd(p.care_benefits_taxable);
    p.notes.push_back(Bi{"受抚养人照顾福利（W-2 第 10 栏）超过能免税的部分（托儿费和夫妻各自工作收入中最少的）：" + t +
                             " 算作工资（Form 2441 第 26 行 → 1040 第 1e 行），也算工作收入。",
                         "Dependent care benefits (W-2 box 10) above what may be left out (the smallest of the care "
                         "costs and each spouse's earnings): " +
                             t + " is wages (Form 2441 line 26 → 1040 line 1e) and earned income."});
  }
  if (!from_books) return;
  for (const tax::ChildIncome& c : in.children)
    if (!c.note.en.empty()) p.notes.push_back(c.note);
}

}  // namespace

// Projection of this year's Form 1040 refund; the steps are numbered as the
// worksheet behind the refund-estimate page.
Projection Project(const modules::Ctx& ctx, int year, const Inputs& in) {
  const Plan& plan = in.plan;
  const base::Time today = ctx.now.local();
  Projection p;
  // 1. Start.
  p.year = year;
  p.filing_status = in.filing_status;
  p.state = in.house.state;
  p.household_size = in.house.size;
  p.kids = in.house.kids;
  p.guessed = in.guessed;
  // The year whose tables the figures use, and the latest the tables hold
  // (the greatest year any later year falls back to), for the page to say so.
  p.tables_year = taxdata::FedBrackets(year).year;
  p.tables_latest = taxdata::FedBrackets(9999).year;

  // 2. Jobs of the taxpayer and the spouse; each job is one employer. A
  // separate return holds the filer's own income only.
  const bool mfs = p.filing_status == "mfs";
  double f = 0, g = 0, s = 0, h = 0, b = 0, e = 1;
  double wagesOf[2] = {0, 0};  // W-2 wages of the self and the spouse
  double fedOf[2] = {0, 0};
  bool jobOf[2] = {false, false};
  bool spouse_job = false;
  std::vector<double> employers;
  bool own_job = false;
  for (const auto& job : plan.jobs) {
    if (job.who != "self" && job.who != "spouse") continue;
    const int who = job.who == "spouse" ? 1 : 0;
    if (who == 1) spouse_job = true;
    if (who == 1 && mfs) continue;
    Annual a = annual(job);
    fedOf[who] += a.fed;
    s += a.state;
    h = std::max(h, a.uncertainty);
    wagesOf[who] += a.gross;
    jobOf[who] = true;
    employers.push_back(a.gross);
    own_job = true;
  }

  // 3. Basis. A plan holding only children's jobs keeps the label "jobs"
  // but takes its figures as if it had none, so confirmed W-2s still count.
  // The computation's AGI already took off half the SE tax of the linked
  // books and the IRA deduction at its own income: both are worked out
  // again below at the projected income (a typed AGI keeps its IRA).
  // The student loan interest and the taxable Social Security benefits are
  // worked out again too. Each person's pay is the jobs typed for them, else
  // their confirmed W-2s, else (without any W-2) the books' wages line, the
  // self's; its withholding goes with it, beside the withholding of the
  // other documents (1099-R box 4 and the like).
  double W = at(in.doc_totals, "1040:1a");
  tax::W2Wages w2 = in.w2;
  if (W > 0 && !w2.documents) {
    // Documents' wages without a split by person: all of them the self's.
    w2 = tax::W2Wages{};
    w2.self = W;
    w2.self_withheld = at(in.doc_totals, "1040:25");
    w2.self_employers = {W};
    w2.documents = true;
  }
  double A = in.agi;
  double A0 = A + in.se_half_in_agi +
              (in.agi_typed ? 0 : in.ira_in_agi + in.student_loan - in.taxable_ss_in_agi);
  const double booksWages = w2.documents ? 0 : w2.self;
  const bool paid = own_job || W > 0 || booksWages != 0;
  bool from_books = true;
  if (paid) {
    const double docWages[2] = {w2.self, mfs ? 0 : w2.spouse};
    const double docFed[2] = {w2.self_withheld, mfs ? 0 : w2.spouse_withheld};
    const std::vector<double>* docEmployers[2] = {&w2.self_employers, &w2.spouse_employers};
    for (int who : {0, 1}) {
      if (jobOf[who] || (who == 1 && (mfs || !w2.documents))) continue;
      wagesOf[who] = docWages[who];
      fedOf[who] = docFed[who];
      employers.insert(employers.end(), docEmployers[who]->begin(), docEmployers[who]->end());
    }
    f = wagesOf[0] + wagesOf[1];
    const double w2Fed = w2.documents ? w2.self_withheld + w2.spouse_withheld : 0;
    g = fedOf[0] + fedOf[1] + std::max(0.0, at(in.doc_totals, "1040:25") - w2Fed);
    b = A0 - (W > 0 ? W : booksWages) + f;
    if (!own_job && W > 0) h = 0.03;
  } else if (!plan.last.agi || A != 0) {
    b = A0;
    g = at(in.doc_totals, "1040:25") + (w2.documents ? 0 : w2.self_withheld);
  } else {
    b = modules::Dollars(*plan.last.agi);
    h = 0.2;
    from_books = false;
    p.notes.push_back(Bi{"没有今年的工资数字，先用去年的 AGI 估算。", "No wages for this year yet — using last year's AGI."});
  }
  // A tip's deferral to a 401(k): box 1 wages less by it, within them. A
  // typed AGI stands for pay the books may not show: what the wages known
  // here do not take, it takes, as the wages in it would.
  for (int who : {0, 1}) {
    const double want = std::max(0.0, in.change.deferral[who]);
    const double less = std::min(want, std::max(0.0, wagesOf[who]));
    wagesOf[who] -= less;
    f -= less;
    b -= less;
    if (in.agi_typed) b -= std::min(want - less, std::max(0.0, b));
  }
  if (!own_job) {
    // Without jobs of their own, the W-2s (boxes 17 and 19) give the state
    // withholding.
    s = at(in.doc_totals, "ded:state_income_tax");
  }
  if (!plan.jobs.empty()) {
    p.basis = "jobs";
  } else if (W > 0) {
    p.basis = "documents";
  } else if (!plan.last.agi || A != 0) {
    p.basis = "books";
  } else {
    p.basis = "last_year";
  }

  // 4. Wages line, unless the books' own wages line stands for them.
  const bool replaced = own_job || W > 0;
  if (f > 0 && replaced) p.income.push_back(Item{own_job ? kWages : kWagesW2, std::round(f), std::nullopt});
  // The table then goes from wages to AGI line by line: the income lines and
  // adjustments of the books' AGI, less the wages the line above replaces and
  // the linked businesses, which get their own (full-year) lines below.
  const bool booksAGI = own_job || W > 0 || !plan.last.agi || A != 0;
  auto linked = [&](const Bi& label) {
    for (const auto& link : in.links) {
      auto it = ctx.books.find(link.book);
      if (it != ctx.books.end() && it->second && label.en == "Business: " + it->second->info().name) return true;
    }
    return false;
  };
  for (const auto& part : booksAGI ? in.agi_parts : std::vector<tax::AGIPart>{}) {
    if ((replaced && (part.kind == "wages" || part.label.en == "Wages")) || linked(part.label)) continue;
    if (part.kind == "social_security" && !in.agi_typed) continue;
    // Worked again below at the projected earnings.
    if (part.kind == "care_benefits" && !in.agi_typed) continue;
    double amount = part.amount;
    // The half of SE tax, the IRA deduction and the student loan interest in
    // the books' adjustments are worked out again below at the projected
    // income and get lines of their own.
    if (part.kind == "adjustments") {
      amount += in.se_half_in_agi + (in.agi_typed ? 0 : in.ira_in_agi + in.student_loan);
      if (std::fabs(amount) < 0.005) continue;
    }
    p.income.push_back(Item{part.label, amount, std::nullopt});
  }

  // 5. Extrapolation of the books so far to a full year.
  int day = day_of_year(today);
  if (year == today.year() && day < 360 && !in.links.empty()) p.books_day = day;
  if (plan.annualize && year == today.year() && day < 360) e = 365.0 / std::max(day, 30);
  p.projected = e > 1 && !in.links.empty();

  // 6. Linked business books, each person's apart (Schedule SE is each
  // owner's own). Their QBI waits for step 10's half of the SE tax.
  double seOf[2] = {0, 0};
  double profitOf[2] = {0, 0};  // each person's self-employment earnings, losses left out
  struct Business {
    int who;
    double net, less, wages;  // net and wages by the share and extrapolated; less yearly
    std::string name;
  };
  std::vector<Business> businesses;
  for (const auto& link : in.links) {
    auto it = ctx.books.find(link.book);
    if (it == ctx.books.end() || !it->second || !in.schedule_c) continue;
    double share = link.pct == 0 ? 1 : link.pct / 100;
    BizFigures c = in.schedule_c(ctx, *it->second, year);
    const std::string& name = it->second->info().name;
    // A partner's guaranteed payments are the partner's besides the share.
    const double mine = c.net * share + c.guaranteed;
    p.income.push_back(
        Item{Bi{"生意净利润：" + name, kBusinessNet + name}, std::round(mine * e), std::nullopt});
    b += (e - 1) * mine;
    const int who = c.spouse ? 1 : 0;
    seOf[who] += mine * e;
    profitOf[who] += std::max(0.0, mine * e);
    // The owner's insurance and contributions are yearly: taken off once,
    // as AGI takes them off.
    businesses.push_back({who, c.net * share * e, c.qbi_less, c.wages * share * e, name});
    if (e > 1) h = std::max(h, 0.15);
  }

  // 7. Extrapolation note.
  if (e > 1 && !in.links.empty()) {
    p.notes.push_back(Bi{"生意收入按今年到目前为止的记账推算全年（" + std::to_string(day) +
                             " 天）。季节性生意请在「其他」里调整。",
                         "Business income is extrapolated from the books so far this year. Adjust under “other” if "
                         "your business is seasonal."});
  }

  // 8. Self-employment kept outside these books.
  if (plan.self_emp != 0) {
    double v = modules::Dollars(plan.self_emp);
    p.income.push_back(Item{kOtherSE, v, std::nullopt});
    b += v;
    seOf[0] += v;
    profitOf[0] += std::max(0.0, v);
  }

  // 9. Other income.
  if (plan.other != 0) {
    double v = modules::Dollars(plan.other);
    p.income.push_back(Item{kOther, v, std::nullopt});
    b += v;
  }

  // 10. Self-employment tax (Schedule SE) of each person, the W-2 wages
  // using up the social security base first (line 8), and the deductible
  // half; then the IRA deduction at the income figured without it.
  double se_tax = 0, half = 0, se_income = 0;
  double halfOf[2] = {0, 0};
  for (int who : {0, 1}) {
    if (!(seOf[who] > 0) || !in.se_tax) continue;
    auto [t, hf] = in.se_tax(year, seOf[who], wagesOf[who]);
    se_tax += t;
    half += hf;
    halfOf[who] = hf;
    if (t > 0) se_income += 0.9235 * seOf[who];  // Schedule SE line 6, for Form 8959
  }
  // Each business's QBI is its profit less the deductions it carries (Form
  // 8995 instructions): among them the half of the SE tax deducted here,
  // which the owner's W-2 wages made smaller, shared among that owner's
  // profits in proportion. A loss is QBI too: the return nets them all.
  std::vector<tax::QBIBusiness> qbi;
  for (const Business& one : businesses) {
    const double halfHere =
        one.net > 0 && profitOf[one.who] > 0 ? halfOf[one.who] * one.net / profitOf[one.who] : 0;
    qbi.push_back({0.2 * (one.net - one.less - halfHere), one.wages});
  }
  const double se = seOf[0] + seOf[1];
  b -= half;
  const double careTaxable = careBenefits(p, in, year, from_books, wagesOf, seOf, halfOf, b);
  // A tip's adjustment to income (an HSA, work costs), and its IRA
  // contribution where the estimate keeps the AGI's own IRA deduction.
  b -= in.change.adjustment;
  if (!(from_books && !in.agi_typed)) b -= in.change.ira[0] + in.change.ira[1];
  // The taxable benefits at the income without them, the IRA deduction at
  // the income with them and within each person's compensation, the
  // benefits again after it, and the student loan interest phased out by the
  // AGI without it.
  double ira_deduction = 0, student_loan = 0, taxable_ss = 0;
  // The benefits worksheet adds the tax-exempt interest (its line 4).
  const double exempt = from_books ? in.tax_exempt_interest : 0;
  if (from_books && !in.agi_typed) {
    taxable_ss = tax::TaxableBenefits(p.filing_status, year, in.social_security, b + exempt);
    tax::IRAInput ira = in.ira;
    ira.self_compensation = wagesOf[0] + std::max(0.0, seOf[0] - halfOf[0]);
    ira.spouse_compensation = wagesOf[1] + std::max(0.0, seOf[1] - halfOf[1]);
    ira.self.contributions += in.change.ira[0];
    ira.spouse.contributions += in.change.ira[1];
    p.ira_magi = b + taxable_ss;
    ira_deduction = tax::IRADeduction(p.filing_status, year, b + taxable_ss, ira).total;
    if (ira_deduction > 0)
      taxable_ss = tax::TaxableBenefits(p.filing_status, year, in.social_security, b - ira_deduction + exempt);
    b += taxable_ss - ira_deduction;
    student_loan = tax::StudentLoanDeduction(p.filing_status, year, in.student_loan_paid, b);
    b -= student_loan;
    p.ira_deduction = ira_deduction;
    p.student_loan = student_loan;
  }

  // 11. AGI, wages, earned income.
  p.agi = std::round(b);
  p.se_tax_half = std::round(half);
  if (half != 0) p.income.push_back(Item{kHalfSE, -std::round(half), std::nullopt});
  if (taxable_ss != 0)
    p.income.push_back(Item{kTaxableSS, std::round(taxable_ss), std::nullopt});
  if (ira_deduction != 0)
    p.income.push_back(Item{kIRA, -std::round(ira_deduction), std::nullopt});
  if (student_loan != 0)
    p.income.push_back(Item{kStudentLoan, -std::round(student_loan), std::nullopt});
  // What the lines above do not name (an AGI typed over the estimate, rounding
  // to dollars) closes the gap, so the lines add up to AGI.
  double listed = 0;
  for (const auto& item : p.income) listed += item.value;
  if (booksAGI && !in.agi_parts.empty() && std::fabs(p.agi - listed) >= 1)
    p.income.push_back(Item{kRest, std::round(p.agi - listed), std::nullopt});
  p.wages = std::round(f);
  p.earned = std::round(std::max(se, 0.0) + f - half + careTaxable);
  for (int who : {0, 1}) p.compensation[who] = wagesOf[who] + std::max(0.0, seOf[who] - halfOf[who]);

  // 12. Deduction, Schedule 1-A at the projected AGI, the QBI deduction
  // within its limits, and taxable income.
  // Schedule A's floors and caps at the projected AGI; on a separate return
  // the spouse's 65/blind additions only for a spouse without income.
  double C = in.standard_deduction;
  if (mfs && spouse_job) C -= in.standard_spouse;
  const double itemized = in.itemized_at ? in.itemized_at(p.agi) : in.itemized_total;
  if (in.itemized_at ? (itemized > C || in.force_itemize) : in.use_itemized) {
    C = itemized;
    p.itemized = true;
  }
  p.deduction = std::round(C);
  const double qd = from_books ? in.qualified_dividends : 0;
  const double ncg = from_books ? in.net_capital_gain : 0;
  tax::S1AResult s1a = tax::Schedule1A(p.filing_status, year, p.agi, in.s1a);
  for (const auto& [k, v] : s1a.values) p.schedule_1a[k] = std::round(v);
  p.schedule_1a_total = std::round(s1a.total);
  const double before_qbi = p.agi - C - s1a.total - in.nonitemizer_charity - in.change.deduction;
  const double reit = from_books ? in.reit_dividends : 0;
  const tax::QBIResult qr = tax::QBIDeduction(p.filing_status, year, before_qbi, qd + ncg, qbi, reit);
  const double q = qr.deduction;
  p.qbi_deduction = std::round(q);
  if (!businesses.empty() || reit > 0) {
    Projection::Form8995 f;
    double total = 0;
    for (size_t i = 0; i < businesses.size(); ++i) {
      const double one = qbi[i].component / 0.2;
      f.businesses.push_back({Bi{businesses[i].name, businesses[i].name}, std::round(one)});
      total += one;
    }
    f.total = std::round(std::max(0.0, total));
    f.reit = std::round(reit);
    f.reit_component = std::round(qr.reit);
    f.component = std::round(qr.components + qr.reit);
    f.taxable_before = std::round(before_qbi);
    f.net_capital_gain = std::round(qd + ncg);
    f.income_limit = std::round(qr.income_limit);
    f.deduction = p.qbi_deduction;
    const taxdata::Worksheets w = taxdata::Sheets(year).value;
    // A status the table lacks takes the single filer's threshold, as the deduction does.
    auto th = w.QBIThreshold.find(p.filing_status);
    if (th == w.QBIThreshold.end()) th = w.QBIThreshold.find("single");
    f.form_a = th != w.QBIThreshold.end() && before_qbi > th->second;
    p.qbi = std::move(f);
  }
  p.taxable = std::max(0.0, std::round(before_qbi - q));

  // 13. Income tax (by the capital-gain worksheet when qualified dividends
  // or net capital gain are in it: the Schedule D Tax Worksheet with an
  // unrecaptured section 1250 gain, which it taxes at up to 25 %),
  // self-employment tax, the additional Medicare tax and the net investment
  // income tax.
  if (qd + ncg > 0) {
    p.cap_gain = tax::CapitalGainTax(p.filing_status, year, p.taxable, qd, ncg, from_books ? in.unrecaptured_1250 : 0);
    p.income_tax = p.cap_gain->tax;
  } else {
    p.income_tax = in.fed_tax ? in.fed_tax(p.filing_status, year, p.taxable) : 0;
  }
  // Form 8814's tax on a child's income the parents report: line 16 too.
  p.form8814_tax = from_books ? std::round(in.form8814_tax) : 0;
  p.income_tax += p.form8814_tax;
  p.se_tax = std::round(se_tax);
  tax::Form8959 medicare = tax::AddlMedicare(p.filing_status, year, employers, se_income);
  p.addl_medicare = std::round(medicare.tax);
  p.addl_medicare_withheld = std::round(medicare.withheld);
  p.niit = std::round(tax::NIIT(p.filing_status, year, from_books ? in.investment_income : 0, p.agi));

  // 14. The care and education credits (Schedule 3 lines 2 and 3) at the
  // projected AGI and each one's earned income, against the tax first (the
  // child credit's limit worksheet takes them off before it); then the child
  // tax credit and credit for other dependents.
  {
    tax::CreditInput ci = in.credit_input;
    if (!in.agi_typed) {
      ci.earned_self = wagesOf[0] + std::max(0.0, seOf[0] - halfOf[0]);
      ci.earned_spouse = wagesOf[1] + std::max(0.0, seOf[1] - halfOf[1]);
    }
    p.credit_figures = tax::WorkCredits(p.filing_status, year, p.agi, ci);
    tax::LimitCredits(p.credit_figures, p.income_tax);
    p.foreign_credit = std::round(p.credit_figures.foreign.allowed);
    p.care_credit = std::round(p.credit_figures.care.allowed);
    p.education_credit = std::round(p.credit_figures.education.allowed);
    p.education_refundable = std::round(p.credit_figures.education.refundable);
  }
  // A tip's Saver's Credit (Schedule 3 line 4): within the tax the care and
  // education credits leave (Form 8880 line 11), before the child credits,
  // whose limit it lowers (Schedule 8812 Credit Limit Worksheet A).
  const double before_savers = p.income_tax - p.foreign_credit - p.care_credit - p.education_credit;
  p.savers_credit = std::round(std::min(std::max(0.0, in.change.savers), std::max(0.0, before_savers)));
  const double taxLeft = std::max(0.0, before_savers - p.savers_credit);
  int u17 = 0, older = 0;
  for (const auto& k : p.kids) (k.age < 17 ? u17 : older)++;
  int dependents = in.house.household ? static_cast<int>(in.house.household->dependents.size()) : 0;
  int other = older + std::max(0, dependents - static_cast<int>(p.kids.size()));
  double J = u17 * in.ctc.PerChild + other * in.ctc.OtherDep;
  // Schedule 8812 line 9: the joint threshold is for "mfj" alone.
  double threshold = p.filing_status == "mfj" ? in.ctc.POMFJ : in.ctc.POSingle;
  if (p.agi > threshold) J = std::max(0.0, J - std::ceil((p.agi - threshold) / 1000) * 50);
  double K = std::min(J, taxLeft);
  double R = std::min(J - K, in.ctc.Refundable * u17);
  double L = std::max(0.0, (p.earned - 2500) * 0.15);
  double M = std::min(R, L);
  p.credits = std::round(K);
  p.refundable_credits = std::round(M);

  // 15. Total tax, payments, refund. The employers' additional Medicare
  // withholding counts as federal withholding (Form 1040 line 25c).
  // The estimated payments: a figure typed on the refund estimate page, else
  // those booked in the household's books and the documents (CountEstimates).
  p.total_tax = std::round(p.income_tax - p.foreign_credit - p.care_credit - p.education_credit - p.savers_credit -
                           K + p.se_tax + p.addl_medicare + p.niit);
  p.withheld = std::round(g + medicare.withheld);
  CountEstimates(in, plan, p);
  earnedIncomeCredit(p, in, year);
  p.refund = std::round(p.withheld + p.estimated_paid + p.eitc_possible + p.refundable_credits +
                        p.education_refundable - p.total_tax);

  // 16. Likely range, in steps of $50.
  double V = 50 * std::round((150 + 0.5 * h * (p.total_tax + p.withheld)) / 50);
  p.range_lo = 50 * std::round((p.refund - V) / 50);
  p.range_hi = 50 * std::round((p.refund + V) / 50);

  // 18. State, without the Treasury interest.
  p.treasury_interest = from_books ? in.treasury_interest : 0;
  p.tax_exempt_interest = exempt;
  if (const auto& hh = in.house.household; hh && hh->move) {
    // Each state's part of the year; the W-2s' state rows where they give
    // the wages (a separate return holds the filer's own).
    std::map<std::string, tax::W2Wages::StateTotal> rows;
    if (!own_job) {
      rows = in.w2.self_states;
      if (!mfs)
        for (const auto& [st, t] : in.w2.spouse_states) {
          rows[st].wages += t.wages;
          rows[st].tax += t.tax;
        }
    }
    partYearStates(p, *hh->move, year, s, h, plan, dependents, f, rows, in.change);
  } else {
    stateTax(p, p.state, year, s + StateEstimates(p, plan), h, plan, dependents, in.change);
  }

  // 19. Last year's refund (negative: amount owed).
  if (plan.last.refund) {
    p.last_refund = modules::Dollars(*plan.last.refund);
  } else if (plan.last.owed) {
    p.last_refund = -modules::Dollars(*plan.last.owed);
  }

  // 20. Reasons, safe harbor, W-4, thresholds.
  whyChanged(p, plan);
  safeHarbor(p, ctx.now, plan, in.last_year);
  w4Hint(p, ctx.now);
  p.phaseouts = phaseouts(ctx, p, in.house.household);

  // 21. Notes.
  EstimateNotes(in, p, p.notes);
  for (const Bi& n : p.credit_figures.notes) p.notes.push_back(n);
  familyNotes(p, in, from_books);
  if (!p.itemized && in.itemized_total > 0) {
    p.notes.push_back(Bi{"用标准扣除（比逐项扣除多）。", "Using the standard deduction (larger than itemizing)."});
  }
  p.notes.push_back(Bi{"工资是毛收入；401(k)、HSA 等税前扣款没有扣掉的话，估出来的税会偏高、退税偏少。",
                       "Wages are gross; if 401(k) / HSA pre-tax deductions are not taken out, tax is overstated and "
                       "the refund understated."});
  return p;
}

void stateTax(Projection& p, std::string_view state, int year, double s, double h, const Plan& plan,
              int dependents, const tax::TipChange& change) {
  p.state_withheld = std::round(s + modules::Dollars(plan.est_state));
  std::string st(state);
  if (st.empty()) {
    p.state_note = Bi{"家庭成员里没填州，州税没有估算。", "No state on your household profile — state tax not estimated."};
    return;
  }
  if (taxdata::NoIncomeTax(st)) {
    p.state_note = Bi{st + " 没有州个人所得税。", st + " has no state income tax."};
    p.state_refund = p.state_withheld;
    return;
  }
  // Interest on U.S. Treasury obligations is no income of a state (31
  // U.S.C. 3124): New York subtracts it (IT-201 line 28), and so does the
  // rough estimate of the others.
  const double treasury = std::max(0.0, p.treasury_interest);
  const double agi = p.agi - treasury;
  // IT-201 line 39 of the year's table: the tax table, the rate schedule
  // and, above the threshold AGI, the supplemental tax; the federal AGI
  // less the Treasury interest stands in for the New York one. Another
  // state: its typical rate (0 for a state the table lacks).
  p.state_tax = std::round(StateIncomeTax(st, p, year, agi, p.deduction, dependents, change).value_or(0));
  if (st == "NY") {
    p.state_note = Bi{"纽约州税按税率表估算；纽约市、扬克斯居民另有城市税，没有算进去。",
                      "NY tax from the state rate table; NYC / Yonkers resident tax is not included."};
  } else {
    p.state_note = Bi{st + " 州税按大致税率估算，只供参考。", st + " tax is a rough estimate from a typical rate."};
  }
  if (treasury > 0) {
    p.state_note.zh += "美国国债利息 " + usd(treasury) + " 州不征税，没有算进州税。";
    p.state_note.en += " U.S. Treasury interest of " + usd(treasury) + " is not taxed by the state and is left out.";
  }
  p.state_refund = std::round(p.state_withheld - p.state_tax);
  p.state_range = 50 * std::round((h * p.state_tax + 100) / 50);
}

void whyChanged(Projection& p, const Plan& plan) {
  if (!p.last_refund) return;
  if (std::fabs(p.refund - *p.last_refund) < 200) {
    p.why = {Bi{"和去年差不多。", "About the same as last year."}};
    return;
  }
  if (plan.last.agi) {
    double last_agi = modules::Dollars(*plan.last.agi);
    if (std::fabs(p.agi - last_agi) > 2000) {
      if (p.agi > last_agi) {
        std::string d = usd(p.agi - last_agi);
        p.why.push_back(Bi{"今年收入比去年多约 " + d + "，税也跟着多。", "Income is up about " + d + ", so tax is higher."});
      } else {
        std::string d = usd(last_agi - p.agi);
        p.why.push_back(Bi{"今年收入比去年少约 " + d + "。", "Income is down about " + d + "."});
      }
    }
  }
  if (plan.last.payments) {
    double last_paid = modules::Dollars(*plan.last.payments);
    double paid = p.withheld + p.estimated_paid;
    if (std::fabs(paid - last_paid) > 500) {
      std::string d = usd(std::fabs(paid - last_paid));
      if (paid < last_paid) {
        p.why.push_back(Bi{"今年预扣 / 预缴的税比去年少约 " + d + "。",
                           "Withholding / estimated payments are about " + d + " lower than last year."});
      } else {
        p.why.push_back(Bi{"今年预扣 / 预缴的税比去年多约 " + d + "。",
                           "Withholding / estimated payments are about " + d + " higher than last year."});
      }
    }
  }
  if (p.why.empty()) {
    p.why.push_back(Bi{"可能是扣除、抵免或家庭情况变了，请对照去年的报税表。",
                       "Likely deductions, credits or household changes — compare with last year's return."});
  }
}

namespace detail {

base::Result<Json> OutlookCalc(const modules::Ctx& ctx, const modules::Query& query) {
  int year = modules::Year(query, ctx.now);
  // Keys in ascending order.
  Json out = Json::object();
  out["last_plan"] = GetPlan(ctx.book, year - 1);
  out["plan"] = GetPlan(ctx.book, year);
  // "annualize=0" keeps the books of a year still running as they stand
  // (the tax package's filing figures), whatever the plan says.
  Inputs in = Gather(ctx, year);
  if (auto it = query.find("annualize"); it != query.end() && !it->second.empty() && it->second.front() == "0")
    in.plan.annualize = false;
  out["projection"] = Project(ctx, year, in);
  return out;
}

}  // namespace detail
}  // namespace qv::outlook
