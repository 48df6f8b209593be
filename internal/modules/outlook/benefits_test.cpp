// The benefits check-up with stand-in figures, its scope and income
// readers, and the calculation "benefits_check".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

KidInfo Kid(int age, std::string dob = "") {
  KidInfo k;
  k.id = "k" + std::to_string(age);
  k.age = age;
  k.dob = std::move(dob);
  return k;
}

taxdata::Program Prog(std::string id, std::string kind, std::string scope = "US") {
  taxdata::Program p;
  p.ID = std::move(id);
  p.Kind = std::move(kind);
  p.Scope = std::move(scope);
  p.ZH = "项目";
  p.EN = "Program";
  p.URL = "https://example.org/" + p.ID;
  p.Source = "Agency";
  return p;
}

// A household of 4 in New York, guideline 33,000, figures fresh.
BenefitInputs Stand(std::vector<taxdata::Program> programs, std::string state = "NY") {
  BenefitInputs in;
  in.projection.year = 2025;
  in.projection.state = std::move(state);
  in.projection.household_size = 4;
  in.projection.agi = 61234.4;
  in.programs = std::move(programs);
  in.ctc.PerChild = 2200;
  in.ctc.POSingle = 200000;
  in.ctc.POMFJ = 400000;
  in.fpl = 33000;
  in.ptc_fpl = 32150;
  in.stale = taxdata::StaleResult{false, "2025-11-01"};
  return in;
}

const BenefitResult* Find(const BenefitCheck& c, const std::string& id) {
  for (const auto& r : c.results)
    if (r.id == id) return &r;
  return nullptr;
}

TEST(InScope, TrimsPiecesAndMatchesCase) {
  struct Row {
    std::string scope, state;
    bool want;
  } rows[] = {
      {"US", "", true},       {"US", "NJ", true},  {"NY,NJ,CT", "NJ", true}, {"NY , NJ", "NJ", true},
      {"ny", "NY", false},    {"NY,NJ", "", false}, {"NY", "NYC", false},
  };
  for (const auto& r : rows) EXPECT_EQ(inScope(r.scope, r.state), r.want) << "'" << r.scope << "' '" << r.state << "'";
}

TEST(ParseFloat, ReadsPlainDecimalsOnly) {
  struct Row {
    std::string text;
    std::optional<double> want;
  } rows[] = {
      {"45,000", 45000}, {"45000.50", 45000.5}, {"-1,200", -1200}, {"+7", 7},         {"1e3", 1000},
      {".5", 0.5},       {"5.", 5},             {"", std::nullopt}, {"abc", std::nullopt}, {"NaN", std::nullopt},
      {"nan", std::nullopt}, {"Inf", std::nullopt}, {"-infinity", std::nullopt}, {"0x1p3", std::nullopt},
      {"1e999", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1e", std::nullopt}, {"-", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parseFloat(r.text), r.want) << "'" << r.text << "'";
}

TEST(Diagnose, PovertyTestWithStateExtension) {
  auto p = Prog("snap", "fpl");
  p.Pct = 130;
  p.MaybeSt = {{"NY", 200}};
  struct Row {
    double income;
    std::string status;
    double limit, gap;
    std::string detail;
  } rows[] = {
      {40000, "likely", 42900, 2900, ""},
      {42900, "likely", 42900, 0, ""},
      {50000, "maybe", 66000, 16000, "Above the federal test, but NY extends it to 200% FPL."},
      {70000, "no", 42900, -27100, ""},
  };
  for (const auto& r : rows) {
    BenefitCheck c = Diagnose(2025, true, r.income, Stand({p}));
    ASSERT_EQ(c.results.size(), 1u);
    const BenefitResult& res = c.results[0];
    EXPECT_EQ(res.status, r.status) << r.income;
    EXPECT_EQ(res.limit, r.limit) << r.income;
    EXPECT_EQ(res.gap, r.gap) << r.income;
    EXPECT_EQ(res.detail.en, r.detail) << r.income;
    EXPECT_EQ(c.income, r.income);
    EXPECT_EQ(c.fpl, 33000);
  }
  // Outside New York the federal test is all there is.
  BenefitCheck fl = Diagnose(2025, true, 50000, Stand({p}, "FL"));
  EXPECT_EQ(fl.results[0].status, "no");
  EXPECT_EQ(fl.results[0].limit, 42900);
}

TEST(Diagnose, FloorsFreeTiersAndNeeds) {
  auto floor = Prog("aca", "fpl");
  floor.MinPct = 100;
  floor.Pct = 400;
  auto free = Prog("chip", "fpl");
  free.Pct = 400;
  free.FreePct = 222.5;
  auto wic = Prog("wic", "fpl");
  wic.Pct = 185;
  wic.Need = "kid_under_5";
  auto teen = Prog("chip_ny", "fpl", "NY");
  teen.Pct = 400;
  teen.Need = "kid_under_19";

  BenefitInputs in = Stand({floor, free, wic, teen});
  in.projection.kids = {Kid(6), Kid(8)};
  BenefitCheck c = Diagnose(2025, true, 0.9 * 33000, in);
  EXPECT_EQ(Find(c, "aca")->status, "check");
  EXPECT_EQ(Find(c, "aca")->detail.en, "Income is below this program's floor (100% FPL) — another program (e.g. Medicaid) may apply.");
  EXPECT_EQ(Find(c, "aca")->detail.zh, "收入低于这一项的下限（100% 贫困线），可能改为符合 Medicaid 等其他项目。");
  EXPECT_EQ(Find(c, "chip")->status, "likely");
  EXPECT_EQ(Find(c, "chip")->detail.en, "Under 222.5% FPL — may be free.");
  EXPECT_EQ(Find(c, "wic")->status, "no");
  EXPECT_EQ(Find(c, "wic")->detail.en, "No child under 5 (pregnancy also qualifies).");
  EXPECT_EQ(Find(c, "wic")->limit, 0);
  EXPECT_EQ(Find(c, "chip_ny")->status, "likely");
  EXPECT_EQ(c.fpl_pct, 90);

  // Whatever the income, and an unknown age counts as young.
  c = Diagnose(2025, true, 1000, in);
  EXPECT_EQ(Find(c, "wic")->status, "no");
  in.projection.kids = {Kid(-1)};
  c = Diagnose(2025, true, 1000, in);
  EXPECT_EQ(Find(c, "wic")->status, "likely");
  in.projection.kids = {Kid(19)};
  c = Diagnose(2025, true, 1000, in);
  EXPECT_EQ(Find(c, "chip_ny")->detail.en, "No child under 19.");
}

TEST(Diagnose, CreditsAndStatePrograms) {
  auto ctc = Prog("ctc", "ctc");
  auto eitc = Prog("eitc", "eitc");
  auto seitc = Prog("state_eitc", "eitc_state", "NY,NJ,CT");
  seitc.PctState = {{"NY", 30}};
  auto trump = Prog("trump_acct", "trump");
  auto nj = Prog("nj_ctc", "state_ctc", "NJ");
  auto escc = Prog("escc", "state_ctc", "NY");
  auto odd = Prog("future", "something_new");

  BenefitInputs in = Stand({ctc, eitc, seitc, trump, nj, escc, odd});
  in.projection.kids = {Kid(1, "2024-03-01"), Kid(13, "2012-01-01")};
  in.projection.eitc_possible = 4000;
  in.projection.eitc_children = 2;
  BenefitCheck c = Diagnose(2025, true, 30000, in);
  EXPECT_EQ(Find(c, "ctc")->status, "likely");
  EXPECT_EQ(Find(c, "ctc")->detail.en, "2 children, up to $4,400 (included in the refund estimate).");
  EXPECT_EQ(Find(c, "ctc")->detail.zh, "2 个孩子，最多 $4,400（已经算进退税预估）。");
  // The estimate's own credit, counted in its refund.
  EXPECT_EQ(Find(c, "eitc")->detail.en,
            "About $4,000, counted in the refund estimate (1040 line 27): the EIC Table for 2 qualifying children.");
  EXPECT_EQ(Find(c, "state_eitc")->status, "likely");
  EXPECT_EQ(Find(c, "state_eitc")->detail.en,
            "About $1,200 (30% of the federal EITC), claimed on the state return.");
  EXPECT_EQ(Find(c, "trump_acct")->status, "likely");
  EXPECT_EQ(Find(c, "escc")->status, "likely");
  EXPECT_EQ(Find(c, "nj_ctc"), nullptr);  // New Jersey's only
  ASSERT_NE(Find(c, "future"), nullptr);
  EXPECT_EQ(Find(c, "future")->status, "");
  EXPECT_EQ(Find(c, "future")->detail.zh, "");

  in.projection.kids = {Kid(13, "2012-01-01")};
  in.projection.eitc_possible = 0;
  in.projection.eitc_reason = modules::Bi{"投资收入太多", "Investment income of $12,620 is above the 2025 limit"};
  c = Diagnose(2025, true, 30000, in);
  // No credit: the tile says why, as the estimate does.
  EXPECT_EQ(Find(c, "eitc")->status, "no");
  EXPECT_EQ(Find(c, "eitc")->detail.en, "Investment income of $12,620 is above the 2025 limit");
  EXPECT_EQ(Find(c, "state_eitc")->detail.en, "Investment income of $12,620 is above the 2025 limit");
  EXPECT_EQ(Find(c, "trump_acct")->status, "likely");  // any child under 18 can have one
  in.projection.kids = {Kid(17, "2008-01-01")};
  c = Diagnose(2025, true, 30000, in);
  EXPECT_EQ(Find(c, "trump_acct")->status, "likely");
  in.projection.kids = {Kid(18, "2007-01-01")};
  c = Diagnose(2025, true, 30000, in);
  EXPECT_EQ(Find(c, "trump_acct")->status, "no");
  EXPECT_EQ(Find(c, "eitc")->status, "no");
  EXPECT_EQ(Find(c, "state_eitc")->status, "no");

  // New Jersey: children under 6, AGI up to 104,000 against a taxable-income limit of 80,000.
  struct Row {
    int age;
    double income;
    std::string status;
  } rows[] = {{5, 104000, "maybe"}, {5, 104001, "no"}, {7, 50000, "no"}};
  for (const auto& r : rows) {
    BenefitInputs j = Stand({nj}, "NJ");
    j.projection.kids = {Kid(r.age)};
    BenefitCheck out = Diagnose(2025, true, r.income, j);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, r.status) << r.age << " " << r.income;
    EXPECT_EQ(out.results[0].limit, 80000);
    EXPECT_EQ(out.results[0].gap, 80000 - r.income);
    EXPECT_TRUE(out.state_covered);
  }
}

TEST(Diagnose, ChildTaxCreditPhasesOutAtTheIncomeTested) {
  auto ctc = Prog("ctc", "ctc");
  struct Row {
    const char* status;
    double income;
    int kids;
    std::string answer;  // status, then the detail
  } rows[] = {
      {"hoh", 300000, 1, "no Fully phased out at this income (it shrinks above $200,000)."},
      {"hoh", 200000, 1, "likely 1 child, up to $2,200 (included in the refund estimate)."},
      {"hoh", 200001, 1, "likely 1 child, up to $2,150 (included in the refund estimate)."},
      {"hoh", 243001, 1, "no Fully phased out at this income (it shrinks above $200,000)."},
      {"hoh", 243000, 1, "likely 1 child, up to $50 (included in the refund estimate)."},
      {"mfj", 300000, 2, "likely 2 children, up to $4,400 (included in the refund estimate)."},
      {"qss", 450000, 2, "likely 2 children, up to $1,900 (included in the refund estimate)."},
      {"single", 300000, 0, "no No child under 17."},
  };
  for (const auto& r : rows) {
    BenefitInputs in = Stand({ctc});
    in.projection.filing_status = r.status;
    for (int i = 0; i < r.kids; ++i) in.projection.kids.push_back(Kid(5));
    const BenefitCheck check = Diagnose(2026, true, r.income, in);
    const BenefitResult& res = check.results[0];
    EXPECT_EQ(res.status + " " + res.detail.en, r.answer) << r.status << " " << r.income;
    EXPECT_FALSE(res.detail.zh.empty());
  }
}

TEST(Diagnose, PremiumTaxCreditByTheCoverageYear) {
  auto ptc = Prog("aca_ptc", "ptc");
  ptc.Pct = 400;
  ptc.MinPct = 100;
  struct Row {
    const char* name;
    double guideline;  // the year before's, for the household
    bool capped;
    double income;
    std::string status;
    double limit;
  } rows[] = {
      {"2026 single at 63,000", 15650, true, 63000, "no", 62600},
      {"2026 single at the cliff", 15650, true, 62600, "likely", 62600},
      {"2026 four at 130,000", 32150, true, 130000, "no", 128600},
      {"2026 four at 128,600", 32150, true, 128600, "likely", 128600},
      {"2025 single at 70,000: no 400 % limit", 15060, false, 70000, "maybe", 0},
      {"2025 single at 400 %", 15060, false, 60240, "likely", 0},
      {"2025 below the floor", 15060, false, 15000, "check", 0},
  };
  for (const auto& r : rows) {
    BenefitInputs in = Stand({ptc});
    in.ptc_fpl = r.guideline;
    in.ptc_capped = r.capped;
    const BenefitCheck check = Diagnose(2026, true, r.income, in);
    const BenefitResult& res = check.results[0];
    EXPECT_EQ(res.status, r.status) << r.name;
    EXPECT_EQ(res.limit, r.limit) << r.name;
  }
  BenefitInputs open = Stand({ptc});
  open.ptc_fpl = 15060;
  open.ptc_capped = false;
  const BenefitCheck check = Diagnose(2025, true, 70000, open);
  const BenefitResult& res = check.results[0];
  EXPECT_EQ(res.detail.en,
            "No 400% FPL limit this year: the credit still applies where the benchmark plan costs more than 8.5% of "
            "income.");
  EXPECT_EQ(res.detail.zh, "今年没有 400% 贫困线的上限：标准保险计划的保费超过收入的 8.5% 时仍有补贴。");
}

TEST(Diagnose, MedianIncomeProgramsAndScopes) {
  auto heap = Prog("liheap_ny", "smi60", "NY");
  auto wap = Prog("wap", "fpl_or_smi");
  wap.Pct = 200;
  auto snap = Prog("snap", "fpl");
  snap.Pct = 130;

  BenefitInputs in = Stand({heap, wap, snap});
  in.smi60 = taxdata::SMI60Result{70000, 70000, "2025-10-01/2026-09-30", "HHS", true};
  BenefitCheck c = Diagnose(2025, true, 69000, in);
  EXPECT_EQ(Find(c, "liheap_ny")->status, "likely");
  EXPECT_EQ(Find(c, "liheap_ny")->limit, 70000);
  EXPECT_EQ(Find(c, "liheap_ny")->source, "Agency · 2025-10-01/2026-09-30");
  EXPECT_EQ(Find(c, "wap")->limit, 70000);  // the median-income test is the larger
  EXPECT_EQ(Find(c, "wap")->status, "likely");

  // Without the state's figure the median-income program is left out.
  in.smi60 = {};
  c = Diagnose(2025, true, 69000, in);
  EXPECT_EQ(Find(c, "liheap_ny"), nullptr);
  EXPECT_EQ(Find(c, "wap")->limit, 66000);
  EXPECT_EQ(Find(c, "wap")->status, "no");

  // No state: the nationwide programs only.
  c = Diagnose(2025, true, 69000, Stand({heap, wap, snap}, ""));
  ASSERT_EQ(c.results.size(), 2u);
  EXPECT_EQ(c.results[0].id, "wap");
  EXPECT_EQ(c.results[1].id, "snap");
  EXPECT_FALSE(c.state_covered);
}

TEST(Diagnose, IncomeAndGuidelineEdges) {
  auto snap = Prog("snap", "fpl");
  snap.Pct = 130;
  BenefitInputs in = Stand({snap});
  // No trial income: the projection's AGI, rounded for show.
  BenefitCheck c = Diagnose(2025, false, 0, in);
  EXPECT_EQ(c.income, 61234);
  EXPECT_EQ(c.fpl_pct, 186);
  // A replaced table without a guideline: no division by it, tests as written.
  in.fpl = 0;
  c = Diagnose(2025, true, 100, in);
  EXPECT_EQ(c.fpl_pct, 0);
  EXPECT_EQ(c.results[0].status, "no");
  EXPECT_EQ(c.results[0].limit, 0);
  EXPECT_EQ(c.results[0].gap, 0);
  EXPECT_NO_THROW((void)base::json::encode(Json(c)).value());
}

TEST(Diagnose, JsonKeysInFieldOrder) {
  auto snap = Prog("snap", "fpl");
  snap.Pct = 130;
  Json j = Diagnose(2025, true, 40000, Stand({snap}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"year", "state", "household_size", "income", "fpl", "fpl_pct", "results",
                                            "state_covered", "stale", "updated", "local_update", "note"}));
  keys.clear();
  for (const auto& [k, v] : j["results"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "what", "status", "limit", "gap", "detail", "url", "source",
                                            "scope"}));
  EXPECT_EQ(j["results"][0]["detail"], (Json{{"zh", ""}, {"en", ""}}));
}

// Each year's check reads that year's guideline, and the premium credit the
// year before's.
TEST(BenefitsCalc, GuidelinesOfTheYearAsked) {
  TestBook book;
  book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":"NY","dob":"1985-01-01"})")
      .MustPut("member", "m2", R"({"name":"Sp","rel":"spouse","dob":"1985-01-01"})")
      .MustPut("member", "k1", R"({"name":"Kid","rel":"child","dob":"2020-01-01"})");
  struct Row {
    const char* year;
    double fpl, medicaid, aca;
  } rows[] = {{"2025", 26650, 36777, 0}, {"2026", 27320, 37702, 106600}};
  for (const auto& r : rows) {
    Json out = book.Calc("benefits_check", {{"year", {r.year}}, {"income", {"40000"}}});
    EXPECT_EQ(out["household_size"], 3) << r.year;
    EXPECT_EQ(out["fpl"], r.fpl) << r.year;
    for (const auto& res : out["results"]) {
      if (res["id"] == "medicaid_adult") {
        EXPECT_EQ(res["limit"], r.medicaid) << r.year;
      }
      if (res["id"] == "aca_ptc") {
        EXPECT_EQ(res["limit"], r.aca) << r.year;
      }
    }
  }
}

TEST(BenefitsCalc, ReadsTheTrialIncomeOrFallsBackToTheProjection) {
  struct Row {
    std::string state;
    bool covered;
  } states[] = {{"NY", true}, {"FL", true}, {"NJ", true}, {"CT", true}, {"TX", false}};
  for (const auto& s : states) {
    TestBook book;
    book.MustPut("member", "m1", R"({"name":"Me","rel":"self","state":")" + s.state + R"("})")
        .MustPut("incomeplan", "2025", R"({"jobs":[{"mode":"w2","gross":"80000","fed":"9000","state":"0"}]})");
    Json out = book.Calc("benefits_check", {{"year", {"2025"}}, {"income", {"45,000"}}});
    EXPECT_EQ(out["income"], 45000);
    EXPECT_EQ(out["state_covered"], s.covered) << s.state;
    EXPECT_EQ(out["year"], 2025);
    EXPECT_EQ(out["note"]["en"],
              "Income is your estimated household AGI for the year. Each program counts income differently (gross / "
              "net, monthly / yearly) and has other rules (assets, status, housing) — check the official site.");
    for (const char* bad : {"abc", "NaN", "", "1e999"}) {
      Json fallback = book.Calc("benefits_check", {{"year", {"2025"}}, {"income", {bad}}});
      EXPECT_EQ(fallback["income"], 80000) << bad;
    }
    EXPECT_EQ(book.Calc("benefits_check", {{"year", {"2025"}}})["income"], 80000);
  }
  EXPECT_EQ(testing::Reg().GetCalc("benefits_check", "smllc"), nullptr);
  EXPECT_EQ(testing::Reg().GetAction("outlook_read", "nonprofit"), nullptr);
}

}  // namespace
}  // namespace qv::outlook
