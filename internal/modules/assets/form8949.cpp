// Form 8949 (Sales and Other Dispositions of Capital Assets) for one tax
// year, with the box totals that Schedule D lines 1b-3 and 8b-10 take, and
// the year's net realized gain for the income estimate. Both read the lot
// matching of every year afresh: a trade recorded later can change an
// earlier year's rows.
#include <algorithm>
#include <array>
#include <string>

#include "internal/base/num.h"
#include "internal/modules/assets/assets.h"
#include "internal/modules/tax/tax.h"

namespace qv::assets {
namespace {

using base::Json;

double Round2(double dollars) { return base::round_cents(dollars) + 0.0; }

const modules::Bi kNote{
    "FreeTaxUSA：Income → Investments → Stocks, Bonds (1099-B)。交易多时可按上面的 A–F 汇总填写，再上传 8949 明细（本页打印 / "
    "PDF 或 CSV）。请和券商的 1099-B 核对：两者都有时，上面写明估算用的是哪一个。净资本亏损每年最多抵 $3,000，其余结转。",
    "FreeTaxUSA: Income → Investments → Stocks, Bonds (1099-B). With many trades enter the A–F totals, then attach the "
    "8949 detail (print / PDF or CSV). Compare with the broker's 1099-B: where there is one, the page says which figure "
    "the estimate uses. Net capital losses offset up to $3,000 a year; the rest carries forward."};

// The totals of one box.
struct BoxSum {
  std::string box;
  int count = 0;
  double proceeds = 0, basis = 0, wash = 0, gain = 0;
};

Json SumJson(const BoxSum& s) {
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(7);
  o.emplace_back("box", s.box);
  o.emplace_back("label", boxLabels().at(s.box));
  o.emplace_back("count", s.count);
  o.emplace_back("proceeds", s.proceeds);
  o.emplace_back("basis", s.basis);
  o.emplace_back("adjustment", s.wash);
  o.emplace_back("gain", s.gain);
  return j;
}

bool InYear(const std::string& date, const std::string& year) { return date.starts_with(year); }

}  // namespace

Json Form8949(const ledger::Book& book, int year, std::string_view asOf) {
  // 1. Every sale of every year.
  Investments all = Compute(book, asOf);
  const std::string y = std::to_string(year);
  // 2. The year's rows and their box totals, each total rounded after
  // every addition as the form's columns are.
  constexpr std::array<const char*, 6> kBoxes = {"A", "B", "C", "D", "E", "F"};
  std::array<BoxSum, 6> sums;
  double short_sum = 0, long_sum = 0;
  std::vector<Realized> rows;
  for (Realized& r : all.rows) {
    if (!InYear(r.sold, y)) continue;
    auto at = std::find(kBoxes.begin(), kBoxes.end(), r.box);
    if (at != kBoxes.end()) {
      BoxSum& s = sums[static_cast<std::size_t>(at - kBoxes.begin())];
      s.box = r.box;
      ++s.count;
      s.proceeds = Round2(s.proceeds + r.proceeds);
      s.basis = Round2(s.basis + r.basis);
      s.wash = Round2(s.wash + r.wash);
      s.gain = Round2(s.gain + r.gain);
    }
    (r.term == "S" ? short_sum : long_sum) += r.gain;
    rows.push_back(std::move(r));
  }
  // 3. Rows by box, then date sold.
  std::stable_sort(rows.begin(), rows.end(), [](const Realized& a, const Realized& b) {
    if (a.box != b.box) return a.box < b.box;
    return a.sold < b.sold;
  });
  // 4. The boxes used, A to F.
  Json summary = Json::array();
  for (const BoxSum& s : sums)
    if (s.count > 0) summary.push_back(SumJson(s));
  // 5. The year's warnings: each begins with its event's date.
  Json warnings = Json::array();
  for (const auto& w : all.warnings)
    if (InYear(w.zh, y)) warnings.push_back(w);
  // 6. The broker's 1099-Bs beside the trades: which figure the return uses.
  Json broker = Json::array();
  {
    std::map<std::string, std::string, std::less<>> names;
    for (auto& a : ledger::RecAll<InvAcct>(book, "invacct")) names[a.id] = std::move(a.name);
    for (const tax::BrokerDoc& b : tax::BrokerDocs(book, year)) {
      auto name = names.find(b.account);
      broker.push_back(Json{{"id", b.id},
                            {"issuer", b.issuer},
                            {"account", b.account},
                            {"account_name", name == names.end() ? "" : name->second},
                            {"amount", b.amount ? Json(*b.amount) : Json(nullptr)},
                            {"replace", b.replace},
                            {"trades", b.trades},
                            {"trades_net", b.trades_net},
                            {"used", b.used}});
    }
  }
  Json out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  o.reserve(10);
  o.emplace_back("broker", std::move(broker));
  o.emplace_back("holdings", Json(all.holdings));
  o.emplace_back("long_term_gain", Round2(long_sum));
  o.emplace_back("net_gain", Round2(short_sum + long_sum));
  o.emplace_back("note", kNote);
  o.emplace_back("rows", Json(rows));
  o.emplace_back("short_term_gain", Round2(short_sum));
  o.emplace_back("summary", std::move(summary));
  o.emplace_back("warnings", std::move(warnings));
  o.emplace_back("year", year);
  return out;
}

std::pair<double, bool> NetGain(const ledger::Book& book, int year) {
  // The as-of date only moves the holdings, which are not read here.
  return NetGain(Compute(book, std::to_string(year) + "-12-31"), year);
}

std::pair<double, bool> NetGain(const Investments& all, int year) {
  const std::string y = std::to_string(year);
  double sum = 0;
  bool any = false;
  for (const Realized& r : all.rows) {
    if (!InYear(r.sold, y)) continue;
    any = true;
    sum += r.gain;
  }
  return {Round2(sum), any};
}

}  // namespace qv::assets
