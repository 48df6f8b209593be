// A dependent's own documents and the children's income: Forms 8615 and
// 8814 worked by hand from the 2025 instructions (the base $1,350, Form
// 8615's threshold $2,700, the election's limit $13,500).
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/tax/test_book.h"

namespace qv::tax {
namespace {

using base::Json;
using testing::TestBook;

// A couple with Evan, 17, whose custodial account pays dividends, and Ava,
// 19 and a student with a part-time job; Gran, a parent they support, with
// her Social Security.
void Family(TestBook& b, const std::string& evan_years = "{}") {
  b.MustPut("member", "a", R"({"name":"Alex","rel":"self","dob":"1985-03-01","state":"NY"})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1986-03-01","state":"NY"})");
  b.MustPut("member", "e", R"({"name":"Evan","rel":"child","dob":"2008-05-01","years":)" + evan_years + "}");
  b.MustPut("member", "v", R"({"name":"Ava","rel":"child","dob":"2006-05-01","flags":{"student":true}})");
  b.MustPut("member", "g", R"({"name":"Gran","rel":"parent","dob":"1950-05-01"})");
  b.MustPut("taxprofile", "2025", R"({"filing_status":"mfj"})");
  b.MustPut("taxdoc", "w1",
            R"({"year":2025,"form":"w2","person":"Alex","status":"confirmed","fields":{"box1":"80000","box2":"8000"}})");
  b.MustPut("taxdoc", "i1",
            R"({"year":2025,"form":"1099-int","person":"Alex","status":"confirmed","fields":{"box1":"120"}})");
}

TEST(ChildrenIncome, ADependentsOwnDocumentsStayOffTheReturn) {
  TestBook b;
  Family(b);
  b.MustPut("taxdoc", "d1",
            R"({"year":2025,"form":"1099-div","person":" evan ","status":"confirmed","fields":{"box1a":"3500","box4":"0"}})");
  b.MustPut("taxdoc", "w2",
            R"({"year":2025,"form":"w2","person":"Ava","status":"confirmed","fields":{"box1":"4000","box2":"100"}})");
  b.MustPut("taxdoc", "s1", R"({"year":2025,"form":"ssa-1099","person":"Gran","status":"confirmed","fields":{"box5":"14000"}})");
  // Ava's 1098-T is the parents' credit: it stays.
  b.MustPut("taxdoc", "t1", R"({"year":2025,"form":"1098-t","person":"Ava","status":"confirmed","fields":{"box1":"6000"}})");

  const auto totals = DocTotals(b.book(), 2025);
  EXPECT_EQ(totals.at("1040:1a"), 80000);
  EXPECT_EQ(totals.at("1040:25"), 8000);
  EXPECT_EQ(totals.at("1040:2b"), 120);
  EXPECT_FALSE(totals.contains("1040:3b"));
  EXPECT_FALSE(totals.contains("1040:6a"));
  EXPECT_EQ(totals.at("ded:tuition"), 6000);
  const W2Wages w2 = MemberWages(b.book(), 2025);
  EXPECT_EQ(w2.self, 80000);
  EXPECT_EQ(w2.by_employer.size(), 1u);

  auto r = Compute(b.Ctx(), 2025);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->agi, 80120);
  EXPECT_EQ(r->form8814_tax, 0);
  ASSERT_EQ(r->children.size(), 3u);
  const ChildIncome& evan = r->children[0];
  EXPECT_EQ(evan.name, "Evan");
  EXPECT_EQ(evan.dividends, 3500);
  EXPECT_EQ(evan.unearned, 3500);
  EXPECT_TRUE(evan.form8615);
  EXPECT_TRUE(evan.can_elect);
  EXPECT_FALSE(evan.elected);
  EXPECT_NE(evan.note.en.find("Form 8615"), std::string::npos) << evan.note.en;
  EXPECT_NE(evan.note.en.find("Form 8814 ($800.00 more income, $135.00 more tax)"), std::string::npos) << evan.note.en;
  // Ava earns: her own return, no election; Gran's benefits are hers.
  EXPECT_EQ(r->children[1].earned, 4000);
  EXPECT_FALSE(r->children[1].can_elect);
  EXPECT_FALSE(r->children[1].form8615);
  EXPECT_EQ(r->children[2].rel, "parent");
  EXPECT_EQ(r->children[2].other, 14000);
  EXPECT_EQ(r->children[2].note.en, "Gran's SSA-1099 ($14,000.00 in all) is Gran's own income, not on your return");
}

// Form 8814 elected: line 6 the part above $2,700 (Schedule 1 line 8z, its
// qualified share on lines 3a/3b, its capital gain distributions on
// Schedule D), line 15 10 % of what exceeds $1,350, at most $135.
TEST(ChildrenIncome, TheParentsElection) {
  struct Case {
    const char* name;
    std::string fields;
    double line4, line6, line9, line10, line12, line15;
  } cases[] = {
      {"$3,500 of ordinary dividends", R"({"box1a":"3500"})", 3500, 800, 0, 0, 800, 135},
      {"below twice the base", R"({"box1a":"2000"})", 2000, 0, 0, 0, 0, 65},
      {"qualified dividends and distributions apart", R"({"box1a":"5000","box1b":"2500","box2a":"1000"})", 6000, 3300,
       1376.1, 551.1, 1372.8, 135},
  };
  for (const auto& c : cases) {
    TestBook b;
    Family(b, R"({"2025":{"form8814":true}})");
    b.MustPut("taxdoc", "d1", R"({"year":2025,"form":"1099-div","person":"Evan","status":"confirmed","fields":)" +
                                  c.fields + "}");
    auto r = Compute(b.Ctx(), 2025);
    ASSERT_TRUE(r.has_value()) << c.name;
    ASSERT_FALSE(r->children.empty()) << c.name;
    const ChildIncome& evan = r->children[0];
    ASSERT_TRUE(evan.elected) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line4, c.line4) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line6, c.line6) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line9, c.line9) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line10, c.line10) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line12, c.line12) << c.name;
    EXPECT_DOUBLE_EQ(evan.f8814.line15, c.line15) << c.name;
    EXPECT_DOUBLE_EQ(r->form8814_tax, c.line15) << c.name;
    EXPECT_DOUBLE_EQ(r->agi, 80120 + c.line6) << c.name;
    EXPECT_DOUBLE_EQ(r->qualified_dividends, c.line9) << c.name;
    double z = 0;
    for (const AGIPart& p : r->agi_parts)
      if (p.line == "S1:8z") z += p.amount;
    EXPECT_DOUBLE_EQ(z, c.line12) << c.name;
  }
}

TEST(ChildrenIncome, AnElectionThatDoesNotApplyIsNotCounted) {
  struct Case {
    const char* name;
    std::string form, fields;
    std::string why;
  } cases[] = {
      {"tax withheld", "1099-div", R"({"box1a":"3500","box4":"100"})", "tax was withheld"},
      {"a sale", "1099-b", R"({"net_gain":"3500"})", "income other than interest and dividends"},
      {"at the limit", "1099-int", R"({"box1":"13500"})", "$13,500.00 or more"},
      {"nothing to report", "1099-int", R"({"box1":"1350"})", "no more than $1,350.00"},
  };
  for (const auto& c : cases) {
    TestBook b;
    Family(b, R"({"2025":{"form8814":true}})");
    b.MustPut("taxdoc", "d1", R"({"year":2025,"form":")" + c.form + R"(","person":"Evan","status":"confirmed","fields":)" +
                                  c.fields + "}");
    auto r = Compute(b.Ctx(), 2025);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_FALSE(r->children[0].elected) << c.name;
    EXPECT_EQ(r->agi, 80120) << c.name;
    EXPECT_EQ(r->form8814_tax, 0) << c.name;
    EXPECT_NE(r->children[0].note.en.find(c.why), std::string::npos) << c.name << ": " << r->children[0].note.en;
  }
}

}  // namespace
}  // namespace qv::tax
