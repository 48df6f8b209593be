#include "internal/taxdata/benefits.h"

#include <gtest/gtest.h>

#include "internal/taxdata/internal.h"

namespace qv::taxdata {
namespace {

using base::Json;

base::Time at(const char* rfc3339) { return base::Time::parse_rfc3339(rfc3339).value(); }

// Noon of the date on this machine's clock, whatever its zone.
base::Time noon(const char* date) {
  base::Time utc = at((std::string(date) + "T12:00:00Z").c_str());
  return utc.add_seconds(-utc.local().offset());
}

// The numbers object at the end of the prompt: the reply's shape.
Json prompt_numbers() {
  std::string p = BenefitsPrompt(noon("2027-01-10"));
  auto cut = p.find("\n\n{");
  EXPECT_NE(cut, std::string::npos);
  return Json::parse(p.substr(cut + 2));
}

std::string reply(const Json& numbers) {
  Json j = numbers;
  j["sources"] = Json{{"fpl", "HHS 2027 Poverty Guidelines"}};
  return "Here are the figures:\n```json\n" + base::json::encode_indent(j).value() + "\n```\nHope this helps.";
}

class BenefitFigures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Init().has_value()); }
};

TEST_F(BenefitFigures, PovertyGuidelineBySize) {
  struct Case {
    int n;
    double fpl;
  } cases[] = {{-3, 15960}, {0, 15960}, {1, 15960}, {4, 33000}, {8, 55720}, {9, 61400}, {10, 67080}};
  for (const auto& c : cases) EXPECT_EQ(FPL(c.n), c.fpl) << c.n;
}

TEST_F(BenefitFigures, EachYearReadsItsOwnGuidelines) {
  struct Case {
    int year, n;
    double fpl, ptc;  // the year's guideline; the one its premium tax credit reads
    bool capped;
  } cases[] = {
      {2026, 3, 27320, 26650, true},   {2025, 3, 26650, 25820, false}, {2025, 1, 15650, 15060, false},
      {2026, 1, 15960, 15650, true},   {2026, 4, 33000, 32150, true},  {2027, 3, 27320, 27320, true},
      {2024, 9, 52720 + 5380, 52720 + 5380, false},  // before the oldest kept: the oldest
      {2020, 1, 15060, 15060, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FPLFor(c.year, c.n), c.fpl) << c.year << " " << c.n;
    EXPECT_EQ(PTCGuideline(c.year, c.n), c.ptc) << c.year << " " << c.n;
    EXPECT_EQ(PTCCapped(c.year), c.capped) << c.year;
  }
}

// IRC 24(h): $2,000 a child through 2024 ($1,600 refundable in 2023 by Rev. Proc. 2022-38,
// $1,700 in 2024 by Rev. Proc. 2023-34); P.L. 119-21 makes it $2,200 from 2025.
TEST_F(BenefitFigures, ChildTaxCreditOfTheYear) {
  struct Case {
    int year;
    double per_child, refundable;
  } cases[] = {{2022, 2000, 1600}, {2023, 2000, 1600}, {2024, 2000, 1700}, {2025, 2200, 1700}, {2026, 2200, 1700}};
  for (const auto& c : cases) {
    CTC t = CTCFor(c.year);
    EXPECT_EQ(t.PerChild, c.per_child) << c.year;
    EXPECT_EQ(t.Refundable, c.refundable) << c.year;
    EXPECT_EQ(t.POMFJ, 400000) << c.year;
    EXPECT_EQ(t.OtherDep, 500) << c.year;
  }
}

TEST_F(BenefitFigures, EarnedIncomeCreditOfTheYearsTable) {
  EXPECT_EQ(EITCFor(2025).Year, 2025);
  EXPECT_EQ(EITCFor(2026).Year, 2026);
  EXPECT_EQ(EITCFor(2030).Year, 2026);
  EXPECT_EQ(EITCFor(2024).Year, 2024);
  EXPECT_EQ(EITCFor(2023).Year, 2023);
  EXPECT_EQ(EITCFor(2019).Year, 2023);
  struct Case {
    const char* name;
    int year, children;
    bool joint;
    double earned, agi, credit, start;
  } cases[] = {
      // Worksheet A: the EIC Table's $50 row at its middle, for the earned
      // income and, from the phase-out start, for AGI too.
      {"one child, phase-in done", 2025, 1, false, 15000, 15000, 4328, 23350},
      {"one child, phase-in", 2025, 1, false, 10000, 10000, 3409, 23350},  // 34 % of 10,025
      {"two, joint, in the phase-out", 2025, 2, true, 60000, 60000, 928, 30470},
      {"two, joint, the row of the phase-out start", 2025, 2, true, 30470, 30470, 7151, 30470},
      {"two, joint, phase-out end", 2025, 2, true, 64430, 64430, 0, 30470},
      {"none, phase-out", 2025, 0, false, 12000, 12000, 542, 10620},
      {"none, past the end", 2025, 0, false, 19104, 19104, 0, 10620},
      {"one child, end", 2025, 1, false, 50434, 50434, 0, 23350},
      {"AGI above earned income", 2025, 1, false, 20000, 30000, 3261, 23350},
      {"AGI above earned income, below the start", 2025, 1, false, 8000, 20000, 2729, 23350},
      {"AGI below earned income, the smaller row", 2025, 1, false, 30000, 28000, 3261, 23350},
      {"four read as three", 2025, 4, false, 20000, 20000, 8046, 23350},
      {"no earned income", 2025, 2, false, 0, 5000, 0, 23350},
      {"2026 one child", 2026, 1, false, 15000, 15000, 4427, 23890},
      {"2026 two, joint", 2026, 2, true, 60000, 60000, 1237, 31160},
      // Rev. Proc. 2023-34 and 2022-38: the phase-out starts they print
      // (2024: 22,720 with one child, 10,330 with none, 29,640 joint with
      // two; 2023: 21,560 with one child; with none it prints 9,800, which
      // the start worked back from the rounded maximum of 600 gives as
      // 9,797).
      {"2024 one child", 2024, 1, false, 15000, 15000, 4213, 22720},
      {"2024 none", 2024, 0, false, 5000, 5000, 384, 10330},
      {"2024 two, joint", 2024, 2, true, 29000, 29000, 6960, 29640},
      {"2023 one child", 2023, 1, false, 15000, 15000, 3995, 21560},
      {"2023 none", 2023, 0, false, 12000, 12000, 430, 9797},
  };
  for (const auto& c : cases) {
    EITC t = EITCFor(c.year);
    EXPECT_EQ(EITCCredit(t, c.children, c.joint, c.earned, c.agi), c.credit) << c.name;
    EXPECT_EQ(EITCStart(t, c.children, c.joint), c.start) << c.name;
  }
  EITC shorter = EITCFor(2025);
  shorter.RateOut.resize(1);
  EXPECT_EQ(EITCCredit(shorter, 1, false, 15000, 15000), 0);
  EXPECT_EQ(EITCStart(shorter, 1, false), 0);
  EXPECT_EQ(EITCStart(EITCFor(2025), 0, true), 17730);
}

// The 2025 EIC Table (Pub 596) row by row: the phase-in, the plateau, the
// phase-out and the end, single and joint, 0 to 3 children.
TEST_F(BenefitFigures, EarnedIncomeCreditTableRows) {
  struct Case {
    const char* name;
    int children;
    bool joint;
    double amount, credit;
  } cases[] = {
      {"first row, none", 0, false, 1, 2},
      {"first row, one", 1, false, 49, 9},
      {"first row, two", 2, false, 25, 10},
      {"first row, three", 3, true, 10, 11},
      {"three, joint, phase-in", 3, true, 12000, 5411},  // 45 % of 12,025
      {"three, joint, the row's top", 3, true, 12049.99, 5411},
      {"three, joint, the next row", 3, true, 12050, 5434},
      {"three, single, plateau", 3, false, 20000, 8046},
      {"three, joint, plateau to the start", 3, true, 30400, 8046},
      {"three, joint, phase-out", 3, true, 38000, 6455},  // 8,046 - 21.06 % of (38,025 - 30,470)
      {"three, single, phase-out", 3, false, 38000, 4955},
      {"one, joint, phase-out", 1, true, 40000, 2801},
      {"none, single, phase-in", 0, false, 5000, 384},
      {"none, joint, phase-out", 0, true, 20000, 473},
      {"none, single, the last full row", 0, false, 19099, 2},
      {"none, single, the row the end cuts short", 0, false, 19100, 1},
      {"none, single, at the end", 0, false, 19104, 0},
      {"nothing earned", 2, false, 0, 0},
  };
  const EITC t = EITCFor(2025);
  for (const auto& c : cases) EXPECT_EQ(EICTable(t, c.children, c.joint, c.amount), c.credit) << c.name;
  // Worksheet A of the issue's family: earned $40,000, AGI $38,320, three
  // children, joint: the smaller of the two rows.
  EXPECT_EQ(EITCCredit(t, 3, true, 40000, 38320), 6034);
  EXPECT_EQ(EITCCredit(t, 3, true, 38000, 36320), 6455);
  EXPECT_EQ(EITCCredit(t, 3, true, 12000, 10320), 5411);
  EXPECT_EQ(t.InvestMax, 11950);
  EXPECT_EQ(EITCFor(2026).InvestMax, 12200);
}

TEST_F(BenefitFigures, MedianIncomeLimitBySize) {
  struct Case {
    int n;
    double pct;
  } factors[] = {{-1, 0.52}, {0, 0.52}, {1, 0.52}, {2, 0.68}, {4, 1.00}, {6, 1.32}, {7, 1.35}, {10, 1.44}};
  for (const auto& c : factors) EXPECT_DOUBLE_EQ(SMIPct(c.n), c.pct) << c.n;

  struct Limit {
    const char* state;
    int n;
    double limit, four;
  } limits[] = {
      {"NY", 1, 42760, 82230},                            // 82230 × 0.52 = 42759.6
      {"NY", 4, 82230, 82230}, {"FL", 4, 64873, 64873},   // the 2026-10-01 program year's figure
      {"NJ", 0, 51273, 98602},                            // 98602 × 0.52 = 51273.04
      {"NJ", 1, 51273, 98602}, {"CT", 7, 126469, 93681},  // 93681 × 1.35 = 126469.35
  };
  for (const auto& c : limits) {
    auto r = SMI60(c.state, c.n);
    EXPECT_TRUE(r.Found) << c.state;
    EXPECT_EQ(r.Limit, c.limit) << c.state << " " << c.n;
    EXPECT_EQ(r.Four, c.four) << c.state;
    EXPECT_EQ(r.Period, "2026-10-01/2027-09-30") << c.state;
    EXPECT_FALSE(r.Source.empty()) << c.state;
  }
  auto tx = SMI60("TX", 4);
  EXPECT_FALSE(tx.Found);
  EXPECT_EQ(tx.Limit, 0);
  EXPECT_TRUE(tx.Period.empty() && tx.Source.empty());
}

TEST_F(BenefitFigures, BuiltInDocument) {
  Benefits b = Ben();
  EXPECT_EQ(b.Meta.Updated, "2026-12-03");
  EXPECT_EQ(b.FPL.Year, 2026);
  EXPECT_EQ(b.FPL.Base, (std::vector<double>{15960, 21640, 27320, 33000, 38680, 44360, 50040, 55720}));
  EXPECT_EQ(b.EITC.Max, (std::vector<double>{664, 4427, 7316, 8231}));
  EXPECT_EQ(b.EITC.EndSingle, (std::vector<double>{19540, 51593, 58629, 62974}));
  EXPECT_EQ(b.EITC.EndMFJ, (std::vector<double>{26820, 58863, 65899, 70244}));
  EXPECT_EQ(b.CTC.PerChild, 2200);
  EXPECT_EQ(b.CTC.Refundable, 1700);
  EXPECT_EQ(b.CTC.POSingle, 200000);
  EXPECT_EQ(b.CTC.POMFJ, 400000);
  EXPECT_EQ(b.CTC.OtherDep, 500);
  ASSERT_EQ(b.Audit.Bands.size(), 7u);
  EXPECT_EQ(b.Audit.Bands.back().To, 0);
  EXPECT_EQ(b.Audit.Bands.back().Pct, 6.6);
  EXPECT_EQ(b.Audit.EITCPct, 0.8);
  ASSERT_EQ(b.Programs.size(), 20u);
  for (const auto& p : b.Programs) {
    EXPECT_FALSE(p.ZH.empty() || p.EN.empty() || p.WhatZH.empty() || p.WhatEN.empty() || p.Source.empty()) << p.ID;
    EXPECT_EQ(p.URL.rfind("https://", 0), 0u) << p.ID;
  }
  EXPECT_FALSE(BenLocalInfo().has_value());

  // Written back, limits and needs appear only where set.
  Json j = ToJson(b);
  EXPECT_FALSE(j["programs"][0].contains("pct"));
  EXPECT_FALSE(j["programs"][0].contains("need"));
  EXPECT_EQ(j["programs"][2]["pct"], 185);
  EXPECT_EQ(j["programs"][2]["need"], "kid_under_5");
  auto again = ParseBenefits(base::json::encode(j).value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ToJson(*again), j);
}

TEST_F(BenefitFigures, NumbersHoldElevenProgramsWithLimits) {
  Json n = benNumbers(Ben());
  std::vector<std::string> top, ids;
  for (const auto& [k, v] : n.items()) top.push_back(k);
  for (const auto& [k, v] : n["programs"].items()) ids.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"ctc", "eitc", "fpl", "programs", "smi60"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"aca_ptc", "chip_ct", "chip_fl", "chip_nj", "chip_ny", "medicaid_adult",
                                           "ny_essential", "snap", "state_eitc", "wap", "wic"}));
  EXPECT_EQ(n["programs"]["ny_essential"], Json::parse(R"({"min_pct":138,"pct":200})"));
  EXPECT_EQ(n["smi60"]["NY"], Json::parse(R"({"four":82230,"period":"2026-10-01/2027-09-30"})"));
  EXPECT_EQ(n["fpl"]["year"], 2026);
}

TEST_F(BenefitFigures, Staleness) {
  // Built-in: checked 2026-12-03, guidelines of 2026.
  struct Case {
    const char* now;
    bool stale;
  } builtin[] = {
      {"2027-01-15", false}, {"2027-02-28", false}, {"2027-03-01", true},  // the year's guidelines are out by now
  };
  for (const auto& c : builtin) {
    auto s = BenefitsStale(noon(c.now));
    EXPECT_EQ(s.Stale, c.stale) << c.now;
    EXPECT_EQ(s.Updated, "2026-12-03");
  }

  // A local update of 2027-02-10 holding the 2027 guidelines: fresh for
  // exactly 183 days.
  Json n = benNumbers(Ben());
  n["fpl"]["year"] = 2027;
  BenLocal l{"2027-02-10", std::nullopt, base::json::encode(n).value()};
  ASSERT_TRUE(LoadBenefitsLocal(base::json::encode(ToJson(l)).value()).has_value());
  EXPECT_EQ(BenefitsStale(at("2027-08-12T00:00:00Z")).Stale, false);
  EXPECT_EQ(BenefitsStale(at("2027-08-12T00:00:01Z")).Stale, true);
  EXPECT_EQ(BenefitsStale(at("2027-08-12T00:00:00Z")).Updated, "2027-02-10");

  // An earlier local date keeps the built-in one.
  l.Date = "2026-01-01";
  ASSERT_TRUE(LoadBenefitsLocal(base::json::encode(ToJson(l)).value()).has_value());
  EXPECT_EQ(BenefitsStale(noon("2027-04-01")).Updated, "2026-12-03");
  EXPECT_FALSE(BenefitsStale(noon("2027-04-01")).Stale);

  // A date that does not read leaves only the guideline-year rule.
  l.Date = "soon";
  ASSERT_TRUE(LoadBenefitsLocal(base::json::encode(ToJson(l)).value()).has_value());
  EXPECT_FALSE(BenefitsStale(noon("2027-12-31")).Stale);
  EXPECT_TRUE(BenefitsStale(noon("2028-03-01")).Stale);  // guidelines of 2027 only
}

TEST_F(BenefitFigures, ProposalOfTheShapeItselfChangesNothing) {
  auto p = BenefitsPropose(reply(prompt_numbers()));
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->Changes.empty());
  ASSERT_TRUE(p->Sources.has_value());
  EXPECT_EQ(p->Sources->at("fpl"), "HHS 2027 Poverty Guidelines");
  EXPECT_EQ(Json::parse(p->Numbers), benNumbers(Ben()));
}

TEST_F(BenefitFigures, ProposalsThatAreRefused) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* error;
  } cases[] = {
      {"no object", [] { return std::string("I could not find the figures."); }, "unreadable"},
      {"seven guidelines",
       [] {
         Json n = prompt_numbers();
         n["fpl"]["base"].erase(7);
         return reply(n);
       },
       "fpl.base: 应该有 8 项 / expected 8 items"},
      {"extra program",
       [] {
         Json n = prompt_numbers();
         n["programs"]["zz_new"] = Json{{"pct", 150}};
         return reply(n);
       },
       "programs.zz_new: 多出来的项目 / unexpected key"},
      {"only sources", [] { return std::string(R"({"sources": {"fpl": "HHS"}})"); }, ".ctc: 缺少 / missing"},
      {"extra year member",
       [] {
         Json n = prompt_numbers();
         n["year"] = 2027;
         return reply(n);
       },
       ".year: 多出来的项目 / unexpected key"},
      {"a figure left out",
       [] {
         Json n = prompt_numbers();
         n["ctc"]["per_child"] = nullptr;
         return reply(n);
       },
       "missing figures"},
      {"text for a number",
       [] {
         Json n = prompt_numbers();
         n["eitc"]["max"][0] = "664";
         return reply(n);
       },
       "eitc.max[0]: 应该是数字 / expected a number"},
      {"fractional year",
       [] {
         Json n = prompt_numbers();
         n["fpl"]["year"] = 2027.5;
         return reply(n);
       },
       "fpl: \"year\" is not a whole number"},
  };
  Benefits before = Ben();
  for (const auto& c : cases) {
    auto p = BenefitsPropose(c.text());
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().message(), c.error) << c.name;
  }
  EXPECT_EQ(ToJson(Ben()), ToJson(before));
}

TEST_F(BenefitFigures, AcceptedNumbersAreLaidOverTheBuiltInOnes) {
  Json n = prompt_numbers();
  n["fpl"]["year"] = 2027;
  n["fpl"]["add"] = 5800;
  n["programs"]["wic"]["pct"] = 0;  // a zero keeps the current limit
  n["programs"]["snap"]["maybe_pct_state"]["NY"] = 210;
  n["smi60"]["NY"]["period"] = "2027-10-01/2028-09-30";
  auto p = BenefitsPropose(reply(n));
  ASSERT_TRUE(p.has_value()) << p.error().message();

  Json changes = Json::array();
  for (const auto& c : p->Changes) changes.push_back(ToJson(c));
  EXPECT_EQ(changes, Json::parse(R"([
    {"path": "fpl.add", "old": 5680, "new": 5800, "pct": 2.1},
    {"path": "fpl.year", "old": 2026, "new": 2027},
    {"path": "programs.snap.maybe_pct_state.NY", "old": 200, "new": 210, "pct": 5},
    {"path": "programs.wic.pct", "old": 185, "new": 0, "flag": "big", "pct": -100},
    {"path": "smi60.NY.period", "old": "2026-10-01/2027-09-30", "new": "2027-10-01/2028-09-30"}
  ])"));

  auto file = BenefitsApplyFile(p->Numbers, p->Sources, noon("2027-02-10"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->substr(0, 23), "{\n \"date\": \"2027-02-10\"");
  ASSERT_TRUE(LoadBenefitsLocal(*file).has_value());

  Benefits b = Ben();
  EXPECT_EQ(b.FPL.Year, 2027);
  EXPECT_EQ(FPL(9), 55720 + 5800);
  // The guidelines replaced stay those of 2026.
  EXPECT_EQ(FPLFor(2026, 9), 55720 + 5680);
  EXPECT_EQ(FPLFor(2025, 3), 26650);
  EXPECT_EQ(EITCFor(2026).RateOut, b.EITC.RateOut);
  EXPECT_EQ(b.Programs[2].ID, "wic");
  EXPECT_EQ(b.Programs[2].Pct, 185);
  EXPECT_EQ(b.Programs[3].MaybeSt, (std::map<std::string, double>{{"CT", 200}, {"FL", 200}, {"NJ", 185}, {"NY", 210}}));
  EXPECT_EQ(b.SMI60["NY"].Period, "2027-10-01/2028-09-30");
  EXPECT_NE(b.SMI60["NY"].Source.find("FY2027"), std::string::npos);  // citations stay built in
  EXPECT_EQ(b.Meta.Updated, "2026-12-03");
  auto local = BenLocalInfo();
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->Date, "2027-02-10");
  EXPECT_EQ(local->Sources->at("fpl"), "HHS 2027 Poverty Guidelines");
  EXPECT_EQ(Json::parse(local->Values), Json::parse(p->Numbers));

  // Reverting reloads the built-in figures.
  ASSERT_TRUE(LoadBenefitsLocal("").has_value());
  EXPECT_EQ(Ben().FPL.Year, 2026);
  EXPECT_FALSE(BenLocalInfo().has_value());
}

TEST_F(BenefitFigures, LocalFilesThatAreRefusedKeepTheFiguresInForce) {
  Json good = benNumbers(Ben());
  auto file = [](const Json& values) {
    return base::json::encode(Json{{"date", "2027-02-10"}, {"sources", nullptr}, {"values", values}}).value();
  };
  Json no_eitc = good;
  no_eitc.erase("eitc");
  Json no_base = good;
  no_base["fpl"]["base"] = Json::array();
  Json short_eitc = good;
  short_eitc["eitc"]["end_mfj"].erase(3);
  Json text_year = good;
  text_year["eitc"]["year"] = "2026";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not JSON", "{"},
      {"not an object", "[1]"},
      {"no values", R"({"date": "2027-02-10"})"},
      {"no eitc", file(no_eitc)},
      {"empty guidelines", file(no_base)},
      {"three credits", file(short_eitc)},
      {"year as text", file(text_year)},
  };

  // A first, good local file that the refused ones must not disturb.
  Json mine = good;
  mine["ctc"]["other_dep"] = 600;
  ASSERT_TRUE(LoadBenefitsLocal(file(mine)).has_value());
  for (const auto& c : cases) {
    EXPECT_FALSE(LoadBenefitsLocal(c.body).has_value()) << c.name;
    EXPECT_EQ(Ben().CTC.OtherDep, 600) << c.name;
    EXPECT_TRUE(BenLocalInfo().has_value()) << c.name;
  }
}

TEST_F(BenefitFigures, HandEditedFileWithoutStatesOrProgramsKeepsThem) {
  Json n = benNumbers(Ben());
  n["smi60"] = Json{{"TX", {{"four", 70000}, {"period", "2026-10-01/2027-09-30"}}}};  // not ours: ignored
  n.erase("programs");
  std::string body = base::json::encode(Json{{"date", "2027-02-10"}, {"values", n}}).value();
  ASSERT_TRUE(LoadBenefitsLocal(body).has_value());
  EXPECT_EQ(SMI60("NY", 4).Limit, 82230);
  EXPECT_FALSE(SMI60("TX", 4).Found);
  EXPECT_EQ(Ben().Programs[2].Pct, 185);
  EXPECT_FALSE(BenLocalInfo()->Sources.has_value());
}

// The credit's investment income limit rides with its table: a file kept
// before it was asked for leaves the built-in limit; a later year's table
// with its own limit keeps the one it replaces for the year before.
TEST_F(BenefitFigures, InvestmentIncomeLimitOfTheCreditsTable) {
  EXPECT_EQ(benNumbers(Ben())["eitc"]["invest_max"], 12200);
  Json old = benNumbers(Ben());
  old["eitc"].erase("invest_max");
  ASSERT_TRUE(LoadBenefitsLocal(base::json::encode(Json{{"date", "2027-02-10"}, {"values", old}}).value()).has_value());
  EXPECT_EQ(EITCFor(2026).InvestMax, 12200);
  Json later = benNumbers(Ben());
  later["eitc"]["year"] = 2027;
  later["eitc"]["invest_max"] = 12500;
  ASSERT_TRUE(LoadBenefitsLocal(base::json::encode(Json{{"date", "2027-02-10"}, {"values", later}}).value()).has_value());
  EXPECT_EQ(EITCFor(2027).InvestMax, 12500);
  EXPECT_EQ(EITCFor(2026).InvestMax, 12200);
  EXPECT_EQ(EITCFor(2025).InvestMax, 11950);
  ASSERT_TRUE(LoadBenefitsLocal("").has_value());
}

TEST_F(BenefitFigures, PromptListsEveryProgramAndTheShape) {
  std::string p = BenefitsPrompt(noon("2027-01-10"));
  EXPECT_EQ(p.rfind("You are helping a US household app keep benefit eligibility thresholds current (today is ", 0),
            0u);
  EXPECT_NE(p.find("eitc = Earned Income Tax Credit (EITC); ctc = Child Tax Credit; wic = "), std::string::npos);
  EXPECT_NE(p.find("trump_acct = Trump Accounts for children"), std::string::npos);
  EXPECT_NE(p.find("\n\n{\n \"ctc\": {\n  \"other_dep\": 500,"), std::string::npos);
  EXPECT_EQ(prompt_numbers(), benNumbers(Ben()));
}

}  // namespace
}  // namespace qv::taxdata
