// Books for the outlook module's tests, driven as the server drives a
// module: record writes run the kind's validator (members and profiles
// through the tax module's, settings through the business module's) and
// append one "rec.put"; calculations read the book at a fixed time, or at
// the time a test gives; actions read the attachments a test stores.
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
#include "internal/modules/tax/tax.h"
#include "internal/modules/outlook/outlook.h"

namespace qv::outlook::testing {

using base::Json;

inline const modules::Registry& Reg() {
  static const modules::Registry r = [] {
    modules::Registry out;
    tax::Register(out);
    biz::Register(out);
    Register(out);
    return out;
  }();
  return r;
}

// 2025-06-15 in UTC, mid-year in every zone.
inline const base::Time kNow = base::Time::from_unix(1'750'000'000);
inline int ThisYear() { return kNow.local().year(); }

inline std::string Currency(std::string_view country) {
  if (country == "CA") return "CAD";
  if (country == "CN") return "CNY";
  if (country == "TW") return "TWD";
  return "USD";
}

class TestBook {
 public:
  // A book of that type and country with the chart it is created with;
  // account ids are "id" followed by the code.
  explicit TestBook(std::string country = "US", std::string type = "personal",
                    std::string id = "0123456789abcdef0123456789abcdef") {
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
      b.accounts.push_back(a);
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev, id);
  }

  const ledger::Book& book() const { return book_; }
  const std::string& id() const { return book_.info().id; }

  // Another book open beside this one (it must outlive its use here).
  TestBook& Open(const TestBook& other) {
    others_[other.id()] = &other.book();
    return *this;
  }

  // An entry of `cents` debiting one account and crediting another (codes).
  TestBook& Post(std::string_view debit_code, std::string_view credit_code, std::int64_t cents,
                 std::string date = "2025-01-10") {
    auto e = ledger::testing::entry(
        "e" + std::to_string(book_.last_seq() + 1), std::move(date),
        {ledger::testing::dr("id" + std::string(debit_code), cents),
         ledger::testing::cr("id" + std::string(credit_code), cents)});
    auto ok = Apply("entry.posted", Json(e));
    if (!ok) ADD_FAILURE() << "entry: " << ok.error().message();
    return *this;
  }

  // A further account of the chart, id "id" followed by the code.
  TestBook& AddAccount(std::string code, std::string type, std::string en, std::string zh = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, std::move(type), std::move(en));
    a.zh = std::move(zh);
    auto ok = Apply("account.added", Json(a));
    if (!ok) ADD_FAILURE() << "account: " << ok.error().message();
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
  // A write that must succeed.
  TestBook& MustPut(std::string_view kind, std::string_view id, std::string_view body) {
    auto r = Put(kind, id, body);
    if (!r) ADD_FAILURE() << kind << "/" << id << ": " << r.error().message();
    return *this;
  }

  // An attachment of the book.
  TestBook& Blob(std::string id, std::string bytes) {
    blobs_[std::move(id)] = std::move(bytes);
    return *this;
  }

  // POST act/<name>: the action's result (or the server's default reply)
  // after its operations are applied, or its refusal.
  base::Result<Json> Act(std::string_view name, std::string_view body) {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    auto out = a->run(Ctx(), body);
    if (!out) return std::unexpected(out.error());
    for (const auto& op : out->ops) TRY(Apply(op.type, op.data));
    return out->result ? *out->result : Json{{"events", out->ops.size()}, {"ok", true}};
  }

  std::int64_t last_seq() const { return book_.last_seq(); }

  // GET calc/<name>.
  Json Calc(std::string_view name, const modules::Query& q = {}) const {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) {
      ADD_FAILURE() << name << " is not served for " << book_.info().type;
      return Json();
    }
    auto out = c->run(Ctx(), q);
    if (!out) {
      ADD_FAILURE() << name << ": " << out.error().message();
      return Json();
    }
    return *out;
  }

  // The stored record, parsed (null when absent).
  Json Rec(std::string_view kind, std::string_view id) const {
    const std::string* raw = book_.RecRaw(kind, id);
    return raw ? base::json::parse(*raw).value() : Json();
  }

  modules::Ctx Ctx(base::Time now = kNow) const {
    modules::Ctx c{book_, {}, now, nullptr};
    c.books.emplace(id(), &book_);
    for (const auto& [bid, b] : others_) c.books.emplace(bid, b);
    c.blob = [blobs = &blobs_](std::string_view bid) -> base::Result<base::Bytes> {
      auto it = blobs->find(std::string(bid));
      if (it == blobs->end()) return std::unexpected(ledger::ErrNotFound());
      return base::Bytes(it->second.begin(), it->second.end());
    };
    return c;
  }

 private:
  base::Status Apply(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    TRY(book_.CanApply(type, text));
    return book_.Apply(book_.last_seq() + 1, type, ledger::testing::at(book_.last_seq() + 1), text);
  }

  ledger::Book book_;
  std::map<std::string, const ledger::Book*> others_;
  std::map<std::string, std::string> blobs_;
};

// The validation key of a refusal ("" when it is none).
inline std::string KeyOf(const base::Error& e) {
  const base::Error* v = e.find_validation();
  return v ? v->key() : "";
}

}  // namespace qv::outlook::testing
