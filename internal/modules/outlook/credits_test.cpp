// Households of 2025 entered with their documents: the care and education
// credits and the estimated payments in the refund estimate, the deductions
// page and the safe harbor, worked by hand from the year's instructions.
#include <gtest/gtest.h>

#include <string>

#include "internal/modules/outlook/outlook.h"
#include "internal/modules/outlook/test_book.h"

namespace qv::outlook {
namespace {

using base::Json;
using testing::TestBook;

modules::Query Year(int y) { return {{"year", {std::to_string(y)}}}; }

// A couple with two W-2s (AGI 157,000) and a child of 5.
void Couple(TestBook& b, const char* child = R"({"name":"Kid","rel":"child","dob":"2020-03-01"})") {
  b.MustPut("member", "m1", R"({"name":"Ann","rel":"self","dob":"1985-01-01","state":"TX"})")
      .MustPut("member", "m2", R"({"name":"Bob","rel":"spouse","dob":"1985-01-01","state":"TX"})")
      .MustPut("member", "c1", child)
      .MustPut("taxprofile", "2025", R"({"filing_status":"mfj"})")
      .MustPut("taxdoc", "w1",
               R"({"year":2025,"form":"w2","person":"Ann","status":"confirmed","fields":{"box1":"95000","box2":"9000"}})")
      .MustPut("taxdoc", "w2",
               R"({"year":2025,"form":"w2","person":"Bob","status":"confirmed","fields":{"box1":"62000","box2":"5000"}})");
}

// The row of a key in the deductions reply's groups.
Json RowOf(const Json& d, std::string_view key) {
  for (const Json& g : d["groups"])
    for (const Json& it : g["items"])
      if (it["key"] == key) return it;
  return Json();
}

TEST(Credits, DayCare) {
  TestBook b;
  Couple(b);
  const Projection before = Project(b.Ctx(), 2025);
  EXPECT_EQ(before.care_credit, 0);
  b.MustPut("taxdoc", "cc", R"({"year":2025,"form":"childcare","status":"confirmed","fields":{"amount":"9000"}})");
  const Projection p = Project(b.Ctx(), 2025);
  // Form 2441: 20 % (AGI above 43,000) of the $3,000 limit for one child.
  EXPECT_EQ(p.agi, 157000);
  EXPECT_EQ(p.care_credit, 600);
  EXPECT_EQ(before.total_tax - p.total_tax, 600);
  EXPECT_EQ(p.refund - before.refund, 600);
  EXPECT_EQ(p.credits, before.credits);  // the child credit still fits in the tax

  // The deductions page shows the row under the credits, worked out as the
  // estimate applied it; never as a deduction.
  const Json d = b.Calc("deductions", Year(2025));
  EXPECT_EQ(d["credits"]["dependent_care"]["allowed"], 600);
  EXPECT_EQ(d["credits"]["dependent_care"]["rate"], 0.2);
  EXPECT_TRUE(d["credits"]["limited"].get<bool>());
  const Json row = RowOf(d, "dependent_care");
  EXPECT_TRUE(row["deductible"].is_null());
  EXPECT_EQ(row["amount"], 9000);
  EXPECT_NE(row["note"]["en"].get<std::string>().find("Credit $600.00 = 20% × $3,000.00"), std::string::npos);
  // The tax package reads the estimate's figures.
  const Json o = b.Calc("outlook", {{"year", {"2025"}}, {"annualize", {"0"}}});
  EXPECT_EQ(o["projection"]["care_credit"], 600);
  EXPECT_EQ(o["projection"]["total_tax"], p.total_tax);

  // Employer benefits of $2,000 (W-2 box 10) lower the $3,000 limit to $1,000.
  b.MustPut("taxdoc", "w1",
            R"({"year":2025,"form":"w2","person":"Ann","status":"confirmed","fields":{"box1":"95000","box2":"9000","box10":"2000"}})");
  EXPECT_EQ(Project(b.Ctx(), 2025).care_credit, 200);
}

TEST(Credits, DayCareNeedsAQualifyingPerson) {
  TestBook b;
  Couple(b, R"({"name":"Kid","rel":"child","dob":"2010-03-01"})");  // 15 at the year's end
  b.MustPut("taxdoc", "cc", R"({"year":2025,"form":"childcare","status":"confirmed","fields":{"amount":"9000"}})");
  EXPECT_EQ(Project(b.Ctx(), 2025).care_credit, 0);
  // A dependent the members mark as unable to care for themselves qualifies.
  b.MustPut("member", "c1", R"({"name":"Kid","rel":"child","dob":"2010-03-01","flags":{"disabled":true}})");
  EXPECT_EQ(Project(b.Ctx(), 2025).care_credit, 600);
}

TEST(Credits, Education) {
  struct Case {
    const char* name;
    const char* student;  // the member
    const char* fields;   // the 1098-T's boxes
    double nonrefundable, refundable;
  } cases[] = {
      // Form 8863: $2,000 + 25 % of $2,000, 40 % refundable.
      {"first-year student", R"({"name":"Cal","rel":"child","dob":"2006-05-01","flags":{"aotc":true}})",
       R"({"box1":"6000"})", 1500, 1000},
      {"scholarship of $3,000 (box 5)", R"({"name":"Cal","rel":"child","dob":"2006-05-01","flags":{"aotc":true}})",
       R"({"box1":"6000","box5":"3000"})", 1350, 900},
      // Not in the first four years: Lifetime Learning, 20 % of $6,000.
      {"graduate student", R"({"name":"Cal","rel":"child","dob":"2003-05-01"})", R"({"box1":"6000"})", 1200, 0},
  };
  for (const auto& c : cases) {
    TestBook b;
    Couple(b, c.student);
    const Projection before = Project(b.Ctx(), 2025);
    b.MustPut("taxdoc", "t",
              std::string(R"({"year":2025,"form":"1098-t","person":"Cal","status":"confirmed","fields":)") + c.fields + "}");
    const Projection p = Project(b.Ctx(), 2025);
    EXPECT_EQ(p.education_credit, c.nonrefundable) << c.name;
    EXPECT_EQ(p.education_refundable, c.refundable) << c.name;
    EXPECT_EQ(before.total_tax - p.total_tax, c.nonrefundable) << c.name;
    EXPECT_EQ(p.refund - before.refund, c.nonrefundable + c.refundable) << c.name;
    const Json d = b.Calc("deductions", Year(2025));
    EXPECT_EQ(d["credits"]["education"]["allowed"], c.nonrefundable) << c.name;
    EXPECT_EQ(d["credits"]["education"]["refundable"], c.refundable) << c.name;
    EXPECT_TRUE(RowOf(d, "tuition")["deductible"].is_null()) << c.name;
  }

  // A separate return gets none.
  TestBook b;
  Couple(b, cases[0].student);
  b.MustPut("taxprofile", "2025", R"({"filing_status":"mfs"})")
      .MustPut("taxdoc", "t", R"({"year":2025,"form":"1098-t","person":"Cal","status":"confirmed","fields":{"box1":"6000"}})");
  const Projection p = Project(b.Ctx(), 2025);
  EXPECT_EQ(p.education_credit + p.education_refundable, 0);
}

TEST(Credits, EstimatedPayments) {
  auto book = [](TestBook& b) {
    b.MustPut("member", "m1", R"({"name":"Ann","rel":"self","dob":"1985-01-01","state":"TX"})")
        .MustPut("taxprofile", "2025", R"({"filing_status":"single"})")
        .MustPut("taxdoc", "w1",
                 R"({"year":2025,"form":"w2","person":"Ann","status":"confirmed","fields":{"box1":"150000","box2":"6000"}})");
  };
  TestBook none;
  book(none);
  const Projection base = Project(none.Ctx(), 2025);
  EXPECT_EQ(base.estimated_paid, 0);
  EXPECT_EQ(base.estimated_source, "");

  TestBook docs;
  book(docs);
  for (int i = 1; i <= 4; ++i)
    docs.MustPut("taxdoc", "e" + std::to_string(i),
                 R"({"year":2025,"form":"est_payment","status":"confirmed","fields":{"amount":"5000"}})");
  // Neither a draft nor another year's payment counts.
  docs.MustPut("taxdoc", "d", R"({"year":2025,"form":"est_payment","status":"draft","fields":{"amount":"5000"}})")
      .MustPut("taxdoc", "x", R"({"year":2024,"form":"est_payment","status":"confirmed","fields":{"amount":"5000"}})");
  const Projection p = Project(docs.Ctx(), 2025);
  EXPECT_EQ(p.estimated_paid, 20000);
  EXPECT_EQ(p.estimated_source, "documents");
  EXPECT_EQ(p.refund - base.refund, 20000);
  ASSERT_TRUE(base.safe_harbor);
  if (p.safe_harbor) {
    EXPECT_EQ(p.safe_harbor->paid, base.safe_harbor->paid + 20000);
  }

  // A typed figure replaces the documents: never both.
  docs.MustPut("incomeplan", "2025", R"({"est_fed":"8000"})");
  const Projection typed = Project(docs.Ctx(), 2025);
  EXPECT_EQ(typed.estimated_paid, 8000);
  EXPECT_EQ(typed.estimated_source, "typed");
  EXPECT_EQ(typed.estimated_documents, 20000);
  EXPECT_EQ(typed.refund - base.refund, 8000);
  bool said = false;
  for (const auto& n : typed.notes) said = said || n.en.find("in place of the $20,000") != std::string::npos;
  EXPECT_TRUE(said);
  const Json o = docs.Calc("outlook", Year(2025));
  EXPECT_EQ(o["projection"]["estimated_paid"], 8000);
  EXPECT_EQ(o["projection"]["estimated_source"], "typed");
}

}  // namespace
}  // namespace qv::outlook
