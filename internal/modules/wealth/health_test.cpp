#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/wealth/internal.h"
#include "internal/modules/wealth/test_book.h"
#include "internal/taxdata/taxdata.h"

namespace qv::wealth {
namespace {

using base::Json;
using testing::TestBook;
using testing::ThisYear;

constexpr std::int64_t kDollar = 100;

HealthReport Checkup(const TestBook& b, base::Time now = testing::kNow) {
  auto r = Health(b.Ctx(now));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : HealthReport{};
}

// The check with that key, or an empty one with the key "absent".
Check Find(const HealthReport& h, std::string_view key) {
  for (const auto& c : h.checks)
    if (c.key == key) return c;
  return Check{"absent", {}, "", "", {}};
}

std::vector<std::string> Keys(const HealthReport& h) {
  std::vector<std::string> out;
  for (const auto& c : h.checks) out.push_back(c.key);
  return out;
}

std::string Member(std::string name, std::string rel, std::string dob, Json flags = Json::object(),
                   Json years = Json::object()) {
  return Json{{"name", name}, {"rel", rel}, {"dob", dob}, {"flags", flags}, {"years", years}}.dump();
}

// ---- number texts ----------------------------------------------------------------------------

TEST(HealthTexts, NumbersAndMoney) {
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {f0(2.5), "3"},
      {f0(-2.5), "-3"},
      {f0(0.4), "0"},
      {f0(-0.4), "0"},
      {f0(1234.5), "1235"},
      {f0(1e20), "100000000000000000000"},
      {f1(3.25), "3.3"},
      {f1(4.0), "4"},
      {f1(0.375), "0.4"},
      {f1(8.25), "8.3"},
      {f1(-0.04), "0"},
      {f1(12.34), "12.3"},
      {f1(1e8), "100000000"},
      {f1(-2.25), "-2.3"},
      {moneySym("$", -1234.4), "-$1,234"},
      {moneySym("$", 0), "$0"},
      {moneySym("NT$", 999.5), "NT$1,000"},
      {moneySym("¥", 1234567.89), "¥1,234,568"},
      {moneySym("$", -0.3), "-$0"},
      {moneySym("C$", 100), "C$100"},
      {moneySym("$", 123456), "$123,456"},
      {currencySym("TWD"), "NT$"},
      {currencySym("CNY"), "¥"},
      {currencySym("CAD"), "C$"},
      {currencySym("USD"), "$"},
      {currencySym("EUR"), "$"},
      {currencySym(""), "$"},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(HealthTexts, RetirementGuidelineByAge) {
  const std::vector<std::pair<int, double>> cases = {
      {10, 0},   {22, 0},   {24, 0.25}, {25, 0.375},           {30, 1},  {33, 1.6}, {40, 3},
      {47, 4.8}, {52, 6.4}, {60, 8},    {64, 8 + 2.0 * 4 / 7}, {67, 10}, {70, 10},  {99, 10}};
  for (auto [age, want] : cases) EXPECT_NEAR(retireMultiple(age), want, 1e-12) << "age " << age;
  EXPECT_EQ(f1(retireMultiple(25)), "0.4");
  EXPECT_EQ(f1(retireMultiple(52)), "6.4");
}

// ---- score and order --------------------------------------------------------------------------

std::vector<Check> Statuses(std::vector<std::string> list) {
  std::vector<Check> out;
  for (size_t i = 0; i < list.size(); ++i) out.push_back(Check{std::to_string(i), {}, list[i], "", {}});
  return out;
}

TEST(HealthScore, PointsOverCountedChecks) {
  struct Case {
    std::vector<std::string> statuses;
    int score;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"info", "info"}, 0},
      {{"warn"}, 0},
      {{"good", "ok", "warn"}, 50},
      {{"ok", "ok", "good", "info", "info"}, 67},  // 4 of 6
      {{"good", "good", "good", "ok"}, 88},        // 87.5 rounds up
      {{"good", "info"}, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(healthScore(Statuses(c.statuses)), c.score) << ::testing::PrintToString(c.statuses);
}

TEST(HealthScore, StableOrderWithInfoBetweenOkAndGood) {
  auto checks = Statuses({"good", "info", "ok", "warn", "info", "ok", "good", "warn"});
  orderChecks(checks);
  std::vector<std::string> got;
  for (const auto& c : checks) got.push_back(c.key + ":" + c.status);
  EXPECT_EQ(got,
            (std::vector<std::string>{"3:warn", "7:warn", "2:ok", "5:ok", "1:info", "4:info", "0:good", "6:good"}));
}

// ---- the twelve-month window ------------------------------------------------------------------

TEST(HealthWindow, BothEndsIncludedAndSavingsLeftOut) {
  TestBook b;
  // kNow is 2025-06-15 everywhere but in zones more than 9 hours east of UTC.
  ASSERT_EQ(testing::kNow.local().date(), "2025-06-15") << "the test assumes a zone west of UTC+9";
  b.Post("1000", "4100", 100'000 * kDollar, "2024-06-15");
  b.Post("1000", "4100", 1 * kDollar, "2024-06-14");  // the day before the window
  b.Post("1000", "4110", 50 * kDollar, "2025-06-15");
  b.Post("1000", "4100", 7 * kDollar, "2025-06-16");  // after the request date
  b.Post("6100", "1000", 2'000 * kDollar, "2024-06-15");
  b.Post("6200", "1000", 300 * kDollar, "2025-06-15");
  b.Post("5600", "1000", 9'000 * kDollar);  // tax withheld
  b.Post("5510", "1000", 4'000 * kDollar);  // HSA
  b.Post("5520", "1000", 7'000 * kDollar);  // traditional IRA
  b.Post("5100", "1000", 600 * kDollar);    // medical: spending
  b.Post("1000", "6100", 100 * kDollar);    // a refund lowers spending

  auto f = last12(b.book(), testing::kNow);
  ASSERT_TRUE(f.has_value());
  EXPECT_DOUBLE_EQ(f->income, 100'050);
  EXPECT_DOUBLE_EQ(f->spending, 2'800);
  HealthReport h = Checkup(b);
  EXPECT_DOUBLE_EQ(h.income_12m, 100'050);
  EXPECT_DOUBLE_EQ(h.spend_12m, 2'800);
}

TEST(HealthWindow, LeapDayLooksBackToTheFirstOfMarch) {
  TestBook b;
  b.Post("6100", "1000", 1 * kDollar, "2027-02-28");
  b.Post("6100", "1000", 10 * kDollar, "2027-03-01");
  b.Post("6100", "1000", 100 * kDollar, "2028-02-29");
  b.Post("6100", "1000", 1000 * kDollar, "2028-03-01");
  // Noon in UTC is 29 February in every zone within eleven hours of it.
  auto at = base::Time::from_unix(base::date_days({2028, 2, 29}) * 86'400 + 12 * 3600);
  ASSERT_EQ(at.local().date(), "2028-02-29");
  auto f = last12(b.book(), at);
  ASSERT_TRUE(f.has_value());
  EXPECT_DOUBLE_EQ(f->spending, 110);
}

// ---- the checks ---------------------------------------------------------------------------------

TEST(HealthCheck, EmptyBook) {
  TestBook b;
  HealthReport h = Checkup(b);
  EXPECT_EQ(h.score, 67);
  EXPECT_EQ(Keys(h), (std::vector<std::string>{"estate", "insurance", "emergency", "plan", "debt"}));
  std::vector<std::string> values, statuses;
  for (const auto& c : h.checks) {
    values.push_back(c.value);
    statuses.push_back(c.status);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"—", "—", "$0", "100%", "0%"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "ok", "info", "info", "good"}));
  EXPECT_EQ(h.note.en,
            "These checks are general information based on your books and inputs — not investment, tax or legal "
            "advice.");
  EXPECT_EQ(h.note.zh, "体检结果是根据你记的账和填的资料做的一般性参考，不是投资、税务或法律建议。");
  EXPECT_EQ(Find(h, "emergency").advice.en, "Record a few months of spending to measure this");
  EXPECT_EQ(Find(h, "plan").advice.en, "Enter retirement spending in the wealth plan to test this");
  EXPECT_EQ(Find(h, "debt").advice.en, "Debt level looks healthy");
  EXPECT_TRUE(Find(h, "estate").advice.en.starts_with("No will / trust on file. At minimum consider a will"));
  EXPECT_EQ(h.income_12m, 0);
  EXPECT_EQ(h.net_worth, 0);
}

TEST(HealthCheck, EmergencyFundInMonthsOfSpending) {
  struct Case {
    std::string country, cash_code;
    std::int64_t cash;  // dollars, after a year of 24,000 spending
    std::string status, value, advice_en, advice_zh_end;
  };
  const std::vector<Case> cases = {
      {"US", "1000", 10'000, "ok", "5 mo", "Over 3 months; with variable or single income, consider 6 months", ""},
      {"US", "1010", 5'000, "warn", "2.5 mo",
       "Consider building 3–6 months of expenses ($6,000–$12,000) in high-yield savings or short T-bills such as SGOV",
       "（约 $6,000–$12,000），放在高息储蓄或 SGOV 这类短期国债"},
      {"US", "1050", 12'000, "good", "6 mo", "Emergency fund looks solid", ""},
      {"US", "1000", 48'000, "good", "24 mo", "Emergency fund looks solid", ""},
      {"US", "1000", 50'000, "ok", "25 mo", "Cash exceeds two years of expenses; the excess could be invested", ""},
      {"TW", "1000", 1'000, "warn", "0.5 mo",
       "Consider building 3–6 months of expenses (NT$6,000–NT$12,000) in demand or time deposits (breakable anytime)",
       "放在活存或定存（可随时解约的定储）"},
      {"CA", "1000", 0, "warn", "0 mo",
       "Consider building 3–6 months of expenses (C$6,000–C$12,000) in a high-interest savings account or cash / "
       "T-bill ETFs inside a TFSA",
       ""},
      // The wallet accounts of mainland books count as cash.
      {"CN", "1030", 7'000, "ok", "3.5 mo", "Over 3 months; with variable or single income, consider 6 months", ""},
      {"CN", "1020", 2'000, "warn", "1 mo",
       "Consider building 3–6 months of expenses (¥6,000–¥12,000) in demand deposits, money-market funds (Yu'E Bao, "
       "LingQianTong) or short time deposits",
       "放在活期、货币基金（余额宝、零钱通）或短期定存"},
  };
  for (const auto& c : cases) {
    TestBook b(c.country);
    b.Post(c.cash_code, "3000", (c.cash + 24'000) * kDollar);
    b.Post("6100", c.cash_code, 24'000 * kDollar, "2024-12-01");
    Check e = Find(Checkup(b), "emergency");
    std::string name = c.country + " " + std::to_string(c.cash);
    EXPECT_EQ(e.status, c.status) << name;
    EXPECT_EQ(e.value, c.value) << name;
    EXPECT_EQ(e.advice.en, c.advice_en) << name;
    if (!c.advice_zh_end.empty()) {
      EXPECT_TRUE(e.advice.zh.ends_with(c.advice_zh_end)) << name << ": " << e.advice.zh;
    }
  }
}

TEST(HealthCheck, SavingsRateCountsPayrollRetirementSavings) {
  struct Case {
    std::int64_t spend;
    std::string k401;  // this year's deferral of the owner
    std::string status, value;
  };
  const std::vector<Case> cases = {
      {95'000, "0", "warn", "5%"}, {95'000, "10000", "ok", "13.6%"},  // (5,000 + 10,000) / 110,000
      {85'000, "0", "ok", "15%"},  {80'000, "0", "good", "20%"},     {130'000, "0", "warn", "-30%"},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("member", "me",
              Member("Ann", "self", "", Json::object(), Json{{std::to_string(ThisYear()), {{"k401", c.k401}}}}));
    b.Post("1000", "4100", 100'000 * kDollar).Post("6000", "1000", c.spend * kDollar);
    Check s = Find(Checkup(b), "savings");
    EXPECT_EQ(s.status, c.status) << c.spend << " " << c.k401;
    EXPECT_EQ(s.value, c.value) << c.spend << " " << c.k401;
  }
  TestBook b;
  b.Post("1000", "4100", 100'000 * kDollar).Post("6000", "1000", 99'000 * kDollar);
  Check s = Find(Checkup(b), "savings");
  EXPECT_EQ(s.advice.en,
            "Low savings rate; a common target is 15–20% of income — raising 401(k) contributions is an "
            "easy start");
  EXPECT_EQ(s.advice.zh, "储蓄率偏低；常见的目标是收入的 15–20%，可以考虑先从提高 401(k) 供款开始");
  TestBook tw("TW");
  tw.Post("1000", "4100", 100'000 * kDollar).Post("6000", "1000", 99'000 * kDollar);
  EXPECT_TRUE(
      Find(Checkup(tw), "savings").advice.en.ends_with("(up to 6%, excluded from taxable salary) is an easy start"));
  // Without income there is no rate to tell.
  TestBook none;
  none.Post("6000", "1000", 10 * kDollar);
  EXPECT_EQ(Find(Checkup(none), "savings").key, "absent");
}

// A loan of the book with the US personal chart's auto-loan and interest accounts.
std::string Loan(std::string name, double rate, bool active) {
  return Json{
      {"name", name}, {"lender", "Bank"},      {"kind", "auto"},        {"principal", "20000"},    {"rate", rate},
      {"months", 60}, {"first", "2025-01-01"}, {"liability", "id2200"}, {"int_account", "id5300"}, {"active", active}}
      .dump();
}

TEST(HealthCheck, DebtCardFirstThenHighRateLoansThenRatio) {
  // A card balance owed, however small the ratio.
  TestBook card;
  card.Post("1000", "3000", 500'000 * kDollar).Post("6800", "2000", 150'040);
  card.MustPut("loan", "car", Loan("Car", 9, true));
  Check d = Find(Checkup(card), "debt");
  EXPECT_EQ(d.status, "warn");
  EXPECT_EQ(d.value, "0%");
  EXPECT_EQ(d.advice.en, "Credit card balance $1,500: card interest is usually 20%+, consider paying it off first");
  EXPECT_EQ(d.advice.zh, "信用卡有余额 $1,500：信用卡利息通常 20% 以上，可以考虑优先还清");

  // Paid off in full: no card warning; the active loans at 7 % and more are named.
  card.Post("2000", "1000", 150'040);
  card.MustPut("loan", "boat", Loan("Boat", 8.25, true));
  card.MustPut("loan", "old", Loan("Old", 12, false));
  card.MustPut("loan", "cheap", Loan("Cheap", 6.99, true));
  card.MustPut("loan", "edge", Loan("Edge", 7, true));
  d = Find(Checkup(card), "debt");
  EXPECT_EQ(d.status, "ok");
  EXPECT_EQ(d.advice.en, "High-rate loans (Car 9%；Boat 8.3%；Edge 7%): extra payments earn that rate risk-free");
  EXPECT_EQ(d.advice.zh, "高利率贷款（Car 9%；Boat 8.3%；Edge 7%）：提前还款相当于无风险的同等回报");

  struct Case {
    std::int64_t assets, debts;
    std::string status, value;
  };
  const std::vector<Case> cases = {
      {100'000, 51'000, "ok", "51%"}, {100'000, 50'000, "good", "50%"}, {0, 10'000, "good", "0%"},
      {200'000, 1'000, "good", "1%"}, {80'000, 100'000, "ok", "125%"},
  };
  for (const auto& c : cases) {
    TestBook b;
    if (c.assets) b.Post("1500", "3000", c.assets * kDollar);
    b.Post("3000", "2100", c.debts * kDollar);
    Check r = Find(Checkup(b), "debt");
    EXPECT_EQ(r.status, c.status) << c.assets << "/" << c.debts;
    EXPECT_EQ(r.value, c.value) << c.assets << "/" << c.debts;
  }
}

TEST(HealthCheck, RetirementProgressNeedsAKnownWorkingAge) {
  struct Case {
    int age;
    std::int64_t held;  // liquid assets after a year's income of 100,000
    std::string status, value;
  };
  const std::vector<Case> cases = {
      {24, 0, "", ""},  // too young
      {70, 0, "", ""},  // retired
      {25, 100'000, "good", "1× / 0.4×"},
      {40, 150'000, "warn", "1.5× / 3×"},
      {40, 180'000, "ok", "1.8× / 3×"},
      {40, 300'000, "good", "3× / 3×"},
      {52, 600'000, "ok", "6× / 6.4×"},
      {69, 100'000, "warn", "1× / 10×"},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("member", "me", Member("Ann", "self", std::to_string(ThisYear() - c.age) + "-01-01"));
    b.Post("1000", "4100", 100'000 * kDollar);
    if (c.held > 100'000) b.Post("1100", "3000", (c.held - 100'000) * kDollar);
    Check r = Find(Checkup(b), "retire");
    if (c.status.empty()) {
      EXPECT_EQ(r.key, "absent") << c.age;
      continue;
    }
    EXPECT_EQ(r.status, c.status) << c.age;
    EXPECT_EQ(r.value, c.value) << c.age;
  }
  // An assumed age gives no guideline to compare with.
  TestBook assumed;
  assumed.Post("1000", "4100", 100'000 * kDollar);
  EXPECT_EQ(Find(Checkup(assumed), "retire").key, "absent");

  TestBook behind;
  behind.MustPut("wealthplan", "main", R"({"birth_year":)" + std::to_string(ThisYear() - 40) + "}");
  behind.Post("1000", "4100", 100'000 * kDollar);
  Check r = Find(Checkup(behind), "retire");
  EXPECT_EQ(r.status, "warn");
  EXPECT_EQ(r.advice.en,
            "Behind a common guideline (3× income); consider saving more — the wealth plan shows how much");
}

TEST(HealthCheck, PlanSuccessFromTheSimulation) {
  TestBook rich;
  rich.MustPut("wealthplan", "main", R"({"birth_year":1960,"start":"10000000","spend":"10000","end_age":90})");
  Check p = Find(Checkup(rich), "plan");
  EXPECT_EQ(p.status, "good");
  EXPECT_EQ(p.value, "100%");
  EXPECT_EQ(p.advice.en, "In most scenarios the money lasts to age 90");
  EXPECT_EQ(p.advice.zh, "按目前的计划，大多数情况下钱够用到 90 岁");

  // The check runs 2000 paths with seed 7, whatever the plan's own number.
  TestBook poor;
  poor.MustPut("wealthplan", "main", R"({"birth_year":1960,"start":"100000","spend":"60000","sims":10})");
  p = Find(Checkup(poor), "plan");
  auto [plan, a] = GetPlan(poor.Ctx()).value();
  a.sims = 2000;
  Simulation sim = MonteCarlo(7, a);
  EXPECT_EQ(p.value, f0(sim.success_rate) + "%");
  EXPECT_LT(sim.success_rate, 70);
  EXPECT_EQ(p.status, "warn");
  EXPECT_EQ(p.advice.en, "Low success rate: consider saving more, retiring later or spending less");
}

// A brokerage account with one buy per symbol at 1 dollar a share, valued at
// the stored price.
void Hold(TestBook& b, const std::vector<std::pair<std::string, double>>& values) {
  if (!b.book().RecRaw("invacct", "br")) b.MustPut("invacct", "br", R"({"name":"Broker"})");
  int n = 0;
  for (const auto& [sym, value] : values) {
    std::string id = "t" + std::to_string(b.book().last_seq()) + "_" + std::to_string(n++);
    b.MustPut(
        "trade", id,
        Json{{"account", "br"}, {"date", "2024-01-02"}, {"action", "buy"}, {"symbol", sym}, {"qty", 1}, {"amount", "1"}}
            .dump());
    b.MustPut("price", sym, Json{{"price", value}}.dump());
  }
}

TEST(HealthCheck, ConcentrationOfHoldings) {
  struct Case {
    std::string country;
    std::vector<std::pair<std::string, double>> holdings;
    std::string status, value;
  };
  const std::vector<Case> cases = {
      {"US", {{"VOO", 900}, {"ACME", 100}}, "good", "VOO 90%"},
      {"US", {{"ACME", 210}, {"B", 200}, {"C", 200}, {"D", 200}, {"E", 190}}, "warn", "ACME 21%"},
      {"US", {{"A", 200}, {"B", 200}, {"C", 200}, {"D", 200}, {"E", 200}}, "good", "A 20%"},
      {"US", {{"ZED", 500}, {"ABC", 500}}, "warn", "ABC 50%"},  // a tie goes to the first symbol
      {"TW", {{"0050", 700}, {"2330", 300}}, "good", "0050 70%"},
      {"US", {{"ACME", 0}}, "", ""},  // no price, no value: no check
  };
  for (const auto& c : cases) {
    TestBook b(c.country);
    Hold(b, c.holdings);
    Check r = Find(Checkup(b), "concentration");
    std::string name = c.country + " " + (c.holdings.empty() ? "" : c.holdings[0].first);
    if (c.status.empty()) {
      EXPECT_EQ(r.key, "absent") << name;
      continue;
    }
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.value, c.value) << name;
  }
  // Two lots of one symbol add up and outweigh a larger single lot.
  TestBook lots;
  Hold(lots, {{"ACME", 400}, {"VOO", 700}, {"ACME", 400}});
  EXPECT_EQ(Find(Checkup(lots), "concentration").value, "ACME 53%");

  TestBook one;
  Hold(one, {{"ACME", 210}, {"B", 200}, {"C", 200}, {"D", 200}, {"E", 190}});
  Check w = Find(Checkup(one), "concentration");
  EXPECT_EQ(w.advice.en,
            "ACME is 21% of investments: concentrated; consider diversifying — long-term gains are also "
            "ideal to give to a DAF");
  EXPECT_EQ(w.advice.zh, "ACME 占投资的 21%：单一股票风险较大，可以考虑分散；长期盈利的部分也很适合捐给 DAF");
  TestBook ca("CA");
  Hold(ca, {{"SHOP", 600}, {"XIC", 400}});
  w = Find(Checkup(ca), "concentration");
  EXPECT_EQ(w.advice.en,
            "SHOP is 60% of investments: concentrated; consider diversifying, e.g. with a broad index fund");
}

// The Stocks page's lots count at their stored prices, in the plan's
// investable wealth and in net worth, beside the books' balances; where the
// books' brokerage account carries the same lots (at cost), that part of
// it gives way to their value, so no lot counts twice. 1,000 MSFT bought
// for 30,000 at 240 and 1,000 VTI bought for 10,000 at 14.52: 254,520.
TEST(HealthCheck, HoldingsCountAtTheirPricesBesideTheBooks) {
  struct Case {
    const char* name;
    std::int64_t brokerage;  // the books' "1100", dollars
    bool unpriced;           // a third lot, of 5,000, without a price
    double liquid;
  } cases[] = {
      {"the books without the lots", 0, false, 20'000 + 254'520},
      {"the books carry them at cost", 40'000, false, 20'000 + 254'520},
      {"with cash in the account beside them", 45'000, false, 20'000 + 5'000 + 254'520},
      {"a lot without a price is the books' alone", 45'000, true, 20'000 + 5'000 + 254'520},
      {"the books carry part of them", 10'000, false, 20'000 + 254'520},
  };
  for (const Case& c : cases) {
    TestBook b;
    b.Post("1000", "3000", 20'000 * kDollar);
    if (c.brokerage) b.Post("1100", "3000", c.brokerage * kDollar);
    b.MustPut("invacct", "br", R"({"name":"Broker","basis_reported":true})");
    b.MustPut("trade", "m", R"({"account":"br","date":"2010-03-01","action":"buy","symbol":"MSFT","qty":1000,"amount":"30000"})");
    b.MustPut("trade", "v", R"({"account":"br","date":"2018-03-01","action":"buy","symbol":"VTI","qty":1000,"amount":"10000"})");
    b.MustPut("price", "MSFT", R"({"price":240})").MustPut("price", "VTI", R"({"price":14.52})");
    if (c.unpriced)
      b.MustPut("trade", "x", R"({"account":"br","date":"2019-03-01","action":"buy","symbol":"XYZ","qty":10,"amount":"5000"})");
    const HealthReport h = Checkup(b);
    EXPECT_DOUBLE_EQ(h.liquid, c.liquid) << c.name;
    EXPECT_DOUBLE_EQ(h.net_worth, c.liquid) << c.name;
    const Json plan = b.Calc("wealth_plan");
    EXPECT_EQ(plan["assumptions"]["start_auto"], c.liquid) << c.name;
    EXPECT_EQ(plan["assumptions"]["start"], c.liquid) << c.name;
    EXPECT_EQ(plan["assumptions"]["start_stocks"], 254'520) << c.name;
    EXPECT_EQ(Find(h, "concentration").value, "MSFT 94%") << c.name;
  }
}

TEST(HealthCheck, TaxAdvantagedRoomOfOwnerAndSpouse) {
  const int y = ThisYear();
  const taxdata::Limits lim = taxdata::Lim(y).value;
  const std::string ys = std::to_string(y);
  auto born = [&](int age) { return std::to_string(y - age) + "-03-01"; };

  // Wages for the self in the books: compensation for an IRA.
  auto paid = [&ys](TestBook& t) { t.Post("1000", "4100", 100'000 * kDollar, ys + "-03-01"); };

  // The owner has used everything; the spouse, 61 with a workplace plan, has
  // entered nothing and takes the larger catch-up of ages 60 to 63. Bo has
  // no pay of his own: on the joint return Ann's makes room for his IRA.
  TestBook b;
  paid(b);
  b.MustPut("member", "me",
            Member("Ann", "self", born(45), Json{{"workplace_plan", true}},
                   Json{{ys, {{"k401", "1000000"}, {"ira_trad", "3000"}, {"ira_roth", "100000"}}}}));
  b.MustPut("member", "sp", Member("Bo", "spouse", born(61), Json{{"workplace_plan", true}}));
  Check t = Find(Checkup(b), "taxadv");
  double k401 = lim.K401 + lim.K4016063, ira = lim.IRA + lim.IRACatch;
  EXPECT_EQ(t.status, "ok");
  EXPECT_EQ(t.value, moneySym("$", k401 + ira));
  EXPECT_EQ(t.advice.en, "Room left this year: Bo 401(k) " + moneySym("$", k401) + "；Bo IRA " + moneySym("$", ira) +
                             " (based on contributions entered on the household page)");
  EXPECT_EQ(t.advice.zh, "今年还可以存：Bo 401(k) " + moneySym("$", k401) + "；Bo IRA " + moneySym("$", ira) +
                             "（以家庭成员页填写的供款为准）");

  struct Case {
    int age;
    Json flags;
    Json entered;
    double room;
  };
  const std::vector<Case> cases = {
      {40, Json::object(), Json::object(), lim.IRA},
      {50, Json{{"workplace_plan", true}}, Json::object(), lim.K401 + lim.K401Catch + lim.IRA + lim.IRACatch},
      {64, Json{{"workplace_plan", true}}, Json{{"k401", "5000"}},
       lim.K401 + lim.K401Catch - 5000 + lim.IRA + lim.IRACatch},
      {56, Json{{"hdhp", "family"}}, Json{{"hsa", "1000"}},
       lim.IRA + lim.IRACatch + lim.HSAFamily + lim.HSACatch - 1000},
      {54, Json{{"hdhp", "self"}}, Json::object(), lim.IRA + lim.IRACatch + lim.HSASelf},
      // No birth date: age -1, no catch-up.
      {-1, Json{{"workplace_plan", true}}, Json::object(), lim.K401 + lim.IRA},
  };
  for (const auto& c : cases) {
    TestBook one;
    paid(one);
    one.MustPut("member", "me", Member("Ann", "self", c.age < 0 ? "" : born(c.age), c.flags, Json{{ys, c.entered}}));
    EXPECT_EQ(Find(Checkup(one), "taxadv").value, moneySym("$", c.room)) << c.age << " " << c.flags.dump();
  }

  // Spouses with family coverage share one family limit (Pub 969), each
  // with their own catch-up from 55; two self-only plans keep their own.
  struct Couple {
    int me_age, sp_age;
    const char* me_plan;
    const char* sp_plan;
    const char* me_hsa;
    const char* sp_hsa;
    std::string hsa;  // the HSA items of the advice
  };
  const std::vector<Couple> couples = {
      {40, 40, "family", "family", "0", "0", "Ann / Bo HSA " + moneySym("$", lim.HSAFamily)},
      {55, 40, "family", "family", "0", "0", "Ann / Bo HSA " + moneySym("$", lim.HSAFamily + lim.HSACatch)},
      {54, 40, "family", "family", "0", "0", "Ann / Bo HSA " + moneySym("$", lim.HSAFamily)},
      {56, 58, "family", "family", "2000", "1000",
       "Ann / Bo HSA " + moneySym("$", lim.HSAFamily + 2 * lim.HSACatch - 3000)},
      {40, 40, "family", "self", "0", "0", "Ann / Bo HSA " + moneySym("$", lim.HSAFamily)},
      {40, 40, "self", "self", "0", "0",
       "Ann HSA " + moneySym("$", lim.HSASelf) + "；Bo HSA " + moneySym("$", lim.HSASelf)},
      {40, 40, "family", "", "0", "0", "Ann HSA " + moneySym("$", lim.HSAFamily)},
  };
  for (const auto& c : couples) {
    TestBook two;
    const Json full = {{"ira_roth", modules::Cents(lim.IRA + lim.IRACatch)}};
    Json me = full, sp = full;
    me["hsa"] = c.me_hsa;
    sp["hsa"] = c.sp_hsa;
    two.MustPut("member", "me", Member("Ann", "self", born(c.me_age), Json{{"hdhp", c.me_plan}}, Json{{ys, me}}));
    two.MustPut("member", "sp", Member("Bo", "spouse", born(c.sp_age), Json{{"hdhp", c.sp_plan}}, Json{{ys, sp}}));
    Check h = Find(Checkup(two), "taxadv");
    EXPECT_NE(h.advice.en.find(": " + c.hsa + " ("), std::string::npos) << c.me_plan << c.sp_plan << " " << h.advice.en;
  }

  // Without pay there is no IRA room (IRC 219(b)(1)(B), Pub 590-A): a retired
  // couple of 74 and 67 on pensions; once Bo earns $20,000, the couple's
  // pay makes room for both (a spousal IRA), the full limit with the
  // catch-up each.
  TestBook retired;
  retired.MustPut("member", "me", Member("Ann", "self", born(74)));
  retired.MustPut("member", "sp", Member("Bo", "spouse", born(67)));
  retired.MustPut("taxdoc", "p",
                  R"({"year":)" + ys +
                      R"(,"form":"1099-r","status":"confirmed","fields":{"box1":"30000","box2a":"30000","ira_sep_simple":"0"}})");
  t = Find(Checkup(retired), "taxadv");
  EXPECT_EQ(t.status, "good");
  EXPECT_EQ(t.value, "$0");
  retired.MustPut("taxdoc", "w",
                  R"({"year":)" + ys + R"(,"form":"w2","person":"Bo","status":"confirmed","fields":{"box1":"20000"}})");
  t = Find(Checkup(retired), "taxadv");
  EXPECT_EQ(t.value, moneySym("$", 2 * (lim.IRA + lim.IRACatch)));
  EXPECT_EQ(t.advice.en, "Room left this year: Ann IRA " + moneySym("$", lim.IRA + lim.IRACatch) + "；Bo IRA " +
                             moneySym("$", lim.IRA + lim.IRACatch) +
                             " (based on contributions entered on the household page)");

  // Room of 1,000 or less counts as used.
  TestBook used;
  paid(used);
  used.MustPut(
      "member", "me",
      Member("Ann", "self", born(40), Json::object(), Json{{ys, {{"ira_roth", modules::Cents(lim.IRA - 1000)}}}}));
  t = Find(Checkup(used), "taxadv");
  EXPECT_EQ(t.status, "good");
  EXPECT_EQ(t.value, "$1,000");
  EXPECT_EQ(t.advice.en, "Tax-advantaged room is mostly used this year");

  // Only US households with an owner.
  TestBook spouse_only;
  spouse_only.MustPut("member", "sp", Member("Bo", "spouse", born(40)));
  EXPECT_EQ(Find(Checkup(spouse_only), "taxadv").key, "absent");
  TestBook ca("CA");
  ca.MustPut("member", "me", Member("Ann", "self", born(40)));
  EXPECT_EQ(Find(Checkup(ca), "taxadv").key, "absent");
}

TEST(HealthCheck, EstateAndInsurancePapers) {
  const std::string blob(64, 'a');
  auto doc = [&](std::string cat) { return Json{{"title", "Paper"}, {"category", cat}, {"blob", blob}}.dump(); };

  TestBook kids;
  kids.MustPut("member", "kid", Member("Kid", "child", "2015-01-01"));
  HealthReport h = Checkup(kids);
  EXPECT_EQ(Find(h, "estate").status, "warn");
  EXPECT_EQ(Find(h, "insurance").status, "warn");
  EXPECT_EQ(Find(h, "insurance").advice.en,
            "No insurance documents on file. If others rely on your income, consider term life (a common rule: "
            "around 10× income) and umbrella liability");

  kids.MustPut("doc", "will", doc("legal"));
  kids.MustPut("doc", "id", doc("id"));
  h = Checkup(kids);
  Check e = Find(h, "estate");
  EXPECT_EQ(e.status, "good");
  EXPECT_EQ(e.value, "✔");
  EXPECT_TRUE(e.advice.en.starts_with("Will / trust documents are on file;"));
  EXPECT_EQ(Find(h, "insurance").status, "warn");
  EXPECT_EQ(Find(h, "insurance").value, "—");

  kids.MustPut("doc", "policy", doc("insurance"));
  Check i = Find(Checkup(kids), "insurance");
  EXPECT_EQ(i.status, "good");
  EXPECT_EQ(i.advice.zh, "文档库里有保险文件；定期核对保额是否还够");

  // An owner and a spouse are no dependents.
  TestBook couple;
  couple.MustPut("member", "me", Member("Ann", "self", "1980-01-01"));
  couple.MustPut("member", "sp", Member("Bo", "spouse", "1980-01-01"));
  EXPECT_EQ(Find(Checkup(couple), "estate").status, "ok");
}

TEST(HealthCheck, ResultFiguresAndOrder) {
  TestBook b;
  b.Post("1000", "4100", 60'000 * kDollar).Post("1500", "3000", 300'000 * kDollar);
  b.Post("6000", "1000", 24'000 * kDollar).Post("3000", "2100", 200'000 * kDollar);
  b.Post("6800", "2000", 10 * kDollar);
  HealthReport h = Checkup(b);
  EXPECT_DOUBLE_EQ(h.income_12m, 60'000);
  EXPECT_DOUBLE_EQ(h.spend_12m, 24'010);
  EXPECT_DOUBLE_EQ(h.net_worth, 36'000 + 300'000 - 200'010);
  EXPECT_DOUBLE_EQ(h.liquid, 36'000);
  // The card warns; the papers are "ok"; the plan lacks spending; 18 months
  // of cash and a 60 % savings rate are good.
  EXPECT_EQ(Keys(h), (std::vector<std::string>{"debt", "estate", "insurance", "plan", "emergency", "savings"}));
  EXPECT_EQ(h.score, 60);  // 0 + 1 + 1 + 2 + 2 of 10
}

TEST(HealthCalc, ServedForPersonalBooksInKeyOrder) {
  EXPECT_NE(testing::Reg().GetCalc("wealth_health", "personal"), nullptr);
  EXPECT_EQ(testing::Reg().GetCalc("wealth_health", "sole_prop"), nullptr);
  TestBook b;
  Json j = b.Calc("wealth_health");
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"score", "checks", "income_12m", "spend_12m", "net_worth", "liquid", "note"}));
  EXPECT_EQ(j["checks"][0].dump(),
            R"({"key":"estate","title":{"zh":"传承安排","en":"Estate planning"},"status":"ok","value":"—","advice":)" +
                Json(Find(Checkup(b), "estate").advice).dump() + "}");
  EXPECT_EQ(j["score"], 67);
}

}  // namespace
}  // namespace qv::wealth
