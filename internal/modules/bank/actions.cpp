// Adding, renaming, hiding, showing and deleting money accounts.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"

namespace qv::modules::bank {
namespace {

using base::Json;

constexpr size_t kNameLimit = 60;
constexpr int kCodesPerKind = 49;

struct AddBody {
  std::string kind, name, last4;
  Money opening;
  std::string date;
  void bind(base::json::Fields& f) { f("kind", kind)("name", name)("last4", last4)("opening", opening)("date", date); }
};

struct ManageBody {
  std::string id, op, name;
  Money opening;     // "opening" only
  std::string date;  // "opening" only; empty keeps the date of the one set before
  void bind(base::json::Fields& f) { f("id", id)("op", op)("name", name)("opening", opening)("date", date); }
};

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool FourDigits(std::string_view s) {
  return s.size() == 4 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The first free code of the kind's range; a code outside it is never
// taken, so the chart keeps its layout.
std::optional<std::string> FreeCode(const ledger::Book& book, int first) {
  for (int n = first; n < first + kCodesPerKind; ++n) {
    std::string code = std::to_string(n);
    if (!book.AccountByCode(code)) return code;
  }
  return std::nullopt;
}

// A wallet's account, named in each language; earlier releases named it in
// both at once ("微信支付 WeChat Pay").
struct WalletName {
  std::string_view zh, en;
  bool names(const ledger::Account& a) const {
    const std::string both = std::string(zh) + " " + std::string(en);
    return (a.zh == zh && a.en == en) || (a.zh == both && a.en == both);
  }
};
constexpr WalletName kAlipayName{"支付宝", "Alipay"}, kWeChatName{"微信支付", "WeChat Pay"};

// The account of a Chinese wallet: the household chart keeps Alipay at 1020
// and WeChat Pay at 1030; the business chart's 1012 (other monetary funds)
// is Alipay's. WeChat Pay needs one of its own there, as each wallet's
// statements are read and reconciled apart: the one added before under the
// wallet's own name when no other name is given.
const ledger::Account* WalletAccount(const ledger::Book& book, std::string_view kind, std::string_view name) {
  for (std::string_view code : {kind == "alipay" ? "1020" : "1030", kind == "alipay" ? "1012" : ""}) {
    const ledger::Account* a = code.empty() ? nullptr : book.AccountByCode(code);
    if (a && a->type == "asset") return a;
  }
  if (kind != "wechat" || !name.empty()) return nullptr;
  for (const ledger::Account& a : book.accounts())
    if (a.type == "asset" && kWeChatName.names(a) && isMoneyType(a)) return &a;
  return nullptr;
}

const ledger::Account* LowestEquity(const ledger::Book& book) {
  for (const ledger::Account& a : book.accounts())
    if (a.active && a.type == "equity") return &a;
  return nullptr;
}

// The opening balance of a money account against the first equity account.
// Money held is debited to the account; a card's debt is credited to it. A
// negative amount keeps its sign and turns the sides: an overdraft is owed to
// the bank, a card's credit balance is owed to the owner. The entry rules run
// with the account counted in (it may be new in this action), so a closed year
// refuses the whole action instead of being written into.
ledger::Entry OpeningLines(const ledger::Account& equity, Money opening, const std::string& date,
                           const ledger::Account& a, std::string_view label, bool card) {
  const bool negative = opening < 0;
  const std::int64_t amount = negative ? -opening.cents : opening.cents;
  ledger::Entry e;
  e.date = date;
  e.memo = "期初余额 Opening balance " + std::string(label);
  e.source = "opening";
  const bool to_account = card == negative;
  const std::string& debit = to_account ? a.id : equity.id;
  const std::string& credit = to_account ? equity.id : a.id;
  e.lines = {ledger::Line{debit, amount, 0, "", "", "", ""}, ledger::Line{credit, 0, amount, "", "", "", ""}};
  return e;
}

base::Result<Op> OpeningEntry(const ledger::Book& book, const AddBody& body, const ledger::Account& a,
                              std::string_view label, bool card) {
  const ledger::Account* equity = LowestEquity(book);
  if (!equity) return std::unexpected(V("err.no_equity"));
  TRY(Date(body.date, false));
  ledger::Entry checked =
      TRY(book.CheckEntry(OpeningLines(*equity, body.opening, body.date, a, label, card), std::span(&a, 1)));
  return Op{"entry.posted", Json(checked)};
}

// The opening entry of an account already in the chart: the one set before
// (an "opening" entry of two lines, one of them on the account) is changed
// in place or, set to 0, deleted; otherwise a new one is posted. Its other
// line keeps the equity account it had.
base::Result<ActionResult> SetOpening(const ledger::Book& book, const ledger::Account& a, const ManageBody& body) {
  const ledger::Entry* had = nullptr;
  for (const ledger::Entry* e : book.entry_list()) {
    if (e->source.view() != "opening" || e->lines.size() != 2) continue;
    if (e->lines[0].account.view() == a.id || e->lines[1].account.view() == a.id) {
      had = e;
      break;
    }
  }
  ActionResult out;
  const bool card = a.type == "liability";
  const std::string label = a.en.empty() ? a.zh : a.en;
  if (had) {
    if (body.opening == 0) {
      ledger::EntryDeleted del = TRY(book.CheckDelete(had->id.view()));
      out.ops.push_back(Op{"entry.deleted", Json(del)});
      out.result = Json{{"entry", ""}};
      return out;
    }
    const std::string date = body.date.empty() ? had->date.str() : body.date;
    TRY(Date(date, false));
    const ledger::Line& other = had->lines[0].account.view() == a.id ? had->lines[1] : had->lines[0];
    const ledger::Account* equity = book.Account(other.account.view());
    if (!equity) equity = LowestEquity(book);
    if (!equity) return std::unexpected(V("err.no_equity"));
    ledger::Entry e = OpeningLines(*equity, body.opening, date, a, label, card);
    e.id = had->id.str();
    ledger::Entry checked = TRY(book.CheckUpdate(std::move(e)));
    out.result = Json{{"entry", checked.id.str()}};
    out.ops.push_back(Op{"entry.updated", Json(checked)});
    return out;
  }
  if (body.opening == 0) {
    out.result = Json{{"entry", ""}};
    return out;
  }
  const ledger::Account* equity = LowestEquity(book);
  if (!equity) return std::unexpected(V("err.no_equity"));
  TRY(Date(body.date, false));
  ledger::Entry checked = TRY(book.CheckEntry(OpeningLines(*equity, body.opening, body.date, a, label, card)));
  out.result = Json{{"entry", checked.id.str()}};
  out.ops.push_back(Op{"entry.posted", Json(checked)});
  return out;
}

}  // namespace

base::Result<ActionResult> moneyAccountAdd(const Ctx& ctx, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  AddBody body;
  TRY(Decode(raw, body));
  std::string name = Text(body.name, kNameLimit);
  const bool wallet = OneOf(body.kind, "alipay", "wechat");
  const bool named = !name.empty();
  const WalletName& own = body.kind == "alipay" ? kAlipayName : kWeChatName;
  if (wallet && !named) name = own.en;
  if (name.empty()) return std::unexpected(V("err.name_required"));
  if (!body.last4.empty() && !FourDigits(body.last4)) return std::unexpected(V("err.tin4"));
  if (!OneOf(body.kind, "bank", "card", "paypal", "alipay", "wechat")) return std::unexpected(V("err.bad_request"));
  const bool card = body.kind == "card";

  // A Chinese wallet is the chart's own wallet account where the chart has
  // one (switched on again when it was off), not a second account beside it.
  if (const ledger::Account* have = wallet ? WalletAccount(book, body.kind, named ? name : "") : nullptr) {
    ActionResult out;
    ledger::Account a = *have;
    if (!a.active) {
      a = TRY(book.UpdateAccount(a.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
      out.ops.push_back(Op{"account.updated", Json(a)});
    }
    if (body.opening != 0) out.ops.push_back(TRY(OpeningEntry(book, body, a, a.zh, false)));
    out.result = Json{{"code", a.code}, {"id", a.id}, {"existing", true}};
    return out;
  }

  auto code = FreeCode(book, card ? 2001 : 1001);
  if (!code) return std::unexpected(V("err.too_many"));

  const std::string digits = body.last4.empty() ? "" : " \u2022\u2022" + body.last4;
  std::string base_name = name + digits;
  ledger::Account a;
  a.code = *code;
  a.type = card ? "liability" : "asset";
  a.zh = a.en = base_name;
  std::string lower = base::text::lower(base_name);
  if (wallet && !named) {
    a.zh = std::string(own.zh) + digits;
    a.en = std::string(own.en) + digits;
  } else if (card && !Contains(lower, "card")) {
    a.zh = "信用卡 " + base_name;
    a.en = base_name + " card";
  } else if (body.kind == "paypal" && !Contains(lower, "paypal")) {
    a.zh = a.en = "PayPal " + base_name;
  }
  // The ledger's own rules give the id and the active flag.
  a = TRY(book.NewAccount(std::move(a)));

  ActionResult out;
  out.ops.push_back(Op{"account.added", Json(a)});
  if (body.opening != 0) out.ops.push_back(TRY(OpeningEntry(book, body, a, base_name, card)));
  out.result = Json{{"code", a.code}, {"id", a.id}};
  return out;
}

base::Result<ActionResult> moneyAccountManage(const Ctx& ctx, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  ManageBody body;
  TRY(Decode(raw, body));
  const ledger::Account* a = book.Account(body.id);
  if (!a || !isMoneyType(*a)) return std::unexpected(V("err.not_found"));

  ActionResult out;
  if (body.op == "delete") {
    auto names = [&](std::string_view kind) {
      struct Part {
        std::string account;
        void bind(base::json::Fields& f) { f("account", account); }
      };
      for (const auto& p : ledger::RecAll<Part>(book, kind))
        if (p.account == a->id) return true;
      return false;
    };
    bool txns = false;
    EachTxn(book, [&](const std::string&, const TxnView& v) { txns = txns || v.Account == a->id; });
    // Imported records would lose their account: they must go first.
    if (txns || names("statement")) return std::unexpected(V("err.account_has_imports"));
    auto deleted = TRY(book.CheckDeleteAccount(a->id));
    out.ops.push_back(Op{"account.deleted", Json(deleted)});
    out.result = Json{{"deleted", a->id}};
    return out;
  }
  // The balance the account held before its first statement, for an
  // account the chart or the set-up made as much as for a new one.
  if (body.op == "opening") return SetOpening(book, *a, body);

  ledger::Account changed;
  if (body.op == "rename") {
    std::string name = Text(body.name, kNameLimit);
    if (name.empty()) return std::unexpected(V("err.name_required"));
    std::string zh = name, en = name;
    std::string lower = base::text::lower(name);
    if (a->type == "liability") {
      if (!Contains(lower, "card") && !Contains(name, "信用卡")) {
        zh = "信用卡 " + name;
        en = name + " card";
      }
    } else if (a->code >= "1100" && !Contains(lower, "paypal") && !Contains(lower, "square")) {
      // Outside the bank codes only its name keeps a processor balance a
      // money account.
      std::string prefix = Contains(base::text::lower(a->en), "paypal") ? "PayPal " : "Square ";
      zh = prefix + name;
      en = prefix + name;
    }
    changed = TRY(book.UpdateAccount(a->id, zh, en, std::nullopt, std::nullopt, std::nullopt));
  } else if (body.op == "activate" || body.op == "deactivate") {
    changed = TRY(book.UpdateAccount(a->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     body.op == "activate"));
  } else {
    return std::unexpected(V("err.bad_request"));
  }
  out.ops.push_back(Op{"account.updated", Json(changed)});
  out.result = Json(changed);
  return out;
}

}  // namespace qv::modules::bank
