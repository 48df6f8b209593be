// Workbooks, the choice of reader for an uploaded statement, and the Square
// and PayPal exports.
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "internal/base/num.h"
#include "internal/base/text.h"
#include "internal/modules/bank/ascii.h"
#include "internal/modules/bank/parse.h"

namespace qv::modules::bank {

namespace text = base::text;

// ---- workbooks -------------------------------------------------------------------

int colIndex(std::string_view ref) {
  size_t i = 0;
  int col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    col = col * 26 + (ref[i] - 'A' + 1);
    if (col > 201) return -1;  // past column 200; also keeps long letter runs from overflowing
    ++i;
  }
  if (i == 0 || i == ref.size()) return -1;
  for (size_t k = i; k < ref.size(); ++k)
    if (!isDigit(ref[k])) return -1;
  return col - 1;
}

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

base::Result<std::string> zipMember(std::string_view archive, std::string_view name, std::size_t limit) {
  auto bad = [] { return std::unexpected(ErrUnreadable()); };
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    return bad();
  }
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(src);
    return bad();
  }
  // The first member in central-directory order with exactly that name: a
  // later duplicate must not shadow it.
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  zip_int64_t index = -1;
  for (zip_int64_t i = 0; i < count && index < 0; ++i) {
    const char* n = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (n != nullptr && name == n) index = i;
  }
  if (index < 0) return bad();

  zip_stat_t st;
  zip_stat_init(&st);
  std::size_t want = limit;
  if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (st.size > limit) return bad();
    want = static_cast<std::size_t>(st.size);
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0));
  if (!f) return bad();
  // Inflate no more than the member declares (and never past the limit): a
  // member holding more than it declares is refused, not read to its end.
  std::string out;
  out.reserve(std::min<std::size_t>(want, 1 << 20));
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < want) {
    std::size_t have = out.size(), step = std::min(kChunk, want - have);
    out.resize(have + step);
    zip_int64_t got = zip_fread(f.get(), out.data() + have, step);
    if (got < 0) return bad();
    out.resize(have + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  char extra;
  if (zip_fread(f.get(), &extra, 1) != 0) return bad();  // more than declared, or a read error
  return out;
}

namespace {

std::string_view localName(const char* qname) {
  std::string_view n(qname);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The text directly inside an element (its character data and CDATA).
std::string ownText(pugi::xml_node e) {
  std::string out;
  for (pugi::xml_node c : e.children())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

pugi::xml_node child(pugi::xml_node e, std::string_view local) {
  for (pugi::xml_node c : e.children())
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  return {};
}

// A rich string: its own `t`, then the `t` of each run `r`, in order.
// Phonetic runs and the other children are not the cell's text.
std::string richText(pugi::xml_node e) {
  std::string out;
  if (auto t = child(e, "t")) out = ownText(t);
  for (pugi::xml_node r : e.children())
    if (r.type() == pugi::node_element && localName(r.name()) == "r")
      if (auto t = child(r, "t")) out += ownText(t);
  return out;
}

bool parseXml(pugi::xml_document& doc, std::string& bytes) {
  // parse_ws_pcdata_single keeps a text of only spaces (`<t> </t>`).
  auto res = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                     pugi::encoding_auto);
  return static_cast<bool>(res);
}

}  // namespace

base::Result<Rows> readXLSX(std::string_view data) {
  std::vector<std::string> shared;
  if (auto ss = zipMember(data, "xl/sharedStrings.xml")) {
    pugi::xml_document doc;
    if (parseXml(doc, *ss))
      for (pugi::xml_node si : doc.document_element().children())
        if (si.type() == pugi::node_element && localName(si.name()) == "si") shared.push_back(richText(si));
  }

  auto sheet = zipMember(data, "xl/worksheets/sheet1.xml");
  if (!sheet) return std::unexpected(sheet.error());
  pugi::xml_document doc;
  if (!parseXml(doc, *sheet)) return std::unexpected(ErrUnreadable());

  Rows rows;
  std::size_t total = 0;
  for (pugi::xml_node sd : doc.document_element().children()) {
    if (sd.type() != pugi::node_element || localName(sd.name()) != "sheetData") continue;
    for (pugi::xml_node rowEl : sd.children()) {
      if (rowEl.type() != pugi::node_element || localName(rowEl.name()) != "row") continue;
      std::vector<std::string> row;
      for (pugi::xml_node c : rowEl.children()) {
        if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
        int col = colIndex(c.attribute("r").value());
        if (col < 0) continue;
        std::string_view type = c.attribute("t").value();
        std::string v;
        if (type == "inlineStr") {
          // Rich runs of an inline string are its text as much as in the table.
          if (auto is = child(c, "is")) v = richText(is);
        } else {
          if (auto ve = child(c, "v")) v = ownText(ve);
          if (type == "s")
            if (auto idx = base::atoi(v); idx && *idx >= 0 && static_cast<std::size_t>(*idx) < shared.size())
              v = shared[static_cast<std::size_t>(*idx)];
        }
        if (row.size() <= static_cast<std::size_t>(col)) row.resize(static_cast<std::size_t>(col) + 1);
        row[static_cast<std::size_t>(col)] = std::move(v);
      }
      total += row.size() + 1;
      if (total > kMaxFileCells) return std::unexpected(ErrUnreadable());
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// ---- choosing the reader -----------------------------------------------------------

namespace {

bool looksLikeOFX(std::string_view data, std::string_view filename) {
  std::string lname = text::ascii_lower(filename);
  for (std::string_view ext : {".ofx", ".qfx", ".qbo"})
    if (text::has_suffix(lname, ext)) return true;
  std::string_view head = data.substr(0, 400);
  size_t lead = 0;
  while (lead < head.size()) {
    auto [cp, n] = text::decode_rune(head, lead);
    if (!text::is_space(cp)) break;
    lead += n;
  }
  bool marked = findFold(head, "OFXHEADER", 0) != std::string_view::npos ||
                findFold(head.substr(lead), "<?XML", 0) == 0;
  return marked && findFold(data, "<OFX", 0) != std::string_view::npos;
}

}  // namespace

base::Result<ParsedStatement> ParseFile(std::string_view data, std::string_view filename, bool card) {
  if (looksLikeOFX(data, filename)) {
    auto st = TRY(ParseOFX(data));
    if (card) st.Card = true;  // the closing balance keeps the file's sign
    return st;
  }
  auto rows = TRY(ReadRows(data, filename));
  if (int h = cnWalletHeader(rows); h >= 0) return ParseCNWallet(rows, h);
  if (isSquare(rows)) return ParseSquare(rows);
  if (isPayPal(rows)) return ParsePayPal(rows);
  return ParseCSV(rows, card);
}

// ---- Square and PayPal -------------------------------------------------------------

namespace {

// Header keys of row 0 to columns; the rightmost of equal keys keeps it.
std::map<std::string, size_t> keyMap(const Rows& rows) {
  std::map<std::string, size_t> m;
  for (size_t c = 0; c < rows[0].size(); ++c) m[norm(rows[0][c])] = c;
  return m;
}

bool hasKeys(const Rows& rows, std::initializer_list<std::string_view> keys) {
  if (rows.empty()) return false;
  auto m = keyMap(rows);
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return m.contains(std::string(k)); });
}

struct Cells {
  const std::map<std::string, size_t>& map;
  const std::vector<std::string>& row;
  std::string_view operator()(const std::string& key) const {
    auto it = map.find(key);
    if (it == map.end() || it->second >= row.size()) return {};
    return row[it->second];
  }
};

}  // namespace

bool isSquare(const Rows& rows) { return hasKeys(rows, {"grosssales", "nettotal", "fees"}); }

base::Result<ParsedStatement> ParseSquare(const Rows& rows) {
  if (rows.empty()) return std::unexpected(ErrUnreadable());
  const auto map = keyMap(rows);
  SquareData data;
  // Sums of many large rows can pass the range of cents: such a file is refused.
  bool overflow = false;
  auto add = [&](std::int64_t& into, std::int64_t v) {
    if (__builtin_add_overflow(into, v, &into)) overflow = true;
  };
  for (size_t r = 1; r < rows.size(); ++r) {
    Cells cell{map, rows[r]};
    auto amount = [&](const char* key) {
      auto [v, ok] = ParseAmount(cell(key));
      return ok ? v : 0;
    };
    auto [date, ok] = ParseDate(cell("date"));
    if (!ok) continue;
    SquareDay& d = data.Days[date];
    add(d.NetSales, amount("netsales"));
    add(d.GiftCard, amount("giftcardsales"));
    add(d.Tax, amount("tax"));
    add(d.Tip, amount("tip"));
    add(d.Refunds, amount("partialrefunds"));
    add(d.Collected, amount("totalcollected"));
    add(d.Cash, amount("cash"));
    add(d.Fees, amount("fees"));
    add(d.NetTotal, amount("nettotal"));
    ++d.Count;
    std::string id(text::trim_space(cell("depositid")));
    if (!id.empty()) {
      auto [it, fresh] = data.Deposits.try_emplace(id);
      SquareDeposit& dep = it->second;
      if (fresh) {
        auto [dd, dok] = ParseDate(cell("depositdate"));
        dep.Date = dok ? dd : date;
      }
      // Cash sales are not paid out.
      add(dep.Amt, amount("nettotal") - amount("cash"));
      ++dep.Count;
    }
    if (overflow) return std::unexpected(ErrUnreadable());
  }
  if (data.Days.empty()) return std::unexpected(ErrUnreadable());
  ParsedStatement st;
  st.Format = "square";
  st.SquareSums = std::move(data);
  return st;
}

bool isPayPal(const Rows& rows) {
  return hasKeys(rows, {"gross", "fee", "net"}) &&
         (hasKeys(rows, {"transactionid"}) || hasKeys(rows, {"status"}));
}

base::Result<ParsedStatement> ParsePayPal(const Rows& rows) {
  if (rows.empty()) return std::unexpected(ErrUnreadable());
  const auto map = keyMap(rows);
  ParsedStatement st;
  st.Format = "paypal";
  std::optional<std::int64_t> closing;
  for (size_t r = 1; r < rows.size(); ++r) {
    Cells raw{map, rows[r]};
    auto cell = [&](const char* key) { return std::string(text::trim_space(raw(key))); };
    auto [date, ok] = ParseDate(cell("date"));
    if (!ok) continue;
    std::string status = text::lower(cell("status"));
    if (!status.empty() && status != "completed") continue;
    std::string currency = cell("currency");
    if (!currency.empty() && currency != "USD") continue;
    auto [net, nok] = ParseAmount(cell("net"));
    auto [fee, fok] = ParseAmount(cell("fee"));
    if (!nok || !fok || (net == 0 && fee == 0)) continue;
    Txn t;
    t.Date = std::move(date);
    t.Amt = net;
    t.Fee = fee;
    t.Desc = std::string(text::trim_space(cell("type") + " " + cell("name")));
    if (std::string item = cell("itemtitle"); !item.empty()) t.Desc += " \xC2\xB7 " + item;  // " · "
    t.Payee = cell("name");
    t.Fit = cell("transactionid");
    st.Txns.push_back(std::move(t));
    if (std::string bal = cell("balance"); !bal.empty())
      if (auto [b, bok] = ParseAmount(bal); bok) closing = b;
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  std::stable_sort(st.Txns.begin(), st.Txns.end(), [](const Txn& a, const Txn& b) { return a.Date < b.Date; });
  st.Closing = closing;
  return st;
}

}  // namespace qv::modules::bank
