// Memory of the statement and journal readers on the largest files the
// upload route takes (50 MiB) and on small files that ask for much more.
// Each case runs in a child process of its own; the system reports the
// child's peak resident size when it ends. The child's address space is
// capped at 4 GiB, so a reader that grows without bound fails there instead
// of taking the machine's memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "internal/modules/bank/parse.h"
#include "internal/modules/bank/test_book.h"
#include "internal/modules/bank/test_workbook.h"
#include "internal/platform/platform.h"

namespace qv::modules::bank {
namespace {

using base::Json;
using testing::KeyOf;
using testing::TestBook;

constexpr size_t kUploadCap = size_t(50) << 20;  // the upload route's body limit
constexpr long kBoundKiB = 1L << 20;             // 1 GiB

struct Outcome {
  std::string note;  // empty when the work did what it should
  long peak_kib = 0;
};

// Runs work in a child process; its note (empty for success, else what went
// wrong) and the child's peak resident size.
Outcome InChild(const std::function<std::string()>& work) {
  int p[2];
  if (::pipe(p) != 0) return {"pipe", 0};
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    rlimit cap{rlim_t(4) << 30, rlim_t(4) << 30};
    ::setrlimit(RLIMIT_AS, &cap);
    std::string note;
    try {
      note = work();
    } catch (const std::exception& e) {
      note = std::string("threw ") + e.what();
    }
    if (note.empty()) note = "ok";
    (void)!::write(p[1], note.data(), note.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string note;
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) note.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (note.empty()) note = fmt::format("child ended without a word (status {:#x})", status);
  std::printf("    peak of the child: %ld MiB\n", ru.ru_maxrss >> 10);
  return {note == "ok" ? "" : note, ru.ru_maxrss};
}

// "" when the key is the expected one, else what it was.
std::string Expect(std::string_view what, const std::string& got, std::string_view want) {
  return got == want ? "" : fmt::format("{}: {} instead of {}", what, got, want);
}

// Just under the upload cap: rows are added while the next surely fits.
constexpr size_t kNearCap = kUploadCap - 256;

// A bank export of n rows (about 80 bytes each), or of as many as fit in
// `bytes`.
std::string StatementCsv(size_t n, size_t bytes = SIZE_MAX) {
  std::string s = "Date,Description,Amount,Balance\n";
  s.reserve(std::min(n * 84, bytes) + 64);
  for (size_t i = 0; i < n && s.size() < bytes; ++i)
    s += fmt::format("{:02d}/{:02d}/2024,POS PURCHASE ACME STORE #{:06d} SPRINGFIELD IL,-{}.{:02d},{}.{:02d}\n",
                     i % 12 + 1, i % 28 + 1, i, i % 500 + 1, i % 100, 100000 + i % 9000, i % 100);
  return s;
}

// A bank export of short rows (a date and an amount), as many as fit in
// `bytes`: millions of rows, within the readers' cell caps.
std::string ShortRowsCsv(size_t bytes) {
  std::string s = "Date,Amount\n";
  s.reserve(bytes);
  for (size_t i = 0; s.size() < bytes - 16; ++i) s += fmt::format("{}/{}/2024,-{}\n", i % 9 + 1, i % 9 + 10, i % 10 + 1);
  return s;
}

// A workbook whose sheet holds a header and as many two-cell rows as fit in
// `bytes` of XML (a serial day and an amount): small as a file, most of a
// million rows inside.
std::string Workbook(size_t bytes) {
  std::string sheet = "<worksheet><sheetData>"
                      R"(<row><c r="A1" t="inlineStr"><is><t>Date</t></is></c>)"
                      R"(<c r="B1" t="inlineStr"><is><t>Amount</t></is></c></row>)";
  sheet.reserve(bytes);
  for (size_t r = 2; sheet.size() < bytes - 128; ++r)
    sheet += fmt::format(R"(<row><c r="A{0}"><v>45356</v></c><c r="B{0}"><v>-{1}</v></c></row>)", r, r % 90 + 1);
  sheet += "</sheetData></worksheet>";
  return testing::xlsx(sheet);
}

// An OFX file of transactions, dated or not, as many as fit in `bytes`.
std::string Ofx(size_t bytes, bool dated) {
  std::string s = "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>\n";
  s.reserve(bytes);
  for (size_t i = 0; s.size() < bytes - 128; ++i)
    s += fmt::format("<STMTTRN><TRNTYPE>DEBIT{}<TRNAMT>-{}.{:02d}<FITID>{}<NAME>ACME STORE {}</STMTTRN>\n",
                     dated ? fmt::format("<DTPOSTED>2024{:02d}{:02d}", i % 12 + 1, i % 28 + 1) : "", i % 500 + 1,
                     i % 100, i, i % 1000);
  return s + "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";
}

// A journal in the import template's layout: n entries of two lines, or as
// many as fit in `bytes`.
std::string Journal(size_t n, size_t bytes = SIZE_MAX) {
  std::string s = "date,entry_no,memo,account_code,debit,credit,description,payee\n";
  s.reserve(std::min(n * 140, bytes) + 64);
  for (size_t i = 0; i < n && s.size() < bytes; ++i) {
    std::string head = fmt::format("2024-{:02d}-{:02d},J-{},Office supplies {}", i % 12 + 1, i % 28 + 1, i, i % 977);
    s += fmt::format("{},6100,{}.{:02d},,Paper and toner,Acme\n", head, i % 400 + 1, i % 100);
    s += fmt::format("{},1000,,{}.{:02d},,Acme\n", head, i % 400 + 1, i % 100);
  }
  return s;
}

Json StatementImport(const std::string& blob, const std::string& filename, bool dry) {
  return Json{{"account", "id1000"}, {"blob", blob}, {"filename", filename}, {"dry_run", dry}};
}

const std::string kTooMany = "err.too_many_rows";

class ReaderMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::kSanitized)
      GTEST_SKIP() << "under a sanitizer the child cannot run within its address-space cap (the shadow memory "
                      "alone reserves terabytes), and its peak would be the sanitizer's";
  }
};

// One 8 MB shared string that 2,000 cells refer to: 13 KB of workbook
// that would expand to 16 GB of cells. Every reader of workbooks refuses
// it as unreadable, within a small part of the bound.
TEST_F(ReaderMemory, AWorkbookThatExpandsPastItsTextBoundIsUnreadable) {
  auto got = InChild([] {
    std::string shared = "<sst><si><t>" + std::string(8'000'000, 'x') + "</t></si></sst>";
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 1; r <= 1000; ++r)
      sheet += fmt::format(R"(<row><c r="A{0}" t="s"><v>0</v></c><c r="B{0}" t="s"><v>0</v></c></row>)", r);
    sheet += "</sheetData></worksheet>";
    const std::string book = testing::xlsx(sheet, shared);
    if (book.size() > 64'000) return fmt::format("the workbook is {} bytes", book.size());
    auto rows = ReadRows(book, "bomb.xlsx");
    if (rows || !IsUnreadable(rows.error())) return std::string("ReadRows read it");
    TestBook b;
    const std::string blob = b.Upload(book);
    std::string note = Expect("statement import", KeyOf(b.Act("bank_import", StatementImport(blob, "b.xlsx", true))),
                              "err.statement_unreadable");
    note += Expect("sheet preview",
                   KeyOf(b.TryCalc("sheet_preview", Query{{"blob", {blob}}, {"filename", {"b.xlsx"}}})),
                   "err.statement_unreadable");
    note += Expect("journal import",
                   KeyOf(b.Act("journal_import", Json{{"blob", blob}, {"filename", "b.xlsx"}, {"commit", false}})),
                   "err.unreadable_file");
    return note;
  });
  EXPECT_EQ(got.note, "");
  EXPECT_LT(got.peak_kib, 256L << 10) << "KiB";
}

// Statements at the upload cap with far more transactions than one import
// takes: refused while reading, with the key that says to split the file,
// the memory bounded.
TEST_F(ReaderMemory, LongStatementsAreRefusedWhileReading) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    const char* filename;
    std::string want;
  } cases[] = {
      {"csv", [] { return StatementCsv(SIZE_MAX, kNearCap); }, "bank.csv", kTooMany},
      {"csv of 3.2 million short rows", [] { return ShortRowsCsv(40u << 20); }, "bank.csv", kTooMany},
      {"csv past the cell caps", [] { return ShortRowsCsv(kNearCap); }, "bank.csv", kTooMany},
      {"workbook", [] { return Workbook(kMaxMemberBytes); }, "bank.xlsx", kTooMany},
      {"ofx", [] { return Ofx(kNearCap, true); }, "bank.ofx", kTooMany},
      {"ofx without dates", [] { return Ofx(kNearCap, false); }, "bank.ofx", "err.statement_unreadable"},
  };
  for (const auto& c : cases) {
    auto got = InChild([&c] {
      TestBook b;
      std::string blob;
      {
        std::string file = c.make();
        const bool zipped = std::string_view(c.filename).ends_with(".xlsx");
        if (file.size() > kUploadCap || (!zipped && file.size() < kUploadCap * 3 / 4))
          return fmt::format("the file is {} bytes", file.size());
        blob = b.Upload(file);
      }
      auto r = b.Act("bank_import", StatementImport(blob, c.filename, true));
      std::string note = Expect("dry run", KeyOf(r), c.want);
      if (c.want == kTooMany && !r && r.error().find_validation()->args() != Json::array({100'000}))
        note += " args " + r.error().find_validation()->args().dump();
      return note;
    });
    EXPECT_EQ(got.note, "") << c.name;
    EXPECT_LT(got.peak_kib, kBoundKiB) << c.name << ", KiB";
  }
}

// The largest statement one import takes, committed: every transaction is
// written, the memory bounded.
TEST_F(ReaderMemory, AStatementAtTheLimitIsImportedWithinTheBound) {
  auto got = InChild([] {
    TestBook b;
    const std::string blob = b.Upload(StatementCsv(100'000));
    auto r = b.Act("bank_import", StatementImport(blob, "bank.csv", false));
    if (!r) return "import: " + KeyOf(r);
    if ((*r)["new"] != 100'000) return "new: " + (*r)["new"].dump();
    if (b.book().RecIDs("banktxn").size() != 100'000) return std::string("not all written");
    return std::string();
  });
  EXPECT_EQ(got.note, "");
  EXPECT_LT(got.peak_kib, kBoundKiB) << "KiB";
}

// A journal at the upload cap holds more entries than one import takes:
// refused with the same key; one at the limit is previewed and committed.
TEST_F(ReaderMemory, JournalsAreBoundedLikeStatements) {
  auto longer = InChild([] {
    TestBook b("sole_prop");
    std::string blob;
    {
      std::string file = Journal(SIZE_MAX, kNearCap);
      if (file.size() > kUploadCap || file.size() < kUploadCap * 9 / 10)
        return fmt::format("the file is {} bytes", file.size());
      blob = b.Upload(file);
    }
    return Expect("preview", KeyOf(b.Act("journal_import", Json{{"blob", blob}, {"filename", "j.csv"}, {"commit", false}})),
                  kTooMany);
  });
  EXPECT_EQ(longer.note, "");
  EXPECT_LT(longer.peak_kib, kBoundKiB) << "KiB";

  auto at_limit = InChild([] {
    TestBook b("sole_prop");
    const std::string blob = b.Upload(Journal(100'000));
    auto r = b.Act("journal_import", Json{{"blob", blob}, {"filename", "j.csv"}, {"commit", true}});
    if (!r) return "commit: " + KeyOf(r);
    if ((*r)["ready"] != 100'000) return "ready: " + (*r)["ready"].dump();
    return std::string();
  });
  EXPECT_EQ(at_limit.note, "");
  EXPECT_LT(at_limit.peak_kib, kBoundKiB) << "KiB";
}

}  // namespace
}  // namespace qv::modules::bank
