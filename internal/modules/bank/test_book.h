// A book for the bank module's tests: the US template chart of a book type
// (account ids "id" + code), changed the way the server changes it. Statement
// and transaction records are written as the module's actions write them,
// by replaying "rec.put" events (the record routes refuse them); actions
// append their operations in order, stopping at the first that would not
// apply, so last_seq() shows what was written. Uploaded files live in a
// real attachment store in a scratch directory, read as the server reads
// them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/charts/charts.h"
#include "internal/ledger/test_helpers.h"
#include "internal/modules/bank/bank.h"
#include "internal/store/store.h"

namespace qv::modules::bank::testing {

using base::Json;
using ledger::testing::cr;
using ledger::testing::dr;

inline const Registry& Reg() {
  static const Registry r = [] {
    Registry out;
    Register(out);
    return out;
  }();
  return r;
}

// The message key of a refusal, "ok" on success, else the error's text.
template <class R>
std::string KeyOf(const R& r) {
  if (r) return "ok";
  const base::Error* v = r.error().find_validation();
  return v ? v->key() : r.error().message();
}

// A transaction record with the fields the tests vary; the rest as an
// import leaves them.
inline BankTxn Txn(std::string id, std::string account, std::string date, std::int64_t cents,
                   std::string desc = "", std::string status = "new") {
  BankTxn t;
  t.ID = std::move(id);
  t.Statement = "s1";
  t.Account = std::move(account);
  t.Date = std::move(date);
  t.Desc = std::move(desc);
  t.Amount = cents;
  t.Fit = "fit-" + t.ID;
  t.Kind = "bank";
  t.Status = std::move(status);
  return t;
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
      ledger::Account a = ledger::testing::acct("id" + d.code, d.code, d.type, d.en);
      a.zh = d.zh;
      a.note = d.note;
      b.accounts.push_back(std::move(a));
    }
    ledger::testing::Events ev;
    ev.add("book.created", Json(b));
    book_ = ledger::testing::replay(ev);
  }

  const ledger::Book& book() const { return book_; }
  std::int64_t last_seq() const { return book_.last_seq(); }
  const ledger::Account& Acct(std::string_view code) const {
    const ledger::Account* a = book_.AccountByCode(code);
    if (!a) ADD_FAILURE() << "no account " << code;
    static const ledger::Account none;
    return a ? *a : none;
  }

  // An account of the test's own, active; its id is "id" + code.
  TestBook& Account(std::string code, std::string type, std::string en, std::string zh = "") {
    ledger::Account a = ledger::testing::acct("id" + code, code, type, en);
    a.zh = std::move(zh);
    Event("account.added", Json(a));
    return *this;
  }
  TestBook& SetActive(std::string_view id, bool active) {
    ledger::Account a = *book_.Account(id);
    a.active = active;
    Event("account.updated", Json(a));
    return *this;
  }
  TestBook& Post(std::string id, std::string date, std::vector<ledger::Line> lines, std::string payee = "") {
    auto e = ledger::testing::entry(std::move(id), std::move(date), std::move(lines));
    e.payee = std::move(payee);
    Event("entry.posted", Json(e));
    return *this;
  }
  TestBook& Close(int year) {
    Event("year.closed", Json{{"year", year}});
    return *this;
  }
  // A record written as it stands.
  TestBook& Raw(std::string_view kind, std::string_view id, Json data) {
    Event("rec.put", Json(ledger::RecPut{std::string(kind), std::string(id), std::move(data)}));
    return *this;
  }
  TestBook& Put(const BankTxn& t) { return Raw("banktxn", t.ID, Json(t)); }
  TestBook& Put(const Statement& s) { return Raw("statement", s.ID, Json(s)); }

  // POST act/<name>: the action's result after its operations are applied.
  base::Result<Json> Act(std::string_view name, const Json& body) {
    const modules::Action* a = Reg().GetAction(name, book_.info().type);
    if (!a) return std::unexpected(base::Error::not_found(std::string(name)));
    auto out = a->run(ctx(), base::json::encode(body).value());
    if (!out) return std::unexpected(out.error());
    for (const auto& op : out->ops) TRY(Apply(op.type, op.data));
    return out->result ? *out->result : Json{{"events", out->ops.size()}, {"ok", true}};
  }

  // PUT rec/<kind>/<id>: the stored record, after the kind's validator.
  base::Result<Json> PutRec(std::string_view kind, std::string_view id, const Json& body) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k) return std::unexpected(base::Error::not_found(std::string(kind)));
    Json value = TRY(k->validate(ctx(), id, base::json::encode(body).value()));
    TRY(Apply("rec.put", Json(ledger::RecPut{std::string(kind), std::string(id), value})));
    return value;
  }
  // DELETE rec/<kind>/<id>, after the kind's may-delete check.
  base::Status DelRec(std::string_view kind, std::string_view id) {
    const modules::Kind* k = Reg().GetKind(kind, book_.info().type);
    if (!k || !book_.RecRaw(kind, id)) return std::unexpected(base::Error::not_found(std::string(kind)));
    if (k->can_delete) TRY(k->can_delete(ctx(), id));
    return Apply("rec.del", Json(ledger::RecDel{std::string(kind), std::string(id)}));
  }

  // GET calc/<name>.
  Json Calc(std::string_view name, const Query& q = {}) {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) {
      ADD_FAILURE() << name << " is not served for " << book_.info().type;
      return Json();
    }
    auto out = c->run(ctx(), q);
    if (!out) {
      ADD_FAILURE() << name << ": " << out.error().message();
      return Json();
    }
    return *out;
  }

  // POST blobs: the stored file's id.
  std::string Upload(std::string_view bytes) {
    if (!blobs_) blobs_ = std::make_unique<Blobs>();
    auto id = blobs_->store->PutBlob(blobs_->book, blobs_->key.span(), base::as_bytes(bytes));
    if (!id) ADD_FAILURE() << "upload: " << id.error().message();
    return id ? *id : "";
  }
  // Overwrites a stored file as damage on disk would.
  void Damage(std::string_view blob) {
    std::ofstream(blobs_->dir.path() + "/books/" + blobs_->book + "/blobs/" + std::string(blob) + ".bin",
                  std::ios::binary | std::ios::trunc)
        << std::string(40, 'x');
  }

  // GET calc/<name> that may be refused.
  base::Result<Json> TryCalc(std::string_view name, const Query& q = {}) {
    const modules::Calc* c = Reg().GetCalc(name, book_.info().type);
    if (!c) return std::unexpected(base::Error::not_found(std::string(name)));
    return c->run(ctx(), q);
  }

  // 2024-03-10 12:00 UTC; the attachment reader of the server.
  Ctx ctx() const {
    Ctx c{book_, {}, base::Time::from_unix(1'710'072'000), nullptr};
    if (blobs_) {
      const Blobs* b = blobs_.get();
      c.blob = [b](std::string_view id) { return b->store->GetBlob(b->book, b->key.span(), id); };
    }
    return c;
  }

  void Event(std::string_view type, const Json& data) {
    auto ok = Apply(type, data);
    if (!ok) ADD_FAILURE() << type << ": " << ok.error().message();
  }

 private:
  base::Status Apply(std::string_view type, const Json& data) {
    std::string text = base::json::encode(data).value();
    TRY(book_.CanApply(type, text));
    return book_.Apply(last_seq() + 1, type, ledger::testing::at(last_seq() + 1), text);
  }

  // A store with one book whose creation is on disk, made on first upload.
  struct Blobs {
    base::TempDir dir{"qv-bank-test"};
    std::unique_ptr<store::Store> store;
    std::string book;
    base::SecureBytes key;
    Blobs() {
      store = store::Store::New(dir.path()).value();
      auto master = base::random_secret(32).value();
      auto nb = store->CreateBook(master.span()).value();
      book = nb.id;
      key = std::move(nb.key);
      EXPECT_TRUE(store->Append(book, key.span(), "book.created", base::Json{{"name", "Test"}}));
    }
  };

  ledger::Book book_;
  std::unique_ptr<Blobs> blobs_;
};

}  // namespace qv::modules::bank::testing
