// US households entered through the API the way the pages enter them
// (members, tax profile, income plan, entries, tax documents, brokerage
// trades, a linked sole-proprietor book), and the federal figures the
// deductions page and the refund estimate show for them, each worked by
// hand from the IRS forms and tables of the year.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/server/book_test_util.h"
#include "internal/server/tax_test_util.h"

namespace qv::server {
namespace {

using base::Json;

class Households : public testing::BookAPI {
 protected:
  void SetUp() override {
    Open(testing::TaxRegistry());
    cookie_ = SetUpVault();
  }

  // A record written through the generic API; the stored record.
  Json Rec(const std::string& book, const std::string& kind, const std::string& id, const Json& body) {
    auto r = Api("PUT", BookPath(book, "/rec/" + kind + "/" + id), body);
    EXPECT_EQ(r.status, 200) << kind << " " << r.res.body;
    return r.json();
  }
  // An entry: debit one account, credit another (codes).
  void Book(const std::string& book, const std::string& dr, const std::string& cr, const std::string& amount,
            const std::string& date = "2025-03-01") {
    Post(book, EntryBody(date, Acct(book, dr), Acct(book, cr), amount));
  }
  void Wages(const std::string& home, const std::string& amount) { Book(home, "1000", "4100", amount); }
  void Self(const std::string& home, Json more = Json::object()) {
    more["name"] = "Ann";
    more["rel"] = "self";
    if (!more.contains("dob")) more["dob"] = "1980-05-01";
    Rec(home, "member", "me", more);
  }
  // A confirmed tax document of 2025 (or the year given).
  void Doc(const std::string& home, const std::string& form, Json fields, int year = 2025) {
    Rec(home, "taxdoc", "new",
        Json{{"year", year}, {"form", form}, {"person", "Ann"}, {"status", "confirmed"}, {"fields", fields}});
  }
  // A job of the income plan, by the year's figures ("yearly") or its W-2 ("w2").
  void Job(const std::string& home, const std::string& gross, const std::string& fed = "0",
           const std::string& mode = "yearly") {
    Rec(home, "incomeplan", "2025",
        Json{{"jobs", Json::array({Json{{"who", "self"}, {"mode", mode}, {"gross", gross}, {"fed", fed}}})}});
  }
  // Another member of the household (spouse, child) by id.
  void Member(const std::string& home, const std::string& id, const std::string& name, const std::string& rel,
              const std::string& dob, Json more = Json::object()) {
    more["name"] = name;
    more["rel"] = rel;
    more["dob"] = dob;
    Rec(home, "member", id, more);
  }
  // A confirmed 2025 tax document of a named person.
  void DocOf(const std::string& home, const std::string& person, const std::string& form, Json fields) {
    Rec(home, "taxdoc", "new",
        Json{{"year", 2025}, {"form", form}, {"person", person}, {"status", "confirmed"}, {"fields", fields}});
  }
  // The 2025 income plan as the refund-estimate page saves it.
  void Plan(const std::string& home, Json plan) { Rec(home, "incomeplan", "2025", plan); }
  void Status(const std::string& home, const std::string& status) {
    Rec(home, "taxprofile", "2025", Json{{"filing_status", status}});
  }
  // A sole proprietorship with 2025 receipts and office costs, linked to
  // the household at 100 %; the business book's id.
  std::string Shop(const std::string& home, const std::string& income, const std::string& expense = "") {
    std::string shop = NewBook("sole_prop", "US", "Shop");
    Book(shop, "1000", "4000", income);
    if (!expense.empty()) Book(shop, "6080", "1000", expense);
    Rec(home, "taxprofile", "2025",
        Json{{"filing_status", "single"}, {"links", Json::array({Json{{"book", shop}, {"pct", 100}}})}});
    return shop;
  }
  // The household pages a year's figures are kept for, by name: the
  // deductions, the refund estimate, the tips and the audit risk.
  Json TaxPages(const std::string& home, int year) {
    Json out;
    for (const char* page : {"deductions", "outlook", "tax_tips", "audit_risk"}) {
      auto r = Get(BookPath(home, std::string("/calc/") + page), {{"year", std::to_string(year)}});
      EXPECT_EQ(r.status, 200) << page << r.res.body;
      out[page] = r.json();
    }
    return out;
  }
  // A business book of the type with receipts, office costs and wages
  // paid on 2025-03-01 (or the date given), not linked; its id.
  std::string Business(const std::string& type, const std::string& name, const std::string& income,
                       const std::string& expense = "", const std::string& wages = "",
                       const std::string& date = "2025-03-01") {
    std::string id = NewBook(type, "US", name);
    Book(id, "1000", "4000", income, date);
    if (!expense.empty()) Book(id, "6080", "1000", expense, date);
    if (!wages.empty()) Book(id, "6160", "1000", wages, date);
    return id;
  }
  // The year's income plan with one job of the self or the spouse by its yearly figures.
  void YearJob(const std::string& home, int year, const std::string& who, const std::string& gross) {
    Rec(home, "incomeplan", std::to_string(year),
        Json{{"jobs", Json::array({Json{{"who", who}, {"mode", "yearly"}, {"gross", gross}, {"fed", "0"}}})}});
  }
  // The year's tax profile linking the books at their shares.
  void Links(const std::string& home, const std::string& status, const std::vector<std::pair<std::string, int>>& books,
             int year = 2025) {
    Json links = Json::array();
    for (const auto& [id, pct] : books) links.push_back(Json{{"book", id}, {"pct", pct}});
    Rec(home, "taxprofile", std::to_string(year), Json{{"filing_status", status}, {"links", links}});
  }
  // What the deductions page and the refund estimate get for the year.
  Json Figures(const std::string& home, int year) {
    auto d = Get(BookPath(home, "/calc/deductions"), {{"year", std::to_string(year)}});
    auto o = Get(BookPath(home, "/calc/outlook"), {{"year", std::to_string(year)}});
    EXPECT_EQ(d.status, 200) << d.res.body;
    EXPECT_EQ(o.status, 200) << o.res.body;
    return Json{{"deductions", d.json()}, {"projection", o.json()["projection"]}};
  }
};

struct Household {
  std::string name;
  std::function<void(const std::string& home)> enter;
  std::vector<std::pair<std::string, Json>> want;  // JSON pointer -> figure
  int year = 2025;
  std::array<int, 3> today = {2026, 3, 1};  // the year is over: nothing is extrapolated
};

TEST_F(Households, FederalFiguresAgreeWithTheIRSComputation) {
  const std::vector<Household> households = {
      // Schedule C net 50,000: SE tax 7,064.78, half 3,532.39, AGI
      // 46,467.61. The projection takes the half off once. QBI: 20 % of
      // 46,467.61 is 9,293.52, limited to 20 % of (46,468 - 15,750) =
      // 6,143.60; taxable 24,574; Tax Table row 24,550-24,600: 2,711.
      {"schedule C, half SE tax once",
       [this](const std::string& h) {
         Self(h);
         Shop(h, "60000", "10000");
       },
       {{"/deductions/agi", 46467.61},
        {"/projection/agi", 46468},
        {"/projection/se_tax", 7065},
        {"/projection/qbi_deduction", 6144},
        {"/projection/taxable", 24574},
        {"/projection/income_tax", 2711},
        {"/projection/total_tax", 9776}}},
      // Wages 60,000 (W-2) and 10,000 of qualified dividends: taxable
      // 54,250; 44,250 ordinary (Tax Table 5,075), 4,100 at 0 %, 5,900 at
      // 15 % (885): 5,960 instead of the table's 6,855.
      {"qualified dividends",
       [this](const std::string& h) {
         Self(h);
         Doc(h, "w2", {{"box1", "60000"}, {"box2", "5000"}});
         Doc(h, "1099-div", {{"box1a", "10000"}, {"box1b", "10000"}});
       },
       {{"/projection/basis", "documents"},
        {"/projection/agi", 70000},
        {"/projection/taxable", 54250},
        {"/projection/cap_gain/at0", 4100},
        {"/projection/cap_gain/at15", 5900},
        {"/projection/cap_gain/tax15", 885},
        {"/projection/income_tax", 5960}}},
      // Stock sales through Form 8949: 15,000 long-term gain, 4,000
      // short-term loss; net capital gain the smaller, 11,000. Taxable
      // 95,250: 84,250 ordinary (13,455) and 11,000 at 15 % (1,650).
      {"long-term gain of brokerage trades",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "100000");
         std::string acct = Rec(h, "invacct", "new", {{"name", "Broker"}, {"basis_reported", true}})["id"];
         auto trade = [&](const char* date, const char* action, const char* symbol, const char* amount) {
           Rec(h, "trade", "new",
               {{"account", acct}, {"date", date}, {"action", action}, {"symbol", symbol}, {"qty", 100},
                {"amount", amount}, {"fees", "0"}});
         };
         trade("2023-01-10", "buy", "AAA", "10000");
         trade("2025-05-01", "sell", "AAA", "25000");
         trade("2025-01-06", "buy", "BBB", "10000");
         trade("2025-03-03", "sell", "BBB", "6000");
       },
       {{"/deductions/agi", 111000},
        {"/deductions/net_capital_gain", 11000},
        {"/projection/taxable", 95250},
        {"/projection/cap_gain/ordinary_tax", 13455},
        {"/projection/cap_gain/tax15", 1650},
        {"/projection/income_tax", 15105}}},
      // 67 years old, pension 40,000 and interest 5,000: standard
      // deduction 17,750 and the senior deduction 6,000: taxable 21,250.
      {"senior deduction",
       [this](const std::string& h) {
         Self(h, {{"dob", "1958-03-01"}});
         Book(h, "1000", "4140", "40000");
         Book(h, "1000", "4110", "5000");
       },
       {{"/projection/agi", 45000},
        {"/projection/deduction", 17750},
        {"/projection/schedule_1a/senior", 6000},
        {"/projection/schedule_1a_total", 6000},
        {"/projection/taxable", 21250},
        {"/projection/income_tax", 2315}}},
      // Wages 180,000 and Schedule C 61,000: no social security base left,
      // SE tax 1,633.67 (Medicare only), AGI 240,183.16. QBI is 61,000 less
      // that half SE tax, 816.84: 20 % is 12,036.63. Taxable income before
      // QBI 224,433 is 54.266 % into the 50,000 phase-in: 45.734 % is kept,
      // 5,504.80. Form 8959: 0.9 % of the SE income above the 20,000 the
      // wages left of 200,000: 327.
      {"QBI phase-in and additional Medicare on SE income",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "180000");
         Shop(h, "61000");
       },
       {{"/deductions/agi", 240183.16},
        {"/projection/agi", 240183},
        {"/projection/se_tax", 1634},
        {"/projection/qbi_deduction", 5505},
        {"/projection/taxable", 218928},
        {"/projection/income_tax", 47119.96},
        {"/projection/addl_medicare", 327}}},
      // One job of 260,000: Form 8959 540, all of it withheld by the
      // employer (line 25c).
      {"additional Medicare on wages",
       [this](const std::string& h) {
         Self(h);
         Job(h, "260000", "60000");
       },
       {{"/projection/addl_medicare", 540},
        {"/projection/addl_medicare_withheld", 540},
        {"/projection/withheld", 60540},
        {"/projection/income_tax", 55223},
        {"/projection/total_tax", 55763},
        {"/projection/refund", 4777}}},
      // Wages 220,000, interest 10,000, dividends 20,000: MAGI 250,000 is
      // 50,000 over; NIIT 3.8 % of the 30,000 of investment income.
      {"net investment income tax",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "220000");
         Book(h, "1000", "4110", "10000");
         Book(h, "1000", "4120", "20000");
       },
       {{"/deductions/investment_income", 30000},
        {"/projection/niit", 1140},
        {"/projection/addl_medicare", 180},
        {"/projection/addl_medicare_withheld", 180}}},
      // Wages 150,000 and Schedule C 80,000: Schedule SE line 9 leaves
      // 26,100 of the base: 3,236.40 + 2,142.52 = 5,378.92.
      {"SE tax after W-2 wages",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "150000");
         Shop(h, "80000");
       },
       {{"/deductions/agi", 227310.54}, {"/projection/se_tax", 5379}, {"/projection/agi", 227311}}},
      // The same owner with the wages as a W-2 job of the income plan: the
      // QBI is 80,000 less the half SE tax the return deducts, 2,689.46
      // (not the 5,651.82 of the book alone): 20 % is 15,462.11. Taxable
      // income before QBI 211,561 is 28.522 % into the 50,000 phase-in:
      // 11,052.00; taxable 200,509, tax 41,225.88.
      {"QBI of an owner with W-2 wages",
       [this](const std::string& h) {
         Self(h);
         Job(h, "150000", "30000", "w2");
         Shop(h, "90000", "10000");
       },
       {{"/projection/se_tax", 5379},
        {"/projection/agi", 227311},
        {"/projection/qbi_deduction", 11052},
        {"/projection/taxable", 200509},
        {"/projection/income_tax", 41225.88}}},
      // Covered by a workplace plan, 120,000 of wages: the 7,000 IRA
      // contribution deducts nothing (single range 79,000-89,000).
      {"IRA above the workplace-plan range",
       [this](const std::string& h) {
         Self(h, {{"flags", {{"workplace_plan", true}}}, {"years", {{"2025", {{"ira_trad", "7000"}}}}}});
         Job(h, "120000", "15000");
       },
       {{"/projection/agi", 120000}, {"/projection/taxable", 104250}, {"/projection/income_tax", 17867}}},
      // The same at 84,000: 70 % of the 5,000 left of the range, 3,500.
      {"IRA inside the workplace-plan range",
       [this](const std::string& h) {
         Self(h, {{"flags", {{"workplace_plan", true}}}, {"years", {{"2025", {{"ira_trad", "7000"}}}}}});
         Job(h, "84000", "8000");
       },
       {{"/projection/agi", 80500}}},
      // Wages 30,000: taxable 14,250, Tax Table row 14,250-14,300: 1,475.
      {"Tax Table",
       [this](const std::string& h) {
         Self(h);
         Job(h, "30000", "2000");
       },
       {{"/projection/taxable", 14250}, {"/projection/income_tax", 1475}, {"/projection/refund", 525}}},
      // One 7,000 contribution booked to 5520 and typed on the household
      // card counts once; the row says both were filled.
      {"IRA in the books and on the card",
       [this](const std::string& h) {
         Self(h, {{"years", {{"2025", {{"ira_trad", "7000"}}}}}});
         Wages(h, "50000");
         Book(h, "5520", "1000", "7000");
       },
       {{"/deductions/adjustments", 7000},
        {"/deductions/agi", 43000},
        {"/deductions/groups/5/items/0/amount", 7000},
        {"/deductions/groups/5/items/0/note/en",
         "Traditional IRA contributions are filled in both the books ($7,000.00) and on the household card "
         "($7,000.00); only the larger counts"}}},
      // No jobs in the plan: boxes 17 and 19 of the confirmed W-2s are the
      // state withholding.
      {"W-2 state withholding",
       [this](const std::string& h) {
         Self(h, {{"state", "NY"}});
         Doc(h, "w2", {{"box1", "60000"}, {"box2", "6000"}, {"box17", "3000"}, {"box19", "1250"}});
       },
       {{"/projection/basis", "documents"}, {"/projection/state_withheld", 4250}}},
      // 2026 (Rev. Proc. 2025-32): the zero band ends at 49,450. Taxable
      // 53,900: 43,900 ordinary (5,023), 5,550 at 0 %, 4,450 at 15 %.
      {"2026 breakpoints",
       [this](const std::string& h) {
         Self(h);
         Doc(h, "w2", {{"box1", "60000"}}, 2026);
         Doc(h, "1099-div", {{"box1a", "10000"}, {"box1b", "10000"}}, 2026);
       },
       {{"/projection/taxable", 53900},
        {"/projection/cap_gain/at0", 5550},
        {"/projection/cap_gain/at15", 4450},
        {"/projection/income_tax", 5690.5}},
       2026},
      // ---- households outside the first table: benefits, withholding,
      // itemizing at the projected AGI, phase-outs, ages and who earned what.
      // Social Security Benefits Worksheet: 20,000 + 60,000 - 32,000 =
      // 48,000; 85 % of the 36,000 above 44,000 plus 6,000, at most 85 % of
      // the benefits: 34,000. AGI 94,000; standard 31,500 + 2 x 1,600,
      // senior 12,000: taxable 47,300, Tax Table 5,202.
      {"social security of a retired couple",
       [this](const std::string& h) {
         Self(h, {{"dob", "1958-03-01"}});
         Member(h, "sp", "Bo", "spouse", "1957-07-01");
         Book(h, "1000", "4140", "60000");
         Book(h, "1000", "4150", "40000");
       },
       {{"/deductions/agi", 94000},
        {"/projection/agi", 94000},
        {"/projection/deduction", 34700},
        {"/projection/taxable", 47300},
        {"/projection/income_tax", 5202}}},
      {"social security on an SSA-1099",
       [this](const std::string& h) {
         Self(h, {{"dob", "1958-03-01"}});
         Member(h, "sp", "Bo", "spouse", "1957-07-01");
         Book(h, "1000", "4140", "60000");
         Doc(h, "ssa-1099", {{"box5", "40000"}});
       },
       {{"/deductions/agi", 94000}, {"/projection/taxable", 47300}, {"/projection/income_tax", 5202}}},
      // Half the benefits and the pension: 4,999 + 20,000 = 24,999, under
      // the 25,000 base amount: none of the benefits is taxed.
      {"social security just under the base amount",
       [this](const std::string& h) {
         Self(h, {{"dob", "1955-03-01"}});
         Book(h, "1000", "4140", "20000");
         Book(h, "1000", "4150", "9998");
       },
       {{"/deductions/agi", 20000}, {"/projection/agi", 20000}}},
      // Schedule 8812 with the wages and withholding of the books: 2 x 1,700
      // refundable of the 4,125 that 15 % of the earnings above 2,500 allows;
      // the earned income credit, two children, joint: the EIC Table's row
      // at 30,025 is short of the phase-out start, 7,152 (line 27).
      {"books' wages and withholding of a family",
       [this](const std::string& h) {
         Self(h);
         Member(h, "sp", "Bo", "spouse", "1981-02-01");
         Member(h, "k1", "Cy", "child", "2015-04-01");
         Member(h, "k2", "Di", "child", "2018-09-01");
         Wages(h, "30000");
         Book(h, "5600", "1000", "1000");
       },
       {{"/projection/wages", 30000},
        {"/projection/refundable_credits", 3400},
        {"/projection/withheld", 1000},
        {"/projection/eitc_possible", 7152},
        {"/projection/refund", 1000 + 3400 + 7152}}},
      // 1099-R box 4 is withholding (Form 1040 line 25b): taxable 21,750 of
      // a 65-year-old, 2,315 of tax less the senior deduction's effect.
      {"1099-R withholding",
       [this](const std::string& h) {
         Self(h, {{"dob", "1959-06-01"}});
         Doc(h, "1099-r", {{"box2a", "40000"}, {"box4", "4000"}});
       },
       {{"/projection/withheld", 4000}, {"/projection/refund", 2285}}},
      {"1099-R withholding beside a typed job",
       [this](const std::string& h) {
         Self(h);
         Job(h, "50000", "4000");
         Doc(h, "1099-r", {{"box2a", "10000"}, {"box4", "2000"}});
       },
       {{"/projection/agi", 60000}, {"/projection/withheld", 6000}}},
      // Schedule A at the projected AGI of 100,000: medical above 7,500.
      {"medical floor at the job's AGI",
       [this](const std::string& h) {
         Self(h);
         Job(h, "100000");
         Book(h, "5100", "1000", "20000");
         Book(h, "5300", "1000", "15000");
         Book(h, "5200", "1000", "5000");
       },
       {{"/projection/itemized", true},
        {"/projection/deduction", 32500},
        {"/projection/taxable", 67500},
        {"/projection/income_tax", 9770}}},
      // SALT cap at a MAGI of 700,000: 40,000 less 60,000, not below 10,000.
      {"SALT phase-down at the job's AGI",
       [this](const std::string& h) {
         Self(h);
         Member(h, "sp", "Bo", "spouse", "1981-02-01");
         Job(h, "700000");
         Book(h, "5200", "1000", "60000");
         Book(h, "5300", "1000", "30000");
       },
       {{"/projection/deduction", 40000}, {"/projection/income_tax", 170094.5}}},
      // Schedule 8812 line 9: 200,000 for a qualifying surviving spouse;
      // 40 started thousands over: 2,200 - 2,000.
      {"child credit of a qualifying surviving spouse",
       [this](const std::string& h) {
         Self(h);
         Member(h, "k1", "Cy", "child", "2015-04-01");
         Status(h, "qss");
         Job(h, "240000");
       },
       {{"/projection/credits", 200}}},
      // Student loan interest phases out between MAGI 85,000 and 100,000.
      {"student loan interest above the range",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "150000");
         Book(h, "5500", "1000", "2500");
       },
       {{"/deductions/agi", 150000}, {"/projection/agi", 150000}, {"/projection/income_tax", 25067}}},
      {"student loan interest at the start of the range",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "85000");
         Book(h, "5500", "1000", "2500");
       },
       {{"/deductions/agi", 82500}, {"/projection/agi", 82500}}},
      // 1,500 of the 15,000 range left: a tenth of the 2,500.
      {"student loan interest near the end of the range",
       [this](const std::string& h) {
         Self(h);
         Job(h, "98500");
         Book(h, "5500", "1000", "2500");
       },
       {{"/projection/agi", 98250}}},
      // Schedule D lines 7 and 13: the trades and the capital gain
      // distribution together; 11,500 at the preferential rates.
      {"trades beside a capital gain distribution",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "60000");
         std::string acct = Rec(h, "invacct", "new", {{"name", "Broker"}, {"basis_reported", true}})["id"];
         Rec(h, "trade", "new",
             {{"account", acct}, {"date", "2023-01-10"}, {"action", "buy"}, {"symbol", "AAA"}, {"qty", 100},
              {"amount", "10000"}, {"fees", "0"}});
         Rec(h, "trade", "new",
             {{"account", acct}, {"date", "2025-05-01"}, {"action", "sell"}, {"symbol", "AAA"}, {"qty", 100},
              {"amount", "20000"}, {"fees", "0"}});
         Doc(h, "1099-div", {{"box1a", "1000"}, {"box1b", "1000"}, {"box2a", "500"}});
       },
       {{"/deductions/agi", 71500},
        {"/deductions/net_capital_gain", 10500},
        {"/projection/agi", 71500},
        {"/projection/income_tax", 6185}}},
      // The job's full-year wages replace the books' wages.
      {"a typed job replaces the books' wages",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "50000");
         Job(h, "50000");
       },
       {{"/projection/wages", 50000}, {"/projection/agi", 50000}}},
      // A separate return: the filer's own job, and the spouse's 65 box only
      // for a spouse without income: 15,750 + 1,600; taxable 42,650.
      {"married filing separately",
       [this](const std::string& h) {
         Self(h, {{"dob", "1958-03-01"}});
         Member(h, "sp", "Bo", "spouse", "1957-07-01");
         Status(h, "mfs");
         Plan(h, {{"jobs", Json::array({Json{{"who", "self"}, {"mode", "yearly"}, {"gross", "60000"}},
                                         Json{{"who", "spouse"}, {"mode", "yearly"}, {"gross", "40000"}}})}});
       },
       {{"/projection/agi", 60000}, {"/projection/deduction", 17350}, {"/projection/income_tax", 4883}}},
      // A traditional IRA deducts at most 7,000 under 50, an HSA with
      // self-only cover at most 4,300 (all of it paid in outside payroll).
      {"IRA and HSA limits",
       [this](const std::string& h) {
         Self(h, {{"dob", "1985-05-01"},
                  {"flags", {{"hdhp", "self"}}},
                  {"years", {{"2025", {{"ira_trad", "10000"}, {"hsa", "8000"}, {"hsa_payroll", "0"}}}}}});
         Wages(h, "60000");
       },
       {{"/deductions/agi", 48700}, {"/projection/agi", 48700}}},
      // At 55 the HSA limit grows by the 1,000 catch-up; at 50 the IRA's.
      {"IRA and HSA catch-up limits",
       [this](const std::string& h) {
         Self(h, {{"dob", "1970-05-01"},
                  {"flags", {{"hdhp", "family"}}},
                  {"years", {{"2025", {{"ira_trad", "10000"}, {"hsa", "12000"}, {"hsa_payroll", "0"}}}}}});
         Wages(h, "80000");
       },
       {{"/deductions/agi", 62450}, {"/projection/agi", 62450}}},
      // Without compensation no IRA contribution deducts.
      {"IRA without compensation",
       [this](const std::string& h) {
         Self(h, {{"dob", "1955-05-01"}, {"years", {{"2025", {{"ira_trad", "7000"}}}}}});
         Book(h, "1000", "4140", "40000");
       },
       {{"/deductions/agi", 40000}, {"/projection/agi", 40000}}},
      // Form 2210: this year's tax is net of the refundable credits, which
      // are not payments: the child credit's 4,657 and the earned income
      // credit's 2,717 (three children, joint: the EIC Table's row at 55,775,
      // 8,046 less 21.06 % of 25,305) leave 90 % of 1,104 of the 8,478 SE
      // tax, less than last year's 3,000.
      {"safe harbor net of refundable credits",
       [this](const std::string& h) {
         Self(h);
         Member(h, "sp", "Bo", "spouse", "1981-02-01");
         Member(h, "k1", "Cy", "child", "2014-04-01");
         Member(h, "k2", "Di", "child", "2016-09-01");
         Member(h, "k3", "Ed", "child", "2019-01-01");
         std::string shop = NewBook("sole_prop", "US", "Shop");
         Book(shop, "1000", "4000", "60000");
         Rec(h, "taxprofile", "2025",
             Json{{"filing_status", "mfj"}, {"links", Json::array({Json{{"book", shop}, {"pct", 100}}})}});
         Plan(h, {{"last", {{"total_tax", "3000"}}}});
       },
       {{"/projection/refundable_credits", 4657},
        {"/projection/eitc_possible", 2717},
        {"/projection/safe_harbor/paid", 0},
        {"/projection/safe_harbor/short", 994}}},
      // 65 on the day before the 65th birthday: born 1 January 1961.
      {"65 the day before the birthday",
       [this](const std::string& h) {
         Self(h, {{"dob", "1961-01-01"}});
         Wages(h, "50000");
       },
       {{"/projection/deduction", 17750}, {"/projection/schedule_1a/senior", 6000}, {"/projection/income_tax", 2915}}},
      // Typed jobs replace the W-2s of the person they are typed for: the
      // self's W-2 stays beside the spouse's job.
      {"the spouse's job beside the self's W-2",
       [this](const std::string& h) {
         Self(h);
         Member(h, "sp", "Bo", "spouse", "1981-02-01");
         DocOf(h, "Ann", "w2", {{"box1", "50400"}, {"box2", "5200"}});
         Plan(h, {{"jobs", Json::array({Json{{"who", "spouse"}, {"mode", "monthly"}, {"gross", "3000"}, {"fed", "250"}}})}});
       },
       {{"/projection/wages", 86400},
        {"/projection/withheld", 8200},
        {"/projection/agi", 86400},
        {"/deductions/agi", 86400},
        {"/deductions/agi_parts/0/amount", 86400},
        // The estimate's own wages line goes on the line it stands for.
        {"/deductions/agi_parts/0/label/en", "Wages (full-year estimate)"},
        {"/deductions/agi_parts/0/kind", "wages"},
        {"/deductions/agi_parts/0/line", "1040:1a"}}},
      {"the self's job replaces the self's W-2 only",
       [this](const std::string& h) {
         Self(h);
         Member(h, "sp", "Bo", "spouse", "1981-02-01");
         DocOf(h, "Ann", "w2", {{"box1", "50400"}, {"box2", "5200"}});
         DocOf(h, "Bo", "w2", {{"box1", "20000"}, {"box2", "1000"}});
         Plan(h, {{"jobs", Json::array({Json{{"who", "self"}, {"mode", "yearly"}, {"gross", "52000"}, {"fed", "5000"}}})}});
       },
       {{"/projection/wages", 72000}, {"/projection/withheld", 6000}, {"/projection/agi", 72000}}},

      // ---- several businesses and the owner's own figures: Form 8995
      // nets the QBI of the whole return; Schedule SE line 4c; Form 7206
      // and Pub 560 within the business's earnings; K-1 box 4.
      // Wages 80,000; books A +100,000 and B -60,000. Schedule SE on the
      // combined 40,000: 5,651.82, half 2,825.91. QBI 100,000 - 60,000 -
      // 2,825.91 = 37,174.09: 20 % is 7,434.82; taxable 93,989.27, Tax
      // Table 15,589.
      {"a business at a loss",
       [this](const std::string& h) {
         Self(h);
         Job(h, "80000", "0", "w2");
         Links(h, "single", {{Business("sole_prop", "A", "110000", "10000"), 100},
                             {Business("sole_prop", "B", "5000", "65000"), 100}});
       },
       {{"/deductions/agi", 117174},
        {"/projection/se_tax", 5652},
        {"/projection/agi", 117174},
        {"/projection/qbi_deduction", 7435},
        {"/projection/taxable", 93989},
        {"/projection/income_tax", 15589}}},
      // Joint: Ann's book +100,000, Sam's (owner Sam) -30,000, Sam's job
      // 120,000. Ann's SE tax 14,129.55, half 7,064.78; QBI 100,000 -
      // 7,064.78 - 30,000 = 62,935.22: 12,587.04. Taxable 182,935 -
      // 31,500 - 12,587.04 = 138,847.96; tax 11,157 + 22 % of 41,898 =
      // 20,374.56.
      {"joint, the spouse's business at a loss",
       [this](const std::string& h) {
         Self(h);
         Rec(h, "member", "sam", {{"name", "Sam"}, {"rel", "spouse"}, {"dob", "1980-06-01"}});
         YearJob(h, 2025, "spouse", "120000");
         std::string sams = Business("sole_prop", "Sam's", "10000", "40000");
         Rec(sams, "bizsettings", "main", {{"owner", "Sam"}});
         Links(h, "mfj", {{Business("sole_prop", "Ann's", "100000"), 100}, {sams, 100}});
       },
       {{"/projection/se_tax", 14130},
        {"/projection/agi", 182935},
        {"/projection/qbi_deduction", 12587},
        {"/projection/taxable", 138848},
        {"/projection/income_tax", 20374.56}}},
      // Above the range (wages 400,000: Schedule SE is Medicare only, half
      // 3,347.69 shared 200 : 110): A +200,000 paying 50,000 of wages, B
      // +110,000 paying 60,000, C -60,000. 8995-A Schedule C shares C's
      // loss 64.5 : 35.5 by their QBI (197,840.20 and 108,812.11): A keeps
      // 31,826.07, limited to 25,000 by its wages; B 17,504.39 within
      // 30,000: 42,504.39.
      {"above the threshold, a loss shared by QBI",
       [this](const std::string& h) {
         Self(h);
         Job(h, "400000", "0", "w2");
         Links(h, "single", {{Business("sole_prop", "A", "250000", "", "50000"), 100},
                             {Business("sole_prop", "B", "170000", "", "60000"), 100},
                             {Business("sole_prop", "C", "10000", "70000"), 100}});
       },
       {{"/projection/agi", 646652}, {"/projection/qbi_deduction", 42504}}},
      // 2026-12-16, 350 days in: the books' 60,000 of January is 62,571.43
      // for the year, SE tax 8,841.06, half 4,420.53. The owner's 12,000 of
      // health insurance comes off AGI and QBI once: QBI 62,571.43 -
      // 4,420.53 - 12,000 = 46,150.90, 20 % 9,230.18 (11,630.18 without).
      {"yearly amounts in a year still running",
       [this](const std::string& h) {
         Self(h);
         YearJob(h, 2026, "self", "60000");
         std::string shop = Business("sole_prop", "Shop", "60000", "", "", "2026-01-15");
         Rec(shop, "bizsettings", "main", {{"se_health", "12000"}});
         Links(h, "single", {{shop, 100}}, 2026);
       },
       {{"/projection/agi", 106151}, {"/projection/qbi_deduction", 9230}},
       2026,
       {2026, 12, 16}},
      {"yearly amounts in a year still running, none",
       [this](const std::string& h) {
         Self(h);
         YearJob(h, 2026, "self", "60000");
         Links(h, "single", {{Business("sole_prop", "Shop", "60000", "", "", "2026-01-15"), 100}}, 2026);
       },
       {{"/projection/agi", 118151}, {"/projection/qbi_deduction", 11630}},
       2026,
       {2026, 12, 16}},
      // Schedule SE line 4c: 420 x 92.35 % = 387.87, less than 400: none.
      {"net earnings under 400",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "30000");
         Shop(h, "420");
       },
       {{"/deductions/agi", 30420}, {"/projection/se_tax", 0}, {"/projection/agi", 30420}}},
      // 433.13 x 92.35 % = 400.00: SE tax 61.20, half 30.60.
      {"net earnings of exactly 400",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "30000");
         Shop(h, "433.13");
       },
       {{"/deductions/agi", 30402.53}, {"/projection/se_tax", 61}, {"/projection/agi", 30403}}},
      // A loss earns nothing: Form 7206 and Pub 560 allow none of the
      // 6,000 of insurance and the 3,000 SEP contribution.
      {"insurance and SEP of a business at a loss",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "80000");
         std::string shop = Shop(h, "1000", "6000");
         Rec(shop, "bizsettings", "main", {{"se_health", "6000"}, {"retire_plan", "sep"}, {"retire_contrib", "3000"}});
       },
       {{"/deductions/agi", 75000}, {"/projection/agi", 75000}}},
      // Profit 4,000, half SE tax 282.59: of 10,000 of insurance 3,717.41.
      {"insurance above the profit",
       [this](const std::string& h) {
         Self(h);
         Wages(h, "80000");
         std::string shop = Shop(h, "4000");
         Rec(shop, "bizsettings", "main", {{"se_health", "10000"}});
       },
       {{"/deductions/agi", 80000}, {"/projection/agi", 80000}}},
      // Profit 5,000, half SE tax 353.24: of 12,000 of insurance 4,646.76
      // (Form 7206 line 4), which with the half leaves an AGI of 0.
      {"insurance limited to the profit less half SE tax",
       [this](const std::string& h) {
         Self(h);
         std::string shop = Shop(h, "5000");
         Rec(shop, "bizsettings", "main", {{"se_health", "12000"}});
       },
       {{"/deductions/adjustments", 5000}, {"/deductions/agi", 0}}},
      // Profit 60,000, half SE tax 4,238.87, net earnings 55,761.13: a SEP
      // takes 20 %, 11,152.23; a solo 401(k) at 52 adds 23,500 and 7,500.
      {"SEP within 20 % of net earnings",
       [this](const std::string& h) {
         Self(h);
         std::string shop = Shop(h, "60000");
         Rec(shop, "bizsettings", "main", {{"retire_plan", "sep"}, {"retire_contrib", "30000"}});
       },
       {{"/deductions/adjustments", 15391.1}}},
      {"solo 401(k) within Pub 560's worksheet",
       [this](const std::string& h) {
         Self(h);
         std::string shop = Shop(h, "60000");
         Rec(shop, "bizsettings", "main",
             {{"retire_plan", "solo401k"}, {"retire_contrib", "50000"}, {"owner_dob", "1973-04-01"}});
       },
       {{"/deductions/adjustments", 46391.1}}},
      // A 50 % partner: ordinary income 100,000 after a 20,000 guaranteed
      // payment to the partner. K-1 box 1 50,000 and box 4 20,000 are the
      // partner's income and SE earnings: SE tax 9,890.69, AGI 65,054.66.
      {"a partner's guaranteed payments",
       [this](const std::string& h) {
         Self(h);
         std::string llc = NewBook("mmllc", "US", "LLC");
         for (const char* name : {"Ann", "Bob"}) {
           auto r = Api("POST", BookPath(llc, "/act/member_save"),
                        Json{{"id", ""}, {"name", name}, {"tin_last4", ""}, {"pct", 50}, {"note", ""}});
           ASSERT_EQ(r.status, 200) << r.res.body;
         }
         Book(llc, "1000", "4000", "120000");
         Book(llc, "6501", "1000", "20000");
         Links(h, "single", {{llc, 50}});
       },
       {{"/deductions/agi_parts/0/amount", 70000},
        {"/deductions/agi", 65054.66},
        {"/projection/se_tax", 9891},
        {"/projection/agi", 65055}}},
      // A 70 % partner of an LLC whose Form 1065 takes meals at half and no
      // simplified home office: ordinary income 200,000 - 20,000 - 50,000 -
      // 500 = 129,500; K-1 box 1 90,650 and box 4 50,000 are the partner's.
      {"a partner's share after meals and a home office",
       [this](const std::string& h) {
         Self(h);
         std::string llc = NewBook("mmllc", "US", "LLC");
         for (auto [name, pct] : {std::pair{"Ann", 70}, std::pair{"Bob", 30}}) {
           auto r = Api("POST", BookPath(llc, "/act/member_save"),
                        Json{{"id", ""}, {"name", name}, {"tin_last4", ""}, {"pct", pct}, {"note", ""}});
           ASSERT_EQ(r.status, 200) << r.res.body;
         }
         Rec(llc, "bizsettings", "main", {{"home_office_sqft", 200}});
         Book(llc, "1000", "4000", "200000");
         Book(llc, "6080", "1000", "20000");
         Book(llc, "6501", "1000", "50000");
         Book(llc, "6140", "1000", "1000");
         Links(h, "single", {{llc, 70}});
       },
       {{"/deductions/agi_parts/0/amount", 140650}}},
  };
  for (const auto& hh : households) {
    SetDate(hh.today[0], hh.today[1], hh.today[2]);
    std::string home = NewBook("personal", "US", hh.name);
    hh.enter(home);
    Json got = Figures(home, hh.year);
    for (const auto& [path, want] : hh.want) {
      Json::json_pointer ptr(path);
      ASSERT_TRUE(got.contains(ptr)) << hh.name << ": " << path;
      EXPECT_EQ(got[ptr], want) << hh.name << ": " << path;
    }
  }
}

// The Schedule C page of the owner's book keeps the book's own SE tax and
// QBI estimate, and says beside them that they leave out the W-2 wages the
// household's plan counts.
TEST_F(Households, TheSchedulePageSaysItLeavesOutTheOwnersWages) {
  SetDate(2026, 3, 1);
  for (bool job : {true, false}) {
    std::string home = NewBook("personal", "US", "Home");
    Self(home);
    if (job) Job(home, "150000", "30000", "w2");
    std::string shop = Shop(home, "90000", "10000");
    auto r = Get(BookPath(shop, "/calc/schedule_c"), {{"year", "2025"}});
    ASSERT_EQ(r.status, 200) << r.res.body;
    Json sc = r.json();
    EXPECT_EQ(sc["se_tax"], 11303.64) << job;
    EXPECT_EQ(sc["qbi_deduction_estimate"], 14869.64) << job;
    ASSERT_EQ(sc.contains("wages_note"), job) << sc.dump();
    if (job) {
      EXPECT_NE(sc["wages_note"]["en"].get<std::string>().find("leave out the owner's W-2 wages (“Home”: $150,000.00)"),
                std::string::npos)
          << sc.dump();
    }
    // The figure for the return, which the tax package shows beside the book's own, is the
    // household's refund estimate's.
    ASSERT_EQ(sc.contains("household_se"), job) << sc.dump();
    if (job) {
      const Json p = Figures(home, 2025)["projection"];
      // The estimate shows it in whole dollars.
      EXPECT_EQ(std::round(sc["household_se"][0]["se_tax"].get<double>()), p["se_tax"].get<double>()) << sc.dump();
      EXPECT_LT(sc["household_se"][0]["se_tax"].get<double>(), 11303.64);
    }
  }
}

// The deductions page, its tips and the Schedule C page's retirement
// comparison show the refund estimate's taxable income and marginal rate:
// the typed job and the QBI deduction included.
TEST_F(Households, OneTaxableIncomeAndRateOnEveryPage) {
  SetDate(2026, 3, 1);
  std::string home = NewBook("personal", "US", "Home");
  Self(home);
  std::string shop = Shop(home, "30000");
  Job(home, "40000", "3000");
  const Json p = Figures(home, 2025)["projection"];
  const double taxable = p["taxable"].get<double>();
  EXPECT_GT(p["qbi_deduction"].get<double>(), 0) << p.dump();
  EXPECT_EQ(Figures(home, 2025)["deductions"]["taxable_income_estimate"], taxable);
  auto tips = Get(BookPath(home, "/calc/tax_tips"), {{"year", "2025"}});
  ASSERT_EQ(tips.status, 200) << tips.res.body;
  EXPECT_EQ(tips.json()["taxable_income"], taxable);
  EXPECT_EQ(tips.json()["marginal_rate"], 0.12);
  auto rc = Get(BookPath(shop, "/calc/retire_compare"), {{"year", "2025"}});
  ASSERT_EQ(rc.status, 200) << rc.res.body;
  EXPECT_EQ(rc.json()["marginal"], 0.12);
}

// A W-2 of the self and a job typed for the spouse: the deductions page,
// its floors, the tips and the tax package (which reads the deductions
// page) work from the estimate's AGI, 86,400, not the W-2's 50,400: the
// medical floor is 7.5 % of 86,400 (6,480) and the joint Saver's Credit
// limit (79,000 for 2025) is passed. Without the job all agree on 50,400.
TEST_F(Households, OneAGIOnEveryPage) {
  SetDate(2026, 3, 1);
  std::string home = NewBook("personal", "US", "Home");
  Self(home);
  Member(home, "sp", "Bo", "spouse", "1981-02-01");
  DocOf(home, "Ann", "w2", {{"box1", "50400"}, {"box2", "5200"}});
  Rec(home, "taxprofile", "2025", Json{{"filing_status", "mfj"}, {"items", {{"medical", "10000"}}}});
  auto tips = [&] {
    auto r = Get(BookPath(home, "/calc/tax_tips"), {{"year", "2025"}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  };
  auto savers = [](const Json& t) {
    for (const auto& tip : t["tips"])
      if (tip["key"] == "savers") return true;
    return false;
  };
  struct Case {
    bool job;
    double agi, medical;
    bool savers;
  };
  for (const Case& c : {Case{false, 50400, 6220, true}, Case{true, 86400, 3520, false}}) {
    if (c.job)
      Plan(home, {{"jobs", Json::array({Json{{"who", "spouse"}, {"mode", "monthly"}, {"gross", "3000"}, {"fed", "250"}}})}});
    const Json f = Figures(home, 2025);
    const Json t = tips();
    EXPECT_EQ(f["projection"]["agi"], c.agi) << c.job;
    EXPECT_EQ(f["deductions"]["agi"], c.agi) << c.job;
    EXPECT_EQ(f["deductions"]["taxable_income_estimate"], f["projection"]["taxable"]) << c.job;
    Json medical;
    for (const auto& g : f["deductions"]["groups"])
      for (const auto& item : g["items"])
        if (item["key"] == "medical") medical = item;
    EXPECT_EQ(medical["deductible"], c.medical) << medical.dump();
    EXPECT_EQ(t["agi"], c.agi) << c.job;
    EXPECT_EQ(savers(t), c.savers) << t.dump();
    double parts = 0;
    for (const auto& part : f["deductions"]["agi_parts"]) parts += part["amount"].get<double>();
    EXPECT_DOUBLE_EQ(parts, c.agi) << f["deductions"]["agi_parts"].dump();
  }
}

// The IRA deduction of a workplace-plan participant and the student loan
// interest are limited at the household's income, the spouse's typed job
// included, on the deductions page as in the estimate: the rows, the
// adjustments and the AGI agree. (2025, joint: the IRA phases out from
// 126,000 to 146,000 of MAGI, the interest from 170,000 to 200,000, by a
// ratio rounded to three places: 16,000 / 30,000 = 0.533 of 2,500 is lost.)
TEST_F(Households, TheIncomeLimitsBeforeAGIUseTheHouseholdsIncome) {
  SetDate(2026, 3, 1);
  struct Case {
    const char* name;
    const char* wages;
    const char* contributed;
    double books_ira, ira, books_loan, loan;
  };
  for (const Case& c : {Case{"ira", "100000", "7000", 7000, 3500, 2500, 2500},
                        Case{"loan", "150000", "0", 0, 0, 2500, 1167.5}}) {
    std::string home = NewBook("personal", "US", c.name);
    Self(home, Json{{"flags", {{"workplace_plan", true}}}, {"years", {{"2025", {{"ira_trad", c.contributed}}}}}});
    Member(home, "sp", "Bo", "spouse", "1981-02-01");
    DocOf(home, "Ann", "w2", {{"box1", c.wages}, {"box2", "9000"}});
    Rec(home, "taxprofile", "2025", Json{{"filing_status", "mfj"}, {"items", {{"student_loan", "2500"}}}});
    auto rows = [](const Json& d) {
      std::map<std::string, double> out;
      for (const auto& g : d["groups"])
        for (const auto& item : g["items"])
          if (item["key"] == "ira" || item["key"] == "student_loan") out[item["key"]] = item["deductible"].get<double>();
      return out;
    };
    const Json alone = Figures(home, 2025);
    EXPECT_EQ(rows(alone["deductions"]), (std::map<std::string, double>{{"ira", c.books_ira}, {"student_loan", c.books_loan}}))
        << c.name;
    Plan(home, {{"jobs", Json::array({Json{{"who", "spouse"}, {"mode", "monthly"}, {"gross", "3000"}, {"fed", "250"}}})}});
    const Json f = Figures(home, 2025);
    const Json& d = f["deductions"];
    EXPECT_EQ(rows(d), (std::map<std::string, double>{{"ira", c.ira}, {"student_loan", c.loan}})) << c.name;
    EXPECT_EQ(d["adjustments"], c.ira + c.loan) << c.name;
    const double agi = std::round(std::stod(c.wages) + 36000 - c.ira - c.loan);
    EXPECT_EQ(f["projection"]["agi"], agi) << c.name;
    EXPECT_EQ(d["agi"], agi) << c.name;
  }
}

// The audit-risk page's itemized ratio: the deductions the household
// claims at its one AGI. With the spouse's typed job (AGI 86,400) the
// medical floor leaves 3,520, so 27,000 of mortgage interest and that come
// under the 31,500 standard deduction: nothing itemized, no factor; at the
// W-2's 50,400 alone they are itemized, 66 % of AGI.
TEST_F(Households, TheAuditRatioUsesTheHouseholdsDeductions) {
  SetDate(2026, 3, 1);
  std::string home = NewBook("personal", "US", "Home");
  Self(home);
  Member(home, "sp", "Bo", "spouse", "1981-02-01");
  DocOf(home, "Ann", "w2", {{"box1", "50400"}, {"box2", "5200"}});
  Rec(home, "taxprofile", "2025",
      Json{{"filing_status", "mfj"}, {"items", {{"medical", "10000"}, {"mortgage_interest", "27000"}}}});
  auto itemized = [&] {
    auto r = Get(BookPath(home, "/calc/audit_risk"), {{"year", "2025"}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    const Json risk = r.json();
    for (const auto& f : risk["factors"])
      if (f["key"] == "itemized") return f["detail"]["en"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(itemized(), "Deductions are 66% of AGI, above typical.");
  Plan(home,
       {{"jobs", Json::array({Json{{"who", "spouse"}, {"mode", "monthly"}, {"gross", "3000"}, {"fed", "250"}}})}});
  EXPECT_EQ(Figures(home, 2025)["deductions"]["use_itemized"], false);
  EXPECT_EQ(itemized(), "");
}

// A closed year's figures are locked as its entries are: a record dated in
// it (a trade, a tax document, an asset placed in service or disposed of,
// a pay run) and its tax profile are neither written nor deleted until the
// year is reopened, through the record routes and actions alike. Records
// of open years stay free, and one moved into the closed year is refused.
TEST_F(Households, AClosedYearRefusesItsRecords) {
  SetDate(2026, 3, 1);
  const std::string home = NewBook("personal", "US", "Home");
  const std::string shop = NewBook("sole_prop", "US", "Shop");
  Self(home);
  const std::string acct = Rec(home, "invacct", "new", {{"name", "Broker"}, {"basis_reported", true}})["id"];
  auto trade = [&acct](const char* date) {
    return Json{{"account", acct}, {"date", date},     {"action", "buy"}, {"symbol", "AAA"},
                {"qty", 10},       {"amount", "1000"}, {"fees", "0"}};
  };
  auto doc = [](const char* box1) {
    return Json{{"year", 2025}, {"form", "w2"}, {"person", "Ann"}, {"status", "confirmed"}, {"fields", {{"box1", box1}}}};
  };
  auto asset = [](const char* placed, const char* disposed) {
    return Json{{"name", "Desk"}, {"cat", "furniture_7"}, {"placed", placed}, {"cost", "5000"}, {"disposed", disposed}};
  };
  auto run = [](const char* gross) {
    return Json{{"date", "2025-06-30"},
                {"period_start", "2025-06-16"},
                {"period_end", "2025-06-30"},
                {"lines", Json::array({Json{{"employee", "e1"}, {"hours", 0}, {"gross", gross}}})}};
  };
  Rec(shop, "employee", "e1",
      {{"name", "Flo"}, {"state", "FL"}, {"filing", "single"}, {"pay_freq", "biweekly"}, {"pay_type", "salary"},
       {"rate", 52000}, {"active", true}});
  // Written while 2025 is open.
  Rec(home, "trade", "t25", trade("2025-05-01"));
  Rec(home, "trade", "t26", trade("2026-02-01"));
  Rec(home, "taxdoc", "d25", doc("50000"));
  Rec(home, "taxprofile", "2025", {{"filing_status", "single"}});
  Rec(shop, "fixedasset", "a25", asset("2025-03-01", ""));
  Rec(shop, "fixedasset", "a23", asset("2023-03-01", ""));
  Rec(shop, "payrun", "p25", run("2000"));
  for (const std::string& b : {home, shop}) ASSERT_EQ(Api("POST", BookPath(b, "/years/2025/close")).status, 200);

  struct Case {
    const char* name;
    std::string book, method, path;
    Json body;
  };
  const std::vector<Case> refused = {
      {"a 2025 trade changed", home, "PUT", "/rec/trade/t25", trade("2025-05-02")},
      {"a 2025 trade added", home, "PUT", "/rec/trade/new", trade("2025-07-01")},
      {"a 2026 trade moved into 2025", home, "PUT", "/rec/trade/t26", trade("2025-12-30")},
      {"a 2025 trade deleted", home, "DELETE", "/rec/trade/t25", nullptr},
      {"a 2025 W-2 added", home, "PUT", "/rec/taxdoc/new", doc("1000")},
      {"a 2025 W-2 deleted", home, "DELETE", "/rec/taxdoc/d25", nullptr},
      {"a 2025 W-2 read again by the action", home, "POST", "/act/taxdoc_extract",
       {{"id", "d25"}, {"ai_text", R"({"form":"w2","year":2025,"fields":{"box1":"60000"}})"}}},
      {"the 2025 profile's carryover", home, "PUT", "/rec/taxprofile/2025",
       {{"filing_status", "single"}, {"lt_loss_carryover", "4000"}}},
      {"the 2025 profile deleted", home, "DELETE", "/rec/taxprofile/2025", nullptr},
      {"an asset placed in service in 2025", shop, "PUT", "/rec/fixedasset/new", asset("2025-08-01", "")},
      {"an asset of 2023 disposed of in 2025", shop, "PUT", "/rec/fixedasset/a23", asset("2023-03-01", "2025-09-01")},
      {"a 2025 pay run changed", shop, "PUT", "/rec/payrun/p25", run("2500")},
      {"a 2025 pay run deleted", shop, "DELETE", "/rec/payrun/p25", nullptr},
  };
  for (const Case& c : refused) {
    const std::int64_t before = AppTestPeer::Book(*app_, c.book).last_seq();
    auto r = Api(c.method, BookPath(c.book, c.path), c.body);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.error(), "err.year_closed") << c.name;
    EXPECT_EQ(r.json()["args"], Json::array({2025})) << c.name;
    EXPECT_EQ(AppTestPeer::Book(*app_, c.book).last_seq(), before) << c.name << ": nothing written";
  }
  const std::vector<Case> allowed = {
      {"a 2026 trade changed", home, "PUT", "/rec/trade/t26", trade("2026-02-02")},
      {"an asset of 2023 disposed of in 2026", shop, "PUT", "/rec/fixedasset/a23", asset("2023-03-01", "2026-01-10")},
      {"the 2026 profile", home, "PUT", "/rec/taxprofile/2026", {{"filing_status", "single"}}},
      {"a 2025 W-2 saved unchanged", home, "PUT", "/rec/taxdoc/d25", doc("50000")},
  };
  for (const Case& c : allowed) {
    auto r = Api(c.method, BookPath(c.book, c.path), c.body);
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.res.body;
  }
  // Reopened, the year takes changes again.
  ASSERT_EQ(Api("POST", BookPath(home, "/years/2025/reopen")).status, 200);
  EXPECT_EQ(Api("PUT", BookPath(home, "/rec/trade/t25"), trade("2025-05-02")).status, 200);
  EXPECT_EQ(Api("DELETE", BookPath(home, "/rec/taxdoc/d25")).status, 200);
}

// The 2026 refund estimate on 16 December: 200,000 of wages with 16,000
// withheld, well short of 90 % of the year's tax. Where the books hold 2025
// (a W-2 of 70,000) and no figure of the 2025 return is typed, Form 2210's
// prior-year safe harbor takes 2025's tax from the program's own estimate
// of that year, and says so: 16,000 covers it, nothing is due or overdue.
// Typed figures come first; without 2025 in the books only the 90 % rule is
// left, and three instalments are overdue.
TEST_F(Households, TheSafeHarborTakesLastYearFromTheBooks) {
  SetDate(2026, 12, 16);
  struct Case {
    const char* name;
    bool books2025;
    Json typed;  // last year's figures on the 2026 plan
    const char* basis;
    bool covered, noted;
  };
  const std::vector<Case> cases = {
      {"2025 in the books", true, nullptr, "100% of last year's total tax as these books estimate it", true, true},
      {"2025's return typed", true, {{"total_tax", "5000"}, {"agi", "80000"}}, "100% of last year's total tax", true,
       false},
      {"2025 not in the books", false, nullptr, "90% of this year's estimated tax", false, false},
  };
  for (const Case& c : cases) {
    const std::string home = NewBook("personal", "US", c.name);
    Self(home);
    Member(home, "sp", "Bo", "spouse", "1981-02-01");
    Status(home, "mfj");
    if (c.books2025) Doc(home, "w2", {{"box1", "70000"}, {"box2", "6000"}}, 2025);
    Doc(home, "w2", {{"box1", "200000"}, {"box2", "16000"}}, 2026);
    if (!c.typed.is_null()) Rec(home, "incomeplan", "2026", {{"last", c.typed}});
    const Json p = Figures(home, 2026)["projection"];
    ASSERT_TRUE(p.contains("safe_harbor")) << c.name << ": " << p.dump();
    const Json& sh = p["safe_harbor"];
    EXPECT_EQ(sh["basis"]["en"], c.basis) << c.name;
    EXPECT_EQ(sh["short"] == 0, c.covered) << c.name << ": " << sh.dump();
    EXPECT_EQ(sh["due"].empty(), c.covered) << c.name;
    EXPECT_EQ(sh["overdue"] == 0, c.covered) << c.name;
    ASSERT_EQ(sh.contains("note"), c.noted) << c.name;
    if (c.noted) {
      // The 2025 figure is that year's own estimate, as its page shows it.
      const Json last = Figures(home, 2025)["projection"];
      EXPECT_EQ(sh["required"], last["total_tax"].get<double>() - last["refundable_credits"].get<double>()) << c.name;
      EXPECT_NE(sh["note"]["en"].get<std::string>().find("this program's estimate of 2025 from these books"),
                std::string::npos)
          << c.name;
    }
  }
}

// 16 December, a shop of the owner's whose last entry is in May (40,000),
// the owner's W-2 of 150,000. The refund estimate and the deductions page
// project the shop's year to its end and say so; the tax package keeps the
// books as they stand (its filing figures), and its sections agree with
// each other and with the shop's Schedule C: one value for one line. The
// AGI lines are in cents and add up to the AGI.
TEST_F(Households, OneValuePerLineOnTheTaxPackage) {
  SetDate(2026, 12, 16);
  const std::string home = NewBook("personal", "US", "Home");
  Self(home);
  Doc(home, "w2", {{"box1", "150000"}, {"box2", "20000"}}, 2026);
  const std::string shop = Business("sole_prop", "Shop", "40000", "", "", "2026-05-10");
  Links(home, "single", {{shop, 100}}, 2026);
  auto calc = [&](const std::string& book, const std::string& name, bool books) {
    std::vector<std::pair<std::string, std::string>> q = {{"year", "2026"}};
    if (books) q.emplace_back("annualize", "0");
    auto r = Get(BookPath(book, "/calc/" + name), q);
    EXPECT_EQ(r.status, 200) << name << " " << r.res.body;
    return r.json();
  };
  auto part = [](const Json& d, std::string_view prefix) -> std::optional<double> {
    for (const auto& p : d["agi_parts"])
      if (p["label"]["en"].get<std::string>().starts_with(prefix)) return p["amount"].get<double>();
    return std::nullopt;
  };
  auto row = [](const Json& d, const std::string& key) {
    for (const auto& g : d["groups"])
      for (const auto& item : g["items"])
        if (item["key"] == key) return item["deductible"].get<double>();
    return -1.0;
  };
  auto sums = [](const Json& d) {
    double sum = 0;
    for (const auto& p : d["agi_parts"]) {
      const double a = p["amount"].get<double>();
      EXPECT_EQ(a, std::round(a * 100) / 100) << p.dump();
      sum += a;
    }
    EXPECT_NEAR(sum, d["agi"].get<double>(), 1e-6) << d["agi_parts"].dump();
  };
  const Json sc = calc(shop, "schedule_c", false);
  ASSERT_EQ(sc["net_profit"], 40000);
  ASSERT_EQ(sc["household_se"].size(), 1u) << sc.dump();

  // The tax package.
  const Json d = calc(home, "deductions", true);
  const Json o = calc(home, "outlook", true)["projection"];
  sums(d);
  EXPECT_EQ(part(d, "Business"), 40000) << d["agi_parts"].dump();
  EXPECT_EQ(o["agi"], std::round(d["agi"].get<double>()));
  EXPECT_EQ(o["se_tax"], std::round(sc["household_se"][0]["se_tax"].get<double>()));
  if (auto half = part(d, "Less: half of self-employment tax")) {
    EXPECT_EQ(-*half, row(d, "se_tax_half"));
  }
  EXPECT_EQ(row(d, "se_tax_half"), std::round(sc["household_se"][0]["se_tax_half"].get<double>() * 100) / 100);
  ASSERT_TRUE(d.contains("projection_note")) << d.dump();
  EXPECT_TRUE(d["projection_note"]["en"].get<std::string>().starts_with("2026 is not over")) << d["projection_note"];

  // The deductions page and the refund estimate: projected, and saying so.
  const Json pd = calc(home, "deductions", false);
  const Json po = calc(home, "outlook", false)["projection"];
  sums(pd);
  EXPECT_EQ(pd["agi"], po["agi"]);
  EXPECT_GT(*part(pd, "Business"), 40000);
  EXPECT_EQ(-*part(pd, "Less: half of self-employment tax"), row(pd, "se_tax_half")) << pd["agi_parts"].dump();
  EXPECT_NE(pd["projection_note"]["en"].get<std::string>().find("projected to the end of 2026"), std::string::npos);
  bool said = false;
  for (const auto& n : po["notes"]) said |= n["en"].get<std::string>().starts_with("Business income is extrapolated");
  EXPECT_TRUE(said) << po["notes"].dump();
}

// One household kept over 2024 to 2026, as a married couple keeps it: Bo's
// W-2 of 200,000 a year (joint: no passive allowance is left), Ann's
// brokerage account (a long-term loss of 18,000 in 2024, a gain of 2,500
// in 2025), a rental losing 5,000 a year with 6,000 of suspended losses
// typed from before the books and sold in 2026, and Ann's shop electing
// section 179 of 50,000 on 30,000 of profit in 2025. 2024 and 2025 are
// closed, 2025 is reopened to correct the 2025 sale (14,500, not 12,500)
// and closed again: 2026 follows. Last, the gain on the rental's sale is
// typed on the property.
TEST_F(Households, CarryoversOverThreeYears) {
  SetDate(2026, 12, 31);
  const std::string home = NewBook("personal", "US", "Home");
  const std::string shop = NewBook("sole_prop", "US", "Shop");
  Self(home);
  Member(home, "sp", "Bo", "spouse", "1982-02-01");
  auto profile = [&](int year, Json more = Json::object()) {
    more["filing_status"] = "mfj";
    more["links"] = Json::array({Json{{"book", shop}, {"pct", 100}}});
    Rec(home, "taxprofile", std::to_string(year), more);
  };
  profile(2024, {{"passive_loss_carryover", "6000"}});
  profile(2025);
  profile(2026);
  for (int y : {2024, 2025, 2026})
    Rec(home, "taxdoc", "w2-" + std::to_string(y),
        {{"year", y}, {"form", "w2"}, {"person", "Bo"}, {"status", "confirmed"}, {"fields", {{"box1", "200000"}}}});
  const std::string acct = Rec(home, "invacct", "new", {{"name", "Broker"}, {"basis_reported", true}})["id"];
  auto trade = [&](const std::string& id, const char* date, const char* action, const char* symbol,
                   const char* amount) {
    Rec(home, "trade", id,
        {{"account", acct}, {"date", date}, {"action", action}, {"symbol", symbol}, {"qty", 100},
         {"amount", amount}, {"fees", "0"}});
  };
  trade("a1", "2022-01-10", "buy", "AAA", "30000");
  trade("a2", "2024-06-03", "sell", "AAA", "12000");
  trade("b1", "2023-01-10", "buy", "BBB", "10000");
  trade("b2", "2025-06-02", "sell", "BBB", "12500");
  // The rental: rents and repairs of the property "P" each year.
  ASSERT_EQ(Api("POST", BookPath(home, "/act/rentals_setup"), Json::object()).status, 200);
  Rec(home, "property", "P", {{"name", "Elm"}, {"active", true}});
  auto rental = [&](const std::string& date, const char* rents, const char* repairs) {
    const std::string cash = Acct(home, "1000");
    Post(home, {{"date", date},
                {"lines", Json::array({{{"account", cash}, {"debit", rents}},
                                       {{"account", Acct(home, "8000")}, {"credit", rents}, {"class", "P"}}})}});
    Post(home, {{"date", date},
                {"lines", Json::array({{{"account", Acct(home, "8110")}, {"debit", repairs}, {"class", "P"}},
                                       {{"account", cash}, {"credit", repairs}}})}});
  };
  rental("2024-07-01", "12000", "17000");
  rental("2025-07-01", "12000", "17000");
  rental("2026-03-01", "6000", "8000");
  Rec(home, "property", "P", {{"name", "Elm"}, {"active", true}, {"sold", "2026-06-30"}});
  // The shop: 30,000 of profit and a computer of 50,000 expensed in 2025.
  Book(shop, "1000", "4000", "30000", "2025-03-01");
  Rec(shop, "fixedasset", "pc",
      {{"name", "Server"}, {"cat", "computer_5"}, {"placed", "2025-03-01"}, {"cost", "50000"}, {"s179", "50000"}});

  auto deductions = [&](int year) {
    auto r = Get(BookPath(home, "/calc/deductions"), {{"year", std::to_string(year)}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  };
  struct Year {
    int year;
    double capitalIn, capitalOut, passiveIn, passiveOut;
  };
  auto check = [&](const char* stage, const std::vector<Year>& years) {
    for (const Year& y : years) {
      const Json d = deductions(y.year);
      EXPECT_EQ(d["carried_in"]["capital_long"], y.capitalIn) << stage << " " << y.year;
      EXPECT_EQ(d["carryover"]["capital_long"], y.capitalOut) << stage << " " << y.year;
      EXPECT_EQ(d["carried_in"]["passive"], y.passiveIn) << stage << " " << y.year;
      EXPECT_EQ(d["carryover"]["passive"], y.passiveOut) << stage << " " << y.year;
    }
  };
  // The 2024 loss carries 15,000; 2025's gain and 3,000 use 5,500 of it.
  // The typed 6,000 is the rental's, suspended with its losses until the
  // sale frees all of it.
  check("as kept", {{2024, 0, 15000, 6000, 11000}, {2025, 15000, 9500, 11000, 16000}, {2026, 9500, 6500, 16000, 0}});

  // Section 179 on the joint return: Bo's wages count, all 50,000 is
  // allowed in 2025 and nothing carries.
  {
    auto f = Get(BookPath(shop, "/calc/form4562"), {{"year", "2025"}});
    ASSERT_EQ(f.status, 200) << f.res.body;
    EXPECT_EQ(f.json()["sec179"]["income"], 230000);
    EXPECT_EQ(f.json()["sec179"]["allowed"], 50000);
    EXPECT_EQ(f.json()["sec179"]["carryover"], 0);
  }

  // The year of the sale: the losses freed, and the gain not worked out.
  {
    auto e = Get(BookPath(home, "/calc/schedule_e"), {{"year", "2026"}});
    ASSERT_EQ(e.status, 200) << e.res.body;
    const Json se = e.json();
    ASSERT_EQ(se["sales"].size(), 1u) << se.dump();
    EXPECT_TRUE(se["sales"][0]["gain"].is_null());
    std::string said;
    for (const auto& w : se["warnings"]) said += w["en"].get<std::string>() + "\n";
    EXPECT_NE(said.find("is not worked out by this program and is not in the estimate"), std::string::npos) << said;
    EXPECT_NE(said.find("released in full by the sale of the property this year (IRC 469(g)) $16,000.00"),
              std::string::npos)
        << said;
  }

  // 2024 and 2025 closed: their records stay as they are.
  for (const std::string& b : {home, shop})
    for (const char* y : {"2024", "2025"})
      ASSERT_EQ(Api("POST", BookPath(b, std::string("/years/") + y + "/close")).status, 200);
  const Json sale = {{"account", acct}, {"date", "2025-06-02"}, {"action", "sell"}, {"symbol", "BBB"},
                     {"qty", 100},      {"amount", "14500"},    {"fees", "0"}};
  EXPECT_EQ(Api("PUT", BookPath(home, "/rec/trade/b2"), sale).error(), "err.year_closed");
  check("closed", {{2026, 9500, 6500, 16000, 0}});
  // Reopened, corrected and closed again: 2025 carries 7,500, and 2026
  // takes that.
  ASSERT_EQ(Api("POST", BookPath(home, "/years/2025/reopen")).status, 200);
  ASSERT_EQ(Api("PUT", BookPath(home, "/rec/trade/b2"), sale).status, 200);
  ASSERT_EQ(Api("POST", BookPath(home, "/years/2025/close")).status, 200);
  check("corrected", {{2025, 15000, 7500, 11000, 16000}, {2026, 7500, 4500, 16000, 0}});

  // The gain on the sale typed on the property: a long-term gain of the
  // estimate, which uses up the capital loss carried in.
  Rec(home, "property", "P", {{"name", "Elm"}, {"active", true}, {"sold", "2026-06-30"}, {"sale_gain", "51667"}});
  const Json d = deductions(2026);
  bool gain = false;
  for (const auto& p : d["agi_parts"])
    gain |= p["label"]["en"] == "Gain on the sale of rental property (Form 4797)" && p["amount"] == 51667;
  EXPECT_TRUE(gain) << d["agi_parts"].dump();
  EXPECT_EQ(d["carryover"]["capital_long"], 0);
}

TEST_F(Households, EstimatedTaxDueOnAWeekendMovesToMonday) {
  SetDate(2025, 6, 1);
  std::string home = NewBook();
  Self(home);
  Job(home, "100000");
  Json p = Figures(home, 2025)["projection"];
  ASSERT_TRUE(p.contains("safe_harbor")) << p.dump();
  // Nothing was paid by 15 April: that instalment comes first, overdue.
  const Json& due = p["safe_harbor"]["due"];
  ASSERT_EQ(due.size(), 4u) << p.dump();
  EXPECT_EQ(due[0]["date"], "2025-04-15");
  EXPECT_EQ(due[0].value("overdue", false), true);
  EXPECT_EQ(due[1]["date"], "2025-06-16");
  EXPECT_FALSE(due[1].contains("overdue"));
  EXPECT_EQ(due[2]["date"], "2025-09-15");
  EXPECT_EQ(due[3]["date"], "2026-01-15");
}

// The pages' figures are kept between calls: after a save to a linked
// book, a year's entry that carries into the next, or on another day of a
// running year, each page answers as it does with nothing kept.
TEST_F(Households, KeptFiguresFollowEveryBookAndTheDay) {
  SetDate(2026, 3, 1);
  std::string home = NewBook("personal", "US", "Home");
  Self(home);
  Job(home, "60000");
  const std::string shop = Shop(home, "20000");
  auto pages = [&](int year) { return TaxPages(home, year); };
  // What the pages say now, kept or not.
  auto same = [&](int year) {
    const Json kept = pages(year);
    EXPECT_EQ(pages(year), kept);
    modules::ForgetKept();
    EXPECT_EQ(pages(year), kept) << "kept figures differ from fresh ones for " << year;
    return kept;
  };
  const Json first = same(2025);
  Book(shop, "1000", "4000", "5000");
  const Json linked = same(2025);
  EXPECT_GT(linked["outlook"]["projection"]["agi"], first["outlook"]["projection"]["agi"]);

  // A 2024 capital loss carried through 2024 into 2025.
  Book(home, "1000", "4100", "100", "2024-05-01");
  Rec(home, "taxprofile", "2024", Json{{"filing_status", "single"}, {"lt_loss_carryover", "9000"}});
  const Json carried = same(2025);
  EXPECT_NE(carried["deductions"]["carryover"], linked["deductions"]["carryover"]);

  // 2026 is running: its estimate reads the day.
  Book(home, "1000", "4100", "6000", "2026-02-15");
  const Json march = same(2026);
  SetDate(2026, 9, 1);
  EXPECT_NE(same(2026)["outlook"], march["outlook"]);
}


// A year's figures are kept across saves of later years' entries: after a
// save to this year, last year, an early year (a gift that carries through
// the later years), an entry moved back years, one deleted and a save to
// the linked business, every year's pages answer as they do with nothing
// kept.
TEST_F(Households, KeptYearsFollowSavesToAnyYear) {
  SetDate(2026, 11, 16);
  const std::string home = NewBook("personal", "US", "Home");
  Self(home);
  const std::string shop = NewBook("sole_prop", "US", "Shop");
  std::vector<std::string> ids;
  for (int y = 2021; y <= 2026; ++y) {
    Rec(home, "taxprofile", std::to_string(y),
        Json{{"filing_status", "single"}, {"links", Json::array({Json{{"book", shop}, {"pct", 100}}})}});
    ids.push_back(Post(home, EntryBody(fmt::format("{}-03-01", y), Acct(home, "1000"), Acct(home, "4100"), "50000")));
    Book(shop, "1000", "4000", "10000", fmt::format("{}-04-01", y));
  }
  Book(home, "5400", "1000", "200000", "2022-06-01");  // over the limit: carried through the years after
  auto pages = [&](int year) { return TaxPages(home, year); };
  // Every year as kept, then as made afresh (which is kept for the next step).
  auto same = [&](const char* after) {
    Json kept;
    for (int y = 2021; y <= 2026; ++y) kept[std::to_string(y)] = pages(y);
    modules::ForgetKept();
    for (int y = 2021; y <= 2026; ++y)
      EXPECT_EQ(pages(y), kept[std::to_string(y)]) << "kept figures of " << y << " differ after " << after;
    return kept;
  };
  const Json start = same("nothing");
  EXPECT_GT(start["2025"]["deductions"]["carried_in"]["charity"], 0) << "the gift carries";
  Book(home, "5400", "1000", "500", "2026-11-02");
  same("a save of this year");
  Book(home, "1000", "4100", "9000", "2025-12-30");
  same("a save of last year");
  Book(home, "5400", "1000", "20000", "2022-08-01");
  const Json early = same("a save of an early year");
  EXPECT_NE(early["2024"]["deductions"]["carried_in"], start["2024"]["deductions"]["carried_in"]);
  auto moved = Api("PUT", BookPath(home, "/entries/" + ids.back()),
                   EntryBody("2022-03-02", Acct(home, "1000"), Acct(home, "4100"), "50000"));
  EXPECT_EQ(moved.status, 200) << moved.res.body;
  same("an entry moved from this year back to 2022");
  EXPECT_EQ(Api("DELETE", BookPath(home, "/entries/" + ids[2])).status, 200);
  same("an entry of 2023 deleted");
  Book(shop, "6080", "1000", "4000", "2024-07-01");
  same("a save to the linked business");
}


// A married couple's books of 2023 to 2026, every figure worked by hand:
// Bo's W-2 (200,000, 210,000, 220,000, 420,000), Ann's brokerage account
// (shares bought 2023 for 20,000 and sold 2025-06-02 for 12,000: a
// long-term loss of 8,000, 3,000 deducted and 5,000 carried to 2026), and
// two rentals. The house ("Elm"): building 240,000 placed 2019-05-10 with
// the 31,636.36 of 2019-2022 typed as taken before this app, land 60,000,
// a roof of 18,000 placed 2024-10-05, 5,000 of passive losses carried into
// 2023 from the return before the books, sold 2026-08-20 for a gain of
// 141,272.72 typed on the property; the condo ("Oak"), acquired
// 2024-06-15 and placed in service 2024-07-01, building 165,000. Joint
// returns with a modified AGI above 150,000: no special allowance (Form
// 8582), every rental loss waits for passive income or the sale.
//
// Depreciation (Pub 946, 27.5 years straight line, mid-month; the sale in
// August: 7.5 months of the full year's amount, nothing after):
//   building 240,000 / 27.5 = 8,727.2727 a year: 2019 7.5/12 = 5,454.55,
//     2020-2025 8,727.27, 2026 7.5/12 = 5,454.55; the typed 31,636.36 is
//     2019-2022 (5,454.55 + 3 x 8,727.27), so the schedule counts from 2023,
//     the books' first year.
//   roof 18,000 / 27.5 = 654.5454: 2024 2.5/12 = 136.36, 2025 654.55,
//     2026 7.5/12 = 409.09.
//   condo 165,000 / 27.5 = 6,000: 2024 5.5/12 = 2,750.00, then 6,000.
//   Form 4797 line 22 for the house: 57,818.17 + 5,454.55 + 1,200.00 =
//   64,472.72 (land adds nothing).
// Schedule E (rents, mortgage interest, taxes, HOA as booked; depreciation
// as above): Elm 2023 272.73, 2024 136.37, 2025 -381.82, 2026 136.36;
// Oak 2024 -3,250.00, 2025 -6,500.00, 2026 -6,400.00; 2023 has no Oak
// column (not yet bought) and 2027 no Elm column (sold).
// Form 8582 (Worksheet 1 and 5; IRC 469(g) and Reg. 1.469-2T(c)(2)):
//   2023 Elm 272.73 - 5,000 carried: 4,727.27 carried out.
//   2024 Elm 136.37 - 4,727.27 = -4,590.90, Oak -3,250: 7,840.90 out.
//   2025 Elm -381.82 - 4,590.90 = -4,972.72, Oak -6,500 - 3,250 =
//     -9,750.00: 14,722.72 out.
//   2026 Elm sold: 136.36 + 141,272.72 - 4,972.72 = 136,436.36 of passive
//     income, against which Oak's -6,400 - 9,750 is allowed: nothing
//     carried, 14,722.72 of carried losses allowed.
// AGI: 2023 200,000; 2024 210,000; 2025 220,000 - 3,000 = 217,000; 2026
// 420,000 + (136.36 - 6,400 - 14,722.72) + (141,272.72 - 5,000) =
// 535,286.36.
// Schedule D line 19 (Unrecaptured Section 1250 Gain Worksheet): the
// smaller of 141,272.72 and 64,472.72, less the long-term loss carried in
// (line 16, 5,000): 59,472.72.
TEST_F(Households, ARentalSoldInItsFourthYearOfBooks) {
  SetDate(2026, 12, 31);
  const std::string home = NewBook("personal", "US", "Home");
  Self(home);
  Member(home, "sp", "Bo", "spouse", "1982-02-01");
  for (int y : {2023, 2024, 2025, 2026}) {
    Json profile = {{"filing_status", "mfj"}};
    if (y == 2023) profile["passive_loss_carryover"] = "5000";
    Rec(home, "taxprofile", std::to_string(y), profile);
  }
  const std::map<int, const char*> wages = {{2023, "200000"}, {2024, "210000"}, {2025, "220000"}, {2026, "420000"}};
  for (const auto& [y, w] : wages)
    Rec(home, "taxdoc", "w2-" + std::to_string(y),
        {{"year", y}, {"form", "w2"}, {"person", "Bo"}, {"status", "confirmed"}, {"fields", {{"box1", w}}}});
  const std::string broker = Rec(home, "invacct", "new", {{"name", "Broker"}, {"basis_reported", true}})["id"];
  for (const auto& [id, date, action, amount] :
       std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
           {"x1", "2023-01-10", "buy", "20000"}, {"x2", "2025-06-02", "sell", "12000"}})
    Rec(home, "trade", id,
        {{"account", broker}, {"date", date}, {"action", action}, {"symbol", "XYZ"}, {"qty", 100},
         {"amount", amount}, {"fees", "0"}});

  ASSERT_EQ(Api("POST", BookPath(home, "/act/rentals_setup"), Json::object()).status, 200);
  Rec(home, "property", "elm", {{"name", "Elm"}, {"active", true}, {"acquired", "2019-05-01"}, {"placed", "2019-05-10"}});
  Rec(home, "property", "oak", {{"name", "Oak"}, {"active", true}, {"acquired", "2024-06-15"}, {"placed", "2024-07-01"}});
  auto asset = [&](const char* id, const char* property, const char* cat, const char* placed, const char* cost,
                   const char* prior = "0") {
    Rec(home, "fixedasset", id,
        {{"property", property}, {"name", id}, {"cat", cat}, {"placed", placed}, {"cost", cost}, {"prior", prior}});
  };
  asset("building", "elm", "residential_27_5", "2019-05-10", "240000", "31636.36");
  asset("land", "elm", "land", "2019-05-10", "60000");
  asset("roof", "elm", "improvement_27_5", "2024-10-05", "18000");
  asset("condo", "oak", "residential_27_5", "2024-07-01", "165000");
  // A year of one property: rents in, mortgage interest, taxes and HOA dues out.
  auto year = [&](const std::string& property, const std::string& date, const char* rents, const char* interest,
                  const char* taxes, const char* hoa = nullptr) {
    const std::string cash = Acct(home, "1000");
    auto line = [&](const char* code, const char* amount, bool income) {
      return Json{{"account", Acct(home, code)}, {income ? "credit" : "debit", amount}, {"class", property}};
    };
    Json lines = Json::array({line("8000", rents, true), line("8108", interest, false), line("8112", taxes, false)});
    if (hoa) lines.push_back(line("8114", hoa, false));
    const double net = std::stod(rents) - std::stod(interest) - std::stod(taxes) - (hoa ? std::stod(hoa) : 0);
    lines.push_back(net >= 0 ? Json{{"account", cash}, {"debit", fmt::format("{:.2f}", net)}}
                             : Json{{"account", cash}, {"credit", fmt::format("{:.2f}", -net)}});
    Post(home, {{"date", date}, {"lines", lines}});
  };
  year("elm", "2023-06-30", "24000", "10000", "5000");
  year("elm", "2024-06-30", "24000", "9800", "5200");
  year("elm", "2025-06-30", "24000", "9600", "5400");
  year("elm", "2026-06-30", "16000", "6300", "3700");
  year("oak", "2024-12-31", "9000", "6000", "2000", "1500");
  year("oak", "2025-12-31", "18000", "11500", "4000", "3000");
  year("oak", "2026-12-31", "18000", "11200", "4100", "3100");
  // The sale: the date and the gain worked out on Form 4797 are typed on the
  // property; nothing is typed on its assets.
  Rec(home, "property", "elm",
      {{"name", "Elm"}, {"active", true}, {"acquired", "2019-05-01"}, {"placed", "2019-05-10"}, {"sold", "2026-08-20"},
       {"sale_gain", "141272.72"}});

  auto calc = [&](const char* name, int y) {
    auto r = Get(BookPath(home, std::string("/calc/") + name), {{"year", std::to_string(y)}});
    EXPECT_EQ(r.status, 200) << name << " " << r.res.body;
    return r.json();
  };

  // Depreciation per asset and year: the year's amount and the earlier
  // years' (the typed 31,636.36 for 2019-2022, then the schedule).
  struct Dep {
    int year;
    const char* asset;
    double prior, current;
  };
  const std::vector<Dep> deps = {
      {2023, "building", 31636.36, 8727.27}, {2024, "building", 40363.63, 8727.27},
      {2025, "building", 49090.90, 8727.27}, {2026, "building", 57818.17, 5454.55},
      {2027, "building", 63272.72, 0},       {2024, "roof", 0, 136.36},
      {2025, "roof", 136.36, 654.55},        {2026, "roof", 790.91, 409.09},
      {2027, "roof", 1200.00, 0},            {2023, "condo", 0, 0},
      {2024, "condo", 0, 2750.00},           {2025, "condo", 2750.00, 6000.00},
      {2026, "condo", 8750.00, 6000.00},     {2027, "condo", 14750.00, 6000.00},
      {2026, "land", 0, 0},
  };
  for (const Dep& d : deps) {
    const Json f = calc("form4562", d.year);
    const Json* row = nullptr;
    for (const auto& a : f["assets"])
      if (a["id"] == d.asset) row = &a;
    ASSERT_NE(row, nullptr) << d.asset << " " << d.year;
    EXPECT_NEAR((*row)["prior_depreciation"].get<double>(), d.prior, 0.001) << d.asset << " " << d.year;
    EXPECT_NEAR((*row)["current"].get<double>(), d.current, 0.001) << d.asset << " " << d.year;
  }
  {
    // The house's assets go with its sale; Part III of 2024 has the roof and
    // the condo on line 19h, the building of 2019 on line 17.
    const Json f2026 = calc("form4562", 2026);
    for (const auto& a : f2026["assets"])
      EXPECT_EQ(a.value("property_sold", ""), a["property"] == "elm" ? "2026-08-20" : "") << a["id"];
    const Json f2024 = calc("form4562", 2024);
    std::map<std::string, Json> part3;
    for (const auto& r : f2024["part3"]) part3[r["id"].get<std::string>()] = r;
    ASSERT_EQ(part3.size(), 2u) << f2024["part3"].dump();
    EXPECT_EQ(part3["roof"]["line"], "19h");
    EXPECT_EQ(part3["roof"]["month"], "10/2024");
    EXPECT_EQ(part3["roof"]["basis"], 18000);
    EXPECT_NEAR(part3["roof"]["current"].get<double>(), 136.36, 0.001);
    EXPECT_EQ(part3["condo"]["line"], "19h");
    EXPECT_EQ(part3["condo"]["month"], "07/2024");
    EXPECT_EQ(part3["condo"]["convention"], "MM");
    EXPECT_EQ(part3["condo"]["method"], "S/L");
    EXPECT_NEAR(part3["condo"]["current"].get<double>(), 2750, 0.001);
    EXPECT_NEAR(f2024["line17"].get<double>(), 8727.27, 0.001);
    EXPECT_NEAR(f2024["total"].get<double>(), 11613.63, 0.001);
  }

  // Schedule E per year: the columns of the properties held, line 18 and
  // the net of each.
  struct Col {
    int year;
    const char* id;
    double depreciation, net;
  };
  const std::vector<Col> cols = {
      {2023, "elm", 8727.27, 272.73},  {2024, "elm", 8863.63, 136.37},  {2024, "oak", 2750.00, -3250.00},
      {2025, "elm", 9381.82, -381.82}, {2025, "oak", 6000.00, -6500.00}, {2026, "elm", 5863.64, 136.36},
      {2026, "oak", 6000.00, -6400.00}, {2027, "oak", 6000.00, -6000.00},
  };
  for (int y : {2023, 2024, 2025, 2026, 2027}) {
    const Json e = calc("schedule_e", y);
    std::vector<std::string> ids;
    for (const auto& c : e["columns"]) ids.push_back(c["id"]);
    std::vector<std::string> want;
    for (const Col& c : cols)
      if (c.year == y) want.push_back(c.id);
    EXPECT_EQ(ids, want) << y;
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto it = std::find_if(cols.begin(), cols.end(), [&](const Col& x) { return x.year == y && x.id == ids[i]; });
      if (it == cols.end()) continue;
      const Col& c = *it;
      double dep = 0;
      for (const auto& l : e["lines"])
        if (l["line"] == "18") dep = l["values"][i].get<double>();
      EXPECT_NEAR(dep, c.depreciation, 0.001) << y << " " << c.id;
      EXPECT_NEAR(e["columns"][i]["net"].get<double>(), c.net, 0.001) << y << " " << c.id;
    }
  }
  {
    const Json e = calc("schedule_e", 2026);
    ASSERT_EQ(e["sales"].size(), 1u) << e.dump();
    EXPECT_NEAR(e["sales"][0]["depreciation"].get<double>(), 64472.72, 0.001);
    EXPECT_NEAR(e["sales"][0]["gain"].get<double>(), 141272.72, 0.001);
    EXPECT_NEAR(e["sales"][0]["unrecaptured_1250"].get<double>(), 64472.72, 0.001);
  }

  // Form 8582 per year: carried in, carried out; and the AGI.
  struct Passive {
    int year;
    double in, out, agi;
  };
  for (const Passive& p : std::vector<Passive>{{2023, 5000.00, 4727.27, 200000},
                                               {2024, 4727.27, 7840.90, 210000},
                                               {2025, 7840.90, 14722.72, 217000},
                                               {2026, 14722.72, 0, 535286.36}}) {
    const Json d = calc("deductions", p.year);
    EXPECT_NEAR(d["carried_in"]["passive"].get<double>(), p.in, 0.001) << p.year;
    EXPECT_NEAR(d["carryover"]["passive"].get<double>(), p.out, 0.001) << p.year;
    EXPECT_NEAR(d["agi"].get<double>(), p.agi, 0.001) << p.year;
  }
  const Json d2026 = calc("deductions", 2026);
  EXPECT_NEAR(d2026["unrecaptured_1250"].get<double>(), 59472.72, 0.001);
  EXPECT_NEAR(d2026["net_capital_gain"].get<double>(), 136272.72, 0.001);
  EXPECT_NEAR(d2026["investment_income"].get<double>(), 115286.36, 0.001);

  // The tax of each year by its own tables (the estimate rounds AGI to
  // dollars). 2023: 200,000 - 27,700 (Rev. Proc. 2022-38) = 172,300; tax
  // 2,200 + 8,094 + 18,227 = 28,521. 2024: 210,000 - 29,200 (Rev. Proc.
  // 2023-34) = 180,800; 2,320 + 8,532 + 19,030 = 29,882.
  // 2026, the Schedule D Tax Worksheet: line 1 535,286 - 32,200 = 503,086;
  // line 10 136,272.72 (no qualified dividends), line 13 = 136,272.72 -
  // 59,472.72 = 76,800, line 14 426,286; line 21 = the larger of line 18
  // (366,813.28) and the smaller of line 14 and the top of the 24 %
  // bracket (403,550): 403,550, tax 82,048; 15 % on line 30 (76,800):
  // 11,520; line 39, the unrecaptured gain line 21 left: 59,472.72 -
  // (136,272.72 + 403,550 - 503,086) = 22,736.00 at 25 %: 5,684.00. Line 47:
  // 99,252.00 (the tax on all of it, line 46, is 113,899.52). NIIT: 3.8 %
  // of the smaller of the investment income 115,286.36 and 535,286 -
  // 250,000: 4,380.88, 4,381 as the estimate rounds it.
  struct Tax {
    int year;
    double deduction, taxable, income_tax;
  };
  for (const Tax& t : std::vector<Tax>{{2023, 27700, 172300, 28521}, {2024, 29200, 180800, 29882}}) {
    const Json o = calc("outlook", t.year)["projection"];
    EXPECT_EQ(o["tables_year"], t.year);
    EXPECT_EQ(o["deduction"], t.deduction) << t.year;
    EXPECT_EQ(o["taxable"], t.taxable) << t.year;
    EXPECT_EQ(o["income_tax"], t.income_tax) << t.year;
    EXPECT_EQ(calc("deductions", t.year)["standard_deduction"], t.deduction) << t.year;
  }
  const Json o = calc("outlook", 2026)["projection"];
  EXPECT_EQ(o["agi"], 535286);
  EXPECT_EQ(o["taxable"], 503086);
  ASSERT_TRUE(o.contains("cap_gain")) << o.dump();
  EXPECT_EQ(o["cap_gain"]["worksheet"], "schedule_d");
  EXPECT_EQ(o["cap_gain"]["ordinary"], 403550);
  EXPECT_EQ(o["cap_gain"]["at15"], 76800);
  EXPECT_NEAR(o["cap_gain"]["at25"].get<double>(), 22736, 0.001);
  EXPECT_NEAR(o["cap_gain"]["tax25"].get<double>(), 5684, 0.001);
  EXPECT_NEAR(o["income_tax"].get<double>(), 99252, 0.001);
  EXPECT_EQ(o["niit"], 4381);
}

}  // namespace
}  // namespace qv::server
