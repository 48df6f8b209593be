// Books that name each other, moved to another computer with the
// migration file: a household whose tax profiles link its businesses, with
// the real tax, business, property, planning and retirement modules. Every
// page that follows a link shows the same figures after the move.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/modules/assets/assets.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/wealth/wealth.h"
#include "internal/server/book_test_util.h"
#include "internal/server/migfile.h"
#include "internal/server/migrate_test_util.h"

namespace qv::server {
namespace {

using base::Json;

constexpr const char* kPhrase = "migrate pass 1";

// Registered once: the modules' start-up hooks are process-wide lists.
const modules::Registry& Modules() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    assets::Register(out);
    outlook::Register(out);
    wealth::Register(out);
    return out;
  }();
  return r;
}

class MovedBooks : public testing::BookAPI {
 protected:
  void SetUp() override {
    Open(Modules());
    app_->MigrateIterations = vault::kMinIterations;
    cookie_ = SetUpVault();
    SetDate(2026, 3, 1);  // 2025 is over: nothing is extrapolated
  }

  void Rec(const std::string& book, const std::string& kind, const std::string& id, const Json& body) {
    auto r = Api("PUT", BookPath(book, "/rec/" + kind + "/" + id), body);
    EXPECT_EQ(r.status, 200) << kind << " " << r.res.body;
  }
  void Book(const std::string& book, const std::string& dr, const std::string& cr, const std::string& amount,
            const std::string& date) {
    Post(book, EntryBody(date, Acct(book, dr), Acct(book, cr), amount));
  }
  void Profile(const std::string& home, int year, const std::vector<std::pair<std::string, int>>& books) {
    Json links = Json::array();
    for (const auto& [id, pct] : books) links.push_back(Json{{"book", id}, {"pct", pct}});
    Rec(home, "taxprofile", std::to_string(year), Json{{"filing_status", "single"}, {"links", links}});
  }
  // A sole proprietorship with the year's receipts and costs; its id.
  std::string Business(const std::string& name, const std::string& income, const std::string& expense, int year) {
    std::string id = NewBook("sole_prop", "US", name);
    const std::string date = std::to_string(year) + "-03-01";
    Book(id, "1000", "4000", income, date);
    Book(id, "6080", "1000", expense, date);
    return id;
  }

  // Ann, born 1965, with W-2 wages of 50,000 in 2024 and 2025; the shop
  // nets 1,000 in 2025 and elects section 179 on a 6,000 computer, which
  // only her wages let it take whole; a studio shared half. Both of her
  // profiles link the shop, 2025 the studio as well.
  struct Family {
    std::string home, shop, studio;
  };
  Family Enter() {
    Family f;
    f.home = NewBook("personal", "US", "Home");
    Rec(f.home, "member", "me", Json{{"name", "Ann"}, {"rel", "self"}, {"dob", "1965-05-01"}});
    for (int year : {2024, 2025})
      Rec(f.home, "taxdoc", "new",
          Json{{"year", year},
               {"form", "w2"},
               {"person", "Ann"},
               {"status", "confirmed"},
               {"fields", {{"box1", "50000"}, {"box2", "5000"}}}});
    f.shop = Business("Shop", "11000", "10000", 2025);
    Book(f.shop, "1000", "4000", "30000", "2024-05-01");
    Rec(f.shop, "fixedasset", "new",
        Json{{"name", "Computer"}, {"cat", "computer_5"}, {"placed", "2025-02-01"}, {"cost", "6000"},
             {"s179", "6000"}});
    Rec(f.shop, "bizsettings", "main", Json{{"retire_contrib", "2000"}});
    f.studio = Business("Studio", "40000", "5000", 2025);
    Profile(f.home, 2024, {{f.shop, 100}});
    Profile(f.home, 2025, {{f.shop, 100}, {f.studio, 50}});
    return f;
  }

  // What the pages that follow links show for a book, by the calculation's name.
  using Pages = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;
  static Pages HomePages() {
    return {{"deductions", {{"year", "2024"}}}, {"deductions", {{"year", "2025"}}},
            {"outlook", {{"year", "2025"}}},    {"tax_tips", {{"year", "2025"}}},
            {"audit_risk", {{"year", "2025"}}}, {"benefits_check", {{"year", "2025"}}},
            {"wealth_plan", {}}};
  }
  static Pages BusinessPages() {
    return {{"schedule_c", {{"year", "2025"}}},
            {"form4562", {{"year", "2025"}}},
            {"retire_compare", {{"year", "2025"}}},
            {"audit_risk", {{"year", "2025"}}}};
  }
  template <class Getter>
  static Json Show(Getter get, const std::string& book, const Pages& pages) {
    Json out = Json::array();
    for (const auto& [name, query] : pages) {
      testing::Reply r = get(BookPath(book, "/calc/" + name), query);
      EXPECT_EQ(r.status, 200) << name << " " << r.res.body;
      Json q = Json::object();
      for (const auto& [k, v] : query) q[k] = v;
      out.push_back(Json{{"page", name}, {"query", q}, {"shows", r.json()}});
    }
    return out;
  }
  Json ShowHere(const std::string& book, const Pages& pages) {
    return Show([this](const std::string& p, const auto& q) { return Get(p, q); }, book, pages);
  }
  static Json ShowThere(testing::Installation& there, const std::string& book, const Pages& pages) {
    return Show([&there](const std::string& p, const auto& q) { return there.Get(p, q); }, book, pages);
  }

  // The file with its books in the order given (their ids here).
  std::string FileOf(const std::string& file, const std::vector<std::string>& order) {
    auto f = ReadMigration(file, kPhrase);
    EXPECT_TRUE(f.has_value()) << f.error().message();
    if (!f) return "";
    migBodyWriter w(f->version, f->exported, f->device);
    for (const auto& id : order) {
      for (const auto& b : f->books) {
        if (b.id != id) continue;
        EXPECT_TRUE(w.AddBook(b.id, b.name, b.events, b.blobs).has_value());
      }
    }
    return *SealMigration(w.Finish(), kPhrase, vault::kMinIterations);
  }
  std::string Export() {
    auto r = Api("POST", "/api/migrate/export", {{"password", kPassword}, {"passphrase", kPhrase}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.res.body;
  }
};

// Text with every id of `from` replaced by the one at the same place in `to`.
std::string Renamed(std::string text, const std::vector<std::string>& from, const std::vector<std::string>& to) {
  for (size_t i = 0; i < from.size(); ++i)
    for (size_t at = text.find(from[i]); at != std::string::npos; at = text.find(from[i], at + to[i].size()))
      text.replace(at, from[i].size(), to[i]);
  return text;
}

// The household and its businesses, moved in a file that holds the
// household before the books it links and in one that holds it after them,
// each as this version writes it and as the version before wrote it: every
// page shows what it showed at home, the books' new ids in place of the old.
TEST_F(MovedBooks, EveryPageShowsTheSameFiguresAfterTheMove) {
  const Family f = Enter();
  const Json home_pages = ShowHere(f.home, HomePages());
  const Json shop_pages = ShowHere(f.shop, BusinessPages());
  const Json studio_pages = ShowHere(f.studio, BusinessPages());

  // The links carry these figures: without them they would differ.
  EXPECT_EQ(shop_pages[1]["shows"]["sec179"]["allowed"], 6000) << "the owner's wages lift the income limit";
  EXPECT_EQ(shop_pages[2]["shows"]["age"], 60) << "the owner's age comes from the household";
  EXPECT_NE(home_pages[1]["shows"].dump().find("Business: Shop"), std::string::npos);
  EXPECT_NE(home_pages[1]["shows"].dump().find("Business: Studio"), std::string::npos);

  const std::string file = Export();
  const std::vector<std::string> old_ids = {f.home, f.shop, f.studio};
  struct Way {
    const char* name;
    std::string file;
  };
  const std::string first = FileOf(file, {f.home, f.shop, f.studio}), last = FileOf(file, {f.shop, f.studio, f.home});
  const Way ways[] = {
      {"household first", first},
      {"household last", last},
      {"household first, file of the version before", testing::WithoutSum(first, kPhrase, vault::kMinIterations)},
      {"household last, file of the version before", testing::WithoutSum(last, kPhrase, vault::kMinIterations)},
  };
  for (const auto& way : ways) {
    testing::Installation there(now_, Modules());
    auto in = there.Import(way.file, testing::Installation::kPassword, kPhrase);
    ASSERT_EQ(in.status, 200) << way.name << " " << in.res.body;
    for (const auto& row : in.json()["books"]) EXPECT_EQ(row["links_dropped"], Json::array()) << way.name;
    const std::vector<std::string> new_ids = {there.BookNamed("Home"), there.BookNamed("Shop"),
                                              there.BookNamed("Studio")};
    for (const auto& id : new_ids) ASSERT_FALSE(id.empty()) << way.name;

    EXPECT_EQ(ShowThere(there, new_ids[0], HomePages()), Json::parse(Renamed(home_pages.dump(), old_ids, new_ids)))
        << way.name;
    EXPECT_EQ(ShowThere(there, new_ids[1], BusinessPages()), Json::parse(Renamed(shop_pages.dump(), old_ids, new_ids)))
        << way.name;
    EXPECT_EQ(ShowThere(there, new_ids[2], BusinessPages()),
              Json::parse(Renamed(studio_pages.dump(), old_ids, new_ids)))
        << way.name;
    // Each year's profile names the new books.
    auto p = there.Get(BookPath(new_ids[0], "/rec/taxprofile"), {});
    ASSERT_EQ(p.status, 200) << p.res.body;
    EXPECT_EQ(p.res.body.find(f.shop), std::string::npos) << way.name;
    EXPECT_NE(p.res.body.find(new_ids[1]), std::string::npos) << way.name;
  }
}

// A link to a book that stayed behind is removed from each year's profile,
// and the import's reply and the household's activity log say so; a link
// that a later version of the profile no longer made is not mentioned.
TEST_F(MovedBooks, ALinkToABookNotInTheFileIsRemovedWithANote) {
  const Family f = Enter();
  Profile(f.home, 2023, {{f.studio, 100}});
  Profile(f.home, 2023, {{f.shop, 100}});
  const std::string file = FileOf(Export(), {f.home, f.shop});

  testing::Installation there(now_, Modules());
  auto in = there.Import(file, testing::Installation::kPassword, kPhrase);
  ASSERT_EQ(in.status, 200) << in.res.body;
  const std::string home = there.BookNamed("Home"), shop = there.BookNamed("Shop");
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(shop.empty());
  const Json rows = in.json()["books"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Home");
  EXPECT_EQ(rows[0]["links_dropped"], Json::array({Json{{"kind", "taxprofile"}, {"id", "2025"}, {"book", f.studio}}}));
  EXPECT_EQ(rows[1]["links_dropped"], Json::array());

  auto p = there.Get(BookPath(home, "/rec/taxprofile"), {});
  ASSERT_EQ(p.status, 200) << p.res.body;
  for (const auto& rec : p.json()) {
    Json want = Json::array({Json{{"book", shop}, {"pct", 100}}});
    EXPECT_EQ(rec["links"], want) << rec.dump();
  }

  const ledger::Book& moved = AppTestPeer::Book(there.app(), home);
  std::vector<std::string> notes;
  for (const auto& item : moved.log())
    if (item.action == "audit:migrate_unlinked") notes.push_back(item.detail);
  EXPECT_EQ(notes, std::vector<std::string>{"taxprofile 2025: link to book " + f.studio +
                                            " removed, that book is not in the migration file"});
  EXPECT_EQ(moved.log().back().action, "audit:migrate_unlinked") << "written with the import, after its own line";

  // The household's figures are those of a household that links the shop alone.
  auto d = there.Get(BookPath(home, "/calc/deductions"), {{"year", "2025"}});
  ASSERT_EQ(d.status, 200) << d.res.body;
  EXPECT_NE(d.res.body.find("Business: Shop"), std::string::npos);
  EXPECT_EQ(d.res.body.find("Business: Studio"), std::string::npos);
}

}  // namespace
}  // namespace qv::server
