// Duplicate detection: the groups of the to-do list, the warning of the
// entry dialog, confirmations and mutes.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/modules/todo/test_book.h"
#include "internal/modules/todo/todo.h"

namespace qv::todo {
namespace {

using base::Json;
using testing::KeyOf;
using testing::NotFound;
using testing::Posting;
using testing::TestBook;

// A, B and C of 12.00, two days apart each.
TestBook ThreeOfTwelve() {
  TestBook b;
  b.Post({"A", "2025-03-01", 1200, "6000", "1000", "Corner Cafe"})
      .Post({"B", "2025-03-03", 1200, "6000", "2000", "CORNER CAFE"})
      .Post({"C", "2025-03-05", 1200, "6100", "1000", ""});
  return b;
}

std::vector<std::vector<std::string>> Groups(const ledger::Book& book, int window) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : Duplicates(book, window)) {
    out.emplace_back();
    for (const auto* e : g) out.back().push_back(e->id.str());
  }
  return out;
}

std::vector<std::string> Ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v["id"].get<std::string>());
  return out;
}

// The "dup" cards of a to-do list.
Json DupItems(const Json& list) {
  Json out = Json::array();
  for (const auto& i : list["items"])
    if (i["kind"] == "dup") out.push_back(i);
  return out;
}

modules::Query Q(std::string date, std::string amount, std::string exclude = "", std::string payee = "") {
  return {{"date", {date}}, {"amount", {amount}}, {"exclude", {exclude}}, {"payee", {payee}}};
}

TEST(Norm, KeepsOnlyLowerCaseLettersAndDigits) {
  struct Row {
    std::string in, want;
  } rows[] = {
      {"Corner Cafe #12", "cornercafe12"},
      {"CORNER CAFE 12", "cornercafe12"},
      {"Acme, Inc.", "acmeinc"},
      {"--##", ""},
      {"星巴克 (上海)", "星巴克上海"},
      {"ÉCOLE Ünï", "écoleünï"},
      {"٣ Arabic-Indic digit", "٣arabicindicdigit"},
      {"café\xff!", "café"},  // an invalid byte is no letter
      {"e\u0301", "e"},       // a combining mark is dropped
  };
  for (const auto& r : rows) EXPECT_EQ(norm(r.in), r.want) << r.in;
}

TEST(Days, CountsCalendarDaysAndRefusesBadDates) {
  struct Row {
    std::string a, b;
    int want;
  } rows[] = {
      {"2025-03-01", "2025-03-05", 4},
      {"2025-03-05", "2025-03-01", 4},
      {"2024-02-28", "2024-03-01", 2},
      {"2025-02-28", "2025-03-01", 1},
      {"2025-12-31", "2026-01-01", 1},
      {"2025-03-08", "2025-03-09", 1},  // a daylight-saving weekend in the US
      {"2025-02-30", "2025-03-01", 9999},
      {"", "2025-03-01", 9999},
  };
  for (const auto& r : rows) EXPECT_EQ(days(r.a, r.b), r.want) << r.a << " " << r.b;
}

TEST(Duplicates, JoinsNeighboursTransitivelyWithinTheWindow) {
  TestBook b = ThreeOfTwelve();
  EXPECT_EQ(Groups(b.book(), 3), (std::vector<std::vector<std::string>>{{"A", "B", "C"}}));
  EXPECT_TRUE(Groups(b.book(), 1).empty());

  Json items = DupItems(b.Calc("todo"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Ids(items[0]["entries"]), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(items[0].contains("count"));
  EXPECT_FALSE(items[0].contains("data"));

  b.Act("todo_config", R"({"dup_days":1})").value();
  EXPECT_TRUE(DupItems(b.Calc("todo")).empty());
}

TEST(Duplicates, NeverReportsOpeningAutomaticOrEmptyEntries) {
  TestBook b;
  b.Post({"O", "2025-03-01", 1200, "1000", "3000", "", "opening"})
      .Post({"U", "2025-03-02", 1200, "6000", "1000", "", "auto"})
      .Post({"M", "2025-03-02", 1200, "6000", "1000", "", "manual"});
  EXPECT_TRUE(Groups(b.book(), 3).empty());
  EXPECT_TRUE(b.Calc("dup_check", Q("2025-03-02", "12.00")).size() == 1);

  ledger::Entry empty = ledger::testing::entry("Z", "2025-03-02", {});
  EXPECT_FALSE(candidate(empty));
}

TEST(Duplicates, OrdersGroupsNewestFirstAndTiesByEntryId) {
  // Within a date the earlier posting comes first; between groups of one
  // first date the first entry's id decides.
  TestBook b;
  b.Post({"q", "2025-01-10", 500}).Post({"p", "2025-01-10", 500});
  b.Post({"x", "2025-05-01", 900}).Post({"y", "2025-05-02", 900});
  b.Post({"k", "2025-01-10", 700}).Post({"j", "2025-01-11", 700});
  b.Post({"far", "2025-01-20", 500});  // same amount, outside the window
  EXPECT_EQ(Groups(b.book(), 3), (std::vector<std::vector<std::string>>{{"x", "y"}, {"k", "j"}, {"q", "p"}}));
}

TEST(Duplicates, ConfirmedPairsAndMutedPayeesSplitOrDropGroups) {
  TestBook b = ThreeOfTwelve();
  b.Act("dup_ok", R"({"ids":["A","B"]})").value();
  // A-B confirmed: B-C still joins, A is alone.
  EXPECT_EQ(Groups(b.book(), 3), (std::vector<std::vector<std::string>>{{"B", "C"}}));

  TestBook m = ThreeOfTwelve();
  m.Act("dup_mute", R"({"payee":"corner cafe","amount":"12.00"})").value();
  // Every pair holds A or B, whose payees are muted at 12.00.
  EXPECT_TRUE(Groups(m.book(), 3).empty());
  m.Act("dup_mute", R"({"payee":"corner cafe","amount":"12.01"})").value();
  TestBook other = ThreeOfTwelve();
  other.Act("dup_mute", R"({"payee":"corner cafe","amount":"12.01"})").value();
  EXPECT_EQ(Groups(other.book(), 3).size(), 1u) << "a mute of another amount changes nothing";
}

TEST(Duplicates, ANewEntryNearAConfirmedGroupFormsANewGroup) {
  TestBook b = ThreeOfTwelve();
  EXPECT_EQ(b.Act("dup_ok", R"({"ids":["A","B","C"]})").value(), (Json{{"saved", 3}}));
  EXPECT_TRUE(Groups(b.book(), 3).empty());
  b.Post({"D", "2025-03-06", 1200});
  EXPECT_EQ(Groups(b.book(), 3), (std::vector<std::vector<std::string>>{{"B", "C", "D"}}));
}

TEST(Duplicates, NeverPairsTheLegsOfOneMovement) {
  using Groups_ = std::vector<std::vector<std::string>>;
  // An invoice and its payment, and two equal payments of one invoice.
  TestBook inv("US", "sole_prop");
  inv.Post({"INV", "2025-03-01", 50000, "1100", "4000", "Acme", "invoice"})
      .Post({"PAY1", "2025-03-03", 50000, "1000", "1100", "Acme", "invoice"})
      .Post({"PAY2", "2025-03-04", 50000, "1000", "1100", "Acme", "invoice"})
      .Raw("invoice", "i1",
           Json{{"id", "i1"}, {"number", "1001"}, {"customer", "c1"}, {"date", "2025-03-01"}, {"due", "2025-03-31"},
                {"lines", Json::array()}, {"tax_rate", 0}, {"notes", ""}, {"status", "paid"}, {"entry", "INV"},
                {"payments", Json::array({Json{{"date", "2025-03-03"}, {"amount", "500.00"}, {"account", "id1000"},
                                               {"entry", "PAY1"}},
                                          Json{{"date", "2025-03-04"}, {"amount", "500.00"}, {"account", "id1000"},
                                               {"entry", "PAY2"}}})}});
  EXPECT_EQ(Groups(inv.book(), 3), Groups_{});
  // The same payment typed by hand as well is still a duplicate.
  inv.Post({"HAND", "2025-03-05", 50000, "1000", "4000", "Acme"});
  EXPECT_EQ(Groups(inv.book(), 3), (Groups_{{"PAY1", "PAY2", "HAND"}}));

  // Two pay runs of the same figures on one day.
  TestBook pay("US", "sole_prop");
  pay.Post({"RUN1", "2025-04-15", 150000, "6160", "1000", "", "payroll"})
      .Post({"RUN2", "2025-04-15", 150000, "6160", "1000", "", "payroll"});
  EXPECT_EQ(Groups(pay.book(), 3), Groups_{});

  // A transfer to savings beside rent of the same amount, then the next
  // transfer out of savings; an expense and its refund.
  TestBook home;
  home.Post({"TR", "2025-05-01", 120000, "1010", "1000"})
      .Post({"RENT", "2025-05-02", 120000, "6000", "1000", "Landlord"})
      .Post({"TR2", "2025-05-03", 120000, "2000", "1010"})
      .Post({"BUY", "2025-06-01", 4599, "6300", "2000", "Shop"})
      .Post({"REFUND", "2025-06-02", 4599, "2000", "6300", "Shop"});
  EXPECT_EQ(Groups(home.book(), 3), Groups_{});
  // One transfer imported from both statements is recorded twice.
  home.Post({"TR_AGAIN", "2025-05-01", 120000, "1010", "1000"});
  EXPECT_EQ(Groups(home.book(), 3), (Groups_{{"TR", "TR_AGAIN"}}));
}

TEST(Duplicates, EqualPaymentsToTwoMembersAreTwoPayments) {
  using Groups_ = std::vector<std::vector<std::string>>;
  TestBook b("US", "mmllc");
  b.AddAccount("3201", "equity", "Distributions - Ava")
      .AddAccount("3202", "equity", "Distributions - Bob")
      .AddAccount("6501", "expense", "Guaranteed payments - Ava")
      .AddAccount("6502", "expense", "Guaranteed payments - Bob");
  b.Post({"D1", "2025-12-01", 1'000'000, "3201", "1000"})
      .Post({"D2", "2025-12-01", 1'000'000, "3202", "1000"})
      .Post({"G1", "2025-11-30", 400'000, "6501", "1000"})
      .Post({"G2", "2025-11-30", 400'000, "6502", "1000"});
  EXPECT_EQ(Groups(b.book(), 3), Groups_{});
  // The same member's distribution typed twice still is one.
  b.Post({"D1_AGAIN", "2025-12-02", 1'000'000, "3201", "1000"});
  EXPECT_EQ(Groups(b.book(), 3), (Groups_{{"D1", "D1_AGAIN"}}));
}

// The entry dialog's check applies the members' rule where it is told the
// new entry's accounts: an equal distribution to another member on the day
// is no warning, one to the same member is; without the accounts, every
// equal payment is still named.
TEST(DupCheck, AnEqualPaymentToAnotherMemberIsNoWarning) {
  TestBook b("US", "mmllc");
  b.AddAccount("3201", "equity", "Distributions - Ava")
      .AddAccount("3202", "equity", "Distributions - Bob")
      .AddAccount("3203", "equity", "Distributions - Cy");
  b.Post({"D1", "2025-12-01", 1'000'000, "3201", "1000"});
  b.Post({"D2", "2025-12-01", 1'000'000, "3202", "1000"});
  auto check = [&](const std::string& accounts) {
    modules::Query q = Q("2025-12-01", "10000.00");
    if (!accounts.empty()) q["accounts"] = {accounts};
    return Ids(b.Calc("dup_check", q));
  };
  using Ids_ = std::vector<std::string>;
  EXPECT_EQ(check("id3203,id1000"), Ids_{});               // Cy: a third member
  EXPECT_EQ(check("id3202,id1000"), Ids_{"D2"});           // Bob again
  EXPECT_EQ(check("id1000,id3201"), Ids_{"D1"});           // Ava again, lines in any order
  EXPECT_EQ(check(""), (Ids_{"D1", "D2"}));                 // accounts not given
  EXPECT_EQ(check("id6000,id1000"), (Ids_{"D1", "D2"}));   // no member's account
  EXPECT_EQ(check("nosuch,,id1000"), (Ids_{"D1", "D2"}));  // ids the book does not hold
  // On other books the codes mean nothing.
  TestBook home;
  home.AddAccount("3201", "equity", "Own 3201").AddAccount("3202", "equity", "Own 3202");
  home.Post({"H1", "2025-12-01", 1'000'000, "3201", "1000"});
  modules::Query q = Q("2025-12-01", "10000.00");
  q["accounts"] = {"id3202,id1000"};
  EXPECT_EQ(Ids(home.Calc("dup_check", q)), Ids_{"H1"});
}

TEST(DupCheck, ListsMatchesNewestFirstAsViews) {
  TestBook b = ThreeOfTwelve();
  Json got = b.Calc("dup_check", Q("2025-03-04", "12.00"));
  EXPECT_EQ(Ids(got), (std::vector<std::string>{"C", "B", "A"}));
  const Json& c = got[0];
  EXPECT_EQ(c["amount"], "12.00");
  EXPECT_EQ(c["source"], "manual");
  EXPECT_EQ(c["accounts"], (Json{"6100 食品杂货 / Groceries", "1000 支票账户 / Checking"}));
  EXPECT_EQ(c["locked"], false);
  EXPECT_EQ(got[1]["accounts"][1], "2000 信用卡 / Credit card");
  EXPECT_EQ(got[1]["payee"], "CORNER CAFE");
  EXPECT_EQ(got[2]["accounts"][0], "6000 住房 / Housing");
  // Keys as the entry dialog reads them.
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "payee", "memo", "amount", "source", "accounts", "locked"}));

  EXPECT_EQ(Ids(b.Calc("dup_check", Q("2025-03-04", "12.00", "B"))), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(Ids(b.Calc("dup_check", Q("2025-03-04", "$12"))), (std::vector<std::string>{"C", "B", "A"}));
}

TEST(DupCheck, UnusableInputGivesAnEmptyList) {
  TestBook b = ThreeOfTwelve();
  for (const auto& q : {Q("2025-03-04", "0"), Q("2025-03-04", "x"), Q("", "12.00"), Q("2025-02-30", "12.00"),
                        Q("2025-03-04", "-12.00"), modules::Query{}}) {
    Json got = b.Calc("dup_check", q);
    EXPECT_TRUE(got.is_array() && got.empty()) << got.dump();
  }
  EXPECT_TRUE(b.Calc("dup_check", Q("2025-03-04", "12.01")).empty());
  EXPECT_TRUE(b.Calc("dup_check", Q("2025-03-09", "12.00")).empty());
}

TEST(DupCheck, LeavesOutConfirmedPairsMutesAndShowsLockedYears) {
  TestBook b = ThreeOfTwelve();
  b.Act("dup_ok", R"({"ids":["B","C"]})").value();
  // Editing B: C is confirmed as not its duplicate, A is not.
  EXPECT_EQ(Ids(b.Calc("dup_check", Q("2025-03-04", "12.00", "B"))), (std::vector<std::string>{"A"}));
  // A new entry is not confirmed with anything.
  EXPECT_EQ(Ids(b.Calc("dup_check", Q("2025-03-04", "12.00"))), (std::vector<std::string>{"C", "B", "A"}));
  // The payee being typed is muted: nothing; an entry with a muted payee: left out.
  b.Act("dup_mute", R"({"payee":"Corner-Cafe","amount":"12"})").value();
  EXPECT_TRUE(b.Calc("dup_check", Q("2025-03-04", "12.00", "", "corner cafe")).empty());
  EXPECT_EQ(Ids(b.Calc("dup_check", Q("2025-03-04", "12.00"))), (std::vector<std::string>{"C"}));

  TestBook old;
  old.Post({"P", "2024-12-30", 800}).CloseYear(2024);
  Json got = old.Calc("dup_check", Q("2025-01-01", "8.00"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["locked"], true);
}

TEST(DupOK, SavesEachNewPairOnce) {
  TestBook b = ThreeOfTwelve();
  EXPECT_EQ(b.Act("dup_ok", R"({"ids":["A","B","C"]})").value(), (Json{{"saved", 3}}));
  EXPECT_EQ(b.book().RecIDs("dupok").size(), 3u);
  EXPECT_EQ(b.Act("dup_ok", R"({"ids":["C","A","B"]})").value(), (Json{{"saved", 0}}));
  EXPECT_EQ(b.Act("dup_ok", R"({"ids":["A","A"]})").value(), (Json{{"saved", 0}}));
}

TEST(DupOK, RefusesBadListsAndUnknownEntriesWritingNothing) {
  TestBook b = ThreeOfTwelve();
  std::string many = R"({"ids":[)";
  for (int i = 0; i < 21; ++i) many += std::string(i ? "," : "") + "\"A\"";
  many += "]}";
  for (const std::string& body : std::vector<std::string>{R"({"ids":["A"]})", R"({"ids":[]})", many, R"({"ids":"A,B"})", R"({"ids":["A","B"],"x":1})",
                           std::string("not json")}) {
    auto r = b.Act("dup_ok", body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << body;
  }
  auto r = b.Act("dup_ok", R"({"ids":["A","B","nope"]})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(NotFound(r.error()));
  EXPECT_TRUE(b.book().RecIDs("dupok").empty());
}

TEST(DupMute, StoresTheNormalisedPayeeAndRemovesByID) {
  TestBook b;
  auto bad = b.Act("dup_mute", R"({"payee":"--##","amount":"5.75"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(KeyOf(bad.error()), "err.dup_mute_payee");
  for (const std::string& body : std::vector<std::string>{R"({"payee":"Cafe","amount":"0"})", R"({"payee":"Cafe","amount":"-1"})",
                           R"({"payee":"Cafe"})"}) {
    auto r = b.Act("dup_mute", body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(KeyOf(r.error()), "err.dup_mute_payee") << body;
  }
  for (const std::string& body : std::vector<std::string>{R"({"payee":"Cafe","amount":"abc"})", R"({"payee":"Cafe","amount":"5.75","x":1})"}) {
    auto r = b.Act("dup_mute", body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << body;
  }

  EXPECT_EQ(b.Act("dup_mute", R"({"payee":"Corner Cafe #12","amount":"5.75"})").value(),
            (Json{{"events", 1}, {"ok", true}}));
  auto ids = b.book().RecIDs("dupmute");
  ASSERT_EQ(ids.size(), 1u);
  Json mutes = b.Calc("todo")["mutes"];
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0], (Json{{"id", ids[0]}, {"payee", "cornercafe12"}, {"amount", "5.75"}, {"label", "Corner Cafe #12"}}));

  auto gone = b.Act("dup_mute", R"({"remove":"nope"})");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(NotFound(gone.error()));
  b.Act("dup_mute", Json{{"remove", ids[0]}}.dump()).value();
  EXPECT_TRUE(b.book().RecIDs("dupmute").empty());
}

TEST(DupMute, SilencesAnyPairWithTheMutedPayeeAtThatAmount) {
  TestBook b;
  b.Post({"x", "2025-04-01", 575, "6200", "1000", "CORNER CAFE 12"}).Post({"y", "2025-04-02", 575, "6200", "2000", "Bistro"});
  EXPECT_EQ(Groups(b.book(), 3).size(), 1u);
  b.Act("dup_mute", R"({"payee":"Corner Cafe #12","amount":"5.75"})").value();
  EXPECT_TRUE(Groups(b.book(), 3).empty());
}

TEST(RecordRoutes, RefuseEveryWriteOfTheModuleKinds) {
  for (const std::string& type : std::vector<std::string>{"personal", "sole_prop", "nonprofit"}) {
    TestBook b("US", type);
    for (auto [kind, id] : {std::pair{"dupok", "x"}, std::pair{"dupmute", "x"}, std::pair{"todocfg", "main"}}) {
      auto r = b.Put(kind, id, R"({"dup_days":5,"a":"A","b":"B","payee":"p","amount":"1.00"})");
      ASSERT_FALSE(r) << type << " " << kind;
      EXPECT_EQ(KeyOf(r.error()), "err.bad_request") << type << " " << kind;
    }
  }
}


// The duplicate groups and the receipts missing, as kept for the badge and
// brought forward with each change, against the same read from the book
// afresh: entries posted, moved to another day or amount, deleted; pairs
// confirmed, payees muted, attachments added and removed, the chart grown,
// several changes at once.
TEST(KeptDuplicates, FollowTheBookAsAFreshReadingSeesIt) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    TestBook b("US", "sole_prop");
    std::vector<std::string> ids, attachments;
    int made = 0;
    const std::pair<const char*, const char*> sides[] = {
        {"6000", "1000"}, {"6000", "2000"}, {"1010", "1000"}, {"1000", "1010"}, {"1000", "4000"}, {"6100", "1500"}};
    const char* const payees[] = {"Corner Cafe", "CORNER CAFE", "", "Shop"};
    const char* const sources[] = {"", "", "", "bank", "payroll", "opening"};
    auto entry = [&](const std::string& id) {
      const auto& [dr, cr] = sides[pick(std::size(sides))];
      const std::int64_t cents = std::int64_t{1200} + 300 * static_cast<std::int64_t>(pick(3));
      auto e = ledger::testing::entry(id, fmt::format("2025-03-{:02}", 1 + pick(20)),
                                      {ledger::testing::dr(std::string("id") + dr, cents),
                                       ledger::testing::cr(std::string("id") + cr, cents)});
      e.payee = payees[pick(std::size(payees))];
      e.source = sources[pick(std::size(sources))];
      return e;
    };
    auto step = [&] {
      switch (pick(10)) {
        case 0:
        case 1:
        case 2: {
          const std::string id = fmt::format("E{}", made++);
          b.Event("entry.posted", Json(entry(id)));
          ids.push_back(id);
          break;
        }
        case 3:
          if (!ids.empty()) b.Event("entry.updated", Json(entry(ids[pick(ids.size())])));
          break;
        case 4:
          if (!ids.empty()) {
            const size_t at = pick(ids.size());
            b.DeleteEntry(ids[at]);
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        case 5:
          if (ids.size() > 1)
            b.Raw("dupok", fmt::format("ok{}", made++),
                  Json{{"id", "x"}, {"a", ids[pick(ids.size())]}, {"b", ids[pick(ids.size())]}});
          break;
        case 6:
          if (pick(3) == 0)
            b.Raw("dupmute", fmt::format("m{}", made++),
                  Json{{"id", "x"}, {"payee", "cornercafe"}, {"amount", "15.00"}, {"label", "Corner Cafe"}});
          else if (!ids.empty()) {
            attachments.push_back(fmt::format("att{}", made++));
            b.Raw("attach", attachments.back(), Json{{"entry", ids[pick(ids.size())]}});
          }
          break;
        case 7:
          if (!attachments.empty()) {
            const size_t at = pick(attachments.size());
            b.Event("rec.del", Json{{"kind", "attach"}, {"id", attachments[at]}});
            attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(at));
          } else if (!ids.empty()) {
            b.Raw("attach", fmt::format("att{}", made), Json{{"entry", ids[pick(ids.size())]}});
            attachments.push_back(fmt::format("att{}", made++));
          }
          break;
        case 8:
          if (pick(4) == 0) b.AddAccount(fmt::format("61{:02}", made++ % 100), "expense", "More");
          break;
        default:
          break;
      }
    };
    for (int round = 0; round < 120; ++round) {
      const int changes = round % 7 == 6 ? 5 : 1;
      for (int i = 0; i < changes; ++i) step();
      const auto kept = KeptDuplicates(b.book(), 3);
      std::vector<std::vector<std::string>> got;
      for (const auto& g : DupGroups(*kept)) {
        got.emplace_back();
        for (const auto* e : g) got.back().push_back(e->id.str());
      }
      ASSERT_EQ(got, Groups(b.book(), 3)) << "seed " << seed << ", round " << round;
      ASSERT_EQ(countMissing(b.book(), "2025-01-01", "2025-12-31"), static_cast<int>(MissingReceipts(b.book()).size()))
          << "seed " << seed << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace qv::todo
