// The bills that the WeChat Pay and Alipay apps export: account details
// above a header row of Chinese column titles, one payment per row.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/base/text.h"
#include "internal/modules/bank/parse.h"

namespace qv::modules::bank {

namespace text = base::text;

namespace {

constexpr std::string_view kTime = "交易时间";
constexpr std::string_view kDirection = "收/支";
constexpr std::string_view kIncome = "收入";
constexpr std::string_view kExpense = "支出";

// Of the rows counted as neither money in nor out ("不计收支" in Alipay,
// "/" in WeChat Pay), those that move money between the wallet's balance
// and a bank card: -1 out of the balance (a withdrawal), +1 into it (a
// top-up), 0 for the rest (moves inside the wallet, a card repayment paid
// straight from a bank card).
int balanceMove(std::string_view category, std::string_view goods) {
  auto says = [&](std::string_view word) {
    return category.find(word) != std::string_view::npos || goods.find(word) != std::string_view::npos;
  };
  if (says("提现") || says("转出到银行卡")) return -1;
  if (says("充值")) return 1;
  return 0;
}

// Trims the quote, tab, space and byte-order mark that the apps leave around
// cells, then any white space.
std::string_view trimCell(std::string_view s, bool bom) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view cut : {"\t", " ", "\"", bom ? "\xEF\xBB\xBF" : "\t"}) {
      while (s.starts_with(cut)) s.remove_prefix(cut.size()), again = true;
      while (s.ends_with(cut)) s.remove_suffix(cut.size()), again = true;
    }
  }
  return text::trim_space(s);
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, at)) {
    out.append(s.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
  return out.append(s.substr(at));
}

}  // namespace

std::string cnKey(std::string_view cell) {
  std::string k = replaceAll(replaceAll(trimCell(cell, true), "（", "("), "）", ")");
  std::erase(k, ' ');
  return k;
}

int cnWalletHeader(const Rows& rows) {
  const size_t searched = std::min<size_t>(rows.size(), 40);
  for (size_t r = 0; r < searched; ++r) {
    std::set<std::string> keys;
    for (const auto& c : rows[r]) keys.insert(cnKey(c));
    if (keys.contains(std::string(kTime)) && keys.contains(std::string(kDirection)) &&
        (keys.contains("金额") || keys.contains("金额(元)")))
      return static_cast<int>(r);
  }
  return -1;
}

base::Result<ParsedStatement> ParseCNWallet(const Rows& rows, int header) {
  if (header < 0 || static_cast<size_t>(header) >= rows.size()) return std::unexpected(ErrUnreadable());
  const auto& head = rows[static_cast<size_t>(header)];
  std::map<std::string, size_t> cols;
  for (size_t c = 0; c < head.size(); ++c) cols[cnKey(head[c])] = c;  // rightmost kept

  ParsedStatement st;
  st.Format = cols.contains("当前状态") ? "wechat" : "alipay";
  for (size_t r = static_cast<size_t>(header) + 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // A role's cell: the first of its keys with a column inside this row.
    // WeChat Pay writes "/" in a cell that has nothing to say: read as empty.
    auto cell = [&](std::initializer_list<std::string_view> keys) -> std::string {
      for (auto k : keys)
        if (auto it = cols.find(std::string(k)); it != cols.end() && it->second < row.size()) {
          std::string_view v = trimCell(row[it->second], false);
          return v == "/" ? std::string() : std::string(v);
        }
      return {};
    };
    auto [date, ok] = ParseDate(cell({kTime}));
    if (!ok) continue;
    std::string dir = cell({kDirection});
    int sign = dir == kIncome ? 1 : dir == kExpense ? -1 : 0;
    // The bank's statement shows the other half of a withdrawal or a top-up.
    if (sign == 0) sign = balanceMove(cell({"交易分类", "交易类型"}), cell({"商品说明", "商品"}));
    if (sign == 0) continue;
    std::string status = cell({"交易状态", "当前状态"});
    if (status.find("关闭") != std::string::npos || status.find("失败") != std::string::npos ||
        status.find("已全额退款") != std::string::npos)
      continue;
    auto [amt, aok] = ParseAmount(cell({"金额", "金额(元)"}));
    if (!aok || amt == 0) continue;
    if (st.Txns.size() == kMaxImportRows) return std::unexpected(ErrTooManyRows());
    Txn t;
    t.Date = std::move(date);
    t.Amt = sign < 0 ? -std::abs(amt) : std::abs(amt);
    t.Payee = cell({"交易对方"});
    std::string goods = cell({"商品说明", "商品"});
    std::string category = cell({"交易分类", "交易类型"});
    t.Desc = category.empty() || goods.empty() ? category + goods : category + " · " + goods;
    // The way of payment tells the user which card statement holds the same money.
    if (std::string method = cell({"收/付款方式", "支付方式"}); !method.empty()) t.Desc += " ［" + method + "］";
    if (status.find("退款") != std::string::npos) t.Desc += " （" + status + "）";
    t.Fit = cell({"交易订单号", "交易单号"});
    st.Txns.push_back(std::move(t));
  }
  if (st.Txns.empty()) return std::unexpected(ErrUnreadable());
  std::stable_sort(st.Txns.begin(), st.Txns.end(), [](const Txn& a, const Txn& b) { return a.Date < b.Date; });
  return st;
}

}  // namespace qv::modules::bank
