#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/modules/tax/test_book.h"

namespace qv::tax {
namespace {

using base::Json;
using testing::ArgsOf;
using testing::KeyOf;
using testing::Reg;
using testing::TestBook;

TEST(TaxRegistry, ServesEachEntryOnlyToItsBookTypes) {
  enum What { K, C, A };
  struct Row {
    std::string name;
    What what;
    bool every_type;  // else personal books only
  };
  const std::vector<Row> rows = {
      {"member", K, false}, {"taxprofile", K, false},  {"household", C, false},
      {"taxdoc", K, false}, {"taxdoc_forms", C, true}, {"taxdoc_extract", A, false},
  };
  for (const auto& row : rows) {
    for (std::string type : {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"}) {
      bool want = row.every_type || type == "personal";
      bool got = row.what == K   ? Reg().GetKind(row.name, type) != nullptr
                 : row.what == C ? Reg().GetCalc(row.name, type) != nullptr
                                 : Reg().GetAction(row.name, type) != nullptr;
      EXPECT_EQ(got, want) << row.name << " on " << type;
    }
  }
}

// ---- members ---------------------------------------------------------------------------

TEST(Member, StoresTheCleanedRecordWithEveryField) {
  TestBook b;
  auto r = b.Put("member", "m1", R"({"name":"Ann","rel":"self","dob":"1960-05-01","state":"CA"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(base::json::encode(b.Rec("member", "m1")).value(),
            R"({"id":"m1","name":"Ann","rel":"self","dob":"1960-05-01","state":"CA","work_state":"",)"
            R"("occupation":"","flags":{"workplace_plan":false,"hdhp":"","educator":false,"special":"",)"
            R"("student":false,"blind":false,"disabled":false},"years":{},"note":""})");

  // Texts are cleaned and cut by characters; the body's id gives way to the
  // record id; a state rate is kept only when given.
  std::string long_name(70, 'x');
  std::string note;
  for (int i = 0; i < 310; ++i) note += "注";
  r = b.Put("member", "m2",
            R"({"id":"other","name":" Bo\nb ","rel":"child","occupation":")" + long_name + R"(","note":")" + note +
                R"(","flags":{"hdhp":"family","special":"artist","blind":true},)"
                R"("years":{"2025":{"k401":"1,000","hsa":12.5,"state_rate":20},"2024":{}}})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Json m = b.Rec("member", "m2");
  EXPECT_EQ(m["id"], "m2");
  EXPECT_EQ(m["name"], "Bo b");
  EXPECT_EQ(m["occupation"], std::string(60, 'x'));
  EXPECT_EQ(base::text::rune_count(m["note"].get<std::string>()), 300u);
  EXPECT_EQ(m["flags"]["hdhp"], "family");
  EXPECT_EQ(m["flags"]["blind"], true);
  EXPECT_EQ(base::json::encode(m["years"]).value(),
            R"({"2024":{"k401":"0.00","ira_trad":"0.00","ira_roth":"0.00","hsa":"0.00"},)"
            R"("2025":{"k401":"1000.00","ira_trad":"0.00","ira_roth":"0.00","hsa":"12.50","state_rate":20}})");
}

TEST(Member, AgeAndYearDataReadAsStored) {
  struct Row {
    std::string dob;
    int year, age;
  };
  const std::vector<Row> rows = {
      {"1960-05-01", 2026, 66}, {"2026-03-01", 2026, 0}, {"2027-01-01", 2026, -1},
      {"", 2026, -1},           {"196", 2026, -1},       {"abcd-01-01", 2026, 2026},
  };
  for (const auto& row : rows) {
    Member m;
    m.dob = row.dob;
    EXPECT_EQ(m.Age(row.year), row.age) << row.dob;
  }
  Member m;
  m.years["2025"].hsa = 4150'00;
  m.years["2025"].state_rate = 9.3;
  EXPECT_EQ(m.Y(2025).hsa, 4150'00);
  EXPECT_EQ(m.Y(2025).state_rate, 9.3);
  EXPECT_EQ(m.Y(2024).hsa, 0);
  EXPECT_FALSE(m.Y(2024).state_rate.has_value());
}

TEST(Member, OneSelfAndOneSpouse) {
  TestBook b;
  b.MustPut("member", "a", R"({"name":"Ann","rel":"self"})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse"})");
  for (std::string rel : {"self", "spouse"}) {
    auto r = b.Put("member", "x", R"({"name":"Other","rel":")" + rel + R"("})");
    ASSERT_FALSE(r.has_value()) << rel;
    EXPECT_EQ(KeyOf(r.error()), "err.one_self_spouse");
    EXPECT_EQ(ArgsOf(r.error()), Json::array());
  }
  // Saving an existing one again under its own id is no second one.
  EXPECT_TRUE(b.Put("member", "a", R"({"name":"Ann Lee","rel":"self"})").has_value());
  // Once the self is another relation, a new self is welcome.
  b.MustPut("member", "a", R"({"name":"Ann","rel":"parent"})");
  EXPECT_TRUE(b.Put("member", "x", R"({"name":"Xu","rel":"self"})").has_value());
}

TEST(Member, RefusalsWriteNothing) {
  struct Row {
    std::string body, key;
    Json args = Json::array();
  };
  const std::vector<Row> rows = {
      {R"({"name":"  ","rel":"self"})", "err.name_required"},
      {R"({"rel":"self"})", "err.name_required"},
      {R"({"name":"A","rel":"friend"})", "err.bad_request"},
      {R"({"name":"A"})", "err.bad_request"},
      {R"({"name":"A","rel":"child","dob":"2023-02-30"})", "err.bad_date"},
      {R"({"name":"A","rel":"child","dob":"2023-2-3"})", "err.bad_date"},
      {R"({"name":"A","rel":"child","state":"XX"})", "err.bad_state", Json::array({"XX"})},
      {R"({"name":"A","rel":"child","state":"ca"})", "err.bad_state", Json::array({"ca"})},
      {R"({"name":"A","rel":"child","state":"CA","work_state":"ZZ"})", "err.bad_state", Json::array({"ZZ"})},
      {R"({"name":"A","rel":"child","flags":{"hdhp":"both"}})", "err.bad_request"},
      {R"({"name":"A","rel":"child","flags":{"special":"teacher"}})", "err.bad_request"},
      {R"({"name":"A","rel":"child","flags":{"pilot":true}})", "err.bad_request"},
      {R"({"name":"A","rel":"child","years":{"2101":{}}})", "err.bad_year"},
      {R"({"name":"A","rel":"child","years":{"1989":{}}})", "err.bad_year"},
      {R"({"name":"A","rel":"child","years":{"soon":{}}})", "err.bad_year"},
      // A year must be written plainly, or it is stored where no reader looks.
      {R"({"name":"A","rel":"child","years":{"02025":{}}})", "err.bad_year"},
      {R"({"name":"A","rel":"child","years":{"2025":{"state_rate":20.5}}})", "err.bad_amount", Json::array({"2025"})},
      {R"({"name":"A","rel":"child","years":{"2025":{"state_rate":-1}}})", "err.bad_amount", Json::array({"2025"})},
      {R"({"name":"A","rel":"child","years":{"2030":{"hsa":-1},"2026":{"k401":"-0.01"}}})", "err.bad_amount",
       Json::array({"2026"})},
      {R"({"name":"A","rel":"child","years":{"2025":{"ira_roth":"lots"}}})", "err.bad_request"},
      {R"({"name":"A","rel":"child","years":{"2025":{"roth":1}}})", "err.bad_request"},
      {R"({"name":"A","rel":"child","nick":"x"})", "err.bad_request"},
      // A state from a year on must be a state; a move is a day of that
      // year, into the state it names.
      {R"({"name":"A","rel":"self","years":{"2025":{"state":"Jersey"}}})", "err.bad_state", Json::array({"Jersey"})},
      {R"({"name":"A","rel":"self","years":{"2025":{"state":"NJ","moved":"2025-02-30"}}})", "err.bad_date"},
      {R"({"name":"A","rel":"self","years":{"2025":{"state":"NJ","moved":"2024-07-01"}}})", "err.bad_date"},
      {R"({"name":"A","rel":"self","years":{"2025":{"moved":"2025-07-01"}}})", "err.bad_date"},
      {R"({"name":"A","rel":"child","years":{"2025":{"form8814":"yes"}}})", "err.bad_request"},
      {R"(["A"])", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    auto r = b.Put("member", "m", row.body);
    ASSERT_FALSE(r.has_value()) << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.body;
    EXPECT_EQ(ArgsOf(r.error()), row.args) << row.body;
    EXPECT_EQ(b.last_seq(), 1) << row.body;
  }
}

// A move changes the state of its year and the years after, never a year
// before: the household of each year reads the state of that year.
TEST(Member, StateIsAFigureOfTheYear) {
  TestBook b;
  b.MustPut("member", "a",
            R"({"name":"Alex","rel":"self","state":"NY",
                "years":{"2025":{"state":"NJ","moved":"2025-07-01"},"2027":{"state":"FL"}}})");
  b.MustPut("member", "s", R"({"name":"Sam","rel":"spouse","state":"NY"})");
  Json stored = b.Rec("member", "a");
  EXPECT_EQ(stored["state"], "NY");
  EXPECT_EQ(stored["years"]["2025"], (Json{{"k401", "0.00"}, {"ira_trad", "0.00"}, {"ira_roth", "0.00"}, {"hsa", "0.00"},
                                           {"state", "NJ"}, {"moved", "2025-07-01"}}));
  struct Row {
    int year;
    std::string state;
    std::optional<Move> move;
    size_t warnings;  // the spouses in different states
  } rows[] = {
      {2024, "NY", std::nullopt, 0},
      {2025, "NJ", Move{"2025-07-01", "NY", "NJ"}, 1},
      {2026, "NJ", std::nullopt, 1},
      {2027, "FL", std::nullopt, 1},  // a new state without a day: the whole year
      {2030, "FL", std::nullopt, 1},
  };
  for (const auto& r : rows) {
    auto h = Household(b.book(), r.year);
    ASSERT_TRUE(h && h->me) << r.year;
    EXPECT_EQ(h->me->state, r.state) << r.year;
    EXPECT_EQ(h->warnings.size(), r.warnings) << r.year;
    const std::optional<Move>& m = h->move;
    EXPECT_EQ(m.has_value(), r.move.has_value()) << r.year;
    if (m && r.move) {
      EXPECT_EQ(std::tie(m->date, m->from, m->to), std::tie(r.move->date, r.move->from, r.move->to));
    }
  }
  // A day given for a state that is no change is no move.
  Member same;
  same.state = "NY";
  same.years["2025"].state = "NY";
  same.years["2025"].moved = "2025-07-01";
  EXPECT_FALSE(same.MoveIn(2025).has_value());
  EXPECT_EQ(same.StateIn(2026), "NY");
}

// ---- profiles --------------------------------------------------------------------------

TEST(TaxProfile, StoresTheYearOfItsIdAndMarksItSaved) {
  TestBook home;
  TestBook shop("sole_prop", "5555555555555555aaaaaaaaaaaaaaaa", "Shop");
  home.Open(shop);
  auto r = home.Put(
      "taxprofile", "2025",
      R"({"year":1999,"filing_status":"mfj","saved":false,"agi_override":"120,000",)"
      R"("items":{"medical":"1500","tips":null},"links":[{"book":"5555555555555555aaaaaaaaaaaaaaaa","pct":100}]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(
      base::json::encode(home.Rec("taxprofile", "2025")).value(),
      R"({"year":2025,"filing_status":"mfj","agi_override":"120000.00","force_itemize":false,)"
      R"("taxpayer_65":false,"spouse_65":false,"taxpayer_blind":false,"spouse_blind":false,"children":0,)"
      R"("items":{"medical":"1500.00","tips":null},"links":[{"book":"5555555555555555aaaaaaaaaaaaaaaa","pct":100}],)"
      R"("saved":true})");

  // Left-out maps and lists are stored empty, and agi_override stays out.
  home.MustPut("taxprofile", "2024", R"({"filing_status":"single"})");
  EXPECT_EQ(base::json::encode(home.Rec("taxprofile", "2024")).value(),
            R"({"year":2024,"filing_status":"single","force_itemize":false,"taxpayer_65":false,"spouse_65":false,)"
            R"("taxpayer_blind":false,"spouse_blind":false,"children":0,"items":{},"links":[],"saved":true})");
}

TEST(TaxProfile, RefusalsWriteNothing) {
  TestBook shop("smllc", "5555555555555555aaaaaaaaaaaaaaaa", "Shop");
  TestBook mine("personal", "6666666666666666aaaaaaaaaaaaaaaa", "Other home");
  TestBook charity("nonprofit", "7777777777777777aaaaaaaaaaaaaaaa", "Charity");
  struct Row {
    std::string id, body, key;
  };
  const std::string shop_link = R"({"filing_status":"single","links":[{"book":"5555555555555555aaaaaaaaaaaaaaaa",)";
  const std::vector<Row> rows = {
      {"1989", R"({"filing_status":"single"})", "err.bad_year"},
      {"2101", R"({"filing_status":"single"})", "err.bad_year"},
      {"new", R"({"filing_status":"single"})", "err.bad_year"},
      {"02025", R"({"filing_status":"single"})", "err.bad_year"},
      {"2025", R"({"filing_status":""})", "err.bad_request"},
      {"2025", R"({"filing_status":"MFJ"})", "err.bad_request"},
      {"2025", R"({})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","children":31})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","children":-1})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","children":1.5})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","items":{"yacht":"5"}})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","items":{"medical":"5.001"}})", "err.bad_request"},
      {"2025", R"({"filing_status":"single","wish":1})", "err.bad_request"},
      {"2025", shop_link + R"("pct":101}]})", "err.bad_link"},
      {"2025", shop_link + R"("pct":-1}]})", "err.bad_link"},
      {"2025", R"({"filing_status":"single","links":[{"book":"6666666666666666aaaaaaaaaaaaaaaa"}]})", "err.bad_link"},
      {"2025", R"({"filing_status":"single","links":[{"book":"7777777777777777aaaaaaaaaaaaaaaa"}]})", "err.bad_link"},
      {"2025", R"({"filing_status":"single","links":[{"book":"8888888888888888aaaaaaaaaaaaaaaa"}]})", "err.bad_link"},
      {"2025", R"({"filing_status":"single","links":[{"book":"0123456789abcdef0123456789abcdef"}]})", "err.bad_link"},
  };
  for (const auto& row : rows) {
    TestBook b;
    b.Open(shop).Open(mine).Open(charity);
    auto r = b.Put("taxprofile", row.id, row.body);
    ASSERT_FALSE(r.has_value()) << row.id << " " << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.id << " " << row.body;
    EXPECT_EQ(ArgsOf(r.error()), Json::array()) << row.body;
    EXPECT_EQ(b.last_seq(), 1) << row.body;
  }
}

// Books given new ids (a move to another computer): each link names its
// book's new id; a link to a book without one is left out and reported;
// every other member stays as it was written.
TEST(TaxProfile, LinksFollowTheirBooksToNewIds) {
  const modules::Kind* kind = Reg().GetKind("taxprofile", "personal");
  ASSERT_NE(kind, nullptr);
  ASSERT_TRUE(kind->relink);
  const std::string a(32, 'a'), b(32, 'b'), gone(32, 'c'), a2(32, '1'), b2(32, '2');
  const modules::BookIDs ids{{a, a2}, {b, b2}};
  auto link = [](const std::string& id, const std::string& pct = "100") {
    return R"({"book":")" + id + R"(","pct":)" + pct + "}";
  };
  struct Row {
    std::string name, raw;
    std::optional<std::string> want;  // none: left as it is
    std::vector<std::string> dropped;
  };
  const std::string head = R"({"year":2025,"filing_status":"mfj","items":{"medical":"1500.00"},"links":[)";
  const std::string tail = R"(],"saved":true,"lived_apart":true})";
  const std::vector<Row> rows = {
      {"both move", head + link(a, "60") + "," + link(b, "0") + tail,
       head + link(a2, "60") + "," + link(b2, "0") + tail, {}},
      {"one book not there", head + link(gone) + "," + link(b, "40.5") + tail, head + link(b2, "40.5") + tail, {gone}},
      {"none there", head + link(gone) + "," + link(gone, "50") + tail, head + tail, {gone, gone}},
      {"no links", head + tail, std::nullopt, {}},
      {"links null", R"({"year":2024,"links":null})", std::nullopt, {}},
      {"names read without regard to case", R"({"Links":[{"Book":")" + a + R"(","pct":1}]})",
       R"({"Links":[{"Book":")" + a2 + R"(","pct":1}]})", {}},
      {"a book that is no text", R"({"links":[{"book":7,"pct":1}]})", std::nullopt, {}},
      {"not a record", "[1,2]", std::nullopt, {}},
      {"not JSON", "{", std::nullopt, {}},
  };
  for (const auto& row : rows) {
    modules::Relinked r = kind->relink(row.raw, ids);
    EXPECT_EQ(r.raw, row.want) << row.name;
    EXPECT_EQ(r.dropped, row.dropped) << row.name;
  }
}

// A profile names as linked every book the refund estimate could read
// through it: whatever its lenient reading finds, also in a record that
// does not read whole (which the estimate then leaves out).
TEST(TaxProfile, LinksAreTheBooksItsRecordNames) {
  const modules::Kind* kind = Reg().GetKind("taxprofile", "personal");
  ASSERT_NE(kind, nullptr);
  ASSERT_TRUE(kind->links);
  struct Row {
    std::string body;
    std::vector<std::string> links;
  };
  const std::vector<Row> rows = {
      {R"({"filing_status":"mfj","links":[{"book":"b1","pct":50},{"book":"b2"}]})", {"b1", "b2"}},
      {R"({"filing_status":"mfj","Links":[{"Book":"b1"}]})", {"b1"}},
      {R"({"links":[{"book":"b1"}],"children":"many"})", {"b1"}},
      {R"({"filing_status":"single","links":[]})", {}},
      {R"({"filing_status":"single"})", {}},
      {R"(not json)", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(kind->links(row.body), row.links) << row.body;
  EXPECT_EQ(Reg().GetKind("member", "personal")->links, nullptr);
}

// ---- tax documents -------------------------------------------------------------------------

TEST(TaxDoc, StoresTheCleanedDocument) {
  TestBook b;
  // 25,000 bytes of three-byte characters: the stored text is cut on a
  // character boundary at most 20,000 bytes in.
  std::string ocr;
  while (ocr.size() < 25000) ocr += "税";
  std::string blob(64, 'a');
  auto r = b.Put(
      "taxdoc", "d1",
      R"({"year":2025,"form":"w2","person":" Ann ","issuer":"Acme\tInc","fields":{"box1":"52,310.00","box17":0},)"
      R"("blob":")" +
          blob + R"(","mime":"image/jpeg","filename":"w2.jpg","status":"confirmed","ocr_text":")" + ocr + R"("})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  Json d = b.Rec("taxdoc", "d1");
  std::string stored = d["ocr_text"].get<std::string>();
  EXPECT_LE(stored.size(), 20000u);
  EXPECT_GT(stored.size(), 19996u);
  EXPECT_TRUE(base::text::valid_utf8(stored));
  d.erase("ocr_text");
  EXPECT_EQ(base::json::encode(d).value(),
            R"({"id":"d1","year":2025,"form":"w2","person":"Ann","issuer":"Acme\tInc",)"
            R"("fields":{"box1":"52310.00","box17":"0.00"},"blob":")" +
                blob + R"(","mime":"image/jpeg","filename":"w2.jpg","status":"confirmed","note":""})");

  // A broker's loss, its account and the choice of it over the trades; the
  // account and choice are a 1099-B's alone: a W-2 drops them.
  b.Event("rec.put", Json{{"kind", "invacct"}, {"id", "acct"}, {"data", Json{{"name", "Brokerage"}}}});
  b.MustPut("taxdoc", "b1",
            R"({"year":2025,"form":"1099-b","status":"confirmed","fields":{"net_gain":"-2,000.00"},)"
            R"("account":"acct","replace_trades":true})");
  EXPECT_EQ(b.Rec("taxdoc", "b1")["fields"]["net_gain"], "-2000.00");
  EXPECT_EQ(b.Rec("taxdoc", "b1")["account"], "acct");
  EXPECT_EQ(b.Rec("taxdoc", "b1")["replace_trades"], true);
  b.MustPut("taxdoc", "w9", R"({"year":2025,"form":"w2","status":"draft","account":"acct","replace_trades":true})");
  EXPECT_FALSE(b.Rec("taxdoc", "w9").contains("account"));
  EXPECT_FALSE(b.Rec("taxdoc", "w9").contains("replace_trades"));

  // A W-2's state rows: box 17 becomes their taxes' total; another form
  // keeps none.
  b.MustPut("taxdoc", "w3",
            R"({"year":2025,"form":"w2","status":"confirmed","fields":{"box1":"60000","box17":"99"},
                "states":[{"state":"NY","wages":"30,000.00","tax":"1500"},{"state":"NJ","wages":"30000","tax":"800.50"}]})");
  EXPECT_EQ(b.Rec("taxdoc", "w3")["fields"]["box17"], "2300.50");
  EXPECT_EQ(b.Rec("taxdoc", "w3")["states"],
            Json::parse(R"([{"state":"NY","wages":"30000.00","tax":"1500.00"},{"state":"NJ","wages":"30000.00","tax":"800.50"}])"));
  b.MustPut("taxdoc", "w4", R"({"year":2025,"form":"1099-int","status":"draft","states":[{"state":"NY","wages":"1","tax":"1"}]})");
  EXPECT_FALSE(b.Rec("taxdoc", "w4").contains("states"));

  // An empty recognised text is left out.
  b.MustPut("taxdoc", "d2", R"({"year":2025,"form":"other","status":"draft"})");
  EXPECT_FALSE(b.Rec("taxdoc", "d2").contains("ocr_text"));
  EXPECT_EQ(b.Rec("taxdoc", "d2")["fields"], Json::object());
}

TEST(TaxDoc, RefusalsWriteNothing) {
  struct Row {
    std::string body, key;
  };
  const std::vector<Row> rows = {
      {R"({"year":1999,"form":"w2","status":"draft"})", "err.bad_year"},
      {R"({"year":2101,"form":"w2","status":"draft"})", "err.bad_year"},
      {R"({"form":"w2","status":"draft"})", "err.bad_year"},
      {R"({"year":2025,"form":"W2","status":"draft"})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"final"})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","blob":"ABCDEF"})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","blob":")" + std::string(63, 'a') + R"("})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","blob":")" + std::string(64, 'A') + R"("})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","fields":{"box9":"5"}})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","fields":{"box1":"-5"}})", "err.bad_request"},
      {R"({"year":2025,"form":"1099-int","status":"draft","fields":{"box8":"-5"}})", "err.bad_request"},
      {R"({"year":2025,"form":"1099-b","status":"draft","fields":{"withheld":"-5"}})", "err.bad_request"},
      {R"({"year":2025,"form":"1099-b","status":"draft","account":"gone"})", "err.not_found"},
      {R"({"year":2025,"form":"1099-b","status":"draft","replace_trades":"yes"})", "err.bad_request"},
      {R"({"year":2025,"form":"1098","status":"draft","fields":{"box1a":"5"}})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","scan":"x"})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","states":[{"state":"Jersey"}]})", "err.bad_state"},
      {R"({"year":2025,"form":"w2","status":"draft","states":[{"wages":"5"}]})", "err.bad_state"},
      {R"({"year":2025,"form":"w2","status":"draft","states":[{"state":"NY","tax":"-5"}]})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","states":[{"state":"NY","box":"5"}]})", "err.bad_request"},
      {R"({"year":2025,"form":"w2","status":"draft","states":[{"state":"NY"},{"state":"NJ"},{"state":"CT"},)"
       R"({"state":"PA"},{"state":"DE"},{"state":"MD"},{"state":"VA"}]})", "err.bad_request"},
  };
  for (const auto& row : rows) {
    TestBook b;
    auto r = b.Put("taxdoc", "d", row.body);
    ASSERT_FALSE(r.has_value()) << row.body;
    EXPECT_EQ(KeyOf(r.error()), row.key) << row.body;
    EXPECT_EQ(b.last_seq(), 1) << row.body;
  }
}

}  // namespace
}  // namespace qv::tax
