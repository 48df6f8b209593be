#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/server/module_test_util.h"

namespace qv::server {
namespace {

using base::Json;
using testing::Reply;

class RecordRoutes : public testing::ModuleAPI {
 protected:
  void SetUp() override {
    ModuleAPI::SetUp();
    id_ = NewBook();
  }
  Reply Put(const std::string& kind, const std::string& rid, const Json& body, const std::string& book = "") {
    return Api("PUT", BookPath(book.empty() ? id_ : book, "/rec/" + kind + "/" + rid), body);
  }
  const ledger::Book& Held() { return AppTestPeer::Book(*app_, id_); }

  std::string id_;
};

// Two windows on one record: the save made from what the other window had
// read before the first save is refused, and nothing of it is written.
TEST_F(RecordRoutes, SavesOverAChangeMadeElsewhereAreRefused) {
  std::string biz = NewBook("sole_prop", "US", "Shop");
  struct Case {
    std::string kind, book;
  } cases[] = {{"note", id_}, {"employee", biz}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto made = Put(c.kind, "new", {{"text", "price 1800"}}, c.book);
    ASSERT_EQ(made.status, 200) << made.res.body;
    Json read = made.json();  // what both windows read
    std::string rid = read["id"];
    ASSERT_EQ(read["stamp"].get<std::string>().size(), 16u);

    Json a = read;
    a["text"] = "price 2100";
    auto first = Put(c.kind, rid, a, c.book);
    ASSERT_EQ(first.status, 200) << first.res.body;
    EXPECT_NE(first.json()["stamp"], read["stamp"]);

    Json b = read;
    b["text"] = "price 1800, with a note";
    auto second = Put(c.kind, rid, b, c.book);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.error(), "err.conflict");
    auto now = Api("GET", BookPath(c.book, "/rec/" + c.kind)).json();
    EXPECT_EQ(now.back()["text"], "price 2100") << "nothing of the refused save written";

    // The same window saving again from its reply, a save without a stamp,
    // and a save of another record all go through.
    Json again = first.json();
    again["text"] = "price 2200";
    EXPECT_EQ(Put(c.kind, rid, again, c.book).status, 200);
    EXPECT_EQ(Put(c.kind, rid, {{"text", "none sent"}}, c.book).status, 200);
    Json other = read;
    other.erase("id");
    EXPECT_EQ(Put(c.kind, "new", other, c.book).status, 200) << "a new record ignores a stamp";
    auto stored = AppTestPeer::Book(*app_, c.book).RecRaw(c.kind, rid);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->find("stamp"), std::string::npos) << "the stamp is not part of the record";

    // Deleted in the other window: the stale save does not bring it back.
    ASSERT_EQ(Api("DELETE", BookPath(c.book, "/rec/" + c.kind + "/" + rid)).status, 200);
    EXPECT_EQ(Put(c.kind, rid, again, c.book).status, 409);
    EXPECT_EQ(AppTestPeer::Book(*app_, c.book).RecRaw(c.kind, rid), nullptr);
  }
}

TEST_F(RecordRoutes, KindsServeOnlyTheirBookTypes) {
  std::string biz = NewBook("sole_prop", "US", "Shop");
  ASSERT_EQ(Put("employee", "e1", {{"text", "Ada"}}, biz).status, 200);

  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/employee")).error(), "err.not_found");
  EXPECT_EQ(Put("employee", "e1", {{"text", "Ada"}}).error(), "err.not_found");
  EXPECT_EQ(Api("DELETE", BookPath(id_, "/rec/employee/e1")).error(), "err.not_found");
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/nothing")).status, 404);
  EXPECT_EQ(Api("GET", BookPath("0123456789abcdef0123456789abcdef", "/rec/note")).status, 404);
  EXPECT_TRUE(Held().RecIDs("employee").empty());
}

TEST_F(RecordRoutes, NewRecordsGetAFreshIdAndTheClientSeesThemRedacted) {
  auto r = Put("note", "new", {{"text", "hi <b>"}, {"secret", "k-123"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  std::string rid = r.json().value("id", "");
  EXPECT_EQ(rid.size(), 32u);
  EXPECT_EQ(rid.find_first_not_of("0123456789abcdef"), std::string::npos) << rid;
  EXPECT_FALSE(r.json().contains("secret"));
  EXPECT_EQ(r.res.body.find('<'), std::string::npos) << "markup is escaped in replies";
  ASSERT_NE(Held().RecRaw("note", rid), nullptr);
  EXPECT_NE(Held().RecRaw("note", rid)->find("k-123"), std::string::npos) << "stored whole";

  ASSERT_EQ(Put("note", "second", {{"text", "two"}}).status, 200);
  auto list = Api("GET", BookPath(id_, "/rec/note"));
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json().size(), 2u);
  EXPECT_EQ(list.json()[0]["id"], rid);  // write order
  EXPECT_EQ(list.json()[1]["id"], "second");
  EXPECT_FALSE(list.json()[0].contains("secret"));
  EXPECT_EQ(Api("GET", BookPath(id_, "/rec/employee")).status, 404);
  std::string shop = NewBook("smllc", "US", "Shop");
  EXPECT_EQ(Api("GET", BookPath(shop, "/rec/employee")).res.body, "[]\n");
}

TEST_F(RecordRoutes, RecordIdsAreCheckedOnWrite) {
  struct Case {
    std::string rid;
    int status;
  };
  const Case cases[] = {
      {std::string(64, 'a'), 200}, {"my.id_1-2", 200}, {"2025", 200},
      {std::string(65, 'a'), 404}, {"a b", 404},       {"x$", 404},
      {"caf\xC3\xA9", 404},        {"..%2f", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(Put("note", c.rid, {{"text", "t"}}).status, c.status) << c.rid;
}

TEST_F(RecordRoutes, RefusalsWriteNothing) {
  std::int64_t before = Held().last_seq();
  auto empty = Put("note", "n1", {{"text", ""}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.error(), "err.text_required");
  EXPECT_EQ(Call("PUT", BookPath(id_, "/rec/note/n1"), "[1,", cookie_).error(), "err.bad_request");
  // Over the JSON body cap: the read fails before the validator sees it.
  EXPECT_EQ(Call("PUT", BookPath(id_, "/rec/note/n1"), std::string(kJsonBodyCap + 1, ' '), cookie_).error(),
            "err.bad_request");
  EXPECT_EQ(Held().last_seq(), before);
}

TEST_F(RecordRoutes, Delete) {
  ASSERT_EQ(Put("note", "n1", {{"text", "keep"}}).status, 200);
  ASSERT_EQ(Put("note", "n2", {{"text", "go"}}).status, 200);
  auto kept = Api("DELETE", BookPath(id_, "/rec/note/n1"));
  EXPECT_EQ(kept.status, 400);
  EXPECT_EQ(kept.error(), "err.in_use");
  EXPECT_NE(Held().RecRaw("note", "n1"), nullptr);

  auto r = Api("DELETE", BookPath(id_, "/rec/note/n2"));
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (Json{{"ok", true}}));
  EXPECT_EQ(Held().RecRaw("note", "n2"), nullptr);
  EXPECT_EQ(Api("DELETE", BookPath(id_, "/rec/note/n2")).error(), "err.not_found");
  EXPECT_EQ(Api("DELETE", BookPath(id_, "/rec/note/nowhere")).error(), "err.not_found");
}

TEST_F(RecordRoutes, CalculationsReadTheQueryWhole) {
  ASSERT_EQ(Put("note", "n1", {{"text", "one"}}).status, 200);
  SetDate(2025, 3, 1);
  auto r = Get(BookPath(id_, "/calc/notes"), {{"tag", "a"}, {"year", "2024"}, {"tag", "b"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (Json{{"count", 1}, {"tags", Json::array({"a", "b"})}, {"year", 2024}}));
  EXPECT_EQ(Get(BookPath(id_, "/calc/notes"), {}).json()["year"], 2025);
  EXPECT_EQ(Api("GET", BookPath(id_, "/calc/nothing")).status, 404);
}

class ActionRoutes : public RecordRoutes {
 protected:
  Reply Act(const std::string& name, const Json& body = Json::object()) {
    return Api("POST", BookPath(id_, "/act/" + name), body);
  }
};

TEST_F(ActionRoutes, OperationsAreAppendedInOrder) {
  auto r = Act("three");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (Json{{"events", 3}, {"ok", true}}));
  EXPECT_EQ(Held().RecIDs("note"), (std::vector<std::string>{"a", "b", "c"}));

  auto answer = Act("answer");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), (Json{{"answer", 42}}));
  EXPECT_NE(Held().RecRaw("note", "x"), nullptr);
  EXPECT_EQ(Act("nothing").status, 404);
}

TEST_F(ActionRoutes, ModulesMayDeleteAnAccount) {
  ASSERT_NE(Held().AccountByCode("1220"), nullptr);
  auto r = Act("drop", {{"code", "1220"}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(Held().AccountByCode("1220"), nullptr);
  EXPECT_EQ(Act("drop", {{"code", "1220"}}).error(), "err.not_found");
}

// An action is kept whole or not at all: when a later change of it is
// refused, none of its changes is in the book or, after a restart, in the
// log, whether the change would not apply at all or only together with the
// ones before it (the book's amount limit).
TEST_F(ActionRoutes, AnActionWhoseLaterChangeIsRefusedWritesNothing) {
  const std::int64_t kOver = ledger::kBookDebitLimit / 2 + 1;  // two of these pass the limit
  struct Case {
    const char* name;
    const char* action;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"the second of three would not apply", "three", {{"fail", true}}, 500, "err.internal"},
      {"entries past the limit together", "post", {{"cents", {kOver, kOver}}}, 400, "err.bad_amount"},
      {"the last of many past the limit", "post", {{"cents", {1000, 2000, kOver, 3000, kOver}}}, 400,
       "err.bad_amount"},
  };
  const std::int64_t before = Held().last_seq();
  auto nothing_written = [&](const char* name, const char* when) {
    EXPECT_EQ(Held().last_seq(), before) << name << " " << when;
    EXPECT_EQ(Held().RecRaw("note", "a"), nullptr) << name << " " << when;
    EXPECT_EQ(Held().RecRaw("note", "p"), nullptr) << name << " " << when;
    EXPECT_TRUE(Held().entry_list().empty()) << name << " " << when;
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    auto r = Act(c.action, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.res.body;
    EXPECT_EQ(r.error(), c.error) << c.name;
    nothing_written(c.name, "in the book");
    Reopen();
    Unlock();
    nothing_written(c.name, "read from the log");
  }
  // With entries in the book, the next action that would pass the limit
  // with them writes nothing either.
  ASSERT_EQ(Act("post", {{"cents", {kOver}}}).status, 200);
  const std::int64_t kept = Held().last_seq();
  auto r = Act("post", {{"cents", {5, kOver}}});
  EXPECT_EQ(r.status, 400) << r.res.body;
  EXPECT_EQ(r.error(), "err.bad_amount");
  Reopen();
  Unlock();
  EXPECT_EQ(Held().last_seq(), kept);
  EXPECT_EQ(Held().entry_list().size(), 1u);
}

TEST_F(ActionRoutes, AFailedWriteLeavesTheBookAsItsLog) {
  std::int64_t before = Held().last_seq();
  AppTestPeer::Store(*app_).InjectFault({"fsync"});
  {
    testing::LogCapture logs;
    auto r = Act("three");
    EXPECT_EQ(r.status, 500) << r.res.body;
  }
  EXPECT_EQ(Held().last_seq(), before) << "the whole action is undone with its write";
  EXPECT_EQ(Held().RecRaw("note", "a"), nullptr);
  auto again = Act("three");
  ASSERT_EQ(again.status, 200) << again.res.body;
  Reopen();
  Unlock();
  EXPECT_EQ(Held().last_seq(), before + 3);
  EXPECT_EQ(Held().RecIDs("note"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ActionRoutes, RecordsHandedOverAsTextAreKeptAsWrittenAndReadBackTheSame) {
  ASSERT_EQ(Act("three").status, 200);
  const std::int64_t before = Held().last_seq();
  auto r = Act("handed");
  ASSERT_EQ(r.status, 200) << r.res.body;
  auto check = [&](const char* when) {
    EXPECT_EQ(Held().last_seq(), before + 4) << when;
    for (auto [id, text] : {std::pair{"h1", R"({"id":"h1","text":"one again"})"},
                            std::pair{"h2", R"({"id":"h2","text":"two"})"}, std::pair{"a", R"({"id":"a","text":"replaced"})"},
                            std::pair{"b", R"({"id":"b","text":"second"})"}}) {
      const std::string* raw = Held().RecRaw("note", id);
      ASSERT_NE(raw, nullptr) << when << " " << id;
      EXPECT_EQ(*raw, text) << when << " " << id;
    }
  };
  check("as kept");
  Reopen();
  Unlock();
  check("as read from the log");
}

// A record handed over as text is kept as written: one that is not JSON
// as the book reads it back is refused before anything of the action is
// written, and the book still opens from its log.
TEST_F(ActionRoutes, RecordsHandedOverAsTextThatAreNotJsonAreRefusedBeforeAnythingIsWritten) {
  const std::int64_t before = Held().last_seq();
  const std::pair<std::string, std::string> cases[] = {
      {"not closed", R"({"id":"m2","text":"two")"},
      {"a bare word", R"({"id":"m2","text":two})"},
      {"closed twice", R"({"id":"m2","text":"two"}})"},
      {"a second value after it", R"({"id":"m2","text":"two"},"more":1)"},
      {"a raw control byte", "{\"id\":\"m2\",\"text\":\"t\x01o\"}"},
      {"a cut UTF-8 sequence", "{\"id\":\"m2\",\"text\":\"caf\xC3\"}"},
      {"a lone surrogate", R"({"id":"m2","text":"\ud800"})"},
      {"a trailing comma", R"({"id":"m2","text":"two",})"},
      // JSON on its own, but the log reads it two levels deeper, in its
      // event's data inside the sealed event.
      {"nested to the parser's last two levels",
       R"({"id":"m2","text":"two","deep":)" + std::string(base::json::kMaxDepth - 2, '[') +
           std::string(base::json::kMaxDepth - 2, ']') + "}"},
  };
  for (const auto& [name, record] : cases) {
    testing::LogCapture logs;
    auto r = Call("POST", BookPath(id_, "/act/handed_as"), record, cookie_);
    EXPECT_EQ(r.status, 500) << name << ": " << r.res.body;
    EXPECT_EQ(r.error(), "err.internal") << name;
    EXPECT_TRUE(logs.has("not JSON")) << name;
    EXPECT_EQ(Held().last_seq(), before) << name;
    EXPECT_EQ(Held().RecRaw("note", "m1"), nullptr) << name;
  }
  auto fine = Call("POST", BookPath(id_, "/act/handed_as"), R"({"id":"m2","text":"caf\u00e9 \ud83d\ude00 é"})", cookie_);
  ASSERT_EQ(fine.status, 200) << fine.res.body;
  Reopen();
  Unlock();
  EXPECT_EQ(Held().last_seq(), before + 2);
  ASSERT_NE(Held().RecRaw("note", "m2"), nullptr);
  EXPECT_EQ(*Held().RecRaw("note", "m2"), R"({"id":"m2","text":"caf\u00e9 \ud83d\ude00 é"})");

  // As deep as the log reads it: kept, and read back at the next unlock.
  const std::string deepest = R"({"id":"m2","deep":)" + std::string(base::json::kMaxDepth - 3, '[') +
                              std::string(base::json::kMaxDepth - 3, ']') + "}";
  ASSERT_EQ(Call("POST", BookPath(id_, "/act/handed_as"), deepest, cookie_).status, 200);
  Reopen();
  Unlock();
  ASSERT_NE(Held().RecRaw("note", "m2"), nullptr);
  EXPECT_EQ(*Held().RecRaw("note", "m2"), deepest);
}

// A book that missed an event of its log (its write reached the disk but
// never the book) numbers an action's events otherwise than the log does:
// the action is answered as failed and the book is read again from its log,
// rather than going on under numbers the log never gave.
TEST_F(ActionRoutes, ABookBehindItsLogIsReadAgainRatherThanNumberedOtherwise) {
  ASSERT_EQ(Act("three").status, 200);
  const std::int64_t before = Held().last_seq();
  const base::SecureBytes& key = AppTestPeer::BookState(*app_, id_).key;
  store::Store& st = AppTestPeer::Store(*app_);
  ASSERT_TRUE(st.Append(id_, key.span(), "rec.put", Json(ledger::RecPut{"note", "z", Json{{"id", "z"}, {"text", "unseen"}}})));
  {
    testing::LogCapture logs;
    auto r = Act("handed");
    EXPECT_EQ(r.status, 500) << r.res.body;
    EXPECT_EQ(r.error(), "err.internal");
  }
  // Everything in the log, under the log's numbers.
  auto same_as_log = [&](const char* when) {
    auto events = st.Load(id_, key.span());
    ASSERT_TRUE(events) << events.error().message();
    auto log = ledger::Replay(id_, *events);
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_EQ(Held().last_seq(), log->last_seq()) << when;
    auto items = [](const ledger::Book& b) {
      std::vector<std::string> out;
      for (const auto& item : b.log()) out.push_back(fmt::format("{} {}", item.seq, item.action.view()));
      return out;
    };
    EXPECT_EQ(items(Held()), items(*log)) << when;
    for (const auto& rid : log->RecIDs("note")) {
      ASSERT_NE(Held().RecRaw("note", rid), nullptr) << when << " " << rid;
      EXPECT_EQ(*Held().RecRaw("note", rid), *log->RecRaw("note", rid)) << when << " " << rid;
    }
    EXPECT_EQ(Held().RecIDs("note"), log->RecIDs("note")) << when;
  };
  same_as_log("after the refusal");
  EXPECT_EQ(Held().last_seq(), before + 5);
  ASSERT_NE(Held().RecRaw("note", "z"), nullptr);
  ASSERT_EQ(Act("three").status, 200);
  same_as_log("after the next action");
  // The same through a change of one event (a rename).
  ASSERT_TRUE(st.Append(id_, key.span(), "rec.put", Json(ledger::RecPut{"note", "y", Json{{"id", "y"}, {"text", "unseen"}}})));
  {
    testing::LogCapture logs;
    auto r = Call("PATCH", BookPath(id_, ""), R"({"name":"Renamed"})", cookie_);
    EXPECT_EQ(r.status, 500) << r.res.body;
    EXPECT_EQ(r.error(), "err.internal");
  }
  same_as_log("after the refused rename");
  ASSERT_NE(Held().RecRaw("note", "y"), nullptr);
  ASSERT_EQ(Call("PATCH", BookPath(id_, ""), R"({"name":"Renamed"})", cookie_).status, 200);
  EXPECT_EQ(Held().info().name, "Renamed");
  same_as_log("after the rename");
}

TEST_F(ActionRoutes, RefusedActionsWriteNothing) {
  std::int64_t before = Held().last_seq();
  testing::LogCapture logs;
  auto bad = Act("bad");
  EXPECT_EQ(bad.status, 500);  // an operation that would not apply is the module's fault
  auto rename = Act("rename");
  EXPECT_EQ(rename.status, 500);  // book events are not a module's to write
  EXPECT_TRUE(logs.has("book.renamed"));
  auto refuse = Act("refuse");
  EXPECT_EQ(refuse.status, 400);
  EXPECT_EQ(refuse.error(), "err.nope");
  EXPECT_EQ(refuse.args(), Json::array({7}));
  EXPECT_EQ(Call("POST", BookPath(id_, "/act/three"), std::string(kJsonBodyCap + 1, ' '), cookie_).error(),
            "err.bad_request");
  EXPECT_EQ(Held().last_seq(), before);
  EXPECT_EQ(Held().info().name, "Home");
  EXPECT_EQ(Held().RecRaw("note", "r"), nullptr);
}

}  // namespace
}  // namespace qv::server
