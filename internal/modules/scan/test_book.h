// A book for the receipt module's tests: the US template chart of a book
// type (account ids "id" + code), changed the way the server changes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/charts/charts.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/scan/scan.h"

namespace qv::scan::testing {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    Register(out);
    return out;
  }();
  return r;
}

inline std::string Hex(char c) { return std::string(64, c); }

// The message key of a refusal, "ok" on success, else the error's text.
template <class R>
std::string KeyOf(const R& r) {
  if (r) return "ok";
  const base::Error* v = r.error().find_validation();
  return v ? v->key() : r.error().message();
}

class TestBook {
 public:
  explicit TestBook(std::string type = "personal") {
    ledger::BookCreated b;
    b.info.name = "Test";
    b.info.type = std::move(type);
    b.info.country = "US";
    b.info.currency = "USD";
    for (const auto& d : charts::For(b.info.type, "US")) {
      b.accounts.push_back(ledger::testing::acct("id" + d.code, d.code, d.type, d.en));
      b.accounts.back().zh = d.zh;
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev);
  }

  const ledger::Book& book() const { return book_; }
  // 2024-03-10 12:00 UTC.
  base::Time now = base::Time::from_unix(1'710'072'000);
  modules::Ctx ctx() const { return modules::Ctx{book_, {}, now, nullptr}; }

  // An entry of two or more lines.
  TestBook& Post(std::string id, std::string date, std::string payee, std::vector<ledger::Line> lines) {
    auto e = ledger::testing::entry(std::move(id), std::move(date), std::move(lines));
    e.payee = std::move(payee);
    Apply("entry.posted", Json(e));
    return *this;
  }
  // An expense paid from checking.
  TestBook& Spend(std::string id, std::string date, std::int64_t cents, std::string payee = "",
                  std::string expense = "id6200", std::string from = "id1000") {
    return Post(std::move(id), std::move(date), std::move(payee), {dr(expense, cents), cr(from, cents)});
  }
  TestBook& DropEntry(std::string_view id) {
    Apply("entry.deleted", Json{{"id", id}});
    return *this;
  }
  TestBook& Deactivate(std::string_view id) {
    ledger::Account a = *book_.Account(id);
    a.active = false;
    Apply("account.updated", Json(a));
    return *this;
  }
  // A record written as it stands, as actions and other modules write them.
  TestBook& Raw(std::string_view kind, std::string_view id, Json data) {
    Apply("rec.put", Json(ledger::RecPut{std::string(kind), std::string(id), std::move(data)}));
    return *this;
  }
  TestBook& Link(std::string_view attach_id, std::string_view entry) {
    return Raw("attach", attach_id,
               Json{{"id", attach_id},
                    {"entry", entry},
                    {"blob", Hex('f')},
                    {"mime", "image/png"},
                    {"size", 1},
                    {"filename", "x.png"}});
  }

  TestBook& Close(int year) {
    Apply("year.closed", Json{{"year", year}});
    return *this;
  }
  // What an action asked for, appended as the server appends it.
  TestBook& Run(const std::vector<modules::Op>& ops) {
    for (const auto& op : ops) Apply(op.type, op.data);
    return *this;
  }

  // The record write of the generic routes; the reply is the stored record
  // as the client sees it.
  base::Result<Json> PutText(std::string_view kind, std::string_view id, std::string_view body) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return base::fail(base::Code::Other, "no kind");
    auto value = TRY(k->validate(ctx(), id, body));
    auto op = TRY(modules::PutJson(kind, id, std::move(value)));
    Apply(op.type, op.data);
    return base::json::parse(k->Out(*book_.RecRaw(kind, id)));
  }
  base::Result<Json> Put(std::string_view kind, std::string_view id, const Json& body) {
    return PutText(kind, id, *base::json::encode(body));
  }
  base::Status Del(std::string_view kind, std::string_view id) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (k->can_delete) TRY(k->can_delete(ctx(), id));
    Apply("rec.del", Json(ledger::RecDel{std::string(kind), std::string(id)}));
    return {};
  }

 private:
  void Apply(std::string_view type, const Json& data) {
    std::int64_t seq = book_.last_seq() + 1;
    auto ok = book_.Apply(seq, type, ledger::testing::at(seq), *base::json::encode(data));
    ASSERT_TRUE(ok.has_value()) << type << ": " << ok.error().message();
  }

  ledger::Book book_;
};

}  // namespace qv::scan::testing
