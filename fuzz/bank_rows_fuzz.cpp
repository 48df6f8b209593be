// Uploaded statement files to rows: whatever the bytes and the name, reading
// fails cleanly (unreadable, too long, or in an encoding it does not know) or
// gives rows within the cell caps; delimited text gives valid UTF-8 cells.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/named_input.h"
#include "internal/base/text.h"
#include "internal/modules/bank/parse.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank rows: %s\n", why);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto in = split_named(data, size);
  auto rows = bank::ReadRows(in.data, in.name);
  if (!rows) {
    if (!bank::IsUnreadable(rows.error()) && !bank::IsTooManyRows(rows.error()) && !bank::IsEncoding(rows.error()))
      fail("failure other than the common one");
    return 0;
  }
  bool text = !in.data.starts_with("PK\x03\x04") && !qv::base::text::has_suffix(qv::base::text::ascii_lower(in.name), ".xlsx") &&
              !qv::base::text::has_suffix(qv::base::text::ascii_lower(in.name), ".xlsm");
  std::size_t total = 0;
  for (const auto& row : *rows) {
    if (row.size() > bank::kMaxRowCells) fail("row past the cell cap");
    total += row.size() + 1;
    if (text && row.empty()) fail("empty row from text");
    for (const auto& cell : row)
      if (text && !qv::base::text::valid_utf8(cell)) fail("cell not UTF-8");
  }
  if (total > bank::kMaxFileCells) fail("file past the cell cap");
  return 0;
}
