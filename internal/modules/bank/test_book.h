// A book for the bank module's tests: the US template chart of a book type
// (account ids "id" + code), changed the way the server changes it
// (test_module_book.h). Statement and transaction records are written as the
// module's actions write them, by replaying "rec.put" events (the record
// routes refuse them). Uploaded files live in a real attachment store in a
// scratch directory, read as the server reads them.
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
#include "internal/ledger/test_helpers.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/test_module_book.h"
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

class TestBook : public modules::testing::ModuleBook {
 public:
  // Accounts carry their notes but no tax lines or parents; the request
  // time is 2024-03-10 12:00 UTC.
  explicit TestBook(std::string type = "personal", std::string country = "US")
      : ModuleBook(Reg(),
                   modules::testing::ChartBook{.type = std::move(type),
                                               .country = std::move(country),
                                               .created = {},
                                               .tax_lines = false,
                                               .parents = false,
                                               .notes = true}
                       .Build(),
                   {.now = base::Time::from_unix(1'710'072'000)}) {}

  const ledger::Account& Acct(std::string_view code) const {
    const ledger::Account* a = book().AccountByCode(code);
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
    ledger::Account a = *book().Account(id);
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
    return ModuleBook::Act(name, base::json::encode(body).value());
  }

  // PUT rec/<kind>/<id>: the stored record, after the kind's validator.
  base::Result<Json> PutRec(std::string_view kind, std::string_view id, const Json& body) {
    return ModuleBook::Put(kind, id, base::json::encode(body).value());
  }
  // DELETE rec/<kind>/<id> of a stored record, after the kind's may-delete
  // check.
  base::Status DelRec(std::string_view kind, std::string_view id) {
    if (!book().RecRaw(kind, id)) return std::unexpected(base::Error::not_found(std::string(kind)));
    return Del(kind, id);
  }

  // GET calc/<name>; a refusal fails the test.
  Json Calc(std::string_view name, const Query& q = {}) { return MustCalc(name, q); }
  // GET calc/<name> that may be refused.
  base::Result<Json> TryCalc(std::string_view name, const Query& q = {}) { return ModuleBook::Calc(name, q); }

  // POST blobs: the stored file's id.
  std::string Upload(std::string_view bytes) {
    if (!blobs_) {
      blobs_ = std::make_unique<Blobs>();
      ReadBlobsWith([b = blobs_.get()](std::string_view id) { return b->store->GetBlob(b->book, b->key.span(), id); });
    }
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

  // The request context, with the server's attachment reader once a file
  // is uploaded.
  modules::Ctx ctx() const { return Ctx(); }

 private:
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

  std::unique_ptr<Blobs> blobs_;
};

}  // namespace qv::modules::bank::testing
