#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/ledger/amount.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/report.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/biz/schedc_test_util.h"
#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::CalcQ;
using testing::KeyOf;
using testing::TestBook;

// member_save of a new member; its stored record.
Json AddMember(TestBook& b, const std::string& name, double pct, const std::string& tin = "") {
  auto r = b.Act("member_save", Json{{"id", ""}, {"name", name}, {"tin_last4", tin}, {"pct", pct}, {"note", ""}}.dump());
  if (!r) {
    ADD_FAILURE() << name << ": " << r.error().message();
    return Json();
  }
  return *r;
}

std::string Str(const Json& j) { return j.get<std::string>(); }

// ---- payers ----------------------------------------------------------------------------

TEST(Payers, TheOwnerOfAOneOwnerBook) {
  for (std::string type : {"sole_prop", "smllc"}) {
    TestBook b(type);
    EXPECT_EQ(CalcQ(b, "payers"), Json::parse(R"([{"id":"owner","name":"业主 Owner","loan":"","capital":"id3100",
                                                  "owed":"0.00"}])"))
        << type;
  }

  // The owner's name from the settings; the loan account once it exists.
  TestBook b;
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"owner":"Ann Lee"})"));
  ASSERT_TRUE(b.Act("payer_account", R"({"payer":"owner","kind":"loan"})"));
  const std::string loan = b.Acct("2600").id;
  b.Post("id6080", loan, 12'345, "2024-01-01");
  b.Post("id6080", loan, 10'000, "2030-01-01");
  b.Post(loan, "id1000", 2'000, "2026-01-01");
  std::vector<Payer> p = Payers(b.book());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, "Ann Lee");
  EXPECT_EQ(p[0].loan, loan);
  EXPECT_EQ(p[0].owed, 20'345);
}

TEST(Payers, OnlyForBusinessBooks) {
  for (std::string type : {"personal", "nonprofit"}) {
    TestBook b(type);
    EXPECT_TRUE(Payers(b.book()).empty()) << type;
    EXPECT_EQ(testing::Reg().GetCalc("payers", type), nullptr) << type;
    EXPECT_EQ(testing::Reg().GetAction("payer_account", type), nullptr) << type;
  }
  TestBook mm("mmllc");
  EXPECT_EQ(CalcQ(mm, "payers"), Json::array());
  EXPECT_EQ(testing::Reg().GetCalc("members", "sole_prop"), nullptr);
  EXPECT_EQ(testing::Reg().GetAction("member_save", "smllc"), nullptr);
}

TEST(PayerAccount, FindsOrCreatesTheAccount) {
  TestBook b;
  // The capital account is only found.
  EXPECT_EQ(*b.Act("payer_account", R"({"payer":"owner","kind":"capital"})"),
            (Json{{"account", "id3100"}, {"person", "owner"}}));
  // The loan account is made the first time.
  const auto before = b.last_seq();
  Json first = *b.Act("payer_account", R"({"payer":"owner","kind":"loan"})");
  EXPECT_EQ(b.last_seq(), before + 1);
  const ledger::Account& a = b.Acct("2600");
  EXPECT_EQ(first, (Json{{"account", a.id}, {"person", "owner"}}));
  EXPECT_EQ(a.en, "Due to owner");
  EXPECT_EQ(a.zh, "欠业主款");
  EXPECT_EQ(a.type, "liability");
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.tax_line, "");
  EXPECT_EQ(a.note, "成员或业主替公司付款、公司以后要还的钱 Money a member or owner paid for the business, to be repaid");
  EXPECT_EQ(*b.Act("payer_account", R"({"payer":"owner","kind":"loan"})"), first);
  EXPECT_EQ(b.last_seq(), before + 1);

  // A member's loan account carries the member's number and name.
  TestBook mm("mmllc");
  for (std::string code : {"3101", "3202", "6503"}) mm.Account(code, code[0] == '6' ? "expense" : "equity");
  Json dee = AddMember(mm, "Dee", 100);
  ASSERT_EQ(dee["n"], 4);
  Json r = *mm.Act("payer_account", Json{{"payer", dee["id"]}, {"kind", "loan"}}.dump());
  EXPECT_EQ(r["person"], dee["id"]);
  EXPECT_EQ(mm.Acct("2604").id, r["account"]);
  EXPECT_EQ(mm.Acct("2604").en, "Due to member - Dee");
  EXPECT_EQ(mm.Acct("2604").zh, "欠成员款 - Dee");
  EXPECT_EQ(Payers(mm.book())[0].loan, Str(r["account"]));
  EXPECT_EQ(*mm.Act("payer_account", Json{{"payer", dee["id"]}, {"kind", "capital"}}.dump()),
            (Json{{"account", dee["capital"]}, {"person", dee["id"]}}));
}

TEST(PayerAccount, Refusals) {
  TestBook b;
  // A chart without 3100 has no capital account to offer.
  TestBook bare;
  bare.Event("account.deleted", Json{{"id", "id3100"}});
  struct Case {
    TestBook* book;
    std::string body, key;
  };
  for (const auto& c : std::vector<Case>{{&b, R"({"payer":"owner","kind":"gift"})", "err.bad_request"},
                                         {&b, R"({"payer":"owner"})", "err.bad_request"},
                                         {&b, R"({"payer":"owner","kind":"loan","x":1})", "err.bad_request"},
                                         {&b, R"({"payer":"ann","kind":"loan"})", "err.not_found"},
                                         {&bare, R"({"payer":"owner","kind":"capital"})", "err.no_equity"}}) {
    const auto before = c.book->last_seq();
    auto r = c.book->Act("payer_account", c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(KeyOf(r.error()), c.key) << c.body;
    EXPECT_EQ(c.book->last_seq(), before) << c.body;
  }
}

// ---- members ----------------------------------------------------------------------------

TEST(MemberSave, FirstMemberGetsNumberOneAndItsAccounts) {
  TestBook b("mmllc");
  const auto before = b.last_seq();
  Json m = AddMember(b, "  Ann\t", 60, "1234");
  EXPECT_EQ(b.last_seq(), before + 4);
  EXPECT_EQ(m["name"], "Ann");
  EXPECT_EQ(m["n"], 1);
  EXPECT_EQ(m["pct"], 60);
  EXPECT_EQ(m["tin_last4"], "1234");
  EXPECT_EQ(Str(m["id"]).size(), 32u);
  EXPECT_EQ(b.Rec("llcmember", Str(m["id"])), m);
  struct Want {
    std::string key, code, type, en, zh, tax;
  };
  for (const auto& w : std::vector<Want>{{"capital", "3101", "equity", "Capital - Ann", "资本 - Ann", ""},
                                         {"draw", "3201", "equity", "Distributions - Ann", "分配 - Ann", ""},
                                         {"gp", "6501", "expense", "Guaranteed payments - Ann", "保证付款 - Ann",
                                          "1065:10"}}) {
    const ledger::Account& a = b.Acct(w.code);
    EXPECT_EQ(m[w.key], a.id) << w.code;
    EXPECT_EQ(a.type, w.type) << w.code;
    EXPECT_EQ(a.en, w.en) << w.code;
    EXPECT_EQ(a.zh, w.zh) << w.code;
    EXPECT_EQ(a.tax_line, w.tax) << w.code;
    EXPECT_EQ(a.parent, "") << w.code;
    EXPECT_TRUE(a.active) << w.code;
  }
  EXPECT_EQ(AddMember(b, "Bob", 40)["n"], 2);
  std::vector<std::string> names;
  for (const Member& x : Members(b.book())) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob"}));
}

TEST(MemberSave, ANumberWithAnyAccountInTheChartIsSkipped) {
  TestBook b("mmllc");
  // A leftover account, however inactive.
  ledger::Account left = ledger::testing::acct("id3201", "3201", "equity");
  left.active = false;
  b.Event("account.added", Json(left));
  EXPECT_EQ(AddMember(b, "Ann", 50)["n"], 2);
  EXPECT_EQ(AddMember(b, "Bob", 50)["n"], 3);

  // With every number taken nothing more is added.
  TestBook full("mmllc");
  for (int n = 1; n <= 99; ++n) full.Account(detail::MemberCode("65", n), "expense");
  const auto before = full.last_seq();
  auto r = full.Act("member_save", R"({"id":"","name":"Zoe","tin_last4":"","pct":1,"note":""})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(KeyOf(r.error()), "err.too_many");
  EXPECT_EQ(full.last_seq(), before);
}

TEST(MemberSave, RenameRenamesTheAccountsAndNothingElseDoes) {
  TestBook b("mmllc");
  AddMember(b, "Ann", 50);
  Json bob = AddMember(b, "Bob", 50);
  auto before = b.last_seq();
  Json saved = *b.Act("member_save", Json{{"id", bob["id"]}, {"name", "Robert"}, {"tin_last4", ""}, {"pct", 50},
                                          {"note", "x"}}.dump());
  EXPECT_EQ(b.last_seq(), before + 4);
  EXPECT_EQ(saved["n"], 2);
  EXPECT_EQ(saved["capital"], bob["capital"]);
  EXPECT_EQ(saved["note"], "x");
  EXPECT_EQ(b.Acct("3102").en, "Capital - Robert");
  EXPECT_EQ(b.Acct("3202").zh, "分配 - Robert");
  EXPECT_EQ(b.Acct("6502").en, "Guaranteed payments - Robert");
  EXPECT_EQ(b.Acct("6502").tax_line, "1065:10");
  EXPECT_EQ(b.Acct("3101").en, "Capital - Ann");

  // The same name with a new share changes no account.
  before = b.last_seq();
  saved = *b.Act("member_save", Json{{"id", bob["id"]}, {"name", "Robert"}, {"tin_last4", "0042"}, {"pct", 45.5},
                                     {"note", ""}}.dump());
  EXPECT_EQ(b.last_seq(), before + 1);
  EXPECT_EQ(saved["pct"], 45.5);
  EXPECT_EQ(saved["tin_last4"], "0042");
}

TEST(MemberSave, Refusals) {
  TestBook b("mmllc");
  struct Case {
    std::string body, key;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"id":"","name":"Ann","tin_last4":"","pct":100.01,"note":""})", "err.pct_range"},
           {R"({"id":"","name":"Ann","tin_last4":"","pct":-1,"note":""})", "err.pct_range"},
           {R"({"id":"","name":"Ann","tin_last4":"12a4","pct":10,"note":""})", "err.tin4"},
           {R"({"id":"","name":"Ann","tin_last4":"123","pct":10,"note":""})", "err.tin4"},
           {R"({"id":"","name":"Ann","tin_last4":"１２３４","pct":10,"note":""})", "err.tin4"},
           {R"({"id":"","name":" \n ","tin_last4":"","pct":10,"note":""})", "err.name_required"},
           {R"({"id":"","name":"Ann","pct":"ten"})", "err.bad_request"},
           {R"({"id":"","name":"Ann","pct":10,"n":5})", "err.bad_request"},
       }) {
    auto r = b.Act("member_save", c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(KeyOf(r.error()), c.key) << c.body;
  }
  auto missing = b.Act("member_save", R"({"id":"nobody","name":"Ann","pct":10})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ledger::ErrNotFound().code());
  EXPECT_EQ(b.last_seq(), 1);
  EXPECT_TRUE(b.Act("member_save", R"({"id":"","name":"Ann","pct":100})").has_value());
}

TEST(MemberDelete, OnlyWhileTheAccountsAreUnused) {
  TestBook b("mmllc");
  Json ann = AddMember(b, "Ann", 50);
  Json bob = AddMember(b, "Bob", 50);
  b.Post(Str(bob["draw"]), "id1000", 100, "2026-01-05");
  auto before = b.last_seq();
  auto used = b.Act("member_delete", Json{{"id", bob["id"]}}.dump());
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(KeyOf(used.error()), "err.member_used");
  EXPECT_EQ(used.error().find_validation()->args(), Json::array({"Bob"}));
  EXPECT_EQ(b.last_seq(), before);

  EXPECT_EQ(*b.Act("member_delete", Json{{"id", ann["id"]}}.dump()), (Json{{"ok", true}}));
  EXPECT_EQ(b.last_seq(), before + 4);
  EXPECT_EQ(b.Rec("llcmember", Str(ann["id"])), nullptr);
  for (std::string code : {"3101", "3201", "6501"}) EXPECT_FALSE(b.Acct(code).active) << code;
  // Number 1 stays taken by the accounts left behind.
  EXPECT_EQ(AddMember(b, "Cy", 50)["n"], 3);

  auto gone = b.Act("member_delete", Json{{"id", ann["id"]}}.dump());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), ledger::ErrNotFound().code());
}

TEST(LLCMember, RecordsAreWrittenOnlyByTheActions) {
  TestBook b("mmllc");
  Json ann = AddMember(b, "Ann", 100);
  auto put = b.Put("llcmember", "new", R"({"name":"Eve","pct":10})");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(KeyOf(put.error()), "err.bad_request");
  auto del = b.Del("llcmember", Str(ann["id"]));
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(KeyOf(del.error()), "err.bad_request");
}

// ---- member report ----------------------------------------------------------------------

TEST(Alloc, SplitsByShareWithTheRemainderLast) {
  struct Case {
    std::vector<double> pct;
    std::int64_t amount;
    std::vector<std::int64_t> want;
  };
  for (const auto& c : std::vector<Case>{{{60, 40}, 100'001, {60'001, 40'000}},
                                         {{60, 40}, -100'001, {-60'001, -40'000}},
                                         {{33.33, 33.33, 33.34}, 10'000, {3'333, 3'333, 3'334}},
                                         {{50, 30}, 100'000, {62'500, 37'500}},
                                         {{50, 50}, 1, {1, 0}},
                                         {{0, 0}, 100'000, {0, 0}},
                                         {{100}, 12'345, {12'345}},
                                         {{}, 5, {}}}) {
    std::vector<Member> members;
    for (double p : c.pct) {
      Member m;
      m.pct = p;
      members.push_back(m);
    }
    EXPECT_EQ(detail::alloc(c.amount, members), c.want) << c.amount << " over " << c.pct.size();
  }
}

TEST(MemberReport, SharesAndCapitalRoll) {
  TestBook b("mmllc");
  Json ann = AddMember(b, "Ann", 60, "1111");
  Json bob = AddMember(b, "Bob", 40);
  b.Post("id1000", "id4000", 100'001, "2026-02-01");  // profit 1,000.01
  Json r = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r["year"], 2026);
  EXPECT_EQ(r["pct_total"], 100);
  EXPECT_EQ(r["ordinary_income"], "1000.01");
  EXPECT_EQ(r["warnings"], Json::array());
  EXPECT_EQ(r["members"].size(), 2u);
  EXPECT_EQ(r["k1"][0], Json::parse(R"({"member":"Ann","tin_last4":"1111","pct":60,"box1_ordinary":"600.01",
      "box4_guaranteed":"0.00","box19_distributions":"0.00","capital":{"member":"Ann","pct":60,"beginning":"0.00",
      "contributions":"0.00","net_income":"600.01","distributions":"0.00","ending":"600.01","other":"0.00"},
      "box14_se_earnings":"600.01","pct_beginning":60,"pct_ending":60,"box5_interest":"0.00",
      "box12_sec179":"0.00","box13_charitable":"0.00","box18c_nondeductible":"0.00"})"));
  EXPECT_EQ(r["k1"][1]["box1_ordinary"], "400.00");
  EXPECT_EQ(r["capital"][1], r["k1"][1]["capital"]);
  EXPECT_EQ(r["note"]["en"].get<std::string>().substr(0, 30), "Draft K-1s for review only. Fi");

  // A contribution and a draw this year; a draw and profit in an earlier year.
  b.Post("id1000", Str(ann["capital"]), 1'000'000, "2026-03-01");
  b.Post(Str(ann["draw"]), "id1000", 500'000, "2026-04-01");
  b.Post(Str(ann["draw"]), "id1000", 30'000, "2025-06-01");
  b.Post("id1000", "id4000", 50'000, "2025-06-02");  // 500 of earlier income: 300 / 200
  r = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r["k1"][0]["box19_distributions"], "5000.00");
  EXPECT_EQ(r["capital"][0], Json::parse(R"({"member":"Ann","pct":60,"beginning":"0.00","contributions":"10000.00",
      "net_income":"600.01","distributions":"5000.00","ending":"5600.01","other":"0.00"})"));
  EXPECT_EQ(r["capital"][1]["beginning"], "200.00");
  EXPECT_EQ(r["capital"][1]["ending"], "600.00");
  EXPECT_EQ(r["warnings"], Json::array());
}

TEST(MemberReport, ShowsTheShareUsedBesideTheStoredOneWhenSharesMiss100) {
  TestBook b("mmllc");
  AddMember(b, "Ann", 60);
  AddMember(b, "Bob", 30);
  b.Post("id1000", "id4000", 90'000, "2026-02-01");  // profit 900.00
  Json r = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r["k1"][0]["pct"], 60);
  EXPECT_EQ(r["k1"][0]["used_pct"], 66.67);
  EXPECT_EQ(r["k1"][0]["box1_ordinary"], "600.00");
  EXPECT_EQ(r["k1"][1]["pct"], 30);
  EXPECT_EQ(r["k1"][1]["used_pct"], 33.33);
  EXPECT_EQ(r["k1"][1]["box1_ordinary"], "300.00");
  ASSERT_EQ(r["warnings"].size(), 1u);
  EXPECT_EQ(r["warnings"][0]["en"], "Member percentages total 90%; they should total 100%.");

  // Shares of 100 in all need no second figure; shares of 0 split nothing.
  TestBook full("mmllc");
  AddMember(full, "Ann", 60);
  AddMember(full, "Bob", 40);
  EXPECT_FALSE(CalcQ(full, "members", testing::Year(2026))["k1"][0].contains("used_pct"));
  TestBook none("mmllc");
  AddMember(none, "Ann", 0);
  AddMember(none, "Bob", 0);
  EXPECT_EQ(CalcQ(none, "members", testing::Year(2026))["k1"][1]["used_pct"], 0);
}

TEST(MemberReport, GuaranteedPaymentsInBoxes4And14) {
  TestBook b("mmllc");
  AddMember(b, "Ann", 50);
  Json bob = AddMember(b, "Bob", 50);
  b.Post("id1000", "id4000", 1'000'000, "2026-02-01");
  b.Post(Str(bob["gp"]), "id1000", 200'000, "2026-02-02");  // also an expense of the year
  Json r = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r["ordinary_income"], "8000.00");
  EXPECT_EQ(r["k1"][1]["box1_ordinary"], "4000.00");
  EXPECT_EQ(r["k1"][1]["box4_guaranteed"], "2000.00");
  EXPECT_EQ(r["k1"][1]["box14_se_earnings"], "6000.00");
  EXPECT_EQ(r["k1"][0]["box14_se_earnings"], "4000.00");
}

// Form 1065 ordinary income takes meals at 50 % (sec. 274(n)) and no
// simplified home office, which is for individuals only.
TEST(MemberReport, OrdinaryIncomeHalvesMealsAndTakesNoHomeOffice) {
  TestBook b("mmllc");
  Json ann = AddMember(b, "Ann", 70);
  AddMember(b, "Bob", 30);
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"home_office_sqft":200})"));
  b.Post("id1000", "id4000", 20'000'000, "2025-02-01");
  b.Post("id6080", "id1000", 2'000'000, "2025-02-02");
  b.Post(Str(ann["gp"]), "id1000", 5'000'000, "2025-02-03");
  b.Post("id6140", "id1000", 100'000, "2025-02-04");
  Json r = CalcQ(b, "members", testing::Year(2025));
  EXPECT_EQ(r["ordinary_income"], "129500.00");
  EXPECT_EQ(r["k1"][0]["box1_ordinary"], "90650.00");
  EXPECT_EQ(r["k1"][0]["box4_guaranteed"], "50000.00");
}

TEST(MemberReport, Warnings) {
  struct Case {
    std::string name;
    std::vector<double> pct;
    std::function<void(TestBook&, const std::vector<Json>&)> setup;
    std::vector<std::string> want;  // English
  };
  const std::string pooled =
      "Account 3200 Member distributions has activity not tied to a member; move it to the member's own account so "
      "the K-1s are right.";
  // Money on the pooled account is equity no member's capital holds.
  const std::string unmatched =
      "The members' capital accounts (tax basis) total $0.00; the books' equity at year end is -$10.00, a difference "
      "of -$10.00: income or expenses on no return line, equity accounts not tied to a member, or opening balances.";
  const std::vector<Case> cases = {
      {"no members", {}, nullptr, {"No members yet: add members and their profit percentages above."}},
      {"shares short of 100", {50, 30}, nullptr, {"Member percentages total 80%; they should total 100%."}},
      {"shares all zero", {0, 0}, nullptr, {"Member percentages total 0%; they should total 100%."}},
      {"shares with a fraction", {33.3333, 33.3333}, nullptr,
       {"Member percentages total 66.67%; they should total 100%."}},
      {"one member",
       {100},
       nullptr,
       {"A multi-member LLC needs at least two members; with one member it files as a single-member LLC "
        "(Schedule C)."}},
      {"pooled distributions", {50, 50},
       [](TestBook& b, const std::vector<Json>&) { b.Post("id3200", "id1000", 1'000, "2026-05-01"); },
       {pooled, unmatched}},
      {"pooled activity of another year", {50, 50},
       [](TestBook& b, const std::vector<Json>&) { b.Post("id3200", "id1000", 1'000, "2025-05-01"); }, {unmatched}},
      {"negative capital", {50, 50},
       [](TestBook& b, const std::vector<Json>& m) { b.Post(Str(m[1]["draw"]), "id1000", 1'000, "2026-05-01"); },
       {"Bob's capital account is negative at year end: distributions exceed contributions plus profit share; "
        "check with a CPA."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBook b("mmllc");
    std::vector<Json> members;
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (size_t i = 0; i < c.pct.size(); ++i) members.push_back(AddMember(b, names[i], c.pct[i]));
    if (c.setup) c.setup(b, members);
    Json r = CalcQ(b, "members", testing::Year(2026));
    std::vector<std::string> got;
    for (const auto& w : r["warnings"]) got.push_back(w["en"].get<std::string>());
    EXPECT_EQ(got, c.want);
    if (c.pct.empty()) {
      EXPECT_EQ(r["members"], Json::array());
      EXPECT_EQ(r["k1"], Json::array());
      EXPECT_EQ(r["capital"], Json::array());
      EXPECT_EQ(r["pct_total"], 0);
    }
  }
}

TEST(MemberReport, WarningsInChinese) {
  TestBook b("mmllc");
  AddMember(b, "Ann", 50);
  AddMember(b, "Bob", 30);
  b.Post("id3200", "id1000", 1'000, "2026-05-01");
  Json r = CalcQ(b, "members", testing::Year(2026));
  ASSERT_EQ(r["warnings"].size(), 3u);
  EXPECT_EQ(r["warnings"][0]["zh"], "成员比例合计 80%，应该是 100%。");
  EXPECT_EQ(r["warnings"][1]["zh"],
            "科目 3200 成员分配 里有金额，没有记到具体成员名下：请改记到成员自己的科目，K-1 才准确。");
}

// ---- shares by date, item L over the years -------------------------------------------

// An account of the full chart the starting chart lacks, with its tax line.
void AddChartAccount(TestBook& b, const std::string& code, const std::string& type, const std::string& tax_line,
                     const std::string& parent) {
  ledger::Account a = ledger::testing::acct("id" + code, code, type, "Row " + code);
  a.tax_line = tax_line;
  a.parent = parent;
  b.Event("account.added", Json(a));
}

Json SaveShare(TestBook& b, const Json& m, double pct, const std::string& from) {
  Json body{{"id", m.is_null() ? "" : m["id"]}, {"name", m.is_null() ? "Cara" : m["name"]}, {"tin_last4", ""},
            {"pct", pct}, {"note", ""}};
  if (!from.empty()) body["from"] = from;
  auto r = b.Act("member_save", body.dump());
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return Json();
  }
  return *r;
}

// The partnership's 2024 as the table below gives it: the charted accounts
// of its later years, Ava and Bob, and the year's entries.
std::pair<Json, Json> PartnershipOf2024(TestBook& b) {
  AddChartAccount(b, "4900.01", "income", "NONE", "4900");
  AddChartAccount(b, "7900.03", "expense", "NONE", "7900");
  AddChartAccount(b, "6040.02", "expense", "1065:16a", "6040");
  Json ava = AddMember(b, "Ava", 60);
  Json bob = AddMember(b, "Bob", 40);
  b.Post("id1000", Str(ava["capital"]), 1'000'000, "2024-01-02");
  b.Post("id1000", Str(bob["capital"]), 1'000'000, "2024-01-02");
  b.Post("id1000", "id4000", 20'000'000, "2024-03-01");
  b.Post("id6095", "id1000", 1'200'000, "2024-04-01");
  b.Post("id6140", "id1000", 300'000, "2024-05-01");
  b.Post(Str(ava["gp"]), "id1000", 2'400'000, "2024-06-01");
  b.Post(Str(bob["gp"]), "id1000", 2'400'000, "2024-06-01");
  b.Post(Str(ava["draw"]), "id1000", 3'000'000, "2024-12-01");
  b.Post(Str(bob["draw"]), "id1000", 2'000'000, "2024-12-01");
  return {ava, bob};
}

// The partnership's 2025 entries as the table below gives them: Cara's
// contribution, receipts, interest, a gift, section 179 and two draws.
void PostPartnershipsOf2025(TestBook& b, const Json& ava, const Json& bob, const Json& cara) {
  b.Post("id1000", Str(cara["capital"]), 3'000'000, "2025-01-01");
  b.Post("id1000", "id4000", 15'000'000, "2025-03-01");
  b.Post("id1000", "id4900.01", 100'000, "2025-06-30");
  b.Post("id7900.03", "id1000", 200'000, "2025-07-01");
  b.Post("id6040.02", "id1000", 600'000, "2025-08-01");
  b.Post(Str(ava["draw"]), "id1000", 1'000'000, "2025-12-01");
  b.Post(Str(bob["draw"]), "id1000", 1'000'000, "2025-12-01");
}

// Three years of a partnership, worked by hand:
// 2024  Ava 60 %, Bob 40 % (stored without dates). Receipts 200,000, rent
//       12,000, meals 3,000 (1,500 disallowed), guaranteed payments 24,000
//       each, contributions 10,000 each, distributions 30,000 / 20,000.
//       Line 23 = 200,000 - 48,000 - 12,000 - 1,500 = 138,500:
//       Ava 83,100, Bob 55,400; 18C 900 / 600. Item L: Ava 0 + 10,000 +
//       83,100 - 900 - 30,000 = 62,200; Bob 0 + 10,000 + 55,400 - 600 -
//       20,000 = 44,800; together 107,000, the books' equity. Closed.
// 2025  Cara admitted on January 1 with 30,000: Ava 42, Bob 28, Cara 30.
//       Receipts 150,000, interest 1,000, a gift to charity 2,000,
//       section 179 6,000; distributions 10,000 to Ava and to Bob.
//       Line 23 = 150,000: 63,000 / 42,000 / 45,000; box 5 420 / 280 /
//       300; box 12 2,520 / 1,680 / 1,800; box 13 840 / 560 / 600.
//       Item L increase: 60,060 / 40,040 / 42,900; endings 112,260 /
//       74,840 / 72,900 = 260,000. Closed.
// 2026  From July 1 Ava 30, Bob 40 (181 days before, 184 after).
//       Receipts 365,000: Ava 181 x 42 % + 184 x 30 % = 131.22 days'
//       worth = 131,220; Bob 50.68 + 73.60 = 124.28 -> 124,280; Cara 109,500.
TEST(MemberReport, ThreeYearsOfSharesByDate) {
  TestBook b("mmllc");
  auto [ava, bob] = PartnershipOf2024(b);
  EXPECT_FALSE(ava.contains("shares"));  // stored as before
  Json y24 = CalcQ(b, "members", testing::Year(2024));
  b.Event("year.closed", Json{{"year", 2024}});

  // 2025: a share dated in the closed year is refused; an undated one
  // takes effect after it.
  auto refused = b.Act("member_save", Json{{"id", ava["id"]}, {"name", "Ava"}, {"tin_last4", ""}, {"pct", 42},
                                           {"note", ""}, {"from", "2024-07-01"}}
                                          .dump());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().key(), "err.year_closed");
  ava = SaveShare(b, ava, 42, "");
  EXPECT_EQ(ava["shares"], Json::parse(R"([{"from":"","pct":60},{"from":"2025-01-01","pct":42}])"));
  bob = SaveShare(b, bob, 28, "2025-01-01");
  Json cara = SaveShare(b, Json(), 30, "2025-01-01");
  EXPECT_EQ(cara["shares"], Json::parse(R"([{"from":"2025-01-01","pct":30}])"));
  PostPartnershipsOf2025(b, ava, bob, cara);
  b.Event("year.closed", Json{{"year", 2025}});

  // 2026.
  b.Post("id1000", "id4000", 36'500'000, "2026-03-01");
  ava = SaveShare(b, ava, 30, "2026-07-01");
  bob = SaveShare(b, bob, 40, "2026-07-01");
  // A filed year opened and closed again.
  b.Event("year.reopened", Json{{"year", 2024}});
  b.Event("year.closed", Json{{"year", 2024}});

  struct Want {
    std::string member;
    double pct_beginning, pct_ending;
    std::string box1, box4, box5, box12, box13, box18c, box19;
    std::string beginning, contributions, net_income, other, distributions, ending;
  };
  struct Year {
    int year;
    std::string ordinary;
    std::vector<Want> k1;
    std::string equity;
  };
  const std::vector<Year> years = {
      {2024, "138500.00",
       {{"Ava", 60, 60, "83100.00", "24000.00", "0.00", "0.00", "0.00", "900.00", "30000.00", "0.00", "10000.00",
         "83100.00", "-900.00", "30000.00", "62200.00"},
        {"Bob", 40, 40, "55400.00", "24000.00", "0.00", "0.00", "0.00", "600.00", "20000.00", "0.00", "10000.00",
         "55400.00", "-600.00", "20000.00", "44800.00"}},
       "107000.00"},
      {2025, "150000.00",
       {{"Ava", 42, 42, "63000.00", "0.00", "420.00", "2520.00", "840.00", "0.00", "10000.00", "62200.00", "0.00",
         "60060.00", "0.00", "10000.00", "112260.00"},
        {"Bob", 28, 28, "42000.00", "0.00", "280.00", "1680.00", "560.00", "0.00", "10000.00", "44800.00", "0.00",
         "40040.00", "0.00", "10000.00", "74840.00"},
        {"Cara", 30, 30, "45000.00", "0.00", "300.00", "1800.00", "600.00", "0.00", "0.00", "0.00", "30000.00",
         "42900.00", "0.00", "0.00", "72900.00"}},
       "260000.00"},
      {2026, "365000.00",
       {{"Ava", 42, 30, "131220.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "112260.00", "0.00",
         "131220.00", "0.00", "0.00", "243480.00"},
        {"Bob", 28, 40, "124280.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "74840.00", "0.00",
         "124280.00", "0.00", "0.00", "199120.00"},
        {"Cara", 30, 30, "109500.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "72900.00", "0.00",
         "109500.00", "0.00", "0.00", "182400.00"}},
       "625000.00"},
  };
  for (const Year& y : years) {
    SCOPED_TRACE(y.year);
    Json r = CalcQ(b, "members", testing::Year(y.year));
    EXPECT_EQ(r["ordinary_income"], y.ordinary);
    EXPECT_EQ(r["equity"], y.equity);
    EXPECT_EQ(r["equity_difference"], "0.00");
    EXPECT_EQ(r["warnings"], Json::array());
    ASSERT_EQ(r["k1"].size(), y.k1.size());
    for (size_t i = 0; i < y.k1.size(); ++i) {
      const Want& w = y.k1[i];
      const Json& k = r["k1"][i];
      SCOPED_TRACE(w.member);
      EXPECT_EQ(k["member"], w.member);
      EXPECT_EQ(k["pct_beginning"], w.pct_beginning);
      EXPECT_EQ(k["pct_ending"], w.pct_ending);
      EXPECT_EQ(k["box1_ordinary"], w.box1);
      EXPECT_EQ(k["box4_guaranteed"], w.box4);
      EXPECT_EQ(k["box5_interest"], w.box5);
      EXPECT_EQ(k["box12_sec179"], w.box12);
      EXPECT_EQ(k["box13_charitable"], w.box13);
      EXPECT_EQ(k["box18c_nondeductible"], w.box18c);
      EXPECT_EQ(k["box19_distributions"], w.box19);
      const Json& l = k["capital"];
      EXPECT_EQ(l["beginning"], w.beginning);
      EXPECT_EQ(l["contributions"], w.contributions);
      EXPECT_EQ(l["net_income"], w.net_income);
      EXPECT_EQ(l["other"], w.other);
      EXPECT_EQ(l["distributions"], w.distributions);
      EXPECT_EQ(l["ending"], w.ending);
    }
  }
  // The filed year reads as it did when it was closed.
  const Json again = CalcQ(b, "members", testing::Year(2024));
  EXPECT_EQ(again["k1"], y24["k1"]);
  EXPECT_EQ(again["capital"], y24["capital"]);
  // The year's share used is shown where it changed during the year.
  Json r26 = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r26["k1"][0]["used_pct"], 35.95);
  EXPECT_FALSE(r26["k1"][2].contains("used_pct"));
  EXPECT_NE(r26["method"]["en"].get<std::string>().find("706(d)"), std::string::npos);
}

// The year-end close of a partnership on its balance sheet: the figures of
// ThreeYearsOfSharesByDate on the books. Book net income 2024 137,000 (the
// whole meals bill is an expense; item L takes the disallowed half off as
// "other", so the capital accounts tie): Ava 60 % 82,200, Bob 40 % 54,800;
// with the contributions and the distributions folded in, Ava 62,200, Bob
// 44,800. 2025: 143,000 (receipts, interest, less the gift and section
// 179) by 42 / 28 / 30: 60,060 / 40,040 / 42,900; Ava 112,260, Bob 74,840,
// Cara 72,900 with her 30,000. 2026: 365,000 prorated by days as the K-1s:
// 131,220 / 124,280 / 109,500; Ava 243,480, Bob 199,120, Cara 182,400.
TEST(MemberCloses, APartnershipsCloseMovesTheYearIntoEachMembersCapital) {
  TestBook b("mmllc");
  auto [ava, bob] = PartnershipOf2024(b);

  // The equity rows by code, with retained earnings under "RE", the total
  // equity, and checks that hold for every sheet: balanced, and the same
  // total equity as without the closes.
  struct Sheet {
    std::map<std::string, std::int64_t> rows;
    std::int64_t total = 0;
  };
  auto sheet = [&](const std::string& as_of) {
    // The closes as the server reads them: the calculation's JSON.
    const auto closes = ledger::YearClosesOf(b.Calc("year_close")).value();
    const auto bs = ledger::BalanceSheet(b.book(), as_of, closes).value();
    EXPECT_TRUE(bs.balanced) << as_of;
    EXPECT_EQ(bs.total_equity, ledger::BalanceSheet(b.book(), as_of).value().total_equity) << as_of;
    Sheet out;
    for (const ledger::Row& r : bs.equity) out.rows[r.code] = r.amount;
    if (bs.retained_earnings != 0) out.rows["RE"] = bs.retained_earnings;
    out.total = bs.total_equity;
    // The equity statement of the year ending at as_of ties as well.
    if (as_of.size() == 10) {
      const auto eq = ledger::EquityStatement(b.book(), as_of.substr(0, 4) + "-01-01", as_of, closes).value();
      EXPECT_TRUE(eq.ties_to_balance_sheet) << as_of;
    }
    return out;
  };
  using Rows = std::map<std::string, std::int64_t>;
  struct Step {
    std::string name;
    std::function<void()> act;
    std::string as_of;
    Rows want;
  };
  const std::vector<Step> steps = {
      {"2024 open", [] {}, "2024-12-31",
       Rows{{"3101", 1'000'000}, {"3102", 1'000'000}, {"3201", -3'000'000}, {"3202", -2'000'000}, {"RE", 13'700'000}}},
      {"2024 closed", [&] { b.Event("year.closed", Json{{"year", 2024}}); }, "2024-12-31",
       Rows{{"3101", 6'220'000}, {"3102", 4'480'000}}},
      {"inside the closed year", [] {}, "2024-06-30",
       Rows{{"3101", 1'000'000}, {"3102", 1'000'000}, {"RE", 13'700'000}}},
      {"2025 with Cara admitted", [&] {
         ava = SaveShare(b, ava, 42, "");
         bob = SaveShare(b, bob, 28, "2025-01-01");
         Json cara = SaveShare(b, Json(), 30, "2025-01-01");
         PostPartnershipsOf2025(b, ava, bob, cara);
       }, "2025-12-31",
       Rows{{"3101", 6'220'000}, {"3102", 4'480'000}, {"3103", 3'000'000}, {"3201", -1'000'000}, {"3202", -1'000'000},
            {"RE", 14'300'000}}},
      {"2025 closed", [&] { b.Event("year.closed", Json{{"year", 2025}}); }, "2025-12-31",
       Rows{{"3101", 11'226'000}, {"3102", 7'484'000}, {"3103", 7'290'000}}},
      {"2026 with the July share change, open", [&] {
         b.Post("id1000", "id4000", 36'500'000, "2026-03-01");
         ava = SaveShare(b, ava, 30, "2026-07-01");
         bob = SaveShare(b, bob, 40, "2026-07-01");
       }, "2026-12-31",
       Rows{{"3101", 11'226'000}, {"3102", 7'484'000}, {"3103", 7'290'000}, {"RE", 36'500'000}}},
      {"2024 reopened under the closed 2025 still counts closed",
       [&] { b.Event("year.reopened", Json{{"year", 2024}}); }, "2025-12-31",
       Rows{{"3101", 11'226'000}, {"3102", 7'484'000}, {"3103", 7'290'000}}},
      {"2024 closed again", [&] { b.Event("year.closed", Json{{"year", 2024}}); }, "2025-12-31",
       Rows{{"3101", 11'226'000}, {"3102", 7'484'000}, {"3103", 7'290'000}}},
      {"2025 reopened: its income and draws are back", [&] { b.Event("year.reopened", Json{{"year", 2025}}); },
       "2025-12-31",
       Rows{{"3101", 6'220'000}, {"3102", 4'480'000}, {"3103", 3'000'000}, {"3201", -1'000'000}, {"3202", -1'000'000},
            {"RE", 14'300'000}}},
      {"2025 closed again", [&] { b.Event("year.closed", Json{{"year", 2025}}); }, "2025-12-31",
       Rows{{"3101", 11'226'000}, {"3102", 7'484'000}, {"3103", 7'290'000}}},
      {"2026 closed, prorated by days", [&] { b.Event("year.closed", Json{{"year", 2026}}); }, "2026-12-31",
       Rows{{"3101", 24'348'000}, {"3102", 19'912'000}, {"3103", 18'240'000}}},
      {"an open end", [] {}, "", Rows{{"3101", 24'348'000}, {"3102", 19'912'000}, {"3103", 18'240'000}}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.act();
    const Sheet got = sheet(st.as_of);
    EXPECT_EQ(got.rows, st.want);
    std::int64_t sum = 0;
    for (const auto& [code, amount] : st.want) sum += amount;
    EXPECT_EQ(got.total, sum);
  }

  // At each closed year's end the members' book capital is item L's
  // ending: the books and the tax basis differ here only by the meals'
  // disallowed half, which item L takes off as "other" as the books
  // expense it.
  for (int year : {2024, 2025, 2026}) {
    SCOPED_TRACE(year);
    const Json r = CalcQ(b, "members", testing::Year(year));
    const auto bs = ledger::BalanceSheet(b.book(), std::to_string(year) + "-12-31",
                                         ledger::YearClosesOf(b.Calc("year_close")).value())
                        .value();
    for (const Json& row : r["capital"]) {
      const Json* m = nullptr;
      for (const Json& x : r["members"])
        if (x["name"] == row["member"]) m = &x;
      ASSERT_NE(m, nullptr);
      std::int64_t book_capital = 0;
      for (const ledger::Row& e : bs.equity)
        if (e.account_id == Str((*m)["capital"])) book_capital = e.amount;
      EXPECT_EQ(ledger::ParseAmount(Str(row["ending"])).value(), book_capital) << Str(row["member"]);
    }
  }
}

// Other books have no closes: the calculation is not offered, and their
// balance sheet reads as before.
TEST(MemberCloses, NoneOnOtherBooks) {
  TestBook b("sole_prop");
  b.Post("id1000", "id4000", 100'000, "2024-03-01");
  b.Event("year.closed", Json{{"year", 2024}});
  EXPECT_FALSE(b.ModuleBook::Calc("year_close").has_value());
  EXPECT_TRUE(MemberCloses(b.book()).empty());
  const auto bs = ledger::BalanceSheet(b.book(), "2025-12-31", MemberCloses(b.book())).value();
  EXPECT_EQ(bs.retained_earnings, 100'000);
  EXPECT_FALSE(bs.closed_into_accounts);
  // A partnership without members has none either.
  TestBook p("mmllc");
  p.Post("id1000", "id4000", 100'000, "2024-03-01");
  p.Event("year.closed", Json{{"year", 2024}});
  EXPECT_EQ(p.Calc("year_close"), Json::array());
}

TEST(MemberReport, NamesTheDifferenceFromTheBooksEquity) {
  TestBook b("mmllc");
  AddMember(b, "Ann", 50);
  AddMember(b, "Bob", 50);
  b.Post("id1000", "id3000", 100'000, "2026-01-01");  // opening equity on no member
  Json r = CalcQ(b, "members", testing::Year(2026));
  EXPECT_EQ(r["equity_difference"], "1000.00");
  ASSERT_EQ(r["warnings"].size(), 1u);
  EXPECT_EQ(r["warnings"][0]["en"],
            "The members' capital accounts (tax basis) total $0.00; the books' equity at year end is $1,000.00, a "
            "difference of $1,000.00: income or expenses on no return line, equity accounts not tied to a member, or "
            "opening balances.");
}

}  // namespace
}  // namespace qv::biz
