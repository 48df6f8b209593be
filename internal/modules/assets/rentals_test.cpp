#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "internal/modules/assets/test_books.h"

namespace qv::assets {
namespace {

using base::Json;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

TEST(AssetsRegistry, ServesEachEntryOnlyToItsBookTypes) {
  const std::vector<std::string> us = {"personal", "sole_prop", "smllc", "mmllc"};
  struct Row {
    std::string name;
    char what;  // k kind, c calculation, a action
    bool nonprofit;
  };
  const std::vector<Row> rows = {
      {"property", 'k', false}, {"posted", 'k', true},       {"fixedasset", 'k', false},
      {"form4562", 'c', false}, {"rentals_setup", 'a', false}, {"dep_post", 'a', false},
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = type == "nonprofit" ? row.nonprofit : true;
      bool got = row.what == 'k'   ? Reg().GetKind(row.name, type) != nullptr
                 : row.what == 'c' ? Reg().GetCalc(row.name, type) != nullptr
                                   : Reg().GetAction(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

TEST(PropertyRecord, AcceptsTheEdgesAndRefusesJustBeyond) {
  struct Row {
    std::string name, body, key;
  };
  const std::vector<Row> rows = {
      {"999 units", R"({"name":"A","units":999})", ""},
      {"1000 units", R"({"name":"A","units":1000})", "err.bad_request"},
      {"negative units", R"({"name":"A","units":-1})", "err.bad_request"},
      {"owned in full", R"({"name":"A","own_pct":100})", ""},
      {"owned 100.5 %", R"({"name":"A","own_pct":100.5})", "err.bad_request"},
      {"owned -1 %", R"({"name":"A","own_pct":-1})", "err.bad_request"},
      {"type 8", R"({"name":"A","ptype":8})", ""},
      {"type 9", R"({"name":"A","ptype":9})", "err.bad_request"},
      {"negative type", R"({"name":"A","ptype":-1})", "err.bad_request"},
      {"land equal to purchase and closing", R"({"name":"A","purchase":"300000","closing":"5000","land":"305000"})",
       ""},
      {"land a cent more", R"({"name":"A","purchase":"300000","closing":"5000","land":"305000.01"})",
       "err.bad_request"},
      {"negative closing", R"({"name":"A","purchase":"300000","closing":"-1"})", "err.bad_request"},
      {"days of 1990 and 2100", R"({"name":"A","days":{"1990":{"personal":366},"2100":{"fair":0}}})", ""},
      {"days of 1989", R"({"name":"A","days":{"1989":{}}})", "err.bad_request"},
      {"days of 2101", R"({"name":"A","days":{"2101":{}}})", "err.bad_request"},
      {"a year key with a sign", R"({"name":"A","days":{"+202":{}}})", "err.bad_request"},
      {"a year key of five digits", R"({"name":"A","days":{"02024":{}}})", "err.bad_request"},
      {"a year key that is a word", R"({"name":"A","days":{"last":{}}})", "err.bad_request"},
      {"367 personal days", R"({"name":"A","days":{"2024":{"personal":367}}})", "err.bad_request"},
      {"367 fair days", R"({"name":"A","days":{"2024":{"fair":367}}})", "err.bad_request"},
      {"an unknown member of a year", R"({"name":"A","days":{"2024":{"rented":3}}})", "err.bad_request"},
      {"an unknown member", R"({"name":"A","beds":3})", "err.bad_request"},
      {"no name", R"({"name":"  "})", "err.name_required"},
      {"bad purchase date", R"({"name":"A","acquired":"2024-02-30"})", "err.bad_date"},
      {"bad placed date", R"({"name":"A","placed":"2024-2-3"})", "err.bad_date"},
      {"bad sale date", R"({"name":"A","sold":"soon"})", "err.bad_date"},
  };
  for (const auto& row : rows) {
    TestBook b;
    EXPECT_EQ(KeyOf(b.PutRaw("property", "p1", row.body)), row.key) << row.name;
  }
}

TEST(PropertyRecord, StoresDefaultsAndAbsentFairDaysAsNull) {
  TestBook b;
  auto r = b.PutRaw("property", "p1",
                 R"({"name":"A","ptype":0,"units":0,"own_pct":0,"active":true,"purchase":"250,000",)"
                 R"("days":{"2025":{"personal":14,"qjv":true},"2024":{"fair":200,"personal":null}}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(*r).value(),
            R"({"id":"p1","name":"A","address":"","ptype":1,"units":1,"acquired":"","placed":"",)"
            R"("purchase":"250000.00","closing":"0.00","land":"0.00","own_pct":100,"active":true,"sold":"",)"
            R"("days":{"2024":{"fair":200,"personal":0,"qjv":false},"2025":{"fair":null,"personal":14,"qjv":true}},)"
            R"("note":""})");
  Property back;
  ASSERT_TRUE(b.book().Rec("property", "p1", back));
  EXPECT_FALSE(back.days.at("2025").fair.has_value());
  EXPECT_EQ(back.days.at("2024").fair, 200);
}

TEST(PropertyRecord, CannotBeDeletedWhileALineCarriesItsId) {
  TestBook b;
  b.AddRentalChart();
  ASSERT_TRUE(b.PutRaw("property", "p1", R"({"name":"A"})").has_value());
  const std::string id = b.Post("2025-03-01", "8110", "1000", 12000, "p1");
  EXPECT_EQ(KeyOf(b.Del("property", "p1")), "err.in_use");
  ASSERT_NE(b.book().RecRaw("property", "p1"), nullptr);

  // The class cleared from that line.
  ledger::Entry e = *b.book().FindEntry(id);
  e.lines[0].class_.clear();
  b.Apply("entry.updated", Json(e));
  EXPECT_EQ(KeyOf(b.Del("property", "p1")), "");
  EXPECT_EQ(b.book().RecRaw("property", "p1"), nullptr);
}

TEST(RentalsSetup, AddsTheChartOnceAndReactivatesWhatWasTurnedOff) {
  TestBook b;
  EXPECT_FALSE(HasRentalAccounts(b.book()));
  auto first = b.Act("rentals_setup");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Json::parse(R"({"added":25})"));
  ASSERT_EQ(b.LastOps().size(), 25u);
  std::vector<std::string> codes;
  for (const auto& op : b.LastOps()) {
    EXPECT_EQ(op.type, "account.added");
    codes.push_back(op.data["code"]);
  }
  std::vector<std::string> want;
  for (const auto& row : rentalChart()) want.push_back(row.code);
  EXPECT_EQ(codes, want) << "in table order, 8000 before its child 8010";

  const ledger::Account* a8010 = b.book().AccountByCode("8010");
  ASSERT_NE(a8010, nullptr);
  EXPECT_EQ(a8010->parent, "8000");
  EXPECT_EQ(a8010->tax_line, "RENT:rents");
  EXPECT_EQ(a8010->industry, "rental");
  EXPECT_TRUE(a8010->active);
  EXPECT_EQ(b.book().AccountByCode("1560")->note, "买房成本记这里；土地部分不折旧");
  EXPECT_EQ(a8010->id.size(), 32u);

  EXPECT_EQ(*b.Act("rentals_setup"), Json::parse(R"({"added":0})"));
  EXPECT_TRUE(b.LastOps().empty());

  b.SetActive("8108", false);
  EXPECT_EQ(*b.Act("rentals_setup"), Json::parse(R"({"added":1})"));
  ASSERT_EQ(b.LastOps().size(), 1u);
  EXPECT_EQ(b.LastOps()[0].type, "account.updated");
  EXPECT_TRUE(b.book().AccountByCode("8108")->active);

  // A business book already has 1590: the rest is added.
  TestBook shop("sole_prop");
  EXPECT_EQ(*shop.Act("rentals_setup"), Json::parse(R"({"added":24})"));
}

TEST(RentalsSetup, AnInactive8000StillCountsAsTheRentalChart) {
  TestBook b;
  b.AddRentalChart();
  b.SetActive("8000", false);
  EXPECT_TRUE(HasRentalAccounts(b.book()));
}

TEST(RentalTables, ChartTaxLinesNameRentalLines) {
  EXPECT_EQ(propertyTypes().size(), 8u);
  EXPECT_EQ(propertyTypes().at(3).en, "Vacation/Short-Term Rental");
  ASSERT_EQ(rentalLines().size(), 19u);
  std::set<std::string> keys;
  for (const auto& l : rentalLines()) keys.insert(l.key);
  EXPECT_EQ(keys.size(), 19u);
  EXPECT_EQ(rentalLines().front().key, "rents");
  EXPECT_EQ(rentalLines()[1].f8825, "") << "royalties have no Form 8825 line";
  ASSERT_EQ(rentalChart().size(), 25u);
  for (const auto& row : rentalChart()) {
    if (row.tax_line.empty()) continue;
    ASSERT_TRUE(row.tax_line.starts_with("RENT:")) << row.code;
    EXPECT_TRUE(keys.contains(row.tax_line.substr(5))) << row.code;
  }
  EXPECT_EQ(std::ranges::count_if(rentalChart(), [](const charts::Def& d) { return d.type == "expense"; }), 17);
}

}  // namespace
}  // namespace qv::assets
