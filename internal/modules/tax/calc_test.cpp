#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/modules/tax/test_book.h"

namespace qv::tax {
namespace {

using base::Json;
using testing::TestBook;

std::string member(std::string name, std::string rel, std::string dob = "", std::string state = "",
                   std::string work_state = "") {
  return Json{{"name", name}, {"rel", rel}, {"dob", dob}, {"state", state}, {"work_state", work_state}}.dump();
}

// ---- household ---------------------------------------------------------------------------

TEST(Household, CalculationGivesTheFactsOfTheYear) {
  TestBook b;
  b.MustPut("member", "a", member("Ann", "self", "1960-05-01", "CA"));
  b.MustPut("member", "s", member("Sam", "spouse", "1962-01-01", "NY"));
  b.MustPut("member", "k", member("Kid", "child", "2026-03-01", "CA"));
  Json r = b.Calc("household", {{"year", {"2026"}}});
  EXPECT_EQ(r["year"], 2026);
  const Json& d = r["derived"];
  EXPECT_EQ(d["suggested_status"], "mfj");
  EXPECT_EQ(d["children_under_17"], 1);
  EXPECT_EQ(d["children_under_13"], 1);
  EXPECT_EQ(d["taxpayer_65"], true);
  EXPECT_EQ(d["spouse_65"], true);  // born 1 January: 65 on the day before
  EXPECT_EQ(d["me"]["name"], "Ann");
  EXPECT_EQ(d["spouse"]["name"], "Sam");
  ASSERT_EQ(d["dependents"].size(), 1u);
  EXPECT_EQ(d["dependents"][0]["name"], "Kid");
  ASSERT_EQ(d["warnings"].size(), 1u);
  EXPECT_EQ(d["warnings"][0]["en"],
            "Spouses live in different states (CA / NY): you can file federal jointly, but each state usually taxes "
            "its own resident; some states require matching status or income allocation; a community-property state "
            "is involved, so income may be split 50/50. Check with a CPA.");
  EXPECT_EQ(
      d["warnings"][0]["zh"],
      "夫妻住在不同的州（CA / NY）：联邦可以合并申报，但州税通常各自按居住州报；有的州要求和联邦身份一致或分摊收入；"
      "其中有共同财产州，收入可能要各算一半。建议请会计师确认。");
  ASSERT_EQ(r["members"].size(), 3u);
  EXPECT_EQ(r["members"][2]["id"], "k");
  ASSERT_EQ(r["states"].size(), 51u);
  EXPECT_EQ(r["states"][0], "AL");
  EXPECT_EQ(r["states"][1], "AK");
}

TEST(Household, WithoutMembersThereIsNone) {
  TestBook b;
  EXPECT_FALSE(Household(b.book(), 2025).has_value());
  Json r = b.Calc("household", {{"year", {"1900"}}});
  EXPECT_TRUE(r["derived"].is_null());
  EXPECT_EQ(r["members"], Json::array());
  EXPECT_EQ(r["year"], 2025);  // out of range: the year of the request's time
}

TEST(Household, StatusChildrenAndWarnings) {
  struct Row {
    std::string name;
    std::vector<std::string> members;  // bodies
    std::string status;
    int under17, under13;
    std::vector<std::string> warnings_en;
  };
  const std::string no_cp =
      "Spouses live in different states (NY / NJ): you can file federal jointly, but each state usually taxes its "
      "own resident; some states require matching status or income allocation. Check with a CPA.";
  const std::vector<Row> rows = {
      {"self only", {member("A", "self")}, "single", 0, 0, {}},
      {"spouse only", {member("S", "spouse")}, "mfj", 0, 0, {}},
      {"parent only", {member("P", "parent")}, "hoh", 0, 0, {}},
      {"self and dependent", {member("A", "self"), member("D", "dependent", "2020-01-01")}, "hoh", 0, 0, {}},
      {"children by age",
       {member("born this year", "child", "2025-12-31"), member("born next year", "child", "2026-01-01"),
        member("no birthday", "child"), member("twelve", "child", "2013-06-01"),
        member("thirteen", "child", "2012-06-01"), member("sixteen", "child", "2009-01-01"),
        member("seventeen", "child", "2008-01-01"), member("dependent of 5", "dependent", "2020-01-01")},
       "hoh",
       4,
       2,
       {}},
      {"states without community property",
       {member("A", "self", "", "NY"), member("S", "spouse", "", "NJ")},
       "mfj",
       0,
       0,
       {no_cp}},
      {"a state left empty", {member("A", "self", "", "NY"), member("S", "spouse", "", "")}, "mfj", 0, 0, {}},
      {"same state", {member("A", "self", "", "TX"), member("S", "spouse", "", "TX")}, "mfj", 0, 0, {}},
      {"work states",
       {member("Kid", "child", "2010-01-01", "NJ", "NY"), member("Sam", "spouse", "", "NJ", "PA"),
        member("Ann", "self", "", "NJ", "NY")},
       "mfj",
       1,
       0,
       {"Ann works in NY but lives in NJ: a nonresident return for the work state may be needed; the home state "
        "usually credits tax paid there",
        "Sam works in PA but lives in NJ: a nonresident return for the work state may be needed; the home state "
        "usually credits tax paid there"}},
      {"work state without home state", {member("Ann", "self", "", "", "NY")}, "single", 0, 0, {}},
  };
  for (const auto& row : rows) {
    TestBook b;
    for (size_t i = 0; i < row.members.size(); ++i) b.MustPut("member", "m" + std::to_string(i), row.members[i]);
    auto d = Household(b.book(), 2025);
    ASSERT_TRUE(d.has_value()) << row.name;
    EXPECT_EQ(d->suggested_status, row.status) << row.name;
    EXPECT_EQ(d->children_under_17, row.under17) << row.name;
    EXPECT_EQ(d->children_under_13, row.under13) << row.name;
    std::vector<std::string> en;
    for (const auto& w : d->warnings) en.push_back(w.en);
    EXPECT_EQ(en, row.warnings_en) << row.name;
  }
}

TEST(Household, AgesAndBlindnessOfSelfAndSpouse) {
  TestBook b;
  b.MustPut("member", "a", R"({"name":"Ann","rel":"self","dob":"1960-12-31","flags":{"blind":true}})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1961-01-01"})");
  auto d = Household(b.book(), 2025);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->taxpayer_65);  // 65 by the end of the year
  EXPECT_TRUE(d->spouse_65);    // 65 on the day before the birthday, 31 December
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1961-01-02"})");
  EXPECT_FALSE(Household(b.book(), 2025)->spouse_65);
  EXPECT_TRUE(d->taxpayer_blind);
  EXPECT_FALSE(d->spouse_blind);
  EXPECT_TRUE(Household(b.book(), 2026)->spouse_65);
  // Without the spouse nothing is claimed for one.
  TestBook alone;
  alone.MustPut("member", "d", R"({"name":"Dee","rel":"dependent","dob":"1900-01-01","flags":{"blind":true}})");
  auto da = Household(alone.book(), 2025);
  EXPECT_FALSE(da->taxpayer_65 || da->spouse_65 || da->taxpayer_blind || da->spouse_blind);
  EXPECT_EQ(base::json::encode(Json(*da)).value().find("\"me\""), std::string::npos);
}

// ---- profile of a year ---------------------------------------------------------------------

TEST(GetProfile, CarriesTheLatestSavedProfileOfTheFiveYearsBefore) {
  TestBook shop("sole_prop", "5555555555555555aaaaaaaaaaaaaaaa", "Shop");
  TestBook b;
  b.Open(shop);
  b.MustPut("taxprofile", "2019", R"({"filing_status":"mfs","children":4})");
  b.MustPut("taxprofile", "2021",
            R"({"filing_status":"hoh","children":2,"taxpayer_65":true,"spouse_blind":true,"force_itemize":true,)"
            R"("agi_override":"5000","items":{"medical":"10"},)"
            R"("links":[{"book":"5555555555555555aaaaaaaaaaaaaaaa","pct":40}]})");

  Profile p = GetProfile(b.book(), 2025);
  EXPECT_EQ(p.year, 2025);
  EXPECT_FALSE(p.saved);
  EXPECT_EQ(p.filing_status, "hoh");
  EXPECT_EQ(p.children, 2);
  EXPECT_TRUE(p.taxpayer_65);
  EXPECT_TRUE(p.spouse_blind);
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].pct, 40);
  EXPECT_FALSE(p.force_itemize);
  EXPECT_FALSE(p.agi_override.has_value());
  EXPECT_TRUE(p.items.empty());

  // 2019 is six years before 2025: nothing of it is carried.
  TestBook old;
  old.MustPut("taxprofile", "2019", R"({"filing_status":"mfs","children":4,"taxpayer_65":true})");
  Profile q = GetProfile(old.book(), 2025);
  EXPECT_EQ(q.filing_status, "single");
  EXPECT_EQ(q.children, 0);
  EXPECT_FALSE(q.taxpayer_65);
  EXPECT_EQ(GetProfile(old.book(), 2024).filing_status, "mfs");

  // The saved profile of the year itself wins, with all it holds.
  Profile s = GetProfile(b.book(), 2021);
  EXPECT_TRUE(s.saved);
  EXPECT_TRUE(s.force_itemize);
  EXPECT_EQ(s.agi_override, modules::Money(5000'00));
  EXPECT_EQ(s.items.at("medical"), modules::Money(10'00));
}

TEST(GetProfile, MembersDecideAgesChildrenAndAnUnsavedStatus) {
  TestBook b;
  b.MustPut("member", "a", R"({"name":"Ann","rel":"self","dob":"1950-01-01"})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","dob":"1990-01-01","flags":{"blind":true}})");
  b.MustPut("member", "k", R"({"name":"Kid","rel":"child","dob":"2015-01-01"})");
  b.MustPut("taxprofile", "2024", R"({"filing_status":"mfs","children":5,"spouse_65":true})");

  // Saved: the status stays as the user saved it; the rest follows the members.
  Profile saved = GetProfile(b.book(), 2024);
  EXPECT_EQ(saved.filing_status, "mfs");
  EXPECT_EQ(saved.children, 1);
  EXPECT_TRUE(saved.taxpayer_65);
  EXPECT_FALSE(saved.spouse_65);
  EXPECT_TRUE(saved.spouse_blind);

  // Carried over, so not saved: the household's suggestion replaces it.
  Profile carried = GetProfile(b.book(), 2025);
  EXPECT_FALSE(carried.saved);
  EXPECT_EQ(carried.filing_status, "mfj");
  EXPECT_EQ(carried.children, 1);
}

// ---- figures -----------------------------------------------------------------------------------

TEST(Phase, StepsDownPerStartedThousand) {
  struct Row {
    double amount, income, threshold, step, want;
  };
  const std::vector<Row> rows = {
      {2500, 160000, 150000, 100, 1500},    {2500, 150000.01, 150000, 100, 2400}, {2500, 150000, 150000, 100, 2500},
      {2500, 0, 150000, 100, 2500},         {500, 400000, 150000, 100, 0},        {2500, 151000, 150000, 100, 2400},
      {2500, 151000.01, 150000, 100, 2300},
  };
  for (const auto& r : rows)
    EXPECT_EQ(phase(r.amount, r.income, r.threshold, r.step), r.want) << r.amount << " at " << r.income;
}

TEST(LedgerTotals, DollarsPerTaxLineOfTheCalendarYear) {
  TestBook b;
  b.Post("id1000", "id4100", 52310'00, "2025-01-01")  // wages "1040:1a"
      .Post("id1000", "id4100", 100'00, "2025-12-31")
      .Post("id1000", "id4100", 999'00, "2024-12-31")
      .Post("id1000", "id4100", 999'00, "2026-01-01")
      .Post("id5300", "id1000", 11500'55, "2025-06-01")  // mortgage interest "A:8a"
      .Post("id1000", "id5300", 55, "2025-07-01");
  auto t = ledgerTotals(b.book(), 2025);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(*t, (std::map<std::string, double>{{"1040:1a", 52410}, {"A:8a", 11500}}));
  EXPECT_TRUE(ledgerTotals(b.book(), 2023)->empty());
}

TEST(DocTotals, ConfirmedDocumentsAddOnlyTheBoxesTheyHold) {
  TestBook b;
  b.MustPut("taxdoc", "div", R"({"year":2025,"form":"1099-div","status":"confirmed","fields":{"box1a":"120.50"}})");
  b.MustPut("taxdoc", "w2a",
            R"({"year":2025,"form":"w2","status":"confirmed","fields":{"box1":"1000","box12_d":"500","box17":"0"}})");
  b.MustPut("taxdoc", "w2b",
            R"({"year":2025,"form":"w2","status":"confirmed","fields":{"box1":"2000.25","box19":"30"}})");
  b.MustPut("taxdoc", "draft", R"({"year":2025,"form":"w2","status":"draft","fields":{"box1":"7777"}})");
  b.MustPut("taxdoc", "old", R"({"year":2024,"form":"w2","status":"confirmed","fields":{"box1":"8888"}})");
  b.MustPut("taxdoc", "nec", R"({"year":2025,"form":"1099-nec","status":"confirmed","fields":{"box1":"9999"}})");
  auto t = DocTotals(b.book(), 2025);
  // No "D:13": the dividends form did not hold box 2a. A state tax box
  // typed as 0 is present.
  EXPECT_EQ(t, (std::map<std::string, double>{{"1040:3b", 120.5}, {"1040:1a", 3000.25}, {"ded:state_income_tax", 30}}));
  EXPECT_EQ(DocTotals(b.book(), 2024), (std::map<std::string, double>{{"1040:1a", 8888}}));
}

TEST(DocTotals, A1099RGoesToTheIRALinesOrThePensionLinesByItsBox) {
  // The IRA/SEP/SIMPLE box: ticked (1) the IRA's lines 4a and 4b, not
  // ticked (0) a pension's 5a and 5b; a form without it stays on 4a and 4b.
  struct Case {
    const char* fields;
    std::map<std::string, double> want;
  } cases[] = {
      {R"({"box1":"15000","box2a":"12000","ira_sep_simple":"1"})", {{"1040:4a", 15000}, {"1040:4b", 12000}}},
      {R"({"box1":"30000","box2a":"30000","box4":"3000","ira_sep_simple":"0"})",
       {{"1040:5a", 30000}, {"1040:5b", 30000}, {"1040:25", 3000}}},
      {R"({"box2a":"500"})", {{"1040:4b", 500}}},
  };
  for (const auto& c : cases) {
    TestBook b;
    b.MustPut("taxdoc", "r", std::string(R"({"year":2025,"form":"1099-r","status":"confirmed","issuer":"Fund","fields":)") +
                                 c.fields + "}");
    EXPECT_EQ(DocTotals(b.book(), 2025), c.want) << c.fields;
  }
}

TEST(DocTotals, TheSourcesOfALineNameEachDocumentByFormAndIssuer) {
  TestBook b;
  b.MustPut("taxdoc", "a", R"({"year":2025,"form":"w2","status":"confirmed","issuer":"Acme Inc","fields":{"box1":"1000"}})");
  b.MustPut("taxdoc", "b", R"({"year":2025,"form":"w2","status":"confirmed","issuer":"","fields":{"box1":"2000"}})");
  b.MustPut("taxdoc", "c", R"({"year":2025,"form":"w2","status":"draft","issuer":"Draft Co","fields":{"box1":"3000"}})");
  b.MustPut("taxdoc", "p", R"({"year":2025,"form":"1099-r","status":"confirmed","issuer":"Teachers",)"
                           R"("fields":{"box2a":"9000","ira_sep_simple":"0"}})");
  EXPECT_EQ(DocSources(b.book(), 2025, "1040:1a").en, "W-2 · Acme Inc; W-2");
  EXPECT_EQ(DocSources(b.book(), 2025, "1040:1a").zh, "W-2 · Acme Inc；W-2");
  EXPECT_EQ(DocSources(b.book(), 2025, "1040:5b").en, "1099-R · Teachers");
  EXPECT_EQ(DocSources(b.book(), 2025, "1040:4b").en, "");
}

// ---- catalog and hook lists ------------------------------------------------------------------

TEST(Catalog, RowsGroupsAndIndexAgree) {
  const auto& items = Catalog();
  ASSERT_EQ(items.size(), 38u);
  ASSERT_EQ(Groups().size(), 10u);
  std::vector<std::string> groups;
  for (const auto& g : Groups()) groups.emplace_back(g.key);
  EXPECT_EQ(groups, (std::vector<std::string>{"home", "charity", "medical", "taxes", "cars", "retirement", "education",
                                              "family", "work", "other"}));
  std::set<std::string_view> kinds = {"A", "ADJ", "1A", "CR", "EMP"};
  std::vector<std::string> sourceless;
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(CatalogIndex().at(std::string(items[i].key)), i);
    EXPECT_NE(std::ranges::find(groups, items[i].group), groups.end()) << items[i].key;
    EXPECT_TRUE(kinds.contains(items[i].kind)) << items[i].key;
    EXPECT_FALSE(items[i].label.zh.empty() || items[i].label.en.empty() || items[i].where.en.empty());
    if (items[i].sources.empty()) sourceless.emplace_back(items[i].key);
  }
  EXPECT_EQ(CatalogIndex().size(), 38u);
  EXPECT_EQ(sourceless,
            (std::vector<std::string>{"points", "mortgage_insurance", "charity_carryover", "sales_tax",
                                      "early_withdrawal", "tuition", "alimony", "tips", "overtime", "casualty",
                                      "gambling_losses", "other_itemized", "savers", "foreign_tax"}));
  EXPECT_TRUE(IsCatalogKey("emp_other"));
  EXPECT_FALSE(IsCatalogKey("Medical"));
}

TEST(HookLists, ScopedProvidersAppendInOrderAndRestore) {
  size_t agi = AGIProviders().size(), items = ItemProviders().size();
  TestBook b;
  {
    testing::ScopedProviders scope;
    scope
        .AGI([](const modules::Ctx&, int year, const Profile& p) {
          return std::vector<AGIPart>{{{"经营", "Business"}, year + static_cast<double>(p.children)}};
        })
        .AGI([](const modules::Ctx&, int, const Profile&) {
          return std::vector<AGIPart>{{{"出租", "Rent"}, -1}};
        })
        .Items([](const modules::Ctx&, int, const Profile&) {
          return std::map<std::string, double>{{"@sep", 5}};
        });
    ASSERT_EQ(AGIProviders().size(), agi + 2);
    ASSERT_EQ(ItemProviders().size(), items + 1);
    Profile p;
    p.children = 2;
    auto parts = AGIProviders()[agi](b.Ctx(), 2025, p);
    EXPECT_EQ(base::json::encode(Json(parts)).value(), R"([{"label":{"zh":"经营","en":"Business"},"amount":2027}])");
    EXPECT_EQ(AGIProviders()[agi + 1](b.Ctx(), 2025, p)[0].label.en, "Rent");
  }
  EXPECT_EQ(AGIProviders().size(), agi);
  EXPECT_EQ(ItemProviders().size(), items);
}

}  // namespace
}  // namespace qv::tax
