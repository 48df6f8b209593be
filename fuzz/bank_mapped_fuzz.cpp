// Sheets read with a user's column mapping: the first 12 bytes of the input
// choose the mapping (columns from -2 to past the widest row, header row,
// sign and date order, some of them outside what is allowed) and the rest is
// the sheet as a CSV file, read as uploads are. The reader fails only as its check or as
// unreadable, and what it reads are dated, non-zero, described transactions
// with one category text each.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/text.h"
#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/sheetmap.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank mapped: %s\n", why);
  std::abort();
}

// "YYYY-MM-DD" by shape; the readers' own range of years is theirs to keep.
static bool isoDate(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 12;
  if (size < kHead) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + kHead, size - kHead);
  auto rows = bank::ReadRows(text, "sheet.csv");
  if (!rows) return 0;
  std::size_t widest = 0;
  for (const auto& r : *rows) widest = std::max(widest, r.size());

  // A column byte picks -2, -1, 0 .. widest (one past the last) in turn.
  auto col = [&](std::uint8_t b) { return static_cast<int>(b % (widest + 3)) - 2; };
  bank::SheetMap m;
  m.HeaderRow = static_cast<int>(data[0] % 8) - 2;
  m.Date = col(data[1]);
  m.Payee = col(data[2]);
  m.Amount = col(data[3]);
  m.Out = col(data[4]);
  m.In = col(data[5]);
  m.Memo = col(data[6]);
  m.Category = col(data[7]);
  static const std::array<const char*, 4> signs{"", "in_positive", "out_positive", "positive"};
  static const std::array<const char*, 5> orders{"", "auto", "mdy", "dmy", "ymd"};
  m.Sign = signs[data[8] % signs.size()];
  m.DateOrder = orders[data[9] % orders.size()];

  auto checked = m.check(widest);
  auto got = bank::ParseMapped(*rows, m);
  if (!got) {
    if (!checked) {
      if (got.error().message() != checked.error().message()) fail("another failure than the check's");
    } else if (!bank::IsUnreadable(got.error()) && !bank::IsTooManyRows(got.error())) {
      fail("failure other than unreadable");
    }
    return 0;
  }
  if (!checked) fail("read with a mapping the check refuses");
  if (got->Statement.Format != "sheet") fail("format");
  if (got->Categories.size() != got->Statement.Txns.size()) fail("one category per transaction");
  for (const auto& t : got->Statement.Txns) {
    if (!isoDate(t.Date)) fail("date");
    if (t.Amt == 0) fail("zero amount");
    if (t.Desc.empty() || !qv::base::text::valid_utf8(t.Desc)) fail("description");
  }
  return 0;
}
