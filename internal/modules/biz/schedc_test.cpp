#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/biz/schedc_test_util.h"
#include "internal/modules/biz/test_book.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/tax/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::AddAccount;
using testing::CalcQ;
using testing::PostPaid;
using testing::RawPut;
using testing::TestBook;

// code -> amount of the reply's lines, in reply order.
std::vector<std::pair<std::string, double>> LinesOf(const Json& sc) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& l : sc["lines"]) out.emplace_back(l["line"].get<std::string>(), l["amount"].get<double>());
  return out;
}

std::vector<std::string> English(const Json& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b["en"].get<std::string>());
  return out;
}

TEST(ScheduleC, ReceiptsOfASoleProprietor) {
  TestBook b;
  b.Post("id1000", "id4000", 1'000'000, "2026-03-01");
  b.Post("id1000", "id4000", 5'000, "2025-12-31");  // another year
  Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
  Json want = Json::parse(R"({
    "year": 2026,
    "lines": [{"line": "C:1", "label": {"zh": "1 营业收入", "en": "1 Gross receipts"}, "amount": 10000}],
    "gross_income": 10000, "total_expenses": 0, "net_profit": 10000,
    "se_tax": 1412.96, "se_tax_half": 706.48, "qbi_deduction_estimate": 1858.7,
    "qbi": 9293.52, "adjustments": [], "warnings": [], "industries": null, "form": "Schedule C", "method": ""})");
  EXPECT_EQ(sc, want);
  // The encoded reply keeps the keys in that order and omits the note.
  EXPECT_EQ(base::json::encode(sc).value(), base::json::encode(want).value());
}

struct LineCase {
  std::string name;
  std::string type;
  std::function<void(TestBook&)> setup;
  std::vector<std::pair<std::string, double>> lines;
  double gross;
  std::vector<std::string> adjustments;  // English texts
  std::vector<std::string> warnings;
  std::string form = "Schedule C";
};

TEST(ScheduleC, LineRules) {
  const std::string mixed = "Mixed-use accounts counted at their business-use percentage";
  const std::vector<LineCase> cases = {
      {"business share of a mixed-use expense", "sole_prop",
       [](TestBook& b) {
         b.Post("id6080", "id1000", 100'000, "2026-02-01");
         ASSERT_TRUE(b.Put("bizuse", "u1", R"({"account":"id6080","pct":60})"));
       },
       {{"C:18", 600}}, 0, {mixed}, {}},
      {"a share stored for an income account changes nothing", "sole_prop",
       [](TestBook& b) {
         b.Post("id1000", "id4000", 100'000, "2026-02-01");
         RawPut(b, "bizuse", "u1", Json{{"id", "u1"}, {"account", "id4000"}, {"pct", 60}, {"note", ""}});
       },
       {{"C:1", 1000}}, 1000, {mixed}, {}},
      {"meals at half", "sole_prop", [](TestBook& b) { b.Post("id6140", "id1000", 20'000, "2026-02-01"); },
       {{"C:24b", 100}}, 0, {}, {}},
      {"per-diem meals at 80 %", "sole_prop",
       [](TestBook& b) {
         AddAccount(b, "6141", "expense", "C:24b", "dot80");
         b.Post("id6141", "id1000", 20'000, "2026-02-01");
       },
       {{"C:24b", 160}}, 0, {}, {}},
      {"meals on a Form 1065 line without its own row go whole to line 27a", "sole_prop",
       [](TestBook& b) {
         AddAccount(b, "6142", "expense", "1065:20", "dot80");
         b.Post("id6142", "id1000", 20'000, "2026-02-01");
       },
       {{"C:27a", 200}}, 0, {}, {}},
      {"gifts capped per recipient, payees alike but for case and blanks", "sole_prop",
       [](TestBook& b) {
         PostPaid(b, "id6210", "id1000", 4'000, "2026-02-01", "Bob");
         PostPaid(b, "id6210", "id1000", 1'000, "2026-05-01", " bob\u3000");
         PostPaid(b, "id6210", "id1000", 2'000, "2026-06-01", "");
       },
       {{"C:27a", 45}}, 0, {},
       {"Client gifts $70.00; with the $25 per person cap only $45.00 is deductible"}},
      {"gifts under the cap, whatever the gift account's own line", "sole_prop",
       [](TestBook& b) {
         AddAccount(b, "6211", "expense", "C:18", "gift");
         PostPaid(b, "id6211", "id1000", 2'000, "2026-02-01", "Ann");
       },
       {{"C:27a", 20}}, 0, {}, {}},
      {"a recipient's negative total stays negative", "sole_prop",
       [](TestBook& b) {
         PostPaid(b, "id6210", "id1000", 3'000, "2026-02-01", "Ann");
         PostPaid(b, "id1000", "id6210", 500, "2026-03-01", "Zed");
       },
       {{"C:27a", 20}}, 0, {},
       {"Client gifts $25.00; with the $25 per person cap only $20.00 is deductible"}},
      {"simplified home office up to 300 sq ft", "sole_prop",
       [](TestBook& b) {
         ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":450})"));
         b.Post("id1000", "id4000", 1'000'000, "2026-02-01");
       },
       {{"C:1", 10000}, {"C:30", 1500}}, 10000, {"Home office simplified: $5 × 300.00 sq ft"}, {}},
      {"home office limited to gross income less the other expenses", "sole_prop",
       [](TestBook& b) {
         ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":400})"));
         b.Post("id1000", "id4000", 200'000, "2026-02-01");
         b.Post("id6080", "id1000", 80'000, "2026-02-02");
       },
       {{"C:1", 2000}, {"C:18", 800}, {"C:30", 1200}}, 2000,
       {"Home office simplified: $5 × 300.00 sq ft",
        "The home office deduction is limited to gross income less the other expenses: $1,200.00 (the simplified "
        "method carries nothing over)"},
       {}},
      {"home office limit that just binds", "sole_prop",
       [](TestBook& b) {
         ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":300})"));
         b.Post("id1000", "id4000", 200'000, "2026-02-01");
         b.Post("id6080", "id1000", 50'001, "2026-02-02");
       },
       {{"C:1", 2000}, {"C:18", 500.01}, {"C:30", 1499.99}}, 2000,
       {"Home office simplified: $5 × 300.00 sq ft",
        "The home office deduction is limited to gross income less the other expenses: $1,499.99 (the simplified "
        "method carries nothing over)"},
       {}},
      {"home office limit that does not bind", "sole_prop",
       [](TestBook& b) {
         ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":300})"));
         b.Post("id1000", "id4000", 200'000, "2026-02-01");
         b.Post("id6080", "id1000", 50'000, "2026-02-02");
       },
       {{"C:1", 2000}, {"C:18", 500}, {"C:30", 1500}}, 2000, {"Home office simplified: $5 × 300.00 sq ft"}, {}},
      {"a partnership: meals at half on line 20, no simplified home office", "mmllc",
       [](TestBook& b) {
         ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":200})"));
         b.Post("id6140", "id1000", 100'000, "2026-02-01");
       },
       {{"C:27a", 500}}, 0,
       {"The simplified home office method is for individuals (Schedule C), not a partnership (Form 1065); the "
        "company may reimburse members' home offices under an accountable plan"},
       {}, "Form 1065"},
      {"Form 1065 lines fold onto Schedule C lines", "mmllc",
       [](TestBook& b) {
         b.Post("id6040", "id1000", 30'000, "2026-02-01");  // 1065:16a
         b.Post("id6990", "id1000", 12'345, "2026-02-01");  // 1065:20
       },
       {{"C:13", 300}, {"C:27a", 123.45}}, 0, {}, {}, "Form 1065"},
      {"folding follows the line, not the book type", "sole_prop",
       [](TestBook& b) {
         AddAccount(b, "6041", "expense", "1065:16a");
         b.Post("id6041", "id1000", 30'000, "2026-02-01");
         b.Post("id1000", "id4000", 100'000, "2026-02-01");
       },
       {{"C:1", 1000}, {"C:13", 300}}, 1000, {}, {}},
      {"returns debited to an income account lower gross income", "sole_prop",
       [](TestBook& b) {
         b.Post("id1000", "id4000", 100'000, "2026-02-01");
         b.Post("id4010", "id1000", 10'000, "2026-02-02");
       },
       {{"C:1", 1000}, {"C:2", 100}}, 900, {}, {}},
      {"returns of a partnership book", "mmllc",
       [](TestBook& b) {
         b.Post("id1000", "id4000", 100'000, "2026-02-01");
         b.Post("id4010", "id1000", 10'000, "2026-02-02");
       },
       {{"C:1", 1000}, {"C:2", 100}}, 900, {}, {}, "Form 1065"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBook b(c.type);
    c.setup(b);
    Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
    EXPECT_EQ(LinesOf(sc), c.lines);
    EXPECT_EQ(sc["gross_income"], c.gross);
    EXPECT_EQ(English(sc["adjustments"]), c.adjustments);
    // Most cases are losses; the loss warning has a test of its own.
    std::vector<std::string> warnings = English(sc["warnings"]);
    std::erase_if(warnings, [](const std::string& w) { return w.starts_with("Net loss"); });
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(sc["form"], c.form);
  }
}

TEST(ScheduleC, GiftWarningInChinese) {
  TestBook b;
  PostPaid(b, "id6210", "id1000", 4'000, "2026-02-01", "Bob");
  Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
  EXPECT_EQ(sc["warnings"][0]["zh"], "客户礼品 $40.00，按每人每年 $25 上限只能扣 $25.00");
}

TEST(ScheduleC, TotalsProfitAndEstimates) {
  TestBook b;
  b.Post("id1000", "id4000", 5'000'000, "2026-01-10");   // 50,000 receipts
  b.Post("id1000", "id4900", 100'000, "2026-01-11");     // 1,000 other income
  b.Post("id5000", "id1000", 500'000, "2026-01-12");     // 5,000 cost of goods
  b.Post("id6080", "id1000", 1'000'000, "2026-01-13");   // 10,000 office
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"se_health":"1200","retire_contrib":"3000"})"));
  Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
  EXPECT_EQ(sc["gross_income"], 46000);
  EXPECT_EQ(sc["total_expenses"], 10000);
  EXPECT_EQ(sc["net_profit"], 36000);
  SEResult se = SETax(2026, 36000);
  EXPECT_EQ(sc["se_tax"], se.tax);
  EXPECT_EQ(sc["se_tax_half"], se.half);
  EXPECT_EQ(sc["qbi_deduction_estimate"], detail::r2(0.2 * (36000 - se.half - 1200 - 3000)));
  // Form 8995 line 1 (c): the QBI itself, the deductions it carries taken off.
  EXPECT_EQ(sc["qbi"], detail::r2(36000 - se.half - 1200 - 3000));
  EXPECT_FALSE(sc.contains("home_office_sqft"));
  EXPECT_EQ(sc["industries"], nullptr);

  // A loss: no SE tax, no QBI estimate, the loss warning.
  TestBook loss;
  loss.Post("id6080", "id1000", 50'000, "2026-01-13");
  sc = CalcQ(loss, "schedule_c", testing::Year(2026));
  EXPECT_EQ(sc["net_profit"], -500);
  EXPECT_EQ(sc["se_tax"], 0);
  EXPECT_EQ(sc["qbi_deduction_estimate"], 0);
  EXPECT_EQ(sc["qbi"], -500);
  EXPECT_EQ(English(sc["warnings"]), std::vector<std::string>{"Net loss: it can offset other income, but watch the hobby-loss rules"});

  // The simplified home office: the square feet it counts (at most 300) beside line 30.
  TestBook home;
  ASSERT_TRUE(home.Put("bizsettings", "main", R"({"home_office_sqft":200})"));
  home.Post("id1000", "id4000", 1'000'000, "2026-02-01");
  sc = CalcQ(home, "schedule_c", testing::Year(2026));
  EXPECT_EQ(sc["home_office_sqft"], 200);
  EXPECT_EQ(sc["total_expenses"], 1000);

  // The chosen industries as stored.
  TestBook chosen;
  ASSERT_TRUE(chosen.Act("industries_set", R"({"list":["realtor"]})"));
  EXPECT_EQ(CalcQ(chosen, "schedule_c", testing::Year(2026))["industries"], Json::array({"realtor"}));
}

// The page's SE tax (Schedule SE line 4c) and QBI estimate, the owner's
// insurance and contributions within the book's earnings (Form 7206, Pub 560).
TEST(ScheduleC, OwnerFiguresOfThePage) {
  struct Case {
    std::string name;
    std::int64_t receipts;  // cents
    std::string settings;
    double se_tax, qbi;
  };
  const std::vector<Case> cases = {
      {"net earnings 387.87", 42'000, "{}", 0, 84},
      {"net earnings 399.99", 43'312, "{}", 0, 86.62},
      {"net earnings of exactly 400", 43'313, "{}", 61.2, 80.51},
      // 5,000 - 353.24 of 12,000: nothing left for QBI.
      {"insurance above the profit", 500'000, R"({"se_health":"12000"})", 706.48, 0},
      // 60,000 - 4,238.87 - 11,152.23.
      {"SEP above 20 %", 6'000'000, R"({"retire_plan":"sep","retire_contrib":"30000"})", 8477.73, 8921.78},
      // 60,000 - 4,238.87 - 42,152.23.
      {"solo 401(k) at 52", 6'000'000,
       R"({"retire_plan":"solo401k","retire_contrib":"50000","owner_dob":"1973-04-01"})", 8477.73, 2721.78},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.Post("id1000", "id4000", c.receipts, "2025-03-01");
    ASSERT_TRUE(b.Put("bizsettings", "main", c.settings)) << c.name;
    Json sc = CalcQ(b, "schedule_c", testing::Year(2025));
    EXPECT_EQ(sc["se_tax"], c.se_tax) << c.name;
    EXPECT_EQ(sc["qbi_deduction_estimate"], c.qbi) << c.name;
  }
}

TEST(ScheduleC, LinesComeInLineOrder) {
  TestBook b;
  // A line for every Schedule C account of the chart, and the home office.
  for (const ledger::Account& a : b.book().accounts())
    if (base::text::has_prefix(a.tax_line, "C:") && a.code != "6210")
      b.Post(a.type == "income" ? "id1000" : a.id, a.type == "income" ? a.id : "id1000", 1'000, "2026-04-01");
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":10})"));
  std::vector<std::string> codes;
  for (const auto& [code, amount] : LinesOf(CalcQ(b, "schedule_c", testing::Year(2026)))) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"C:1", "C:2", "C:4", "C:6", "C:8", "C:9", "C:10", "C:11", "C:13",
                                             "C:15", "C:16a", "C:16b", "C:17", "C:18", "C:20a", "C:20b", "C:21",
                                             "C:22", "C:23", "C:24a", "C:24b", "C:25", "C:26", "C:27a", "C:30"}));
}

TEST(ScheduleC, LineOrderKeys) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"C:1", 1},       {"C:16a", 16.1}, {"C:16b", 16.2}, {"C:30", 30}, {"C:27a", 27.1},
      {"1065:16a", 0.1}, {"C:", 0},      {"C:x", 0},      {"C:NaN", 0}, {"C:inf", 0},
      {"C:ab", 0.2},    {"C:1e1", 10},
  };
  for (const auto& [code, key] : cases) EXPECT_DOUBLE_EQ(detail::lineOrder(code), key) << code;
}

TEST(ScheduleC, ProviderLinesAreAddedAndFolded) {
  TestBook b("mmllc");
  b.Post("id6040", "id1000", 10'000, "2026-02-01");
  testing::ScopedCLineProviders scope;
  std::vector<std::string> seen;
  scope.Add([&seen](const modules::Ctx&, const ledger::Book& book, int year) {
    seen.push_back(book.info().type + " " + std::to_string(year));
    return std::map<std::string, double>{{"1065:16a", 500}, {"C:9", 0}};
  });
  Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
  EXPECT_EQ(seen, std::vector<std::string>{"mmllc 2026"});
  EXPECT_EQ(LinesOf(sc), (std::vector<std::pair<std::string, double>>{{"C:9", 0}, {"C:13", 600}}));
  EXPECT_EQ(sc["lines"][1]["label"]["en"], "13 Depreciation");
  EXPECT_EQ(sc["total_expenses"], 600);
}

TEST(ScheduleC, SumsPastTheCentsRangeStayExact) {
  // 40 entries of 500 lines at the largest line amount: 10^19 cents of
  // receipts, more than a 64-bit cents sum holds. New entries stop at the
  // book's debit limit, but a log that already holds this much still opens.
  TestBook b;
  constexpr std::int64_t kMax = 1'000'000'000'000'000;
  for (int n = 0; n < 40; ++n) {
    std::vector<ledger::Line> lines;
    for (int i = 0; i < 250; ++i) {
      lines.push_back(ledger::testing::dr("id1000", kMax));
      lines.push_back(ledger::testing::cr("id4000", kMax));
    }
    b.LoggedEvent("entry.posted", Json(ledger::testing::entry("big" + std::to_string(n), "2026-05-01", lines)));
  }
  Json sc = CalcQ(b, "schedule_c", testing::Year(2026));
  EXPECT_EQ(sc["gross_income"], 1e17);
}

// ---- the tax module's hook lists ---------------------------------------------------

constexpr const char* kShopID = "00000000000000000000000000000b12";

// ---- Form 1065 by its lines; Schedule C Part III -------------------------------------------

std::vector<std::pair<std::string, double>> RowsOf(const Json& list) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& l : list) out.emplace_back(l["line"].get<std::string>(), l["amount"].get<double>());
  return out;
}

void AddNamed(TestBook& b, const std::string& code, const std::string& type, const std::string& en,
              const std::string& tax_line, const std::string& parent = "") {
  ledger::Account a = ledger::testing::acct("id" + code, code, type, en);
  a.tax_line = tax_line;
  a.parent = parent;
  b.Event("account.added", Json(a));
}

// Receipts 200,000; guaranteed payments 24,000; rent 12,000; interest
// 1,500; depreciation 4,000; office 3,000; meals 2,000 (1,000 allowed);
// and, stated apart, section 179 6,000, interest income 800, a charitable
// gift 500 and a fine 200 (with the disallowed meals, 1,200 nondeductible).
TEST(ScheduleC, APartnershipByItsOwnLinesAndTheItemsStatedApart) {
  TestBook b("mmllc");
  Json ava = *b.Act("member_save", R"({"id":"","name":"Ava","tin_last4":"","pct":50,"note":""})");
  AddNamed(b, "6040.02", "expense", "Section 179 expense", "1065:16a", "6040");
  AddNamed(b, "4900.01", "income", "Interest income", "NONE", "4900");
  AddNamed(b, "7900.01", "expense", "Penalties & fines", "NONE", "7900");
  AddNamed(b, "7900.03", "expense", "Charitable contributions (business)", "NONE", "7900");
  b.Post("id1000", "id4000", 20'000'000, "2025-02-01");
  b.Post(ava["gp"].get<std::string>(), "id1000", 2'400'000, "2025-03-01");
  b.Post("id6095", "id1000", 1'200'000, "2025-03-02");
  b.Post("id6065", "id1000", 150'000, "2025-03-03");
  b.Post("id6040", "id1000", 400'000, "2025-03-04");
  b.Post("id6080", "id1000", 300'000, "2025-03-05");
  b.Post("id6140", "id1000", 200'000, "2025-03-06");
  b.Post("id6040.02", "id1000", 600'000, "2025-03-07");
  b.Post("id1000", "id4900.01", 80'000, "2025-03-08");
  b.Post("id7900.03", "id1000", 50'000, "2025-03-09");
  b.Post("id7900.01", "id1000", 20'000, "2025-03-10");
  Json sc = CalcQ(b, "schedule_c", testing::Year(2025));
  EXPECT_EQ(sc["net_profit"], 154500);
  const std::vector<std::pair<std::string, double>> page1 = {
      {"1065:1a", 200000}, {"1065:8", 200000}, {"1065:10", 24000},  {"1065:13", 12000},  {"1065:15", 1500},
      {"1065:16a", 4000},  {"1065:21", 4000},  {"1065:22", 45500}, {"1065:23", 154500}};
  EXPECT_EQ(RowsOf(sc["form1065_lines"]), page1);
  EXPECT_EQ(sc["form1065_lines"][2]["label"]["en"], "10 Guaranteed payments to partners");
  EXPECT_EQ(sc["form1065_lines"][8]["label"]["en"], "23 Ordinary business income (loss)");
  const std::vector<std::pair<std::string, double>> k = {{"K:1", 154500}, {"K:4a", 24000}, {"K:4c", 24000},
                                                         {"K:5", 800},    {"K:12", 6000},  {"K:13a", 500},
                                                         {"K:18c", 1200}};
  EXPECT_EQ(RowsOf(sc["schedule_k"]), k);
  // The folded lines keep their codes; section 179 is on none of them.
  for (const auto& [line, amount] : LinesOf(sc))
    if (line == "C:13") {
      EXPECT_EQ(amount, 4000);
    }
  // A one-owner book has neither.
  TestBook shop;
  shop.Post("id1000", "id4000", 100'000, "2025-02-01");
  Json c = CalcQ(shop, "schedule_c", testing::Year(2025));
  EXPECT_FALSE(c.contains("form1065_lines"));
  EXPECT_FALSE(c.contains("schedule_k"));
  EXPECT_FALSE(c.contains("part3_lines"));
}

// A shop over two years with a count at each year's end:
// 2025  purchases 40,000, freight 1,000, count 12,000: line 4 = 29,000;
//       35 0, 36 40,000, 39 1,000, 40 41,000, 41 12,000, 42 29,000.
// 2026  purchases 30,000, count 9,000: line 4 = 33,000; 35 12,000, 36
//       30,000, 40 42,000, 41 9,000, 42 33,000.
TEST(ScheduleC, PartThreeOfAShopWithItsCounts) {
  TestBook b;
  AddNamed(b, "5005", "expense", "Freight in", "C:4");
  b.Post("id1000", "id4000", 10'000'000, "2025-05-01");
  b.Post("id5000", "id1000", 4'000'000, "2025-02-01");
  b.Post("id5005", "id1000", 100'000, "2025-02-02");
  b.Post("id1200", "id5000", 1'200'000, "2025-12-31");
  b.Post("id1000", "id4000", 8'000'000, "2026-05-01");
  b.Post("id5000", "id1000", 3'000'000, "2026-02-01");
  b.Post("id5000", "id1200", 300'000, "2026-12-31");
  struct Want {
    int year;
    std::vector<std::pair<std::string, double>> part3;
    double line4;
  };
  const std::vector<Want> years = {
      {2025,
       {{"C:35", 0}, {"C:36", 40000}, {"C:37", 0}, {"C:38", 0}, {"C:39", 1000}, {"C:40", 41000}, {"C:41", 12000},
        {"C:42", 29000}},
       29000},
      {2026,
       {{"C:35", 12000}, {"C:36", 30000}, {"C:37", 0}, {"C:38", 0}, {"C:39", 0}, {"C:40", 42000}, {"C:41", 9000},
        {"C:42", 33000}},
       33000},
  };
  for (const Want& w : years) {
    SCOPED_TRACE(w.year);
    Json sc = CalcQ(b, "schedule_c", testing::Year(w.year));
    EXPECT_EQ(RowsOf(sc["part3_lines"]), w.part3);
    for (const auto& [line, amount] : LinesOf(sc))
      if (line == "C:4") {
        EXPECT_EQ(amount, w.line4);
      }
    EXPECT_FALSE(sc.contains("inventory_note"));
  }

  // Goods bought and no count booked: line 4 is the purchases, and the
  // page says how to book the count.
  TestBook uncounted;
  uncounted.Post("id5000", "id1000", 4'000'000, "2025-02-01");
  Json sc = CalcQ(uncounted, "schedule_c", testing::Year(2025));
  EXPECT_EQ(RowsOf(sc["part3_lines"]).back(), (std::pair<std::string, double>{"C:42", 40000}));
  EXPECT_EQ(sc["inventory_note"]["en"],
            "The inventory account never moves: book the year-end count (Dr Inventory / Cr cost of goods sold); "
            "until it is booked, line 4 is the purchases, $40,000.00.");
}

class Hooks : public ::testing::Test {
 protected:
  Hooks() : shop_("sole_prop", kShopID, "Shop") {
    modules::Registry r;
    Register(r);  // appends to the lists in scope_
    shop_.Post("id1000", "id4000", 1'000'000, "2026-03-01");
    shop_.Event("rec.put", Json{{"kind", "bizsettings"},
                               {"id", "main"},
                               {"data", {{"se_health", "1200.00"}, {"retire_contrib", "5000.00"}}}});
    home_.Open(shop_);
  }

  void Link(double pct) {
    home_.MustPut("taxprofile", "2026",
                  Json{{"filing_status", "single"}, {"links", Json::array({Json{{"book", kShopID}, {"pct", pct}}})}}.dump());
  }

  tax::Result Compute() {
    auto r = tax::Compute(home_.Ctx(), 2026);
    EXPECT_TRUE(r.has_value());
    return r ? *r : tax::Result{};
  }

  tax::testing::ScopedProviders scope_;
  tax::testing::TestBook shop_;
  tax::testing::TestBook home_;
};

TEST_F(Hooks, RegisterAppendsOneElementToEachList) {
  tax::testing::ScopedProviders inner;
  const size_t agi = tax::AGIProviders().size(), items = tax::ItemProviders().size();
  modules::Registry r;
  Register(r);
  EXPECT_EQ(tax::AGIProviders().size(), agi + 1);
  EXPECT_EQ(tax::ItemProviders().size(), items + 1);
}

TEST_F(Hooks, ALinkAtZeroTakesTheWholeBook) {
  Link(0);
  tax::Result r = Compute();
  // The business part, then the adjustments the items bring in.
  ASSERT_EQ(r.agi_parts.size(), 2u);
  EXPECT_EQ(r.agi_parts[1].label.en, "Less: adjustments");
  EXPECT_EQ(r.agi_parts[0].label.en, "Business: Shop");
  EXPECT_EQ(r.agi_parts[0].label.zh, "经营：Shop");
  EXPECT_EQ(r.agi_parts[0].amount, 10000);
  EXPECT_EQ(r.row("se_tax_half").amount, 706.48);
  EXPECT_EQ(r.row("se_health").amount, 1200);
  // Pub 560: 20 % of 10,000 less 706.48.
  EXPECT_EQ(r.row("sep_simple").amount, 1858.7);
}

TEST_F(Hooks, AShareScalesProfitAndHalfTaxOnly) {
  Link(50);
  tax::Result r = Compute();
  ASSERT_EQ(r.agi_parts.size(), 2u);
  EXPECT_EQ(r.agi_parts[0].amount, 5000);
  EXPECT_EQ(r.row("se_tax_half").amount, 353.24);
  EXPECT_EQ(r.row("se_health").amount, 1200);
  // Whole, but within what the owner's share earned: 20 % of 5,000 less 353.24.
  EXPECT_EQ(r.row("sep_simple").amount, 929.35);
}

// Schedule 1 lines 16 and 17 of two years: each year's SEP contribution
// and health insurance are that year's. Figures saved without a year (the
// fixture's, as an earlier version saved them) count for every year that
// has none of its own, until the owner gives them their year.
TEST_F(Hooks, TheOwnersFiguresOfEachTaxYear) {
  shop_.Post("id1000", "id4000", 1'000'000, "2025-03-01");
  for (const char* year : {"2025", "2026"})
    home_.MustPut("taxprofile", year,
                  Json{{"filing_status", "single"}, {"links", Json::array({Json{{"book", kShopID}, {"pct", 100}}})}}.dump());
  auto settings = [this](Json data) {
    shop_.Event("rec.put", Json{{"kind", "bizsettings"}, {"id", "main"}, {"data", std::move(data)}});
  };
  auto lines = [this](int year) {
    auto r = tax::Compute(home_.Ctx(), year);
    EXPECT_TRUE(r.has_value());
    return r ? std::pair{r->row("sep_simple").amount, r->row("se_health").amount} : std::pair{-1.0, -1.0};
  };
  // 20 % of 10,000 less 706.48 is the SEP's room each year.
  struct Case {
    const char* name;
    Json settings;
    std::pair<double, double> y2025, y2026;
  } cases[] = {
      {"undated", Json::parse(R"({"se_health":"1200.00","retire_contrib":"5000.00"})"), {1858.7, 1200}, {1858.7, 1200}},
      {"the undated figures are 2025's",
       Json::parse(R"({"years":{"2025":{"se_health":"1200.00","retire_contrib":"5000.00"}}})"), {1858.7, 1200}, {0, 0}},
      {"each year its own",
       Json::parse(R"({"years":{"2025":{"se_health":"1200.00","retire_contrib":"5000.00"},)"
                   R"("2026":{"se_health":"900.00","retire_contrib":"800.00"}}})"),
       {1858.7, 1200}, {800, 900}},
      {"2026 given, the undated ones kept",
       Json::parse(R"({"se_health":"1200.00","retire_contrib":"5000.00",)"
                   R"("years":{"2026":{"se_health":"900.00","retire_contrib":"0.00"}}})"),
       {1858.7, 1200}, {0, 900}},
  };
  for (const Case& c : cases) {
    settings(c.settings);
    EXPECT_EQ(lines(2025), c.y2025) << c.name;
    EXPECT_EQ(lines(2026), c.y2026) << c.name;
  }
}

TEST_F(Hooks, TheOwnersW2WagesShrinkTheHalfSETax) {
  home_.MustPut("member", "a", R"({"name":"Ann","rel":"self"})");
  home_.MustPut("member", "s", R"({"name":"Sam","rel":"spouse"})");
  home_.MustPut("taxdoc", "w",
                R"({"year":2026,"form":"w2","person":"Sam","status":"confirmed","fields":{"box1":"180000"}})");
  auto owner = [this](const char* name) {
    shop_.Event("rec.put", Json{{"kind", "bizsettings"},
                               {"id", "main"},
                               {"data", {{"se_health", "1200.00"}, {"retire_contrib", "5000.00"}, {"owner", name}}}});
  };
  home_.MustPut("taxprofile", "2026",
                Json{{"filing_status", "mfj"}, {"links", Json::array({Json{{"book", kShopID}, {"pct", 0}}})}}.dump());
  // Sam's 180,000 of wages leave 4,500 of the 184,500 base: 12.4 % of it
  // and 2.9 % of 9,235 make 825.82, half of it 412.91.
  owner(" sam ");
  EXPECT_EQ(Compute().row("se_tax_half").amount, 412.91);
  // Ann's business: her own wages (none) count, not Sam's.
  owner("Ann");
  EXPECT_EQ(Compute().row("se_tax_half").amount, 706.48);
}

// Section 179 of 50,000 on a profit of 10,000: the deduction is limited to
// the business income, and where a household linking the book shows the
// owner's W-2 wages, they count toward it (Form 4562 line 11); the note
// says so. The rest waits for the next year.
TEST_F(Hooks, Section179IsLimitedToTheIncomeTheOwnersWagesIncluded) {
  testing::ScopedCLineProviders hooks;
  hooks.Add([](const modules::Ctx&, const ledger::Book&, int year) {
    return std::map<std::string, double>{{"C:13", year == 2026 ? 50000 : 0}};
  });
  hooks.Add179([](const ledger::Book&) { return std::map<int, double>{{2026, 50000}}; });
  home_.MustPut("member", "a", R"({"name":"Ann","rel":"self"})");
  home_.MustPut("taxdoc", "w",
                R"({"year":2026,"form":"w2","person":"Ann","status":"confirmed","fields":{"box1":"30000"}})");
  shop_.Open(home_);
  shop_.Post("id1000", "id4000", 1'000'000, "2027-03-01");
  struct Case {
    const char* name;
    bool link;
    double income, allowed, carryover, net;
    const char* note;
  } cases[] = {
      {"the book alone", false, 10000, 10000, 40000, 0,
       "Section 179 is limited to the business income (Form 4562 line 11: $10,000.00): $10,000.00 deducted this "
       "year, $40,000.00 carried over to the next year (Form 4562 line 13)"},
      {"the owner's wages counted", true, 40000, 40000, 10000, -30000,
       "Section 179 is limited to the business income (Form 4562 line 11: $40,000.00): $40,000.00 deducted this "
       "year, $10,000.00 carried over to the next year (Form 4562 line 13). The limit counts the owner's W-2 wages "
       "of $30,000.00"},
  };
  for (const Case& c : cases) {
    home_.MustPut("taxprofile", "2026",
                  Json{{"filing_status", "single"},
                       {"links", c.link ? Json::array({Json{{"book", kShopID}, {"pct", 100}}}) : Json::array()}}
                      .dump());
    const Sec179Lines l = Sec179For(shop_.Ctx(), shop_.book(), 2026);
    EXPECT_EQ(l.elected, 50000) << c.name;
    EXPECT_EQ(l.income, c.income) << c.name;
    EXPECT_EQ(l.allowed, c.allowed) << c.name;
    EXPECT_EQ(l.carryover, c.carryover) << c.name;
    const SchedC sc = ScheduleC(shop_.Ctx(), shop_.book(), 2026);
    EXPECT_EQ(sc.net_profit, c.net) << c.name;
    bool noted = false;
    for (const auto& a : sc.adjustments) noted |= a.en == c.note;
    EXPECT_TRUE(noted) << c.name << ": " << Json(sc.adjustments).dump();
    // The next year takes the carryover within its own income: 10,000 of
    // receipts and nothing else.
    const Sec179Lines next = Sec179For(shop_.Ctx(), shop_.book(), 2027);
    EXPECT_EQ(next.carried_in, c.carryover) << c.name;
    EXPECT_EQ(next.allowed, std::min(c.carryover, 10000.0)) << c.name;
  }
}

// Form 4562 line 11 counts the taxable income from all the trades or
// businesses of the return, wages included; on a joint return both
// spouses'. The owner (no wages) has 30,000 of profit before section 179
// of 50,000; the spouse 80,000 of wages; another business of the owner's
// loses 70,000 (left out where it elects section 179 itself, as its own
// limit would share the income).
TEST_F(Hooks, Section179CountsTheIncomeOfTheWholeReturn) {
  constexpr const char* kOtherID = "fedcba9876543210fedcba9876543210";
  bool otherElects = false;
  testing::ScopedCLineProviders hooks;
  hooks.Add([](const modules::Ctx&, const ledger::Book& b, int year) {
    return std::map<std::string, double>{{"C:13", b.info().id == kShopID && year == 2026 ? 50000 : 0}};
  });
  hooks.Add179([&otherElects](const ledger::Book& b) {
    if (b.info().id == kShopID || (otherElects && b.info().id == kOtherID))
      return std::map<int, double>{{2026, 50000}};
    return std::map<int, double>{};
  });
  tax::testing::TestBook other("sole_prop", kOtherID, "Other");
  other.Post("id6080", "id1000", 7'000'000, "2026-03-01");
  home_.Open(other);
  home_.MustPut("member", "a", R"({"name":"Ann","rel":"self"})");
  home_.MustPut("member", "s", R"({"name":"Sam","rel":"spouse"})");
  home_.MustPut("taxdoc", "w",
                R"({"year":2026,"form":"w2","person":"Sam","status":"confirmed","fields":{"box1":"80000"}})");
  shop_.Post("id1000", "id4000", 2'000'000, "2026-03-01");
  shop_.Open(home_);
  shop_.Open(other);
  struct Case {
    const char* name;
    const char* status;
    bool withOther, elects;
    double income, wages, others, allowed, carryover;
    const char* note;  // in the Schedule C page's note on the limit, when any
  } cases[] = {
      {"single: the owner's own wages (none)", "single", false, false, 30000, 0, 0, 30000, 20000, ""},
      {"joint: the spouse's wages count", "mfj", false, false, 110000, 80000, 0, 50000, 0, ""},
      {"joint, with the other business's loss", "mfj", true, false, 40000, 80000, -70000, 40000, 10000,
       ". The limit counts the W-2 wages of both spouses on the joint return, $80,000.00, and the household's "
       "other businesses' net of -$70,000.00"},
      {"joint, the other business electing too", "mfj", true, true, 110000, 80000, 0, 50000, 0, ""},
      {"single: the owner's other business", "single", true, false, 0, 0, -70000, 0, 50000, ""},
  };
  for (const Case& c : cases) {
    otherElects = c.elects;
    Json links = Json::array({Json{{"book", kShopID}, {"pct", 100}}});
    if (c.withOther) links.push_back(Json{{"book", kOtherID}, {"pct", 100}});
    home_.MustPut("taxprofile", "2026", Json{{"filing_status", c.status}, {"links", links}}.dump());
    const Sec179Lines l = Sec179For(shop_.Ctx(), shop_.book(), 2026);
    EXPECT_EQ(l.income, c.income) << c.name;
    EXPECT_EQ(l.wages, c.wages) << c.name;
    EXPECT_EQ(l.other_income, c.others) << c.name;
    EXPECT_EQ(l.allowed, c.allowed) << c.name;
    EXPECT_EQ(l.carryover, c.carryover) << c.name;
    if (*c.note) {
      const SchedC sc = ScheduleC(shop_.Ctx(), shop_.book(), 2026);
      bool noted = false;
      for (const auto& a : sc.adjustments) noted |= a.en.find(c.note) != std::string::npos;
      EXPECT_TRUE(noted) << c.name << ": " << Json(sc.adjustments).dump();
    }
  }
}

// The Schedule C page's own SE tax leaves out the owner's W-2 wages; it says
// so where a household that links the book counts wages that use up the
// wage base (2026: 184,500), and only there.
TEST_F(Hooks, TheSchedulePageSaysWhereItLeavesOutTheOwnersWages) {
  home_.MustPut("member", "a", R"({"name":"Ann","rel":"self"})");
  home_.MustPut("member", "s", R"({"name":"Sam","rel":"spouse"})");
  shop_.Open(home_);
  const std::string note =
      "The SE tax and QBI deduction here are worked from this book alone and leave out the owner's W-2 wages "
      "(“Home”: $180,000.00). Wages use up the Social Security wage base first, so the SE tax on the return is "
      "lower and the QBI deduction changes with it: go by the household book's Refund estimate.";
  struct Case {
    std::string name;
    bool link;
    std::string person;  // whose W-2, of 2026
    std::string box1;
    std::string owner;  // of the business
    std::string want;   // the English note, empty for none
  } cases[] = {
      {"the owner's wages past the base", true, "Ann", "180000", "", note},
      {"not linked", false, "Ann", "180000", "", ""},
      {"wages that leave the base room", true, "Ann", "100000", "", ""},
      {"the spouse's wages, the self's book", true, "Sam", "180000", "", ""},
      {"the spouse's wages, the spouse's book", true, "Sam", "180000", "Sam", note},
  };
  for (const auto& c : cases) {
    home_.MustPut("taxdoc", "w",
                  Json{{"year", 2026}, {"form", "w2"}, {"person", c.person}, {"status", "confirmed"},
                       {"fields", {{"box1", c.box1}}}}
                      .dump());
    home_.MustPut("taxprofile", "2026",
                  Json{{"filing_status", "mfj"},
                       {"links", c.link ? Json::array({Json{{"book", kShopID}, {"pct", 100}}}) : Json::array()}}
                      .dump());
    shop_.Event("rec.put", Json{{"kind", "bizsettings"}, {"id", "main"}, {"data", {{"owner", c.owner}}}});
    auto sc = detail::ScheduleCCalc(shop_.Ctx(), modules::Query{{"year", {"2026"}}});
    ASSERT_TRUE(sc.has_value()) << c.name;
    EXPECT_EQ(sc->contains("wages_note") ? (*sc)["wages_note"]["en"].get<std::string>() : "", c.want) << c.name;
    // The figures stay the book's own.
    EXPECT_EQ((*sc)["se_tax"], 1412.96) << c.name;
    if (!c.want.empty()) {
      EXPECT_NE((*sc)["wages_note"]["zh"].get<std::string>().find("（「Home」：$180,000.00）"), std::string::npos)
          << c.name;
    }
    // Beside them, the household's figure that goes on the return: 12.4 % of
    // the 4,500 of base left and 2.9 % of 9,235.
    ASSERT_EQ(sc->contains("household_se"), !c.want.empty()) << c.name;
    if (!c.want.empty()) {
      const Json& h = (*sc)["household_se"];
      ASSERT_EQ(h.size(), 1u) << c.name;
      EXPECT_EQ(h[0]["name"], "Home") << c.name;
      EXPECT_EQ(h[0]["wages"], 180000) << c.name;
      EXPECT_EQ(h[0]["se_tax"], 825.82) << c.name;
      EXPECT_EQ(h[0]["se_tax_half"], 412.91) << c.name;
    }
  }
}

// The retirement comparison's age: the business settings' birth date, else
// that of the household member who owns the book in a household linking it.
TEST_F(Hooks, TheRetirementTextTakesTheOwnersAgeFromTheHousehold) {
  home_.MustPut("member", "a", R"({"name":"Ann","rel":"self","dob":"1985-05-01"})");
  home_.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1970-01-01"})");
  shop_.Open(home_);
  struct Case {
    std::string name;
    bool link;
    std::string owner, dob;  // of the business settings
    int age, years;
  } cases[] = {
      {"the self's book: Ann's birth year", true, "", "", 41, 24},
      {"the spouse's book: Sam's", true, "Sam", "", 56, 9},
      {"the settings' own date comes first", true, "", "1960-01-01", 66, 1},
      {"no household links it: the default", false, "", "", 45, 20},
  };
  for (const auto& c : cases) {
    home_.MustPut("taxprofile", "2026",
                  Json{{"filing_status", "mfj"},
                       {"links", c.link ? Json::array({Json{{"book", kShopID}, {"pct", 100}}}) : Json::array()}}
                      .dump());
    shop_.Event("rec.put",
                Json{{"kind", "bizsettings"}, {"id", "main"}, {"data", {{"owner", c.owner}, {"owner_dob", c.dob}}}});
    auto r = detail::RetireCompareCalc(shop_.Ctx(), modules::Query{{"year", {"2026"}}});
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ((*r)["age"], c.age) << c.name;
    EXPECT_EQ((*r)["years"], c.years) << c.name;
  }
}

// The page's QBI estimate is the book's own; it says so where a household
// nets it with another linked business's profit or loss.
TEST_F(Hooks, TheSchedulePageSaysWhereAHouseholdNetsItsQBI) {
  shop_.Open(home_);
  struct Case {
    std::string name;
    std::int64_t side_net;  // cents: receipts when positive, office costs when not
    bool linked;
    std::string want;  // the English note, empty for none
  } cases[] = {
      {"another business at a loss", -400'000, true,
       "The QBI deduction here is worked from this book alone. A return adds up the QBI of all its businesses, "
       "losses included (Form 8995), and a household linking this book links another business too (“Home”: "
       "“Side” -$4,000.00), so the household's QBI deduction differs: go by the household book's Refund estimate."},
      {"another business at a profit", 400'000, true, ""},
      {"the loss not linked", -400'000, false, ""},
  };
  for (const auto& c : cases) {
    tax::testing::TestBook fresh("sole_prop", "00000000000000000000000000000c34", "Side");
    if (c.side_net > 0) fresh.Post("id1000", "id4000", c.side_net, "2026-03-01");
    if (c.side_net < 0) fresh.Post("id6080", "id1000", -c.side_net, "2026-03-01");
    home_.Open(fresh);
    shop_.Open(fresh);
    Json links = Json::array({Json{{"book", kShopID}, {"pct", 100}}});
    if (c.linked) links.push_back(Json{{"book", fresh.id()}, {"pct", 100}});
    home_.MustPut("taxprofile", "2026", Json{{"filing_status", "single"}, {"links", links}}.dump());
    auto sc = detail::ScheduleCCalc(shop_.Ctx(), modules::Query{{"year", {"2026"}}});
    ASSERT_TRUE(sc.has_value()) << c.name;
    EXPECT_EQ(sc->contains("qbi_note") ? (*sc)["qbi_note"]["en"].get<std::string>() : "", c.want) << c.name;
  }
}

// A partner's guaranteed payments (K-1 box 4) are the partner's: the member
// named as the self, else the one member at the link's share.
TEST_F(Hooks, APartnersGuaranteedPaymentsAreTheirIncome) {
  TestBook llc("mmllc");
  ASSERT_TRUE(llc.Act("member_save", R"({"id":"","name":"Ann","tin_last4":"","pct":70,"note":""})"));
  ASSERT_TRUE(llc.Act("member_save", R"({"id":"","name":"Bob","tin_last4":"","pct":30,"note":""})"));
  llc.Post("id1000", "id4000", 12'000'000, "2026-03-01");
  llc.Post(llc.Acct("6501").id, "id1000", 2'000'000, "2026-04-01");  // to Ann
  llc.Post(llc.Acct("6502").id, "id1000", 1'000'000, "2026-04-01");  // to Bob
  struct Case {
    std::string name;
    std::string self;  // the household's self, empty for no member records
    double pct;
    double business;
  } cases[] = {
      // Ordinary income 90,000: Ann's 70 % is 63,000, with her 20,000.
      {"the member named as the self", "ann", 70, 83000},
      {"the one member at the share", "", 30, 27000 + 10000},
      {"nobody at that share", "", 50, 45000},
  };
  for (const auto& c : cases) {
    tax::testing::TestBook home("personal", "00000000000000000000000000000e78", "Home");
    static_cast<modules::testing::ModuleBook&>(home).Open(llc);
    if (!c.self.empty()) home.MustPut("member", "a", Json{{"name", c.self}, {"rel", "self"}}.dump());
    home.MustPut("taxprofile", "2026",
                 Json{{"filing_status", "single"},
                      {"links", Json::array({Json{{"book", llc.id()}, {"pct", c.pct}}})}}
                     .dump());
    auto r = tax::Compute(home.Ctx(), 2026);
    ASSERT_TRUE(r.has_value()) << c.name;
    ASSERT_FALSE(r->agi_parts.empty()) << c.name;
    EXPECT_EQ(r->agi_parts[0].amount, c.business) << c.name;
    EXPECT_EQ(r->row("se_tax_half").amount, SETax(2026, c.business).half) << c.name;
    // On the partner's return a K-1 (Schedule E Part II): box 1 the share
    // of the ordinary income, box 4 the guaranteed payments, apart.
    ASSERT_TRUE(r->agi_parts[0].k1.has_value()) << c.name;
    EXPECT_EQ(r->agi_parts[0].line, "E:28") << c.name;
    EXPECT_EQ(r->agi_parts[0].k1->box1, 90000 * c.pct / 100) << c.name;
    EXPECT_EQ(r->agi_parts[0].k1->box4, c.business - 90000 * c.pct / 100) << c.name;
  }
}

TEST_F(Hooks, ABookThatIsNotOpenAddsNothing) {
  // The profile was saved while the book was open; now it is not.
  Link(0);
  tax::testing::TestBook alone("personal", home_.id(), "Home");
  alone.Event("rec.put", Json{{"kind", "taxprofile"}, {"id", "2026"}, {"data", home_.Rec("taxprofile", "2026")}});
  auto r = tax::Compute(alone.Ctx(), 2026);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->agi_parts.empty());
  EXPECT_EQ(r->row("se_tax_half").amount, 0);
  EXPECT_EQ(r->row("sep_simple").amount, 0);
}

}  // namespace
}  // namespace qv::biz
