#include "internal/ledger/report.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/ledger/report_internal.h"
#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using namespace testing;

// A book built through events: the chart given, then posted entries; each
// event one minute after the last, so posting order is creation order.
struct Journal {
  Events ev;
  explicit Journal(std::vector<Account> chart, std::string type = "sole_prop") {
    BookCreated b;
    b.info.name = "Shop";
    b.info.type = std::move(type);
    b.info.country = "US";
    b.info.currency = "USD";
    b.accounts = std::move(chart);
    ev.add("book.created", base::Json(b));
  }
  Journal& post(std::string id, std::string date, std::vector<Line> lines, std::string memo = "",
                std::string payee = "") {
    Entry e = entry(std::move(id), std::move(date), std::move(lines));
    e.memo = std::move(memo);
    e.payee = std::move(payee);
    ev.add("entry.posted", base::Json(e));
    return *this;
  }
  // An opening balance as the program writes it.
  Journal& opening(std::string id, std::string date, std::vector<Line> lines) {
    Entry e = entry(std::move(id), std::move(date), std::move(lines));
    e.source = "opening";
    ev.add("entry.posted", base::Json(e));
    return *this;
  }
  Journal& close(int year) {
    ev.add("year.closed", base::Json(YearChange{year}));
    return *this;
  }
  Book book() const { return replay(ev); }
};

Account named(std::string id, std::string code, std::string type, std::string en, std::string tax = "") {
  Account a = acct(std::move(id), std::move(code), std::move(type), std::move(en));
  a.tax_line = std::move(tax);
  return a;
}

// A small business chart.
std::vector<Account> shop_chart() {
  return {named("bank", "1000", "asset", "Checking"),
          named("cash", "1010", "asset", "Cash"),
          named("ar", "1200", "asset", "Receivables"),
          named("equip", "1600", "asset", "Equipment"),
          named("accum", "1700", "asset", "Accumulated depreciation"),
          named("card", "2100", "liability", "Credit card"),
          named("loan", "2500", "liability", "Car loan"),
          named("owner", "3000", "equity", "Owner capital"),
          named("draws", "3100", "equity", "Owner draws"),
          named("sales", "4000", "income", "Sales", "C:1"),
          named("rent", "6000", "expense", "Rent", "C:20b"),
          named("meals", "6100", "expense", "Meals", "NONE")};
}

std::vector<std::string> row_codes(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.code);
  return out;
}

std::vector<std::string> keys(const base::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

std::vector<std::string> ids(const std::vector<const Entry*>& v) {
  std::vector<std::string> out;
  for (const Entry* e : v) out.push_back(e->id);
  return out;
}

// ---- balances and core reports ----------------------------------------------

TEST(Balance, NaturalSignAndInclusiveBounds) {
  Book b = Journal(shop_chart())
               .post("e1", "2024-01-01", {dr("cash", 10000), cr("card", 10000)})
               .post("e2", "2024-01-31", {dr("rent", 2500), cr("cash", 2500)})
               .post("e3", "2024-02-01", {dr("cash", 700), cr("sales", 700)})
               .book();
  struct Case {
    const char* name;
    const char* account;
    const char* from;
    const char* to;
    std::int64_t want;
  } cases[] = {
      {"liability credit is positive", "card", "", "", 10000},
      {"asset net", "cash", "", "", 8200},
      {"income credit is positive", "sales", "", "", 700},
      {"unknown account", "nope", "", "", 0},
      {"both bounds inclusive", "cash", "2024-01-01", "2024-01-31", 7500},
      {"open start up to the end", "cash", "", "2024-01-31", 7500},
      {"start only", "cash", "2024-01-31", "", -1800},
  };
  for (const auto& c : cases) {
    auto got = Balance(b, c.account, c.from, c.to);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  Book asset_credit = Journal(shop_chart()).post("e", "2024-01-01", {dr("card", 10000), cr("cash", 10000)}).book();
  EXPECT_EQ(Balance(asset_credit, "cash", "", "").value(), -10000);
}

TEST(BalanceSheet, CashIncomeBalances) {
  Book b = Journal(shop_chart()).post("e1", "2024-03-05", {dr("cash", 100000), cr("sales", 100000)}).book();
  auto bs = BalanceSheet(b, "2024-12-31");
  ASSERT_TRUE(bs.has_value());
  EXPECT_EQ(bs->total_assets, 100000);
  EXPECT_EQ(bs->retained_earnings, 100000);
  EXPECT_EQ(bs->total_equity, 100000);
  EXPECT_EQ(bs->total_liabilities, 0);
  EXPECT_TRUE(bs->balanced);
  EXPECT_EQ(row_codes(bs->assets), std::vector<std::string>{"1010"});

  base::Json j(*bs);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"as_of", "assets", "liabilities", "equity", "total_assets",
                                               "total_liabilities", "retained_earnings", "total_equity",
                                               "balanced"}));
  EXPECT_TRUE(j["liabilities"].is_null());
  EXPECT_TRUE(j["equity"].is_null());
  EXPECT_EQ(base::json::encode(j["assets"][0]).value(),
            R"({"account_id":"cash","code":"1010","zh":"","en":"Cash","type":"asset","amount":100000})");

  // Before the entry, nothing.
  auto before = BalanceSheet(b, "2024-03-04").value();
  EXPECT_TRUE(before.assets.empty());
  EXPECT_TRUE(before.balanced);
}

TEST(BalanceSheet, LiabilitiesEquityAndRetainedEarnings) {
  Book b = Journal(shop_chart())
               .post("e1", "2024-01-02", {dr("bank", 500000), cr("owner", 500000)})
               .post("e2", "2024-01-03", {dr("equip", 200000), cr("loan", 200000)})
               .post("e3", "2024-01-04", {dr("rent", 30000), cr("card", 30000)})
               .post("e4", "2024-01-05", {dr("ar", 80000), cr("sales", 80000)})
               .book();
  auto bs = BalanceSheet(b, "").value();
  EXPECT_EQ(row_codes(bs.assets), (std::vector<std::string>{"1000", "1200", "1600"}));
  EXPECT_EQ(row_codes(bs.liabilities), (std::vector<std::string>{"2100", "2500"}));
  EXPECT_EQ(bs.liabilities[0].amount, 30000);
  EXPECT_EQ(row_codes(bs.equity), std::vector<std::string>{"3000"});
  EXPECT_EQ(bs.equity[0].amount, 500000);
  EXPECT_EQ(bs.total_assets, 780000);
  EXPECT_EQ(bs.total_liabilities, 230000);
  EXPECT_EQ(bs.retained_earnings, 50000);
  EXPECT_EQ(bs.total_equity, 550000);
  EXPECT_TRUE(bs.balanced);
}

TEST(TrialBalance, RowsTotalsAndBounds) {
  Book b = Journal(shop_chart())
               .post("e1", "2024-01-02", {dr("cash", 5000), cr("sales", 5000)})
               .post("e2", "2024-01-03", {dr("bank", 5000), cr("cash", 5000)})  // cash nets to zero
               .post("e3", "2024-01-04", {dr("rent", 1200), cr("card", 1200)})
               .post("e4", "2024-02-01", {dr("meals", 300), cr("card", 300)})
               .book();
  auto tb = TrialBalance(b, "2024-01-31").value();
  EXPECT_EQ(tb.as_of, "2024-01-31");
  EXPECT_EQ(row_codes(tb.rows), (std::vector<std::string>{"1000", "2100", "4000", "6000"}));
  EXPECT_EQ(tb.total_debit, 6200);
  EXPECT_EQ(tb.total_credit, 6200);
  const Row& card = tb.rows[1];
  EXPECT_EQ(card.amount, -1200);
  EXPECT_EQ(card.debit, 0);
  EXPECT_EQ(card.credit, 1200);
  EXPECT_EQ(tb.rows[0].debit, 5000);

  base::Json j(tb);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"as_of", "rows", "total_debit", "total_credit"}));
  EXPECT_EQ(keys(j["rows"][1]),
            (std::vector<std::string>{"account_id", "code", "zh", "en", "type", "amount", "credit"}));
  EXPECT_EQ(keys(j["rows"][3]),
            (std::vector<std::string>{"account_id", "code", "zh", "en", "type", "tax_line", "amount", "debit"}));

  auto all = TrialBalance(b, "").value();
  EXPECT_EQ(all.total_debit, 6500);
  EXPECT_EQ(all.total_credit, 6500);
  EXPECT_TRUE(base::Json(TrialBalance(b, "2023-12-31").value())["rows"].is_null());
}

TEST(IncomeStatement, PeriodRowsAndNetIncome) {
  Book b = Journal(shop_chart())
               .post("e0", "2023-12-31", {dr("cash", 999), cr("sales", 999)})
               .post("e1", "2024-01-01", {dr("cash", 10000), cr("sales", 10000)})
               .post("e2", "2024-01-15", {dr("rent", 4000), cr("cash", 4000)})
               .post("e3", "2024-01-31", {dr("meals", 1500), cr("card", 1500)})
               .post("e4", "2024-02-01", {dr("meals", 7777), cr("card", 7777)})
               .book();
  auto is = IncomeStatement(b, "2024-01-01", "2024-01-31").value();
  EXPECT_EQ(row_codes(is.income), std::vector<std::string>{"4000"});
  EXPECT_EQ(is.income[0].amount, 10000);
  EXPECT_EQ(row_codes(is.expenses), (std::vector<std::string>{"6000", "6100"}));
  EXPECT_EQ(is.total_income, 10000);
  EXPECT_EQ(is.total_expenses, 5500);
  EXPECT_EQ(is.net_income, 4500);
  EXPECT_EQ(keys(base::Json(is)), (std::vector<std::string>{"from", "to", "income", "expenses", "total_income",
                                                            "total_expenses", "net_income"}));
  auto none = base::Json(IncomeStatement(b, "2025-01-01", "").value());
  EXPECT_TRUE(none["income"].is_null());
  EXPECT_TRUE(none["expenses"].is_null());
  EXPECT_EQ(none["net_income"], 0);
}

TEST(TaxLineTotals, NaturalBalancePerCode) {
  std::vector<Account> chart = shop_chart();
  chart.push_back(named("util", "6200", "expense", "Utilities", "C:20b"));
  chart.push_back(named("idle", "6300", "expense", "Idle", "C:30"));
  Book b = Journal(chart)
               .post("e1", "2024-01-02", {dr("cash", 10000), cr("sales", 10000)})
               .post("e2", "2024-01-03", {dr("rent", 3000), dr("util", 500), cr("cash", 3500)})
               .post("e3", "2024-01-04", {dr("meals", 250), cr("cash", 250)})
               .post("e4", "2025-01-04", {dr("meals", 1), cr("cash", 1)})
               .book();
  auto t = TaxLineTotals(b, "2024-01-01", "2024-12-31").value();
  EXPECT_EQ(t, (std::map<std::string, std::int64_t>{{"C:1", 10000}, {"C:20b", 3500}, {"NONE", 250}}));
  EXPECT_TRUE(TaxLineTotals(b, "2030-01-01", "").value().empty());
}

TEST(AccountLedger, OpeningRunningBalanceAndMemos) {
  Journal jr(shop_chart());
  Entry split = entry("e3", "2024-03-10", {dr("rent", 100), dr("rent", 200), cr("card", 300)});
  split.lines[1].memo = "second half";
  split.memo = "split rent";
  split.payee = "Landlord";
  jr.post("e1", "2024-02-29", {dr("rent", 5000), cr("card", 5000)}, "Feb rent")
      .post("e0", "2024-01-10", {dr("rent", 1000), cr("card", 1000)})
      .post("e2", "2024-03-01", {dr("card", 50), cr("rent", 50)}, "refund");
  jr.ev.add("entry.posted", base::Json(split));
  Book b = jr.book();

  auto l = AccountLedger(b, "rent", "2024-03-01", "2024-03-31");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->opening, 6000);  // everything up to 2024-02-29
  ASSERT_EQ(l->lines.size(), 3u);
  EXPECT_EQ(l->lines[0].entry_id, "e2");
  EXPECT_EQ(l->lines[0].memo, "refund");
  EXPECT_EQ(l->lines[0].credit, 50);
  EXPECT_EQ(l->lines[0].balance, 5950);
  EXPECT_EQ(l->lines[1].memo, "split rent");  // the line has no memo of its own
  EXPECT_EQ(l->lines[1].balance, 6050);
  EXPECT_EQ(l->lines[2].memo, "second half");
  EXPECT_EQ(l->lines[2].payee, "Landlord");
  EXPECT_EQ(l->lines[2].balance, 6250);
  EXPECT_EQ(l->closing, 6250);
  EXPECT_EQ(l->account.code, "6000");
  EXPECT_EQ(l->account.amount, 6250);

  // A credit-normal account runs the other way.
  auto card = AccountLedger(b, "card", "", "").value();
  EXPECT_EQ(card.opening, 0);
  EXPECT_EQ(card.lines.front().entry_id, "e0");
  EXPECT_EQ(card.closing, 6250);

  base::Json j(*l);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"account", "opening", "lines", "closing"}));
  EXPECT_EQ(keys(j["lines"][0]), (std::vector<std::string>{"entry_id", "date", "memo", "credit", "balance"}));
  EXPECT_EQ(keys(j["lines"][2]), (std::vector<std::string>{"entry_id", "date", "memo", "payee", "debit", "balance"}));
  EXPECT_TRUE(base::Json(AccountLedger(b, "rent", "2030-01-01", "").value())["lines"].is_null());

  auto missing = AccountLedger(b, "nope", "", "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(base::Code::NotFound));
}

TEST(SortedEntries, QueryMatchesMemoPayeeAmountAndAccount) {
  std::vector<Account> chart = shop_chart();
  chart.push_back(named("ops", "1000X", "asset", "Ops"));
  chart.push_back(named("wine", "6500", "expense", "Wine"));
  chart.back().zh = "酒水";
  Book b = Journal(chart)
               .post("payee", "2024-01-01", {dr("meals", 1), cr("cash", 1)}, "", "Monthly RENT")
               .post("code", "2024-01-02", {dr("bank", 2), cr("cash", 2)})
               .post("memo", "2024-01-03", {dr("meals", 3), cr("cash", 3)}, "invoice 1000 paid")
               .post("amount", "2024-01-04", {dr("meals", 100000), cr("cash", 100000)})
               .post("other", "2024-01-05", {dr("meals", 5), cr("cash", 5)}, "lunch")
               .post("upper", "2024-01-06", {dr("ops", 6), cr("cash", 6)})
               .post("zh", "2024-01-07", {dr("wine", 7), cr("cash", 7)})
               .post("twelve", "2024-01-08", {dr("meals", 1200), cr("cash", 1200)})
               .book();
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"Rent", {"payee"}},  // the account named Rent has no lines
      {"  1000 ", {"code", "memo", "amount"}},
      {"1000x", {}},  // codes with capital letters never match by code
      {"ops", {"upper"}},
      {"LUNCH", {"other"}},
      {"酒", {"zh"}},
      {"12", {"twelve"}},
      {"receivables", {}},
      {"", {"payee", "code", "memo", "amount", "other", "upper", "zh", "twelve"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(SortedEntries(b, "", "", c.query, "")), c.want) << "query " << c.query;
  EXPECT_EQ(ids(SortedEntries(b, "2024-01-02", "2024-01-04", "", "")),
            (std::vector<std::string>{"code", "memo", "amount"}));
  EXPECT_EQ(ids(SortedEntries(b, "", "", "", "bank")), std::vector<std::string>{"code"});
  EXPECT_EQ(ids(SortedEntries(b, "", "", "1000", "meals")), (std::vector<std::string>{"memo", "amount"}));
}

TEST(SortedEntries, SameDateKeepsPostingOrderAfterEdits) {
  Journal jr(shop_chart());
  jr.post("b", "2024-05-01", {dr("meals", 1), cr("cash", 1)})
      .post("a", "2024-05-01", {dr("meals", 2), cr("cash", 2)})
      .post("c", "2024-04-30", {dr("meals", 3), cr("cash", 3)});
  // Editing "b" later does not move it behind "a".
  jr.ev.add("entry.updated", base::Json(entry("b", "2024-05-01", {dr("meals", 9), cr("cash", 9)})));
  EXPECT_EQ(ids(SortedEntries(jr.book(), "", "", "", "")), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(SortedEntries, OrdersAnyDateTextAsText) {
  // Posted out of order; the order must be that of the texts, then posting.
  const char* dates[] = {"2024-01-02-tail-bbbb", "2024-01-02", "2024-01-02-tail-aaaa", "", "2024-01-0",
                         "2024-01-02\x01",       "2024-01-02", "2024-01-02-tail-aaaa", "2024-01-1"};
  Journal jr(shop_chart());
  for (size_t i = 0; i < std::size(dates); ++i)
    jr.post(fmt::format("e{}", i), dates[i], {dr("meals", 1), cr("cash", 1)});
  std::vector<std::string> want = {"e3", "e4", "e1", "e6", "e5", "e2", "e7", "e0", "e8"};
  EXPECT_EQ(ids(SortedEntries(jr.book(), "", "", "", "")), want);
}

TEST(ContainsLower, AgreesWithLowerThenFind) {
  const char* texts[] = {"Monthly RENT", "İstanbul", "KELVIN 5K", "酒水 Wine", "bad \xff byte", "", "ÀÉÎ",
                         "\xC4", "x\xE2\x84"};
  const char* needles[] = {"rent", "i", "istanbul", "k", "kelvin", "酒", "wine", "àé", "\xEF\xBF\xBD", "nt"};
  std::string buf;
  for (const char* t : texts)
    for (const char* n : needles) {
      bool want = base::text::lower(t).find(n) != std::string::npos;
      EXPECT_EQ(detail::ContainsLower(t, n, buf), want) << "text \"" << t << "\" needle \"" << n << "\"";
    }
}

TEST(ContainsLower, OnlyTwoNonAsciiCharactersLowerIntoAscii) {
  // The fast path for ASCII queries relies on this.
  std::vector<char32_t> found;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c)
    if (base::text::to_lower(c) < 0x80) found.push_back(c);
  EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

// ---- cash flow and equity ----------------------------------------------------------

TEST(CashFlow, CashSalesReconcile) {
  Book b = Journal(shop_chart()).post("e1", "2024-02-01", {dr("cash", 100000), cr("sales", 100000)}).book();
  auto cf = CashFlow(b, "2024-01-01", "2024-12-31");
  ASSERT_TRUE(cf.has_value());
  EXPECT_EQ(cf->net_income, 100000);
  EXPECT_EQ(cf->net_operating, 100000);
  EXPECT_EQ(cf->net_change, 100000);
  EXPECT_EQ(cf->beginning_cash, 0);
  EXPECT_EQ(cf->ending_cash, 100000);
  EXPECT_TRUE(cf->reconciled);
  base::Json j(*cf);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"from", "to", "net_income", "operating", "investing", "financing",
                                               "non_cash", "net_operating", "net_investing", "net_financing", "net_change",
                                               "beginning_cash", "ending_cash", "reconciled"}));
  EXPECT_TRUE(j["operating"].is_null());
  EXPECT_TRUE(j["investing"].is_null());
  EXPECT_TRUE(j["financing"].is_null());
  EXPECT_TRUE(j["non_cash"].is_null());
}

TEST(CashFlow, SectionsAndBeginningCash) {
  Book b = Journal(shop_chart())
               .post("e0", "2023-12-01", {dr("bank", 900000), cr("owner", 900000)})
               .post("e1", "2024-01-05", {dr("equip", 300000), cr("bank", 300000)})
               .post("e2", "2024-01-06", {dr("loan", 50000), cr("bank", 50000)})
               .post("e3", "2024-01-07", {dr("meals", 2000), cr("card", 2000)})
               .post("e4", "2024-01-08", {dr("ar", 7000), cr("sales", 7000)})
               .book();
  auto cf = CashFlow(b, "2024-01-01", "2024-01-31").value();
  EXPECT_EQ(row_codes(cf.investing), std::vector<std::string>{"1600"});
  EXPECT_EQ(cf.investing[0].amount, -300000);
  EXPECT_EQ(row_codes(cf.financing), std::vector<std::string>{"2500"});
  EXPECT_EQ(cf.financing[0].amount, -50000);  // paying the loan down used cash
  EXPECT_EQ(row_codes(cf.operating), (std::vector<std::string>{"1200", "2100"}));
  EXPECT_EQ(cf.net_income, 5000);
  EXPECT_EQ(cf.net_operating, 5000 - 7000 + 2000);
  EXPECT_EQ(cf.net_change, -350000);
  EXPECT_EQ(cf.beginning_cash, 900000);
  EXPECT_EQ(cf.ending_cash, 550000);
  EXPECT_TRUE(cf.reconciled);

  auto open = CashFlow(b, "", "2024-01-05").value();
  EXPECT_EQ(open.beginning_cash, 0);
  EXPECT_EQ(open.ending_cash, 600000);
  EXPECT_TRUE(open.reconciled);
}

// Only cash is a flow: an entry's investing and financing lines count for
// the part its cash lines paid; the program's opening balances are where
// the period starts.
TEST(CashFlow, OnlyCashMoves) {
  std::vector<Account> chart = shop_chart();
  chart.push_back(named("savings", "1020", "asset", "Savings"));
  chart.push_back(named("car", "1650", "asset", "Car"));
  chart.push_back(named("broker", "1300", "asset", "Brokerage"));
  chart.push_back(named("note", "2700", "liability", "Note payable - bank"));
  chart.push_back(named("divs", "4100", "income", "Dividends"));
  chart.push_back(named("fees", "6200", "expense", "Fees"));
  struct Post {
    const char* date;
    std::vector<Line> lines;
    bool opening = false;
  };
  struct Case {
    const char* name;
    const char* book_type;
    std::vector<Post> entries;
    std::int64_t operating, investing, financing, beginning, change;
    std::vector<std::string> non_cash;  // codes listed in the note
  } cases[] = {
      {"equipment bought wholly on a loan moves no cash",
       "sole_prop",
       {{"2025-03-01", {dr("equip", 300000), cr("loan", 300000)}}},
       0, 0, 0, 0, 0, {"1600", "2500"}},
      {"a car on a loan and cash, then one repayment: only the cash",
       "sole_prop",
       {{"2025-01-01", {dr("bank", 3000000), cr("owner", 3000000)}, true},
        {"2025-04-01", {dr("car", 2500000), cr("loan", 2000000), cr("bank", 500000)}},
        {"2025-05-01", {dr("loan", 40000), cr("bank", 40000)}}},
       0, -500000, -40000, 3000000, -540000, {"1650", "2500"}},
      {"the car with fees: the cash pays the fees and the car beyond the loan",
       "sole_prop",
       {{"2025-04-01", {dr("car", 2500000), dr("fees", 30000), cr("loan", 2000000), cr("bank", 530000)}}},
       -30000, -500000, 0, 0, -530000, {"1650", "2500"}},
      {"dividends reinvested show nothing",
       "personal",
       {{"2025-06-30", {dr("broker", 12000), cr("divs", 12000)}}},
       0, 0, 0, 0, 0, {"1300"}},
      {"a cash line on both sides: the loan paid in and the car paid out",
       "sole_prop",
       {{"2025-04-01", {dr("bank", 2000000), cr("loan", 2000000), dr("car", 2500000), cr("bank", 2500000)}}},
       0, -2500000, 2000000, 0, -500000, {}},
      {"cash on both sides moved between money accounts is no flow",
       "sole_prop",
       {{"2025-04-01", {dr("savings", 99000), dr("fees", 1000), cr("bank", 100000)}}},
       -1000, 0, 0, 0, -1000, {}},
      {"a bank account's opening balance is beginning cash, not financing",
       "personal",
       {{"2025-01-01", {dr("bank", 1500000), cr("owner", 1500000)}, true}},
       0, 0, 0, 1500000, 0, {}},
      {"a card's opening balance is no flow either",
       "sole_prop",
       {{"2025-01-01", {dr("owner", 5000), cr("card", 5000)}, true}},
       0, 0, 0, 0, 0, {}},
      {"a nonprofit's opening net assets",
       "nonprofit",
       {{"2025-01-01", {dr("bank", 800000), cr("owner", 800000)}, true},
        {"2025-02-01", {dr("bank", 10000), cr("sales", 10000)}}},
       10000, 0, 0, 800000, 10000, {}},
      {"an opening before the period was always beginning cash",
       "sole_prop",
       {{"2024-12-31", {dr("bank", 1500000), cr("owner", 1500000)}, true}},
       0, 0, 0, 1500000, 0, {}},
      {"money the owner puts in is still financing",
       "sole_prop",
       {{"2025-01-01", {dr("bank", 1500000), cr("owner", 1500000)}}},
       0, 0, 1500000, 0, 1500000, {}},
      {"a note payable borrowed and partly repaid is financing",
       "sole_prop",
       {{"2025-02-01", {dr("bank", 500000), cr("note", 500000)}}, {"2025-08-01", {dr("note", 100000), cr("bank", 100000)}}},
       0, 0, 400000, 0, 400000, {}},
      {"equipment sold: the proceeds are investing, the gain no operating cash",
       "sole_prop",
       {{"2024-01-01", {dr("equip", 500000), cr("bank", 500000)}},
        {"2024-12-31", {dr("rent", 400000), cr("accum", 400000)}},
        {"2025-03-01", {dr("bank", 150000), dr("accum", 400000), cr("equip", 500000), cr("sales", 50000)}}},
       0, 150000, 0, -500000, 150000, {"1600"}},
  };
  for (const auto& c : cases) {
    Journal jr(chart, c.book_type);
    int n = 0;
    for (const Post& p : c.entries) {
      std::string id = fmt::format("e{}", ++n);
      if (p.opening)
        jr.opening(id, p.date, p.lines);
      else
        jr.post(id, p.date, p.lines);
    }
    auto cf = CashFlow(jr.book(), "2025-01-01", "2025-12-31");
    ASSERT_TRUE(cf.has_value()) << c.name;
    EXPECT_EQ(cf->net_operating, c.operating) << c.name;
    EXPECT_EQ(cf->net_investing, c.investing) << c.name;
    EXPECT_EQ(cf->net_financing, c.financing) << c.name;
    EXPECT_EQ(cf->beginning_cash, c.beginning) << c.name;
    EXPECT_EQ(cf->net_change, c.change) << c.name;
    EXPECT_EQ(row_codes(cf->non_cash), c.non_cash) << c.name;
    EXPECT_TRUE(cf->reconciled) << c.name;
  }
}

TEST(CashFlow, SectionRules) {
  struct Case {
    const char* book_type;
    Account account;
    std::string_view want;
  } cases[] = {
      {"sole_prop", named("x", "3000", "equity", "Capital"), "financing"},
      {"sole_prop", named("x", "2100", "liability", "Car loan"), "financing"},
      {"sole_prop", named("x", "2400", "liability", "住房贷款"), "financing"},
      {"sole_prop", named("x", "2100", "liability", "Credit card"), "operating"},
      // Borrowings and long-term debts whatever their names: by code from 2500 on, or named notes.
      {"sole_prop", named("x", "2700", "liability", "Note payable - bank"), "financing"},
      {"sole_prop", named("x", "2600", "liability", "Owed to Mom"), "financing"},
      {"nonprofit", named("x", "2500", "liability", "Bank"), "financing"},
      {"sole_prop", named("x", "2450", "liability", "Accrued expenses"), "operating"},
      {"sole_prop", named("x", "2150", "liability", "Notes payable"), "financing"},
      {"sole_prop", named("x", "3", "liability", "Odd code"), "operating"},
      {"personal", named("x", "2000", "liability", "Credit card"), "operating"},
      {"personal", named("x", "2100", "liability", "Family IOU"), "financing"},
      {"sole_prop", named("x", "1700", "asset", "Accumulated depreciation"), "operating"},
      {"sole_prop", named("x", "1600", "asset", "Equipment"), "investing"},
      {"personal", named("x", "1200", "asset", "Brokerage"), "investing"},
      {"sole_prop", named("x", "1200", "asset", "Receivables"), "operating"},
      {"personal", named("x", "1050", "asset", "Petty"), "operating"},
      {"sole_prop", named("x", "999", "asset", "Odd code"), "investing"},
      {"sole_prop", named("x", "4000", "income", "Sales"), ""},
  };
  for (const auto& c : cases) {
    Book b = Journal({}, c.book_type).book();
    EXPECT_EQ(detail::CfSection(b, c.account), c.want) << c.book_type << " " << c.account.code << " " << c.account.en;
  }
  EXPECT_TRUE(IsCash(named("x", "10000", "asset", "Long code")));
  EXPECT_TRUE(IsCash(named("x", "10", "asset", "Short")));
  EXPECT_FALSE(IsCash(named("x", "1", "asset", "Too short")));
  EXPECT_FALSE(IsCash(named("x", "1010", "liability", "Not an asset")));
}

TEST(Statements, RefuseAStartThatIsNotADate) {
  Book b = Journal(shop_chart()).post("e1", "2024-02-01", {dr("cash", 100), cr("sales", 100)}).book();
  for (const char* from : {"2024-02-30", "2024-1-5", "yesterday"}) {
    auto cf = CashFlow(b, from, "");
    ASSERT_FALSE(cf.has_value()) << from;
    EXPECT_EQ(cf.error().key(), "err.bad_date") << from;
    auto eq = EquityStatement(b, from, "");
    ASSERT_FALSE(eq.has_value()) << from;
    EXPECT_EQ(eq.error().key(), "err.bad_date") << from;
  }
  EXPECT_TRUE(CashFlow(b, "", "").has_value());
  EXPECT_TRUE(EquityStatement(b, "2024-02-29", "").has_value());
}

TEST(EquityStatement, MovementsRetainedRowAndTie) {
  Book b = Journal(shop_chart())
               .post("e0", "2023-06-01", {dr("bank", 100000), cr("owner", 100000)})
               .post("e1", "2023-07-01", {dr("bank", 3000), cr("sales", 3000)})
               .post("e2", "2024-01-10", {dr("bank", 20000), cr("owner", 20000)})
               .post("e3", "2024-02-10", {dr("owner", 5000), cr("bank", 5000)})
               .post("e4", "2024-03-10", {dr("rent", 9000), cr("bank", 9000)})
               .post("e5", "2024-03-11", {dr("bank", 4000), cr("sales", 4000)})
               .book();
  auto eq = EquityStatement(b, "2024-01-01", "2024-12-31");
  ASSERT_TRUE(eq.has_value());
  ASSERT_EQ(eq->rows.size(), 1u);  // "Owner draws" has no activity
  const EquityRow& owner = eq->rows[0];
  EXPECT_EQ(owner.code, "3000");
  EXPECT_EQ(owner.beginning, 100000);
  EXPECT_EQ(owner.increase, 20000);
  EXPECT_EQ(owner.decrease, 5000);
  EXPECT_EQ(owner.ending, 115000);
  EXPECT_EQ(owner.amount, 115000);
  EXPECT_EQ(eq->net_income, -5000);
  EXPECT_EQ(eq->retained.beginning, 3000);
  EXPECT_EQ(eq->retained.increase, 0);
  EXPECT_EQ(eq->retained.decrease, 5000);
  EXPECT_EQ(eq->retained.ending, -2000);
  EXPECT_EQ(eq->total_beginning, 103000);
  EXPECT_EQ(eq->total_ending, 113000);
  EXPECT_TRUE(eq->ties_to_balance_sheet);
  EXPECT_EQ(eq->total_ending, BalanceSheet(b, "2024-12-31").value().total_equity);

  base::Json j(*eq);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"from", "to", "rows", "retained", "net_income", "total_beginning",
                                               "total_ending", "ties_to_balance_sheet"}));
  EXPECT_EQ(base::json::encode(j["retained"]).value(),
            R"j({"account_id":"","code":"","zh":"累计收支（未结转）","en":"Retained earnings (not yet closed)",)j"
            R"j("type":"equity","amount":-2000,"beginning":3000,"increase":0,"decrease":5000,"ending":-2000})j");

  auto open = EquityStatement(b, "", "2024-02-29").value();
  EXPECT_EQ(open.total_beginning, 0);
  EXPECT_TRUE(open.ties_to_balance_sheet);
  EXPECT_EQ(open.retained.increase, 3000);

  // A period that ends before it starts does not tie.
  EXPECT_FALSE(EquityStatement(b, "2024-03-01", "2024-01-31").value().ties_to_balance_sheet);

  Book empty = Journal(shop_chart()).book();
  base::Json none(EquityStatement(empty, "", "").value());
  EXPECT_TRUE(none["rows"].is_null());
  EXPECT_TRUE(none["retained"].is_object());
  EXPECT_TRUE(none["ties_to_balance_sheet"].get<bool>());
}

// Helpers of the closed-year tests below. A trial balance's amount of an
// account by code ("" for the retained earnings row), checked to balance.
std::int64_t TrialAmount(const Book& b, const char* as_of, const char* code) {
  auto tb = TrialBalance(b, as_of).value();
  EXPECT_EQ(tb.total_debit, tb.total_credit) << as_of;
  for (const Row& r : tb.rows)
    if (r.code == code && (code[0] != '\0' || r.en == "Retained earnings")) return r.amount;
  return 0;
}
auto SalesLedger(const Book& b, const char* from, const char* to) { return AccountLedger(b, "sales", from, to).value(); }
// The equity statement, checked to tie to the balance sheet.
EquityStatementReport TiedEquity(const Book& b, const char* from, const char* to) {
  EquityStatementReport eq = EquityStatement(b, from, to).value();
  EXPECT_TRUE(eq.ties_to_balance_sheet) << from << ".." << to;
  return eq;
}
// The row of the closed years' income carried into retained earnings.
EquityRow ClosedYearsRow(const EquityStatementReport& eq) {
  for (const EquityRow& r : eq.rows)
    if (r.account_id.empty()) return r;
  return EquityRow{};
}

// A closed year is closed in the reports too: a report dated in a later
// year finds its income and expenses in retained earnings; inside the year,
// and for the years still open, the accounts keep them.
TEST(Reports, ClosedYearsCarryIntoRetainedEarnings) {
  auto journal = [](bool close_2024) {
    Journal jr(shop_chart());
    jr.post("a", "2024-03-01", {dr("bank", 300000), cr("sales", 300000)})
        .post("b", "2024-09-01", {dr("bank", 500000), cr("sales", 500000)})
        .post("c", "2024-10-01", {dr("rent", 30000), cr("bank", 30000)})
        .post("d", "2025-02-01", {dr("bank", 700000), cr("sales", 700000)});
    if (close_2024) jr.close(2024);
    return jr.book();
  };
  const Book closed = journal(true), open = journal(false);
  auto trial = TrialAmount;
  auto ledger = SalesLedger;
  auto equity = TiedEquity;
  auto closed_row = ClosedYearsRow;
  struct Case {
    const char* name;
    std::function<std::int64_t()> got;
    std::int64_t want;
  } cases[] = {
      {"trial balance after the closed year: this year's sales only", [&] { return trial(closed, "2025-12-31", "4000"); }, -700000},
      {"trial balance after the closed year: no rent left", [&] { return trial(closed, "2025-12-31", "6000"); }, 0},
      {"trial balance after the closed year: its net income retained", [&] { return trial(closed, "2025-12-31", ""); }, -770000},
      {"trial balance with an open end: every closed year carried", [&] { return trial(closed, "", ""); }, -770000},
      {"trial balance inside the closed year keeps it", [&] { return trial(closed, "2024-12-31", "4000"); }, -800000},
      {"trial balance inside the closed year: nothing retained yet", [&] { return trial(closed, "2024-12-31", ""); }, 0},
      {"a year still open keeps today's reading", [&] { return trial(open, "2025-12-31", "4000"); }, -1500000},
      {"ledger from the next year opens at 0", [&] { return ledger(closed, "2025-01-01", "2025-12-31").opening; }, 0},
      {"ledger from the next year closes at this year's", [&] { return ledger(closed, "2025-01-01", "").closing; }, 700000},
      {"ledger of an open year opens at the years before", [&] { return ledger(open, "2025-01-01", "").opening; }, 800000},
      {"ledger across the year end: opening inside the year", [&] { return ledger(closed, "2024-06-01", "2025-12-31").opening; }, 300000},
      {"ledger across the year end: the year carried out", [&] {
         auto l = ledger(closed, "2024-06-01", "2025-12-31");
         EXPECT_EQ(l.lines.size(), 3u);
         return l.lines.size() == 3 && l.lines[1].entry_id.empty() && l.lines[1].date == "2024-12-31" ? l.lines[1].debit : -1;
       }, 800000},
      {"ledger across the year end: closes at this year's", [&] { return ledger(closed, "2024-06-01", "2025-12-31").closing; }, 700000},
      {"ledger with an open start carries the closed year out", [&] { return ledger(closed, "", "2025-12-31").closing; }, 700000},
      {"ledger ending inside the closed year carries nothing", [&] { return ledger(closed, "", "2024-12-31").closing; }, 800000},
      {"equity: the closed year's net income opens retained earnings", [&] { return closed_row(equity(closed, "2025-01-01", "2025-12-31")).beginning; }, 770000},
      {"equity: not yet closed starts from nothing", [&] { return equity(closed, "2025-01-01", "2025-12-31").retained.beginning; }, 0},
      {"equity: not yet closed ends at this year's", [&] { return equity(closed, "2025-01-01", "2025-12-31").retained.ending; }, 700000},
      {"equity across the year end: the closing moves it", [&] { return closed_row(equity(closed, "2024-01-01", "2025-12-31")).increase; }, 770000},
      {"equity across the year end: out of not yet closed", [&] { return equity(closed, "2024-01-01", "2025-12-31").retained.decrease; }, 770000},
      {"equity of the closed year itself: nothing carried", [&] { return closed_row(equity(closed, "2024-01-01", "2024-12-31")).ending; }, 0},
      {"equity with an open start: the closing moves it", [&] { return closed_row(equity(closed, "", "2025-12-31")).ending; }, 770000},
      {"equity of an open year: all not yet closed", [&] { return equity(open, "2025-01-01", "2025-12-31").retained.beginning; }, 770000},
      {"the balance sheet's retained earnings stay whole", [&] { return BalanceSheet(closed, "2025-12-31").value().retained_earnings; }, 1470000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got(), c.want) << c.name;

  base::Json j(TrialBalance(closed, "2025-12-31").value());
  EXPECT_EQ(base::json::encode(j["rows"][1]).value(),
            R"({"account_id":"","code":"","zh":"留存收益","en":"Retained earnings","type":"equity","amount":-770000,"credit":770000})");
  EXPECT_EQ(ledger(closed, "2024-06-01", "2025-12-31").lines[1].memo, "2024 closed to retained earnings / 结转留存收益");
}

// A book whose years were closed out of order before that was refused: 2024
// and 2025 closed, 2023 left open. Every year up to the latest closed one
// counts as closed, so a later year's reports carry every earlier year's
// income in retained earnings and never on the income accounts; the same
// as a book closed in order. Worked by hand: net income 2023 800.00 (sales
// 1,000.00 less rent 200.00), 2024 2,500.00 (3,000.00 less 500.00), 2025
// 6,000.00 (7,000.00 less 1,000.00).
TEST(Reports, YearsClosedOutOfOrderCarryEveryEarlierYear) {
  auto journal = [](std::vector<int> closed) {
    Journal jr(shop_chart());
    jr.post("a", "2023-04-01", {dr("bank", 100000), cr("sales", 100000)})
        .post("b", "2023-05-01", {dr("rent", 20000), cr("bank", 20000)})
        .post("c", "2024-04-01", {dr("bank", 300000), cr("sales", 300000)})
        .post("d", "2024-05-01", {dr("rent", 50000), cr("bank", 50000)})
        .post("e", "2025-04-01", {dr("bank", 700000), cr("sales", 700000)})
        .post("f", "2025-05-01", {dr("rent", 100000), cr("bank", 100000)});
    for (int y : closed) jr.close(y);
    return jr.book();
  };
  const Book odd = journal({2025, 2024}), in_order = journal({2023, 2024, 2025});
  auto trial = TrialAmount;
  auto ledger = SalesLedger;
  auto equity = TiedEquity;
  auto carried = ClosedYearsRow;
  struct Case {
    const char* name;
    std::function<std::int64_t(const Book&)> got;
    std::int64_t want;
  } cases[] = {
      {"2025 trial balance: 2025's sales only", [&](const Book& b) { return trial(b, "2025-12-31", "4000"); }, -700000},
      {"2025 trial balance: 2025's rent only", [&](const Book& b) { return trial(b, "2025-12-31", "6000"); }, 100000},
      {"2025 trial balance: 2023 and 2024 retained", [&](const Book& b) { return trial(b, "2025-12-31", ""); }, -330000},
      {"2024 trial balance: 2024's sales only", [&](const Book& b) { return trial(b, "2024-12-31", "4000"); }, -300000},
      {"2024 trial balance: 2023 retained", [&](const Book& b) { return trial(b, "2024-12-31", ""); }, -80000},
      {"open end: all three years retained", [&](const Book& b) { return trial(b, "", ""); }, -930000},
      {"2025 ledger of sales opens at 0", [&](const Book& b) { return ledger(b, "2025-01-01", "2025-12-31").opening; }, 0},
      {"2025 ledger of sales closes at 2025's", [&](const Book& b) { return ledger(b, "2025-01-01", "2025-12-31").closing; }, 700000},
      {"2025 income statement", [&](const Book& b) { return IncomeStatement(b, "2025-01-01", "2025-12-31").value().net_income; }, 600000},
      {"2025 equity: retained earnings open at 2023 and 2024", [&](const Book& b) { return carried(equity(b, "2025-01-01", "2025-12-31")).beginning; }, 330000},
      {"2025 equity: not yet closed is 2025's", [&](const Book& b) { return equity(b, "2025-01-01", "2025-12-31").retained.ending; }, 600000},
      {"balance sheet at 2025's end", [&](const Book& b) { return BalanceSheet(b, "2025-12-31").value().retained_earnings; }, 930000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got(odd), c.want) << "out of order: " << c.name;
    EXPECT_EQ(c.got(in_order), c.want) << "in order: " << c.name;
  }
  // Reopening an earlier year while a later one stays closed reads the same.
  Journal reopened(shop_chart());
  reopened.post("a", "2023-04-01", {dr("bank", 100000), cr("sales", 100000)})
      .post("e", "2025-04-01", {dr("bank", 700000), cr("sales", 700000)})
      .close(2023)
      .close(2024);
  reopened.ev.add("year.reopened", base::Json(YearChange{2023}));
  EXPECT_EQ(trial(reopened.book(), "2025-12-31", "4000"), -700000);
}

// Entries of one day come out in the order they were made; entries made
// at one time (an import's) in the order of the book, whatever their ids,
// their later edits, or where the book's arrays keep them.
TEST(Reports, ADaysEntriesMadeAtOneTimeKeepTheOrderOfTheBook) {
  Journal jr(shop_chart());
  const base::Time same = base::Time::from_unix(1'750'000'000);
  auto post = [&](std::string id, std::string date, std::vector<Line> lines, std::string memo) {
    Entry e = entry(std::move(id), std::move(date), std::move(lines));
    e.memo = std::move(memo);
    jr.ev.list.push_back({jr.ev.next_seq(), "entry.posted", same, enc(base::Json(e))});
  };
  post("zz", "2025-01-01", {dr("bank", 1234567), cr("owner", 1234567)}, "Opening balance");
  post("mm", "2025-01-01", {dr("rent", 223710), cr("bank", 223710)}, "Mortgage");
  post("aa", "2025-01-01", {dr("bank", 5000), cr("sales", 5000)}, "Refund");
  post("gone", "2025-01-01", {dr("bank", 1), cr("sales", 1)}, "Mistake");
  post("kk", "2025-01-02", {dr("rent", 100), cr("bank", 100)}, "Next day");
  post("bb", "2025-01-01", {dr("meals", 700), cr("bank", 700)}, "Lunch");
  // An edit later on, and a delete that moves another entry in the book's arrays.
  Entry edited = entry("zz", "2025-01-01", {dr("bank", 1234567), cr("owner", 1234567)});
  edited.memo = "Opening balance (corrected)";
  jr.ev.add("entry.updated", base::Json(edited));
  jr.ev.add("entry.deleted", base::Json(EntryDeleted{"gone"}));
  const Book b = jr.book();

  std::vector<std::string> ids;
  for (const Entry* e : SortedEntries(b, "", "", "", "")) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"zz", "mm", "aa", "bb", "kk"}));

  auto l = AccountLedger(b, "bank", "2025-01-01", "2025-01-31").value();
  std::vector<std::pair<std::string, std::int64_t>> lines;
  for (const LedgerLine& x : l.lines) lines.emplace_back(x.entry_id, x.balance);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"zz", 1234567}, {"mm", 1010857}, {"aa", 1015857}, {"bb", 1015157}, {"kk", 1015057}}));
}

// ---- overview -------------------------------------------------------------------------------

// A module's closes move a closed year's income (and a draw) between
// equity accounts: the balance sheet and the equity statement show them
// once the year is closed and has ended by their date, and total equity
// never changes. Worked by hand: capital 10,000.00, sales 8,000.00 and a
// draw of 2,000.00 in 2024, of which the close moves 6,000.00 of income
// and the draw onto capital (14,000.00), leaving 2,000.00 retained; sales
// 7,000.00 in 2025, still open.
TEST(Reports, YearClosesMoveIncomeBetweenEquityAccounts) {
  auto journal = [](bool close_2024) {
    Journal jr(shop_chart());
    jr.post("a", "2024-01-02", {dr("bank", 1000000), cr("owner", 1000000)})
        .post("b", "2024-03-01", {dr("bank", 800000), cr("sales", 800000)})
        .post("c", "2024-05-01", {dr("draws", 200000), cr("bank", 200000)})
        .post("d", "2025-02-01", {dr("bank", 700000), cr("sales", 700000)});
    if (close_2024) jr.close(2024);
    return jr.book();
  };
  const Book closed = journal(true), open = journal(false);
  const std::vector<YearClose> closes = {
      {2024,
       {{"", "owner", 600000},
        {"draws", "owner", -200000},
        {"", "rent", 100000},      // not equity: not made
        {"", "nowhere", 100000}}},  // no such account: not made
      {2025, {{"", "owner", 700000}}},  // not closed: not made
  };
  auto sheet = [&](const Book& b, const char* as_of) {
    BalanceSheetReport bs = BalanceSheet(b, as_of, closes).value();
    EXPECT_TRUE(bs.balanced) << as_of;
    EXPECT_EQ(bs.total_equity, BalanceSheet(b, as_of).value().total_equity) << as_of;
    return bs;
  };
  auto equity_row = [](const BalanceSheetReport& bs, const char* code) -> std::int64_t {
    for (const Row& r : bs.equity)
      if (r.code == code) return r.amount;
    return -1;  // no row
  };
  auto statement = [&](const char* from, const char* to) {
    EquityStatementReport eq = EquityStatement(closed, from, to, closes).value();
    EXPECT_TRUE(eq.ties_to_balance_sheet) << from << ".." << to;
    EXPECT_EQ(eq.total_ending, EquityStatement(closed, from, to).value().total_ending);
    return eq;
  };
  auto statement_row = [](const EquityStatementReport& eq, const char* code) {
    for (const EquityRow& r : eq.rows)
      if (r.code == code) return r;
    EquityRow none;
    none.ending = -1;  // no row
    return none;
  };
  struct Case {
    const char* name;
    std::function<std::int64_t()> got;
    std::int64_t want;
  } cases[] = {
      {"inside the closed year nothing moves: capital", [&] { return equity_row(sheet(closed, "2024-12-30"), "3000"); }, 1000000},
      {"inside the closed year nothing moves: draws", [&] { return equity_row(sheet(closed, "2024-12-30"), "3100"); }, -200000},
      {"inside the closed year nothing moves: retained", [&] { return sheet(closed, "2024-12-30").retained_earnings; }, 800000},
      {"at the closed year's end: capital takes income and draw", [&] { return equity_row(sheet(closed, "2024-12-31"), "3000"); }, 1400000},
      {"at the closed year's end: the draw row is gone", [&] { return equity_row(sheet(closed, "2024-12-31"), "3100"); }, -1},
      {"at the closed year's end: retained keeps what nobody took", [&] { return sheet(closed, "2024-12-31").retained_earnings; }, 200000},
      {"a later year: the open year's income stays retained", [&] { return sheet(closed, "2025-12-31").retained_earnings; }, 900000},
      {"an open end: capital", [&] { return equity_row(sheet(closed, ""), "3000"); }, 1400000},
      {"a year not closed moves nothing", [&] { return equity_row(sheet(open, "2025-12-31"), "3000"); }, 1000000},
      {"a year not closed: flagged so", [&] { return static_cast<std::int64_t>(sheet(open, "").closed_into_accounts); }, 0},
      {"moves made: flagged so", [&] { return static_cast<std::int64_t>(sheet(closed, "").closed_into_accounts); }, 1},
      {"equity of the next year: capital opens with the close", [&] { return statement_row(statement("2025-01-01", "2025-12-31"), "3000").beginning; }, 1400000},
      {"equity of the next year: no draws row", [&] { return statement_row(statement("2025-01-01", "2025-12-31"), "3100").ending; }, -1},
      {"equity of the next year: retained opens with the rest", [&] { return ClosedYearsRow(statement("2025-01-01", "2025-12-31")).beginning; }, 200000},
      {"equity of the closed year: capital's increase", [&] { return statement_row(statement("2024-01-01", "2024-12-31"), "3000").increase; }, 1600000},
      {"equity of the closed year: capital's decrease", [&] { return statement_row(statement("2024-01-01", "2024-12-31"), "3000").decrease; }, 200000},
      {"equity of the closed year: the draw closed", [&] { return statement_row(statement("2024-01-01", "2024-12-31"), "3100").increase; }, 200000},
      {"equity of the closed year: out of not yet closed", [&] { return statement("2024-01-01", "2024-12-31").retained.decrease; }, 600000},
      {"equity of the closed year: not yet closed ends", [&] { return statement("2024-01-01", "2024-12-31").retained.ending; }, 200000},
      {"equity across the year end: retained takes the rest", [&] { return ClosedYearsRow(statement("2024-01-01", "2025-12-31")).increase; }, 200000},
      {"equity across the year end: capital ends", [&] { return statement_row(statement("2024-01-01", "2025-12-31"), "3000").ending; }, 1400000},
      {"equity with an open start: capital ends", [&] { return statement_row(statement("", "2025-12-31"), "3000").ending; }, 1400000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got(), c.want) << c.name;

  EXPECT_TRUE(base::Json(sheet(closed, ""))["closed_into_accounts"].get<bool>());
  EXPECT_FALSE(base::Json(sheet(open, "")).contains("closed_into_accounts"));
  // The JSON a module writes them in reads back; anything else is refused.
  base::Json j = base::Json::array();
  for (const YearClose& c : closes) j.push_back(base::Json(c));
  auto back = YearClosesOf(j).value();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].moves[1].from, "draws");
  EXPECT_EQ(back[0].moves[1].amount, -200000);
  for (const char* bad : {R"({})", R"([{"year":"2024","moves":[]}])", R"([{"year":2024,"moves":[{"from":"","to":"x"}]}])"}) {
    auto r = YearClosesOf(base::Json::parse(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().key(), "err.bad_request");
  }
}

TEST(Overview, EmptyYearCarriesBalances) {
  std::vector<Account> chart = shop_chart();
  chart.push_back(named("old", "1020", "asset", "Closed till"));
  chart.back().active = false;
  Book b = Journal(chart)
               .post("e1", "2023-05-01", {dr("bank", 50000), cr("card", 50000)})
               .post("e2", "2025-05-01", {dr("bank", 1), cr("sales", 1)})
               .book();
  auto ov = Overview(b, 2024);
  ASSERT_TRUE(ov.has_value());
  base::Json j(*ov);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"year", "total_cash", "income", "expenses", "net_income", "months",
                                               "top_expenses", "cash_accounts", "liabilities", "recent",
                                               "entry_count"}));
  EXPECT_EQ(j["year"], 2024);
  ASSERT_EQ(j["months"].size(), 12u);
  EXPECT_EQ(base::json::encode(j["months"][11]).value(), R"({"month":12,"income":0,"expense":0})");
  EXPECT_TRUE(j["top_expenses"].is_null());
  EXPECT_TRUE(j["recent"].is_null());
  EXPECT_EQ(j["entry_count"], 0);
  EXPECT_EQ(j["income"], 0);
  // Active cash accounts show, the inactive empty one does not.
  EXPECT_EQ(row_codes(ov->cash_accounts), (std::vector<std::string>{"1000", "1010"}));
  EXPECT_EQ(ov->cash_accounts[0].amount, 50000);
  EXPECT_EQ(ov->total_cash, 50000);
  EXPECT_EQ(row_codes(ov->liabilities), std::vector<std::string>{"2100"});
  EXPECT_EQ(ov->liabilities[0].amount, 50000);
}

TEST(Overview, MonthsTopExpensesAndRecent) {
  std::vector<Account> chart = shop_chart();
  for (int i = 1; i <= 9; ++i) chart.push_back(named(fmt::format("x{}", i), fmt::format("70{}", i), "expense", "X"));
  Journal jr(chart);
  jr.post("prior", "2023-12-31", {dr("rent", 999999), cr("cash", 999999)});
  for (int i = 1; i <= 9; ++i)
    jr.post(fmt::format("m{}", i), fmt::format("2024-{:02d}-15", i),
            {dr(fmt::format("x{}", i), i * 100), cr("cash", i * 100)});
  jr.post("sale", "2024-03-02", {dr("cash", 50000), cr("sales", 50000)})
      .post("refund", "2024-03-20", {dr("cash", 100), cr("x3", 100)})       // x3 ends the year at 200
      .post("zero", "2024-04-01", {dr("x4", 0), dr("rent", 10), cr("cash", 10)})
      .post("neg", "2024-05-01", {dr("cash", 600), cr("x5", 600)})  // x5 ends at -100: not listed
      .post("late", "2024-12-31", {dr("meals", 50), cr("cash", 50)});
  Book b = jr.book();
  auto ov = Overview(b, 2024).value();
  EXPECT_EQ(ov.entry_count, 14);
  EXPECT_EQ(ov.months[2].income, 50000);
  EXPECT_EQ(ov.months[2].expense, 300 - 100);
  EXPECT_EQ(ov.months[4].expense, 500 - 600);
  EXPECT_EQ(ov.income, 50000);
  EXPECT_EQ(ov.expenses, 4500 - 100 - 600 + 10 + 50);
  EXPECT_EQ(ov.net_income, ov.income - ov.expenses);
  ASSERT_EQ(ov.top_expenses.size(), 8u);
  EXPECT_EQ(row_codes(ov.top_expenses),
            (std::vector<std::string>{"709", "708", "707", "706", "704", "702", "703", "701"}));
  ASSERT_EQ(ov.recent.size(), 8u);
  EXPECT_EQ(ov.recent[0].id, "late");
  EXPECT_EQ(ov.recent[1].id, "m9");
  EXPECT_EQ(ov.recent[7].id, "m4");
  EXPECT_EQ(ov.cash_accounts[1].code, "1010");
  EXPECT_EQ(ov.cash_accounts[1].amount, -999999 - 4500 + 50000 + 100 + 600 - 10 - 50);
}

TEST(Overview, RecentTakesTheLatestEightNewestFirst) {
  Journal jr(shop_chart());
  for (int i = 1; i <= 12; ++i)
    jr.post(fmt::format("e{}", i), fmt::format("2024-{:02d}-01", 13 - i), {dr("meals", 1), cr("cash", 1)});
  jr.post("same-day", "2024-12-01", {dr("meals", 1), cr("cash", 1)});
  auto ov = Overview(jr.book(), 2024).value();
  std::vector<std::string> got;
  for (const Entry& e : ov.recent) got.push_back(e.id);
  EXPECT_EQ(got, (std::vector<std::string>{"same-day", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}));
  EXPECT_EQ(base::Json(ov)["recent"][0]["id"], "same-day");
}

TEST(Reports, MalformedDatesNeverBreakThem) {
  Journal jr(shop_chart());
  jr.post("good", "2024-03-01", {dr("cash", 100), cr("sales", 100)});
  for (const char* date : {"2024-1-05", "2024", "", "2024-1"})
    jr.post(fmt::format("bad{}", date), date, {dr("cash", 7), cr("sales", 7)});
  Book b = jr.book();
  auto ov = Overview(b, 2024).value();
  EXPECT_EQ(ov.entry_count, 1);  // the dates without a month are left out
  EXPECT_EQ(ov.income, 100);
  ASSERT_EQ(ov.recent.size(), 1u);
  EXPECT_EQ(ov.recent[0].id, "good");
  // The other reports compare the texts and do not fail.
  EXPECT_TRUE(TrialBalance(b, "").has_value());
  EXPECT_TRUE(BalanceSheet(b, "2024-12-31").has_value());
  EXPECT_TRUE(CashFlow(b, "2024-01-01", "2024-12-31").has_value());
  EXPECT_TRUE(EquityStatement(b, "2024-01-01", "").has_value());
  EXPECT_TRUE(AccountLedger(b, "cash", "2024-01-01", "").has_value());
  EXPECT_EQ(SortedEntries(b, "", "", "", "").size(), 5u);
}

TEST(Reports, SumsThatOverflowFailInsteadOfWrapping) {
  const std::int64_t big = INT64_MAX / 2 + 1;
  Book b = Journal(shop_chart())
               .post("e1", "2024-01-01", {dr("cash", big), cr("sales", big)})
               .post("e2", "2024-01-02", {dr("cash", big), cr("sales", big)})
               .book();
  auto status = [](const auto& r) -> base::Status {
    if (r) return {};
    return std::unexpected(r.error());
  };
  std::vector<std::pair<const char*, base::Status>> results = {
      {"balance", status(Balance(b, "cash", "", ""))},
      {"trial", status(TrialBalance(b, ""))},
      {"income", status(IncomeStatement(b, "", ""))},
      {"balance sheet", status(BalanceSheet(b, ""))},
      {"ledger", status(AccountLedger(b, "cash", "", ""))},
      {"tax lines", status(TaxLineTotals(b, "", ""))},
      {"cash flow", status(CashFlow(b, "", ""))},
      {"equity", status(EquityStatement(b, "", ""))},
      {"overview", status(Overview(b, 2024))},
  };
  for (const auto& [name, r] : results) {
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "amount overflow") << name;
  }
}

}  // namespace
}  // namespace qv::ledger
