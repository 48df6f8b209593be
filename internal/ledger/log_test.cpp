#include "internal/ledger/log.h"

#include <gtest/gtest.h>

#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using namespace testing;

Entry lunch(std::string source = "") {
  Entry e = entry("e1", "2024-05-01", {dr("exp", 1234), cr("cash", 1234)});
  e.payee = "Acme";
  e.memo = "Lunch";
  e.source = std::move(source);
  return e;
}

TEST(ActivityLog, DescribesEveryEvent) {
  Events e = started();
  e.add("book.renamed", {{"name", "Our home"}});
  e.add("account.added", base::Json(acct("tips", "5100", "expense", "Tips")));
  Account tips = acct("tips", "5100", "expense", "Gratuities");
  tips.zh = "小费";
  e.add("account.updated", base::Json(tips));
  e.add("account.deleted", {{"id", "tips"}});
  e.add("entry.posted", base::Json(lunch()));
  Entry later = lunch("bank");
  later.memo = "Dinner";
  e.add("entry.updated", base::Json(later));
  e.add("entry.deleted", {{"id", "e1"}});
  e.add("year.closed", {{"year", 2023}});
  e.add("rec.put", {{"kind", "banktxn"}, {"id", "t1"}, {"data", {{"payee", "Shop"}, {"amount", "9.50"}}}});
  e.add("rec.put",
        {{"kind", "banktxn"}, {"id", "t1"}, {"data", {{"payee", "Shop"}, {"amount", "9.50"}, {"status", "posted"}}}});
  e.add("rec.del", {{"kind", "banktxn"}, {"id", "t1"}});
  e.add("audit", {{"action", "export"}, {"detail", "csv"}, {"by", "local"}});
  Book b = replay(e);

  const std::string sep = " \u00B7 ";
  struct Want {
    const char* action;
    std::string detail, before, by;
  } want[] = {
      {"book.created", "Home", "", ""},
      {"book.renamed", "Our home", "", ""},
      {"account.added", "5100  Tips", "", ""},
      {"account.updated", "5100 小费 Gratuities", "5100  Tips", ""},
      {"account.deleted", "", "5100 小费 Gratuities", ""},
      {"entry.posted", "2024-05-01" + sep + "Acme" + sep + "Lunch" + sep + "12.34", "", ""},
      {"entry.updated", "2024-05-01" + sep + "Acme" + sep + "Dinner" + sep + "12.34" + sep + "bank",
       "2024-05-01" + sep + "Acme" + sep + "Lunch" + sep + "12.34", ""},
      {"entry.deleted", "", "2024-05-01" + sep + "Acme" + sep + "Dinner" + sep + "12.34", ""},
      {"year.closed", "2023", "", ""},
      {"rec.put:banktxn", "Shop" + sep + "9.50", "", ""},
      {"rec.put:banktxn", "Shop" + sep + "9.50" + sep + "posted", "Shop" + sep + "9.50", ""},
      {"rec.del:banktxn", "", "Shop" + sep + "9.50" + sep + "posted", ""},
      {"audit:export", "csv", "", "local"},
  };
  ASSERT_EQ(b.log().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const LogItem& it = b.log()[i];
    EXPECT_EQ(it.seq, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(it.at, at(static_cast<std::int64_t>(i + 1)));
    EXPECT_EQ(it.action, want[i].action) << i;
    EXPECT_EQ(it.detail, want[i].detail) << i;
    EXPECT_EQ(it.before, want[i].before) << i;
    EXPECT_EQ(it.by, want[i].by) << i;
  }
}

TEST(ActivityLog, PostedEntryBriefAndSource) {
  Book b = replay(started());
  EXPECT_EQ(b.LogItemFor(2, "entry.posted", at(2), enc(base::Json(lunch()))).detail,
            "2024-05-01 · Acme · Lunch · 12.34");
  EXPECT_EQ(b.LogItemFor(2, "entry.posted", at(2), enc(base::Json(lunch("manual")))).detail,
            "2024-05-01 · Acme · Lunch · 12.34");
  EXPECT_EQ(b.LogItemFor(2, "entry.posted", at(2), enc(base::Json(lunch("bank")))).detail,
            "2024-05-01 · Acme · Lunch · 12.34 · bank");
  Entry bare = entry("e2", "2024-01-02", {dr("exp", 123456789), cr("cash", 123456789)});
  EXPECT_EQ(EntryBrief(&bare), "2024-01-02 · 1,234,567.89");
  EXPECT_EQ(EntryBrief(nullptr), "");
}

TEST(ActivityLog, ClipsLongTextsTo300CodePoints) {
  Book b = replay(started());
  Entry e = lunch();
  e.payee = "";
  e.memo.clear();
  for (int i = 0; i < 400; ++i) e.memo += "饭";
  LogItem it = b.LogItemFor(2, "entry.posted", at(2), enc(base::Json(e)));
  std::string want = "2024-05-01 · ";
  for (int i = 0; i < 300 - 13; ++i) want += "饭";
  EXPECT_EQ(it.detail, want + "…");
  EXPECT_EQ(Clip(std::string(300, 'x')), std::string(300, 'x'));
  EXPECT_EQ(Clip(std::string(301, 'x')), std::string(300, 'x') + "…");
}

TEST(ActivityLog, JsonLeavesOutEmptyByAndBefore) {
  Book b = replay(started());
  LogItem it = b.LogItemFor(2, "audit", at(2), R"({"action":"export","detail":"d"})");
  EXPECT_EQ(it.action, "audit:export");
  EXPECT_EQ(enc(base::Json(it)),
            R"({"seq":2,"at":")" + at(2).rfc3339() + R"(","action":"audit:export","detail":"d"})");
  it.by = "local";
  it.before = "old";
  EXPECT_EQ(enc(base::Json(it)), R"({"seq":2,"at":")" + at(2).rfc3339() +
                                     R"(","action":"audit:export","detail":"d","by":"local","before":"old"})");
}

TEST(ActivityLog, RecordBriefs) {
  struct Case {
    const char* raw;
    const char* brief;
  } cases[] = {
      {R"({"payee":"Shop","date":"2024-01-02","total":"5.00"})", "Shop · 2024-01-02 · 5.00"},
      {R"({"status":"new","name":"A","amount":12.5,"total":12})", "A · 12 · 12.5 · new"},
      {R"({"name":"","vendor":true,"payee":null,"title":{},"keyword":[1]})", ""},
      {R"({"other":"x"})", ""},
      {R"([1,2])", ""},
      {R"(not json)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RecBrief(c.raw), c.brief) << c.raw;
}

TEST(ActivityLog, UndecodablePayloadsLeaveFieldsEmpty) {
  Book b = replay(started());
  LogItem it = b.LogItemFor(7, "rec.put", at(7), "{broken");
  EXPECT_EQ(it.seq, 7);
  EXPECT_EQ(it.action, "rec.put:");
  EXPECT_EQ(it.detail, "");
  EXPECT_EQ(b.LogItemFor(7, "other.type", at(7), "{}").action, "other.type");
}

}  // namespace
}  // namespace qv::ledger
