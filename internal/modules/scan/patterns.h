// The receipt readers' regular expressions, compiled once and only read
// afterwards, and a loop over matches. Internal to the package.
#pragma once

#include <re2/re2.h>

#include <array>
#include <string_view>
#include <vector>

namespace qv::scan::detail {

inline re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

struct Patterns {
  // Amounts.
  RE2 decimal{R"((\d{1,3}(?:[,\s]\d{3})+|\d+)[.,](\d{2})\b)"};
  RE2 whole{R"((?:NT\$|\$|¥|￥|RMB)?\s*(\d{1,3}(?:,\d{3})+|\d{1,7})\s*(?:元|圓|NTD|TWD)?)"};
  RE2 date_time{R"(\d{2,4}[-/.年]\d{1,2}[-/.月]\d{1,2}日?|\d{1,2}:\d{2}(:\d{2})?)"};
  // The total table, tried in this order, and the lines that never count.
  RE2 total_strong{R"((?i)grand\s*total|amount\s*due|balance\s*due|total\s*due|total\s*amount)"};
  RE2 total_zh{R"(价税合计|價稅合計|实付|實付|应付|應付|总计|總計|合计|合計|总额|總額|金額合計)"};
  // "Total" as recognition often misreads it too (0 for O, 1, I or | for L).
  RE2 total_plain{R"((?i)\bt[o0]t[a4](?:l\b|1\b|i\b|\|)|amount\s*paid)"};
  RE2 subtotal{R"((?i)sub\s*-?\s*total|小计|小計)"};
  // Lines that name a total but are none: what was saved or taken off.
  RE2 savings{R"((?i)\bsav(?:e|ed|ing|ings)\b|discount|coupon|markdown|优惠|優惠|折扣|折让|折讓|节省|節省|立减|立減)"};
  // A tip added on the slip, and the printed suggestions that are no tip paid.
  RE2 tip{R"((?i)\btips?\b|gratuity|小费|小費)"};
  // What was actually paid, after any discount: it beats the sum above it.
  RE2 paid_total{R"(实付|實付)"};
  RE2 suggested{R"((?i)suggest|guide|%)"};
  // On a card slip without a total word: the line of the amount charged.
  RE2 total_slip{R"((?i)^(?:sale|purchase|amount|amt|charge)\b)"};
  // Tax lines, and tax lines that are really totals.
  RE2 tax{R"((?i)\btax\b|sales\s*tax|\bgst\b|\bhst\b|\bpst\b|税额|稅額|營業稅|营业税|增值税)"};
  RE2 tax_total{R"((?i)total|合计|合計|总计|總計)"};
  // The amount and tax columns of a mainland VAT invoice's 合计 line.
  RE2 zh_sum{R"(合计|合計)"};
  RE2 vat_total{R"(价税合计|價稅合計)"};
  // Numbers that are never an amount: a percentage (a rate), the random code
  // and the business numbers of a Taiwan e-invoice.
  RE2 not_amount{
      R"(\d+(?:[.,]\d+)?\s*[%％]|(?:隨機碼|随机码)\s*[:：]?\s*\d{4}|(?:賣方|卖方|買方|买方|統編|统编|統一編號|统一编号)\s*[:：]?\s*\d{8})"};
  // A slip that shows the payment made: a masked card number, an approval,
  // the cash tendered and its change.
  RE2 paid{
      R"((?i)(?:[*xX•#]{2,}[ -]?){1,4}\d{4}\b|\bauth(?:orization)?\b\s*(?:#|no\b|code|:|\d)|\bapproved\b|\bapproval\b|\bcash\s*tend|\btendered\b|找零|实收|實收)"};
  RE2 change{R"((?i)\bchange\b)"};
  RE2 card{R"((?i)(?:[*xX•#]{2,}[ -]?){1,4}(\d{4})\b)"};
  // A Taiwan e-invoice proof: its heading or its random code.
  RE2 tw_invoice{R"(電子發票證明聯|电子发票证明联|隨機碼|随机码)"};
  // The vendor line.
  RE2 not_vendor{
      R"((?i)receipt|invoice|welcome|tel|phone|www|http|store\s*#|发票|發票|收据|收據|证明联|證明聯|电子|電子|统一|統一)"};
  RE2 vendor_chars{R"([^A-Za-z\p{Han}&' ])"};
  // Invoice numbers and the invoice word.
  RE2 invoice_zh{R"((?:发票号码|發票號碼)\s*[:：]?\s*(\d{8,20}))"};
  RE2 invoice_en{R"((?i)(?:invoice|inv|bill|order|receipt)\s*(?:no\.?|number|#)\s*[:#]?\s*([A-Z0-9-]{3,}))"};
  RE2 invoice_tw{R"(\b([A-Z]{2})-?(\d{8})\b)"};
  RE2 invoice_word{R"((?i)\binvoice\b)"};
  // Spaces between Chinese characters.
  RE2 han_space{R"((\p{Han}|[：:])[ \t]+(\p{Han}))"};

  std::array<const RE2*, 28> all() const {
    return {&decimal,    &whole,     &date_time,  &total_strong, &total_zh,     &total_plain, &subtotal,
            &savings,    &tip, &paid_total,       &suggested,  &total_slip,   &tax,          &tax_total,   &zh_sum, &vat_total,
            &not_amount, &paid,      &change,     &card,         &tw_invoice,   &not_vendor,  &vendor_chars,
            &invoice_zh, &invoice_en, &invoice_tw, &invoice_word, &han_space};
  }
};

const Patterns& P();

// Whether every pattern of the readers compiled, the date table's too.
bool AllCompiled();

// Calls f with the groups (whole match first) of every non-overlapping
// match of re in s, left to right.
template <class F>
void EachMatch(const RE2& re, std::string_view s, F&& f) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<size_t>(n));
  size_t pos = 0;
  while (pos <= s.size() && re.Match(Piece(s), pos, s.size(), RE2::UNANCHORED, g.data(), n)) {
    const size_t start = static_cast<size_t>(g[0].data() - s.data());
    const size_t end = start + g[0].size();
    f(static_cast<const re2::StringPiece*>(g.data()));
    // An empty match moves on by one byte so the loop always ends.
    pos = end > start ? end : end + 1;
  }
}

}  // namespace qv::scan::detail
