// Reading uploaded statement files: a 100,000-row bank CSV, a 100,000-
// transaction SGML OFX and a 100,000-row workbook, and the peak memory of
// 50 MiB uploads (a bank CSV, an OFX, and a hostile file of commas).
#include <malloc.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/modules/bank/parse.h"

namespace {

using qv::modules::bank::ParseFile;

constexpr int kRows = 100000;

// Returns freed heap to the system first, so the peak is this step's own.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Resident memory in MiB: the peak since the last reset (VmHWM) or now (VmRSS).
double mem_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024;
  return 0;
}

std::string date(int i) { return fmt::format("{:02d}/{:02d}/2024", i % 12 + 1, i % 28 + 1); }

std::string bank_csv(std::size_t min_bytes, int min_rows) {
  std::string s = "Date,Description,Amount,Balance\n";
  for (int i = 0; i < min_rows || s.size() < min_bytes; ++i)
    s += fmt::format("{},POS PURCHASE ACME STORE #{:04d} SPRINGFIELD,-{}.{:02d},{}.{:02d}\n", date(i), i % 10000,
                     i % 500 + 1, i % 100, 100000 + i % 9000, i % 100);
  return s;
}

std::string sgml_ofx(std::size_t min_bytes, int min_txns) {
  std::string s =
      "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\n\r\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>USD\r\n"
      "<BANKTRANLIST>\r\n<DTSTART>20240101\r\n<DTEND>20241231\r\n";
  for (int i = 0; i < min_txns || s.size() < min_bytes; ++i)
    s += fmt::format(
        "<STMTTRN>\r\n<TRNTYPE>DEBIT\r\n<DTPOSTED>2024{:02d}{:02d}120000[-5:EST]\r\n<TRNAMT>-{}.{:02d}\r\n"
        "<FITID>2024{:012d}\r\n<NAME>ACME STORE {:04d}\r\n"
        "<MEMO>POS PURCHASE SPRINGFIELD IL CARD 1234 TERMINAL 0042 REFERENCE {:016d} AUTH {:06d}\r\n</STMTTRN>\r\n",
        i % 12 + 1, i % 28 + 1, i % 500 + 1, i % 100, i, i % 10000, i, i % 1000000);
  s += "</BANKTRANLIST>\r\n<LEDGERBAL><BALAMT>2500.00<DTASOF>20241231</LEDGERBAL>\r\n</STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\r\n";
  return s;
}

std::string workbook(int rows) {
  std::string shared = R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                       R"(<si><t>Date</t></si><si><t>Description</t></si><si><t>Amount</t></si><si><t>Balance</t></si>)";
  for (int k = 0; k < 1000; ++k) shared += fmt::format("<si><t>POS PURCHASE ACME STORE #{:04d}</t></si>", k);
  shared += "</sst>";
  std::string sheet = R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)";
  for (int i = 0; i < rows; ++i) {
    int r = i + 2;
    sheet += fmt::format(
        R"(<row r="{0}"><c r="A{0}"><v>{1}</v></c><c r="B{0}" t="s"><v>{2}</v></c><c r="C{0}"><v>-{3}.{4:02d}</v></c>)"
        R"(<c r="D{0}"><v>{5}.{4:02d}</v></c></row>)",
        r, 45292 + i % 365, 4 + i % 1000, i % 500 + 1, i % 100, 100000 + i % 9000);
  }
  sheet += "</sheetData></worksheet>";

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buf);
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  zip_file_add(za, "xl/sharedStrings.xml", zip_source_buffer(za, shared.data(), shared.size(), 0), 0);
  zip_file_add(za, "xl/worksheets/sheet1.xml", zip_source_buffer(za, sheet.data(), sheet.size(), 0), 0);
  zip_close(za);
  zip_stat_t st;
  zip_source_stat(buf, &st);
  std::string out(st.size, '\0');
  zip_source_open(buf);
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

void run(benchmark::State& state, const std::string& data, const char* name, std::size_t want_txns) {
  for (auto _ : state) {
    auto st = ParseFile(data, name, false);
    if (!st || st->Txns.size() < want_txns) {
      state.SkipWithError("statement did not read");
      return;
    }
    benchmark::DoNotOptimize(st->Txns.data());
  }
  state.counters["MB"] = static_cast<double>(data.size()) / 1e6;
}

void BM_ParseFile_BankCSV(benchmark::State& state) {
  static const std::string data = bank_csv(0, kRows);
  run(state, data, "bank.csv", kRows);
}
BENCHMARK(BM_ParseFile_BankCSV)->Unit(benchmark::kMillisecond);

void BM_ParseFile_SgmlOFX(benchmark::State& state) {
  static const std::string data = sgml_ofx(0, kRows);
  run(state, data, "bank.ofx", kRows);
}
BENCHMARK(BM_ParseFile_SgmlOFX)->Unit(benchmark::kMillisecond);

void BM_ParseFile_Workbook(benchmark::State& state) {
  static const std::string data = workbook(kRows);
  run(state, data, "bank.xlsx", kRows);
}
BENCHMARK(BM_ParseFile_Workbook)->Unit(benchmark::kMillisecond);

// Peak resident memory while reading an upload, the upload included and the
// other benchmarks' inputs left out.
void peak(benchmark::State& state, std::string (*make)(), const char* name) {
  for (auto _ : state) {
    malloc_trim(0);
    double base = mem_mib("VmRSS:");
    std::string data = make();
    reset_peak();
    auto st = ParseFile(data, name, false);
    benchmark::DoNotOptimize(st);
    state.counters["peak_MiB"] = mem_mib("VmHWM:") - base;
    state.counters["upload_MiB"] = static_cast<double>(data.size()) / (1 << 20);
    state.counters["parsed"] = st ? 1 : 0;
  }
}

constexpr std::size_t k50MiB = 50u << 20;

void BM_Peak50MiB_BankCSV(benchmark::State& state) {
  peak(state, [] { return bank_csv(k50MiB, 0); }, "bank.csv");
}
BENCHMARK(BM_Peak50MiB_BankCSV)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peak50MiB_OFX(benchmark::State& state) {
  peak(state, [] { return sgml_ofx(k50MiB, 0); }, "bank.ofx");
}
BENCHMARK(BM_Peak50MiB_OFX)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lines of one comma: refused at the file's cell cap before a cell is kept.
void BM_Peak50MiB_Commas(benchmark::State& state) {
  peak(state, [] {
    std::string s;
    s.reserve(k50MiB);
    while (s.size() < k50MiB) s += ",\n";
    return s;
  }, "commas.csv");
}
BENCHMARK(BM_Peak50MiB_Commas)->Iterations(1)->Unit(benchmark::kMillisecond);

// A workbook whose sheet inflates to nearly the 50 MiB a member may hold.
void BM_Peak_Workbook50MiBSheet(benchmark::State& state) {
  peak(state, [] { return workbook(330000); }, "bank.xlsx");
}
BENCHMARK(BM_Peak_Workbook50MiBSheet)->Iterations(1)->Unit(benchmark::kMillisecond);

// The largest file of empty cells the caps still accept: its rows are kept.
void BM_Peak_CommasAtTheCap(benchmark::State& state) {
  peak(state, [] {
    std::string s = "Date,Amount\n";
    for (std::size_t n = 3; n + 3 <= qv::modules::bank::kMaxFileCells; n += 3) s += ",\n";
    return s;
  }, "commas.csv");
}
BENCHMARK(BM_Peak_CommasAtTheCap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
