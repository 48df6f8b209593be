#include "internal/modules/modules.h"

#include <gtest/gtest.h>

#include "internal/ledger/test_helpers.h"
#include "internal/taxdata/update.h"

namespace qv::modules {
namespace {

Kind kind(std::string name, std::vector<std::string> types = {}) {
  Kind k;
  k.name = std::move(name);
  k.book_types = std::move(types);
  return k;
}

TEST(Registry, FindsEntriesForTheirBookTypes) {
  Registry r;
  r.RegisterKind(kind("note"));
  r.RegisterKind(kind("fund", {"nonprofit"}));
  r.RegisterCalc(Calc{"note", {"personal", "smllc"}, nullptr});  // a calc may share a kind's name
  r.RegisterAction(Action{"post", {}, nullptr});

  EXPECT_NE(r.GetKind("note", "personal"), nullptr);
  EXPECT_NE(r.GetKind("note", "nonprofit"), nullptr);
  EXPECT_NE(r.GetKind("fund", "nonprofit"), nullptr);
  EXPECT_EQ(r.GetKind("fund", "personal"), nullptr);
  EXPECT_EQ(r.GetKind("missing", "personal"), nullptr);
  EXPECT_NE(r.GetCalc("note", "smllc"), nullptr);
  EXPECT_EQ(r.GetCalc("note", "mmllc"), nullptr);
  EXPECT_EQ(r.GetCalc("fund", "nonprofit"), nullptr);
  EXPECT_NE(r.GetAction("post", "mmllc"), nullptr);
  EXPECT_EQ(r.GetAction("note", "personal"), nullptr);
}

TEST(Registry, RegistriesAreIndependent) {
  Registry a, b;
  a.RegisterKind(kind("x"));
  b.RegisterKind(kind("x"));  // no process-wide state
  EXPECT_NE(a.GetKind("x", "personal"), nullptr);
  EXPECT_NE(b.GetKind("x", "personal"), nullptr);
}

TEST(RegistryDeathTest, DuplicateNameStopsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Registry r;
        r.RegisterKind(kind("receipt"));
        r.RegisterKind(kind("receipt", {"personal"}));
      },
      ::testing::ExitedWithCode(1), "duplicate kind receipt");
  EXPECT_EXIT(
      {
        Registry r;
        r.RegisterCalc(Calc{"sum", {}, nullptr});
        r.RegisterCalc(Calc{"sum", {}, nullptr});
      },
      ::testing::ExitedWithCode(1), "duplicate calc sum");
  EXPECT_EXIT(
      {
        Registry r;
        r.RegisterAction(Action{"go", {}, nullptr});
        r.RegisterAction(Action{"go", {}, nullptr});
      },
      ::testing::ExitedWithCode(1), "duplicate action go");
}

// A book's links are the ids its records of linking kinds name, each once
// and in order, without the book's own; other kinds' records link nothing.
TEST(Registry, LinksAreWhatTheLinkingKindsRecordsName) {
  Registry r;
  Kind link = kind("link");
  link.links = [](std::string_view raw) {
    std::vector<std::string> out;
    if (auto j = base::json::parse(raw); j && j->contains("to"))
      for (const auto& id : (*j)["to"]) out.push_back(id.get<std::string>());
    return out;
  };
  r.RegisterKind(link);
  r.RegisterKind(kind("note"));
  const std::string self = "0123456789abcdef0123456789abcdef";
  ledger::testing::Events ev = ledger::testing::started();
  auto put = [&](const char* k, const char* id, base::Json to) {
    ev.add("rec.put", base::Json(ledger::RecPut{k, id, base::Json{{"to", std::move(to)}}}));
  };
  put("link", "a", {"c", "b"});
  put("link", "b", {"b", self});
  put("note", "n", {"z"});
  const ledger::Book book = ledger::testing::replay(ev, self);
  EXPECT_EQ(r.Links(book), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(r.Links("link"));
  EXPECT_FALSE(r.Links("note"));
  EXPECT_FALSE(r.Links("missing"));
  EXPECT_TRUE(Registry().Links(book).empty());
}

TEST(Memo, KeepsAValueForTheBooksAsTheyStand) {
  ledger::Book home = ledger::testing::replay(ledger::testing::started());
  ledger::Book shop = ledger::testing::replay(ledger::testing::started(), "fedcba9876543210fedcba9876543210");
  Ctx c{home, {{"home", &home}, {"shop", &shop}}, base::Time::from_unix(1'700'000'000), nullptr, nullptr,
        std::make_shared<Memo>()};
  int made = 0;
  auto get = [&](const Ctx& ctx, std::string_view what) { return *Memoized<int>(ctx, what, [&] { return ++made; }); };

  EXPECT_EQ(get(c, "a"), 1);
  EXPECT_EQ(get(c, "a"), 1) << "kept";
  EXPECT_EQ(get(c, "b"), 2) << "another value";
  // A change to a book the call can see, its own or a linked one, is a new state.
  for (ledger::Book* b : {&shop, &home}) {
    const int before = made;
    auto ok = b->Apply(b->last_seq() + 1, "rec.put", ledger::testing::at(9),
                       R"({"kind":"k","id":"x","data":{"v":1}})");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(get(c, "a"), before + 1);
    EXPECT_EQ(get(c, "a"), before + 1);
  }
  // A context for another of the books, or one that sees other books, keeps its own.
  Ctx other{shop, c.books, c.now, nullptr, nullptr, c.memo};
  Ctx fewer{home, {{"home", &home}}, c.now, nullptr, nullptr, c.memo};
  const int before = made;
  EXPECT_EQ(get(other, "a"), before + 1);
  EXPECT_EQ(get(fewer, "a"), before + 2);
  // Tables put in force anew are new figures too.
  ASSERT_TRUE(taxdata::LoadOverrides(""));
  EXPECT_EQ(get(c, "a"), before + 3);
  // Without a memo every call works it out.
  Ctx none{home, c.books, c.now, nullptr, nullptr, nullptr};
  EXPECT_EQ(get(none, "a"), before + 4);
  EXPECT_EQ(get(none, "a"), before + 5);
}

TEST(Memo, LetsTheLeastRecentlyUsedGoBeyondItsBound) {
  Memo m(2);
  int made = 0;
  auto get = [&](const char* key) { return *m.Get<int>(key, [&] { return ++made; }); };
  EXPECT_EQ(get("a"), 1);
  EXPECT_EQ(get("b"), 2);
  EXPECT_EQ(get("a"), 1);
  EXPECT_EQ(get("c"), 3);  // "b" was used longest ago
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(get("a"), 1);
  EXPECT_EQ(get("b"), 4);
  // One key holds a value of each type.
  EXPECT_EQ(*m.Get<std::string>("a", [] { return std::string("text"); }), "text");
  EXPECT_EQ(m.Clear(), 2u);
  EXPECT_EQ(get("a"), 5);
}

// The server's App may be let go while the process exits, after statics
// made later than its holder are gone: what is kept must still be there to
// forget. A fresh process, so the memo is first used after the holder.
TEST(Memo, TheKeptOneOutlivesTheProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Holder {
          ~Holder() { ForgetKept(); }
        };
        static Holder holder;
        for (int i = 0; i < 64; ++i) KeptMemo()->Get<std::string>(std::to_string(i), [i] { return std::string(64, 'a' + i % 26); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Kind, OutRedactsOnlyWithARedaction) {
  Kind plain = kind("a");
  EXPECT_EQ(plain.Out(R"({"key":"secret"})"), R"({"key":"secret"})");
  Kind hidden = kind("b");
  hidden.redact = [](std::string_view) { return std::string(R"({"key":""})"); };
  EXPECT_EQ(hidden.Out(R"({"key":"secret"})"), R"({"key":""})");
}

}  // namespace
}  // namespace qv::modules
