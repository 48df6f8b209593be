#include "internal/ledger/book.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "internal/ledger/errors.h"
#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using namespace testing;

TEST(Replay, NeedsACreationEvent) {
  Events none;
  Events only_audit;
  only_audit.add("audit", {{"action", "export"}});
  Events nameless;
  base::Json c = created();
  c["info"]["name"] = "";
  nameless.add("book.created", c);
  for (const Events* e : {&none, &only_audit, &nameless}) {
    auto b = Replay("b1", e->list);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), "book has no creation event");
  }
}

TEST(Replay, BookKeepsTheIdItWasReplayedUnder) {
  for (const char* payload_id : {"", "ffffffffffffffffffffffffffffffff"}) {
    Events e;
    base::Json c = created("Family");
    c["info"]["id"] = payload_id;
    e.add("book.created", c);
    Book b = replay(e, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b.info().id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b.info().name, "Family");
    EXPECT_EQ(b.info().currency, "USD");
    EXPECT_EQ(codes(b), (std::vector<std::string>{"1000", "2000", "3000", "4000", "5000"}));
    EXPECT_EQ(b.last_seq(), 1);
  }
}

TEST(Replay, StopsAtTheFirstFailingEventNamingIt) {
  Events e = started();
  e.add("bogus.type", base::Json::object());
  auto b = Replay("b1", e.list);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), "event 2 (bogus.type): unknown event type \"bogus.type\"");

  Events gone = started();
  gone.add("account.deleted", {{"id", "nope"}});
  auto g = Replay("b1", gone.list);
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(g.error().is(base::Code::NotFound));
  EXPECT_EQ(g.error().message(), "event 2 (account.deleted): not found");
}

TEST(Stamp, NamesOneStateOfOneBookObject) {
  Events e = started();
  e.add("rec.put", {{"kind", "k"}, {"id", "a"}, {"data", {{"v", 1}}}});
  Book b = replay(e);
  std::set<std::uint64_t> seen{b.stamp()};
  // Every event applied, even one that changes nothing, gives a new stamp;
  // a refused one leaves it.
  std::int64_t seq = e.next_seq();
  ASSERT_TRUE(b.Apply(seq, "rec.put", at(seq), R"({"kind":"k","id":"a","data":{"v":2}})").has_value());
  EXPECT_TRUE(seen.insert(b.stamp()).second);
  ++seq;
  ASSERT_TRUE(b.Apply(seq, "rec.del", at(seq), R"({"kind":"none","id":"x"})").has_value());
  EXPECT_TRUE(seen.insert(b.stamp()).second);
  const std::uint64_t before = b.stamp();
  EXPECT_FALSE(b.Apply(seq + 1, "bogus.type", at(seq + 1), "{}").has_value());
  EXPECT_EQ(b.stamp(), before);

  // The same events read again into the same object reach the same
  // sequence number, never the same stamp; a moved-from book takes a new
  // one, so no two objects share a stamp.
  Book again = replay(e);
  EXPECT_TRUE(seen.insert(again.stamp()).second);
  const std::uint64_t carried = again.stamp();
  b = std::move(again);
  EXPECT_EQ(b.stamp(), carried);
  EXPECT_TRUE(seen.insert(again.stamp()).second);  // NOLINT(bugprone-use-after-move): moved-from gets its own
  Book moved(std::move(b));
  EXPECT_EQ(moved.stamp(), carried);
  EXPECT_NE(b.stamp(), carried);  // NOLINT(bugprone-use-after-move)
}

TEST(Touches, TellWhatEachEventChangedSinceAnyStateOfTheObject) {
  Book b = replay(started());
  using W = Touch::What;
  struct Step {
    const char* type;
    std::string data;
    W what;
    const char* kind;
    const char* id;
    int year = 0;  // of an entry: the earlier of its years before and after
  };
  const std::vector<Step> steps = {
      {"entry.posted", enc(base::Json(entry("e1", "2024-05-01", {dr("exp", 5), cr("cash", 5)}))), W::Entry, "", "e1",
       2024},
      {"rec.put", R"({"kind":"k","id":"a","data":{"v":1}})", W::Record, "k", "a"},
      {"entry.updated", enc(base::Json(entry("e1", "2026-05-02", {dr("exp", 5), cr("cash", 5)}))), W::Entry, "", "e1",
       2024},
      {"entry.updated", enc(base::Json(entry("e1", "2025-01-02", {dr("exp", 5), cr("cash", 5)}))), W::Entry, "", "e1",
       2025},
      {"audit", R"({"action":"export"})", W::None, "", ""},
      {"rec.del", R"({"kind":"k","id":"a"})", W::Record, "k", "a"},
      {"entry.deleted", R"({"id":"e1"})", W::Entry, "", "e1", 2025},
      {"entry.deleted", R"({"id":"e1"})", W::Entry, "", "e1", 0},
      {"account.added", enc(base::Json(acct("bank2", "1001", "asset"))), W::Other, "", ""},
      {"year.closed", R"({"year":2020})", W::Other, "", ""},
  };
  std::vector<std::uint64_t> states{b.stamp()};
  std::int64_t seq = 2;
  for (const Step& s : steps) {
    ASSERT_TRUE(b.Apply(seq, s.type, at(seq), s.data).has_value()) << s.type;
    ++seq;
    states.push_back(b.stamp());
  }
  // From every state, the touches of exactly the events applied since.
  for (size_t from = 0; from < states.size(); ++from) {
    auto got = b.TouchedSince(states[from]);
    ASSERT_TRUE(got.has_value()) << from;
    ASSERT_EQ(got->size(), steps.size() - from);
    for (size_t i = 0; i < got->size(); ++i) {
      const Touch& t = (*got)[i];
      const Step& s = steps[from + i];
      EXPECT_EQ(t.what, s.what) << s.type;
      EXPECT_EQ(t.kind, s.kind) << s.type;
      EXPECT_EQ(t.id, s.id) << s.type;
      EXPECT_EQ(t.year, s.year) << s.type << " " << i;
      EXPECT_EQ(t.stamp, states[from + i + 1]);
    }
  }
  // A refused event touches nothing.
  EXPECT_FALSE(b.Apply(seq, "account.deleted", at(seq), R"({"id":"nope"})").has_value());
  EXPECT_EQ(b.TouchedSince(states.back())->size(), 0u);

  // Another object's state, or this object's before it was replaced, is
  // never told: what was derived from it must be derived anew.
  Book other = replay(started());
  EXPECT_FALSE(b.TouchedSince(other.stamp()).has_value());
  const std::uint64_t mine = b.stamp();
  b = std::move(other);
  EXPECT_FALSE(b.TouchedSince(mine).has_value());
  EXPECT_FALSE(other.TouchedSince(mine).has_value());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(b.TouchedSince(0).has_value());

  // Far enough back, the book no longer tells.
  const std::uint64_t old = b.stamp();
  for (int i = 0; i < 20000; ++i, ++seq)
    ASSERT_TRUE(b.Apply(seq, "rec.put", at(seq), R"({"kind":"k","id":"a","data":{}})").has_value());
  EXPECT_FALSE(b.TouchedSince(old).has_value());
  const std::uint64_t recent = b.stamp();
  ASSERT_TRUE(b.Apply(seq, "rec.del", at(seq), R"({"kind":"k","id":"a"})").has_value());
  ASSERT_EQ(b.TouchedSince(recent)->size(), 1u);
  EXPECT_EQ(b.TouchedSince(recent)->front().what, W::Record);
}

TEST(Apply, AccountUpdateMovesTheAccountToItsNewCode) {
  Events e = started();
  Account a = acct("cash", "6000", "asset", "Cash moved");
  e.add("account.updated", base::Json(a));
  Book b = replay(e);
  EXPECT_EQ(codes(b), (std::vector<std::string>{"2000", "3000", "4000", "5000", "6000"}));
  EXPECT_EQ(b.AccountByCode("1000"), nullptr);
  ASSERT_NE(b.AccountByCode("6000"), nullptr);
  EXPECT_EQ(b.AccountByCode("6000")->en, "Cash moved");
  EXPECT_EQ(b.Account("cash"), b.AccountByCode("6000"));
}

TEST(Apply, RemovingAnAccountKeepsAnotherAccountsCodeIndex) {
  // Modules may add a code that exists; the index follows the latest, and
  // deleting either must leave the other findable.
  Events e = started();
  e.add("account.added", base::Json(acct("cash2", "1000", "asset", "Second cash")));
  Book b = replay(e);
  EXPECT_EQ(codes(b), (std::vector<std::string>{"1000", "1000", "2000", "3000", "4000", "5000"}));
  EXPECT_EQ(b.accounts()[0].id, "cash");  // equal codes keep their order of arrival
  EXPECT_EQ(b.AccountByCode("1000")->id, "cash2");

  ASSERT_TRUE(b.Apply(e.next_seq(), "account.deleted", at(9), R"({"id":"cash2"})").has_value());
  ASSERT_NE(b.AccountByCode("1000"), nullptr);
  EXPECT_EQ(b.AccountByCode("1000")->id, "cash");

  Book c = replay(e);
  Account moved = acct("cash", "1500", "asset");
  ASSERT_TRUE(c.Apply(e.next_seq(), "account.updated", at(9), enc(base::Json(moved))).has_value());
  EXPECT_EQ(c.AccountByCode("1000")->id, "cash2");  // the old account did not hold the index
  EXPECT_EQ(c.AccountByCode("1500")->id, "cash");
}

TEST(Apply, AccountDeletedLeavesTheRestInOrder) {
  Events e = started();
  e.add("account.deleted", {{"id", "card"}});
  Book b = replay(e);
  EXPECT_EQ(codes(b), (std::vector<std::string>{"1000", "3000", "4000", "5000"}));
  EXPECT_EQ(b.Account("card"), nullptr);
  EXPECT_EQ(b.AccountByCode("2000"), nullptr);
}

TEST(Apply, EntryTimesComeFromTheLog) {
  Events e = started();
  Entry posted = entry("e1", "2024-05-01", {dr("exp", 1234), cr("cash", 1234)});
  posted.created = base::Time::from_unix(5);  // ignored
  e.add("entry.posted", base::Json(posted));
  Entry changed = posted;
  changed.memo = "fixed";
  e.add("entry.updated", base::Json(changed));
  Entry stray = entry("e2", "2024-06-01", {dr("exp", 1), cr("cash", 1)});
  stray.created = base::Time::from_unix(77);
  e.add("entry.updated", base::Json(stray));
  Book b = replay(e);

  const Entry* e1 = b.FindEntry("e1");
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->created, at(2));
  EXPECT_EQ(e1->updated, at(3));
  EXPECT_EQ(e1->memo, "fixed");
  const Entry* e2 = b.FindEntry("e2");
  ASSERT_NE(e2, nullptr);  // an update of an unknown id adds the entry
  EXPECT_EQ(e2->created, base::Time::from_unix(77));
  EXPECT_EQ(e2->updated, at(4));

  ASSERT_TRUE(b.Apply(5, "entry.deleted", at(5), R"({"id":"e1"})").has_value());
  ASSERT_TRUE(b.Apply(6, "entry.deleted", at(6), R"({"id":"never"})").has_value());
  EXPECT_EQ(b.FindEntry("e1"), nullptr);
  EXPECT_EQ(b.entries().size(), 1u);
}

TEST(Apply, YearsCloseAndReopen) {
  Events e = started();
  e.add("year.closed", {{"year", 2023}});
  e.add("year.reopened", {{"year", 2023}});
  e.add("year.reopened", {{"year", 2019}});
  e.add("year.closed", {{"year", 2024}});
  Book b = replay(e);
  EXPECT_EQ(b.closed(), (std::map<int, bool>{{2019, false}, {2023, false}, {2024, true}}));
  EXPECT_FALSE(b.IsClosed(2023));
  EXPECT_TRUE(b.IsClosed(2024));
  EXPECT_FALSE(b.IsClosed(2025));
}

TEST(Apply, AuditOnlyAddsALogItem) {
  Events e = started();
  e.add("audit", {{"action", "export"}, {"detail", "csv"}});
  Book b = replay(e);
  EXPECT_EQ(b.last_seq(), 2);
  ASSERT_EQ(b.log().size(), 2u);
  EXPECT_EQ(b.log()[1].action, "audit:export");
}

TEST(Records, ReadBackInWriteOrder) {
  Events e = started();
  for (const char* id : {"a", "b", "c", "a"}) e.add("rec.put", {{"kind", "k"}, {"id", id}, {"data", {{"v", id}}}});
  Book b = replay(e);
  EXPECT_EQ(b.RecIDs("k"), (std::vector<std::string>{"a", "b", "c"}));

  std::int64_t seq = e.next_seq();
  ASSERT_TRUE(b.Apply(seq, "rec.del", at(seq), R"({"kind":"k","id":"a"})").has_value());
  ++seq;
  ASSERT_TRUE(b.Apply(seq, "rec.put", at(seq), R"({"kind":"k","id":"a","data":{}})").has_value());
  EXPECT_EQ(b.RecIDs("k"), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(b.RecIDs("other").empty());

  // Deleting what is absent changes nothing.
  ++seq;
  ASSERT_TRUE(b.Apply(seq, "rec.del", at(seq), R"({"kind":"none","id":"x"})").has_value());
}

// A view of kind "tally" records: its "n" member, or nothing when the JSON
// has none.
std::shared_ptr<const void> ReadTally(std::string_view json) {
  auto j = base::json::parse(json);
  if (!j || !j->is_object() || !j->contains("n") || !(*j)["n"].is_number_integer()) return nullptr;
  return std::make_shared<const int>((*j)["n"].get<int>());
}

TEST(Records, TypedViewsFollowTheRecords) {
  RegisterRecordView("tally", ReadTally);
  Events e = started();
  auto put = [&e](std::string kind, std::string id, std::string data) {
    e.raw("rec.put", R"({"kind":")" + kind + R"(","id":")" + id + R"(","data":)" + data + "}");
  };
  put("tally", "a", R"({"n":1})");
  put("tally", "b", R"({"n":2})");
  put("tally", "c", R"({"text":"no n"})");
  put("tally", "a", R"({"n":10})");  // a rewrite keeps its place
  put("other", "x", R"({"n":5})");
  e.add("rec.del", {{"kind", "tally"}, {"id", "b"}});
  put("tally", "b", R"({"n":20})");  // back, at the end
  put("tally", "d", R"({"n":4})");
  auto views = [](const Book& b) {
    std::vector<std::pair<std::string, int>> out;
    b.EachView<int>("tally", [&out](const std::string& id, const int& n) { out.emplace_back(id, n); });
    return out;
  };
  const std::vector<std::pair<std::string, int>> want{{"a", 10}, {"b", 20}, {"d", 4}};
  Book b = replay(e);
  EXPECT_EQ(views(b), want);
  ASSERT_NE(b.RecView<int>("tally", "a"), nullptr);
  EXPECT_EQ(*b.RecView<int>("tally", "a"), 10);
  EXPECT_EQ(b.RecView<int>("tally", "c"), nullptr) << "JSON that does not read has no view";
  EXPECT_EQ(b.RecView<int>("other", "x"), nullptr) << "a kind without a reader has none";
  EXPECT_EQ(b.RecCount("tally"), 4u);

  // The same order as RecIDs, for the records that have a view.
  std::vector<std::string> ids;
  for (const auto& id : b.RecIDs("tally"))
    if (b.RecView<int>("tally", id)) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "d"}));

  // A book moved keeps its views; deleting every record leaves none.
  Book moved = std::move(b);
  std::int64_t seq = e.next_seq();
  for (const char* id : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(moved.Apply(seq, "rec.del", at(seq), R"({"kind":"tally","id":")" + std::string(id) + "\"}"));
    ++seq;
  }
  EXPECT_TRUE(views(moved).empty());
  EXPECT_EQ(moved.RecView<int>("tally", "a"), nullptr);
  RegisterRecordView("tally", nullptr);
}

// The mark of a "tally" record: its "no" member when it is a text.
std::string ReadTallyMark(std::string_view json) {
  auto j = base::json::parse(json);
  if (!j || !j->is_object() || !j->contains("no") || !(*j)["no"].is_string()) return "";
  return (*j)["no"].get<std::string>();
}

// A mark stays with the book after its record is renamed or deleted, and a
// log written before the kind had a mark reader gives its marks all the
// same: they are read from every put of the log.
TEST(Records, MarksOutliveTheirRecords) {
  RegisterRecordMark("tally", ReadTallyMark);
  Events e = started();
  auto put = [&e](std::string kind, std::string id, std::string data) {
    e.raw("rec.put", R"({"kind":")" + kind + R"(","id":")" + id + R"(","data":)" + data + "}");
  };
  put("tally", "a", R"({"no":"1000"})");
  put("tally", "b", R"({"no":"1001"})");
  put("tally", "a", R"({"no":"X-1000"})");  // renamed
  e.add("rec.del", {{"kind", "tally"}, {"id", "b"}});
  put("tally", "c", R"({"no":"1001"})");  // the same mark again: the first holder stays
  put("tally", "d", R"({"text":"no mark"})");
  put("other", "x", R"({"no":"7"})");
  auto marks = [](const Book& b) {
    std::map<std::string, std::string> out;
    b.EachMark("tally", [&](std::string_view m) { out[std::string(m)] = *b.MarkHolder("tally", m); });
    return out;
  };
  const std::map<std::string, std::string> want{{"1000", "a"}, {"1001", "b"}, {"X-1000", "a"}};
  Book b = replay(e);
  EXPECT_EQ(marks(b), want);
  EXPECT_EQ(b.MarkHolder("tally", "1002"), nullptr);
  EXPECT_EQ(b.MarkHolder("other", "7"), nullptr) << "a kind without a reader keeps no marks";

  // Applied one by one as the server does, and kept by a moved book.
  Book live = replay(started());
  for (size_t i = started().list.size(); i < e.list.size(); ++i) ASSERT_TRUE(live.ApplyNew(e.list[i]).has_value());
  EXPECT_EQ(marks(live), want);
  Book moved = std::move(live);
  EXPECT_EQ(marks(moved), want);
  RegisterRecordMark("tally", nullptr);
  EXPECT_EQ(marks(replay(e)).size(), 0u);
}

// Many deletions close up the write order; a record put under an earlier
// number than the last still takes its place by number.
TEST(Records, TypedViewsKeepTheirOrderThroughDeletions) {
  RegisterRecordView("tally", ReadTally);
  Book b = replay(started());
  std::int64_t seq = 10;
  auto apply = [&](std::string type, std::string data) {
    ASSERT_TRUE(b.Apply(seq, type, at(seq), data).has_value());
    ++seq;
  };
  for (int i = 0; i < 300; ++i)
    apply("rec.put", fmt::format(R"({{"kind":"tally","id":"r{:03}","data":{{"n":{}}}}})", i, i));
  for (int i = 0; i < 300; ++i)
    if (i % 4) apply("rec.del", fmt::format(R"({{"kind":"tally","id":"r{:03}"}})", i));
  apply("rec.put", R"({"kind":"tally","id":"r004","data":{"n":-4}})");  // a rewrite keeps its place
  // A put numbered before everything (a log that went back).
  ASSERT_TRUE(b.Apply(5, "rec.put", at(5), R"({"kind":"tally","id":"early","data":{"n":-1}})").has_value());
  std::vector<std::string> want_ids{"early"};
  std::vector<int> want_ns{-1};
  for (int i = 0; i < 300; i += 4) {
    want_ids.push_back(fmt::format("r{:03}", i));
    want_ns.push_back(i == 4 ? -4 : i);
  }
  std::vector<std::string> ids;
  std::vector<int> ns;
  b.EachView<int>("tally", [&](const std::string& id, const int& n) {
    ids.push_back(id);
    ns.push_back(n);
  });
  EXPECT_EQ(ids, want_ids);
  EXPECT_EQ(ns, want_ns);
  EXPECT_EQ(ids, b.RecIDs("tally"));
  RegisterRecordView("tally", nullptr);
}

TEST(Records, KeepTheEventsBytes) {
  Book b = replay(started());
  const char* data = R"({ "kind" : "k", "data" : { "amount": 1.50,  "z":[1, {"q":"}\""}] } , "id":"r1"})";
  ASSERT_TRUE(b.Apply(2, "rec.put", at(2), data).has_value());
  ASSERT_NE(b.RecRaw("k", "r1"), nullptr);
  EXPECT_EQ(*b.RecRaw("k", "r1"), R"({ "amount": 1.50,  "z":[1, {"q":"}\""}] })");
}

struct Sample {
  std::string name;
  std::int64_t count = 0;
  void bind(base::json::Fields& f) { f("name", name)("count", count); }
};

TEST(Records, RecAndRecAllReadLeniently) {
  Events e = started();
  e.add("rec.put", {{"kind", "s"}, {"id", "1"}, {"data", {{"name", "one"}, {"count", 1}, {"extra", true}}}});
  e.add("rec.put", {{"kind", "s"}, {"id", "2"}, {"data", {{"name", "two"}, {"count", "not a number"}}}});
  e.add("rec.put", {{"kind", "s"}, {"id", "3"}, {"data", {{"name", "three"}}}});
  Book b = replay(e);

  Sample s;
  EXPECT_TRUE(b.Rec("s", "1", s));
  EXPECT_EQ(s.name, "one");
  EXPECT_EQ(s.count, 1);
  Sample bad;
  EXPECT_FALSE(b.Rec("s", "2", bad));
  Sample missing;
  EXPECT_FALSE(b.Rec("s", "9", missing));
  Sample kept{"", 42};
  EXPECT_TRUE(b.Rec("s", "3", kept));
  EXPECT_EQ(kept.count, 42);  // a missing key leaves the field as it was

  auto all = RecAll<Sample>(b, "s");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "one");
  EXPECT_EQ(all[1].name, "three");
  EXPECT_TRUE(RecAll<Sample>(b, "never").empty());
}

// Everything a failed Apply must leave alone.
struct Snapshot {
  std::int64_t seq;
  size_t log;
  std::vector<std::string> codes;
  std::string info;
  size_t entries;
  std::vector<std::string> recs;
  std::map<int, bool> closed;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const Book& b) {
  return {b.last_seq(), b.log().size(), codes(b), enc(base::Json(b.info())), b.entries().size(), b.RecIDs("k"),
          b.closed()};
}

TEST(Apply, FailureChangesNothing) {
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    bool not_found;
  } cases[] = {
      {"unknown type", "entry.archived", "{}", false},
      {"bad json", "entry.posted", "{\"id\":", false},
      {"empty data", "rec.put", "", false},
      {"not an object", "book.renamed", "[1]", false},
      {"wrong type in entry", "entry.posted", R"({"id":"x","lines":[{"debit":"12"}]})", false},
      {"fraction as cents", "entry.posted", R"({"id":"x","lines":[{"debit":1.5}]})", false},
      {"bad time", "entry.updated", R"({"id":"x","created":"yesterday"})", false},
      {"year too big", "year.closed", R"({"year":99999999999})", false},
      {"wrong type in account", "account.added", R"({"id":"z","code":1000})", false},
      {"update of unknown account", "account.updated", R"({"id":"nope","code":"1"})", true},
      {"delete of unknown account", "account.deleted", R"({"id":"nope"})", true},
      {"bad account in creation", "book.created", R"({"info":{"name":"X"},"accounts":[{"active":"yes"}]})", false},
  };
  Events e = started();
  e.add("entry.posted", base::Json(entry("e1", "2024-01-02", {dr("exp", 5), cr("cash", 5)})));
  e.add("rec.put", {{"kind", "k"}, {"id", "a"}, {"data", 1}});
  e.add("year.closed", {{"year", 2020}});
  for (const auto& c : cases) {
    Book b = replay(e);
    Snapshot before = snap(b);
    EXPECT_FALSE(b.CanApply(c.type, c.data).has_value()) << c.name;
    auto r = b.Apply(99, c.type, at(99), c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().is(base::Code::NotFound), c.not_found) << c.name;
    EXPECT_EQ(snap(b), before) << c.name;
  }
}

TEST(Apply, CanApplyAgreesWithoutChangingTheBook) {
  Book b = replay(started());
  Snapshot before = snap(b);
  EXPECT_TRUE(b.CanApply("account.deleted", R"({"id":"card"})").has_value());
  EXPECT_TRUE(b.CanApply("rec.put", R"({"kind":"k","id":"a","data":{}})").has_value());
  EXPECT_EQ(snap(b), before);
}

TEST(Apply, LenientPayloads) {
  Book b = replay(started());
  // Unknown keys are ignored, keys match without regard to case, null keeps a field.
  ASSERT_TRUE(b.Apply(2, "entry.posted", at(2),
                      R"({"ID":"e1","Date":"2024-01-01","memo":null,"extra":[1,2],)"
                      R"("lines":[{"account":"exp","debit":100},{"account":"cash","Credit":100}]})")
                  .has_value());
  const Entry* e = b.FindEntry("e1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->date, "2024-01-01");
  ASSERT_EQ(e->lines.size(), 2u);
  EXPECT_EQ(e->lines[1].credit, 100);
  EXPECT_EQ(e->Amount(), 100);
}

TEST(Dates, YearAndMonthOfMalformedDatesGiveNothing) {
  EXPECT_EQ(YearOf("2024-05-01"), 2024);
  EXPECT_EQ(MonthOf("2024-05-01"), 5);
  for (const char* d : {"", "20", "abcd-05-01", "-123-05-01"}) EXPECT_FALSE(YearOf(d).has_value()) << d;
  for (const char* d : {"", "2024", "2024-5", "2024-13-01", "2024-00-01", "2024-ab-01"})
    EXPECT_FALSE(MonthOf(d).has_value()) << d;
}

TEST(Entry, AmountSaturatesInsteadOfOverflowing) {
  Entry e = entry("x", "2024-01-01", {dr("a", INT64_MAX), dr("a", 5), cr("b", 1)});
  EXPECT_EQ(e.Amount(), INT64_MAX);
}

}  // namespace
}  // namespace qv::ledger
