// Gifts with their entries, acknowledgements, donor statements and the
// donor summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

// A set-up book with donors "ann" and "bo", a restricted fund "roof" and an
// unrestricted "general".
class Gifts : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustAct("np_setup", "{}");
    b.MustPut("donor", "ann", R"({"name":"Ann Lee"})");
    b.MustPut("donor", "bo", R"({"name":"Bo Chen"})");
    b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
    b.MustPut("fund", "general", R"({"name":"General"})");
  }
  // gift_save of a gift: these members over a cheque from ann on
  // 2026-03-01 to checking.
  static std::string Body(const std::string& more) {
    Json body = Json::parse(R"({"donor":"ann","date":"2026-03-01","account":"id1000"})");
    body.update(Json::parse("{" + more + "}"));
    return body.dump();
  }
  base::Result<Json> Save(const std::string& more) { return b.Act("gift_save", Body(more)); }
  Json MustSave(const std::string& more) {
    auto g = Save(more);
    if (!g) ADD_FAILURE() << more << ": " << g.error().message();
    return g ? *g : Json();
  }
  const ledger::Entry& EntryOf(const Json& gift) {
    const ledger::Entry* e = b.book().FindEntry(gift["entry"].get<std::string>());
    EXPECT_NE(e, nullptr);
    static const ledger::Entry none;
    return e ? *e : none;
  }
  TestBook b;
};

TEST_F(Gifts, OnlineGiftWithFeePostsDepositFeeAndRevenue) {
  Json g = MustSave(R"("amount":"100","method":"online","fee":"3.20")");
  const ledger::Entry& e = EntryOf(g);
  EXPECT_EQ(e.memo, "Gift / 捐款");
  EXPECT_EQ(e.payee, "Ann Lee");
  EXPECT_EQ(e.source, "donation");
  ASSERT_EQ(e.lines.size(), 3u);
  EXPECT_EQ(e.lines[0].account, "id1000");
  EXPECT_EQ(e.lines[0].debit, 9680);
  EXPECT_EQ(e.lines[1].account, b.Acct("5810")->id);
  EXPECT_EQ(e.lines[1].debit, 320);
  EXPECT_EQ(e.lines[1].func, "fund");
  EXPECT_EQ(e.lines[2].account, b.Acct("4030")->id);
  EXPECT_EQ(e.lines[2].credit, 10000);
  for (const auto& l : e.lines) EXPECT_EQ(l.class_, "");
  EXPECT_EQ(g["amount"], "100.00");
  EXPECT_EQ(g["fee"], "3.20");
  EXPECT_EQ(b.Rec("gift", g["id"].get<std::string>()), g);
}

TEST_F(Gifts, RevenueAccountChoice) {
  struct Case {
    const char* name;
    const char* more;
    const char* code;
  } cases[] = {
      {"restricted fund", R"("amount":"100","method":"online","fund":"roof")", "4010"},
      {"unrestricted fund online", R"("amount":"100","method":"online","fund":"general")", "4030"},
      {"check", R"("amount":"100")", "4000"},
      {"in kind", R"("amount":"100","method":"inkind","inkind_desc":"Chairs","fund":"roof","account":"id5990")",
       "4020"},
      {"given revenue", R"("amount":"100","method":"online","revenue":"id4400")", "4400"},
  };
  for (const auto& c : cases) {
    auto g = Save(c.more);
    ASSERT_TRUE(g) << c.name << ": " << g.error().message();
    const ledger::Entry& e = EntryOf(*g);
    EXPECT_EQ(e.lines.back().account, b.Acct(c.code)->id) << c.name;
  }
}

TEST_F(Gifts, RestrictedFundTagsEveryLine) {
  Json g = MustSave(R"("amount":"100","method":"online","fee":"3.20","fund":"roof","campaign":"Gala")");
  const ledger::Entry& e = EntryOf(g);
  EXPECT_EQ(e.memo, "Gift / 捐款 · Gala");
  ASSERT_EQ(e.lines.size(), 3u);
  EXPECT_EQ(e.lines[2].account, "id4010");
  for (const auto& l : e.lines) EXPECT_EQ(l.class_, "roof");
}

TEST_F(Gifts, Refusals) {
  struct Case {
    const char* name;
    const char* body;
    const char* key;
  } cases[] = {
      {"no donor", R"({"date":"2026-03-01","amount":"10","account":"id1000"})", "err.choose_donor"},
      {"unknown donor", R"({"donor":"zed","date":"2026-03-01","amount":"10","account":"id1000"})",
       "err.choose_donor"},
      {"no date", R"({"donor":"ann","amount":"10","account":"id1000"})", "err.bad_date"},
      {"bad receipt date",
       R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id1000","receipt_sent":"soon"})",
       "err.bad_date"},
      {"unknown method", R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id1000","method":"gold"})",
       "err.gift"},
      {"zero", R"({"donor":"ann","date":"2026-03-01","amount":"0","account":"id1000"})", "err.gift"},
      {"fee equals amount", R"({"donor":"ann","date":"2026-03-01","amount":"10","fee":"10","account":"id1000"})",
       "err.gift"},
      {"negative fee", R"({"donor":"ann","date":"2026-03-01","amount":"10","fee":"-1","account":"id1000"})",
       "err.gift"},
      {"quid above amount", R"({"donor":"ann","date":"2026-03-01","amount":"10","quid":"11","account":"id1000"})",
       "err.gift"},
      {"in kind without description",
       R"({"donor":"ann","date":"2026-03-01","amount":"10","method":"inkind","account":"id5990"})", "err.gift_inkind"},
      {"in kind without a value",
       R"({"donor":"ann","date":"2026-03-01","amount":"0","method":"inkind","inkind_desc":"Desk","account":"id5990"})",
       "err.gift_inkind"},
      {"unknown fund", R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id1000","fund":"nope"})",
       "err.not_found"},
      {"expense deposit", R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id5990"})",
       "err.gift_account"},
      {"in kind to a liability",
       R"({"donor":"ann","date":"2026-03-01","amount":"10","method":"inkind","inkind_desc":"Desk","account":"id2000"})",
       "err.gift_account"},
      {"unknown account", R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"nope"})",
       "err.gift_account"},
      {"revenue not income",
       R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id1000","revenue":"id5990"})",
       "err.gift_account"},
      {"unknown gift id", R"({"id":"nope","donor":"ann","date":"2026-03-01","amount":"10","account":"id1000"})",
       "err.not_found"},
      {"unknown member", R"({"donor":"ann","date":"2026-03-01","amount":"10","account":"id1000","x":1})",
       "err.bad_request"},
      {"closed year", R"({"donor":"ann","date":"2024-03-01","amount":"10","account":"id1000"})", "err.year_closed"},
  };
  b.Event("year.closed", Json{{"year", 2024}});
  const auto before = b.last_seq();
  for (const auto& c : cases) {
    auto out = b.Act("gift_save", c.body);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(KeyOf(out.error()), c.key) << c.name << ": " << out.error().message();
  }
  EXPECT_EQ(b.last_seq(), before);
}

TEST_F(Gifts, NeedsTheSetupAccounts) {
  b.Event("account.deleted", Json{{"id", b.Acct("5810")->id}});
  auto out = Save(R"("amount":"10")");
  ASSERT_FALSE(out);
  EXPECT_EQ(KeyOf(out.error()), "err.np_setup");
  b.MustAct("np_setup", "{}");
  EXPECT_TRUE(Save(R"("amount":"10")"));
}

TEST_F(Gifts, EditUpdatesTheSameEntryAndRepostsADeletedOne) {
  Json g = MustSave(R"("amount":"100")");
  const std::string id = g["id"], entry = g["entry"];
  // An edit sends the whole gift; a stray entry id in it is ignored.
  auto ops = b.Ops("gift_save", R"({"id":")" + id +
                                    R"(","entry":"other","donor":"ann","date":"2026-03-02","amount":"120","account":"id1000"})");
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 2u);
  EXPECT_EQ((*ops)[0].type, "entry.updated");
  EXPECT_EQ((*ops)[0].data["id"], entry);
  EXPECT_EQ((*ops)[1].type, "rec.put");
  Json edited =
      *b.Act("gift_save", R"({"id":")" + id + R"(","donor":"ann","date":"2026-03-02","amount":"120","account":"id1000"})");
  EXPECT_EQ(edited["entry"], entry);
  EXPECT_EQ(EntryOf(edited).lines[0].debit, 12000);
  // Deleted from the journal by hand: posted again under the same id.
  b.Event("entry.deleted", Json{{"id", entry}});
  ops = b.Ops("gift_save", R"({"id":")" + id + R"(","donor":"ann","date":"2026-03-02","amount":"120","account":"id1000"})");
  ASSERT_TRUE(ops);
  EXPECT_EQ((*ops)[0].type, "entry.posted");
  EXPECT_EQ((*ops)[0].data["id"], entry);
}

TEST_F(Gifts, RecordWriteChangesOnlyReceiptDateAndNote) {
  Json g = MustSave(R"("amount":"100")");
  const std::string id = g["id"];
  auto created = b.Put("gift", "new", R"({"donor":"ann","amount":"5"})");
  ASSERT_FALSE(created);
  EXPECT_EQ(KeyOf(created.error()), "err.bad_request");
  Json put = b.MustPut("gift", id, R"({"amount":"999","note":" thanks ","receipt_sent":"2026-03-05"})");
  EXPECT_EQ(put["amount"], "100.00");
  EXPECT_EQ(put["note"], "thanks");
  EXPECT_EQ(put["receipt_sent"], "2026-03-05");
  EXPECT_EQ(put["entry"], g["entry"]);
  auto bad = b.Put("gift", id, R"({"receipt_sent":"2026-13-01"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(KeyOf(bad.error()), "err.bad_date");
  auto del = b.Del("gift", id);
  ASSERT_FALSE(del);
  EXPECT_EQ(KeyOf(del.error()), "err.bad_request");
}

TEST_F(Gifts, DeleteRemovesEntryAndRecord) {
  Json g = MustSave(R"("amount":"100")");
  const std::string id = g["id"], entry = g["entry"];
  Json out = b.MustAct("gift_delete", R"({"id":")" + id + R"("})");
  EXPECT_EQ(out, Json::parse(R"({"events":2,"ok":true})"));
  EXPECT_EQ(b.book().FindEntry(entry), nullptr);
  EXPECT_TRUE(b.Rec("gift", id).is_null());
  auto again = b.Act("gift_delete", R"({"id":")" + id + R"("})");
  ASSERT_FALSE(again);
  EXPECT_EQ(KeyOf(again.error()), "err.not_found");
  // A gift whose entry is already gone loses only its record.
  Json h = MustSave(R"("amount":"7")");
  b.Event("entry.deleted", Json{{"id", h["entry"]}});
  EXPECT_EQ(b.MustAct("gift_delete", R"({"id":")" + h["id"].get<std::string>() + R"("})")["events"], 1);
}

// Shares are booked to the securities account; their sale moves the
// proceeds to the bank and the difference to investment income.
TEST_F(Gifts, StockGiftSoldMovesTheProceedsToTheBank) {
  const std::string shares = b.Acct("1300")->id;
  Json g = MustSave(R"("amount":"5000","method":"stock","inkind_desc":"40 ACME","account":")" + shares + R"(")");
  const std::string id = g["id"];
  EXPECT_EQ(EntryOf(g).lines[0].account, shares);
  struct Case {
    const char* name;
    const char* proceeds;
    std::int64_t bank, income_debit, income_credit;
  } cases[] = {
      {"at a gain", "5120.50", 512050, 0, 12050},
      {"at a loss", "4990.00", 499000, 1000, 0},
      {"at the booked value", "5000.00", 500000, 0, 0},
  };
  for (const auto& c : cases) {
    Json sold = b.MustAct("gift_sell", R"({"id":")" + id + R"(","date":"2026-03-04","proceeds":")" + c.proceeds +
                                           R"(","account":"id1000"})");
    const std::string sale = sold["sale_entry"];
    const ledger::Entry* e = b.book().FindEntry(sale);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->payee, "Ann Lee") << c.name;
    EXPECT_EQ(e->source, "donation") << c.name;
    std::int64_t bank = 0, held = 0, income_dr = 0, income_cr = 0;
    for (const auto& l : e->lines) {
      if (l.account == "id1000") bank += l.debit - l.credit;
      if (l.account == shares) held += l.debit - l.credit;
      if (l.account == "id4500") income_dr += l.debit, income_cr += l.credit;
    }
    EXPECT_EQ(bank, c.bank) << c.name;
    EXPECT_EQ(held, -500000) << c.name;
    EXPECT_EQ(std::pair(income_dr, income_cr), std::pair(c.income_debit, c.income_credit)) << c.name;
    // Once: a second sale is refused while the first is in the journal.
    auto twice = b.Act("gift_sell", R"({"id":")" + id + R"(","date":"2026-03-05","proceeds":"1","account":"id1000"})");
    ASSERT_FALSE(twice) << c.name;
    EXPECT_EQ(KeyOf(twice.error()), "err.gift_sold") << c.name;
    b.Event("entry.deleted", Json{{"id", sale}});
  }
  // An edit of the gift keeps its sale; deleting the gift takes the sale along.
  Json sold = b.MustAct("gift_sell", R"({"id":")" + id + R"(","date":"2026-03-04","proceeds":"5000","account":"id1000"})");
  Json edited = MustSave(R"("id":")" + id + R"(","amount":"5000","method":"stock","note":"x","account":")" + shares + R"(")");
  EXPECT_EQ(edited["sale_entry"], sold["sale_entry"]);
  EXPECT_EQ(b.MustAct("gift_delete", R"({"id":")" + id + R"("})")["events"], 3);
  EXPECT_EQ(b.book().FindEntry(sold["sale_entry"].get<std::string>()), nullptr);
}

TEST_F(Gifts, SaleRefusals) {
  const std::string shares = b.Acct("1300")->id;
  const std::string stock =
      MustSave(R"("amount":"500","method":"stock","account":")" + shares + R"(")")["id"].get<std::string>();
  const std::string check = MustSave(R"("amount":"500")")["id"].get<std::string>();
  struct Case {
    const char* name;
    std::string body;
    const char* key;
  } cases[] = {
      {"unknown gift", R"({"id":"nope","date":"2026-03-04","proceeds":"1","account":"id1000"})", "err.not_found"},
      {"not shares", R"({"id":")" + check + R"(","date":"2026-03-04","proceeds":"1","account":"id1000"})",
       "err.bad_request"},
      {"no date", R"({"id":")" + stock + R"(","proceeds":"1","account":"id1000"})", "err.bad_date"},
      {"nothing received", R"({"id":")" + stock + R"(","date":"2026-03-04","proceeds":"0","account":"id1000"})",
       "err.amount_positive"},
      {"to the shares themselves",
       R"({"id":")" + stock + R"(","date":"2026-03-04","proceeds":"1","account":")" + shares + R"("})",
       "err.gift_account"},
      {"to income", R"({"id":")" + stock + R"(","date":"2026-03-04","proceeds":"1","account":"id4000"})",
       "err.gift_account"},
  };
  for (const auto& c : cases) {
    auto out = b.Act("gift_sell", c.body);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
  }
  // A stock gift booked to checking before the securities account existed
  // keeps its shape when edited.
  Json old = MustSave(R"("amount":"700","method":"stock")");
  EXPECT_EQ(old["account"], "id1000");
  EXPECT_FALSE(old.contains("sale_entry"));
}

TEST_F(Gifts, ReceiptsMarkCountsEachGiftOnce) {
  const std::string a = MustSave(R"("amount":"10")")["id"];
  const std::string m = MustSave(R"("amount":"20","receipt_sent":"2026-02-01")")["id"];
  const auto before = b.last_seq();
  Json out = b.MustAct("receipts_mark", R"({"ids":[")" + a + R"(",")" + m + R"(",")" + a +
                                            R"(","nope"],"date":"2026-03-01"})");
  EXPECT_EQ(out, Json::parse(R"({"marked":1})"));
  EXPECT_EQ(b.last_seq(), before + 1);
  EXPECT_EQ(b.Rec("gift", a)["receipt_sent"], "2026-03-01");
  EXPECT_EQ(b.Rec("gift", m)["receipt_sent"], "2026-02-01");
  auto nodate = b.Act("receipts_mark", R"({"ids":[]})");
  ASSERT_FALSE(nodate);
  EXPECT_EQ(KeyOf(nodate.error()), "err.bad_date");
}

TEST_F(Gifts, ReceiptTextsByOrganisation) {
  struct Case {
    const char* name;
    const char* org;
    const char* gift;
    std::vector<std::string> en;
    double deductible;
    bool disclosure;
  } cases[] = {
      {"c3 quid", "c3", R"("amount":"100","quid":"30","quid_desc":"dinner")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code (EIN 12-3456789).",
        "In exchange for your contribution you received dinner with an estimated fair market value of $30.00. The "
        "amount deductible for federal income tax purposes is limited to the excess of your contribution over that "
        "value: $70.00."},
       70,
       true},
      {"c3 small quid", "c3", R"("amount":"75","quid":"5","quid_desc":"mug")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code (EIN 12-3456789).",
        "In exchange for your contribution you received mug with an estimated fair market value of $5.00. The amount "
        "deductible for federal income tax purposes is limited to the excess of your contribution over that value: "
        "$70.00."},
       70,
       false},
      {"c4 quid", "c4", R"("amount":"100","quid":"30","quid_desc":"dinner")",
       {"Contributions or gifts to Hope Fund are not deductible as charitable contributions for federal income tax "
        "purposes."},
       70,
       true},
      {"church cash", "church", R"("amount":"1234.5","method":"cash")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code (EIN 12-3456789).",
        "No goods or services were provided in exchange for this contribution other than intangible religious "
        "benefits."},
       1234.5,
       false},
      {"church in kind", "church", R"("amount":"500","method":"inkind","inkind_desc":"Piano","account":"id5990")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code (EIN 12-3456789).",
        "We received your donation of: Piano. We do not assign a value to noncash gifts; over $500 requires Form 8283 "
        "and over $5,000 generally a qualified appraisal.",
        "No goods or services were provided in exchange for this contribution."},
       500,
       false},
      {"c3 plain", "c3", R"("amount":"10")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code (EIN 12-3456789).",
        "No goods or services were provided in exchange for this contribution."},
       10,
       false},
  };
  for (const auto& c : cases) {
    b.MustPut("npsettings", "main", std::string(R"({"org_type":")") + c.org + R"(","ein":"12-3456789"})");
    auto g = Save(c.gift);
    ASSERT_TRUE(g) << c.name << ": " << g.error().message();
    Json r = b.MustCalc("gift_receipt", {{"id", {(*g)["id"].get<std::string>()}}});
    ASSERT_EQ(r["texts"].size(), c.en.size()) << c.name;
    for (size_t i = 0; i < c.en.size(); ++i) EXPECT_EQ(r["texts"][i]["en"], c.en[i]) << c.name << " " << i;
    EXPECT_EQ(r["deductible"], c.deductible) << c.name;
    EXPECT_EQ(r["needs_disclosure"], c.disclosure) << c.name;
    EXPECT_EQ(r["donor"]["name"], "Ann Lee");
    EXPECT_EQ(r["org"]["legal_name"], "Hope Fund");
  }
  auto missing = b.Calc("gift_receipt", {{"id", {"nope"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(KeyOf(missing.error()), "err.not_found");
}

TEST_F(Gifts, ReceiptTextChineseQuidParagraph) {
  Gift g;
  g.amount = 123450;
  g.quid = 2000;
  g.quid_desc = "晚餐";
  Settings s;
  s.org_type = "c3";
  s.legal_name = "希望基金";
  s.ein = "12-3456789";
  auto t = ReceiptText(s, g);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].zh, "希望基金 是美国国税法第 501(c)(3) 条规定的免税组织（EIN 12-3456789）。");
  EXPECT_EQ(t[1].zh,
            "作为回报，你得到了「晚餐」，估计市值 $20.00。可以在联邦所得税中扣除的部分，限于捐款超过这一价值的部分："
            "$1,214.50。");
}

// What a letter must and must not say, gift by gift: property and services
// are described and never valued, what the donor received is described
// with its estimate whatever was given, and no letter offers a deduction
// the law does not give.
TEST_F(Gifts, LettersSayWhatTheRuleAsks) {
  struct Case {
    const char* name;
    const char* ein;
    const char* gift;
    std::vector<std::string> must, must_not;
    double deductible;
    bool disclosure;
  } cases[] = {
      {"a painting for which the donor got a gala seat", "12-3456789",
       R"("amount":"600","method":"inkind","inkind_desc":"Oil painting by J. Doe","account":"id5990","quid":"100",)"
       R"("quid_desc":"a gala seat")",
       {"We received your donation of: Oil painting by J. Doe.",
        "you received a gala seat with an estimated fair market value of $100.00"},
       {"No goods or services", "$600", "$500.00"},
       500,
       true},
      {"shares described by the gift", "12-3456789",
       R"("amount":"2500","method":"stock","inkind_desc":"50 shares of Acme Corp.")",
       {"We received your gift of securities: 50 shares of Acme Corp.", "Form 8283",
        "No goods or services were provided in exchange for this contribution."},
       {"$2,500"},
       2500,
       false},
      {"shares described by the note", "12-3456789", R"("amount":"2500","method":"stock","note":"20 sh XYZ Inc")",
       {"We received your gift of securities: 20 sh XYZ Inc."},
       {"$2,500"},
       2500,
       false},
      {"donated services", "12-3456789",
       R"("amount":"1500","method":"inkind","services":true,"inkind_desc":"Review of the books","account":"id5500")",
       {"Thank you for the services you donated: Review of the books.", "not deductible"},
       {"8283", "$1,500", "appraisal"},
       0,
       false},
      {"a grant from a donor-advised fund", "12-3456789", R"("amount":"1000","method":"daf")",
       {"grant from a donor-advised fund", "sponsoring organization", "not a deductible contribution of the fund's advisor"},
       {"deductible for federal income tax purposes"},
       0,
       false},
      {"no EIN on file", "", R"("amount":"300")",
       {"Hope Fund is a tax-exempt organization under Section 501(c)(3) of the Internal Revenue Code."},
       {"EIN"},
       300,
       false},
      {"a quid on a payment of 75.01", "12-3456789", R"("amount":"75.01","quid":"10","quid_desc":"a mug")",
       {"you received a mug with an estimated fair market value of $10.00", "$65.01"},
       {"No goods or services"},
       65.01,
       true},
  };
  for (const auto& c : cases) {
    b.MustPut("npsettings", "main", std::string(R"({"org_type":"c3","ein":")") + c.ein + R"("})");
    auto g = Save(c.gift);
    ASSERT_TRUE(g) << c.name << ": " << g.error().message();
    Json r = b.MustCalc("gift_receipt", {{"id", {(*g)["id"].get<std::string>()}}});
    std::string en;
    for (const Json& t : r["texts"]) en += t["en"].get<std::string>() + "\n";
    for (const std::string& m : c.must) EXPECT_NE(en.find(m), std::string::npos) << c.name << " lacks: " << m << "\n" << en;
    for (const std::string& m : c.must_not) EXPECT_EQ(en.find(m), std::string::npos) << c.name << " says: " << m << "\n" << en;
    EXPECT_EQ(r["deductible"], c.deductible) << c.name;
    EXPECT_EQ(r["needs_disclosure"], c.disclosure) << c.name;
  }
}

TEST_F(Gifts, ServicesAreToldFromGoodsAndKeptOnlyInKind) {
  Json g = MustSave(R"("amount":"1500","method":"inkind","services":true,"inkind_desc":"Audit","account":"id5500")");
  EXPECT_EQ(g["services"], true);
  // Cash cannot be services; a gift saved before the field keeps its shape.
  Json cash = MustSave(R"("amount":"10","services":true)");
  EXPECT_FALSE(cash.contains("services"));
  EXPECT_FALSE(b.Rec("gift", cash["id"].get<std::string>()).contains("services"));
}

TEST_F(Gifts, EditKeepsTheFunctionSetOnTheJournal) {
  Json g = MustSave(R"("amount":"800","method":"inkind","inkind_desc":"Food","account":"id5300")");
  ledger::Entry e = EntryOf(g);
  e.lines[0].func = "program";
  b.Event("entry.updated", Json(e));
  Json body = Json::parse(Body(R"("amount":"800","method":"inkind","inkind_desc":"Food","account":"id5300","note":"pantry")"));
  body["id"] = g["id"];
  Json edited = b.MustAct("gift_save", body.dump());
  EXPECT_EQ(EntryOf(edited).lines[0].func, "program");
  EXPECT_EQ(EntryOf(edited).lines[1].func, "");
  // Moved to another account, the line is a new one: its function is the user's to set again.
  body["account"] = "id5990";
  edited = b.MustAct("gift_save", body.dump());
  EXPECT_EQ(EntryOf(edited).lines[0].func, "");
}

// Each gift of $250 or more, and each for which something was received,
// carries its own statement on the year statement.
TEST_F(Gifts, StatementRowsCarryTheirOwnStatements) {
  struct Row {
    const char* gift;
    const char* statement;  // "" = none
    double deductible;
  };
  struct Case {
    const char* name;
    const char* org;
    std::vector<Row> rows;  // in date order
  } cases[] = {
      {"a donor with a dinner ticket",
       "c3",
       {{R"("date":"2026-01-05","amount":"1000")", "No goods or services were provided in exchange for this gift.", 1000},
        {R"("date":"2026-02-05","amount":"200")", "", 200},
        {R"("date":"2026-03-05","amount":"150","quid":"60","quid_desc":"dinner")",
         "You received dinner, estimated value $60.00; deductible amount $90.00.", 90},
        {R"("date":"2026-04-05","amount":"250")", "No goods or services were provided in exchange for this gift.", 250},
        {R"("date":"2026-05-05","amount":"2500","method":"stock","inkind_desc":"50 sh Acme")",
         "No goods or services were provided in exchange for this gift.", 2500}}},
      {"a church member with a retreat",
       "church",
       {{R"("date":"2026-01-05","amount":"300")", "No goods or services were provided other than intangible religious benefits.", 300},
        {R"("date":"2026-02-05","amount":"300")", "No goods or services were provided other than intangible religious benefits.", 300},
        {R"("date":"2026-03-05","amount":"300")", "No goods or services were provided other than intangible religious benefits.", 300},
        {R"("date":"2026-04-05","amount":"100","quid":"60","quid_desc":"a retreat")",
         "You received a retreat, estimated value $60.00; deductible amount $40.00.", 40}}},
  };
  for (const auto& c : cases) {
    TestBook t;
    t.MustAct("np_setup", "{}");
    t.MustPut("donor", "ann", R"({"name":"Ann Lee"})");
    t.MustPut("npsettings", "main", std::string(R"({"org_type":")") + c.org + R"("})");
    for (const Row& r : c.rows) {
      Json body = Json::parse(R"({"donor":"ann","account":"id1000"})");
      body.update(Json::parse(std::string("{") + r.gift + "}"));
      t.MustAct("gift_save", body.dump());
    }
    Json st = t.MustCalc("donor_statement", {{"donor", {"ann"}}, {"year", {"2026"}}});
    ASSERT_EQ(st["gifts"].size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Json& row = st["gifts"][i];
      if (*c.rows[i].statement) {
        EXPECT_EQ(row["statement"]["en"], c.rows[i].statement) << c.name << " " << i;
      } else {
        EXPECT_FALSE(row.contains("statement")) << c.name << " " << i;
      }
      EXPECT_EQ(row["deductible"], c.rows[i].deductible) << c.name << " " << i;
    }
  }
}

// ---- donor summary and statements --------------------------------------------------------

TEST_F(Gifts, SummarySumsCentsExactly) {
  struct Case {
    const char* name;
    std::vector<const char*> amounts;
    double total;
    bool schedule_b;
  } cases[] = {
      {"one of 5,000.00", {"5000.00"}, 5000, true},
      {"one of 4,999.99", {"4999.99"}, 4999.99, false},
      {"three that make 5,000", {"2475.93", "1708.12", "815.95"}, 5000, true},
  };
  for (const auto& c : cases) {
    TestBook t;
    t.MustAct("np_setup", "{}");
    t.MustPut("donor", "ann", R"({"name":"Ann"})");
    for (const char* a : c.amounts)
      t.MustAct("gift_save", std::string(R"({"donor":"ann","date":"2026-04-01","account":"id1000","amount":")") + a +
                                 R"(","receipt_sent":"2026-04-02"})");
    Json s = t.MustCalc("donors", {{"year", {"2026"}}});
    ASSERT_EQ(s["donors"].size(), 1u);
    EXPECT_EQ(s["donors"][0]["total"], c.total) << c.name;
    EXPECT_EQ(s["donors"][0]["schedule_b"], c.schedule_b) << c.name;
    EXPECT_EQ(s["total"], c.total) << c.name;
  }
}

// The badge's figure is the one Schedule B counts: donated services and
// what the donor received are left out of it, not of the year's total.
TEST_F(Gifts, SummaryGivesTheScheduleBFigure) {
  MustSave(R"("amount":"5000")");
  MustSave(R"("amount":"800","method":"inkind","services":true,"inkind_desc":"Bookkeeping","account":"id5500")");
  MustSave(R"("donor":"bo","amount":"5100","quid":"200","quid_desc":"Dinner")");
  Json s = b.MustCalc("donors", {{"year", {"2026"}}});
  ASSERT_EQ(s["donors"].size(), 2u);
  const Json& ann = s["donors"][0]["id"] == "ann" ? s["donors"][0] : s["donors"][1];
  const Json& bo = s["donors"][0]["id"] == "bo" ? s["donors"][0] : s["donors"][1];
  EXPECT_EQ(ann["total"], 5800);
  EXPECT_EQ(ann["schedule_b_amount"], 5000);
  EXPECT_EQ(ann["schedule_b"], true);
  EXPECT_EQ(bo["total"], 5100);
  EXPECT_EQ(bo["schedule_b_amount"], 4900);
  EXPECT_EQ(bo["schedule_b"], false);
}

TEST_F(Gifts, SummaryReceiptsLapsedAndLastGift) {
  b.MustPut("donor", "cy", R"({"name":"Cy"})");
  b.MustPut("donor", "dee", R"({"name":"Dee"})");
  // ann: $300 last year, nothing this year: lapsed.
  MustSave(R"("amount":"300","date":"2025-05-01")");
  // bo: $250.00 unsent counts, $249.99 and a marked $250.00 do not; a gift
  // next year moves last_gift only.
  MustSave(R"("donor":"bo","date":"2026-02-01","amount":"250.00")");
  MustSave(R"("donor":"bo","date":"2026-02-02","amount":"249.99")");
  MustSave(R"("donor":"bo","date":"2026-02-03","amount":"250.00","receipt_sent":"2026-02-04")");
  MustSave(R"("donor":"bo","date":"2027-01-05","amount":"1.00")");
  // cy and dee gave nothing in either year: with ann they tie at 0, by name.
  Json s = b.MustCalc("donors", {{"year", {"2026"}}});
  EXPECT_EQ(s["year"], 2026);
  EXPECT_EQ(s["lapsed"], 1);
  EXPECT_EQ(s["total"], 749.99);
  ASSERT_EQ(s["donors"].size(), 4u);
  // Sorted by total descending, then name.
  EXPECT_EQ(s["donors"][0]["id"], "bo");
  EXPECT_EQ(s["donors"][1]["id"], "ann");
  EXPECT_EQ(s["donors"][2]["id"], "cy");
  EXPECT_EQ(s["donors"][3]["id"], "dee");
  const Json& bo_row = s["donors"][0];
  EXPECT_EQ(bo_row["count"], 3);
  EXPECT_EQ(bo_row["need_receipt"], 1);
  EXPECT_EQ(bo_row["last_gift"], "2027-01-05");
  EXPECT_EQ(bo_row["name"], "Bo Chen");
  const Json& ann_row = s["donors"][1];
  EXPECT_EQ(ann_row["prev_year"], 300);
  EXPECT_EQ(ann_row["total"], 0);
  EXPECT_EQ(ann_row["last_gift"], "2025-05-01");
  EXPECT_EQ(s["donors"][2]["last_gift"], "");
  // An empty book answers an empty list.
  TestBook empty;
  EXPECT_EQ(empty.MustCalc("donors", {{"year", {"2026"}}})["donors"], Json::array());
}

TEST_F(Gifts, StatementOfADonorsYear) {
  MustSave(R"("amount":"100","method":"cash","quid":"30","quid_desc":"dinner","date":"2026-05-01")");
  MustSave(R"("amount":"500","method":"inkind","inkind_desc":"Chairs","account":"id5990","date":"2026-02-01")");
  MustSave(R"("amount":"40","date":"2025-12-31")");
  Json st = b.MustCalc("donor_statement", {{"donor", {"ann"}}, {"year", {"2026"}}});
  EXPECT_EQ(st["year"], 2026);
  EXPECT_EQ(st["total"], 600);
  EXPECT_EQ(st["deductible"], 570);
  ASSERT_EQ(st["gifts"].size(), 2u);
  EXPECT_EQ(st["gifts"][0]["date"], "2026-02-01");
  EXPECT_EQ(st["gifts"][1]["date"], "2026-05-01");
  ASSERT_EQ(st["texts"].size(), 3u);
  EXPECT_EQ(st["texts"][0]["en"], "Hope Fund is a 501(c)(3) tax-exempt organization.");
  EXPECT_EQ(st["texts"][1]["en"],
            "For gifts marked with a value received, the deductible amount excludes the goods / services you received.");
  EXPECT_EQ(st["texts"][2]["en"], "Noncash gifts are listed without a value assigned by the organization.");
  // A social club's statement: one paragraph, the deductible sum still there.
  b.MustPut("npsettings", "main", R"({"org_type":"c7"})");
  st = b.MustCalc("donor_statement", {{"donor", {"ann"}}, {"year", {"2026"}}});
  ASSERT_EQ(st["texts"].size(), 1u);
  EXPECT_EQ(st["texts"][0]["en"],
            "Contributions or gifts to Hope Fund are not deductible as charitable contributions for federal income tax "
            "purposes.");
  EXPECT_EQ(st["deductible"], 570);
  // An unknown donor: an empty donor and no gifts, not an error.
  st = b.MustCalc("donor_statement", {{"donor", {"zed"}}, {"year", {"2026"}}});
  EXPECT_EQ(st["donor"]["name"], "");
  EXPECT_EQ(st["gifts"], Json::array());
  EXPECT_EQ(st["total"], 0);
}

TEST_F(Gifts, StatementClosingsForChurchAndPlainGifts) {
  MustSave(R"("amount":"10")");
  Json st = b.MustCalc("donor_statement", {{"donor", {"ann"}}, {"year", {"2026"}}});
  ASSERT_EQ(st["texts"].size(), 2u);
  EXPECT_EQ(st["texts"][1]["en"], "No goods or services were provided in exchange for these contributions.");
  b.MustPut("npsettings", "main", R"({"org_type":"church"})");
  st = b.MustCalc("donor_statement", {{"donor", {"ann"}}, {"year", {"2026"}}});
  ASSERT_EQ(st["texts"].size(), 2u);
  EXPECT_EQ(st["texts"][1]["en"],
            "No goods or services were provided in exchange for these contributions other than intangible religious "
            "benefits.");
}

}  // namespace
}  // namespace qv::np
