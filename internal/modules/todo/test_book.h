// Books for the to-do module's tests, driven as the server drives a module:
// record writes through the registry run the kind's validator, records of
// other modules are stored as those modules would store them, calculations
// and actions read the book at a fixed time or at the time a test gives.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/charts/charts.h"
#include "internal/ledger/book.h"
#include "internal/ledger/errors.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/modules.h"
#include "internal/modules/outlook/outlook.h"
#include "internal/modules/tax/tax.h"
#include "internal/modules/todo/todo.h"

namespace qv::todo::testing {

using base::Json;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    outlook::Register(out);
    Register(out);
    return out;
  }();
  return r;
}

// 2025-06-15 in UTC, mid-year in every zone.
inline const base::Time kNow = base::Time::from_unix(1'750'000'000);

inline std::string Currency(std::string_view country) {
  if (country == "CA") return "CAD";
  if (country == "CN") return "CNY";
  if (country == "TW") return "TWD";
  return "USD";
}

// One entry to post: `cents` debiting one account and crediting another
// (codes), with the texts the duplicate rules look at.
struct Posting {
  Posting(std::string id, std::string date, std::int64_t cents, std::string debit = "6000",
          std::string credit = "1000", std::string payee = "", std::string source = "")
      : id(std::move(id)), date(std::move(date)), cents(cents), debit(std::move(debit)), credit(std::move(credit)),
        payee(std::move(payee)), source(std::move(source)) {}
  std::string id;
  std::string date;
  std::int64_t cents = 0;
  std::string debit;
  std::string credit;
  std::string payee;
  std::string source;
};

class TestBook {
 public:
  // A book of that type and country with the chart it is created with;
  // account ids are "id" followed by the code.
  explicit TestBook(std::string country = "US", std::string type = "personal") {
    ledger::BookCreated b;
    b.info.name = "Home";
    b.info.type = std::move(type);
    b.info.country = std::move(country);
    b.info.currency = Currency(b.info.country);
    b.info.created = base::Time::from_unix(1'700'000'000);
    for (const auto& d : charts::For(b.info.type, b.info.country)) {
      ledger::Account a = ledger::testing::acct("id" + d.code, d.code, d.type, d.en);
      a.zh = d.zh;
      a.tax_line = d.tax_line;
      a.parent = d.parent;
      a.note = d.note;
      b.accounts.push_back(a);
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev);
  }

  const ledger::Book& book() const { return book_; }

  TestBook& Post(const Posting& p) {
    auto e = ledger::testing::entry(p.id, p.date,
                                    {ledger::testing::dr("id" + p.debit, p.cents),
                                     ledger::testing::cr("id" + p.credit, p.cents)});
    e.payee = p.payee;
    e.source = p.source;
    Must(Apply("entry.posted", Json(e)), "entry " + p.id);
    return *this;
  }
  // A further account, id "id" followed by the code.
  TestBook& AddAccount(std::string code, std::string type, std::string en, std::string note = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, std::move(type), std::move(en));
    a.note = std::move(note);
    Must(Apply("account.added", Json(a)), "account " + a.code);
    return *this;
  }
  TestBook& DeleteEntry(std::string id) {
    Must(Apply("entry.deleted", Json(ledger::EntryDeleted{std::move(id)})), "delete");
    return *this;
  }
  TestBook& CloseYear(int year) {
    Must(Apply("year.closed", Json(ledger::YearChange{year})), "close");
    return *this;
  }
  // A record stored as its own module stores it, without our validators.
  TestBook& Raw(std::string kind, std::string id, Json data) {
    Must(Apply("rec.put", Json(ledger::RecPut{std::move(kind), std::move(id), std::move(data)})), "record");
    return *this;
  }

  // PUT rec/<kind>/<id>: the stored value, or the validator's refusal.
  base::Result<Json> Put(std::string_view kind, std::string_view id, std::string_view body) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    auto v = k->validate(Ctx(), id, body);
    if (!v) return v;
    auto op = modules::PutJson(kind, id, *v);
    if (!op) return std::unexpected(op.error());
    TRY(Apply(op->type, op->data));
    return *v;
  }

  // POST act/<name>: the action's result (or the server's default reply)
  // after its operations are applied, or its refusal.
  base::Result<Json> Act(std::string_view name, std::string_view body) {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    auto out = a->run(Ctx(), body);
    if (!out) return std::unexpected(out.error());
    for (const auto& op : out->ops) TRY(Apply(op.type, op.data));
    return out->result ? *out->result : Json{{"ok", true}, {"events", out->ops.size()}};
  }

  // GET calc/<name>.
  Json Calc(std::string_view name, const modules::Query& q = {}, base::Time now = kNow) const {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) {
      ADD_FAILURE() << name << " is not served for " << book_.info().type;
      return Json();
    }
    auto out = c->run(Ctx(now), q);
    if (!out) {
      ADD_FAILURE() << name << ": " << out.error().message();
      return Json();
    }
    return *out;
  }

  modules::Ctx Ctx(base::Time now = kNow) const {
    modules::Ctx c{book_, {}, now, nullptr};
    c.books.emplace(book_.info().id, &book_);
    return c;
  }

 private:
  static void Must(const base::Status& s, const std::string& what) {
    if (!s) ADD_FAILURE() << what << ": " << s.error().message();
  }
  base::Status Apply(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    TRY(book_.CanApply(type, text));
    return book_.Apply(book_.last_seq() + 1, type, ledger::testing::at(book_.last_seq() + 1), text);
  }

  ledger::Book book_;
};

// The validation key of a refusal ("" when it is none).
inline std::string KeyOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->key() : "";
}
inline bool NotFound(const base::Error& e) { return e.is(base::Code::NotFound); }

}  // namespace qv::todo::testing
