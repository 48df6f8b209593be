#include "internal/modules/modules.h"

#include <gtest/gtest.h>

#include "internal/ledger/test_helpers.h"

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

TEST(Kind, OutRedactsOnlyWithARedaction) {
  Kind plain = kind("a");
  EXPECT_EQ(plain.Out(R"({"key":"secret"})"), R"({"key":"secret"})");
  Kind hidden = kind("b");
  hidden.redact = [](std::string_view) { return std::string(R"({"key":""})"); };
  EXPECT_EQ(hidden.Out(R"({"key":"secret"})"), R"({"key":""})");
}

}  // namespace
}  // namespace qv::modules
