#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/modules/intl/test_books.h"

namespace qv::intl {
namespace {

using base::Json;
using testing::CtxOf;
using testing::Reg;
using testing::TestBook;

TEST(IntlRegistry, ServesEachEntryOnlyToItsBookTypes) {
  struct Row {
    std::string name;
    bool kind;
    std::vector<std::string> served;
  };
  const std::vector<Row> rows = {
      {"caprofile", true, {"personal"}},
      {"cnprofile", true, {"personal"}},
      {"twprofile", true, {"personal"}},
      {"ca_tax", false, {"personal"}},
      {"cn_iit", false, {"personal"}},
      {"tw_tax", false, {"personal"}},
      {"t2125", false, {"sole_prop", "smllc", "mmllc"}},
      {"tw_biz", false, {"sole_prop", "smllc", "mmllc"}},
      {"cnbizprofile", true, {"sole_prop", "smllc", "mmllc"}},
      {"cn_biz", false, {"sole_prop", "smllc", "mmllc"}},
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = std::ranges::find(row.served, type) != row.served.end();
      bool got = row.kind ? Reg().GetKind(row.name, type) != nullptr : Reg().GetCalc(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

// The record write as the server makes it: the kind's validator on the raw
// body, on a book of a type the kind is served for.
base::Result<Json> Put(std::string_view kind, std::string_view id, std::string_view body) {
  std::string type = Reg().GetKind(kind, "personal") ? "personal" : "sole_prop";
  ledger::Book b = TestBook(type, "CN").Build();
  return Reg().GetKind(kind, type)->validate(CtxOf(b), id, body);
}

TEST(IntlProfiles, RefusalsAreBadRequestWithoutArguments) {
  struct Row {
    std::string kind, id, body;
  };
  const std::vector<Row> rows = {
      {"caprofile", "other", R"({})"},
      {"caprofile", "main", R"({"province":"XX"})"},
      {"caprofile", "main", R"({"province":"on"})"},
      {"caprofile", "main", R"({"cpp":"-1"})"},
      {"caprofile", "main", R"({"ei":-0.01})"},
      {"caprofile", "main", R"({"cpp2":"-1"})"},
      {"caprofile", "main", R"({"spouse_income":"-0.01"})"},
      {"caprofile", "main", R"({"spouse_income":"some"})"},
      {"caprofile", "main", R"({"cpp":"abc"})"},
      {"caprofile", "main", R"({"spouse":true})"},
      {"caprofile", "main", R"(not json)"},
      {"caprofile", "main", R"({"years":[]})"},
      {"caprofile", "main", R"({"years":{"25":{}}})"},
      {"caprofile", "main", R"({"years":{"02025":{}}})"},
      {"caprofile", "main", R"({"years":{"2200":{}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"cpp":"-1"}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"provincial_withheld":"-0.01"}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"capital_losses_in":"-1"}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"cc_exception":"away"}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"cc_weeks":54}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"children_under7":21}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"children_7to16":-1}}})"},
      {"caprofile", "main", R"({"years":{"2025":{"pets":1}}})"},
      {"cnprofile", "Main", R"({})"},
      {"cnprofile", "main", R"({"child_pct":30})"},
      {"cnprofile", "main", R"({"months":13})"},
      {"cnprofile", "main", R"({"rent_tier":4})"},
      {"cnprofile", "main", R"({"elder_share":2000})"},
      {"cnprofile", "main", R"({"elder_share":-1})"},
      {"cnprofile", "main", R"({"bonus":"auto"})"},
      {"cnprofile", "main", R"({"children":-1})"},
      {"cnprofile", "main", R"({"infants":11})"},
      {"cnprofile", "main", R"({"children":1.5})"},
      {"cnprofile", "main", R"({"loan_pct":25})"},
      {"twprofile", "new", R"({})"},
      {"twprofile", "main", R"({"dependents":21})"},
      {"twprofile", "main", R"({"insured":-1})"},
      {"twprofile", "main", R"({"married":"yes"})"},
      {"twprofile", "main", R"({"pets":1})"},
      {"twprofile", "main", R"({"salaries":["-1"]})"},
      {"twprofile", "main", R"({"salaries":"100000"})"},
      {"twprofile", "main", R"({"salaries":["1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1","1"]})"},
      {"twprofile", "main", R"({"practice_of":"wife"})"},
      {"twprofile", "main", R"({"practice_of":"Spouse"})"},
      {"cnbizprofile", "x", R"({})"},
      {"cnbizprofile", "main", R"({"urban":3})"},
      {"cnbizprofile", "main", R"({"period":"year"})"},
      {"cnbizprofile", "main", R"({"period":"Month"})"},
      {"cnbizprofile", "main", R"({"prepaid":"-1"})"},
      {"cnbizprofile", "main", R"({"special":-0.01})"},
      {"cnbizprofile", "main", R"({"employees":100001})"},
      {"cnbizprofile", "main", R"({"employees":-1})"},
      {"cnbizprofile", "main", R"({"assets":"-0.01"})"},
      {"cnbizprofile", "main", R"({"assets":"lots"})"},
      {"cnbizprofile", "main", R"({"general":"yes"})"},
      {"cnbizprofile", "main", R"({"limited":true})"},
  };
  for (const auto& row : rows) {
    auto r = Put(row.kind, row.id, row.body);
    ASSERT_FALSE(r.has_value()) << row.kind << " " << row.body;
    const base::Error* v = r.error().find_validation();
    ASSERT_NE(v, nullptr) << row.body << ": " << r.error().message();
    EXPECT_EQ(v->key(), "err.bad_request") << row.body;
    EXPECT_TRUE(v->args().empty()) << row.body;
  }
}

TEST(IntlProfiles, StoresWhatCameWithAmountsAsText) {
  struct Row {
    std::string kind, body, stored;
  };
  const std::vector<Row> rows = {
      {"caprofile", R"({"province":"ON","cpp":4034.1,"ei":"1,077.48","spouse_amount":true})",
       R"({"province":"ON","cpp":"4034.10","ei":"1077.48","spouse_amount":true,"cpp2":null,"spouse_income":null})"},
      {"caprofile", "null",
       R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":null,"spouse_income":null})"},
      {"caprofile", R"({"cpp2":"396"})",
       R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":"396.00","spouse_income":null})"},
      // A spouse's income of 0 is kept apart from none given.
      {"caprofile", R"({"spouse_income":"4,000"})",
       R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":null,"spouse_income":"4000.00"})"},
      {"caprofile", R"({"spouse_income":0,"spouse_amount":true})",
       R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":true,"cpp2":null,"spouse_income":"0.00"})"},
      // Each year's figures; an empty map is left out.
      {"caprofile",
       R"({"province":"ON","years":{"2025":{"cpp":"4,034.10","spouse_income":0,"cc_exception":"student",)"
       R"("cc_weeks":10,"children_under7":2,"capital_losses_in":"1000"},"2026":null}})",
       R"({"province":"ON","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":null,"spouse_income":null,)"
       R"("years":{"2025":{"cpp":"4034.10","cpp2":null,"ei":"0.00","spouse_amount":false,"spouse_income":"0.00",)"
       R"("provincial_withheld":null,"ei_self":false,"cc_exception":"student","cc_weeks":10,"children_under7":2,)"
       R"("children_7to16":0,"children_disabled":0,"capital_losses_in":"1000.00"},)"
       R"("2026":{"cpp":"0.00","cpp2":null,"ei":"0.00","spouse_amount":false,"spouse_income":null,)"
       R"("provincial_withheld":null,"ei_self":false,"cc_exception":"","cc_weeks":0,"children_under7":0,)"
       R"("children_7to16":0,"children_disabled":0,"capital_losses_in":"0.00"}}})"},
      {"caprofile", R"({"years":{}})",
       R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false,"cpp2":null,"spouse_income":null})"},
      {"cnprofile", R"({"children":2,"child_pct":50,"elder_share":1500,"rent_tier":3,"months":12,"bonus":"merge"})",
       R"({"children":2,"child_pct":50,"infants":0,"infant_pct":0,"only_child":false,"elder_share":1500,)"
       R"("loan":false,"loan_pct":0,"rent_tier":3,"cont_edu":false,"cert":false,"months":12,"bonus":"merge"})"},
      {"twprofile", R"({"married":true,"dependents":20,"age70":1,"div_separate":true})",
       R"({"married":true,"dependents":20,"age70":1,"earners":0,"salaries":[],"practice_of":"","disabled":0,)"
       R"("students":0,"preschool":0,"ltc":0,"rent_home":false,"insured":0,"div_separate":true})"},
      {"twprofile", R"({"married":true,"salaries":["2,000,000",100000.5],"practice_of":"spouse"})",
       R"({"married":true,"dependents":0,"age70":0,"earners":0,"salaries":["2000000.00","100000.50"],)"
       R"("practice_of":"spouse","disabled":0,"students":0,"preschool":0,"ltc":0,"rent_home":false,"insured":0,)"
       R"("div_separate":false})"},
      {"cnbizprofile", R"({"period":"month","urban":5,"special":"24,000","employees":100000,"restricted":true})",
       R"({"period":"month","general":false,"urban":5,"no_wage":false,"special":"24000.00","prepaid":"0.00",)"
       R"("employees":100000,"assets":null,"restricted":true})"},
      {"cnbizprofile", R"({"period":"quarter","urban":1,"assets":"0","general":true})",
       R"({"period":"quarter","general":true,"urban":1,"no_wage":false,"special":"0.00","prepaid":"0.00",)"
       R"("employees":0,"assets":"0.00","restricted":false})"},
      {"cnbizprofile", R"({"urban":7,"assets":null,"no_wage":true,"prepaid":1500.5})",
       R"({"period":"","general":false,"urban":7,"no_wage":true,"special":"0.00","prepaid":"1500.50",)"
       R"("employees":0,"assets":null,"restricted":false})"},
  };
  for (const auto& row : rows) {
    auto r = Put(row.kind, "main", row.body);
    ASSERT_TRUE(r.has_value()) << row.body << ": " << r.error().message();
    EXPECT_EQ(base::json::encode(*r).value(), row.stored);
  }
}

TEST(IntlProfiles, EveryProvinceIsAccepted) {
  for (auto code : kProvinces) {
    auto r = ValidateCA("main", R"({"province":")" + std::string(code) + R"("})");
    ASSERT_TRUE(r.has_value()) << code;
    EXPECT_EQ(r->province, code);
  }
}

}  // namespace
}  // namespace qv::intl
