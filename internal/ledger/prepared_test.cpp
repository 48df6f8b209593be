// Events prepared apart from the book and committed at once must leave the
// book exactly as ApplyNew of each in turn leaves it, refusing at the same
// event with the same error.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/ledger/book.h"
#include "internal/ledger/test_helpers.h"

namespace qv::ledger {
namespace {

using base::Json;
using namespace testing;

constexpr std::string_view kViewed = "prepared_test_view";
constexpr std::string_view kFresh = "prepared_test_fresh";  // viewed, and absent from the base book
constexpr std::string_view kFresh2 = "prepared_test_fresh2";  // as kFresh, its records never handed over

// The test kind's view: the record's text, for records that are objects.
std::shared_ptr<const void> ReadView(std::string_view json) {
  if (json.empty() || json.front() != '{') return nullptr;
  return std::make_shared<const std::string>(json);
}

// The test kinds' mark: the record's "name" when it is a text.
std::string ReadMark(std::string_view json) {
  auto j = base::json::parse(json);
  if (!j || !j->is_object() || !j->contains("name") || !(*j)["name"].is_string()) return "";
  return (*j)["name"].get<std::string>();
}

// Everything a reader can see of a book, as one text.
std::string Describe(const Book& b) {
  std::string out = fmt::format("last {} name {}\n", b.last_seq(), b.info().name);
  for (const auto& a : b.accounts()) out += fmt::format("acct {} {} {} {} {}\n", a.id, a.code, a.type, a.en, a.active);
  for (const Entry* e : b.entry_list()) {
    out += fmt::format("entry {} {} {} {} {}", e->id.view(), e->date.view(), e->memo.view(), e->created.unix_seconds(),
                       e->updated.unix_seconds());
    for (const auto& l : e->lines) out += fmt::format(" {}:{}:{}", l.account.view(), l.debit, l.credit);
    out += '\n';
  }
  for (const auto& [year, closed] : b.closed()) out += fmt::format("year {} {}\n", year, closed);
  // The maps' own order too: some readers walk them as they are.
  for (const auto& [kind, recs] : b.records()) {
    out += "kind " + kind + ":";
    for (const auto& [id, r] : recs) out += " " + id;
    out += '\n';
  }
  for (const auto& [kind, recs] : b.records())
    for (const auto& id : b.RecIDs(kind)) {
      const Record& r = recs.at(id);
      const auto* view = static_cast<const std::string*>(r.view.get());
      out += fmt::format("rec {}/{} seq {} data {} view {}\n", kind, id, r.seq, r.data, view ? *view : "-");
    }
  for (auto kind : {kViewed, kFresh, kFresh2})
    b.EachView<std::string>(kind, [&](const std::string& id, const std::string& view) {
      out += fmt::format("ordered {}/{} {}\n", kind, id, view);
    });
  for (auto kind : {kViewed, kFresh, kFresh2}) {
    std::vector<std::string> marks;
    b.EachMark(kind, [&](std::string_view m) { marks.push_back(fmt::format("mark {}/{} {}\n", kind, m, *b.MarkHolder(kind, m))); });
    std::sort(marks.begin(), marks.end());
    for (const auto& m : marks) out += m;
  }
  for (const LogItem& item : b.log())
    out += fmt::format("log {} {} [{}] [{}] [{}] [{}]\n", item.seq, item.at.unix_seconds(), item.action.view(),
                       item.detail.view(), item.by.view(), item.before.view());
  return out;
}

std::string Put(std::string_view kind, std::string_view id, const Json& data) {
  return enc(Json(RecPut{std::string(kind), std::string(id), data}));
}

// A record put handed over with its parts, as a module that wrote the
// record itself hands it.
RecordPut Parts(std::string_view kind, std::string_view id, const std::string& text) {
  const std::string record = enc(*base::json::parse(text)->find("data"));
  RecordPut p{std::string(kind), std::string(id), text.size() - record.size() - 1, record.size(), ReadView(record)};
  EXPECT_EQ(text.substr(p.data_at, p.data_size), record);
  return p;
}

struct Batch {
  std::string name;
  std::vector<std::pair<std::string, std::string>> events;  // type, payload
  bool refused = false;
};

Entry Big(std::string id, std::int64_t cents) { return entry(std::move(id), "2024-02-01", {dr("exp", cents), cr("cash", cents)}); }

// The book each batch goes into: a few entries and records of its own.
Events Base() {
  Events e = started();
  e.add("entry.posted", Json(entry("old", "2024-01-05", {dr("exp", 500), cr("cash", 500)})));
  e.raw("rec.put", Put("note", "kept", Json{{"name", "kept"}}));
  e.raw("rec.put", Put(kViewed, "v0", Json{{"name", "first"}}));
  return e;
}

TEST(PreparedEvents, LeaveTheBookAsApplyNewOfEachInTurn) {
  RegisterRecordView(kViewed, ReadView);
  RegisterRecordView(kFresh, ReadView);
  for (auto kind : {kViewed, kFresh, kFresh2}) RegisterRecordMark(kind, ReadMark);
  const std::int64_t kHalf = kBookDebitLimit / 2;
  const Account extra = acct("x1", "5100", "expense", "Extra");
  Account renamed = extra;
  renamed.en = "Renamed";
  const std::vector<Batch> batches = {
      {"records, entries and accounts that lean on the ones before them",
       {{"account.added", enc(Json(extra))},
        {"account.updated", enc(Json(renamed))},
        {"entry.posted", enc(Json(entry("e1", "2024-03-01", {dr("x1", 700), cr("cash", 700)})))},
        {"entry.updated", enc(Json(entry("e1", "2024-03-02", {dr("x1", 900), cr("cash", 900)})))},
        {"entry.updated", enc(Json(entry("old", "2024-01-06", {dr("exp", 600), cr("cash", 600)})))},
        {"rec.put", Put("note", "a", Json{{"name", "one"}})},
        {"rec.put", Put("note", "a", Json{{"name", "two"}})},
        {"rec.del", enc(Json(RecDel{"note", "kept"}))},
        {"rec.put", Put(kViewed, "v1", Json{{"name", "handed"}, {"amount", "1.00"}})},
        {"rec.put", Put(kViewed, "v0", Json{{"name", "again"}})},
        {"rec.put", Put(kViewed, "v2", Json::array())},
        {"rec.del", enc(Json(RecDel{std::string(kViewed), "v1"}))},
        {"rec.put", Put(kViewed, "v1", Json{{"name", "back"}})},
        {"entry.deleted", enc(Json(EntryDeleted{"e1"}))},
        {"entry.deleted", enc(Json(EntryDeleted{"e1"}))},
        {"year.closed", enc(Json(YearChange{2023}))},
        {"audit", enc(Json(Audit{"bulk", "many", "me"}))},
        {"account.deleted", enc(Json(AccountDeleted{"x1"}))}}},
      {"an account deleted earlier in the batch",
       {{"account.added", enc(Json(extra))},
        {"rec.put", Put(kViewed, "v5", Json{{"name", "before"}})},
        {"account.deleted", enc(Json(AccountDeleted{"x1"}))},
        {"account.updated", enc(Json(renamed))},
        {"rec.put", Put(kViewed, "v6", Json{{"name", "after"}})}},
       true},
      {"an account deleted twice",
       {{"account.deleted", enc(Json(AccountDeleted{"card"}))}, {"account.deleted", enc(Json(AccountDeleted{"card"}))}},
       true},
      {"the debits limit reached by the batch together",
       {{"entry.posted", enc(Json(Big("b1", kHalf)))}, {"entry.posted", enc(Json(Big("b2", kHalf)))}},
       true},
      {"room made by a deletion and an update within the batch",
       {{"entry.posted", enc(Json(Big("b1", kHalf)))},
        {"entry.posted", enc(Json(Big("b2", kHalf - 500)))},
        {"entry.updated", enc(Json(Big("b2", 100)))},
        {"entry.posted", enc(Json(Big("b3", kHalf - 1000)))},
        {"entry.deleted", enc(Json(EntryDeleted{"b1"}))},
        {"entry.posted", enc(Json(Big("b4", kHalf)))}}},
      {"a payload that does not decode",
       {{"rec.put", Put("note", "z", Json{{"name", "z"}})}, {"entry.posted", "{\"lines\":5}"}, {"audit", "{}"}},
       true},
      {"an unknown event type", {{"audit", enc(Json(Audit{"a", "b", ""}))}, {"nonsense", "{}"}}, true},
      {"kinds the book holds none of",
       {{"rec.put", Put(kFresh, "f1", Json{{"name", "one"}})},
        {"rec.put", Put("plain", "p1", Json{{"name", "one"}})},
        {"rec.put", Put(kFresh, "f2", Json{{"name", "two"}})},
        {"rec.put", Put("plain", "p2", Json{{"name", "two"}})},
        {"rec.put", Put(kFresh, "f1", Json{{"name", "again"}})},
        {"rec.del", enc(Json(RecDel{std::string(kFresh), "f2"}))},
        {"rec.del", enc(Json(RecDel{"plain", "p1"}))},
        {"rec.put", Put(kFresh, "f3", Json::array())},
        {"rec.put", Put(kFresh, "f2", Json{{"name", "back"}})},
        {"rec.put", Put("plain", "p3", Json{{"name", "three"}})}}},
      {"kinds the book never held, each record new", [] {
         std::vector<std::pair<std::string, std::string>> many;
         for (int i = 0; i < 40; ++i) {
           many.emplace_back("rec.put", Put(kFresh, fmt::format("n{}", i * 7 % 40), Json{{"name", i}}));
           if (i % 3 == 0) many.emplace_back("rec.put", Put("plain", fmt::format("q{}", i), Json{{"name", i}}));
           if (i % 5 == 0) many.emplace_back("rec.put", Put(kViewed, fmt::format("w{}", i), Json{{"name", i}}));
         }
         return many;
       }()},
  };
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.name);
    Book one_by_one = replay(Base());
    Book prepared = replay(Base());
    const std::uint64_t one_by_one_from = one_by_one.stamp();
    const std::uint64_t prepared_from = prepared.stamp();
    std::vector<store::Event> events;
    for (const auto& [type, data] : batch.events) {
      const std::int64_t seq = one_by_one.last_seq() + 1 + static_cast<std::int64_t>(events.size());
      events.push_back({seq, type, at(seq), data});
    }
    // Applied in turn, as the server did before.
    base::Status first_refusal;
    size_t applied = 0;
    for (const auto& ev : events) {
      first_refusal = one_by_one.ApplyNew(ev);
      if (!first_refusal) break;
      ++applied;
    }
    // Prepared with every record put of the viewed kind handed over.
    std::vector<RecordPut> parts(events.size());
    std::vector<RecordPut*> puts(events.size(), nullptr);
    std::vector<const void*> handed(events.size(), nullptr);
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i].type == "rec.put" && events[i].data.find("prepared_test_") != std::string::npos) {
        auto j = base::json::parse(events[i].data);
        parts[i] = Parts(j->value("kind", ""), j->value("id", ""), events[i].data);
        handed[i] = parts[i].view.get();
        puts[i] = &parts[i];
      }
    PreparedEvents ready;
    base::Status refusal = prepared.Prepare(events, puts, ready);
    EXPECT_EQ(Describe(prepared), Describe(replay(Base()))) << "Prepare changed the book";
    ASSERT_EQ(refusal.has_value(), first_refusal.has_value());
    EXPECT_EQ(!refusal.has_value(), batch.refused);
    if (!refusal) {
      EXPECT_EQ(refusal.error().message(), first_refusal.error().message());
      EXPECT_EQ(refusal.error().key(), first_refusal.error().key());
    }
    EXPECT_EQ(ready.size(), applied);
    // The handed-over records keep their events' texts: until these are
    // taken (from the written events: a copy here, read again below), the
    // batch is not committed.
    const bool handed_any = std::any_of(handed.begin(), handed.begin() + static_cast<std::ptrdiff_t>(applied),
                                        [](const void* v) { return v != nullptr; });
    if (handed_any) {
      EXPECT_FALSE(prepared.CommitPrepared(std::move(ready)).has_value());
      EXPECT_EQ(Describe(prepared), Describe(replay(Base()))) << "a refused commit changed the book";
    }
    std::vector<store::Event> written(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(applied));
    if (applied > 0) {
      std::vector<store::Event> other = written;
      other.back().seq += 1;
      EXPECT_FALSE(ready.TakeTexts(other)) << "events other than the prepared ones";
    }
    ASSERT_TRUE(ready.TakeTexts(written));
    ASSERT_TRUE(prepared.CommitPrepared(std::move(ready)).has_value());
    EXPECT_EQ(Describe(prepared), Describe(one_by_one));
    // What the states kept from a book read to follow it: the same touches.
    auto touched = [](const Book& b, std::uint64_t from) {
      std::vector<std::string> out;
      auto since = b.TouchedSince(from);
      if (!since) return std::vector<std::string>{"cannot tell"};
      for (const Touch& t : *since) out.push_back(fmt::format("{} {} {}", static_cast<int>(t.what), t.kind, t.id));
      return out;
    };
    EXPECT_EQ(touched(prepared, prepared_from), touched(one_by_one, one_by_one_from));
    EXPECT_EQ(touched(prepared, prepared_from).size(), applied);
    // A handed-over view is kept as it was handed (the record was not read again).
    for (size_t i = 0; i < applied; ++i)
      if (handed[i]) {
        const std::string id = base::json::parse(events[i].data)->value("id", "");
        const std::string kind = base::json::parse(events[i].data)->value("kind", "");
        const bool last_put_of_id = [&] {
          for (size_t j = i + 1; j < applied; ++j)
            if (base::json::parse(events[j].data)->value("id", "") == id) return false;
          return true;
        }();
        if (last_put_of_id) {
          EXPECT_EQ(prepared.RecView<std::string>(kind, id), handed[i]) << id;
        }
      }
    // And the same book comes back from the log.
    Events log = Base();
    for (size_t i = 0; i < applied; ++i) log.list.push_back(events[i]);
    EXPECT_EQ(Describe(replay(log)), Describe(prepared));
  }
}

// The events of a batch before its refusal may still be committed on their
// own (the server writes none of a refused batch, but the book allows it):
// whatever kinds they bring, the book is then the one those events give,
// and stays so through the batches that follow. Each case's first batch is
// refused; the rest are not.
TEST(PreparedEvents, RefusedPartWayLeaveTheBookAsItsWrittenEventsGive) {
  RegisterRecordView(kViewed, ReadView);
  RegisterRecordView(kFresh, ReadView);
  RegisterRecordView(kFresh2, ReadView);
  for (auto kind : {kViewed, kFresh, kFresh2}) RegisterRecordMark(kind, ReadMark);
  using Ev = std::pair<std::string, std::string>;  // type, payload
  auto put = [](std::string_view kind, std::string_view id, std::string_view name) {
    return Ev{"rec.put", Put(kind, id, Json{{"name", name}})};
  };
  auto del = [](std::string_view kind, std::string_view id) {
    return Ev{"rec.del", enc(Json(RecDel{std::string(kind), std::string(id)}))};
  };
  const Ev missing{"account.deleted", enc(Json(AccountDeleted{"missing"}))};
  const Ev audit{"audit", enc(Json(Audit{"a", "b", ""}))};
  const std::int64_t kHalf = kBookDebitLimit / 2;
  struct Case {
    std::string name;
    std::vector<std::vector<Ev>> batches;
  };
  const Case cases[] = {
      {"a new kind first, then rewrites and deletes",
       {{put(kFresh, "f1", "one"), missing},
        {put(kFresh, "f2", "two")},
        {put(kFresh, "f1", "one again")},
        {del(kFresh, "f1")},
        {put(kFresh, "f2", "two again"), put(kFresh, "f1", "back")}}},
      {"a new kind in the middle, refused at the end",
       {{put("note", "n1", "plain"), put(kFresh2, "g1", "one"), put(kFresh2, "g2", "two"), audit, missing},
        {put(kFresh2, "g1", "one again"), put(kFresh2, "g3", "three")},
        {del(kFresh2, "g2"), put(kFresh2, "g1", "once more")}}},
      {"two new kinds and a known one, refused in the middle",
       {{put(kFresh, "f1", "one"), put(kFresh2, "g1", "one"), put(kViewed, "v9", "nine"), put(kFresh, "f2", "two"),
         missing, put(kFresh, "f3", "never")},
        {put(kFresh2, "g2", "two"), put(kFresh, "f1", "again"), del(kFresh, "f2")},
        {put(kFresh, "f2", "back"), put(kFresh2, "g1", "again")}}},
      {"a new kind's record put twice and another deleted",
       {{put(kFresh, "f1", "one"), put(kFresh, "f1", "twice"), put(kFresh, "f2", "two"), del(kFresh, "f2"), missing},
        {put(kFresh, "f3", "three"), put(kFresh, "f1", "thrice")}}},
      {"refused by the debits limit",
       {{put(kFresh, "f1", "one"), {"entry.posted", enc(Json(Big("b1", kHalf)))},
         {"entry.posted", enc(Json(Big("b2", kHalf)))}},
        {put(kFresh, "f1", "again"), put(kFresh, "f2", "two")}}},
      {"refused at once, then the kind's first records",
       {{missing, put(kFresh, "f1", "never")}, {put(kFresh, "f1", "one")}, {put(kFresh, "f1", "again")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book book = replay(Base());
    Events log = Base();
    // Stops at the first difference: what follows it would read the wrong slots.
    [&] {
      for (size_t step = 0; step < c.batches.size(); ++step) {
        SCOPED_TRACE(fmt::format("batch {}", step + 1));
        std::vector<store::Event> events;
        for (const auto& [type, data] : c.batches[step]) {
          const std::int64_t seq = book.last_seq() + 1 + static_cast<std::int64_t>(events.size());
          events.push_back({seq, type, at(seq), data});
        }
        // The records of kFresh are handed over, as a module that writes them itself hands them.
        std::vector<RecordPut> parts(events.size());
        std::vector<RecordPut*> puts(events.size(), nullptr);
        for (size_t i = 0; i < events.size(); ++i) {
          auto j = base::json::parse(events[i].data);
          if (events[i].type == "rec.put" && j->value("kind", "") == kFresh) {
            parts[i] = Parts(kFresh, j->value("id", ""), events[i].data);
            puts[i] = &parts[i];
          }
        }
        PreparedEvents ready;
        const bool refused = !book.Prepare(events, puts, ready).has_value();
        ASSERT_EQ(refused, step == 0);
        // What the server writes: the events before the refusal.
        events.resize(ready.size());
        log.list.insert(log.list.end(), events.begin(), events.end());
        ASSERT_TRUE(ready.TakeTexts(events));
        ASSERT_TRUE(book.CommitPrepared(std::move(ready)).has_value());
        const std::string got = Describe(book), want = Describe(replay(log));
        EXPECT_EQ(got, want);
        if (got != want) return;
      }
    }();
  }
}

TEST(PreparedEvents, AreRefusedByABookChangedSinceAndChangeNothing) {
  Book b = replay(Base());
  std::vector<store::Event> events{{b.last_seq() + 1, "rec.put", at(9), Put("note", "n", Json{{"name", "n"}})}};
  PreparedEvents ready;
  ASSERT_TRUE(b.Prepare(events, {}, ready).has_value());
  ASSERT_TRUE(b.Apply(b.last_seq() + 1, "audit", at(8), enc(Json(Audit{"a", "b", ""}))).has_value());
  const std::string before = Describe(b);
  auto r = b.CommitPrepared(std::move(ready));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Describe(b), before);
  PreparedEvents moved_from;
  PreparedEvents other = std::move(moved_from);
  EXPECT_FALSE(b.CommitPrepared(std::move(moved_from)).has_value()) << "a moved-from batch is no batch";
}

}  // namespace
}  // namespace qv::ledger
