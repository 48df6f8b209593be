// Registration of the bank module's kinds, actions and calculations, and
// the statement import.
#include "internal/modules/bank/bank.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <fmt/format.h>

#include "internal/ai/ai.h"
#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/ledger/amount.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/sheetmap.h"
#include "internal/modules/followed.h"
#include "internal/modules/scan/scan.h"
#include "internal/store/store.h"

namespace qv::modules::bank {
namespace {

using base::Json;

constexpr size_t kPreviewRows = 30;

struct ImportIn {
  std::string Account, Blob, Filename, Mime, AIText;
  bool UseAI = false, Flip = false, DryRun = false;
  std::optional<SheetMap> Mapping;
  std::string DateOrder;  // the user's reading of numeric dates: "mdy", "dmy" or "" to follow the file
  std::string Reading;    // the token of a PDF's reading kept from the preview, or ""
  void bind(base::json::Fields& f) {
    f("account", Account)("blob", Blob)("filename", Filename)("mime", Mime)("ai_text", AIText)("use_ai", UseAI)(
        "flip", Flip)("dry_run", DryRun)("mapping", Mapping)("date_order", DateOrder)("reading", Reading);
  }
};

// A PDF statement as the language model read it for a preview, kept so that
// the import takes exactly the rows the user checked, and the model is paid
// once: by book object, statement file and a token the preview answers.
// The last few readings are kept (a reply is at most 4 MiB); every one goes
// when the books lock (ForgetKept).
class KeptReadings {
 public:
  static KeptReadings& Get() {
    // Never destroyed: forgotten through ForgetKept, which outlives statics.
    static KeptReadings& kept = *[] {
      auto* k = new KeptReadings;
      modules::detail::OnForget([k] { return k->Forget(); });
      return k;
    }();
    return kept;
  }
  base::Result<std::string> Keep(const ledger::Book& book, std::string_view blob, std::string reply) {
    std::string token = TRY(store::NewID());
    std::lock_guard lock(mu_);
    if (kept_.size() == kCap) kept_.erase(kept_.begin());  // the oldest
    kept_.push_back({&book, std::string(blob), token, std::move(reply)});
    return token;
  }
  std::optional<std::string> Find(const ledger::Book& book, std::string_view blob, std::string_view token) {
    std::lock_guard lock(mu_);
    for (const Kept& k : kept_)
      if (k.book == &book && k.blob == blob &&
          base::constant_time_equal(base::as_bytes(k.token), base::as_bytes(token)))
        return k.reply;
    return std::nullopt;
  }
  size_t Forget() {
    std::lock_guard lock(mu_);
    return std::exchange(kept_, {}).size();
  }

 private:
  static constexpr size_t kCap = 8;
  struct Kept {
    const ledger::Book* book;
    std::string blob, token, reply;
  };
  std::mutex mu_;
  std::vector<Kept> kept_;
};

struct Prev {
  std::string Date, Desc;
  Money Amt;
  bool Dup = false, Possible = false;
};

Json PrevJson(const Prev& p) {
  return Json{{"date", p.Date},
              {"description", p.Desc},
              {"amount", p.Amt},
              {"duplicate", p.Dup},
              {"possible_duplicate", p.Possible}};
}

constexpr size_t kSkippedListed = 50;  // row numbers named; the count covers them all

base::Error Unreadable() { return V("err.statement_unreadable"); }

// A reader's failure as the import answers it: a file too long or in a text
// encoding it does not know says so; anything else is unreadable.
base::Error ReaderFailure(const base::Error& e) {
  return IsTooManyRows(e) || IsEncoding(e) ? e : Unreadable();
}

// The first active account among the codes, in order.
const ledger::Account* FirstActive(const ledger::Book& book, std::initializer_list<std::string_view> codes) {
  for (std::string_view c : codes)
    if (const ledger::Account* a = book.AccountByCode(c); a && a->active) return a;
  return nullptr;
}

// A JSON value as the text of an amount: written out, outer quotes dropped.
std::string ValueText(const Json& v) {
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  size_t a = s.find_first_not_of('"');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of('"');
  return s.substr(a, b - a + 1);
}

// A balance of a model's reply; one that does not read is none rather
// than a made-up 0.00.
std::optional<std::int64_t> Balance(const Json& v) {
  std::string s = ValueText(v);
  if (s.empty() || s == "null") return std::nullopt;
  auto [cents, ok] = ParseAmount(s);
  if (!ok) return std::nullopt;
  return cents;
}

std::string TextOf(const Json& obj, const char* key, bool& bad) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) {
    bad = true;
    return "";
  }
  return it->get<std::string>();
}

}  // namespace

std::string fmtC(std::int64_t cents) {
  std::string s = ledger::FormatAmount(cents);
  std::erase(s, ',');
  return s;
}

std::string fitHash(std::string_view account, int n, const Txn& t) {
  std::string text = fmt::format("{}|{}|{}|{}|{}", account, t.Date, t.Amt,
                                 base::text::lower(base::text::trim_space(t.Desc)), n);
  base::Bytes digest = base::sha1(base::as_bytes(text));
  return "h:" + base::hex_encode(std::span(digest.data(), 10));
}

base::Result<std::vector<BankTxn>> squareItems(const ledger::Book& book, std::string_view account,
                                               const SquareData& data) {
  struct Role {
    const char* name;
    std::initializer_list<std::string_view> codes;
  };
  static const std::array<Role, 6> roles{{{"income", {"4000", "4100", "5001"}},
                                          {"tax", {"2300", "2221"}},
                                          {"refund", {"4010", "4000", "5001"}},
                                          {"fees", {"6020", "6190", "5603"}},
                                          {"cash", {"1050", "1000", "1001"}},
                                          {"bank", {"1000", "1002"}}}};
  std::array<std::string, 6> id;
  for (size_t i = 0; i < roles.size(); ++i) {
    const ledger::Account* a = FirstActive(book, roles[i].codes);
    if (!a) return std::unexpected(V("err.square_accounts", roles[i].name));
    id[i] = a->id;
  }
  const std::string &income = id[0], &tax = id[1], &refund = id[2], &fees = id[3], &cash = id[4], &bank = id[5];

  std::vector<BankTxn> out;
  for (const auto& [date, d] : data.Days) {
    const std::int64_t net = d.Collected + d.Fees - d.Cash;
    std::vector<Line> lines;
    std::int64_t debits = 0, credits = 0;
    auto add = [&](const std::string& acct, std::int64_t amount, std::string memo) {
      if (amount == 0) return;
      Line l{acct, 0, 0, std::move(memo)};
      if (amount > 0) {
        l.Debit = amount;
        debits += amount;
      } else {
        l.Credit = -amount;
        credits -= amount;
      }
      lines.push_back(std::move(l));
    };
    add(std::string(account), net, "Square 刷卡净额 card sales net of fees");
    add(cash, d.Cash, "现金收款 cash");
    add(fees, -d.Fees, "Square 手续费 processing fees");
    add(income, -(d.NetSales + d.GiftCard + d.Tip), "销售额（含小费、礼品卡）sales incl. tips & gift cards");
    add(tax, -d.Tax, "代收销售税 sales tax");
    add(refund, -d.Refunds, "部分退款 partial refunds");
    if (debits != credits) add(income, -(debits - credits), "差额待查 unexplained difference");
    BankTxn t;
    t.Date = date;
    t.Amount = net;
    t.Desc = fmt::format("Square {} 笔销售 sales (gross {}, fees {})", d.Count, fmtC(d.Collected), fmtC(-d.Fees));
    t.Payee = "Square";
    t.Fit = "sq-day:" + date;
    t.Kind = "square_day";
    t.Lines = std::move(lines);
    out.push_back(std::move(t));
  }
  for (const auto& [dep, d] : data.Deposits) {
    BankTxn t;
    t.Date = d.Date;
    t.Amount = -d.Amt;
    t.Desc = "Square 转入银行 transfer to bank #" + dep;
    t.Payee = "Square";
    t.Fit = "sq-dep:" + dep;
    t.Kind = "square_deposit";
    t.Lines = {Line{bank, d.Amt, 0, ""}, Line{std::string(account), 0, d.Amt, ""}};
    out.push_back(std::move(t));
  }
  return out;
}

base::Result<ParsedStatement> ParseAIStatement(std::string_view text) {
  ParsedStatement ps;
  ps.Format = "pdf-ai";
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::unexpected(ErrUnreadable());
  // The project's reader refuses text nested deeper than any statement:
  // amounts and balances are written out again below, once per level.
  auto parsed = base::json::parse(text.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::unexpected(ErrUnreadable());
  const Json& j = *parsed;

  bool bad = false;
  if (auto it = j.find("opening_balance"); it != j.end()) ps.Opening = Balance(*it);
  if (auto it = j.find("closing_balance"); it != j.end()) ps.Closing = Balance(*it);
  ps.Start = ParseDate(TextOf(j, "period_start", bad)).first;
  ps.End = ParseDate(TextOf(j, "period_end", bad)).first;
  auto list = j.find("transactions");
  if (list != j.end() && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(ErrUnreadable());
    for (const Json& item : *list) {
      if (item.is_null()) continue;
      if (!item.is_object()) return std::unexpected(ErrUnreadable());
      std::string date = TextOf(item, "date", bad);
      std::string desc = TextOf(item, "description", bad);
      if (bad) break;
      auto amount = item.find("amount");
      std::string s = amount == item.end() ? std::string() : ValueText(*amount);
      if (s == "null") s.clear();
      auto [day, dated] = ParseDate(date);
      auto [cents, ok] = s.empty() ? std::pair<std::int64_t, bool>{0, false} : ParseAmount(s);
      // A line the reader cannot use is named, as a file's row is: never
      // left out unsaid.
      if (!dated || !ok) {
        if (ps.SkippedLines.size() < kMaxImportRows)
          ps.SkippedLines.push_back(
              Text(fmt::format("{} · {} · {}", Text(date, 30), Text(desc, 80), s.empty() ? "—" : Text(s, 30)), 160));
        continue;
      }
      if (cents == 0) continue;
      if (ps.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
      ps.Txns.push_back(Txn{day, cents, std::string(base::text::trim_space(desc)), "", "", 0});
    }
  }
  if (bad || ps.Txns.empty()) return std::unexpected(ErrUnreadable());
  ps.NeedsReview = true;
  return ps;
}

base::Result<ActionResult> importStatement(const Ctx& ctx, std::string_view raw) {
  const ledger::Book& book = ctx.book;
  ImportIn in;
  TRY(Decode(raw, in));
  if (!OneOf(in.DateOrder, "", "mdy", "dmy")) return std::unexpected(V("err.bad_request"));
  const ledger::Account* acct = book.Account(in.Account);
  if (!acct || !acct->active || (acct->type != "asset" && acct->type != "liability"))
    return std::unexpected(V("err.statement_account"));
  const bool card = acct->type == "liability";
  const bool pdf = base::text::ascii_lower(in.Filename).ends_with(".pdf") || in.Mime == "application/pdf";
  // Numeric dates are month first in the US and day first in the other
  // countries of the books, unless the file or the user says otherwise.
  const bool day_first = book.info().country != "US";

  ParsedStatement ps;
  Rows rows;
  std::vector<std::string> categories;
  std::string reading;  // the kept reading's token, answered to a preview
  if (in.Mapping) {
    const std::string data = TRY(detail::ReadBlob(ctx, in.Blob));
    auto read = ReadRows(data, in.Filename);
    if (!read) return std::unexpected(ReaderFailure(read.error()));
    rows = std::move(*read);
    // The date order picked in the preview is the mapping's, and is kept with it.
    if (!in.DateOrder.empty()) in.Mapping->DateOrder = in.DateOrder;
    auto mapped = ParseMapped(rows, *in.Mapping, day_first);
    if (!mapped) {
      if (mapped.error().find_validation() && !IsUnreadable(mapped.error())) return std::unexpected(mapped.error());
      return std::unexpected(Unreadable());
    }
    ps = std::move(mapped->Statement);
    categories = std::move(mapped->Categories);
  } else {
    base::Result<ParsedStatement> read = ParsedStatement{};
    if (!base::text::trim_space(in.AIText).empty()) {
      read = ParseAIStatement(in.AIText);
    } else {
      if (in.Blob.empty()) return std::unexpected(V("err.bad_request"));
      const std::string data = TRY(detail::ReadBlob(ctx, in.Blob));
      if (pdf) {
        if (!in.UseAI) return std::unexpected(V("err.pdf_needs_ai"));
        std::string reply;
        const bool asked = in.Reading.empty();
        if (!asked) {
          // The reading the preview showed, never the model asked again.
          auto kept = KeptReadings::Get().Find(book, in.Blob, in.Reading);
          if (!kept) return std::unexpected(V("err.reading_gone"));
          reply = std::move(*kept);
        } else {
          scan::Settings s = scan::GetSettings(book);
          if (s.Provider.empty() || s.Key.empty()) return std::unexpected(V("err.ai_not_set"));
          // The model is asked outside the request's hold on the book; the
          // account is looked up again afterwards.
          base::Result<std::string> answer = std::string();
          modules::RunOutside(ctx, [&] {
            answer = ai::Generate(s.Provider, s.Model, s.Key, StatementPrompt, {ai::InputFile{"application/pdf", data}},
                                  ai::kStatementAllowance);
          });
          if (!answer) return std::unexpected(scan::ModelFailure(answer.error()));
          acct = book.Account(in.Account);
          if (!acct || !acct->active || acct->type != (card ? "liability" : "asset"))
            return std::unexpected(modules::Conflict("account " + in.Account));
          reply = std::move(*answer);
        }
        read = ParseAIStatement(reply);
        // What the model answered is its own: said as such, not as a file
        // this program cannot read.
        if (!read && !IsTooManyRows(read.error()))
          return std::unexpected(scan::ModelUnreadable());
        if (read && asked && in.DryRun) reading = TRY(KeptReadings::Get().Keep(book, in.Blob, std::move(reply)));
        else if (read) reading = in.Reading;
      } else {
        read = ParseFile(data, in.Filename, card, DateReading{in.DateOrder, day_first});
      }
    }
    if (!read) return std::unexpected(ReaderFailure(read.error()));
    ps = std::move(*read);
  }

  // The transactions are made one at a time as their records are written:
  // what is kept of all of them until then is the rows themselves, their
  // identities and categories, and their date order.
  std::vector<BankTxn> square;  // a Square export's days and deposits, made whole
  std::vector<std::string> fits, cats;
  const bool by_rows = ps.Format != "square";
  if (!by_rows) {
    if (!ps.SquareSums) return std::unexpected(Unreadable());
    square = TRY(squareItems(book, acct->id, *ps.SquareSums));
    for (BankTxn& t : square) fits.push_back(std::move(t.Fit));
  } else {
    auto resolve = in.Mapping ? matchCategory(book, acct->id) : nullptr;
    ledger::StringMap<int> seen;
    seen.reserve(ps.Txns.size());
    fits.reserve(ps.Txns.size());
    if (resolve) cats.resize(ps.Txns.size());
    for (size_t i = 0; i < ps.Txns.size(); ++i) {
      Txn& t = ps.Txns[i];
      if (in.Flip) t.Amt = -t.Amt;
      int n = ++seen[fmt::format("{}|{}|{}", t.Date, t.Amt, base::text::lower(t.Desc))];
      fits.push_back(Text(t.Fit.empty() ? fitHash(acct->id, n, t) : t.Fit, 80));
      if (resolve && i < categories.size())
        if (std::string c = resolve(categories[i]); !c.empty() && c != acct->id) cats[i] = std::move(c);
    }
  }
  const size_t found = fits.size();
  if (found == 0) return std::unexpected(Unreadable());
  if (found > kMaxImportRows) return std::unexpected(ErrTooManyRows());
  auto date_of = [&](size_t i) -> const std::string& { return by_rows ? ps.Txns[i].Date : square[i].Date; };
  auto amount_of = [&](size_t i) -> std::int64_t { return by_rows ? ps.Txns[i].Amt : square[i].Amount.cents; };
  auto desc_of = [&](size_t i) { return by_rows ? Text(ps.Txns[i].Desc, 300) : square[i].Desc; };
  // In date order, as found within a date.
  std::vector<std::uint32_t> order(found);
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return date_of(a) < date_of(b); });

  // What the account's other statements brought: their identities, and how
  // many of their lines fell on each day with each amount. A line of this
  // file that its identity does not match repeats one of those when the
  // same money came in another format, or the same file was read again and
  // worded otherwise (a model's reading): a possible duplicate, one for
  // each earlier line that no line of this file matched.
  std::unordered_set<std::string_view> known;
  std::map<std::pair<std::string_view, std::int64_t>, int> earlier;
  EachTxn(book, [&](const std::string&, const TxnView& v) {
    if (v.Account != acct->id) return;
    known.insert(v.Fit);
    ++earlier[{v.Date, v.Amount.cents}];
  });

  std::vector<bool> dup(found), possible(found);
  int fresh = 0, possibles = 0;
  std::int64_t total_in = 0, total_out = 0, sum = 0;
  for (size_t k = 0; k < found; ++k) {
    dup[k] = known.contains(fits[order[k]]);
    if (!dup[k]) continue;
    if (auto e = earlier.find({date_of(order[k]), amount_of(order[k])}); e != earlier.end() && e->second > 0)
      --e->second;
  }
  for (size_t k = 0; k < found; ++k) {
    if (!dup[k]) {
      auto e = earlier.find({date_of(order[k]), amount_of(order[k])});
      possible[k] = e != earlier.end() && e->second > 0;
      if (possible[k]) --e->second;
    }
    possibles += possible[k];
    if (!dup[k]) ++fresh;
    std::int64_t a = amount_of(order[k]);
    if (a > 0) total_in += a;
    if (a < 0) total_out -= a;
    sum += a;
  }

  Statement st;
  st.ID = TRY(store::NewID());
  st.Account = acct->id;
  st.Filename = Text(in.Filename, 200);
  st.Blob = in.Blob;
  st.Mime = Text(in.Mime, 100);
  st.Format = ps.Format;
  st.Start = ps.Start.empty() ? date_of(order.front()) : ps.Start;
  st.End = ps.End.empty() ? date_of(order.back()) : ps.End;
  if (ps.Opening) st.Opening = *ps.Opening;
  if (ps.Closing) st.Closing = *ps.Closing;
  st.Imported = ctx.now.local().date();
  st.Count = fresh;
  st.Dups = static_cast<int>(found) - fresh;

  Json preview = Json::array();
  for (size_t k = 0; k < found && k < kPreviewRows; ++k)
    preview.push_back(
        PrevJson(Prev{date_of(order[k]), desc_of(order[k]), amount_of(order[k]), dup[k], possible[k]}));

  Json reply = Json::object();
  reply["account"] = acct->code + " " + acct->zh;
  // A file in another currency than the book's is imported as it is: the page says so.
  if (!ps.Currency.empty()) reply["currency"] = ps.Currency;
  if (ps.Opening && ps.Closing) {
    std::int64_t s = card ? -sum : sum;
    reply["balance_check"] = *ps.Opening + s == *ps.Closing;
  }
  if (ps.Closing) reply["closing"] = Money(*ps.Closing);
  if (!ps.DateOrder.empty()) {
    reply["date_order"] = ps.DateOrder;
    reply["date_order_by"] = ps.DateOrderBy;
  }
  reply["duplicates"] = st.Dups;
  reply["end"] = st.End;
  reply["flipped"] = ps.Flipped;
  reply["format"] = ps.Format;
  reply["found"] = static_cast<int>(found);
  reply["needs_review"] = ps.NeedsReview;
  reply["new"] = fresh;
  if (ps.Opening) reply["opening"] = Money(*ps.Opening);
  reply["possible_duplicates"] = possibles;
  reply["preview"] = std::move(preview);
  if (!reading.empty()) reply["reading"] = reading;
  reply["skipped"] = static_cast<int>(ps.Skipped.size() + ps.SkippedLines.size());
  Json skipped_rows = Json::array(), skipped_lines = Json::array();
  for (size_t i = 0; i < ps.Skipped.size() && i < kSkippedListed; ++i) skipped_rows.push_back(ps.Skipped[i]);
  for (size_t i = 0; i < ps.SkippedLines.size() && i < kSkippedListed; ++i) skipped_lines.push_back(ps.SkippedLines[i]);
  if (!skipped_lines.empty()) reply["skipped_lines"] = std::move(skipped_lines);
  reply["skipped_rows"] = std::move(skipped_rows);
  reply["start"] = st.Start;

  ActionResult out;
  if (!in.DryRun) {
    reply["statement"] = st.ID;
    out.ops.push_back(TRY(Put("statement", st.ID, st)));
    if (in.Mapping) {
      auto maps = TRY(saveSheetMap(book, rows, in.Filename, *in.Mapping));
      for (auto& op : maps) out.ops.push_back(std::move(op));
    }
    out.ops.reserve(out.ops.size() + static_cast<size_t>(fresh));
    const std::string kind = ps.Format == "paypal" ? "paypal" : "bank";
    for (size_t k = 0; k < found; ++k) {
      if (dup[k]) continue;
      const size_t i = order[k];
      BankTxn t;
      if (by_rows) {
        Txn& row = ps.Txns[i];
        t.Date = std::move(row.Date);
        t.Amount = row.Amt;
        t.Fee = row.Fee;
        t.Desc = Text(row.Desc, 300);
        t.Payee = Text(row.Payee, 120);
        t.Kind = kind;
        if (!cats.empty() && !cats[i].empty()) {
          t.Category = std::move(cats[i]);
          t.Source = "manual";
        }
      } else {
        t = std::move(square[i]);
      }
      t.Fit = std::move(fits[i]);
      t.ID = TRY(store::NewID());
      t.Statement = st.ID;
      t.Account = acct->id;
      t.Status = "new";
      out.ops.push_back(PutTxn(t));
    }
  }
  reply["total_in"] = Money(total_in);
  reply["total_out"] = Money(total_out);
  out.result = std::move(reply);
  return out;
}

void Register(modules::Registry& r) {
  detail::WarmPatterns();
  RegisterViews();

  r.RegisterKind(Kind{"statement", {}, readOnly, noDelete, nullptr});
  r.RegisterKind(Kind{"banktxn", {}, readOnly, noDelete, nullptr});
  r.RegisterAction(Action{"bank_import", {}, importStatement});
  r.RegisterAction(Action{"bank_post", {}, bankPost});
  r.RegisterAction(Action{"bank_match", {}, bankMatch});
  r.RegisterAction(Action{"bank_exclude", {}, bankExclude});
  r.RegisterAction(Action{"bank_undo", {}, bankUndo});
  r.RegisterAction(Action{"bank_update", {}, bankUpdate});
  r.RegisterAction(Action{"bank_bulk", {}, bankBulk});
  r.RegisterAction(Action{"statement_delete", {}, statementDelete});
  r.RegisterAction(Action{"bank_reclassify", {}, bankReclassify});
  r.RegisterAction(Action{"bank_invoice", {}, bankInvoice});
  r.RegisterAction(Action{"money_account_add", {}, moneyAccountAdd});
  r.RegisterAction(Action{"money_account_manage", {}, moneyAccountManage});
  r.RegisterCalc(Calc{"bank_accounts", {}, [](const Ctx& c, const Query&) { return bankAccounts(c.book); }});
  r.RegisterCalc(Calc{"bank_list", {}, [](const Ctx& c, const Query& q) { return bankList(c.book, q); }});
  r.RegisterCalc(Calc{"bank_statements", {}, [](const Ctx& c, const Query&) { return bankStatements(c.book); }});
  r.RegisterCalc(Calc{"bank_uncategorized", {}, [](const Ctx& c, const Query&) { return bankUncategorized(c.book); }});

  detail::RegisterJournal(r);
  detail::RegisterSheetMaps(r);
}

}  // namespace qv::modules::bank
