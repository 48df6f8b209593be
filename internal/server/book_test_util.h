// Helpers for the tests of the book-scoped endpoints: a signed-in fixture
// with book and entry builders, and a peer that reaches what no route shows
// (the event store, the ticket checks, events no endpoint writes yet).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/ledger/book.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"
#include "internal/server/test_util.h"

namespace qv::server {

struct AppTestPeer {
  static store::Store& Store(App& a) { return *a.st; }
  // The store itself, for a test that puts another in its place.
  static std::unique_ptr<store::Store>& StorePtr(App& a) { return a.st; }
  static const ledger::Book& Book(App& a, const std::string& id) { return BookState(a, id).book; }
  static bookState& BookState(App& a, const std::string& id) {
    std::lock_guard lock(a.mu);
    return *a.books.at(id);
  }
  static std::mutex& Mu(App& a) { return a.mu; }
  static std::map<std::string, bookRef, std::less<>>& Books(App& a) { return a.books; }
  // How many audit-package plans the App keeps.
  static size_t Plans(App& a) {
    std::lock_guard lock(a.mu);
    return a.plans.size();
  }
  // The entries the kept audit-package plans of a book point to, by address.
  static std::vector<const ledger::Entry*> PlannedEntries(App& a, std::string_view id) {
    std::lock_guard lock(a.mu);
    std::vector<const ledger::Entry*> out;
    for (const auto& c : a.plans)
      if (bookRef b = c.book.lock(); b && b->id == id) out.insert(out.end(), c.plan->entries.begin(), c.plan->entries.end());
    return out;
  }
  // The kept audit-package plans of a book, watched without keeping them.
  static std::vector<std::weak_ptr<const auditPlan>> KeptPlans(App& a, std::string_view id) {
    std::lock_guard lock(a.mu);
    std::vector<std::weak_ptr<const auditPlan>> out;
    for (const auto& c : a.plans)
      if (bookRef b = c.book.lock(); b && b->id == id) out.push_back(c.plan);
    return out;
  }
  static bool Peek(App& a, std::string_view book, std::string_view ticket) { return a.peekTicket(book, ticket); }
  static bool Use(App& a, std::string_view book, std::string_view ticket) { return a.useTicket(book, ticket); }
  // Append-and-apply of any event, as a handler would run it.
  static Response Apply(App& a, const std::string& id, std::string_view type, const base::Json& data) {
    bookState& b = BookState(a, id);
    App::writeHold hold(b);
    Response res;
    if (a.apply(res, id, b, type, data)) writeJSON(res, 200, base::Json{{"ok", true}});
    return res;
  }
};

namespace testing {

class BookAPI : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    cookie_ = SetUpVault();
  }

  // A new session a reply starts (a password change) replaces the old, as
  // in the browser.
  Reply Api(const std::string& method, const std::string& path, const base::Json& body = nullptr) {
    Reply r = Call(method, path, body.is_null() ? "" : body.dump(), cookie_);
    if (std::string next = CookieOf(r); !next.empty()) cookie_ = next;
    return r;
  }
  // A GET with query values (as the adapter hands them over, decoded).
  Reply Get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) {
    Request req = MakeRequest("GET", path, "", cookie_);
    for (const auto& [k, v] : query) req.query.emplace(k, v);
    return Send(req);
  }
  static std::string BookPath(const std::string& id, const std::string& rest = "") { return "/api/books/" + id + rest; }

  // A new book; its id.
  std::string NewBook(const std::string& type = "personal", const std::string& country = "US",
                      const std::string& name = "Home") {
    auto r = Api("POST", "/api/books", {{"name", name}, {"type", type}, {"country", country}});
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", "");
  }
  // The account id of a code in a book.
  std::string Acct(const std::string& book, const std::string& code) {
    const ledger::Account* a = AppTestPeer::Book(*app_, book).AccountByCode(code);
    EXPECT_NE(a, nullptr) << code;
    return a ? a->id : "";
  }
  // A two-line entry request: debit one account, credit another.
  static base::Json EntryBody(const std::string& date, const std::string& dr, const std::string& cr,
                              const std::string& amount, const std::string& memo = "",
                              const std::string& payee = "") {
    return {{"date", date},
            {"memo", memo},
            {"payee", payee},
            {"lines", base::Json::array({{{"account", dr}, {"debit", amount}}, {{"account", cr}, {"credit", amount}}})}};
  }
  // Posts an entry; its id.
  std::string Post(const std::string& book, const base::Json& body) {
    auto r = Api("POST", BookPath(book, "/entries"), body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", "");
  }
  // Sets the clock to noon UTC of a date.
  void SetDate(int y, int m, int d) { now_ = base::Time::from_unix(base::days_from_civil(y, m, d) * 86400 + 12 * 3600); }

  std::string cookie_;
};

}  // namespace testing
}  // namespace qv::server
