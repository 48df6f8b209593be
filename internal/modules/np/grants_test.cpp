// Grants: the record, payments and the grants list.
#include <gtest/gtest.h>

#include <string>

#include "internal/base/time.h"
#include "internal/modules/np/np.h"
#include "internal/modules/np/test_book.h"

namespace qv::np {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

class Grants : public ::testing::Test {
 protected:
  void SetUp() override {
    b.MustPut("donor", "state", R"({"name":"State of Nevada","kind":"government"})");
    b.MustPut("donor", "fdn", R"({"name":"Elm Foundation","kind":"foundation"})");
    b.MustPut("fund", "roof", R"({"name":"Roof","restricted":true})");
  }
  // The request date of the test book, moved by n days, as text.
  std::string Day(int n) const { return base::add_days(b.now.local().date(), n); }
  TestBook b;
};

TEST_F(Grants, Validation) {
  std::string reports51 = "[";
  for (int i = 0; i < 51; ++i) reports51 += std::string(i ? "," : "") + R"({"due":"2026-09-01"})";
  reports51 += "]";
  struct Case {
    const char* name;
    std::string body;
    const char* key;
  } cases[] = {
      {"no funder", R"({"name":"Roof","amount":"10"})", "err.grant"},
      {"unknown funder", R"({"funder":"zed","name":"Roof","amount":"10"})", "err.grant"},
      {"empty name", R"({"funder":"fdn","name":"  ","amount":"10"})", "err.grant"},
      {"negative amount", R"({"funder":"fdn","name":"Roof","amount":"-1"})", "err.grant"},
      {"bad award date", R"({"funder":"fdn","name":"Roof","awarded":"2026-02-30"})", "err.bad_date"},
      {"bad end", R"({"funder":"fdn","name":"Roof","end":"soon"})", "err.bad_date"},
      {"unknown fund", R"({"funder":"fdn","name":"Roof","fund":"gone"})", "err.not_found"},
      {"51 reports", R"({"funder":"fdn","name":"Roof","reports":)" + reports51 + "}", "err.bad_request"},
      {"report without due date", R"({"funder":"fdn","name":"Roof","reports":[{"kind":"final"}]})", "err.bad_date"},
      {"unknown report member", R"({"funder":"fdn","name":"Roof","reports":[{"due":"2026-09-01","x":1}]})",
       "err.bad_request"},
  };
  for (const auto& c : cases) {
    auto out = b.Put("grant", "g1", c.body);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
  }
  Json ok = b.MustPut("grant", "g1",
                      R"({"funder":"fdn","name":" Roof ","amount":"0","reports":[{"due":"2026-09-01","kind":" final "}]})");
  EXPECT_EQ(ok["name"], "Roof");
  EXPECT_EQ(ok["reports"][0]["kind"], "final");
  EXPECT_EQ(ok["payments"], Json::array());
  Json none = b.MustPut("grant", "g2", R"({"funder":"fdn","name":"Van"})");
  EXPECT_EQ(none["reports"], Json::array());
}

TEST_F(Grants, ReceivePostsToGrantRevenueAndKeepsPaymentsOnWrites) {
  b.MustPut("grant", "gov", R"({"funder":"state","name":"Roof repair","amount":"10000","government":true,"fund":"roof"})");
  Json g = b.MustAct("grant_receive", R"({"id":"gov","date":"2026-04-01","amount":"5000","account":"id1000"})");
  ASSERT_EQ(g["payments"].size(), 1u);
  EXPECT_EQ(g["payments"][0]["amount"], "5000.00");
  const ledger::Entry* e = b.book().FindEntry(g["payments"][0]["entry"].get<std::string>());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->memo, "Grant / 资助：Roof repair");
  EXPECT_EQ(e->payee, "State of Nevada");
  EXPECT_EQ(e->source, "donation");
  ASSERT_EQ(e->lines.size(), 2u);
  EXPECT_EQ(e->lines[0].account, "id1000");
  EXPECT_EQ(e->lines[0].debit, 500000);
  EXPECT_EQ(e->lines[1].account, "id4100");
  EXPECT_EQ(e->lines[1].credit, 500000);
  EXPECT_EQ(e->lines[0].class_, "roof");
  EXPECT_EQ(e->lines[1].class_, "roof");
  EXPECT_EQ(b.Rec("grant", "gov"), g);
  // A record write cannot change the payments.
  Json edited = b.MustPut("grant", "gov",
                          R"({"funder":"state","name":"Roof repair","amount":"10000","government":true,"payments":[]})");
  EXPECT_EQ(edited["payments"], g["payments"]);
  // A foundation grant credits 4110.
  b.MustPut("grant", "f", R"({"funder":"fdn","name":"Van","amount":"100"})");
  Json f = b.MustAct("grant_receive", R"({"id":"f","date":"2026-04-02","amount":"150","account":"id1000"})");
  EXPECT_EQ(b.book().FindEntry(f["payments"][0]["entry"].get<std::string>())->lines[1].account, "id4110");
}

TEST_F(Grants, ReceiveRefusals) {
  b.MustPut("grant", "f", R"({"funder":"fdn","name":"Van","amount":"100"})");
  struct Case {
    const char* name;
    const char* body;
    const char* key;
  } cases[] = {
      {"unknown grant", R"({"id":"nope","date":"2026-04-01","amount":"5","account":"id1000"})", "err.not_found"},
      {"no date", R"({"id":"f","amount":"5","account":"id1000"})", "err.bad_date"},
      {"zero", R"({"id":"f","date":"2026-04-01","amount":"0","account":"id1000"})", "err.amount_positive"},
      {"unknown account", R"({"id":"f","date":"2026-04-01","amount":"5","account":"nope"})", "err.unknown_account"},
      {"unknown member", R"({"id":"f","date":"2026-04-01","amount":"5","account":"id1000","x":1})",
       "err.bad_request"},
  };
  const auto before = b.last_seq();
  for (const auto& c : cases) {
    auto out = b.Act("grant_receive", c.body);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(KeyOf(out.error()), c.key) << c.name;
  }
  EXPECT_EQ(b.last_seq(), before);
  // Without the revenue code the entry check refuses the credit line.
  b.Event("account.deleted", Json{{"id", "id4110"}});
  auto out = b.Act("grant_receive", R"({"id":"f","date":"2026-04-01","amount":"5","account":"id1000"})");
  ASSERT_FALSE(out);
  EXPECT_EQ(KeyOf(out.error()), "err.unknown_account");
}

TEST_F(Grants, ListReceivedRemainingAndDeadlines) {
  const std::string body =
      R"({"funder":"fdn","name":"Van","amount":"1000","awarded":"2026-01-10","reports":[)"
      R"({"due":")" + Day(-1) + R"(","kind":"interim"},)"
      R"({"due":")" + Day(61) + R"(","kind":"final"},)"
      R"({"due":")" + Day(-30) + R"(","kind":"old","done":true},)"
      R"({"due":")" + Day(60) + R"(","kind":"edge"}]})";
  b.MustPut("grant", "van", body);
  b.MustPut("grant", "undated", R"({"funder":"state","name":"Roof","amount":"50"})");
  b.MustPut("grant", "newer", R"({"funder":"state","name":"Porch","amount":"50","awarded":"2026-03-01"})");
  Json pay1 = b.MustAct("grant_receive", R"({"id":"van","date":"2026-04-01","amount":"300","account":"id1000"})");
  b.MustAct("grant_receive", R"({"id":"van","date":"2026-04-02","amount":"0.10","account":"id1000"})");
  // A payment whose entry left the journal no longer counts.
  b.Event("entry.deleted", Json{{"id", pay1["payments"][0]["entry"]}});
  Json list = b.MustCalc("grants");
  ASSERT_EQ(list["grants"].size(), 3u);
  EXPECT_EQ(list["grants"][0]["id"], "newer");
  EXPECT_EQ(list["grants"][1]["id"], "van");
  EXPECT_EQ(list["grants"][2]["id"], "undated");
  const Json& van = list["grants"][1];
  EXPECT_EQ(van["funder_name"], "Elm Foundation");
  EXPECT_EQ(van["payments"].size(), 2u);
  EXPECT_EQ(van["received"], 0.1);
  EXPECT_EQ(van["remaining"], 999.9);
  EXPECT_EQ(van["overdue"], 1);
  EXPECT_EQ(van["next_due"], Day(-1));
  ASSERT_EQ(list["deadlines"].size(), 2u);
  EXPECT_EQ(list["deadlines"][0], Json::parse(R"({"grant":"Van","due":")" + Day(-1) + R"(","kind":"interim","late":true})"));
  EXPECT_EQ(list["deadlines"][1]["kind"], "edge");
  EXPECT_EQ(list["deadlines"][1]["late"], false);
  EXPECT_EQ(list["grants"][2]["next_due"], "");
  EXPECT_EQ(list["grants"][2]["overdue"], 0);
  // A report due in 61 days is the next due once the others are done.
  TestBook t;
  t.MustPut("donor", "fdn", R"({"name":"Elm"})");
  t.MustPut("grant", "g", R"({"funder":"fdn","name":"G","reports":[{"due":")" + Day(61) + R"("}]})");
  Json only = t.MustCalc("grants");
  EXPECT_EQ(only["grants"][0]["next_due"], Day(61));
  EXPECT_EQ(only["deadlines"], Json::array());
  EXPECT_EQ(TestBook().MustCalc("grants"), Json::parse(R"({"deadlines":[],"grants":[]})"));
}

}  // namespace
}  // namespace qv::np
