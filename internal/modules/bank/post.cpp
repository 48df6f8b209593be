// The review actions: posting, matching, editing, excluding and undoing
// imported transactions, deleting a statement, and sorting entries posted
// to the uncategorized accounts.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/ledger/report.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/invoice_offer.h"
#include "internal/modules/bank/pairing.h"
#include "internal/modules/scan/scan.h"
#include "internal/store/store.h"

namespace qv::modules::bank {
namespace {

// One account's lines of one day and amount: how a line from another
// statement is told to repeat one.
struct DayAmount {
  std::string_view account, date;
  std::int64_t cents;
  bool operator==(const DayAmount&) const = default;
};
struct DayAmountHash {
  size_t operator()(const DayAmount& k) const {
    const size_t a = detail::QuickHash{}(k.account), d = detail::QuickHash{}(k.date);
    return a ^ (d * 0x9E3779B97F4A7C15ULL) ^ (static_cast<size_t>(k.cents) * 0xC2B2AE3D27D4EB4FULL);
  }
};

using base::Json;

constexpr std::string_view kUncategorized = "uncategorized";
constexpr size_t kKeywordMin = 2;  // a keyword this short or shorter is never remembered

struct PostBody {
  std::string ID, Category, Class;
  bool Remember = false, LinkReceipt = false, Uncategorized = false;
  void bind(base::json::Fields& f) {
    f("id", ID)("category", Category)("class", Class)("remember", Remember)("link_receipt", LinkReceipt)(
        "uncategorized", Uncategorized);
  }
};
struct MatchBody {
  std::string ID, Entry;
  void bind(base::json::Fields& f) { f("id", ID)("entry", Entry); }
};
struct UpdateBody {
  std::string ID, Payee, Class;
  std::optional<std::string> Category, Vendor;  // absent: as they were; "": none
  void bind(base::json::Fields& f) {
    f("id", ID)("category", Category)("payee", Payee)("class", Class)("vendor", Vendor);
  }
};
// What the review reads of a vendor record: its name.
struct VendorName {
  std::string name;
  void bind(base::json::Fields& f) { f("name", name); }
};
struct BulkBody {
  std::vector<std::string> IDs;
  bool Uncategorized = false;
  // Every waiting transaction of Account (of every account when it is
  // empty) in place of IDs: the review list holds only the latest rows.
  bool All = false;
  std::string Account;
  void bind(base::json::Fields& f) {
    f("ids", IDs)("uncategorized", Uncategorized)("all", All)("account", Account);
  }
};
struct InvoiceBody {
  std::string ID, Invoice;
  void bind(base::json::Fields& f) { f("id", ID)("invoice", Invoice); }
};
struct IDBody {
  std::string ID;
  void bind(base::json::Fields& f) { f("id", ID); }
};
struct ReclassifyBody {
  std::string Entry, Account;
  bool Remember = false;
  void bind(base::json::Fields& f) { f("entry", Entry)("account", Account)("remember", Remember); }
};

Json Ok() { return Json{{"ok", true}}; }

bool IsUncategorized(const ledger::Book& book, std::string_view id) {
  const ledger::Account* a = book.Account(id);
  return a && a->note == kUncategorized;
}

// The accounts an action has added or reactivated so far, by direction:
// later entries of the same action post to them and count them present.
struct Pending {
  std::optional<ledger::Account> in, out;
  std::vector<ledger::Account> list() const {
    std::vector<ledger::Account> v;
    if (in) v.push_back(*in);
    if (out) v.push_back(*out);
    return v;
  }
};

// The uncategorized account of one direction, and the operation that makes
// it exist and be active (none when the book or this action already did).
base::Result<std::string> Uncategorized(const ledger::Book& book, bool money_in, Pending& pending,
                                        std::vector<Op>& ops) {
  std::optional<ledger::Account>& slot = money_in ? pending.in : pending.out;
  if (slot) return slot->id;
  const ledger::Account* found = book.AccountByCode(money_in ? "4999" : "6999");
  if (found && found->active) return found->id;
  if (found) {
    ledger::Account a = *found;
    a.active = true;
    ops.push_back(Op{"account.updated", Json(a)});
    slot = std::move(a);
    return slot->id;
  }
  ledger::Account a;
  a.code = money_in ? "4999" : "6999";
  a.type = money_in ? "income" : "expense";
  a.zh = money_in ? "未分类收入（待分类）" : "未分类支出（待分类）";
  a.en = money_in ? "Uncategorized income" : "Uncategorized expense";
  a.active = true;
  a.note = std::string(kUncategorized);
  a = TRY(book.NewAccount(std::move(a)));
  a.active = true;
  a.note = std::string(kUncategorized);
  ops.push_back(Op{"account.added", Json(a)});
  slot = std::move(a);
  return slot->id;
}

// A remembered category rule for the keyword, unless the keyword is too
// short or a rule already matches it.
base::Result<std::optional<Op>> RememberRule(const ledger::Book& book, const std::string& keyword,
                                             const std::string& account) {
  if (base::text::rune_count(keyword) <= kKeywordMin || scan::MatchRule(book, keyword, "")) return std::nullopt;
  scan::Rule r;
  r.ID = TRY(store::NewID());
  r.Keyword = keyword;
  r.Mode = "any";
  r.Account = account;
  r.Priority = 100;
  return TRY(Put("catrule", r.ID, r));
}

// The transaction's money line (its amount on its account) and, when a
// processor kept a fee, the fee's line on the first active fee account.
base::Status MoneyLines(const ledger::Book& book, const BankTxn& t, std::vector<ledger::Line>& lines) {
  ledger::Line money;
  money.account = t.Account;
  if (t.Amount >= 0) {
    money.debit = t.Amount;
  } else {
    money.credit = -t.Amount;
  }
  lines.push_back(std::move(money));
  if (t.Fee == 0) return {};
  const ledger::Account* fee = nullptr;
  for (std::string_view code : {"6020", "6190", "6990"})
    if (const ledger::Account* a = book.AccountByCode(code); a && a->active) {
      fee = a;
      break;
    }
  if (!fee) return std::unexpected(V("err.square_accounts", "fees"));
  ledger::Line l;
  l.account = fee->id;
  if (t.Fee < 0) {
    l.debit = -t.Fee;
  } else {
    l.credit = t.Fee;
  }
  lines.push_back(std::move(l));
  return {};
}

// What the customer paid for a line of money in: its amount and the fee
// the processor kept of it.
std::int64_t Gross(const BankTxn& t) { return t.Amount - t.Fee; }

// The new transaction pays the open invoice: Dr the money account, the fee
// to the fee account, Cr accounts receivable the whole; the payment
// recorded on the invoice.
base::Result<std::vector<Op>> PayFromTxn(const ledger::Book& book, BankTxn t, std::string_view invoice) {
  const std::int64_t gross = Gross(t);
  if (gross <= 0 || t.Amount <= 0 || !t.Lines.empty()) return std::unexpected(V("err.bad_request"));
  const std::vector<InvoiceDue> all = Invoices(book);
  auto inv = std::ranges::find_if(all, [&](const InvoiceDue& i) { return i.id == invoice; });
  if (inv == all.end() || inv->balance <= 0) return std::unexpected(V("err.bad_request"));
  if (gross > inv->balance) return std::unexpected(V("err.bad_amount", ""));
  const ledger::Account* receivable = book.AccountByCode("1100");
  if (!receivable) return std::unexpected(V("err.missing_account", "1100"));
  ledger::Entry e;
  TRY(MoneyLines(book, t, e.lines));
  ledger::Line cr;
  cr.account = receivable->id;
  cr.credit = gross;
  e.lines.push_back(std::move(cr));
  e.id = TRY(store::NewID());
  e.date = t.Date;
  e.memo = "Payment · Invoice #" + inv->number;
  e.payee = inv->customer.empty() ? t.Payee : inv->customer;
  e.source = "bank";
  ledger::Entry checked = TRY(book.CheckEntry(std::move(e)));
  std::vector<Op> ops;
  ops.push_back(Op{"entry.posted", Json(checked)});
  Op paid = TRY(detail::PayInvoice(book, inv->id, InvoicePaid{t.Date, gross, t.Account, checked.id.str()}));
  t.Status = "posted";
  t.Entry = checked.id;
  if (t.Source != "manual") t.Category = receivable->id;
  ops.push_back(PutTxn(t));
  ops.push_back(std::move(paid));
  return ops;
}

// The entry's line on the transaction's account that books the whole the
// customer paid, the processor's fee not yet taken off: matching the line
// books the fee (the line becomes the amount that arrived, a fee line
// takes the rest). Nothing when the entry books the amount itself, or the
// line carries no fee.
base::Result<std::optional<ledger::Entry>> WithFee(const ledger::Book& book, const BankTxn& t,
                                                   const ledger::Entry& e) {
  if (t.Fee == 0 || detail::Books(e, t.Account, t.Amount)) return std::nullopt;
  const std::int64_t gross = Gross(t);
  ledger::Entry changed = e;
  auto at = std::ranges::find_if(changed.lines,
                                 [&](const ledger::Line& l) { return detail::Books(l, t.Account, gross); });
  if (at == changed.lines.end()) return std::nullopt;
  std::vector<ledger::Line> money;
  TRY(MoneyLines(book, t, money));
  money[0].memo = at->memo;
  money[0].class_ = at->class_;
  *at = std::move(money[0]);
  changed.lines.insert(std::next(at), std::move(money[1]));
  return TRY(book.CheckUpdate(std::move(changed)));
}

struct PostFlags {
  bool remember = false, link = false, uncategorized = false;
};

bool IsMoney(const ledger::Book& book, std::string_view id) {
  const ledger::Account* a = id.empty() ? nullptr : book.Account(id);
  return a && isMoneyType(*a);
}

// The operations that post one transaction, or the first refusal; the
// entry written, when asked for.
base::Result<std::vector<Op>> PostOne(const ledger::Book& book, const Suggestion& sug, BankTxn t,
                                      const std::string& chosen, PostFlags flags, Pending& pending,
                                      ledger::Entry* posted = nullptr) {
  std::vector<Op> ops;
  std::string category = chosen.empty() ? sug.Category : chosen;
  bool remember = flags.remember;

  ledger::Entry e;
  if (!t.Lines.empty()) {
    // A processor's deposit reaches the bank account whose statement shows
    // it, not the one the import assumed.
    std::string_view to;
    if (t.Kind == "square_deposit" && sug.Pair && std::ranges::none_of(t.Lines, [&](const Line& l) {
          return l.Account == sug.Pair->Account;
        }))
      to = sug.Pair->Account;
    for (const Line& l : t.Lines) {
      ledger::Line line;
      line.account = !to.empty() && l.Account != t.Account && IsMoney(book, l.Account) ? std::string(to) : l.Account;
      line.debit = l.Debit;
      line.credit = l.Credit;
      line.memo = l.Memo;
      e.lines.push_back(std::move(line));
    }
  } else {
    if (category.empty() && flags.uncategorized) {
      category = TRY(Uncategorized(book, t.Amount > 0, pending, ops));
      remember = false;
    }
    if (category.empty()) return std::unexpected(V("err.choose_category"));
    if (category == t.Account) return std::unexpected(V("err.bad_request"));
    TRY(MoneyLines(book, t, e.lines));
    ledger::Line other;
    other.account = category;
    other.class_ = t.Class;
    std::int64_t v = t.Fee - t.Amount;
    if (v >= 0) {
      other.debit = v;
    } else {
      other.credit = -v;
    }
    e.lines.push_back(std::move(other));
  }
  e.id = TRY(store::NewID());
  e.date = t.Date;
  e.memo = t.Desc;
  e.payee = t.Payee;
  e.vendor = t.Vendor;
  e.source = "bank";
  // Checked with the uncategorized accounts this action makes counted in:
  // a closed year or an unbalanced line refuses the post like any other.
  const std::vector<ledger::Account> made = pending.list();
  ledger::Entry checked = TRY(book.CheckEntry(std::move(e), made));
  ops.push_back(Op{"entry.posted", Json(checked)});
  if (posted) *posted = checked;

  t.Status = "posted";
  t.Entry = checked.id;
  if (!category.empty() && t.Source != "manual") t.Category = category;
  ops.push_back(PutTxn(t));

  if (flags.link && sug.Receipt) {
    const scan::Receipt& r = *sug.Receipt;
    const std::string attach = TRY(store::NewID());
    ops.push_back(TRY(PutJson("attach", attach,
                              Json{{"id", attach},
                                   {"entry", checked.id},
                                   {"blob", r.Blob},
                                   {"mime", r.Mime},
                                   {"size", r.Size},
                                   {"filename", r.Filename}})));
    if (const std::string* raw = book.RecRaw("receipt", r.ID)) {
      scan::Receipt stored;
      if (auto j = base::json::parse_first(*raw); j && ledger::ReadRecord(*j, stored, false)) {
        stored.Entry = checked.id;
        stored.Attach = attach;
        stored.Status = "posted";
        ops.push_back(TRY(Put("receipt", r.ID, stored)));
      }
    }
  }

  // A transfer's other account is not a property of the words: the next
  // line so described may come from another account.
  if (remember && !category.empty() && !IsUncategorized(book, category) && !IsMoney(book, category)) {
    if (auto rule = TRY(RememberRule(book, ruleKeyword(t), category))) ops.push_back(std::move(*rule));
  }
  return ops;
}

// Matches t to the entry of the other line of its movement, which was
// posted before t's own statement came in and booked t's side to another
// account (a guess, or the uncategorized account): that side moves to t's
// account, and the other line's category follows it.
base::Result<std::vector<Op>> Repoint(const ledger::Book& book, BankTxn t, const PairedLine& pair) {
  const ledger::Entry* e = book.FindEntry(pair.Entry);
  if (!e) return std::unexpected(V("err.no_match"));
  ledger::Entry changed = *e;
  auto side = std::ranges::find_if(changed.lines, [&](const ledger::Line& l) {
    return l.account == pair.Booked &&
           ((t.Amount > 0 && l.debit == t.Amount) || (t.Amount < 0 && l.credit == -t.Amount));
  });
  if (side == changed.lines.end()) return std::unexpected(V("err.match_line"));
  side->account = t.Account;
  std::vector<Op> ops;
  ledger::Entry checked = TRY(book.CheckUpdate(std::move(changed)));
  ops.push_back(Op{"entry.updated", Json(checked)});
  if (auto other = ReadTxn(book, pair.ID); other && other->Category == pair.Booked && other->Source != "manual") {
    other->Category = t.Account;
    ops.push_back(PutTxn(*other));
  }
  t.Status = "matched";
  t.Entry = checked.id;
  ops.push_back(PutTxn(t));
  return ops;
}

Suggestion SuggestionFor(const ledger::Book& book, const BankTxn& t) {
  Suggestions one = SuggestFor(book, std::span<const BankTxn>(&t, 1));
  auto it = one.find(t.ID);
  return it == one.end() ? Suggestion{} : std::move(it->second);
}

// A refusal as the bulk run lists it: the key and its arguments.
std::string ErrorText(const base::Error& e) {
  const base::Error* v = e.find_validation();
  if (!v) return e.message();
  std::string args;
  for (const Json& a : v->args()) {
    if (!args.empty()) args += ' ';
    args += a.is_string() ? a.get<std::string>() : a.dump();
  }
  return v->key() + "[" + args + "]";
}

}  // namespace

base::Result<BankTxn> getTxn(const ledger::Book& book, std::string_view id, bool must_be_new) {
  const std::string* raw = book.RecRaw("banktxn", id);
  if (!raw) return std::unexpected(ledger::ErrNotFound());
  BankTxn t;
  auto j = base::json::parse_first(*raw);
  if (!j || !ledger::ReadRecord(*j, t, false)) return std::unexpected(ledger::ErrNotFound());
  if (must_be_new && t.Status != "new") return std::unexpected(V("err.txn_handled"));
  return t;
}

base::Result<ActionResult> bankPost(const Ctx& ctx, std::string_view raw) {
  PostBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, true));
  if (std::string cls = Text(in.Class, 40); !cls.empty()) t.Class = std::move(cls);
  Suggestion sug = SuggestionFor(ctx.book, t);
  ActionResult out;
  if (in.Category.empty() && sug.Pair && sug.Pair->Repoint) {
    out.ops = TRY(Repoint(ctx.book, std::move(t), *sug.Pair));
    out.result = Ok();
    return out;
  }
  // The customer's money for an invoice pays it, unless the user chose
  // another account for it.
  if (sug.Invoice && (in.Category.empty() || in.Category == sug.Category)) {
    out.ops = TRY(PayFromTxn(ctx.book, std::move(t), sug.Invoice->id));
    out.result = Ok();
    return out;
  }
  Pending pending;
  out.ops = TRY(PostOne(ctx.book, sug, std::move(t), in.Category, {in.Remember, in.LinkReceipt, in.Uncategorized},
                        pending));
  out.result = Ok();
  return out;
}

base::Result<ActionResult> bankInvoice(const Ctx& ctx, std::string_view raw) {
  InvoiceBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, true));
  ActionResult out;
  out.ops = TRY(PayFromTxn(ctx.book, std::move(t), in.Invoice));
  out.result = Ok();
  return out;
}

base::Result<ActionResult> bankMatch(const Ctx& ctx, std::string_view raw) {
  MatchBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, true));
  std::string entry = in.Entry;
  Suggestion s = SuggestionFor(ctx.book, t);
  if (entry.empty() && s.Match) entry = s.Match->ID;
  if (s.Pair && s.Pair->Repoint && entry == s.Pair->Entry) {
    ActionResult out;
    out.ops = TRY(Repoint(ctx.book, std::move(t), *s.Pair));
    out.result = Ok();
    return out;
  }
  const ledger::Entry* e = entry.empty() ? nullptr : ctx.book.FindEntry(entry);
  if (!e) return std::unexpected(V("err.no_match"));
  // An entry another transaction of the account already claims stays its
  // own: undoing either must never delete the other's entry.
  auto claimed = entryClaimed(ctx.book);
  if (auto it = claimed.find(t.Account); it != claimed.end() && it->second.contains(e->id))
    return std::unexpected(V("err.no_match"));
  // The entry books the amount, or the whole a customer paid of which a
  // processor kept the fee the line carries: the fee is then booked.
  const std::optional<ledger::Entry> fee = TRY(WithFee(ctx.book, t, *e));
  if (!fee && !detail::Books(*e, t.Account, t.Amount)) return std::unexpected(V("err.match_line"));
  t.Status = "matched";
  t.Entry = e->id;
  ActionResult out;
  if (fee) out.ops.push_back(Op{"entry.updated", Json(*fee)});
  out.ops.push_back(PutTxn(t));
  out.result = Ok();
  return out;
}

base::Result<ActionResult> bankUpdate(const Ctx& ctx, std::string_view raw) {
  UpdateBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, true));
  if (in.Category) {
    if (!in.Category->empty()) {
      const ledger::Account* a = ctx.book.Account(*in.Category);
      if (!a || !a->active || a->id == t.Account) return std::unexpected(V("err.bad_request"));
    }
    t.Category = *in.Category;
    t.Source = in.Category->empty() ? "" : "manual";
  }
  if (std::string p = Text(in.Payee, 120); !p.empty()) t.Payee = std::move(p);
  if (std::string c = Text(in.Class, 40); !c.empty()) t.Class = std::move(c);
  // The vendor paid, as the user chose it; a statement line without a
  // payee takes the vendor's name.
  if (in.Vendor) {
    t.Vendor = std::string(base::text::trim_space(*in.Vendor));
    if (!t.Vendor.empty()) {
      VendorName v;
      if (!ctx.book.Rec("vendor", t.Vendor, v)) return std::unexpected(V("err.not_found"));
      if (base::text::trim_space(t.Payee).empty()) t.Payee = Text(v.name, 120);
    }
  }
  ActionResult out;
  out.ops.push_back(PutTxn(t));
  out.result = Json(t);
  return out;
}

base::Result<ActionResult> bankBulk(const Ctx& ctx, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  BulkBody in;
  TRY(Decode(raw, in));
  if (in.All) in.IDs = detail::WaitingIDs(book, in.Account);
  // The transactions to handle, in the order given; an id given twice is
  // handled once: the book does not yet show the first handling, so a
  // second would post the transaction again. An id that names no
  // transaction, or one no longer new, is passed over.
  std::vector<BankTxn> todo;
  IDSet done;
  for (const std::string& id : in.IDs) {
    if (!done.insert(id).second) continue;
    if (auto got = getTxn(book, id, true)) todo.push_back(std::move(*got));
  }
  const Suggestions sugs = SuggestFor(book, todo);
  // A line that repeats one already in the books from another statement
  // waits for the user's own word; so does one that repeats a line this run
  // posts from another statement.
  const IDSet repeats = possibleDuplicates(book, todo);
  // Per account, date and amount posted in this run: the first statement,
  // and whether another one followed. Only an account whose rows here come
  // from more than one statement can repeat itself. The views point into
  // `todo`, which stays in place.
  struct Seen {
    std::string_view statement;
    bool mixed = false;
  };
  std::unordered_map<std::string_view, Seen, detail::QuickHash> statements;
  for (const BankTxn& t : todo)
    if (auto [at, added] = statements.try_emplace(t.Account, Seen{t.Statement});
        !added && at->second.statement != t.Statement)
      at->second.mixed = true;
  auto several = [&statements](const BankTxn& t) { return statements.at(t.Account).mixed; };
  std::unordered_map<DayAmount, Seen, DayAmountHash> run;
  auto repeats_run = [&](const BankTxn& t) {
    if (!several(t)) return false;
    auto it = run.find(DayAmount{t.Account, t.Date, t.Amount.cents});
    return it != run.end() && (it->second.mixed || it->second.statement != t.Statement);
  };
  int matched = 0, posted = 0, uncategorized = 0, skipped = 0, duplicates = 0;
  // Why the others were skipped: the two lines of a transfer disagree, or
  // there is no category to post to.
  int transfers = 0, no_category = 0;
  Json errors = Json::array();
  Pending pending;
  ActionResult out;
  auto fail_text = [](const BankTxn& t, const base::Error& e) { return t.Date + " " + t.Desc + ": " + ErrorText(e); };
  // What the run's entries may still debit together. Each passes the
  // book's limit on its own; one that would take the run past it is listed
  // among the errors and the run goes on, so that the run is kept whole
  // rather than refused with the rows before it.
  std::int64_t room = book.DebitRoom();
  // The entries this run wrote or matched, by transaction: the other line
  // of a pair handled later in the run finds its entry here, as it would in
  // the books had each row's button been pressed in turn.
  ledger::StringMap<ledger::Entry> handled;
  auto match = [&](BankTxn& t, const std::string& entry, bool paired) -> base::Status {
    if (const ledger::Entry* e = book.FindEntry(entry))
      if (const std::optional<ledger::Entry> fee = TRY(WithFee(book, t, *e)))
        out.ops.push_back(Op{"entry.updated", Json(*fee)});
    t.Status = "matched";
    t.Entry = entry;
    out.ops.push_back(PutTxn(t));
    ++matched;
    if (const ledger::Entry* e = paired ? book.FindEntry(entry) : nullptr) handled.emplace(t.ID, *e);
    return {};
  };
  for (BankTxn& t : todo) {
    const std::string& id = t.ID;
    auto it = sugs.find(id);
    const Suggestion none;
    const Suggestion& s = it == sugs.end() ? none : it->second;
    if (s.Pair && s.Pair->Status == "new") {
      if (auto other = handled.find(s.Pair->ID); other != handled.end()) {
        const ledger::Entry& e = other->second;
        const bool books = std::ranges::any_of(e.lines, [&t](const ledger::Line& l) {
          return l.account == t.Account &&
                 ((t.Amount > 0 && l.debit == t.Amount) || (t.Amount < 0 && l.credit == -t.Amount));
        });
        if (books) {
          TRY(match(t, e.id.str(), false));
        } else {
          ++skipped;  // the other line went to another account: the user says which is right
          ++transfers;
        }
        continue;
      }
    }
    if (s.Pair && s.Pair->Repoint) {
      auto ops = Repoint(book, t, *s.Pair);
      if (!ops) {
        if (!ops.error().find_validation()) return std::unexpected(ops.error());
        errors.push_back(fail_text(t, ops.error()));
        continue;
      }
      for (auto& op : *ops) out.ops.push_back(std::move(op));
      ++matched;
      continue;
    }
    if (s.Match) {
      if (auto done = match(t, s.Match->ID, s.Pair.has_value()); !done) {
        if (!done.error().find_validation()) return std::unexpected(done.error());
        errors.push_back(fail_text(t, done.error()));
      }
      continue;
    }
    if (repeats.contains(id) || repeats_run(t)) {
      ++skipped;
      ++duplicates;
      continue;
    }
    if (s.Invoice) {
      auto ops = PayFromTxn(book, t, s.Invoice->id);
      if (!ops) {
        if (!ops.error().find_validation()) return std::unexpected(ops.error());
        errors.push_back(fail_text(t, ops.error()));
        continue;
      }
      const std::int64_t debits = Gross(t);
      if (debits > room) {
        errors.push_back(fail_text(t, V("err.bad_amount")));
        continue;
      }
      room -= debits;
      for (auto& op : *ops) out.ops.push_back(std::move(op));
      ++posted;
      continue;
    }
    // The other line of the pair is in the books on another account: left
    // to the user, never posted a second time.
    const bool misbooked = s.Pair && !s.Pair->Booked.empty();
    const bool plain = !misbooked && (!s.Category.empty() || !t.Lines.empty());
    if (!plain && (!in.Uncategorized || misbooked || s.Opposite)) {
      ++skipped;
      ++(misbooked || s.Opposite ? transfers : no_category);
      continue;
    }
    Suggestion only;
    if (plain) {
      only.Category = s.Category;
      only.Pair = s.Pair;
    }
    Pending trial = pending;
    ledger::Entry entry;
    auto ops = PostOne(book, only, t, "", {false, false, !plain}, trial, &entry);
    if (!ops) {
      // A fault of ours, not of the transaction, ends the run.
      if (!ops.error().find_validation()) return std::unexpected(ops.error());
      errors.push_back(fail_text(t, ops.error()));
      continue;
    }
    const std::int64_t debits = entry.Amount();
    if (debits > room) {
      errors.push_back(fail_text(t, V("err.bad_amount")));
      continue;
    }
    room -= debits;
    pending = std::move(trial);
    for (auto& op : *ops) out.ops.push_back(std::move(op));
    ++(plain ? posted : uncategorized);
    if (several(t))
      if (auto [at, added] = run.try_emplace(DayAmount{t.Account, t.Date, t.Amount.cents}, Seen{t.Statement});
          !added && at->second.statement != t.Statement)
        at->second.mixed = true;
    if (s.Pair) handled.emplace(t.ID, std::move(entry));
  }
  out.result = Json{{"errors", std::move(errors)},
                    {"matched", matched},
                    {"posted", posted},
                    {"skipped", skipped},
                    {"uncategorized", uncategorized}};
  if (duplicates > 0) (*out.result)["possible_duplicates"] = duplicates;
  if (transfers > 0) (*out.result)["skipped_transfers"] = transfers;
  if (no_category > 0) (*out.result)["skipped_no_category"] = no_category;
  return out;
}

IDSet possibleDuplicates(const ledger::Book& book, std::span<const BankTxn> txns) {
  // Looked up by account, date and amount in the review state kept for the
  // book (the state the same rows' suggestions come from): a page costs what
  // it shows, not what the book holds.
  if (std::ranges::none_of(txns, [](const BankTxn& t) { return t.Status == "new"; })) return {};
  return detail::KeptDuplicates(book, txns);
}

base::Result<ActionResult> bankExclude(const Ctx& ctx, std::string_view raw) {
  IDBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, true));
  t.Status = "excluded";
  ActionResult out;
  out.ops.push_back(PutTxn(t));
  out.result = Ok();
  return out;
}

base::Result<ActionResult> bankUndo(const Ctx& ctx, std::string_view raw) {
  IDBody in;
  TRY(Decode(raw, in));
  BankTxn t = TRY(getTxn(ctx.book, in.ID, false));
  if (t.Status == "new") return std::unexpected(V("err.txn_not_handled"));
  ActionResult out;
  // A matched transaction's entry was there before the match: it stays.
  if (t.Status == "posted" && !t.Entry.empty() && ctx.book.FindEntry(t.Entry)) {
    ledger::EntryDeleted del = TRY(ctx.book.CheckDelete(t.Entry));
    out.ops.push_back(Op{"entry.deleted", Json(del)});
    // A payment it recorded on an invoice goes with its entry.
    if (std::optional<Op> unpaid = TRY(detail::UnpayInvoice(ctx.book, t.Entry))) out.ops.push_back(std::move(*unpaid));
    // The other line of a movement matched to that entry waits for review
    // again with it: a line matched to nothing would leave its statement
    // off with nothing to review.
    std::vector<std::string> others;
    EachTxn(ctx.book, [&](const std::string& id, const TxnView& v) {
      if (id != t.ID && v.state == TxnView::State::Matched && v.Entry == t.Entry) others.push_back(id);
    });
    for (const std::string& id : others) {
      auto other = ReadTxn(ctx.book, id);
      if (!other) continue;
      other->Status = "new";
      other->Entry.clear();
      out.ops.push_back(PutTxn(*other));
    }
  }
  t.Entry.clear();
  t.Status = "new";
  out.ops.push_back(PutTxn(t));
  out.result = Ok();
  return out;
}

base::Result<ActionResult> statementDelete(const Ctx& ctx, std::string_view raw) {
  IDBody in;
  TRY(Decode(raw, in));
  if (!ctx.book.RecRaw("statement", in.ID)) return std::unexpected(ledger::ErrNotFound());
  ActionResult out;
  int removed = 0;
  std::vector<std::string> of;
  EachTxn(ctx.book, [&](const std::string& id, const TxnView& v) {
    if (v.Statement == in.ID) of.push_back(id);
  });
  for (const std::string& id : of) {
    auto read = ReadTxn(ctx.book, id);
    if (!read) continue;
    BankTxn& t = *read;
    if (t.Status == "new" || t.Status == "excluded") {
      out.ops.push_back(Del("banktxn", t.ID));
      ++removed;
    } else {
      t.Statement.clear();
      out.ops.push_back(PutTxn(t));
    }
  }
  out.ops.push_back(Del("statement", in.ID));
  out.result = Json{{"removed", removed}};
  return out;
}

base::Result<ActionResult> bankReclassify(const Ctx& ctx, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  ReclassifyBody in;
  TRY(Decode(raw, in));
  const ledger::Entry* e = book.FindEntry(in.Entry);
  if (!e) return std::unexpected(ledger::ErrNotFound());
  if (IsUncategorized(book, in.Account)) return std::unexpected(V("err.choose_category"));
  const ledger::Account* a = book.Account(in.Account);
  if (!a || !a->active) return std::unexpected(V("err.bad_request"));
  ledger::Entry changed = *e;
  bool any = false;
  for (ledger::Line& l : changed.lines)
    if (IsUncategorized(book, l.account)) {
      l.account = a->id;
      any = true;
    }
  if (!any) return std::unexpected(V("err.already_categorized"));
  ActionResult out;
  ledger::Entry checked = TRY(book.CheckUpdate(std::move(changed)));
  out.ops.push_back(Op{"entry.updated", Json(checked)});
  if (in.Remember) {
    BankTxn t;
    t.Payee = e->payee;
    t.Desc = e->memo;
    if (auto rule = TRY(RememberRule(book, ruleKeyword(t), a->id))) out.ops.push_back(std::move(*rule));
  }
  out.result = Ok();
  return out;
}

Json uncategorizedRows(const ledger::Book& book) {
  // Made at the first row that needs a suggestion: most books have nothing
  // left to sort.
  std::optional<scan::Classifier> classifier;
  Json rows = Json::array();
  for (const ledger::Entry* e : ledger::SortedEntries(book, "", "", "", "")) {
    auto line = std::ranges::find_if(e->lines, [&](const ledger::Line& l) { return IsUncategorized(book, l.account); });
    if (line == e->lines.end()) continue;
    const bool income = line->credit > 0;
    if (!classifier) classifier.emplace(book);
    scan::Classification c = scanClassify(book, *classifier, e->payee.empty() ? e->memo : e->payee, e->memo,
                                          income ? "invoice" : "receipt");
    rows.push_back(Json{{"amount", Money(income ? line->credit : line->debit)},
                        {"date", e->date},
                        {"entry", e->id},
                        {"income", income},
                        {"memo", e->memo},
                        {"payee", e->payee},
                        {"source", c.Account.empty() ? "" : c.Source},
                        {"suggest", c.Account}});
  }
  return rows;
}

namespace {

// The last few books' answers, by book object and stamp: the dashboard asks
// on every drawing, and a book left to sort would have every entry sorted
// and its classifier made again each time.
class UncategorizedCache {
 public:
  std::shared_ptr<const Json> Get(const ledger::Book& book) {
    if (auto rows = states_.Find(book, [&](auto& s) { return s.stamp == book.stamp() ? s.state : nullptr; }))
      return rows;
    auto made = std::make_shared<const Json>(uncategorizedRows(book));
    states_.Put(book, made);
    return made;
  }
  size_t Forget() { return states_.Forget(); }
  size_t Forget(const ledger::Book& book) { return states_.Forget(book); }

 private:
  detail::BookStates<const Json, 4> states_;
};

UncategorizedCache& Uncategorized() {
  static UncategorizedCache& cache = *new UncategorizedCache;  // never destroyed, as the review's states
  return cache;
}

}  // namespace

base::Result<Json> bankUncategorized(const ledger::Book& book) { return *Uncategorized().Get(book); }

size_t detail::ForgetUncategorized() { return Uncategorized().Forget(); }
size_t detail::ForgetUncategorized(const ledger::Book& book) { return Uncategorized().Forget(book); }

}  // namespace qv::modules::bank
