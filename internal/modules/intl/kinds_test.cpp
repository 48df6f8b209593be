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
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = std::ranges::find(row.served, type) != row.served.end();
      bool got = row.kind ? Reg().GetKind(row.name, type) != nullptr : Reg().GetCalc(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

// The record write as the server makes it: the kind's validator on the raw body.
base::Result<Json> Put(std::string_view kind, std::string_view id, std::string_view body) {
  ledger::Book b = TestBook("personal", "CA").Build();
  return Reg().GetKind(kind, "personal")->validate(CtxOf(b), id, body);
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
      {"caprofile", "main", R"({"cpp":"abc"})"},
      {"caprofile", "main", R"({"spouse":true})"},
      {"caprofile", "main", R"(not json)"},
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
       R"({"province":"ON","cpp":"4034.10","ei":"1077.48","spouse_amount":true})"},
      {"caprofile", "null", R"({"province":"","cpp":"0.00","ei":"0.00","spouse_amount":false})"},
      {"cnprofile", R"({"children":2,"child_pct":50,"elder_share":1500,"rent_tier":3,"months":12,"bonus":"merge"})",
       R"({"children":2,"child_pct":50,"infants":0,"infant_pct":0,"only_child":false,"elder_share":1500,)"
       R"("loan":false,"loan_pct":0,"rent_tier":3,"cont_edu":false,"cert":false,"months":12,"bonus":"merge"})"},
      {"twprofile", R"({"married":true,"dependents":20,"age70":1,"div_separate":true})",
       R"({"married":true,"dependents":20,"age70":1,"earners":0,"disabled":0,"students":0,"preschool":0,)"
       R"("ltc":0,"rent_home":false,"insured":0,"div_separate":true})"},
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
