// Journal files from other bookkeeping software: whatever the bytes and the
// name, the rows read as a known layout or as "unknown" with its one
// problem; every entry has a real date and lines with sides that are never
// negative and never both empty; header keys are valid UTF-8 and stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/named_input.h"
#include "internal/base/text.h"
#include "internal/modules/bank/journal.h"
#include "internal/modules/bank/parse.h"

namespace bank = qv::modules::bank;

[[noreturn]] static void fail(const char* why) {
  std::fprintf(stderr, "bank journal: %s\n", why);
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
  auto in = split_named(data, size);
  auto rows = bank::ReadRows(in.data, in.name);
  if (!rows) return 0;
  for (std::size_t r = 0; r < rows->size() && r < 40; ++r)
    for (const auto& cell : (*rows)[r]) {
      std::string k = bank::hkey(cell);
      if (!qv::base::text::valid_utf8(k)) fail("header key not UTF-8");
      if (bank::hkey(k) != k) fail("header key changes when keyed again");
    }

  auto p = bank::ParseJournal(*rows);
  if (p.Layout == "unknown") {
    if (!p.Entries.empty() || p.Problems != std::vector<std::string>{"no_header"}) fail("unknown layout with entries");
    return 0;
  }
  if (p.Layout != "journal" && p.Layout != "template" && p.Layout != "transactions") fail("layout name");
  std::int64_t last = 0;
  for (const auto& e : p.Entries) {
    if (e.Row < 2 || e.Row < last || static_cast<std::size_t>(e.Row) > rows->size()) fail("entry row out of order");
    last = e.Row;
    if (!isoDate(e.Date)) fail("entry date");
    if (e.Lines.empty()) fail("entry without lines");
    if (p.Layout == "transactions" && e.Lines.size() != 2) fail("a listed amount is two lines");
    for (const auto& l : e.Lines) {
      if (l.Debit < 0 || l.Credit < 0) fail("negative side");
      if (l.Debit == 0 && l.Credit == 0) fail("line without amount");
      if (l.Ref.empty()) fail("line without account");
    }
  }
  for (const auto& problem : p.Problems)
    if (!problem.starts_with("row ")) fail("problem text");
  return 0;
}
