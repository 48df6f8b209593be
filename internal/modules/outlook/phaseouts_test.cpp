// The income thresholds near the projected AGI.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {
namespace {

PhaseTables Tables() {
  PhaseTables t;
  t.limits.RothPO = {{"single", {150000, 165000}}, {"mfj", {236000, 246000}}};
  t.limits.IRAPO = {{"single", {79000, 89000}}};
  t.limits.Savers = {{"mfj", 80500}, {"single", 40250}};
  t.limits.Savers50 = {{"mfj", 48500}, {"single", 24250}};
  t.salt_cap = 40000;
  t.salt_thr = 500000;
  t.ctc.PerChild = 2200;
  t.ctc.POSingle = 200000;
  t.ctc.POMFJ = 400000;
  t.ctc.Source = "ctc source";
  t.eitc.Max = {600, 4000, 7000, 8000};
  t.eitc.EndSingle = {19000, 50000, 57000, 61000};
  t.eitc.EndMFJ = {26000, 57000, 64000, 68000};
  t.eitc.RateIn = {0.0765, 0.34, 0.4, 0.45};
  t.eitc.RateOut = {0.0765, 0.1598, 0.2106, 0.2106};
  t.eitc.Source = "eitc source";
  t.fpl = [](int n) { return n == 4 ? 33000.0 : 0.0; };
  return t;
}

Projection At(double agi, std::string status = "single") {
  Projection p;
  p.year = 2026;
  p.filing_status = std::move(status);
  p.agi = agi;
  return p;
}

// A copy of the row, so a list returned on the spot may go.
std::optional<Phaseout> Find(const std::vector<Phaseout>& rows, std::string_view key) {
  for (const auto& r : rows) {
    if (r.key == key) return r;
  }
  return std::nullopt;
}

// The estimate's EITC and the threshold row's are one figure, worked for
// the children who qualify: the row names the estimate's amount at the
// column of those children, and is left out when there is no credit.
TEST(Eitc, OneFigureForTheEstimateAndItsThresholdRow) {
  tax::Derived young;  // a filer of 22 without a child fails the age test
  young.me = tax::Member{};
  young.me->dob = "2004-03-01";
  struct Case {
    const char* name;
    std::string status;
    std::vector<int> ages;  // the children's
    std::optional<tax::Derived> household;
    double earned;
    int children;
    double credit;
    double start, end;  // of the row; 0 when none
  } cases[] = {
      {"no child", "single", {}, std::nullopt, 13000, 0, 457, 11157, 19000},
      {"a child of 20 does not qualify", "single", {20}, std::nullopt, 13000, 0, 457, 11157, 19000},
      {"one child", "single", {5}, std::nullopt, 30000, 1, 3192, 24969, 50000},
      {"four children, the column of three", "mfj", {1, 2, 3, 4}, std::nullopt, 40000, 4, 5891, 30013, 68000},
      {"married filing separately", "mfs", {5}, std::nullopt, 30000, 1, 0, 0, 0},
      {"under 25 without a child", "single", {}, young, 14000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<KidInfo> kids;
    for (size_t i = 0; i < c.ages.size(); ++i) kids.push_back(KidInfo{"k" + std::to_string(i), "K", c.ages[i], ""});
    const EitcEstimate est = eitcEstimate(Tables().eitc, kids, c.household, 2026, c.status, c.earned, c.earned);
    EXPECT_EQ(est.children, c.children) << c.name;
    EXPECT_EQ(est.credit, c.credit) << c.name;

    Projection p = At(c.earned, c.status);
    p.kids = kids;
    p.eitc_possible = est.credit;
    p.eitc_children = est.children;
    auto row = Find(phaseouts(p, c.household, Tables()), "eitc");
    ASSERT_EQ(row.has_value(), c.credit > 0) << c.name;
    if (!row) continue;
    EXPECT_EQ(row->start, c.start) << c.name;
    EXPECT_EQ(row->end, c.end) << c.name;
    EXPECT_EQ(row->tip.en, "The EITC of about " + usd(c.credit) +
                               " is counted in the refund estimate (1040 line 27): claim it when you file (most of our "
                               "states add their own).")
        << c.name;
    EXPECT_EQ(row->tip.zh, "EITC 约 " + usd(c.credit) + "，已经算进退税预估（1040 第 27 行）；报税时记得申请（州里通常也有）。")
        << c.name;
  }
}

TEST(Phaseouts, RothRowWhenClose) {
  struct Case {
    double agi;
    const char* status;  // "" when not listed
    double gap;
  } cases[] = {
      {140000, "below", 10000}, {115000, "", 0},      {120001, "below", 29999},
      {160000, "partial", -10000}, {170000, "over", -20000}, {176000, "", 0},
  };
  for (const auto& c : cases) {
    auto rows = phaseouts(At(c.agi), std::nullopt, Tables());
    auto r = Find(rows, "roth");
    ASSERT_EQ(r.has_value(), std::string(c.status) != "") << c.agi;
    if (!r) continue;
    EXPECT_EQ(r->status, c.status) << c.agi;
    EXPECT_EQ(r->gap, c.gap) << c.agi;
    EXPECT_EQ(r->start, 150000);
    EXPECT_EQ(r->end, 165000);
    EXPECT_EQ(r->source, "IRS Notice 2025-67");
  }
  // qss reads the mfj pair.
  auto rows = phaseouts(At(240000, "qss"), std::nullopt, Tables());
  ASSERT_NE(Find(rows, "roth"), std::nullopt);
  EXPECT_EQ(Find(rows, "roth")->start, 236000);
  EXPECT_EQ(Find(rows, "niit")->start, 250000);
}

TEST(Phaseouts, HouseholdRows) {
  tax::Derived h;
  h.me = tax::Member{};
  // No workplace plan: no IRA deduction row, however close.
  EXPECT_EQ(Find(phaseouts(At(80000), h, Tables()), "ira_ded"), std::nullopt);
  h.me->flags.workplace_plan = true;
  auto ira = Find(phaseouts(At(80000), h, Tables()), "ira_ded");
  ASSERT_NE(ira, std::nullopt);
  EXPECT_EQ(ira->status, "partial");

  Projection kids = At(420000, "mfj");
  kids.kids = {KidInfo{"a", "A", 5, ""}, KidInfo{"b", "B", 10, ""}};
  auto ctc = Find(phaseouts(kids, std::nullopt, Tables()), "ctc");
  ASSERT_NE(ctc, std::nullopt);
  EXPECT_EQ(ctc->start, 400000);
  EXPECT_EQ(ctc->end, 488000);
  EXPECT_EQ(ctc->source, "ctc source");

  auto savers = Find(phaseouts(At(60000, "mfj"), std::nullopt, Tables()), "savers");
  ASSERT_NE(savers, std::nullopt);
  EXPECT_EQ(savers->start, 48500);  // where the 50 % rate ends
  EXPECT_EQ(savers->end, 80500);

  // Senior deduction: 2025 to 2028 only.
  tax::Derived old;
  old.taxpayer_65 = true;
  Projection s = At(60000);
  auto senior = Find(phaseouts(s, old, Tables()), "senior");
  ASSERT_NE(senior, std::nullopt);
  EXPECT_EQ(senior->status, "below");
  EXPECT_EQ(senior->gap, 15000);
  s.year = 2029;
  EXPECT_EQ(Find(phaseouts(s, old, Tables()), "senior"), std::nullopt);
}

TEST(Phaseouts, TableDrivenRows) {
  // NIIT for a single filer: listed from 170,001 to 209,999.
  struct Case {
    double agi;
    bool listed;
  } niit[] = {{170000, false}, {170001, true}, {200000, true}, {209999, true}, {210000, false}};
  for (const auto& c : niit) EXPECT_EQ(Find(phaseouts(At(c.agi), std::nullopt, Tables()), "niit") != std::nullopt, c.listed) << c.agi;

  // SALT: (40,000 - 10,000) / 0.3 + 500,000; none with no threshold.
  auto salt = Find(phaseouts(At(490000), std::nullopt, Tables()), "salt");
  ASSERT_NE(salt, std::nullopt);
  EXPECT_EQ(salt->end, 600000);
  PhaseTables no_salt = Tables();
  no_salt.salt_thr = 0;
  EXPECT_EQ(Find(phaseouts(At(490000), std::nullopt, no_salt), "salt"), std::nullopt);

  // ACA cliff for four at 132,000.
  struct Aca {
    double agi;
    const char* status;
  } aca[] = {{105600, ""}, {105601, "below"}, {131999, "below"}, {132000, "over"}, {151799, "over"}, {151800, ""}};
  for (const auto& c : aca) {
    Projection p = At(c.agi);
    p.household_size = 4;
    auto r = Find(phaseouts(p, std::nullopt, Tables()), "aca");
    ASSERT_EQ(r.has_value(), std::string(c.status) != "") << c.agi;
    if (r) {
      EXPECT_EQ(r->status, c.status) << c.agi;
      EXPECT_EQ(r->source, "KFF; HealthCare.gov");
    }
  }

  // EITC row: always shown while eitc_possible > 0, at the column of the
  // children the estimate counted (under 19).
  Projection e = At(45000, "mfj");
  e.kids = {KidInfo{"a", "A", 18, ""}};
  e.eitc_children = static_cast<int>(eitcChildNames(e.kids, std::nullopt).size());
  EXPECT_EQ(Find(phaseouts(e, std::nullopt, Tables()), "eitc"), std::nullopt);
  e.eitc_possible = 600;
  auto eitc = Find(phaseouts(e, std::nullopt, Tables()), "eitc");
  ASSERT_NE(eitc, std::nullopt);
  EXPECT_EQ(eitc->end, 57000);
  EXPECT_EQ(eitc->start, 31969);  // 57,000 - 4,000 / 15.98 %
  EXPECT_EQ(eitc->tip.en,
            "The EITC of about $600 is counted in the refund estimate (1040 line 27): claim it when you file (most of "
            "our states add their own).");
  PhaseTables shorter = Tables();
  shorter.eitc.EndMFJ = {26000};
  EXPECT_EQ(Find(phaseouts(e, std::nullopt, shorter), "eitc"), std::nullopt);

  // A child of 19 qualifies no more; a student of 23 still does.
  e.kids = {KidInfo{"a", "A", 19, ""}};
  e.eitc_children = static_cast<int>(eitcChildNames(e.kids, std::nullopt).size());
  EXPECT_EQ(Find(phaseouts(e, std::nullopt, Tables()), "eitc")->end, 26000);
  tax::Derived student;
  student.dependents.resize(1);
  student.dependents[0].id = "a";
  student.dependents[0].flags.student = true;
  e.kids = {KidInfo{"a", "A", 23, ""}};
  e.eitc_children = static_cast<int>(eitcChildNames(e.kids, student).size());
  EXPECT_EQ(Find(phaseouts(e, student, Tables()), "eitc")->end, 57000);

  // Row order is fixed.
  Projection all = At(190000);
  std::vector<std::string> keys;
  for (const auto& r : phaseouts(all, std::nullopt, Tables())) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"niit"}));
}

// The year's own tables: the earned income credit's phase-out, the saver's
// credit's 50 % band, the separate filer's SALT cap and the premium credit's
// guideline of the year before (none in 2025, which has no 400 % limit).
TEST(Phaseouts, RowsOfTheYearsTables) {
  struct Case {
    const char* name;
    int year;
    std::string status;
    double agi;
    int kids;
    std::string key;
    double start, end;  // 0, 0: not listed
    const char* row_status;
  } cases[] = {
      {"eitc, hoh, one child", 2025, "hoh", 30000, 1, "eitc", 23350, 50434, "partial"},
      {"eitc, single, no child", 2025, "single", 12000, 0, "eitc", 10620, 19104, "partial"},
      {"eitc, joint, two", 2025, "mfj", 60000, 2, "eitc", 30470, 64430, "partial"},
      {"eitc, 2026, hoh, one child", 2026, "hoh", 30000, 1, "eitc", 23890, 51593, "partial"},
      {"savers, single", 2025, "single", 20000, 0, "savers", 23750, 39500, "below"},
      {"savers, hoh", 2025, "hoh", 20000, 0, "savers", 35625, 59250, "below"},
      {"savers, joint", 2025, "mfj", 50000, 0, "savers", 47500, 79000, "partial"},
      {"savers, 50 % band's top", 2025, "single", 23750, 0, "savers", 23750, 39500, "partial"},
      {"salt, separate, past it", 2025, "mfs", 480000, 0, "salt", 0, 0, ""},
      {"salt, separate, in it", 2025, "mfs", 260000, 0, "salt", 250000, 300000, "partial"},
      {"salt, separate, below", 2025, "mfs", 220001, 0, "salt", 250000, 300000, "below"},
      {"salt, separate, at the end", 2025, "mfs", 300000, 0, "salt", 250000, 300000, "over"},
      {"salt, single", 2025, "single", 480000, 0, "salt", 500000, 600000, "below"},
      {"aca 2026, single", 2026, "single", 63000, 0, "aca", 62600, 62600, "over"},
      {"aca 2026, single, under", 2026, "single", 62599, 0, "aca", 62600, 62600, "below"},
      {"aca 2026, four", 2026, "mfj", 130000, 2, "aca", 128600, 128600, "over"},
      {"aca 2025: no cliff", 2025, "single", 70000, 0, "aca", 0, 0, ""},
  };
  for (const auto& c : cases) {
    Projection p = At(c.agi, c.status);
    p.year = c.year;
    p.household_size = 1 + (c.status == "mfj") + c.kids;
    for (int i = 0; i < c.kids; ++i) p.kids.push_back(KidInfo{"k" + std::to_string(i), "K", 5, ""});
    p.eitc_children = c.kids;
    p.eitc_possible = 1;
    auto r = Find(phaseouts(p, std::nullopt, TablesFor(c.year)), c.key);
    ASSERT_EQ(r.has_value(), c.end > 0) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->start, c.start) << c.name;
    EXPECT_EQ(r->end, c.end) << c.name;
    EXPECT_EQ(r->status, c.row_status) << c.name;
  }
  auto salt = Find(phaseouts(At(260000, "mfs"), std::nullopt, TablesFor(2025)), "salt");
  EXPECT_EQ(salt->label.en, "SALT deduction cap of $20,000 (married filing separately)");
  EXPECT_EQ(salt->tip.en, "Above it the cap shrinks by 30% down to $5,000. Only matters if you itemize.");
}

}  // namespace
}  // namespace qv::outlook
