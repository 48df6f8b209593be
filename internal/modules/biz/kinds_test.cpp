#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/modules/biz/test_book.h"

namespace qv::biz {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

TEST(BizRegistry, ServesEachEntryOnlyToItsBookTypes) {
  enum What { K, C, A };
  struct Row {
    std::string name;
    What what;
    std::vector<std::string> served;
  };
  const std::vector<std::string> biz = {"sole_prop", "smllc", "mmllc"};
  const std::vector<Row> rows = {
      // A nonprofit's payroll keeps its unemployment rates there.
      {"bizsettings", K, {"sole_prop", "smllc", "mmllc", "nonprofit"}},
      {"bizuse", K, {"sole_prop", "smllc", "mmllc", "personal"}},
      {"industries", C, biz},
      {"industries_set", A, biz},
      {"customind", K, biz},
      {"custom_industry_save", A, biz},
      {"custom_industry_delete", A, biz},
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = std::ranges::find(row.served, type) != row.served.end();
      bool got = row.what == K   ? Reg().GetKind(row.name, type) != nullptr
                 : row.what == C ? Reg().GetCalc(row.name, type) != nullptr
                                 : Reg().GetAction(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

TEST(BizSettings, StoresTheCheckedRecord) {
  TestBook b;
  auto r = b.Put("bizsettings", "main",
                 R"({"home_office_sqft":10000,"se_health":"$1,200.5","owner_dob":"1970-02-28",)"
                 R"("retire_plan":"solo401k","retire_contrib":23000,"sui_rate":20,"fl_rt_rate":2.7,)"
                 "\"owner\":\"  Ann\\nLee  \"}");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(b.Rec("bizsettings", "main")).value(),
            R"({"industries":null,"home_office_sqft":10000,"se_health":"1200.50","owner_dob":"1970-02-28",)"
            R"("retire_plan":"solo401k","retire_contrib":"23000.00","sui_rate":20,"fl_rt_rate":2.7,"owner":"Ann Lee"})");
  const Settings s = GetSettings(b.book());
  EXPECT_EQ(s.se_health, 120050);
  EXPECT_EQ(s.retire_plan, "solo401k");

  // The owner's name is cut to 60 characters, not bytes.
  std::string name;
  for (int i = 0; i < 70; ++i) name += "王";
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"owner":")" + name + R"("})").has_value());
  EXPECT_EQ(GetSettings(b.book()).owner, name.substr(0, 60 * 3));
}

TEST(BizSettings, KeepsTheSellerAddressForInvoicesOnlyWhenGiven) {
  TestBook b;
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"owner":"Ann","address":"  12 Main St\nSpringfield, IL  "})").has_value());
  EXPECT_EQ(GetSettings(b.book()).address, "12 Main St, Springfield, IL");
  EXPECT_EQ(b.Rec("bizsettings", "main")["address"], "12 Main St, Springfield, IL");
  // A record without one reads as before, with no address key.
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"owner":"Ann"})").has_value());
  EXPECT_FALSE(b.Rec("bizsettings", "main").contains("address"));
  std::string longer(400, 'a');
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"address":")" + longer + R"("})").has_value());
  EXPECT_EQ(GetSettings(b.book()).address.size(), 300u);
}

TEST(BizSettings, RefusalsWriteNothing) {
  struct Row {
    std::string id, body, key;
    bool empty_arg = false;  // "err.bad_amount" carries one argument, ""
    Json args = nullptr;     // else, when given, these
  };
  const std::vector<Row> rows = {
      {"settings", "{}", "err.bad_request"},
      {"Main", "{}", "err.bad_request"},
      {"main", R"({"home_office_sqft":10000.5})", "err.bad_amount", true},
      {"main", R"({"home_office_sqft":-1})", "err.bad_amount", true},
      {"main", R"({"sui_rate":20.01})", "err.bad_amount", true},
      {"main", R"({"fl_rt_rate":-0.1})", "err.bad_amount", true},
      {"main", R"({"se_health":"-0.01"})", "err.bad_amount", true},
      {"main", R"({"retire_contrib":-5})", "err.bad_amount", true},
      {"main", R"({"se_health":"lots"})", "err.bad_request"},
      {"main", R"({"retire_plan":"roth"})", "err.bad_request"},
      {"main", R"({"retire_plan":"SEP"})", "err.bad_request"},
      {"main", R"({"owner_dob":"2023-02-30"})", "err.bad_date"},
      {"main", R"({"owner_dob":"1970-1-1"})", "err.bad_date"},
      {"main", R"({"owner_name":"x"})", "err.bad_request"},
      {"main", R"({"sui_rate":"5"})", "err.bad_request"},
      {"main", R"(not json)", "err.bad_request"},
      {"main", R"({"method":"Cash"})", "err.bad_request"},
      {"main", R"({"years":{"25":{"se_health":"100"}}})", "err.bad_year"},
      {"main", R"({"years":{"02025":{"se_health":"100"}}})", "err.bad_year"},
      {"main", R"({"years":{"2025":{"se_health":"100"},"2026":{"retire_contrib":"-1"}}})", "err.bad_amount", false,
       Json::array({"2026"})},
      {"main", R"({"years":{"2025":{"sep":"100"}}})", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    auto r = b.Put("bizsettings", row.id, row.body);
    ASSERT_FALSE(r.has_value()) << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.body;
    const base::Error* v = r.error().find_validation();
    ASSERT_NE(v, nullptr) << row.body;
    EXPECT_EQ(v->args(), !row.args.is_null() ? row.args : row.empty_arg ? Json::array({""}) : Json::array()) << row.body;
    EXPECT_EQ(b.last_seq(), 1) << row.body;
  }
}

// The accounting method, and the owner's health insurance and plan
// contribution of each tax year; figures an earlier version saved without
// a year count for every year that has none of its own.
TEST(BizSettings, MethodAndTheOwnersFiguresByYear) {
  TestBook b;
  ASSERT_TRUE(b.Put("bizsettings", "main", R"({"owner":"Ann"})").has_value());
  EXPECT_FALSE(b.Rec("bizsettings", "main").contains("method"));
  EXPECT_FALSE(b.Rec("bizsettings", "main").contains("years"));
  EXPECT_FALSE(GetSettings(b.book()).Cash());

  ASSERT_TRUE(b.Put("bizsettings", "main",
                    R"({"method":"cash","se_health":"1200","retire_contrib":"5000",)"
                    R"("years":{"2026":{"se_health":"900.5"}}})")
                  .has_value());
  EXPECT_EQ(b.Rec("bizsettings", "main")["years"],
            Json::parse(R"({"2026":{"se_health":"900.50","retire_contrib":"0.00"}})"));
  const Settings s = GetSettings(b.book());
  EXPECT_TRUE(s.Cash());
  EXPECT_TRUE(s.Undated());
  struct Case {
    int year;
    std::int64_t health, retire;
  } cases[] = {{2025, 120000, 500000}, {2026, 90050, 0}, {2027, 120000, 500000}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.Year(c.year).se_health, c.health) << c.year;
    EXPECT_EQ(s.Year(c.year).retire_contrib, c.retire) << c.year;
  }
  // Given their year, the undated figures are that year's alone.
  ASSERT_TRUE(b.Put("bizsettings", "main",
                    R"({"method":"cash","years":{"2025":{"se_health":"1200","retire_contrib":"5000"},)"
                    R"("2026":{"se_health":"900.5"}}})")
                  .has_value());
  const Settings dated = GetSettings(b.book());
  EXPECT_FALSE(dated.Undated());
  EXPECT_EQ(dated.Year(2025).retire_contrib, 500000);
  EXPECT_EQ(dated.Year(2027).se_health, 0);
  EXPECT_EQ(dated.Year(2027).retire_contrib, 0);
}

TEST(BizSettings, AWriteKeepsTheChosenIndustries) {
  TestBook b;
  ASSERT_TRUE(b.Act("industries_set", R"({"list":["trade","beauty"]})").has_value());
  auto r = b.Put("bizsettings", "main", R"({"industries":["x"],"owner":"Ann"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["industries"], Json::array({"beauty", "trade"}));
  EXPECT_EQ(GetSettings(b.book()).industries, (std::vector<std::string>{"beauty", "trade"}));
  EXPECT_EQ(GetSettings(b.book()).owner, "Ann");

  // On a book without a choice the list stays null whatever the body says.
  TestBook fresh;
  ASSERT_TRUE(fresh.Put("bizsettings", "main", R"({"industries":["realtor"]})").has_value());
  EXPECT_TRUE(fresh.Rec("bizsettings", "main")["industries"].is_null());
}

TEST(BizSettings, GetSettingsGivesTheZeroValueForAMissingOrUnreadableRecord) {
  TestBook b;
  Settings s = GetSettings(b.book());
  EXPECT_FALSE(s.industries.has_value());
  EXPECT_EQ(s.home_office_sqft, 0);
  EXPECT_EQ(s.owner, "");

  // Written as it stands, bypassing the validator: a field of a wrong type.
  b.Event("rec.put", Json(ledger::RecPut{"bizsettings", "main", Json{{"owner", "Ann"}, {"sui_rate", "high"}}}));
  s = GetSettings(b.book());
  EXPECT_EQ(s.owner, "");
  EXPECT_EQ(s.sui_rate, 0);
}

TEST(BizUse, OneRecordPerExpenseAccount) {
  TestBook b;
  const std::string phone = b.Acct("6120").id;
  auto first = b.Put("bizuse", "u1", R"({"account":")" + phone + R"(","pct":70,"note":" work\tphone "})");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(base::json::encode(*first).value(),
            R"({"id":"u1","account":")" + phone + R"(","pct":70,"note":"work\tphone"})");

  // Rewriting the record that holds the account passes; another record fails.
  ASSERT_TRUE(b.Put("bizuse", "u1", R"({"id":"other","account":")" + phone + R"(","pct":100})").has_value());
  EXPECT_EQ(b.Rec("bizuse", "u1")["id"], "u1");
  auto second = b.Put("bizuse", "u2", R"({"account":")" + phone + R"(","pct":10})");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(KeyOf(second.error()), "err.duplicate");

  ASSERT_TRUE(b.Put("bizuse", "u3", R"({"account":")" + b.Acct("6160").id + R"(","pct":0})").has_value());
  const auto pct = UsePct(b.book());
  ASSERT_EQ(pct.size(), 2u);
  EXPECT_DOUBLE_EQ(pct.at(phone), 1.0);
  EXPECT_DOUBLE_EQ(pct.at(b.Acct("6160").id), 0.0);
}

TEST(BizUse, RefusesWhatIsNotAnExpenseShare) {
  TestBook b;
  const std::string expense = b.Acct("6120").id;
  const std::vector<std::string> bodies = {
      R"({"account":")" + b.Acct("4000").id + R"(","pct":50})",  // income
      R"({"account":")" + b.Acct("1000").id + R"(","pct":50})",  // asset
      R"({"account":"nope","pct":50})",
      R"({"pct":50})",
      R"({"account":")" + expense + R"(","pct":100.01})",
      R"({"account":")" + expense + R"(","pct":-1})",
      R"({"account":")" + expense + R"(","pct":50,"extra":1})",
  };
  for (const auto& body : bodies) {
    auto r = b.Put("bizuse", "u", body);
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << body;
  }
  EXPECT_EQ(b.last_seq(), 1);
}

TEST(BizUse, PersonalBooksKeepSharesToo) {
  TestBook b("personal", "US");
  const ledger::Account* expense = nullptr;
  for (const auto& a : b.book().accounts())
    if (a.type == "expense") {
      expense = &a;
      break;
    }
  ASSERT_NE(expense, nullptr);
  ASSERT_TRUE(b.Put("bizuse", "car", R"({"account":")" + expense->id + R"(","pct":40})").has_value());
  EXPECT_DOUBLE_EQ(UsePct(b.book()).at(expense->id), 0.4);
}

TEST(CustomIndustryRecords, RefuseWritesAndDeletesFromOutside) {
  TestBook b;
  auto put = b.Put("customind", "x", R"({"name":"Pets","accounts":[]})");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(KeyOf(put.error()), "err.bad_request");

  auto saved = b.Act("custom_industry_save", R"({"name":"Pets","accounts":[{"type":"expense","name":"Food","tax":"C:22"}]})");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  const std::string id = (*saved)["id"];
  const auto seq = b.last_seq();
  auto del = b.Del("customind", id);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(KeyOf(del.error()), "err.bad_request");
  auto rewrite = b.Put("customind", id, base::json::encode(b.Rec("customind", id)).value());
  ASSERT_FALSE(rewrite.has_value());
  EXPECT_EQ(b.last_seq(), seq);
  EXPECT_FALSE(b.Rec("customind", id).is_null());
}

}  // namespace
}  // namespace qv::biz
