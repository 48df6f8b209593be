// Organisation settings, funds, releases, donors and np_setup.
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

TEST(NpSetup, AddsTheEightAccountsOnceInTableOrder) {
  TestBook b;
  const auto before = b.last_seq();
  Json out = b.MustAct("np_setup", "{}");
  EXPECT_EQ(out, Json::parse(R"({"added":8})"));
  ASSERT_EQ(b.last_seq(), before + 8);
  const char* codes[] = {"4020", "4030", "5810", "5410", "1300", "5310", "5320", "5330"};
  for (const char* code : codes) {
    const ledger::Account* a = b.Acct(code);
    ASSERT_NE(a, nullptr) << code;
    EXPECT_TRUE(a->active);
  }
  EXPECT_EQ(b.Acct("4020")->en, "In-kind (noncash) contributions");
  EXPECT_EQ(b.Acct("4020")->tax_line, "NP:1g");
  EXPECT_EQ(b.Acct("4030")->en, "Online donations");
  EXPECT_EQ(b.Acct("4030")->tax_line, "NP:1");
  EXPECT_EQ(b.Acct("5810")->en, "Online donation processing fees");
  EXPECT_EQ(b.Acct("5810")->type, "expense");
  EXPECT_EQ(b.Acct("5810")->tax_line, "NP:exp");
  EXPECT_EQ(b.Acct("5410")->type, "expense");
  EXPECT_EQ(b.Acct("5410")->tax_line, "NP:6c");
  // Shares given are an asset of their own, not money in the bank.
  EXPECT_EQ(b.Acct("1300")->type, "asset");
  EXPECT_EQ(b.Acct("1300")->en, "Donated securities");
  EXPECT_EQ(b.Acct("1300")->zh, "捐赠的有价证券");
  // Grants paid, by the Part IX line of their recipients.
  EXPECT_EQ(b.Acct("5310")->tax_line, "NP:IX1");
  EXPECT_EQ(b.Acct("5320")->tax_line, "NP:IX2");
  EXPECT_EQ(b.Acct("5330")->tax_line, "NP:IX3");
  EXPECT_EQ(PartIXLineOf(*b.Acct("5310")), "1");
  EXPECT_EQ(PartIXLineOf(*b.Acct("5330")), "3");
  EXPECT_EQ(b.MustAct("np_setup", "{}"), Json::parse(R"({"added":0})"));
  EXPECT_EQ(b.last_seq(), before + 8);
}

TEST(NpSetup, AddsOnlyTheMissingCode) {
  TestBook b;
  b.MustAct("np_setup", "{}");
  b.Event("account.deleted", Json{{"id", b.Acct("4030")->id}});
  auto ops = b.Ops("np_setup", "{}");
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].type, "account.added");
  EXPECT_EQ((*ops)[0].data["code"], "4030");
}

TEST(NpSetup, OrderOfAddedAccounts) {
  TestBook b;
  auto ops = b.Ops("np_setup", "{}");
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 8u);
  EXPECT_EQ((*ops)[0].data["code"], "4020");
  EXPECT_EQ((*ops)[1].data["code"], "4030");
  EXPECT_EQ((*ops)[2].data["code"], "5810");
  EXPECT_EQ((*ops)[3].data["code"], "5410");
  EXPECT_EQ((*ops)[4].data["code"], "1300");
  EXPECT_EQ((*ops)[5].data["code"], "5310");
  EXPECT_EQ((*ops)[6].data["code"], "5320");
  EXPECT_EQ((*ops)[7].data["code"], "5330");
}

TEST(Nonprofit, NothingIsServedToOtherBookTypes) {
  TestBook b("sole_prop");
  for (const char* k : {"npsettings", "fund", "release", "donor", "gift", "grant"})
    EXPECT_EQ(testing::Reg().GetKind(k, "sole_prop"), nullptr) << k;
  for (const char* a : {"np_setup", "gift_save", "gift_delete", "receipts_mark", "grant_receive"})
    EXPECT_EQ(testing::Reg().GetAction(a, "sole_prop"), nullptr) << a;
  for (const char* c : {"gift_receipt", "donor_statement", "donors", "grants"})
    EXPECT_EQ(testing::Reg().GetCalc(c, "sole_prop"), nullptr) << c;
  EXPECT_FALSE(b.Act("np_setup", "{}"));
  EXPECT_NE(testing::Reg().GetAction("np_setup", "nonprofit"), nullptr);
}

TEST(NpSettings, Validation) {
  struct Case {
    const char* name;
    const char* id;
    const char* body;
    const char* key;  // "" = accepted
  } cases[] = {
      {"other id", "other", R"({"org_type":"c3"})", "err.bad_request"},
      {"no org type", "main", R"({"legal_name":"Hope"})", "err.bad_request"},
      {"unknown org type", "main", R"({"org_type":"c5"})", "err.bad_request"},
      {"year 2101", "main", R"({"org_type":"c3","formed_year":2101})", "err.bad_request"},
      {"year -1", "main", R"({"org_type":"c3","formed_year":-1})", "err.bad_request"},
      {"unknown key", "main", R"({"org_type":"c3","motto":"x"})", "err.bad_request"},
      {"year 0", "main", R"({"org_type":"c3","formed_year":0})", ""},
      {"year 2100", "main", R"({"org_type":"church","formed_year":2100})", ""},
  };
  for (const auto& c : cases) {
    TestBook b;
    auto out = b.Put("npsettings", c.id, c.body);
    if (*c.key) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
    } else {
      EXPECT_TRUE(out) << c.name << ": " << (out ? "" : out.error().message());
    }
  }
}

TEST(NpSettings, CleansTextsAndKeepsAddressOnOneLine) {
  TestBook b;
  Json s = b.MustPut("npsettings", "main",
                     R"({"org_type":"c3","legal_name":"  Hope\u0007 Fund ","ein":"12-34567890123",)"
                     R"("address":"1 Elm St\nReno","thanks":"Thank you\r\nso much","signer":" Ann "})");
  EXPECT_EQ(s["legal_name"], "Hope Fund");
  EXPECT_EQ(s["ein"], "12-345678901");
  EXPECT_EQ(s["address"], "1 Elm St, Reno");
  EXPECT_EQ(s["thanks"], "Thank you so much");
  EXPECT_EQ(s["signer"], "Ann");
  // Every field is written, in order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"org_type", "legal_name", "ein", "address", "formed_year", "signer",
                                            "signer_title", "thanks"}));
}

TEST(NpSettings, DefaultsWithoutARecord) {
  TestBook b;
  Settings s = GetSettings(b.book());
  EXPECT_EQ(s.org_type, "c3");
  EXPECT_EQ(s.legal_name, "Hope Fund");
  EXPECT_TRUE(s.Deductible());
  b.MustPut("npsettings", "main", R"({"org_type":"c4","legal_name":""})");
  s = GetSettings(b.book());
  EXPECT_EQ(s.legal_name, "Hope Fund");
  EXPECT_FALSE(s.Deductible());
  // A deleted settings record falls back to the defaults.
  ASSERT_TRUE(b.Del("npsettings", "main"));
  EXPECT_EQ(GetSettings(b.book()).org_type, "c3");
}

TEST(Fund, KindRules) {
  struct Case {
    const char* name;
    const char* body;
    const char* key;   // refusal, or ""
    const char* kind;  // stored kind
    const char* available = nullptr;  // stored date; nullptr = not written
  } cases[] = {
      {"unrestricted drops the kind", R"({"name":"General","restricted":false,"kind":"time"})", "", ""},
      {"time with its end", R"({"name":"2026 ops","restricted":true,"kind":"time","available":"2026-01-01"})", "",
       "time", "2026-01-01"},
      {"only a time restriction has an end",
       R"({"name":"Roof","restricted":true,"kind":"purpose","available":"2026-01-01"})", "", "purpose"},
      {"bad end", R"({"name":"2026 ops","restricted":true,"kind":"time","available":"2026-13-01"})",
       "err.bad_date", ""},
      {"restricted defaults to purpose", R"({"name":"Roof","restricted":true,"kind":""})", "", "purpose"},
      {"perpetual", R"({"name":"Endow","restricted":true,"kind":"perpetual"})", "", "perpetual"},
      {"unknown kind", R"({"name":"Endow","restricted":true,"kind":"endowment"})", "err.bad_request", ""},
      {"unknown kind unrestricted", R"({"name":"Endow","kind":"endowment"})", "err.bad_request", ""},
      {"no name", R"({"name":"  ","restricted":true})", "err.name_required", ""},
  };
  for (const auto& c : cases) {
    TestBook b;
    auto out = b.Put("fund", "f1", c.body);
    if (*c.key) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
      continue;
    }
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ((*out)["kind"], c.kind) << c.name;
    EXPECT_EQ((*out)["id"], "f1") << c.name;
    if (c.available) {
      EXPECT_EQ((*out)["available"], c.available) << c.name;
    } else {
      EXPECT_FALSE(out->contains("available")) << c.name;
    }
  }
}

TEST(Fund, DeleteRefusedWhileAJournalLineUsesItAsClass) {
  TestBook b;
  b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
  auto e = ledger::testing::entry("e1", "2026-03-01",
                                  {ledger::testing::dr("id1000", 5000), ledger::testing::cr("id4010", 5000)});
  e.lines[1].class_ = "roof";
  b.Event("entry.posted", Json(e));
  auto refused = b.Del("fund", "roof");
  ASSERT_FALSE(refused);
  EXPECT_EQ(KeyOf(refused.error()), "err.in_use");
  // Once the line no longer names it, a gift naming the fund does not block.
  e.lines[1].class_ = "";
  b.Event("entry.updated", Json(e));
  EXPECT_TRUE(b.Del("fund", "roof"));
}

TEST(Release, Validation) {
  struct Case {
    const char* name;
    const char* body;
    const char* key;
  } cases[] = {
      {"unrestricted fund", R"({"fund":"general","date":"2026-03-01","amount":"10"})", "err.bad_request"},
      {"unknown fund", R"({"fund":"nope","date":"2026-03-01","amount":"10"})", "err.bad_request"},
      {"zero", R"({"fund":"roof","date":"2026-03-01","amount":"0"})", "err.bad_request"},
      {"no date", R"({"fund":"roof","amount":"10"})", "err.bad_date"},
      {"bad date", R"({"fund":"roof","date":"2026-02-30","amount":"10"})", "err.bad_date"},
      {"ok", R"({"fund":"roof","date":"2026-03-01","amount":"10.50","memo":" spent "})", ""},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
    b.MustPut("fund", "general", R"({"name":"General"})");
    auto out = b.Put("release", "r1", c.body);
    if (*c.key) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
    } else {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ((*out)["amount"], "10.50");
      EXPECT_EQ((*out)["memo"], "spent");
    }
  }
}

TEST(Donor, ValidationAndCleaning) {
  TestBook b;
  Json d = b.MustPut("donor", "d1", R"({"name":" Ann Lee ","address":"1 Elm St\r\n\r\nReno, NV","kind":""})");
  EXPECT_EQ(d["name"], "Ann Lee");
  EXPECT_EQ(d["kind"], "individual");
  EXPECT_EQ(d["address"], "1 Elm St, Reno, NV");
  auto nameless = b.Put("donor", "d2", R"({"name":""})");
  ASSERT_FALSE(nameless);
  EXPECT_EQ(KeyOf(nameless.error()), "err.name_required");
  auto kind = b.Put("donor", "d2", R"({"name":"Bo","kind":"church"})");
  ASSERT_FALSE(kind);
  EXPECT_EQ(KeyOf(kind.error()), "err.bad_request");
}

TEST(Donor, DeleteRefusedWhileAGiftNamesThem) {
  TestBook b;
  b.MustAct("np_setup", "{}");
  b.MustPut("donor", "ann", R"({"name":"Ann"})");
  b.MustPut("donor", "bo", R"({"name":"Bo"})");
  b.MustAct("gift_save", R"({"donor":"ann","date":"2026-03-01","amount":"50","account":"id1000"})");
  b.MustPut("grant", "g1", R"({"funder":"bo","name":"Roof grant","amount":"100"})");
  auto refused = b.Del("donor", "ann");
  ASSERT_FALSE(refused);
  EXPECT_EQ(KeyOf(refused.error()), "err.in_use");
  // A grant's funder can go.
  EXPECT_TRUE(b.Del("donor", "bo"));
}

TEST(FundMap, UnknownIdIsAnUnrestrictedEmptyFund) {
  TestBook b;
  b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
  FundMap m = fundMap(b.book());
  EXPECT_TRUE(m.contains("roof"));
  EXPECT_TRUE(m["roof"].restricted);
  EXPECT_FALSE(m.contains("nope"));
  EXPECT_FALSE(m["nope"].restricted);
  EXPECT_EQ(m["nope"].name, "");
  EXPECT_EQ(acct(b.book(), "4010"), "id4010");
  EXPECT_EQ(acct(b.book(), "9999"), "");
  EXPECT_EQ(r2(0.125), 0.13);
  EXPECT_EQ(r2(-0.125), -0.13);
}

}  // namespace
}  // namespace qv::np
