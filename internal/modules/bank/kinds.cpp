// The statement and transaction records and the money-account test.
#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"

namespace qv::modules::bank {

using base::Json;

void Statement::bind(base::json::Fields& f) {
  f("id", ID)("account", Account)("filename", Filename)("blob", Blob)("mime", Mime)("format", Format)("start", Start)(
      "end", End)("opening", Opening)("closing", Closing)("imported", Imported)("count", Count)("duplicates", Dups);
}

void to_json(Json& j, const Statement& v) {
  j = Json{{"id", v.ID},
           {"account", v.Account},
           {"filename", v.Filename},
           {"blob", v.Blob},
           {"mime", v.Mime},
           {"format", v.Format},
           {"start", v.Start},
           {"end", v.End},
           {"opening", v.Opening ? Json(*v.Opening) : Json()},
           {"closing", v.Closing ? Json(*v.Closing) : Json()},
           {"imported", v.Imported},
           {"count", v.Count},
           {"duplicates", v.Dups}};
}

void Line::bind(base::json::Fields& f) { f("account", Account)("debit", Debit)("credit", Credit)("memo", Memo); }

void to_json(Json& j, const Line& v) {
  j = Json{{"account", v.Account}};
  if (v.Debit != 0) j["debit"] = v.Debit;
  if (v.Credit != 0) j["credit"] = v.Credit;
  if (!v.Memo.empty()) j["memo"] = v.Memo;
}

base::Status read_value(const Json& j, Line& out) { return ledger::ReadNested(j, out); }

void BankTxn::bind(base::json::Fields& f) {
  f("id", ID)("statement", Statement)("account", Account)("date", Date)("description", Desc)("payee", Payee)(
      "amount", Amount)("fee", Fee)("fit", Fit)("kind", Kind)("lines", Lines)("status", Status)("category", Category)(
      "source", Source)("class", Class)("entry", Entry);
}

void to_json(Json& j, const BankTxn& v) {
  // Built member by member: bank_list writes a thousand of these a call.
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(16);
  o.emplace_back("id", v.ID);
  o.emplace_back("statement", v.Statement);
  o.emplace_back("account", v.Account);
  o.emplace_back("date", v.Date);
  o.emplace_back("description", v.Desc);
  o.emplace_back("payee", v.Payee);
  o.emplace_back("amount", v.Amount);
  o.emplace_back("fee", v.Fee);
  o.emplace_back("fit", v.Fit);
  o.emplace_back("kind", v.Kind);
  if (!v.Lines.empty()) o.emplace_back("lines", v.Lines);
  o.emplace_back("status", v.Status);
  o.emplace_back("category", v.Category);
  o.emplace_back("source", v.Source);
  o.emplace_back("class", v.Class);
  o.emplace_back("entry", v.Entry);
}

namespace {

// The view is read by the record's own reader, so that a transaction has a
// view exactly when RecAll would read it.
std::shared_ptr<const void> ReadTxnView(std::string_view json) {
  auto j = base::json::parse(json);
  BankTxn t;
  if (!j || !ledger::ReadRecord(*j, t, false)) return nullptr;
  return std::make_shared<const TxnView>(TxnView{std::move(t.Statement), std::move(t.Account), std::move(t.Date),
                                                 std::move(t.Status), std::move(t.Entry), std::move(t.Fit), t.Amount});
}

}  // namespace

void RegisterViews() { ledger::RegisterRecordView("banktxn", ReadTxnView); }

std::optional<BankTxn> ReadTxn(const ledger::Book& book, std::string_view id) {
  BankTxn t;
  if (!book.Rec("banktxn", id, t)) return std::nullopt;
  return t;
}

base::Result<Json> readOnly(const Ctx&, std::string_view, std::string_view) {
  return std::unexpected(V("err.bad_request"));
}

base::Status noDelete(const Ctx&, std::string_view) { return std::unexpected(V("err.bad_request")); }

bool isMoneyType(const ledger::Account& a) {
  if (a.type != "asset" && a.type != "liability") return false;
  std::string name = base::text::lower(a.en + a.zh);
  auto has = [&name](std::string_view w) { return name.find(w) != std::string::npos; };
  if (a.type == "asset") return (a.code >= "1000" && a.code < "1100") || has("paypal") || has("square");
  return has("card") || has("信用卡");
}

}  // namespace qv::modules::bank
