#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/modules/biz/invoice_test_util.h"

namespace qv::biz {
namespace {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;
using testing::KeyOf;
using testing::PostEntry;
using testing::RunCalc;
using testing::TestBook;

const std::string kBlob(64, 'a');

// A book with three paid entries and a 1099 vendor "v1".
struct Paid {
  TestBook b{"sole_prop"};
  std::vector<std::string> e;
  Paid() {
    for (int i = 0; i < 3; ++i)
      e.push_back(PostEntry(b, "2025-04-0" + std::to_string(i + 1), "Ann", {dr("id6100", 5000), cr("id1000", 5000)}));
    EXPECT_TRUE(b.Put("vendor", "v1", R"({"name":"Ace Helpers","is_1099":true})"));
  }
  // A receipt body for entry n (1 to 3) with extra members appended.
  std::string Body(int n, const std::string& extra = "") const {
    return R"({"entry":")" + e[static_cast<size_t>(n - 1)] + R"(","payee":"Ann","method":"cash")" + extra + "}";
  }
};

TEST(PayReceipt, NumbersNewReceiptsAfterTheHighestAndKeepsANumberForLife) {
  Paid p;
  TestBook& b = p.b;
  auto first = b.Put("payrcpt", "r1", p.Body(1));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["no"], 1);
  EXPECT_EQ((*first)["id"], "r1");

  ASSERT_TRUE(b.Put("payrcpt", "r7", p.Body(2, R"(,"no":7)")));
  auto next = b.Put("payrcpt", "r8", p.Body(3));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["no"], 8);

  // Written again without a number, a receipt keeps its own; a sent number is stored.
  auto again = b.Put("payrcpt", "r1", p.Body(1, R"(,"no":0,"work":"Setup")"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["no"], 1);
  auto twelve = b.Put("payrcpt", "r1", p.Body(1, R"(,"no":12)"));
  ASSERT_TRUE(twelve);
  EXPECT_EQ((*twelve)["no"], 12);
}

// Numbers across deletes and renumbering: each step writes a receipt ("+",
// or "+N" with the number sent) for the next entry under the next id r1,
// r2, ..., writes one again with another number ("=r2 N"), or deletes one
// ("-r2"); the last step's number, or its refusal, is what the row expects.
TEST(PayReceipt, ANumberOnceGivenIsNotGivenAgain) {
  auto taken = [](std::string n) { return Json{{"error", "err.number_taken"}, {"args", {n}}}; };
  const Json too_long{{"error", "err.number_too_long"}, {"args", {18}}};
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    Json want;
  } cases[] = {
      {"delete the highest", {"+", "+", "+", "-r3", "+"}, 4},
      {"delete one in the middle", {"+", "+", "+", "-r2", "+"}, 4},
      {"delete the highest twice over", {"+", "+", "+", "-r3", "+", "-r4", "+"}, 5},
      {"delete every one", {"+", "+", "-r1", "-r2", "+"}, 3},
      {"a sent number, then deleted", {"+", "+40", "-r2", "+"}, 41},
      {"a sent duplicate", {"+", "+", "+2"}, taken("PR-0002")},
      // A deleted receipt's number is as taken as a live one's.
      {"a deleted receipt's number sent", {"+", "-r1", "+1"}, taken("PR-0001")},
      {"a deleted receipt's number in the middle sent", {"+", "+", "+", "-r2", "+2"}, taken("PR-0002")},
      // A number once shown stays used when its receipt is renumbered.
      {"a renumbered receipt's number", {"+", "+", "=r2 9", "-r1", "+"}, 10},
      {"a renumbered receipt's number sent", {"+", "+", "=r2 9", "+2"}, taken("PR-0002")},
      {"a renumbered receipt takes its own number back", {"+", "+", "=r2 9", "=r2 2"}, 2},
      // The range numbering needs.
      {"eighteen digits", {"+999999999999999999"}, 999999999999999999},
      {"numbering goes on after eighteen digits", {"+999999999999999999", "+"}, 1000000000000000000},
      {"nineteen digits", {"+1000000000000000000"}, too_long},
      {"the greatest number there is", {"+9223372036854775807"}, too_long},
      {"renumbered past the range", {"+", "=r1 9223372036854775806"}, too_long},
  };
  for (const Case& c : cases) {
    TestBook b{"sole_prop"};
    Json got;
    std::vector<std::string> entries;
    for (const std::string& step : c.steps) {
      if (step[0] == '-') {
        ASSERT_TRUE(b.Del("payrcpt", step.substr(1)).has_value()) << c.name << " " << step;
        continue;
      }
      std::string id, sent;
      if (step[0] == '=') {
        id = step.substr(1, step.find(' ') - 1);
        sent = step.substr(step.find(' ') + 1);
      } else {
        entries.push_back(PostEntry(b, "2025-04-0" + std::to_string(entries.size() + 1), "Ann",
                                    {dr("id6100", 5000), cr("id1000", 5000)}));
        id = "r" + std::to_string(entries.size());
        sent = step.substr(1);
      }
      const std::string& entry = entries.at(std::stoul(id.substr(1)) - 1);
      auto r = b.Put("payrcpt", id,
                     R"({"entry":")" + entry + R"(","payee":"Ann","method":"cash")" +
                         (sent.empty() ? "" : R"(,"no":)" + sent) + "}");
      got = r ? (*r)["no"] : Json{{"error", KeyOf(r.error())}, {"args", r.error().find_validation()->args()}};
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A book written before numbers were checked may hold two receipts of one
// number: both stay and may be written again; the next one follows them.
TEST(PayReceipt, AStoredPairOfNumbersStays) {
  Paid p;
  TestBook& b = p.b;
  for (int i = 1; i <= 2; ++i) {
    Json r = Json::parse(p.Body(i, R"(,"no":2)"));
    r["id"] = "r" + std::to_string(i);
    b.Event("rec.put", Json{{"kind", "payrcpt"}, {"id", r["id"]}, {"data", r}});
  }
  auto again = b.Put("payrcpt", "r2", p.Body(2, R"(,"no":2,"work":"More")"));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)["no"], 2);
  auto next = b.Put("payrcpt", "r3", p.Body(3));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["no"], 3);
  EXPECT_EQ(KeyOf(b.Put("payrcpt", "r3", p.Body(3, R"(,"no":2)")).error()), "err.number_taken");
}

// A receipt numbered past the range before such numbers were refused stays
// as it is and may be written again; numbering goes on below it.
TEST(PayReceipt, ANumberPastTheRangeStoredBeforeStopsNoNumbering) {
  Paid p;
  TestBook& b = p.b;
  Json stored = Json::parse(p.Body(1, R"(,"no":9223372036854775807)"));
  stored["id"] = "r1";
  b.Event("rec.put", Json{{"kind", "payrcpt"}, {"id", "r1"}, {"data", stored}});
  for (const char* body : {"", R"(,"no":9223372036854775807)"}) {
    auto again = b.Put("payrcpt", "r1", p.Body(1, body));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ((*again)["no"], 9223372036854775807) << body;
  }
  for (int n = 2; n <= 3; ++n) {
    auto next = b.Put("payrcpt", "r" + std::to_string(n), p.Body(n));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ((*next)["no"], n - 1);
  }
}

TEST(PayReceipt, RefusesWhatItCannotStore) {
  Paid p;
  TestBook& b = p.b;
  ASSERT_TRUE(b.Put("payrcpt", "r1", p.Body(1)));
  struct Case {
    const char* name;
    std::string body;
    std::string key;
  } cases[] = {
      {"second receipt for an entry", p.Body(1), "err.payrcpt_exists"},
      {"unknown entry", R"({"entry":"nope","payee":"Ann","method":"cash"})", "err.not_found"},
      {"unknown vendor", p.Body(2, R"(,"vendor":"v9")"), "err.not_found"},
      {"payee empty after cleaning", R"({"entry":")" + p.e[1] + R"(","payee":" \u0007 ","method":"cash"})", "err.name_required"},
      {"method outside the list", R"({"entry":")" + p.e[1] + R"(","payee":"Ann","method":"paypal"})", "err.bad_request"},
      {"upper-case blob id", p.Body(2, R"(,"sig_blob":")" + std::string(64, 'A') + "\""), "err.bad_request"},
      {"blob id of 63 characters", p.Body(2, R"(,"sig_blob":")" + std::string(63, 'a') + "\""), "err.bad_request"},
      {"bad signing date", p.Body(2, R"(,"sig_blob":")" + kBlob + R"(","signed_at":"2025-02-30")"), "err.bad_date"},
      {"unknown member", p.Body(2, R"(,"color":"red")"), "err.bad_request"},
      {"not JSON", "{", "err.bad_request"},
  };
  for (const Case& c : cases) {
    auto r = b.Put("payrcpt", "r2", c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(KeyOf(r.error()), c.key) << c.name;
  }
  // The first receipt written again under its own id is accepted.
  EXPECT_TRUE(b.Put("payrcpt", "r1", p.Body(1, R"(,"work":"More")")));
}

TEST(PayReceipt, TakesTheVendorsNameAndDropsSignatureFieldsWithoutASignature) {
  Paid p;
  TestBook& b = p.b;
  auto r = b.Put("payrcpt", "r1",
                 R"({"entry":")" + p.e[0] + R"(","vendor":"v1","payee":"Someone Else","method":"zelle","signed_at":"2025-04-02",)"
                 R"("signer":"Ann","attach":"../x","work":" Bounce\u0007 house ","paid_by":"owner"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["payee"], "Ace Helpers");
  EXPECT_EQ((*r)["signed_at"], "");
  EXPECT_EQ((*r)["signer"], "");
  EXPECT_EQ((*r)["attach"], "../x");  // stored as sent; readers check it
  EXPECT_EQ((*r)["work"], "Bounce house");
  EXPECT_EQ((*r)["paid_by"], "owner");

  auto signed_ = b.Put("payrcpt", "r1", p.Body(1, R"(,"sig_blob":")" + kBlob + R"(","signed_at":"2025-04-02","signer":"Ann")"));
  ASSERT_TRUE(signed_);
  EXPECT_EQ((*signed_)["signed_at"], "2025-04-02");
  EXPECT_EQ((*signed_)["signer"], "Ann");
  EXPECT_EQ((*signed_)["sig_blob"], kBlob);
  // Written again without the blob, the receipt is unsigned again.
  auto unsigned_ = b.Put("payrcpt", "r1", p.Body(1, R"(,"signed_at":"2025-04-02","signer":"Ann")"));
  ASSERT_TRUE(unsigned_);
  EXPECT_EQ((*unsigned_)["signer"], "");

  // Long texts are cut.
  auto cut = b.Put("payrcpt", "r2", R"({"entry":")" + p.e[1] + R"(","payee":")" + std::string(150, 'p') + R"(","method":"other"})");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["payee"].get<std::string>().size(), 100u);
}

TEST(PayReceipt, ListsHighestNumberFirstForBusinessBooksOnly) {
  Paid p;
  TestBook& b = p.b;
  EXPECT_EQ(RunCalc(b, "payrcpts"), Json::array());
  ASSERT_TRUE(b.Put("payrcpt", "a", p.Body(1, R"(,"no":2)")));
  ASSERT_TRUE(b.Put("payrcpt", "b", p.Body(2, R"(,"no":9)")));
  ASSERT_TRUE(b.Put("payrcpt", "c", p.Body(3, R"(,"no":5)")));
  // A record that does not decode is left out of the list.
  b.Event("rec.put", Json{{"kind", "payrcpt"}, {"id", "bad"}, {"data", Json{{"no", "x"}}}});
  Json list = RunCalc(b, "payrcpts");
  std::vector<int> nos;
  for (const Json& r : list) nos.push_back(r["no"].get<int>());
  EXPECT_EQ(nos, (std::vector<int>{9, 5, 2}));
  EXPECT_EQ(list[0]["id"], "b");

  for (const char* type : {"sole_prop", "smllc", "mmllc"}) {
    EXPECT_NE(testing::Reg().GetKind("payrcpt", type), nullptr) << type;
    EXPECT_NE(testing::Reg().GetCalc("payrcpts", type), nullptr) << type;
  }
  for (const char* type : {"personal", "nonprofit"}) {
    EXPECT_EQ(testing::Reg().GetKind("payrcpt", type), nullptr) << type;
    EXPECT_EQ(testing::Reg().GetCalc("payrcpts", type), nullptr) << type;
  }
}

}  // namespace
}  // namespace qv::biz
