// Saved sheet mappings: the record, the preview with its guesses, the mapped
// reader and the storing of a mapping.
#include "internal/modules/bank/sheetmap.h"

#include <algorithm>
#include <array>
#include <memory>

#include "internal/base/crypto.h"
#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"
#include "internal/modules/bank/internal.h"
#include "internal/modules/bank/journal.h"
#include "internal/modules/util.h"
#include "internal/store/store.h"

namespace qv::modules::bank {
namespace {

using base::Json;
namespace text = base::text;

constexpr size_t kHeaderRows = 11;   // a header further down is not guessed
constexpr size_t kPreviewRows = 30;  // rows the preview shows
constexpr size_t kNameLimit = 120;

size_t Widest(const Rows& rows) {
  size_t w = 0;
  for (const auto& r : rows) w = std::max(w, r.size());
  return w;
}

std::string_view Cell(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.size()) return {};
  return text::trim_space(row[static_cast<size_t>(col)]);
}

// The record routes' own id form: a record with any other id could not be
// addressed there, so could never be forgotten.
bool RecordID(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

struct Role {
  int SheetMap::*column;
  std::vector<std::string_view> words;
};

// In order of preference: a cell goes to the first role without a column
// whose word it contains.
const std::array<Role, 7>& Roles() {
  static const std::array<Role, 7> roles{{
      {&SheetMap::Date, {"date", "日期", "時間", "时间"}},
      {&SheetMap::Out, {"支出", "debit", "withdraw", "expense", "out", "付款", "花费", "花費"}},
      {&SheetMap::In, {"收入", "credit", "deposit", "income", "in", "收款"}},
      {&SheetMap::Amount, {"amount", "金额", "金額", "total"}},
      {&SheetMap::Payee,
       {"payee", "merchant", "vendor", "description", "商家", "对象", "對象", "摘要", "名称", "名稱", "店"}},
      {&SheetMap::Category, {"category", "类别", "類別", "分类", "分類", "科目"}},
      {&SheetMap::Memo, {"memo", "note", "备注", "備註", "说明", "說明"}},
  }};
  return roles;
}

std::int64_t Magnitude(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

// ---- record -------------------------------------------------------------------------

void SheetMap::bind(base::json::Fields& f) {
  f("id", ID)("sig", Sig)("name", Name)("header_row", HeaderRow)("date", Date)("payee", Payee)("amount", Amount)(
      "sign", Sign)("out", Out)("in", In)("memo", Memo)("category", Category)("date_order", DateOrder);
}

base::Status read_value(const Json& j, SheetMap& out) { return ledger::ReadNested(j, out); }

void to_json(Json& j, const SheetMap& v) {
  j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.emplace_back("id", v.ID);
  o.emplace_back("sig", v.Sig);
  o.emplace_back("name", v.Name);
  o.emplace_back("header_row", v.HeaderRow);
  o.emplace_back("date", v.Date);
  o.emplace_back("payee", v.Payee);
  o.emplace_back("amount", v.Amount);
  o.emplace_back("sign", v.Sign);
  o.emplace_back("out", v.Out);
  o.emplace_back("in", v.In);
  o.emplace_back("memo", v.Memo);
  o.emplace_back("category", v.Category);
  o.emplace_back("date_order", v.DateOrder);
}

base::Status SheetMap::check(std::size_t widest) const {
  const auto last = static_cast<std::int64_t>(widest) - 1;
  for (int col : {Date, Payee, Amount, Out, In, Memo, Category})
    if (col < -1 || col > last) return std::unexpected(V("err.sheet_columns"));
  // Saving the mapping reads its header row: one before the first is none.
  if (HeaderRow < -1) return std::unexpected(V("err.sheet_columns"));
  if (Date < 0 || (Amount < 0 && Out < 0 && In < 0)) return std::unexpected(V("err.sheet_need_date_amount"));
  if (!OneOf(Sign, "", "in_positive", "out_positive") || !OneOf(DateOrder, "", "auto", "mdy", "dmy"))
    return std::unexpected(V("err.bad_request"));
  return {};
}

// ---- guesses ------------------------------------------------------------------------

std::string headerSig(const std::vector<std::string>& cells) {
  std::string joined;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) joined.push_back('|');
    joined += hkey(cells[i]);
  }
  base::Bytes digest = base::sha1(base::as_bytes(joined));
  return base::hex_encode(std::span(digest).first(8));
}

int guessHeader(const Rows& rows) {
  for (size_t r = 0; r < rows.size() && r < kHeaderRows; ++r) {
    int words = 0;
    bool values = false;
    for (const auto& raw : rows[r]) {
      std::string_view c = text::trim_space(raw);
      if (c.empty()) continue;
      if (ParseAmount(c).second || ParseDate(c).second) values = true;
      else ++words;
    }
    if (words >= 2 && !values) return static_cast<int>(r);
  }
  return -1;
}

SheetMap guessColumns(const std::vector<std::string>& cells) {
  SheetMap m;
  for (size_t c = 0; c < cells.size(); ++c) {
    std::string t = text::lower(text::trim_space(cells[c]));
    for (const Role& role : Roles()) {
      int& col = m.*role.column;
      if (col >= 0) continue;
      if (std::ranges::any_of(role.words, [&t](std::string_view w) { return t.find(w) != std::string::npos; })) {
        col = static_cast<int>(c);
        break;
      }
    }
  }
  if (m.Out >= 0 || m.In >= 0) m.Amount = -1;
  return m;
}

std::pair<std::string, bool> mappedDate(std::string_view s, std::string_view order) {
  if (order == "dmy") {
    for (char sep : {'/', '.', '-'}) {
      std::vector<std::string> parts = text::split(s, sep);
      if (parts.size() != 3 || parts[0].size() > 2) continue;
      // Day and month exchanged, then read month first.
      return ParseDate(parts[1] + "/" + parts[0] + "/" + parts[2]);
    }
  }
  return ParseDate(s);
}

// ---- reading ------------------------------------------------------------------------

base::Result<MappedSheet> ParseMapped(const Rows& rows, const SheetMap& m, bool day_first_by_default) {
  TRY(m.check(Widest(rows)));
  MappedSheet out;
  out.Statement.Format = "sheet";
  const bool negate = m.Sign == "out_positive";
  const size_t first = m.HeaderRow < 0 ? 0 : static_cast<size_t>(m.HeaderRow) + 1;
  DateVote vote;
  for (size_t i = first; i < rows.size(); ++i) vote.See(Cell(rows[i], m.Date));
  const NumericDateOrder order =
      vote.Decide(DateReading{m.DateOrder == "auto" ? std::string() : m.DateOrder, day_first_by_default});
  out.Statement.DateOrder = order.Order;
  out.Statement.DateOrderBy = order.By;
  const std::string_view read_as = order.Order.empty() ? std::string_view("auto") : order.Order;
  for (size_t i = first; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto [date, date_ok] = mappedDate(Cell(row, m.Date), read_as);
    if (!date_ok) {
      if (holdsSomething(row)) out.Statement.Skipped.push_back(i + 1);
      continue;
    }

    std::int64_t amount = 0;
    bool ok = false, unreadable = false;
    if (m.Amount >= 0) {
      auto [v, read] = ParseAmount(Cell(row, m.Amount));
      amount = negate ? -v : v;
      ok = read;
      unreadable = !read;
    } else {
      auto [in, in_ok] = ParseAmount(Cell(row, m.In));
      auto [out_v, out_ok] = ParseAmount(Cell(row, m.Out));
      amount = (in_ok ? Magnitude(in) : 0) - (out_ok ? Magnitude(out_v) : 0);
      ok = (in_ok && in != 0) || (out_ok && out_v != 0);
      unreadable = !ok && (!in_ok || !out_ok);
    }
    if (unreadable) out.Statement.Skipped.push_back(i + 1);
    if (!ok || amount == 0) continue;
    if (out.Statement.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());

    std::string payee(Cell(row, m.Payee));
    std::string desc(text::trim_space(payee + " " + std::string(Cell(row, m.Memo))));
    if (desc.empty()) desc = "\u2014";
    Txn t;
    t.Date = std::move(date);
    t.Amt = amount;
    t.Desc = std::move(desc);
    t.Payee = std::move(payee);
    out.Statement.Txns.push_back(std::move(t));
    out.Categories.emplace_back(Cell(row, m.Category));
  }
  if (out.Statement.Txns.empty()) return std::unexpected(ErrUnreadable());
  return out;
}

base::Result<std::vector<Op>> saveSheetMap(const ledger::Book& book, const Rows& rows, std::string_view filename,
                                           const SheetMap& mapping) {
  if (mapping.HeaderRow < 0 || static_cast<size_t>(mapping.HeaderRow) >= rows.size()) return std::vector<Op>{};
  SheetMap m = mapping;
  m.Sig = headerSig(rows[static_cast<size_t>(m.HeaderRow)]);
  std::string id;
  for (const auto& stored : ledger::RecAll<SheetMap>(book, "sheetmap"))
    if (stored.Sig == m.Sig && stored.HeaderRow == m.HeaderRow) id = stored.ID;
  if (id.empty()) id = RecordID(m.ID) ? m.ID : TRY(store::NewID());
  m.ID = id;
  m.Name = Text(filename, kNameLimit);
  return std::vector<Op>{TRY(Put("sheetmap", id, m))};
}

std::function<std::string(std::string_view)> matchCategory(const ledger::Book& book, std::string_view own) {
  auto resolve = std::make_shared<const Resolver>(book);
  return [resolve, &book, own = std::string(own)](std::string_view category) -> std::string {
    if (text::trim_space(category).empty()) return {};
    std::string id = (*resolve)(category);
    const ledger::Account* a = id.empty() ? nullptr : book.Account(id);
    if (!a || a->id == own || !OneOf(a->type, "income", "expense", "asset", "liability", "equity")) return {};
    return id;
  };
}

// ---- preview ------------------------------------------------------------------------

base::Result<Json> sheetPreview(const Ctx& ctx, const Query& q) {
  auto first = [&q](std::string_view name) {
    auto it = q.find(name);
    return it == q.end() || it->second.empty() ? std::string() : it->second.front();
  };
  const std::string blob = first("blob");
  if (blob.empty()) return std::unexpected(V("err.bad_request"));
  const std::string data = TRY(detail::ReadBlob(ctx, blob));
  auto rows = ReadRows(data, first("filename"));
  if (!rows && (IsTooManyRows(rows.error()) || IsEncoding(rows.error()))) return std::unexpected(rows.error());
  if (!rows || rows->empty()) return std::unexpected(ErrUnreadable());

  const int h = guessHeader(*rows);
  SheetMap mapping;
  bool saved = false;
  if (h >= 0) {
    const std::string sig = headerSig((*rows)[static_cast<size_t>(h)]);
    for (auto& stored : ledger::RecAll<SheetMap>(ctx.book, "sheetmap"))
      if (stored.Sig == sig && stored.HeaderRow == h) {
        mapping = std::move(stored);
        saved = true;
        break;
      }
    if (!saved) mapping = guessColumns((*rows)[static_cast<size_t>(h)]);
  }
  mapping.HeaderRow = h;

  Json shown = Json::array();
  for (size_t i = 0; i < rows->size() && i < kPreviewRows; ++i) shown.push_back((*rows)[i]);
  return Json{{"columns", Widest(*rows)},
              {"mapping", mapping},
              {"rows", std::move(shown)},
              {"saved", saved},
              {"total_rows", rows->size()}};
}

namespace detail {

void RegisterSheetMaps(modules::Registry& r) {
  // Mappings are written only by imports; the user may forget one.
  r.RegisterKind(Kind{"sheetmap", {}, readOnly, nullptr, nullptr});
  r.RegisterCalc(Calc{"sheet_preview", {}, sheetPreview});
}

}  // namespace detail

}  // namespace qv::modules::bank
