#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/test_book.h"

namespace qv::tax {
namespace {

using base::Json;
using testing::TestBook;

Result Ded(const TestBook& b, int year) {
  auto r = Compute(b.Ctx(), year);
  if (!r) ADD_FAILURE() << r.error().message();
  return r ? *r : Result{};
}

// A saved profile: the status, the AGI typed (dollars, or none), the typed
// items and any further members.
std::string profile(std::string status, std::optional<double> agi, Json items = Json::object(),
                    Json more = Json::object()) {
  Json p = more;
  p["filing_status"] = status;
  if (agi) p["agi_override"] = *agi;
  p["items"] = items;
  return p.dump();
}

std::vector<std::string> warningsEn(const Result& r) {
  std::vector<std::string> out;
  for (const auto& w : r.warnings) out.push_back(w.en);
  return out;
}

TEST(Deductions, EmptyBookTakesTheStandardDeduction) {
  TestBook b;
  Json r = b.Calc("deductions", {{"year", {"2026"}}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"year",
                                            "profile",
                                            "household",
                                            "agi_parts",
                                            "agi",
                                            "adjustments",
                                            "groups",
                                            "salt",
                                            "itemized_total",
                                            "standard_deduction",
                                            "standard_base",
                                            "standard_additional",
                                            "use_itemized",
                                            "recommendation",
                                            "difference",
                                            "nonitemizer_charity",
                                            "schedule_1a",
                                            "schedule_1a_total",
                                            "taxable_income_estimate",
                                            "employee_expenses_total",
                                            "employee_expenses_special",
                                            "warnings",
                                            "guessed",
                                            "qualified_dividends",
                                            "net_capital_gain",
                                            "investment_income",
                                            "unrecaptured_1250",
                                            "tax_exempt_interest",
                                            "treasury_interest",
                                            "section_199a_dividends",
                                            "credits",
                                            "children_income",
                                            "form8814_tax",
                                            "care_benefits",
                                            "carried_in",
                                            "carryover",
                                            "gross"}));
  EXPECT_EQ(r["year"], 2026);
  EXPECT_EQ(r["profile"]["filing_status"], "single");
  EXPECT_TRUE(r["household"].is_null());
  EXPECT_EQ(r["agi_parts"], Json::array());
  EXPECT_EQ(r["agi"], 0);
  EXPECT_EQ(r["itemized_total"], 0);
  EXPECT_EQ(r["standard_deduction"], 16100);
  EXPECT_EQ(r["recommendation"], "standard");
  EXPECT_EQ(r["use_itemized"], false);
  EXPECT_EQ(r["difference"], 16100);
  EXPECT_EQ(r["taxable_income_estimate"], 0);
  EXPECT_EQ(r["guessed"], false);
  EXPECT_EQ(r["warnings"], Json::array());
  const Json none = {{"capital_short", 0}, {"capital_long", 0}, {"passive", 0}, {"charity", 0}};
  EXPECT_EQ(r["carried_in"], none);
  EXPECT_EQ(r["carryover"], none);
  EXPECT_TRUE(r["employee_expenses_special"].is_null());
  EXPECT_EQ(base::json::encode(r["salt"]).value(), R"({"total":0,"cap":40400,"deductible":0})");

  ASSERT_EQ(r["groups"].size(), 10u);
  size_t rows = 0;
  for (const auto& g : r["groups"]) {
    EXPECT_EQ(g["total"], 0) << g["key"];
    for (const auto& row : g["items"]) {
      ++rows;
      EXPECT_EQ(row["amount"], 0) << row["key"];
      EXPECT_TRUE(row["manual"].is_null()) << row["key"];
      const auto& item = Catalog()[CatalogIndex().at(row["key"].get<std::string>())];
      if (item.sources.empty()) {
        EXPECT_TRUE(row["auto"].is_null()) << row["key"];
        EXPECT_EQ(row["source"], "") << row["key"];
      } else {
        EXPECT_EQ(row["auto"], 0) << row["key"];
        EXPECT_EQ(row["source"], "books") << row["key"];
      }
      EXPECT_EQ(row["deductible"].is_null(), item.kind == "CR") << row["key"];
    }
  }
  EXPECT_EQ(rows, 38u);
  EXPECT_EQ(base::json::encode(r["groups"][0]["items"][0]).value(),
            R"j({"key":"mortgage_interest","group":"home","kind":"A",)j"
            R"j("label":{"zh":"房贷利息（1098 第1栏）","en":"Mortgage interest (1098 box 1)"},"line":"Sch A 8a",)j"
            R"j("where":{"zh":"Deductions → Itemized → Home Mortgage Interest (1098)",)j"
            R"j("en":"Deductions → Itemized → Home Mortgage Interest (1098)"},)j"
            R"j("auto":0,"source":"books","manual":null,"amount":0,"deductible":0,)j"
            R"j("note":{"zh":"2017-12-15 以后的房贷，本金超过 $750,000 的部分利息不能扣",)j"
            R"j("en":"Loans after 12/15/2017: interest on debt over $750,000 is not deductible"}})j");
  const Json& medical = r["groups"][2]["items"][0];
  EXPECT_EQ(medical["key"], "medical");
  EXPECT_EQ(medical["note"]["en"], "Only the part above 7.5% of AGI ($0.00) counts");
  EXPECT_EQ(medical["note"]["zh"], "只有超过 AGI 7.5%（$0.00）的部分可以扣");
  EXPECT_FALSE(r["groups"][0]["items"][1].contains("note"));  // points
}

TEST(Deductions, RetirementIncomeByItsLineWithTheGrossAmountsBeside) {
  TestBook b;
  b.MustPut("taxdoc", "ira", R"({"year":2025,"form":"1099-r","status":"confirmed","issuer":"Vanguard",)"
                             R"("fields":{"box1":"15000","box2a":"12000","ira_sep_simple":"1"}})");
  b.MustPut("taxdoc", "pen", R"({"year":2025,"form":"1099-r","status":"confirmed","issuer":"Teachers",)"
                             R"("fields":{"box1":"30000","box2a":"30000","ira_sep_simple":"0"}})");
  b.MustPut("taxdoc", "ssa", R"({"year":2025,"form":"ssa-1099","status":"confirmed","fields":{"box5":"20000"}})");
  b.MustPut("taxprofile", "2025", profile("single", std::nullopt, {}));
  const Json r = b.Calc("deductions", {{"year", {"2025"}}});
  std::vector<std::tuple<std::string, double, std::string, std::string>> parts;
  for (const auto& p : r["agi_parts"])
    parts.emplace_back(p["label"]["en"].get<std::string>(), p["amount"].get<double>(), p.value("line", std::string()),
                       p.contains("source") ? p["source"]["en"].get<std::string>() : std::string());
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0], std::make_tuple(std::string("Taxable IRA distributions"), 12000.0, std::string("1040:4b"),
                                      std::string("1099-R · Vanguard")));
  EXPECT_EQ(parts[1], std::make_tuple(std::string("Taxable pensions and annuities"), 30000.0, std::string("1040:5b"),
                                      std::string("1099-R · Teachers")));
  EXPECT_EQ(std::get<0>(parts[2]), "Taxable Social Security");
  EXPECT_EQ(r["gross"], Json::parse(R"({"1040:2a":0,"1040:4a":15000.0,"1040:5a":30000.0,"1040:6a":20000.0})"));
}

// Schedule D line 13 is capital gain distributions only: a broker's 1099-B
// net gain is sales, a part of its own on line 1a or 8a (the document does
// not give the term of each sale), counted long-term as before. Retirement
// income from the books alone may be an IRA's or a pension's: line 4b or 5b.
TEST(Deductions, ABrokersNetGainApartFromDistributionsAndTheBooksRetirementOnEitherLine) {
  struct Part {
    std::string label, line, source;
    double amount, long_term;
    bool operator==(const Part&) const = default;
  };
  auto parts = [](const Result& r) {
    std::vector<Part> out;
    for (const auto& p : r.agi_parts)
      if (p.kind == "capital" || p.kind == "retirement")
        out.push_back({p.label.en, p.line, p.source.en, p.amount, p.long_term});
    return out;
  };
  TestBook docs;
  docs.MustPut("taxdoc", "div", R"({"year":2025,"form":"1099-div","status":"confirmed","issuer":"Fund",)"
                                R"("fields":{"box1a":"1000","box2a":"500"}})");
  docs.MustPut("taxdoc", "brk", R"({"year":2025,"form":"1099-b","status":"confirmed","issuer":"Broker",)"
                                R"("fields":{"net_gain":"4000.60"}})");
  docs.MustPut("taxprofile", "2025", profile("single", std::nullopt, {}));
  Result d = Ded(docs, 2025);
  EXPECT_EQ(parts(d), (std::vector<Part>{{"Capital gains (1099 totals)", "D:13", "1099-DIV · Fund", 500, 500},
                                         {"Stock sales (1099-B net)", "D:1a/8a", "1099-B · Broker", 4000.6, 4000.6}}));
  EXPECT_EQ(d.net_capital_gain, 4500.6);
  EXPECT_EQ(d.agi, 1000 + 500 + 4000.6);

  TestBook books;
  books.Post("id1000", "id4130", 700'00, "2025-05-01").Post("id1000", "id4140", 9000'00, "2025-05-01");
  books.MustPut("taxprofile", "2025", profile("single", std::nullopt, {}));
  EXPECT_EQ(parts(Ded(books, 2025)),
            (std::vector<Part>{{"Taxable IRA distributions", "1040:4b/5b", "4140 Retirement distributions", 9000, 0},
                               {"Capital gains (books)", "D:8949/13", "4130 Capital gains", 700, 700}}));
}

TEST(Deductions, DocumentsReplaceTheBooksAndTypedAmountsReplaceBoth) {
  TestBook b;
  b.Post("id5300", "id1000", 11500'00, "2025-03-01")     // mortgage interest "A:8a"
      .Post("id1000", "id4100", 40000'00, "2025-03-01")  // wages "1040:1a"
      .Post("id1000", "id4110", 300'00, "2025-03-01")    // interest "1040:2b"
      .Post("id5100", "id1000", 500'00, "2025-03-01");   // medical "A:1"
  b.MustPut("taxdoc", "m", R"({"year":2025,"form":"1098","status":"confirmed","fields":{"box1":"12000"}})");
  b.MustPut("taxdoc", "w", R"({"year":2025,"form":"w2","status":"confirmed","fields":{"box1":"50000"}})");
  b.MustPut("taxprofile", "2025", profile("single", std::nullopt, {{"medical", "0"}}));
  Result r = Ded(b, 2025);

  const Row& mi = r.row("mortgage_interest");
  EXPECT_EQ(mi.auto_, 12000);
  EXPECT_EQ(mi.source, "documents");
  EXPECT_EQ(mi.amount, 12000);
  const Row& med = r.row("medical");
  EXPECT_EQ(med.auto_, 500);
  EXPECT_EQ(med.manual, 0);
  EXPECT_EQ(med.source, "manual");
  EXPECT_EQ(med.amount, 0);
  EXPECT_EQ(r.doc_totals.at("1040:1a"), 50000);
  EXPECT_EQ(r.row("no_such_row").amount, 0);
  EXPECT_FALSE(r.row("no_such_row").auto_.has_value());

  // The confirmed W-2 replaces the booked wages; the interest stays.
  ASSERT_EQ(r.agi_parts.size(), 2u);
  EXPECT_EQ(r.agi_parts[0].label.en, "Wages");
  EXPECT_EQ(r.agi_parts[0].amount, 50000);
  EXPECT_EQ(r.agi_parts[1].label.en, "Taxable interest");
  EXPECT_EQ(r.agi, 50300);
  // Each part says what it is and where it comes from: the document, or
  // the book's account on the line.
  EXPECT_EQ(base::json::encode(Json(r.agi_parts[0])).value(),
            R"({"label":{"zh":"W-2 工资","en":"Wages"},"amount":50000,"kind":"wages","source":{"zh":"W-2","en":"W-2"}})");
  EXPECT_EQ(Json(r.agi_parts[1])["kind"], "interest");
  EXPECT_NE(r.agi_parts[1].source.en, "");
  // Never sent to the client.
  std::string json = base::json::encode(Json(r)).value();
  EXPECT_EQ(json.find("doc_totals"), std::string::npos);
  EXPECT_EQ(json.find("\"rows\""), std::string::npos);
}

TEST(Deductions, AGIPartsAndTheTypedAGI) {
  struct Case {
    std::string name, status;
    std::int64_t gain;  // cents booked on "D:13"
    std::optional<double> typed;
    std::vector<double> parts;
    double agi;
  };
  const std::vector<Case> cases = {
      {"capital loss limited", "single", -10000'00, std::nullopt, {20000, -10000, 7000}, 17000},
      {"separately: half the limit", "mfs", -10000'00, std::nullopt, {20000, -10000, 8500}, 18500},
      {"a loss of exactly the limit", "single", -3000'00, std::nullopt, {20000, -3000}, 17000},
      {"small loss", "single", -1000'00, std::nullopt, {20000, -1000}, 19000},
      {"gain", "single", 2500'50, std::nullopt, {20000, 2500.5}, 22500.5},
      {"typed AGI wins, parts stay", "single", 0, 0, {20000}, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.Post("id1000", "id4100", 20000'00, "2025-05-01");
    if (c.gain > 0) b.Post("id1000", "id4130", c.gain, "2025-05-01");
    if (c.gain < 0) b.Post("id4130", "id1000", -c.gain, "2025-05-01");
    b.MustPut("taxprofile", "2025", profile(c.status, c.typed));
    Result r = Ded(b, 2025);
    std::vector<double> parts;
    for (const auto& p : r.agi_parts) parts.push_back(p.amount);
    EXPECT_EQ(parts, c.parts) << c.name;
    EXPECT_EQ(r.agi, c.agi) << c.name;
  }
}

// A rental part of one property and a capital part per year, as the
// property module gives them.
struct Hooks {
  std::map<int, std::vector<AGIPart>> parts;
  testing::ScopedProviders scope;
  Hooks() {
    scope.AGI([this](const modules::Ctx&, int year, const Profile&) { return parts[year]; });
  }
};

AGIPart Rental(double amount, bool sold = false, std::string key = "b:P") {
  AGIPart p{{"出租屋（Schedule E）", "Rentals (Schedule E)"}, amount, "rental"};
  p.activities.push_back({std::move(key), amount, sold});
  return p;
}

AGIPart Stocks(double amount, double longTerm = 0) {
  return {{"股票买卖（Form 8949）", "Stock sales (Form 8949)"}, amount, "capital", longTerm};
}

std::vector<double> amounts(const Result& r) {
  std::vector<double> out;
  for (const auto& p : r.agi_parts) out.push_back(p.amount);
  return out;
}

TEST(Deductions, PassiveRentalLossesWithinTheSpecialAllowance) {
  struct Case {
    std::string name, status;
    bool apart;
    std::int64_t wages;  // cents
    double agi, suspended;
  };
  const std::vector<Case> cases = {
      {"MAGI 160,000: all suspended", "single", false, 160000'00, 160000, 9803.84},
      {"MAGI exactly 150,000: none allowed", "single", false, 150000'00, 150000, 9803.84},
      {"MAGI 140,000: 5,000 allowed", "single", false, 140000'00, 135000, 4803.84},
      {"MAGI exactly 100,000: all allowed", "single", false, 100000'00, 90196.16, 0},
      {"separately, apart all year, MAGI 60,000: 7,500", "mfs", true, 60000'00, 52500, 2303.84},
      {"separately, apart all year, MAGI 40,000: all", "mfs", true, 40000'00, 30196.16, 0},
      {"separately, living together: none", "mfs", false, 60000'00, 60000, 9803.84},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    h.parts[2025] = {Rental(-9803.84)};
    b.Post("id1000", "id4100", c.wages, "2025-05-01");
    b.MustPut("taxprofile", "2025", profile(c.status, std::nullopt, Json::object(), {{"lived_apart", c.apart}}));
    Result r = Ded(b, 2025);
    EXPECT_EQ(r.agi, c.agi) << c.name;
    const double kept = r.carryover.passive.contains("b:P") ? r.carryover.passive.at("b:P") : 0;
    EXPECT_EQ(kept, c.suspended) << c.name;
  }

  // The suspended loss waits while the income stays high, then comes in
  // whole with the sale of the property.
  {
    TestBook b;
    Hooks h;
    b.Post("id1000", "id4100", 160000'00, "2025-05-01").Post("id1000", "id4100", 160000'00, "2026-05-01");
    b.Post("id1000", "id4100", 160000'00, "2027-05-01");
    h.parts[2025] = {Rental(-9803.84)};
    h.parts[2026] = {Rental(-1000)};
    h.parts[2027] = {Rental(500, true)};
    EXPECT_EQ(Ded(b, 2025).agi, 160000);
    Result y2026 = Ded(b, 2026);
    EXPECT_EQ(y2026.agi, 160000);
    EXPECT_EQ(y2026.carryover.passive.at("b:P"), 10803.84);
    EXPECT_EQ(amounts(y2026), (std::vector<double>{160000, -1000, 1000}));
    Result y2027 = Ded(b, 2027);
    EXPECT_EQ(y2027.agi, 149696.16);
    EXPECT_TRUE(y2027.carryover.passive.empty());
    EXPECT_EQ(y2027.agi_parts.back().label.en, "Passive losses: suspended or carried in (Form 8582)");
  }

  // A loss from before the books, typed, joins the pool.
  TestBook t;
  Hooks th;
  t.Post("id1000", "id4100", 90000'00, "2025-05-01");
  th.parts[2025] = {Rental(2000)};
  t.MustPut("taxprofile", "2025", profile("single", std::nullopt, Json::object(), {{"passive_loss_carryover", "5000"}}));
  EXPECT_EQ(Ded(t, 2025).agi, 87000);
}

TEST(Deductions, CapitalLossesAreLimitedOnceAndCarried) {
  // Distributions (line 13) and sales together: the limit applies once.
  {
    TestBook b;
    Hooks h;
    b.Post("id1000", "id4100", 83000'00, "2025-05-01").Post("id1000", "id4130", 2000'00, "2025-05-01");
    h.parts[2025] = {Stocks(-5000)};
    Result r = Ded(b, 2025);
    EXPECT_EQ(amounts(r), (std::vector<double>{83000, 2000, -5000}));
    EXPECT_EQ(r.agi, 80000);
    EXPECT_EQ(r.carryover.capital_short + r.carryover.capital_long, 0);
  }
  struct Case {
    std::string name;
    std::vector<AGIPart> y2025, y2026;
    Json more;  // of the 2025 profile
    double agi2025, agi2026, shortOut, longOut;
  };
  const std::vector<Case> cases = {
      {"a short-term loss of 10,000, a gain of 4,000", {Stocks(-10000)}, {Stocks(4000)}, Json::object(), 47000, 47000,
       0, 0},
      {"a long-term loss carries as long-term", {Stocks(-10000, -10000)}, {Stocks(1000, 1000)}, Json::object(), 47000,
       47000, 0, 3000},
      {"a loss of exactly 3,000 carries nothing", {Stocks(-3000)}, {Stocks(1000)}, Json::object(), 47000, 51000, 0, 0},
      {"a carryover from before the books", {}, {}, Json{{"st_loss_carryover", "2000"}, {"lt_loss_carryover", "2500"}},
       47000, 48500, 0, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    b.Post("id1000", "id4100", 50000'00, "2025-05-01").Post("id1000", "id4100", 50000'00, "2026-05-01");
    h.parts[2025] = c.y2025;
    h.parts[2026] = c.y2026;
    b.MustPut("taxprofile", "2025", profile("single", std::nullopt, Json::object(), c.more));
    EXPECT_EQ(Ded(b, 2025).agi, c.agi2025) << c.name;
    Result r = Ded(b, 2026);
    EXPECT_EQ(r.agi, c.agi2026) << c.name;
    EXPECT_EQ(r.carryover.capital_short, c.shortOut) << c.name;
    EXPECT_EQ(r.carryover.capital_long, c.longOut) << c.name;
  }
}

// The Capital Loss Carryover Worksheet's line 1 is the year's taxable
// income, below zero when the deductions pass AGI: what the income could
// not use carries on (single, 2025: a standard deduction of 15,750).
TEST(Deductions, TheCarryoverWorksheetTakesTheYearsOwnTaxableIncome) {
  struct Case {
    std::string name;
    std::int64_t wages;          // cents
    double shortTerm, longTerm;  // the year's sales
    double taxable, shortOut, longOut;
  };
  const std::vector<Case> cases = {
      {"wages 10,000, a long-term loss of 10,000: all of it carries", 10000'00, 0, -10000, -8750, 0, 10000},
      {"income enough for the 3,000", 20000'00, 0, -10000, 1250, 0, 7000},
      {"no income left: both terms carry whole", 15000'00, -5000, -5000, -3750, 5000, 5000},
      {"1,250 of income used, the short term's first", 17000'00, -5000, -5000, -1750, 3750, 5000},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    b.Post("id1000", "id4100", c.wages, "2025-05-01");
    h.parts[2025] = {Stocks(c.shortTerm + c.longTerm, c.longTerm)};
    Result r = Ded(b, 2025);
    EXPECT_EQ(r.taxable_before_floor, c.taxable) << c.name;
    EXPECT_EQ(r.carryover.capital_short, c.shortOut) << c.name;
    EXPECT_EQ(r.carryover.capital_long, c.longOut) << c.name;
    Result next = Ded(b, 2026);
    EXPECT_EQ(next.carried_in.capital_short, c.shortOut) << c.name;
    EXPECT_EQ(next.carried_in.capital_long, c.longOut) << c.name;
  }
}

// A carryover typed for a year is the one into it, as last year's return
// has it: it replaces what the books' earlier years work out, for capital
// losses (the worksheet's two lines together), passive losses and gifts
// alike. The books: wages of 160,000 a year from 2021, a long-term loss of
// 10,000 in 2022 (7,000 carried, then 4,000 into 2024), a rental loss of
// 2,000 suspended in 2023, and 5,800 of cash gifts over 60 % of 2023's AGI.
TEST(Deductions, ATypedCarryoverReplacesTheBooksOwn) {
  struct Case {
    std::string name;
    Json typed;  // members of the 2024 profile
    double capitalShort, capitalLong, passive, gifts;
  };
  const std::vector<Case> cases = {
      {"the books' own", Json::object(), 0, 4000, 2000, 5800},
      {"the return's long-term line", {{"lt_loss_carryover", "4000"}}, 0, 4000, 2000, 5800},
      {"a short-term line alone replaces both", {{"st_loss_carryover", "1500"}}, 1500, 0, 2000, 5800},
      {"0 typed is none", {{"lt_loss_carryover", "0"}}, 0, 0, 2000, 5800},
      {"the passive loss", {{"passive_loss_carryover", "6000"}}, 0, 4000, 6000, 5800},
      {"the gifts", {{"items", {{"charity_carryover", "500"}}}}, 0, 4000, 2000, 500},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    testing::ScopedProviders items;
    items.Items([](const modules::Ctx&, int year, const Profile&) {
      return std::map<std::string, double>{{"@daf_cash", year == 2023 ? 100000.0 : 0.0}};
    });
    for (int y = 2021; y <= 2024; ++y) b.Post("id1000", "id4100", 160000'00, std::to_string(y) + "-05-01");
    h.parts[2022] = {Stocks(-10000, -10000)};
    h.parts[2023] = {Rental(-2000)};
    Json more = c.typed;
    Json typedItems = more.contains("items") ? more["items"] : Json::object();
    more.erase("items");
    b.MustPut("taxprofile", "2024", profile("single", std::nullopt, typedItems, more));
    Result r = Ded(b, 2024);
    EXPECT_EQ(r.carried_in.capital_short, c.capitalShort) << c.name;
    EXPECT_EQ(r.carried_in.capital_long, c.capitalLong) << c.name;
    double passive = 0, gifts = 0;
    for (const auto& [key, loss] : r.carried_in.passive) passive += loss;
    for (const auto& g : r.carried_in.charity) gifts += g.cash + g.property50 + g.property30;
    EXPECT_EQ(passive, c.passive) << c.name;
    EXPECT_EQ(gifts, c.gifts) << c.name;
  }
}

// A passive loss typed without its property belongs to the household's one
// rental and comes in whole with its sale (IRC 469(g)); beside several
// rentals it waits for the last one's sale. The year of a sale says so,
// and that the gain on the sale is not worked out. Wages of 160,000 leave
// no special allowance.
TEST(Deductions, ATypedPassiveLossGoesWithTheRentalsSale) {
  struct Year {
    int year;
    std::vector<AGIPart> parts;
    std::map<std::string, double> out, released;
  };
  struct Case {
    std::string name;
    std::vector<Year> years;
  };
  const std::vector<Case> cases = {
      {"one rental",
       {{2025, {Rental(-1000)}, {{"b:P", 7000}}, {}},
        {2026, {Rental(500, true)}, {}, {{"b:P", 7000}}}}},
      {"two rentals",
       {{2025, {Rental(-1000, false, "b:P"), Rental(-1000, false, "b:Q")}, {{"", 6000}, {"b:P", 1000}, {"b:Q", 1000}}, {}},
        {2026, {Rental(0, true, "b:P"), Rental(0, false, "b:Q")}, {{"", 6000}, {"b:Q", 1000}}, {{"b:P", 1000}}},
        // The last rental left takes the typed loss, and its sale frees it.
        {2027, {Rental(0, true, "b:Q")}, {}, {{"b:Q", 7000}}}}},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    for (const Year& y : c.years) {
      b.Post("id1000", "id4100", 160000'00, std::to_string(y.year) + "-05-01");
      h.parts[y.year] = y.parts;
    }
    b.MustPut("taxprofile", "2025",
              profile("single", std::nullopt, Json::object(), {{"passive_loss_carryover", "6000"}}));
    for (const Year& y : c.years) {
      Result r = Ded(b, y.year);
      EXPECT_EQ(r.carryover.passive, y.out) << c.name << " " << y.year;
      EXPECT_EQ(r.passive_released, y.released) << c.name << " " << y.year;
      double freed = 0;
      for (const auto& [key, loss] : y.released) freed += loss;
      if (freed == 0) continue;
      bool said = false;
      for (const auto& w : warningsEn(r))
        said |= w.find("are deductible in full this year (IRC 469(g))") != std::string::npos &&
                w.find("the gain on the sale (Form 4797, depreciation taken included) is not worked out") !=
                    std::string::npos;
      EXPECT_TRUE(said) << c.name << " " << y.year;
    }
  }
}

// The gain typed on a rental sold is its income on Form 8582 (its AGI part
// is Schedule D's): with the year's net and less its carried losses, an
// overall gain is passive income that the other rental's losses, the
// year's and those carried, are allowed against; it stays out of the
// special allowance's modified AGI. An overall loss is not passive at all.
// 2025 (wages 160,000): P -3,000 and Q -4,000 suspended. 2026: P sold with
// a year's net of -500, Q -6,000. Schedule D line 19: the smaller of the
// gain and the depreciation, at most the Form 4797 gain.
TEST(Deductions, ASoldRentalsGainIsPassiveIncomeForTheOthers) {
  struct Case {
    std::string name;
    std::int64_t wages;  // 2026, cents
    double gain, depreciation;
    double suspendedQ, agi, unrecaptured;
  };
  const std::vector<Case> cases = {
      // P: -500 + 20,000 - 3,000 = 16,500 against Q's 10,000: all allowed.
      {"a gain larger than the losses", 160000'00, 20000, 12000, 0, 160000 - 6500 + 20000 - 7000, 12000},
      // P: 1,500 of income; Q's 10,000 less it, 8,500, waits (no allowance
      // at a modified AGI of 160,000).
      {"a smaller gain", 160000'00, 5000, 12000, 8500, 160000 - 6500 + 5000 + 1500, 5000},
      // The same at 140,000 of wages: the allowance is half of 150,000 -
      // 140,000 (the gain, passive, left out), 5,000: 3,500 waits.
      {"the gain is no part of the modified AGI", 140000'00, 5000, 12000, 3500, 140000 - 6500 + 5000 - 3500, 5000},
      // A loss on the sale: P's -5,500 is not passive, Q's 10,000 waits.
      {"a loss on the sale", 160000'00, -2000, 12000, 10000, 160000 - 6500 - 2000 + 3000, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    Hooks h;
    b.Post("id1000", "id4100", 160000'00, "2025-05-01").Post("id1000", "id4100", c.wages, "2026-05-01");
    h.parts[2025] = {Rental(-3000, false, "b:P"), Rental(-4000, false, "b:Q")};
    AGIPart rentals{{"出租屋（Schedule E）", "Rentals (Schedule E)"}, -6500, "rental"};
    rentals.activities.push_back({"b:P", -500, true, "Elm", true, c.gain});
    rentals.activities.push_back({"b:Q", -6000});
    AGIPart sale{{"出租屋卖出收益（Form 4797）", "Gain on the sale of rental property (Form 4797)"}, c.gain,
                 c.gain > 0 ? "capital" : "other", c.gain > 0 ? c.gain : 0};
    sale.line = c.gain > 0 ? "D:11" : "S1:4";
    sale.unrecaptured_1250 = c.gain > 0 ? std::min(c.gain, c.depreciation) : 0;
    h.parts[2026] = {rentals, sale};
    b.MustPut("taxprofile", "2026", profile("single", std::nullopt));
    Result r = Ded(b, 2026);
    EXPECT_EQ(r.carried_in.passive, (std::map<std::string, double>{{"b:P", 3000}, {"b:Q", 4000}})) << c.name;
    const double kept = r.carryover.passive.contains("b:Q") ? r.carryover.passive.at("b:Q") : 0;
    EXPECT_EQ(kept, c.suspendedQ) << c.name;
    EXPECT_FALSE(r.carryover.passive.contains("b:P")) << c.name;
    EXPECT_EQ(r.agi, c.agi) << c.name;
    EXPECT_EQ(r.unrecaptured_1250, c.unrecaptured) << c.name;
  }
}

TEST(Deductions, GiftLimitsByKindOfGift) {
  struct Case {
    std::string name;
    double cash, at_cost, gain_property;
    std::vector<Carryover::Gift> in;
    double deducted_cash, deducted_property, deducted_carried;
    std::vector<double> out;  // cash, property50, property30 of this year's carryover
  };
  const std::vector<Case> cases = {
      {"short-term stock at cost: the 50 % limit", 0, 40000, 0, {}, 0, 40000, 0, {}},
      {"cash first, then stock within 50 % less cash", 50000, 0, 20000, {}, 50000, 0, 0, {0, 0, 20000}},
      {"stock within 30 %", 10000, 0, 40000, {}, 10000, 30000, 0, {0, 0, 10000}},
      {"cash over 60 %", 70000, 0, 0, {}, 60000, 0, 0, {10000, 0, 0}},
      {"carried cash after this year's", 55000, 0, 0, {{2024, 8000, 0, 0}}, 55000, 0, 5000, {}},
  };
  for (const auto& c : cases) {
    detail::GiftLimits g = detail::giftLimits(2025, 100000, c.cash, c.at_cost, c.gain_property, c.in);
    EXPECT_EQ(g.cash, c.deducted_cash) << c.name;
    EXPECT_EQ(g.property, c.deducted_property) << c.name;
    EXPECT_EQ(g.carried, c.deducted_carried) << c.name;
    std::vector<double> out;
    for (const auto& o : g.out)
      if (o.year == 2025) out = {o.cash, o.property50, o.property30};
    EXPECT_EQ(out, c.out) << c.name;
  }
  // Gifts carried in are used oldest first and go after five years.
  detail::GiftLimits g = detail::giftLimits(2026, 100000, 59000, 0, 0, {{2021, 1000, 0, 0}, {2022, 2000, 0, 0}});
  EXPECT_EQ(g.carried, 1000);
  ASSERT_EQ(g.out.size(), 1u);
  EXPECT_EQ(g.out[0].year, 2022);
  EXPECT_EQ(g.out[0].cash, 2000);
  EXPECT_TRUE(detail::giftLimits(2026, 100000, 60000, 0, 0, {{2021, 1000, 0, 0}}).out.empty());

  // Over the worksheet's years: the excess of one year is deducted the next.
  TestBook b;
  Hooks h;
  testing::ScopedProviders items;
  items.Items([](const modules::Ctx&, int year, const Profile&) {
    return std::map<std::string, double>{{"@daf_cash", year == 2025 ? 50000.0 : 0.0},
                                         {"@daf_stock", year == 2025 ? 20000.0 : 0.0}};
  });
  b.Post("id1000", "id4100", 100000'00, "2025-05-01").Post("id1000", "id4100", 100000'00, "2026-05-01");
  Result r = Ded(b, 2025);
  EXPECT_EQ(r.row("charity_cash").deductible, 50000);
  EXPECT_EQ(r.row("charity_noncash").deductible, 0);
  Result next = Ded(b, 2026);
  EXPECT_EQ(next.row("charity_carryover").auto_, 20000);
  EXPECT_EQ(next.row("charity_carryover").deductible, 20000);
}

TEST(Deductions, MortgageInterestOverTheDebtLimit) {
  struct Case {
    std::string name;
    double qualified, balance;
    double interest, points;
  };
  const std::vector<Case> cases = {
      {"1,000,000 taken in 2025", 750000, 994411.39, 48761.88, 7540},
      {"exactly 750,000", 750000, 750000, 64670.93, 10000},
      {"no loans in the books", 0, 0, 64670.93, 10000},
  };
  for (const auto& c : cases) {
    TestBook b;
    testing::ScopedProviders items;
    items.Items([&c](const modules::Ctx&, int, const Profile&) {
      if (c.balance == 0) return std::map<std::string, double>{};
      return std::map<std::string, double>{{"@mortgage_qualified", c.qualified}, {"@mortgage_balance", c.balance}};
    });
    b.MustPut("taxprofile", "2025",
              profile("single", 200000, {{"mortgage_interest", "64670.93"}, {"points", "10000"}}));
    Result r = Ded(b, 2025);
    EXPECT_EQ(r.row("mortgage_interest").deductible, c.interest) << c.name;
    EXPECT_EQ(r.row("points").deductible, c.points) << c.name;
    EXPECT_EQ(r.itemized_total, detail::roundCents(c.interest + c.points)) << c.name;
  }
}

TEST(Deductions, StandardDeductionAdditions) {
  struct Case {
    std::string status;
    bool t65, tblind, s65, sblind;
    double base, additional;
  };
  // 2025: $2,000 per item unmarried, $1,600 married; a surviving spouse
  // takes the married amount, but only a married return counts the spouse.
  const std::vector<Case> cases = {
      {"single", true, true, true, true, 15750, 4000}, {"hoh", true, false, true, false, 23625, 2000},
      {"mfj", true, true, true, true, 31500, 6400},    {"mfs", false, false, true, false, 15750, 1600},
      {"qss", true, false, true, true, 31500, 1600},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut(
        "taxprofile", "2025",
        profile(
            c.status, std::nullopt, Json::object(),
            {{"taxpayer_65", c.t65}, {"taxpayer_blind", c.tblind}, {"spouse_65", c.s65}, {"spouse_blind", c.sblind}}));
    Result r = Ded(b, 2025);
    EXPECT_EQ(r.standard_base, c.base) << c.status;
    EXPECT_EQ(r.standard_additional, c.additional) << c.status;
    EXPECT_EQ(r.standard_deduction, c.base + c.additional) << c.status;
  }
}

TEST(Deductions, HouseholdContributionsFillTheirRows) {
  TestBook b;
  // The card tells the HSA's payroll part: none, so all of it is Ann's own.
  b.MustPut("member", "a",
            R"({"name":"Ann","rel":"self","years":{"2025":{"ira_trad":"3000","hsa":"1000","hsa_payroll":"0"}}})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","years":{"2025":{"ira_trad":"2000.50"}}})");
  b.MustPut("member", "k", R"({"name":"Kid","rel":"child","years":{"2025":{"ira_trad":"900"}}})");
  b.Post("id1000", "id4100", 60000'00, "2025-01-31");  // the compensation the IRA needs
  Result r = Ded(b, 2025);
  EXPECT_EQ(r.row("ira").auto_, 5000.5);
  EXPECT_EQ(r.row("ira").source, "household");
  EXPECT_EQ(r.row("hsa").source, "household");
  EXPECT_EQ(r.adjustments, 6000.5);
  EXPECT_EQ(r.profile.filing_status, "mfj");

  // A contribution both booked and on the household card counts once, the
  // larger of the two, and the row says both were filled.
  b.Post("id5520", "id1000", 100'00, "2025-02-01");
  Result booked = Ded(b, 2025);
  EXPECT_EQ(booked.row("ira").auto_, 5000.5);
  EXPECT_EQ(booked.row("ira").source, "household");
  ASSERT_TRUE(booked.row("ira").note);
  EXPECT_EQ(booked.row("ira").note->en,
            "Traditional IRA contributions are filled in both the books ($100.00) and on the household card "
            "($5,000.50); only the larger counts");
  b.Post("id5520", "id1000", 6000'00, "2025-03-01");
  Result more = Ded(b, 2025);
  EXPECT_EQ(more.row("ira").auto_, 6100);
  EXPECT_EQ(more.row("ira").source, "books");
  EXPECT_EQ(more.adjustments, 7100);
}

TEST(Deductions, ScheduleOneA) {
  struct Case {
    std::string name;
    int year;
    std::string status;
    double agi;
    Json items;
    Json flags;
    std::map<std::string, double> want;
    std::vector<std::string> warnings;
  };
  const Json none = Json::object();
  const std::vector<Case> cases = {
      {"tips capped, then $100 per started thousand",
       2025,
       "mfj",
       310000,
       {{"tips", "30000"}},
       none,
       {{"tips", 24000}, {"overtime", 0}, {"car_loan_interest", 0}},
       {}},
      {"separately: tips need a joint return",
       2025,
       "mfs",
       310000,
       {{"tips", "30000"}},
       none,
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 0}, {"senior", 0}},
       {"Married couples must file jointly for this deduction (tips)"}},
      {"separately: each lost deduction warned in order",
       2025,
       "mfs",
       50000,
       {{"tips", "100"}, {"overtime", "100"}, {"car_loan_interest", "100"}},
       {{"taxpayer_65", true}},
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 100}, {"senior", 0}},
       {"Married couples must file jointly for this deduction (tips)",
        "Married couples must file jointly for this deduction (overtime)",
        "Married couples must file jointly for this deduction (senior)"}},
      {"overtime cap of a single filer",
       2026,
       "single",
       150000,
       {{"overtime", "20000"}},
       none,
       {{"tips", 0}, {"overtime", 12500}, {"car_loan_interest", 0}},
       {}},
      {"car loan: $200 per started thousand",
       2028,
       "single",
       100000.01,
       {{"car_loan_interest", "12000"}},
       none,
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 9800}},
       {}},
      {"one senior",
       2025,
       "single",
       100000,
       none,
       {{"taxpayer_65", true}},
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 0}, {"senior", 4500}},
       {}},
      {"two seniors each reduced by 6 % of the excess",
       2025,
       "mfj",
       200000,
       none,
       {{"taxpayer_65", true}, {"spouse_65", true}},
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 0}, {"senior", 6000}},
       {}},
      {"two seniors far above the threshold",
       2025,
       "mfj",
       250000,
       none,
       {{"taxpayer_65", true}, {"spouse_65", true}},
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 0}, {"senior", 0}},
       {}},
      {"a senior spouse counts only on a joint return",
       2025,
       "hoh",
       10000,
       none,
       {{"spouse_65", true}},
       {{"tips", 0}, {"overtime", 0}, {"car_loan_interest", 0}},
       {}},
      {"after 2028 nothing", 2029, "single", 50000, {{"tips", "5000"}}, none, {}, {}},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("taxprofile", std::to_string(c.year), profile(c.status, c.agi, c.items, c.flags));
    Result r = Ded(b, c.year);
    EXPECT_EQ(r.schedule_1a, c.want) << c.name;
    double total = 0;
    for (const auto& [k, v] : c.want) total += v;
    EXPECT_EQ(r.schedule_1a_total, total) << c.name;
    std::vector<std::string> s1a;
    for (const auto& w : warningsEn(r))
      if (w.starts_with("Married couples")) s1a.push_back(w);
    EXPECT_EQ(s1a, c.warnings) << c.name;
    for (const auto& key : {"tips", "overtime", "car_loan_interest"}) {
      auto it = c.want.find(key);
      EXPECT_EQ(r.row(key).deductible, it == c.want.end() ? 0 : it->second) << c.name << " " << key;
    }
  }

  TestBook late;
  late.MustPut("taxprofile", "2029", profile("single", 50000, {{"tips", "5000"}}));
  Result r = Ded(late, 2029);
  ASSERT_TRUE(r.row("tips").note.has_value());
  EXPECT_EQ(r.row("tips").note->en, "Only for 2025–2028");
  EXPECT_FALSE(r.row("overtime").note.has_value());
  EXPECT_EQ(base::json::encode(Json(r)["schedule_1a"]).value(), "{}");
}

TEST(Deductions, MortgageInsurancePhasesOutFrom2026) {
  struct Case {
    int year;
    std::string status;
    double agi, want;
  };
  const std::vector<Case> cases = {
      {2025, "single", 50000, 0},    {2026, "single", 100000, 1000}, {2026, "single", 100000.01, 900},
      {2026, "single", 109000, 100}, {2026, "single", 109000.01, 0}, {2026, "mfj", 101000, 900},
      {2026, "mfs", 50000, 1000},    {2026, "mfs", 50400, 900},      {2026, "mfs", 50500, 900},
      {2026, "mfs", 50500.01, 800},  {2026, "mfs", 54500.01, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("taxprofile", std::to_string(c.year), profile(c.status, c.agi, {{"mortgage_insurance", "1000"}}));
    Result res = Ded(b, c.year);
    const Row& r = res.row("mortgage_insurance");
    EXPECT_EQ(r.deductible, c.want) << c.year << " " << c.status << " " << c.agi;
    EXPECT_EQ(r.note.has_value(), c.year < 2026) << c.year;
  }
}

TEST(Deductions, SaltCapStepsDownAboveTheThreshold) {
  TestBook b;
  b.MustPut("taxprofile", "2025",
            profile("mfs", 300000, {{"state_income_tax", "30000"}, {"sales_tax", "4000"}, {"re_tax", "2000"}}));
  Result r = Ded(b, 2025);
  // Cap 40,000 / 2 less 30 % of the AGI above 500,000 / 2, but not below 5,000.
  EXPECT_EQ(r.salt.total, 32000);
  EXPECT_EQ(r.salt.cap, 5000);
  EXPECT_EQ(r.salt.deductible, 5000);
  for (const auto& key : {"state_income_tax", "sales_tax", "re_tax", "pp_tax"}) EXPECT_EQ(r.row(key).deductible, 0);
  EXPECT_EQ(r.itemized_total, 5000);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings[0].en, "SALT $32,000.00 exceeds the cap of $5,000.00; $5,000.00 is deductible");
  EXPECT_EQ(r.warnings[0].zh, "SALT 合计 $32,000.00 超过上限 $5,000.00，只能扣 $5,000.00");

  TestBook partly;
  partly.MustPut("taxprofile", "2025", profile("single", 520000, {{"sales_tax", "40000"}}));
  Result p = Ded(partly, 2025);
  EXPECT_EQ(p.salt.cap, 34000);
  EXPECT_EQ(p.salt.deductible, 34000);
}

TEST(Deductions, CharityLimitsAndTheChoiceOfDeduction) {
  TestBook b;
  b.MustPut("taxprofile", "2026",
            profile("single", 100000,
                    {{"charity_cash", "70000"}, {"charity_noncash", "40000"}, {"charity_carryover", "1000"}}));
  Result r = Ded(b, 2026);
  // Cash fills the 60 % limit; capital gain property then has no room
  // under 50 % less cash, nor does a carryover held to the cash limit.
  EXPECT_EQ(r.row("charity_cash").deductible, 59500);
  EXPECT_EQ(r.row("charity_noncash").deductible, 0);
  EXPECT_EQ(r.row("charity_carryover").deductible, 0);
  ASSERT_TRUE(r.row("charity_cash").note.has_value());
  EXPECT_EQ(r.row("charity_cash").note->en, "From 2026 only gifts above 0.5% of AGI ($500.00) count");
  EXPECT_EQ(r.itemized_total, 59500);
  EXPECT_TRUE(r.use_itemized);
  EXPECT_EQ(r.recommendation, "itemize");
  EXPECT_EQ(r.difference, 43400);
  EXPECT_EQ(r.taxable_income_estimate, 40500);
  EXPECT_EQ(r.groups[1].key, "charity");
  EXPECT_EQ(r.groups[1].total, 59500);
  EXPECT_EQ(warningsEn(r),
            (std::vector<std::string>{
                "Cash gifts exceed 60% of AGI; the excess carries forward 5 years",
                "Gifts of appreciated stock are generally limited to 30% of AGI; the excess carries forward"}));

  struct Case {
    std::string name;
    int year;
    std::string status;
    double agi;
    Json items;
    bool force;
    bool use;
    std::string rec;
    double difference, nonitemizer, taxable;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"equal totals take the standard deduction",
       2025,
       "single",
       50000,
       {{"other_itemized", "15750"}},
       false,
       false,
       "standard",
       0,
       0,
       34250,
       {}},
      {"forced below the standard deduction",
       2025,
       "single",
       50000,
       {{"other_itemized", "1000"}},
       true,
       true,
       "standard",
       14750,
       0,
       49000,
       {"You forced itemizing although it is lower than the standard deduction"}},
      {"non-itemizer gifts, single",
       2026,
       "single",
       50000,
       {{"charity_cash", "1500"}},
       false,
       false,
       "standard",
       14850,
       1000,
       32900,
       {}},
      {"non-itemizer gifts, joint",
       2026,
       "mfj",
       50000,
       {{"charity_cash", "500"}},
       false,
       false,
       "standard",
       31950,
       500,
       17300,
       {}},
      {"no non-itemizer gifts before 2026",
       2025,
       "single",
       50000,
       {{"charity_cash", "500"}},
       false,
       false,
       "standard",
       15250,
       0,
       34250,
       {}},
      {"top bracket",
       2026,
       "single",
       600000.01,
       Json::object(),
       false,
       false,
       "standard",
       16100,
       0,
       583900.01,
       {"From 2026 the benefit of itemized deductions is limited to 35% for the top bracket"}},
      {"a year the tables lack",
       2027,
       "single",
       50000,
       Json::object(),
       false,
       false,
       "standard",
       16100,
       0,
       33900,
       {"2027 figures are not built in yet; using the latest year"}},
      {"no limits without AGI",
       2026,
       "single",
       0,
       {{"charity_cash", "50000"}, {"medical", "100"}},
       false,
       true,
       "itemize",
       34000,
       0,
       0,
       {}},
  };
  for (const auto& c : cases) {
    TestBook t;
    t.MustPut("taxprofile", std::to_string(c.year), profile(c.status, c.agi, c.items, {{"force_itemize", c.force}}));
    Result x = Ded(t, c.year);
    EXPECT_EQ(x.use_itemized, c.use) << c.name;
    EXPECT_EQ(x.recommendation, c.rec) << c.name;
    EXPECT_EQ(x.difference, c.difference) << c.name;
    EXPECT_EQ(x.nonitemizer_charity, c.nonitemizer) << c.name;
    EXPECT_EQ(x.taxable_income_estimate, c.taxable) << c.name;
    EXPECT_EQ(warningsEn(x), c.warnings) << c.name;
    EXPECT_EQ(x.guessed, c.year == 2027) << c.name;
  }
}

TEST(Deductions, StudentLoanAndEmployeeExpenses) {
  struct Case {
    std::string name, status, special;
    double deductible;
    std::string note_en;
  };
  const std::vector<Case> loans = {
      {"capped", "single", "", 2500, "Capped at $2,500; income limits apply"},
      {"separately", "mfs", "", 0, "Not allowed when married filing separately"},
  };
  for (const auto& c : loans) {
    TestBook b;
    b.MustPut("taxprofile", "2025", profile(c.status, std::nullopt, {{"student_loan", "3000"}}));
    Result res = Ded(b, 2025);
    const Row& r = res.row("student_loan");
    EXPECT_EQ(r.deductible, c.deductible) << c.name;
    ASSERT_TRUE(r.note.has_value()) << c.name;
    EXPECT_EQ(r.note->en, c.note_en) << c.name;
  }

  TestBook plain;
  plain.Post("id5701", "id1000", 800'00, "2025-04-01");  // uniforms
  Result r = Ded(plain, 2025);
  EXPECT_EQ(r.row("emp_uniforms").deductible, 0);
  ASSERT_TRUE(r.row("emp_uniforms").note.has_value());
  EXPECT_EQ(r.row("emp_uniforms").note->en,
            "Not federally deductible (repealed by OBBBA); may be deductible on your state return — see tax tips");
  EXPECT_FALSE(r.row("emp_tools").note.has_value());
  EXPECT_EQ(r.employee_expenses_total, 800);
  EXPECT_FALSE(r.employee_expenses_special.has_value());
  EXPECT_EQ(r.adjustments, 0);

  TestBook reservist;
  reservist.Post("id5701", "id1000", 800'00, "2025-04-01");
  reservist.MustPut("member", "a", R"({"name":"Ann","rel":"self","flags":{"special":"reservist"}})");
  reservist.MustPut("member", "k", R"({"name":"Kid","rel":"child","flags":{"special":"artist"}})");
  Result s = Ded(reservist, 2025);
  EXPECT_EQ(s.row("emp_uniforms").deductible, 800);
  EXPECT_EQ(s.adjustments, 800);
  EXPECT_EQ(s.employee_expenses_special, std::vector<std::string>{"Ann"});
  ASSERT_EQ(s.agi_parts.size(), 1u);
  EXPECT_EQ(s.agi_parts[0].label.en, "Less: adjustments");
  EXPECT_EQ(s.agi_parts[0].amount, -800);
  EXPECT_EQ(s.agi, -800);
}

TEST(Deductions, HookElementsRunOnceEachInListOrder) {
  TestBook b;
  b.Post("id1000", "id4100", 50000'00, "2025-06-01")    // wages
      .Post("id5520", "id1000", 1000'00, "2025-06-01")  // IRA contribution
      .Post("id5400", "id1000", 200'00, "2025-06-01");  // cash gift
  std::vector<std::string> calls;
  testing::ScopedProviders scope;
  scope
      .AGI([&calls](const modules::Ctx&, int year, const Profile& p) {
        calls.push_back("agi1");
        EXPECT_EQ(year, 2025);
        EXPECT_EQ(p.filing_status, "mfj");
        return std::vector<AGIPart>{{{"经营：A", "Business: A"}, 1000}, {{"经营：B", "Business: B"}, 500.25}};
      })
      .AGI([&calls](const modules::Ctx&, int, const Profile&) {
        calls.push_back("agi2");
        return std::vector<AGIPart>{{{"出租屋（Schedule E）", "Rentals (Schedule E)"}, -200}};
      })
      .Items([&calls](const modules::Ctx&, int, const Profile&) {
        calls.push_back("items1");
        return std::map<std::string, double>{{"@daf_cash", 100}, {"@charity_mileage", 10}};
      })
      .Items([&calls](const modules::Ctx&, int, const Profile&) {
        calls.push_back("items2");
        return std::map<std::string, double>{{"@daf_cash", 5}, {"@sep", 300}};
      });
  b.MustPut("taxprofile", "2025", profile("mfj", std::nullopt));
  Result r = Ded(b, 2025);
  EXPECT_EQ(calls, (std::vector<std::string>{"items1", "items2", "agi1", "agi2"}));
  std::vector<std::string> labels;
  for (const auto& p : r.agi_parts) labels.push_back(p.label.en);
  EXPECT_EQ(labels, (std::vector<std::string>{"Wages", "Business: A", "Business: B", "Rentals (Schedule E)",
                                              "Less: adjustments"}));
  EXPECT_EQ(r.agi_parts.back().amount, -1300);
  EXPECT_EQ(r.agi, 50000.25);
  EXPECT_EQ(r.row("charity_cash").auto_, 315);
  EXPECT_EQ(r.row("sep_simple").auto_, 300);

  // A confirmed gift receipt replaces the books' gifts; mileage and fund
  // cash still add.
  calls.clear();
  b.MustPut("taxdoc", "d", R"({"year":2025,"form":"donation","status":"confirmed","fields":{"cash":"1000"}})");
  Result d = Ded(b, 2025);
  EXPECT_EQ(d.row("charity_cash").auto_, 1115);
  EXPECT_EQ(d.row("charity_cash").source, "documents");
  EXPECT_EQ(calls, (std::vector<std::string>{"items1", "items2", "agi1", "agi2"}));
}

}  // namespace
}  // namespace qv::tax
