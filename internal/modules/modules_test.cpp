#include "internal/modules/modules.h"

#include <gtest/gtest.h>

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

TEST(Kind, OutRedactsOnlyWithARedaction) {
  Kind plain = kind("a");
  EXPECT_EQ(plain.Out(R"({"key":"secret"})"), R"({"key":"secret"})");
  Kind hidden = kind("b");
  hidden.redact = [](std::string_view) { return std::string(R"({"key":""})"); };
  EXPECT_EQ(hidden.Out(R"({"key":"secret"})"), R"({"key":""})");
}

}  // namespace
}  // namespace qv::modules
