// The projection with stand-in tax and business figures, the state
// estimate, the comparison with last year and the calculation "outlook".
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using testing::TestBook;

base::Time Day(int y, int m, int d) { return base::Time::from_unix(base::days_from_civil(y, m, d) * 86400 + 43200); }

// Inputs with a flat 10 % federal tax, no self-employment tax and no
// linked book figures unless a test sets them.
Inputs Stand() {
  Inputs in;
  in.filing_status = "single";
  in.ctc.PerChild = 2200;
  in.ctc.Refundable = 1700;
  in.ctc.POSingle = 200000;
  in.ctc.POMFJ = 400000;
  in.ctc.OtherDep = 500;
  in.eitc.Max = {600, 4000, 7000, 8000};
  in.eitc.EndSingle = {19000, 50000, 57000, 61000};
  in.eitc.EndMFJ = {26000, 57000, 64000, 68000};
  in.eitc.RateIn = {0.0765, 0.34, 0.4, 0.45};
  in.eitc.RateOut = {0.0765, 0.1598, 0.2106, 0.2106};
  in.fed_tax = [](std::string_view, int, double taxable) { return std::round(taxable * 10) / 100; };
  in.se_tax = [](int, double net, double) { return std::pair{net * 0.1, net * 0.05}; };
  in.schedule_c = [](const modules::Ctx&, const ledger::Book&, int) { return BizFigures{10000}; };
  return in;
}

Job Monthly(std::string who = "self") {
  Job j;
  j.who = std::move(who);
  j.mode = "monthly";
  j.gross = 500000;
  j.fed = 40000;
  j.state = 20000;
  return j;
}

// Half-width of the likely range for uncertainty h (the refund of these
// cases is a multiple of 50).
double Width(const Projection& p) { return p.range_hi - p.refund; }
double WidthFor(double h, const Projection& p) { return 50 * std::round((150 + 0.5 * h * (p.total_tax + p.withheld)) / 50); }

TEST(Project, IncomeBasis) {
  TestBook book;
  auto ctx = book.Ctx(Day(2025, 6, 15));

  Inputs jobs = Stand();
  jobs.plan.jobs = {Monthly()};
  Projection p = Project(ctx, 2025, jobs);
  EXPECT_EQ(p.basis, "jobs");
  EXPECT_EQ(p.wages, 60000);
  ASSERT_FALSE(p.income.empty());
  EXPECT_EQ(p.income[0].label.en, "Wages (full-year estimate)");
  EXPECT_EQ(p.income[0].value, 60000);
  EXPECT_EQ(p.withheld, 4800);
  EXPECT_EQ(p.agi, 60000);
  EXPECT_EQ(Width(p), WidthFor(0.15, p));

  Inputs docs = Stand();
  docs.agi = 52000;
  docs.doc_totals = {{"1040:1a", 52000}, {"1040:25", 6000}};
  p = Project(ctx, 2025, docs);
  EXPECT_EQ(p.basis, "documents");
  EXPECT_EQ(p.wages, 52000);
  EXPECT_EQ(p.withheld, 6000);
  EXPECT_EQ(std::fabs(p.range_hi - p.refund - WidthFor(0.03, p)) <= 25, true);

  // A child's job changes no figure; only the label says "jobs".
  Inputs kid = docs;
  kid.plan.jobs = {Monthly("m3")};
  p = Project(ctx, 2025, kid);
  EXPECT_EQ(p.basis, "jobs");
  EXPECT_EQ(p.wages, 52000);
  EXPECT_EQ(p.withheld, 6000);
  EXPECT_EQ(p.agi, 52000);

  // Jobs replace the documents' wages.
  Inputs both = docs;
  both.plan.jobs = {Monthly()};
  p = Project(ctx, 2025, both);
  EXPECT_EQ(p.agi, 60000);
  EXPECT_EQ(p.withheld, 4800);

  Inputs last = Stand();
  last.plan.last.agi = 8000000;
  p = Project(ctx, 2025, last);
  EXPECT_EQ(p.basis, "last_year");
  EXPECT_EQ(p.agi, 80000);
  ASSERT_FALSE(p.notes.empty());
  EXPECT_EQ(p.notes[0].en, "No wages for this year yet — using last year's AGI.");
  EXPECT_EQ(p.notes.back().en.substr(0, 16), "Wages are gross;");

  p = Project(ctx, 2025, Stand());
  EXPECT_EQ(p.basis, "books");
  EXPECT_EQ(p.agi, 0);
  EXPECT_EQ(p.notes.size(), 1u);
}

// The table of the refund estimate goes from wages to AGI line by line: the
// books' income lines and adjustments each have a line, the wages the plan's
// jobs or the documents replace do not come twice, and the lines add up to AGI.
TEST(Project, ListsEachLineBetweenWagesAndAGI) {
  TestBook book;
  auto ctx = book.Ctx(Day(2025, 6, 15));
  Inputs in = Stand();
  in.agi = 52000 + 1200 - 2500;
  in.agi_parts = {{{"W-2 工资", "Wages"}, 52000}, {{"应税利息", "Taxable interest"}, 1200},
                  {{"减：调整项", "Less: adjustments"}, -2500}};
  in.doc_totals = {{"1040:1a", 52000}};
  auto labels = [](const Projection& p) {
    std::vector<std::string> out;
    for (const auto& i : p.income) out.push_back(i.label.en);
    return out;
  };
  auto sum = [](const Projection& p) {
    double s = 0;
    for (const auto& i : p.income) s += i.value;
    return s;
  };

  // W-2s give the year's wages: no estimate.
  Projection docs = Project(ctx, 2025, in);
  EXPECT_EQ(labels(docs), (std::vector<std::string>{"Wages (W-2s)", "Taxable interest", "Less: adjustments"}));
  EXPECT_EQ(docs.agi, 50700);
  EXPECT_EQ(sum(docs), docs.agi);

  // Jobs replace the documents' wages: the books' wages line stays out.
  Inputs jobs = in;
  jobs.plan.jobs = {Monthly()};
  Projection j = Project(ctx, 2025, jobs);
  EXPECT_EQ(labels(j), (std::vector<std::string>{"Wages (full-year estimate)", "Taxable interest", "Less: adjustments"}));
  EXPECT_EQ(j.agi, 60000 + 1200 - 2500);
  EXPECT_EQ(sum(j), j.agi);

  // Without documents the books' own wages are a line of their own.
  Inputs books = in;
  books.doc_totals.clear();
  Projection b = Project(ctx, 2025, books);
  EXPECT_EQ(labels(b), (std::vector<std::string>{"Wages", "Taxable interest", "Less: adjustments"}));
  EXPECT_EQ(sum(b), b.agi);

  // The half of SE tax and the IRA deduction inside the books' adjustments
  // are worked out again at the projected income: each is listed once, on a
  // line of its own, and the books' adjustments line keeps only the rest.
  Inputs redone = books;
  redone.agi_parts[2] = {{"减：调整项", "Less: adjustments"}, -9500, "adjustments"};
  redone.agi = 52000 + 1200 - 9500;
  redone.se_half_in_agi = 2000;
  redone.ira_in_agi = 5000;
  redone.ira.known = true;
  redone.ira.self = {5000, false, false};
  redone.plan.self_emp = 2000000;
  Projection r = Project(ctx, 2025, redone);
  EXPECT_EQ(labels(r), (std::vector<std::string>{"Wages", "Taxable interest", "Less: adjustments",
                                                 "Other self-employment (not in these books)",
                                                 "Less: half of self-employment tax", "Less: traditional IRA deduction"}));
  EXPECT_EQ(r.income[2].value, -2500);
  EXPECT_EQ(r.income[5].value, -5000);
  EXPECT_EQ(sum(r), r.agi);

  // An AGI typed over the estimate: one more line closes the gap.
  Inputs typed = in;
  typed.agi = 60000;
  Projection t = Project(ctx, 2025, typed);
  EXPECT_EQ(labels(t).back(), "Other adjustments");
  EXPECT_EQ(t.income.back().value, 60000 - 50700);
  EXPECT_EQ(sum(t), t.agi);
}

// The lines the estimate makes itself name the form line they stand for, so
// the tax package puts them there; a line of the books' own names none (it
// keeps the books' line), and what cannot be told apart says so by its line.
TEST(Project, TheLinesTheEstimateMakesNameTheirFormLines) {
  TestBook book;
  auto ctx = book.Ctx(Day(2025, 6, 15));
  Inputs in = Stand();
  in.agi = 52000 + 1200 - 2500;
  in.agi_parts = {{{"W-2 工资", "Wages"}, 52000, "wages"}, {{"应税利息", "Taxable interest"}, 1200, "interest"},
                  {{"减：调整项", "Less: adjustments"}, -2500, "adjustments"}};
  in.doc_totals = {{"1040:1a", 52000}};
  in.plan.self_emp = 2000000;
  in.plan.other = 150000;
  const Projection p = Project(ctx, 2025, in);
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const Item& i : p.income) {
    EstimateLine at = LineOf(i);
    got[i.label.en] = {at.kind, at.line};
  }
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"Wages (W-2s)", {"wages", "1040:1a"}},
      {"Taxable interest", {"", ""}},
      {"Less: adjustments", {"", ""}},
      {"Other self-employment (not in these books)", {"business", "C:31"}},
      {"Interest, dividends, other", {"", "1040:2b/3b/S1:8z"}},
      {"Less: half of self-employment tax", {"adjustments", "S1:15"}},
  };
  EXPECT_EQ(got, want);

  // The others by their labels: Social Security's taxable part, the IRA
  // deduction, the student loan interest, a linked business's net (its
  // line is the books'), and the gap to a typed AGI, which is no line.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Taxable Social Security", "social_security", "1040:6b"},
      {"Less: traditional IRA deduction", "adjustments", "S1:20"},
      {"Less: student loan interest", "adjustments", "S1:21"},
      {"Business net: Shop", "business", ""},
      {"Other adjustments", "", "AGI:rest"},
  };
  for (const auto& [en, kind, line] : cases) {
    const EstimateLine at = LineOf(Item{modules::Bi{en, en}, 1, std::nullopt});
    EXPECT_EQ(at.kind, kind) << en;
    EXPECT_EQ(at.line, line) << en;
  }
}

TEST(Project, ExtrapolatesLinkedBooks) {
  TestBook biz("US", "business", "b0000000000000000000000000000000");
  TestBook book;
  book.Open(biz);
  Inputs in = Stand();
  in.links = {tax::Link{biz.id(), 0}, tax::Link{"notopen", 50}};

  struct Case {
    const char* name;
    base::Time now;
    int year;
    double e;
    bool note;
  } cases[] = {
      {"day 100", Day(2025, 4, 10), 2025, 3.65, true},
      {"day 10 counts as 30", Day(2025, 1, 10), 2025, 365.0 / 30, true},
      {"day 359", Day(2025, 12, 25), 2025, 365.0 / 359, true},
      {"day 360", Day(2025, 12, 26), 2025, 1, false},
      {"past year", Day(2026, 4, 10), 2025, 1, false},
  };
  for (const auto& c : cases) {
    Projection p = Project(book.Ctx(c.now), c.year, in);
    double e = c.e;
    double se = 10000 * e;
    ASSERT_EQ(p.income.size(), 2u) << c.name;
    EXPECT_EQ(p.income[0].label.en, "Business net: Home") << c.name;
    EXPECT_EQ(p.income[0].value, std::round(10000 * c.e)) << c.name;
    EXPECT_EQ(p.income[1].label.en, "Less: half of self-employment tax") << c.name;
    EXPECT_EQ(p.income[1].value, -std::round(se * 0.05)) << c.name;
    // AGI: the books' AGI (0 here) plus the extrapolated part, less half SE tax.
    EXPECT_EQ(p.agi, std::round((e - 1) * 10000 - se * 0.05)) << c.name;
    EXPECT_EQ(p.se_tax, std::round(se * 0.1)) << c.name;
    bool has_note = false;
    for (const auto& n : p.notes) has_note |= n.zh.find("（" + std::to_string(base::days_from_civil(c.now.year(), c.now.month(), c.now.day()) - base::days_from_civil(c.now.year(), 1, 1) + 1) + " 天）") != std::string::npos;
    EXPECT_EQ(has_note, c.note) << c.name;
  }
  in.plan.annualize = false;
  Projection p = Project(book.Ctx(Day(2025, 4, 10)), 2025, in);
  EXPECT_EQ(p.income[0].value, 10000);
}

// Each business's QBI takes off the half of the SE tax the projection
// deducts for its owner, the W-2 wages counted: an owner's half is shared
// among that owner's profits in proportion, a loss taking none; the loss
// itself is netted (Form 8995).
TEST(Project, QBITakesOffTheOwnersHalfSETaxInProportion) {
  TestBook a("US", "business", "a0000000000000000000000000000000");
  TestBook b("US", "business", "b0000000000000000000000000000000");
  TestBook c("US", "business", "c0000000000000000000000000000000");
  TestBook book;
  book.Open(a).Open(b).Open(c);
  struct Case {
    const char* name;
    bool b_spouses;  // the spouse owns book b
    double want;
  } cases[] = {
      // The self's half, 2,000 with wages, goes 1,500 / 500 over 30,000 and
      // 10,000: 20 % of 28,500 and of 9,500, less 20 % of book c's 5,000.
      {"one owner", false, 5700 + 1900 - 1000},
      // The self keeps 2,000 for book a; the spouse, without wages, pays
      // 4,000 of half SE tax on book b: 20 % of 28,000 and of 6,000, and
      // of the loss.
      {"each owner's own", true, 5600 + 1200 - 1000},
  };
  for (const auto& k : cases) {
    Inputs in = Stand();
    in.filing_status = "mfj";
    in.plan.jobs = {Monthly()};  // the self's wages, 60,000
    in.links = {tax::Link{a.id(), 100}, tax::Link{b.id(), 100}, tax::Link{c.id(), 100}};
    in.schedule_c = [&](const modules::Ctx&, const ledger::Book& bk, int) {
      if (bk.info().id == a.id()) return BizFigures{30000};
      if (bk.info().id == b.id()) return BizFigures{10000, 0, 0, k.b_spouses};
      return BizFigures{-5000};
    };
    // Half SE tax of 2,000 for a person with wages, 4,000 for one without.
    in.se_tax = [](int, double, double wages) { return wages > 0 ? std::pair{4000.0, 2000.0} : std::pair{8000.0, 4000.0}; };
    Projection p = Project(book.Ctx(Day(2026, 3, 1)), 2025, in);
    EXPECT_EQ(p.qbi_deduction, k.want) << k.name;
    // Form 8995 as it is worked: line 1 each business's QBI, line 4 their
    // total, line 10 the component, line 14 the income limit, line 15 the
    // lesser of the two.
    ASSERT_TRUE(p.qbi.has_value()) << k.name;
    std::vector<double> line1;
    for (const auto& one : p.qbi->businesses) line1.push_back(one.qbi);
    const std::vector<double> want1 = k.b_spouses ? std::vector<double>{28000, 6000, -5000} : std::vector<double>{28500, 9500, -5000};
    EXPECT_EQ(line1, want1) << k.name;
    EXPECT_EQ(p.qbi->total, want1[0] + want1[1] + want1[2]) << k.name;
    EXPECT_EQ(p.qbi->component, k.want) << k.name;
    EXPECT_EQ(p.qbi->income_limit, std::round(0.2 * (p.qbi->taxable_before - p.qbi->net_capital_gain))) << k.name;
    EXPECT_EQ(p.qbi->deduction, std::min(p.qbi->component, p.qbi->income_limit)) << k.name;
    EXPECT_FALSE(p.qbi->form_a) << k.name;
    EXPECT_EQ(base::Json(p)["qbi"]["deduction"], k.want) << k.name;
  }
}

TEST(Project, ChildCredits) {
  TestBook book;
  auto ctx = book.Ctx(Day(2025, 6, 15));
  Inputs in = Stand();
  in.filing_status = "mfj";
  in.agi = 410000;
  in.house.kids = {KidInfo{"k1", "A", 3, ""}, KidInfo{"k2", "B", 16, ""}};
  in.house.household = tax::Derived{};
  in.house.household->dependents.resize(3);
  in.house.size = 5;
  Projection p = Project(ctx, 2025, in);
  EXPECT_EQ(p.credits, 4400);  // 2 x 2,200 + 500 - 10 x 50
  EXPECT_EQ(p.eitc_possible, 0);

  // Low income: the credit runs into the tax limit and the refundable part
  // needs earned income above 2,500.
  struct Case {
    const char* name;
    std::string status;
    double wages;  // yearly, from a "w2" job
    double refundable;
    double eitc;
  } cases[] = {
      // Two children: the EIC Table's row at its middle (40 % of 2,525 and
      // of 12,525), at most 7,000, less 21.06 % of what it exceeds the
      // phase-out start by.
      {"earned 2,500", "single", 2500, 0, 1010},
      {"earned 12,500", "single", 12500, 1500, 5010},
      {"mfs never eitc", "mfs", 12500, 1500, 0},
      // 55,000: under end_mfj[2] 64,000, not under end_single[2] 57,000? It is; use 60,000.
      {"qss uses end_single", "qss", 60000, 0, 0},
      {"mfj uses end_mfj", "mfj", 60000, 0, 837},
  };
  for (const auto& c : cases) {
    Inputs low = Stand();
    low.filing_status = c.status;
    low.house.kids = {KidInfo{"k1", "A", 3, ""}, KidInfo{"k2", "B", -1, ""}};
    Job j;
    j.who = "self";
    j.mode = "w2";
    j.gross = modules::Cents(c.wages);
    low.plan.jobs = {j};
    Projection q = Project(ctx, 2025, low);
    EXPECT_EQ(q.eitc_possible, c.eitc) << c.name;
    if (c.wages <= 12500) {
      EXPECT_EQ(q.refundable_credits, c.refundable) << c.name;
    }
    EXPECT_EQ(std::fmod(q.range_lo, 50), 0) << c.name;
    EXPECT_EQ(std::fmod(q.range_hi, 50), 0) << c.name;
  }

  // qss reads the single threshold of the child credit (Schedule 8812 line 9).
  Inputs qss = in;
  qss.filing_status = "qss";
  EXPECT_EQ(Project(ctx, 2025, qss).credits, 0);  // 4,900 - 210 x 50
  qss.filing_status = "hoh";
  EXPECT_EQ(Project(ctx, 2025, qss).credits, 0);  // 4,900 - 210 x 50

  // A shortened earned income table gives no indicator instead of reading past it.
  Inputs shortened = Stand();
  shortened.eitc.Max = {600};
  shortened.house.kids = {KidInfo{"k1", "A", 3, ""}};
  Job j;
  j.who = "spouse";
  j.mode = "w2";
  j.gross = 1000000;
  shortened.plan.jobs = {j};
  EXPECT_EQ(Project(ctx, 2025, shortened).eitc_possible, 0);
}

// The earned income credit by the year's own EIC Table: qualifying
// children under 19 (24 for a student), and without one a filer of 25 to 64.
TEST(Project, EarnedIncomeCreditOfTheYearsTable) {
  TestBook book;
  auto ctx = book.Ctx(Day(2025, 6, 15));
  struct Kid {
    std::string dob;
    bool student;
  };
  struct Case {
    const char* name;
    std::string status;
    double wages;
    std::string me, spouse;  // birth dates; "" for none
    std::vector<Kid> kids;
    double eitc;
  } cases[] = {
      {"child born 2007-06 is 18", "hoh", 15000, "1985-01-01", "", {{"2007-06-01", false}}, 4328},
      {"child of 19 no longer qualifies", "hoh", 15000, "1985-01-01", "", {{"2006-06-01", false}}, 312},
      {"student of 23", "hoh", 15000, "1985-01-01", "", {{"2002-06-01", true}}, 4328},
      {"student of 24", "hoh", 15000, "1985-01-01", "", {{"2001-06-01", true}}, 312},
      {"childless at 22", "single", 12000, "2003-03-01", "", {}, 0},
      {"childless at 24", "single", 12000, "2001-03-01", "", {}, 0},
      {"childless at 25", "single", 12000, "2000-03-01", "", {}, 542},
      {"childless at 64", "single", 12000, "1961-03-01", "", {}, 542},
      {"childless at 65", "single", 15000, "1960-03-01", "", {}, 0},
      {"childless at 67", "single", 15000, "1958-03-01", "", {}, 0},
      {"joint: one spouse of age", "mfj", 20000, "2003-03-01", "1990-03-01", {}, 473},
      {"two children, joint, 60,000", "mfj", 60000, "1985-01-01", "1985-01-01", {{"2015-01-01", false}, {"2017-01-01", false}}, 928},
      // The row of 30,450 to 30,500 at its middle is already in the phase-out.
      {"phase-out start", "mfj", 30470, "1985-01-01", "1985-01-01", {{"2015-01-01", false}, {"2017-01-01", false}}, 7151},
      {"phase-out end", "mfj", 64430, "1985-01-01", "1985-01-01", {{"2015-01-01", false}, {"2017-01-01", false}}, 0},
  };
  for (const auto& c : cases) {
    Inputs in = Stand();
    in.eitc = taxdata::EITCFor(2025);
    in.filing_status = c.status;
    tax::Derived h;
    h.me = tax::Member{};
    h.me->dob = c.me;
    if (!c.spouse.empty()) {
      h.spouse = tax::Member{};
      h.spouse->dob = c.spouse;
    }
    for (size_t i = 0; i < c.kids.size(); ++i) {
      tax::Member k;
      k.id = "k" + std::to_string(i);
      k.rel = "child";
      k.dob = c.kids[i].dob;
      k.flags.student = c.kids[i].student;
      h.dependents.push_back(k);
      in.house.kids.push_back(KidInfo{k.id, "K", k.Age(2025), k.dob});
    }
    in.house.household = h;
    Job j;
    j.who = "self";
    j.mode = "w2";
    j.gross = modules::Cents(c.wages);
    in.plan.jobs = {j};
    EXPECT_EQ(Project(ctx, 2025, in).eitc_possible, c.eitc) << c.name;
  }
}

TEST(Project, WorksOutTheComputationsAdjustmentsOnceAtItsOwnIncome) {
  TestBook book;
  auto ctx = book.Ctx(Day(2026, 3, 1));
  // The computation's AGI (46,500) already took off 3,500 of half SE tax;
  // the projection's own half (5,000 on 100,000 here) replaces it, once.
  Inputs in = Stand();
  in.agi = 46500;
  in.se_half_in_agi = 3500;
  in.plan.self_emp = 10000000;
  Projection p = Project(ctx, 2025, in);
  EXPECT_EQ(p.agi, 46500 + 3500 + 100000 - 5000);

  // An IRA the computation deducted in full is limited at the projected
  // income: covered, single, a job of 120,000.
  Inputs ira = Stand();
  ira.agi = -7000;
  ira.ira_in_agi = 7000;
  ira.ira.known = true;
  ira.ira.self = {7000, true, false};
  Job j;
  j.who = "self";
  j.mode = "yearly";
  j.gross = 12000000;
  ira.plan.jobs = {j};
  EXPECT_EQ(Project(ctx, 2025, ira).agi, 120000);
  // A typed AGI keeps the IRA deduction the computation made.
  ira.agi_typed = true;
  ira.agi = 113000;
  ira.plan.jobs.clear();
  EXPECT_EQ(Project(ctx, 2025, ira).agi, 113000);

  // Schedule 1-A at the projected AGI: 65 or older, 80,000 of AGI.
  Inputs old = Stand();
  old.agi = 80000;
  old.standard_deduction = 17750;
  old.s1a.taxpayer_65 = true;
  Projection o = Project(ctx, 2025, old);
  EXPECT_EQ(o.schedule_1a.at("senior"), 5700);  // 6,000 - 6 % of 5,000
  EXPECT_EQ(o.schedule_1a_total, 5700);
  EXPECT_EQ(o.taxable, 80000 - 17750 - 5700);

  // Without jobs, boxes 17 and 19 of the W-2s are the state withholding.
  Inputs docs = Stand();
  docs.agi = 60000;
  docs.doc_totals = {{"1040:1a", 60000}, {"1040:25", 6000}, {"ded:state_income_tax", 4250}};
  EXPECT_EQ(Project(ctx, 2025, docs).state_withheld, 4250);
  docs.plan.jobs = {Monthly()};  // the plan's jobs say it instead
  EXPECT_EQ(Project(ctx, 2025, docs).state_withheld, 2400);
}

TEST(Project, StateEstimate) {
  struct Case {
    const char* state;
    double tax;
    const char* note_en;
  } cases[] = {
      {"", 0, "No state on your household profile — state tax not estimated."},
      {"TX", 0, "TX has no state income tax."},
      {"ZZ", 0, "ZZ tax is a rough estimate from a typical rate."},
  };
  for (const auto& c : cases) {
    Projection p;
    p.agi = 100000;
    p.deduction = 15000;
    Plan plan;
    plan.est_state = 10000;
    stateTax(p, c.state, 2025, 1000, 0.1, plan);
    EXPECT_EQ(p.state_withheld, 1100) << c.state;
    EXPECT_EQ(p.state_tax, c.tax) << c.state;
    EXPECT_EQ(p.state_note.en, c.note_en) << c.state;
    EXPECT_EQ(p.state_refund, std::string(c.state).empty() ? 0 : 1100) << c.state;
  }
  // New York by its rate table: single, 2026, AGI 100,000, std 8,000.
  Projection ny;
  ny.agi = 100000;
  ny.filing_status = "single";
  stateTax(ny, "NY", 2026, 0, 0.1, Plan{});
  taxdata::NYPay t = taxdata::NY(2026).value;
  double taxable = 100000 - t.StdSingle, tax = 0, prev = 0;
  for (size_t i = 0; i < t.Rates.size() && prev < taxable; ++i) {
    double top = std::min(taxable, t.Single[i]);
    tax += t.Rates[i] * (top - prev);
    prev = t.Single[i];
  }
  EXPECT_EQ(ny.state_tax, std::round(tax));
  EXPECT_EQ(ny.state_refund, -ny.state_tax);
  EXPECT_EQ(std::fmod(ny.state_range, 50), 0);

  // IT-201 line 36: 1,000 for each dependent comes off before the tax.
  struct Dependents {
    const char* status;
    int year;
    double agi;
    int dependents;
    double tax;
  } rows[] = {
      {"mfj", 2025, 150000, 2, 7206}, {"mfj", 2025, 60000, 2, 1976}, {"hoh", 2026, 300000, 1, 18727},
      {"mfj", 2025, 150000, 0, 7316}, {"mfj", 2025, 60000, 0, 2086},
  };
  for (const auto& r : rows) {
    Projection q;
    q.agi = r.agi;
    q.filing_status = r.status;
    stateTax(q, "NY", r.year, 0, 0.1, Plan{}, r.dependents);
    EXPECT_NEAR(q.state_tax, r.tax, 1) << r.status << " " << r.agi << " " << r.dependents;
  }
}

TEST(Project, WhyChanged) {
  struct Case {
    const char* name;
    double refund;
    std::optional<modules::Money> last_agi, last_paid;
    std::vector<std::string> why;
  } cases[] = {
      {"199.99 apart", 1199.99, std::nullopt, std::nullopt, {"About the same as last year."}},
      {"200 apart, nothing known", 1200, std::nullopt, std::nullopt,
       {"Likely deductions, credits or household changes — compare with last year's return."}},
      {"income up, paid less", 3000, 4000000, 800000,
       {"Income is up about $10,000, so tax is higher.",
        "Withholding / estimated payments are about $3,000 lower than last year."}},
      {"income down", 3000, 6000000, 500000, {"Income is down about $10,000."}},
  };
  for (const auto& c : cases) {
    Projection p;
    p.agi = 50000;
    p.withheld = 5000;
    p.refund = c.refund;
    p.last_refund = 1000;
    Plan plan;
    plan.last.agi = c.last_agi;
    plan.last.payments = c.last_paid;
    whyChanged(p, plan);
    std::vector<std::string> got;
    for (const auto& w : p.why) got.push_back(w.en);
    EXPECT_EQ(got, c.why) << c.name;
  }
}

TEST(Project, UsdFormat) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1234.4, "$1,234"}, {-50, "-$50"}, {0.4, "$0"}, {-0.4, "$0"}, {999.5, "$1,000"}, {-1234567.5, "-$1,234,568"}};
  for (const auto& c : cases) EXPECT_EQ(usd(c.v), c.text) << c.v;
}

TEST(OutlookCalc, ServesPersonalBooksOnly) {
  TestBook book;
  base::Json out = book.Calc("outlook", {{"year", {"2024"}}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"last_plan", "plan", "projection"}));
  EXPECT_EQ(out["plan"]["annualize"], true);
  EXPECT_EQ(out["plan"]["saved"], false);
  EXPECT_EQ(out["plan"]["jobs"], base::Json::array());
  EXPECT_EQ(out["plan"]["year"], 2024);
  EXPECT_EQ(out["last_plan"]["year"], 2023);
  const base::Json& p = out["projection"];
  EXPECT_EQ(p["year"], 2024);
  EXPECT_EQ(p["basis"], "books");
  for (const char* key : {"kids", "income", "why", "phaseouts", "notes"}) EXPECT_TRUE(p[key].is_array()) << key;
  EXPECT_FALSE(p.contains("last_refund"));
  EXPECT_FALSE(p.contains("safe_harbor"));
  EXPECT_FALSE(p.contains("w4"));

  EXPECT_EQ(testing::Reg().GetCalc("outlook", "business"), nullptr);
  EXPECT_EQ(testing::Reg().GetKind("incomeplan", "business"), nullptr);
}

TEST(OutlookCalc, ReadsTheStoredPlan) {
  TestBook book;
  book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":"TX"})")
      .MustPut("incomeplan", "2025",
               R"({"jobs":[{"mode":"w2","gross":"80000","fed":"9000","state":"0"}],"last":{"refund":"500"}})");
  base::Json out = book.Calc("outlook", {{"year", {"2025"}}});
  const base::Json& p = out["projection"];
  EXPECT_EQ(out["plan"]["saved"], true);
  EXPECT_EQ(p["basis"], "jobs");
  EXPECT_EQ(p["wages"], 80000);
  EXPECT_EQ(p["withheld"], 9000);
  EXPECT_EQ(p["state"], "TX");
  EXPECT_EQ(p["last_refund"], 500);
  EXPECT_EQ(p["income_tax"], tax::FedTax(p["filing_status"].get<std::string>(), 2025, p["taxable"].get<double>()));
  EXPECT_EQ(p["agi"], 80000);
}

// New York by the year's own table through the calculation: the 2025 rates,
// the tax table below 65,000 of taxable income and the supplemental tax above
// 107,650 of AGI (IT-201-I 2025).
TEST(OutlookCalc, NewYorkTaxOfTheYearsOwnTable) {
  struct Case {
    const char* status;
    const char* wages;
    const char* year;
    double state_tax;
  } cases[] = {
      // Table row 52,000–52,050: $600 + 5.5% × 38,125 = 2,696.88.
      {"single", "60000", "2025", 2697},
      // Worksheet 1: 7,034.75 + 332.50 × 0.8470.
      {"mfj", "150000", "2025", 7316},
      // Head of household: 11,200 standard deduction, table row 48,800–48,850:
      // $901 + 5.5% × 27,925 = 2,436.88.
      {"hoh", "60000", "2025", 2437},
      // 2026 rates: $586 + 5.4% × 38,125 = 2,644.75 (the 13,900 bracket's
      // amount is the exact 585.60 rounded).
      {"single", "60000", "2026", 2645},
  };
  for (const auto& c : cases) {
    TestBook book;
    book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":"NY"})")
        .MustPut("taxprofile", c.year, std::string(R"({"filing_status":")") + c.status + R"("})")
        .MustPut("incomeplan", c.year,
                 std::string(R"({"jobs":[{"mode":"w2","gross":")") + c.wages + R"(","fed":"0","state":"0"}]})");
    const base::Json p = book.Calc("outlook", {{"year", {c.year}}})["projection"];
    EXPECT_EQ(p["agi"], std::stod(c.wages)) << c.status << " " << c.year;
    EXPECT_EQ(p["state_tax"], c.state_tax) << c.status << " " << c.year;
    EXPECT_EQ(p["state_refund"], -c.state_tax) << c.status << " " << c.year;
  }
}

// With the clock in a year the tables do not hold, the projection of that
// year names the year whose tables it uses, and a finished year's W-4 hint
// speaks of its return rather than of the months left.
TEST(OutlookCalc, AYearTheTablesDoNotHold) {
  struct Case {
    const char* today;
    int year;
    bool guessed;
    int tables_year;
    const char* w4_start;
  } cases[] = {
      {"2027-03-01", 2027, true, 2026, "You may owe: on W-4 line 4(c) have about"},
      {"2028-03-01", 2028, true, 2026, "You may owe: on W-4 line 4(c) have about"},
      {"2027-03-01", 2026, false, 2026, "2026 has ended: its return will show about"},
      {"2026-03-01", 2026, false, 2026, "You may owe: on W-4 line 4(c) have about"},
  };
  for (const auto& c : cases) {
    TestBook book;
    const std::string y = std::to_string(c.year);
    book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":"TX"})")
        .MustPut("incomeplan", y, R"({"jobs":[{"mode":"yearly","gross":"180000","fed":"10000","state":"0"}]})");
    const base::Time now = base::Time::parse_rfc3339(std::string(c.today) + "T12:00:00Z").value();
    const Projection p = Project(book.Ctx(now), c.year);
    EXPECT_EQ(p.guessed, c.guessed) << c.today << " " << y;
    EXPECT_EQ(p.tables_year, c.tables_year) << c.today << " " << y;
    EXPECT_EQ(p.tables_latest, 2026) << c.today << " " << y;
    ASSERT_TRUE(p.w4) << c.today << " " << y;
    EXPECT_TRUE(p.w4->en.starts_with(c.w4_start)) << p.w4->en;
    // Every figure is there all the same.
    EXPECT_GT(p.total_tax, 0) << c.today << " " << y;
  }
}

}  // namespace
}  // namespace qv::outlook
