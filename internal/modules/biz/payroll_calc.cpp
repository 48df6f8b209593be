// The payroll computation and the two payroll calculations: the preview of
// a run and the Form 941 / W-2 totals of the posted runs.
//
// Per employee and period (IRS Pub. 15-T percentage method for automated
// systems, Worksheet 1A; supplemental wages by Pub. 15 section 7; NY
// IT-2104 and the exact calculation method of NYS-50-T-NYS (the deduction
// allowance, the exemption allowance, Table II, Method III) with
// NYS-50-T-Y's surcharge; FICA, FUTA, NY UI/DBL/PFL and the Florida
// reemployment tax by their wage bases; overtime at one and a half times
// the rate above 40 hours a week, 29 USC 207).
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/base/num.h"
#include "internal/ledger/errors.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/biz/payroll.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/nytax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::biz {

using base::Json;
using modules::Dollars;

namespace {

double r2(double v) { return base::round_cents(v); }

base::Error Bad() { return modules::V("err.bad_request"); }

// The tables of one year, read once per run rather than once per line.
struct YearTables {
  int y = 0;
  std::map<std::string, double> std;
  taxdata::Payroll pay;
  taxdata::NYPay ny;
  taxdata::FLPay fl;
  static YearTables Of(int y) {
    return YearTables{y, taxdata::Std(y).Std, taxdata::Pay(y).value, taxdata::NY(y).value, taxdata::FL(y).value};
  }
};

// W-4 filing status as the federal tables name it.
std::string fedStatus(std::string_view filing) {
  if (filing == "married") return "mfj";
  return std::string(filing);  // "single", "hoh"
}

// `wh_std`: the deduction the year's Pub 15-T tables rest on when they do
// not follow the year's standard deduction (2025's kept 15,000 after P.L.
// 119-21 raised the deduction to 15,750).
double fedWH(int y, const std::map<std::string, double>& std, const std::map<std::string, double>& wh_std, double g,
             const Employee& e) {
  const int P = PayPeriods(e.pay_freq);
  // 1. Annual wage adjusted by W-4 step 4(a) and 4(b).
  const double annual = g * P + Dollars(e.w4_other_income) - Dollars(e.w4_deductions);
  // 2. Standard deduction of the status, as the withholding tables take it.
  const std::string status = fedStatus(e.filing);
  double sd = 0;
  if (auto w = wh_std.find(status); w != wh_std.end()) {
    sd = w->second;
  } else if (auto s = std.find(status); s != std.end()) {
    sd = s->second;
  }
  // 3. Step 2 ticked: half the deduction and half-width brackets, which is
  // half the tax on twice the income over half the deduction. Withholding
  // works on the rate schedules (Pub 15-T), never on the Tax Table's rows.
  const double tax = e.w4_step2 ? tax::FedTaxSchedule(status, y, 2 * std::max(0.0, annual - sd / 2)) / 2
                                : tax::FedTaxSchedule(status, y, std::max(0.0, annual - sd));
  // 4. Step 3 credits.
  const double yearly = std::max(0.0, tax - Dollars(e.w4_dependents));
  // 5. Per period, plus step 4(c).
  return r2(yearly / P + Dollars(e.w4_extra));
}

// The state and city tax of a period before rounding.
struct NYParts {
  double state = 0, city = 0;
};

// Yearly tax of net wages by the rows of an exact-calculation table.
double tableTax(const std::vector<std::array<double, 4>>& rows, double net) {
  const std::array<double, 4>* row = nullptr;
  for (const auto& r : rows)
    if (net > r[0]) row = &r;
  return row ? (*row)[1] + (*row)[2] * (net - (*row)[3]) : 0;
}

NYParts nyParts(const taxdata::NYPay& ny, double g, const Employee& e) {
  const int P = PayPeriods(e.pay_freq);
  const bool married = e.filing == "married";
  // The city's tax on the return's taxable income, annualised.
  const double deduction = married ? ny.StdMarried : ny.StdSingle;
  const double taxable = std::max(0.0, g * P - deduction - 1000.0 * e.ny_allowances);
  NYParts out;
  out.city = e.nyc ? progressive(married ? ny.NYCMarried : ny.NYCSingle, ny.NYCRates, taxable) / P : 0;
  const auto& rows = married ? ny.WHMarried : ny.WHSingle;
  if (rows.empty()) {
    // Tables without the employer's withholding rows: the return's rate
    // schedule, with the supplemental tax in the higher brackets.
    const double supplemental = taxdata::NYSupplementalTax(ny, married ? "mfj" : "single", g * P, taxable);
    out.state = (progressive(married ? ny.Married : ny.Single, ny.Rates, taxable) + supplemental) / P;
    return out;
  }
  // The exact calculation: the year's wages less the deduction allowance
  // and the allowance for each exemption, taxed by Table II, whose upper
  // rows carry the recapture and, past the top, tax the whole (Method III).
  const double allowance = married ? ny.WHAllowMarried : ny.WHAllowSingle;
  const double net = std::max(0.0, g * P - allowance - ny.WHExemption * e.ny_allowances);
  out.state = tableTax(rows, net) / P;
  return out;
}

NYWithheld nyWH(const taxdata::NYPay& ny, double g, const Employee& e) {
  const NYParts p = nyParts(ny, g, e);
  // The Yonkers surcharge is a share of the state tax before rounding.
  const double local = e.yonkers ? p.city + 0.1675 * p.state : p.city;
  return {r2(p.state), r2(local)};
}

// Reads from a stored run only what year-to-date pay and the year's totals
// need (status, date, each line's employee and figures) straight from its
// text: a year of
// runs of a large staff costs more as documents than the whole
// computation. Lenient as RecAll: unknown members are skipped, null leaves
// a field as it was, a value of the wrong type drops the record.
class YtdReader {
 public:
  using J = Json;
  // A line's employee and the figures the year's totals add up.
  struct Line {
    std::string employee;
    bool from_rate = false;  // no gross entered: the pay followed the rate
    double gross_dollars = 0;
    double fed_wh = 0, ss = 0, medicare = 0, state_wh = 0, local_wh = 0, sdi = 0, pfl = 0, er_ss = 0, er_medicare = 0,
           futa = 0, suta = 0, ot_premium = 0;
  };
  std::string status, date, entry, supplemental, period_start, period_end;
  std::vector<Line> lines;

  bool Read(std::string_view text) {
    try {
      return J::sax_parse(text, this) && ok_;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool null() { return depth_ > 0 || Fail(); }
  bool boolean(bool) { return Other(); }
  bool number_integer(J::number_integer_t v) { return Number(static_cast<double>(v)); }
  bool number_unsigned(J::number_unsigned_t v) { return Number(static_cast<double>(v)); }
  bool number_float(J::number_float_t v, const J::string_t&) { return Number(v); }
  bool string(J::string_t& v) {
    if (std::string* s = Text()) {
      *s = std::move(v);
      return true;
    }
    if (InLine() && sub_ == "gross") {
      // Stored as cents text ("0.00"); only whether it is zero matters.
      lines.back().from_rate = !v.empty() && v.find_first_not_of("0.") == std::string::npos;
      return true;
    }
    return Other();
  }
  bool binary(J::binary_t&) { return Fail(); }
  bool start_object(std::size_t) {
    if (depth_ == 2 && in_lines_) {
      lines.emplace_back();
      sub_.clear();
    } else if (Known()) {
      return Fail();
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 1 && top_ == "lines") {
      in_lines_ = true;
    } else if (Known()) {
      return Fail();
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    if (--depth_ == 1) in_lines_ = false;
    return true;
  }
  bool key(J::string_t& k) {
    if (depth_ == 1) top_ = k;
    if (depth_ == 3 && in_lines_) sub_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return Fail(); }

 private:
  bool InLine() const { return depth_ == 3 && in_lines_; }
  // A member this reader keeps, at the place of the value now read.
  bool Known() const {
    if (depth_ == 1)
      return top_ == "status" || top_ == "date" || top_ == "entry" || top_ == "supplemental" || top_ == "lines" ||
             top_ == "period_start" || top_ == "period_end";
    if (depth_ == 2) return in_lines_;  // a line must be an object
    return InLine() && (sub_ == "employee" || sub_ == "gross" || Figure(sub_) != nullptr);
  }
  std::string* Text() {
    if (depth_ == 1 && top_ == "status") return &status;
    if (depth_ == 1 && top_ == "date") return &date;
    if (depth_ == 1 && top_ == "entry") return &entry;
    if (depth_ == 1 && top_ == "supplemental") return &supplemental;
    if (depth_ == 1 && top_ == "period_start") return &period_start;
    if (depth_ == 1 && top_ == "period_end") return &period_end;
    if (InLine() && sub_ == "employee") return &lines.back().employee;
    return nullptr;
  }
  bool Number(double v) {
    if (double Line::*figure = InLine() ? Figure(sub_) : nullptr) {
      lines.back().*figure = v;
      return true;
    }
    if (InLine() && sub_ == "gross") {
      lines.back().from_rate = v == 0;
      return true;
    }
    return Other();
  }
  // The line's figure of a member name, or nullptr.
  static double Line::*Figure(std::string_view key) {
    static constexpr std::pair<std::string_view, double Line::*> kFigures[] = {
        {"gross_dollars", &Line::gross_dollars},     {"fed_wh", &Line::fed_wh},     {"ss", &Line::ss},
        {"medicare", &Line::medicare},       {"state_wh", &Line::state_wh}, {"local_wh", &Line::local_wh},
        {"sdi", &Line::sdi},                 {"pfl", &Line::pfl},           {"er_ss", &Line::er_ss},
        {"er_medicare", &Line::er_medicare}, {"futa", &Line::futa},         {"suta", &Line::suta},
        {"ot_premium", &Line::ot_premium}};
    for (const auto& [name, member] : kFigures)
      if (name == key) return member;
    return nullptr;
  }
  // A scalar that no kept member may hold.
  bool Other() { return depth_ > 0 && !Known() ? true : Fail(); }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::string top_, sub_;
  int depth_ = 0;
  bool in_lines_ = false;
  bool ok_ = true;
};

// What year-to-date pay and the year's totals read of a stored run, kept
// typed by the book beside the record (made once, when the run is put).
struct YtdView {
  std::string status, date, entry, supplemental, period_start, period_end;
  std::vector<YtdReader::Line> lines;
};

std::shared_ptr<const void> ReadYtdView(std::string_view json) {
  YtdReader r;
  if (!r.Read(json)) return nullptr;
  return std::make_shared<const YtdView>(YtdView{std::move(r.status), std::move(r.date), std::move(r.entry),
                                                 std::move(r.supplemental), std::move(r.period_start),
                                                 std::move(r.period_end), std::move(r.lines)});
}

// A run whose posting stands: its entry is still in the book. A run whose
// entry was deleted in the journal is a draft again and counts nowhere.
bool Counts(const ledger::Book& book, const YtdView& v) {
  return v.status == "posted" && book.FindEntry(v.entry) != nullptr;
}

// Calls f(view) for every run that reads, in write order (RecAll's). A run
// put before the view's reader was registered is read from its text.
template <class F>
void EachRun(const ledger::Book& book, F&& f) {
  for (const auto& id : book.RecIDs("payrun")) {
    const YtdView* v = book.RecView<YtdView>("payrun", id);
    std::shared_ptr<const void> read;
    if (!v) {
      const std::string* raw = book.RecRaw("payrun", id);
      if (!raw || !(read = ReadYtdView(*raw))) continue;
      v = static_cast<const YtdView*>(read.get());
    }
    if constexpr (std::is_invocable_v<F, const std::string&, const YtdView&>) {
      f(id, *v);
    } else {
      f(*v);
    }
  }
}

// What an employee was already paid and charged in the year: the yearly
// limits are applied against it.
struct Paid {
  double gross = 0;
  double ss = 0, pfl = 0, futa = 0, suta = 0;
  double sdi_today = 0;    // disability taken on the run's own pay date
  int salary_periods = 0;  // lines of regular wages whose pay followed the rate
  double supp = 0;         // supplemental wages
  // The regular wages of the run's pay date, else of the latest pay date
  // before it, with what was withheld from them: what the aggregate
  // procedure adds supplemental wages to.
  std::string reg_date;
  double reg_gross = 0, reg_fed = 0, reg_state = 0, reg_local = 0;
  template <class Line>
  void Add(const Line& l, bool from_rate, bool supplemental) {
    gross += l.gross_dollars;
    ss += l.ss;
    pfl += l.pfl;
    futa += l.futa;
    suta += l.suta;
    if (supplemental) {
      supp += l.gross_dollars;
    } else if (from_rate) {
      ++salary_periods;
    }
  }
  template <class Line>
  void Regular(const Line& l, const std::string& date) {
    if (date > reg_date) {
      reg_date = date;
      reg_gross = reg_fed = reg_state = reg_local = 0;
    }
    if (date != reg_date) return;
    reg_gross += l.gross_dollars;
    reg_fed += l.fed_wh;
    reg_state += l.state_wh;
    reg_local += l.local_wh;
  }
};

// Employee id -> what posted runs of the date's year hold, whatever their
// dates: a run entered late, or on the same day as another, still counts
// everything posted before it. One pass over the runs' views for a whole
// computation.
std::unordered_map<std::string, Paid> paidAll(const ledger::Book& book, std::string_view date) {
  std::unordered_map<std::string, Paid> out;
  const std::string_view year = date.substr(0, 4);
  EachRun(book, [&](const YtdView& v) {
    if (!Counts(book, v) || std::string_view(v.date).substr(0, 4) != year) return;
    const bool supplemental = !v.supplemental.empty();
    for (const auto& l : v.lines) {
      Paid& p = out[l.employee];
      p.Add(l, l.from_rate, supplemental);
      if (v.date == date) p.sdi_today += l.sdi;
      if (!supplemental && v.date <= date) p.Regular(l, v.date);
    }
  });
  return out;
}

// Who the runs that count paid for work in the year and the year before
// (a run's period may reach back past its pay date), with `also`'s lines:
// the employment the four-in-20-weeks test reads. A line that paid nothing
// is no day of employment.
std::vector<Employed> employedAround(const ledger::Book& book, int year, const PayRun* also) {
  std::vector<Employed> out;
  EachRun(book, [&](const YtdView& v) {
    if (!Counts(book, v)) return;
    const int y = ledger::YearOf(v.date).value_or(0);
    if (y < year - 1 || y > year + 1) return;
    for (const auto& l : v.lines)
      if (l.gross_dollars > 0) out.push_back(Employed{l.employee, v.period_start, v.period_end});
  });
  if (!also) return out;
  for (const auto& l : also->lines) {
    Employee e;
    const bool salary = book.Rec("employee", l.employee, e) && e.pay_type == "salary" && e.rate > 0;
    if (l.gross > 0 || l.hours > 0 || salary) out.push_back(Employed{l.employee, also->period_start, also->period_end});
  }
  return out;
}

// Tax at `rate` on the part of the wage g below a yearly base, y paid
// before. The period that reaches the base takes the year's tax on the base
// less what was taken, so the periods' rounding never carries past it.
double baseTax(double g, double y, double base, double rate, double taken) {
  const double part = std::max(0.0, std::min(g, base - y));
  if (!(part > 0)) return 0;
  if (y + g >= base) return std::max(0.0, r2(r2(base * rate) - taken));
  return r2(part * rate);
}

// Tax at `rate` on the year's wages up to a base, y paid before and g now,
// less what was taken: the tax of an employer that became liable for the
// whole year after paying part of it.
double catchUpTax(double g, double y, double base, double rate, double taken) {
  if (!(rate > 0)) return 0;
  return std::max(0.0, r2(r2(std::max(0.0, std::min(y + g, base)) * rate) - taken));
}

bool finite(const PayLine& l) {
  for (double v : {l.fed_wh, l.ss, l.medicare, l.state_wh, l.local_wh, l.sdi, l.pfl, l.net, l.er_ss, l.er_medicare,
                   l.futa, l.suta, l.gross_dollars, l.regular_hours, l.overtime_hours, l.regular_pay, l.overtime_pay,
                   l.ot_premium})
    if (!std::isfinite(v)) return false;
  return true;
}

std::string first(const modules::Query& q, std::string_view name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? std::string() : it->second.front();
}

// The totals of the reports: unrounded sums of the line figures.
struct Agg {
  std::string Name, State;
  double Gross = 0, Fed = 0, SS = 0, Medicare = 0, StateWH = 0, Local = 0, SDI = 0, PFL = 0, ErSS = 0, ErMed = 0,
         FUTA = 0, SUTA = 0;
  // Not in the totals' JSON: the wages under the Social Security base and
  // those above the Additional Medicare threshold, for the W-2 and 941.
  double SSWages = 0, AddlWages = 0;
  // Nor the overtime premium: qualified overtime compensation.
  double OTPremium = 0;
  template <class Line>  // a PayLine or a run view's line
  void Add(const Line& l) {
    OTPremium += l.ot_premium;
    Gross += l.gross_dollars;
    Fed += l.fed_wh;
    SS += l.ss;
    Medicare += l.medicare;
    StateWH += l.state_wh;
    Local += l.local_wh;
    SDI += l.sdi;
    PFL += l.pfl;
    ErSS += l.er_ss;
    ErMed += l.er_medicare;
    FUTA += l.futa;
    SUTA += l.suta;
  }
};

void to_json(Json& j, const Agg& a) {
  j = Json::object();
  j["Name"] = a.Name;
  j["State"] = a.State;
  j["Gross"] = a.Gross;
  j["Fed"] = a.Fed;
  j["SS"] = a.SS;
  j["Medicare"] = a.Medicare;
  j["StateWH"] = a.StateWH;
  j["Local"] = a.Local;
  j["SDI"] = a.SDI;
  j["PFL"] = a.PFL;
  j["ErSS"] = a.ErSS;
  j["ErMed"] = a.ErMed;
  j["FUTA"] = a.FUTA;
  j["SUTA"] = a.SUTA;
}

}  // namespace

void RegisterPayRunView() { ledger::RegisterRecordView("payrun", ReadYtdView); }

double progressive(const std::vector<double>& limits, const std::vector<double>& rates, double x) {
  double lower = 0, tax = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    const double upper = i < limits.size() ? limits[i] : std::numeric_limits<double>::infinity();
    if (x > lower) tax += (std::min(x, upper) - lower) * rates[i];
    lower = upper;
  }
  return tax;
}

double fedWithholding(int y, double g, const Employee& e) {
  return fedWH(y, taxdata::Std(y).Std, taxdata::Pay(y).value.WHStd, g, e);
}

NYWithheld nyWithholding(int y, double g, const Employee& e) { return nyWH(taxdata::NY(y).value, g, e); }

NYWithheld nyWithholding(const taxdata::NYPay& ny, double g, const Employee& e) { return nyWH(ny, g, e); }

double ytd(const ledger::Book& book, std::string_view employee, std::string_view date) {
  const auto all = paidAll(book, date);
  const auto it = all.find(std::string(employee));
  return it == all.end() ? 0 : it->second.gross;
}

bool PostedWithEntry(const ledger::Book& book, const PayRun& run) {
  return run.status == "posted" && book.FindEntry(run.entry) != nullptr;
}

namespace {

// Federal income tax withheld from supplemental wages g paid apart from
// the regular wages (Pub. 15 section 7): the part of the year's
// supplemental wages above the threshold at the mandatory top rate; the
// rest at the flat rate, or by the aggregate procedure: the tax on it and
// the regular wages of the pay date (or the latest before it) as one
// period's pay, less what was withheld from those. Without regular wages
// this year the supplemental wages are taxed as a period's pay of their
// own; without a flat rate in the tables, by the aggregate procedure.
double suppFedWH(const YearTables& t, double g, const Employee& e, const Paid& p, std::string_view method) {
  double over = 0;
  if (t.pay.SuppTopRate > 0 && t.pay.SuppTopOver > 0)
    over = std::max(0.0, p.supp + g - std::max(p.supp, t.pay.SuppTopOver));
  const double under = g - over;
  double wh = 0;
  if (method == "flat" && t.pay.SuppRate > 0) {
    wh = under * t.pay.SuppRate;
  } else if (under > 0) {
    wh = p.reg_date.empty() ? fedWH(t.y, t.std, t.pay.WHStd, under, e)
                            : std::max(0.0, fedWH(t.y, t.std, t.pay.WHStd, p.reg_gross + under, e) - p.reg_fed);
  }
  return r2(wh + over * t.pay.SuppTopRate);
}

// New York withholding from supplemental wages paid apart: at the state's
// supplemental rate (New York City's too; Yonkers' surcharge is its share
// of the state's), or by the aggregate procedure as above.
NYWithheld suppNYWH(const taxdata::NYPay& ny, double g, const Employee& e, const Paid& p, std::string_view method) {
  if (method == "flat" && ny.WHSuppRate > 0) {
    const double state = g * ny.WHSuppRate;
    double city = 0;
    if (e.nyc) city = ny.NYCSuppRate > 0 ? g * ny.NYCSuppRate : nyParts(ny, g, e).city;
    return {r2(state), r2(e.yonkers ? city + 0.1675 * state : city)};
  }
  if (p.reg_date.empty()) return nyWH(ny, g, e);
  const NYWithheld all = nyWH(ny, p.reg_gross + g, e);
  return {r2(std::max(0.0, all.state - p.reg_state)), r2(std::max(0.0, all.local - p.reg_local))};
}

// Hours, straight and overtime pay of an hourly line paid by its rate:
// above 40 hours in a week at one and a half times the rate, from each
// week's hours, else the overtime hours given, else the hours above 40 a
// week over the period.
void hourlyPay(PayLine& l, double rate, int P) {
  double ot = 0;
  if (!l.week_hours.empty()) {
    for (double h : l.week_hours) ot += std::max(0.0, h - 40);
  } else if (l.ot_hours > 0) {
    ot = std::min(l.ot_hours, l.hours);
  } else {
    ot = std::max(0.0, l.hours - OvertimeAbove(P));
  }
  // Overtime hours to the hundredth (the hours above 86 2/3 of half a
  // month); the straight hours are the rest, as worked.
  l.overtime_hours = r2(ot);
  l.regular_hours = std::max(0.0, l.hours - l.overtime_hours);
  l.regular_pay = r2(rate * l.regular_hours);
  l.overtime_pay = r2(rate * 1.5 * l.overtime_hours);
  l.ot_premium = r2(rate * 0.5 * l.overtime_hours);
}

}  // namespace

base::Result<PayRun> ComputeRun(const ledger::Book& book, PayRun run) {
  const YearTables t = YearTables::Of(ledger::YearOf(run.date).value_or(0));
  // The employer's own unemployment rates, else the new-employer defaults.
  const Settings s = GetSettings(book);
  double ny_ui = s.sui_rate > 0 ? s.sui_rate / 100 : t.ny.SUIRate;
  double fl_rt = s.fl_rt_rate > 0 ? s.fl_rt_rate / 100 : t.fl.RTRate;
  // A nonprofit owes state unemployment tax only where it is liable; a
  // 501(c)(3) found liable by its weeks owes it on the whole year's wages,
  // those paid before included (`catch_up`).
  const bool nonprofit = book.info().type == "nonprofit";
  const bool exempt = nonprofit && Exempt501c3(book);
  bool ny_catch_up = false, fl_catch_up = false;
  if (nonprofit) {
    for (const UIFooting& f : UIFootings(book, t.y, employedAround(book, t.y, &run))) {
      const double rate = f.status == "liable" ? f.rate : 0;
      const bool catch_up = f.basis == "test" && f.status == "liable";
      (f.state == "NY" ? ny_ui : fl_rt) = rate;
      (f.state == "NY" ? ny_catch_up : fl_catch_up) = catch_up;
    }
  }
  const bool supplemental = !run.supplemental.empty();
  // Posted runs, then each earlier line of this run, count against the
  // year's limits.
  auto paid = paidAll(book, run.date);

  for (auto& l : run.lines) {
    // 1. Without its employee a line has no rate, frequency or state.
    Employee e;
    if (!book.Rec("employee", l.employee, e)) return std::unexpected(Bad());
    const int P = PayPeriods(e.pay_freq);
    Paid& p = paid[l.employee];
    // 2. Gross pay: as entered, else from the rate, hours over 40 a week at
    // time and a half. A salary's last period of the year takes the
    // rounding, so its periods add up to the salary.
    double g = Dollars(l.gross);
    const bool from_rate = g == 0;
    l.regular_hours = l.overtime_hours = l.regular_pay = l.overtime_pay = l.ot_premium = 0;
    if (from_rate) {
      if (e.pay_type == "hourly") {
        hourlyPay(l, Dollars(e.rate), P);
        g = l.regular_pay + l.overtime_pay;
      } else {
        g = Dollars(e.rate) / P;
        if (!supplemental && p.salary_periods + 1 == P) g = Dollars(e.rate) - (P - 1) * r2(g);
      }
    }
    g = r2(g);
    l.gross_dollars = g;
    if (l.overtime_pay == 0) l.regular_pay = g;
    // 3. Pay so far this year.
    const double y = p.gross;
    // 4. Federal income tax.
    l.fed_wh = supplemental ? suppFedWH(t, g, e, p, run.supplemental) : fedWH(t.y, t.std, t.pay.WHStd, g, e);
    // 5. Social Security up to the wage base.
    l.ss = baseTax(g, y, t.pay.SSBase, t.pay.SSRate, p.ss);
    // 6. Medicare, plus the additional rate on wages above the threshold.
    l.medicare = r2(t.pay.Medicare * g);
    if (y + g > t.pay.AddlThreshold)
      l.medicare = r2(l.medicare + r2((y + g - std::max(y, t.pay.AddlThreshold)) * t.pay.AddlMedicare));
    // 7. The employer matches both, without the additional Medicare.
    l.er_ss = l.ss;
    l.er_medicare = r2(t.pay.Medicare * g);
    // 8. FUTA; service for a 501(c)(3) is not employment under it (IRC
    // 3306(c)(8)); every other employer owes it.
    l.futa = exempt ? 0 : baseTax(g, y, t.pay.FUTABase, t.pay.FUTA, p.futa);
    // 9. State taxes.
    if (e.state == "NY") {
      const NYWithheld w = supplemental ? suppNYWH(t.ny, g, e, p, run.supplemental) : nyWH(t.ny, g, e);
      l.state_wh = w.state;
      l.local_wh = w.local;
      // The weekly maximum holds for everything paid on one pay date, the
      // yearly one against what was actually deducted.
      l.sdi = r2(std::max(0.0, std::min(t.ny.SDIRate * g, 52.0 / P * t.ny.SDIWeekMax - p.sdi_today)));
      l.pfl = r2(std::max(0.0, std::min(t.ny.PFLRate * g, t.ny.PFLMax - p.pfl)));
      l.suta = ny_catch_up ? catchUpTax(g, y, t.ny.SUIBase, ny_ui, p.suta) : baseTax(g, y, t.ny.SUIBase, ny_ui, p.suta);
    } else {
      l.state_wh = l.local_wh = l.sdi = l.pfl = 0;
      l.suta = fl_catch_up ? catchUpTax(g, y, t.fl.RTBase, fl_rt, p.suta) : baseTax(g, y, t.fl.RTBase, fl_rt, p.suta);
    }
    // 10. Net pay.
    l.net = r2(g - l.fed_wh - l.ss - l.medicare - l.state_wh - l.local_wh - l.sdi - l.pfl);
    // Absurd inputs (hours times rate beyond any wage) must not reach a
    // reply or an entry as infinity or NaN.
    if (!finite(l)) return std::unexpected(Bad());
    p.Add(l, from_rate, supplemental);
    p.sdi_today += l.sdi;
  }
  return run;
}

std::optional<modules::Bi> PayTablesNotice(int year) {
  const auto pay = taxdata::Pay(year);
  if (!pay.carried && !taxdata::Std(year).Carried) return std::nullopt;
  const std::string y = std::to_string(year), from = std::to_string(pay.year);
  return modules::Bi{"还没有内置 " + y + " 年的工资税表：预扣税、社会安全税工资上限等按 " + from + " 年的数字计算，报 941 / W-2 前请按 " +
                         y + " 年公布的数字核对。",
                     "No " + y + " payroll tables are built in yet: withholding, the Social Security wage base and the "
                     "other figures use " + from + "'s. Check them against " + y +
                         "'s published figures before filing the 941 or W-2s."};
}

std::optional<modules::Bi> PayTablesNotice(std::string_view date) {
  const std::optional<int> year = ledger::YearOf(date);
  if (!year) return std::nullopt;
  return PayTablesNotice(*year);
}

namespace {

// Form 941 tax liability of each pay date, every year: income tax withheld
// and both halves of Social Security and Medicare, of the runs that count.
std::map<std::string, double> liabilities(const ledger::Book& book) {
  std::map<std::string, double> out;
  EachRun(book, [&](const YtdView& v) {
    if (!Counts(book, v)) return;
    double& d = out[v.date];
    for (const auto& l : v.lines) d += l.fed_wh + l.ss + l.er_ss + l.medicare + l.er_medicare;
  });
  return out;
}

// The liability of the pay dates from `from` to `to`, both included.
double liabilityBetween(const std::map<std::string, double>& by_date, const std::string& from, const std::string& to) {
  double sum = 0;
  for (auto it = by_date.lower_bound(from); it != by_date.end() && it->first <= to; ++it) sum += it->second;
  return sum;
}

// The days on which $100,000 or more of liability had piled up within a
// monthly depositor's deposit period (the month): a deposit is due the
// next day, and the employer is a semiweekly depositor from then on, for
// the rest of that year and all the next.
std::vector<std::string> hundredThousandDays(const std::map<std::string, double>& by_date) {
  std::vector<std::string> out;
  std::string month;
  double piled = 0;
  for (const auto& [date, amount] : by_date) {
    if (date.substr(0, 7) != month) {
      month = date.substr(0, 7);
      piled = 0;
    }
    piled += amount;
    if (piled >= 100000) {
      out.push_back(date);
      piled = 0;
    }
  }
  return out;
}

// The deposit facts of a quarter (0: the year) for Form 941 line 16 and
// Schedule B: the liability of each month by pay date, of each pay date,
// the lookback period's, whether the employer deposits semiweekly and from
// when, and which box of line 16 applies.
Json depositFacts(const ledger::Book& book, int year, int quarter) {
  const auto by_date = liabilities(book);
  const auto day = [](int y, int m, int d) { return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d); };
  const bool one_quarter = quarter >= 1 && quarter <= 4;
  const int first_month = one_quarter ? 3 * quarter - 2 : 1;
  const int months = one_quarter ? 3 : 12;
  // Dates compare as text: the 31st closes every month.
  const std::string from = day(year, first_month, 1), to = day(year, first_month + months - 1, 31);
  Json month_list = Json::array();
  for (int m = first_month; m < first_month + months; ++m)
    month_list.push_back(r2(liabilityBetween(by_date, day(year, m, 1), day(year, m, 31))) + 0.0);
  Json days = Json::array();
  for (auto it = by_date.lower_bound(from); it != by_date.end() && it->first <= to; ++it)
    days.push_back(Json{{"amount", r2(it->second)}, {"date", it->first}});
  // The lookback period: the four quarters from July two years before to
  // June of the year before.
  const double lookback = liabilityBetween(by_date, day(year - 2, 7, 1), day(year - 1, 6, 31));
  const auto big_days = hundredThousandDays(by_date);
  std::string semiweekly_from;
  bool big_in_period = false;
  for (const auto& d : big_days) {
    if (d.starts_with(std::to_string(year - 1)) && semiweekly_from.empty()) semiweekly_from = day(year, 1, 1);
    if (d.starts_with(std::to_string(year)) && semiweekly_from.empty()) semiweekly_from = base::add_days(d, 1);
    if (d >= from && d <= to) big_in_period = true;
  }
  if (lookback > 50000) semiweekly_from = day(year, 1, 1);
  Json out{{"days", days},
           {"lookback", r2(lookback) + 0.0},
           {"months", month_list},
           {"semiweekly_from", semiweekly_from}};
  if (!one_quarter) return out;
  // Line 16: the first box when line 12 of this quarter or of the one
  // before is under $2,500 and no $100,000 day fell in this quarter (with
  // the prior quarter's alone, the months may be given all the same);
  // Schedule B for a semiweekly depositor in any part of the quarter; the
  // months otherwise.
  const double line12 = liabilityBetween(by_date, from, to);
  const int prior_year = quarter == 1 ? year - 1 : year;
  const int prior_first = quarter == 1 ? 10 : first_month - 3;
  const double prior = liabilityBetween(by_date, day(prior_year, prior_first, 1), day(prior_year, prior_first + 2, 31));
  const bool first_box = (line12 < 2500 || prior < 2500) && !big_in_period;
  std::string line16 = "monthly";
  if (!semiweekly_from.empty() && semiweekly_from <= to) {
    line16 = "schedule_b";
  } else if (line12 < 2500 && !big_in_period) {
    line16 = "first_box";
  }
  out["first_box_allowed"] = first_box;
  out["line16"] = line16;
  return out;
}

}  // namespace

namespace {

// Whether `now` only splits the expense lines of `was` (wages, employer
// taxes) into pieces by function, class or fund: every account keeps its
// debits and its credits, and each other line (the pay account, payroll
// liabilities) its amount.
bool splitOnly(const ledger::Book& book, const ledger::Entry& was, const ledger::Entry& now) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals;
  std::set<std::string> expense;
  using Other = std::tuple<std::string, std::int64_t, std::int64_t>;
  std::vector<Other> other_was, other_now;
  for (const auto& l : was.lines) {
    const std::string id(l.account.view());
    auto& [dr, cr] = totals[id];
    dr += l.debit;
    cr += l.credit;
    const ledger::Account* a = book.Account(id);
    if (a && a->type == "expense")
      expense.insert(id);
    else
      other_was.emplace_back(id, l.debit, l.credit);
  }
  for (const auto& l : now.lines) {
    const std::string id(l.account.view());
    auto it = totals.find(id);
    if (it == totals.end()) return false;
    it->second.first -= l.debit;
    it->second.second -= l.credit;
    if (!expense.contains(id)) other_now.emplace_back(id, l.debit, l.credit);
  }
  for (const auto& [id, left] : totals)
    if (left.first != 0 || left.second != 0) return false;
  std::ranges::sort(other_was);
  std::ranges::sort(other_now);
  return other_was == other_now;
}

}  // namespace

base::Status CheckPayrollEntryChange(const ledger::Book& book, const ledger::Entry& was, const ledger::Entry& now) {
  if (was.source.view() != "payroll") return {};
  // What the reports read from the run: the pay date and every amount
  // where it was booked.
  auto amounts = [](const ledger::Entry& e) {
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> v;
    for (const auto& l : e.lines) v.emplace_back(std::string(l.account.view()), l.debit, l.credit);
    std::ranges::sort(v);
    return v;
  };
  if (was.date.view() == now.date.view() && (amounts(was) == amounts(now) || splitOnly(book, was, now))) return {};
  for (const auto& id : book.RecIDs("payrun")) {
    PayRun r;
    if (!book.Rec("payrun", id, r) || r.status != "posted" || r.entry != was.id.view()) continue;
    return std::unexpected(modules::V("err.payroll_entry", r.date, r.period_start, r.period_end));
  }
  return {};
}

namespace {

// What a nonprofit's footing with a state's unemployment insurance means
// for its pay runs, said on the payroll page.
modules::Bi uiText(const UIFooting& f) {
  const bool ny = f.state == "NY";
  const std::string zs = ny ? "纽约州" : "佛州", es = ny ? "New York" : "Florida";
  const std::string zt = ny ? "失业保险" : "再就业税（RT）", et = ny ? "unemployment insurance" : "reemployment tax";
  const std::string rate = fmt::format("{:.4g}", f.rate * 100);
  if (f.status == "reimbursing")
    return {zs + "：报销制雇主，工资单上不记" + zt + "；员工离职领取失业金后，州政府按实际支付的金额向本组织开账单。",
            es + ": a reimbursing employer, so no " + et +
                " is booked on the pay runs; the state bills the organization for the benefits it pays to former "
                "employees."};
  if (f.basis == "test" && f.status == "liable" && f.prior_year)
    return {zs + "：去年已有 20 个星期、每周有 4 名或以上员工，今年整年都要交" + zt + "（按 " + rate + "%）。",
            es + ": last year had 20 weeks with four or more employees, so the organization owes " + et +
                " for this whole year (at " + rate + "%)."};
  if (f.basis == "test" && f.status == "liable")
    return {zs + "：今年第 20 个有 4 名或以上员工的星期从 " + f.reached + " 开始，本组织今年整年都要交" + zt + "（按 " + rate +
                "%），之前发的工资应交的部分记在达到那一周的工资单上；也可以在 30 天内向州政府选择报销制。",
            es + ": the 20th week this year with four or more employees began " + f.reached +
                ", so the organization owes " + et + " for the whole year (at " + rate +
                "%); the tax on the wages paid before it is booked with the pay run that reached it. It may instead "
                "elect, within 30 days, to reimburse the benefits paid."};
  if (f.basis == "test")
    return {zs + "：501(c)(3) 组织要在一年中有 20 个不同的星期、每周有 4 名或以上员工，才需要交" + zt + "；今年到目前有 " +
                std::to_string(f.weeks) + " 个这样的星期，不记这项税。",
            es + ": a 501(c)(3) owes " + et +
                " only once it has had four or more employees in each of 20 different weeks of a year; this year has " +
                std::to_string(f.weeks) + (f.weeks == 1 ? " such week" : " such weeks") + " so far, so none is booked."};
  if (f.status == "not_liable") return {zs + "：设为不需要交" + zt + "。", es + ": set as not liable for " + et + "."};
  return {zs + "：按 " + rate + "% 交" + zt + "。", es + ": " + et + " at " + rate + "%."};
}

}  // namespace

namespace detail {

base::Result<Json> PayRunPreview(const modules::Ctx& c, const modules::Query& q) {
  const std::string id = first(q, "id");
  const std::string* raw = c.book.RecRaw("payrun", id);
  PayRun r;
  if (!raw || !c.book.Rec("payrun", id, r)) return std::unexpected(ledger::ErrNotFound());
  const std::optional<modules::Bi> notice = PayTablesNotice(r.date);
  // A posted run keeps the figures of its posting, whatever changed since;
  // one whose entry was deleted is a draft again.
  Json out;
  if (PostedWithEntry(c.book, r)) {
    out = TRY(base::json::parse(*raw));
  } else {
    r.status = "draft";
    r.entry.clear();
    out = Json(TRY(ComputeRun(c.book, std::move(r))));
  }
  if (notice) out["tables_note"] = *notice;
  return out;
}

base::Status CanDeleteEmployee(const modules::Ctx& c, std::string_view id) {
  // Paid in a posted run: the W-2 and the reports need the name and state
  // the pay went to. Named by a draft: the draft could not be figured.
  bool paid = false, drafted = false;
  EachRun(c.book, [&](const YtdView& v) {
    for (const auto& l : v.lines) {
      if (l.employee != id) continue;
      (Counts(c.book, v) ? paid : drafted) = true;
    }
  });
  if (paid) return std::unexpected(modules::V("err.employee_paid"));
  if (drafted) return std::unexpected(modules::V("err.employee_in_run"));
  return {};
}

base::Result<Json> PayrollReports(const modules::Ctx& c, const modules::Query& q) {
  const int year = modules::Year(q, c.now);
  int quarter = 0;
  if (auto n = base::atoi(first(q, "quarter")); n && *n >= INT32_MIN && *n <= INT32_MAX)
    quarter = static_cast<int>(*n);
  const std::string prefix = fmt::format("{:04d}", year);

  Agg period;
  std::vector<Agg> employees;
  std::unordered_map<std::string, size_t> index;  // employee id -> position
  // Pay so far per employee, in the order the runs were posted (the order
  // their figures were computed in): which wages lie under the Social
  // Security base and which above the Additional Medicare threshold.
  const taxdata::Payroll pay = taxdata::Pay(year).value;
  std::unordered_map<std::string, double> so_far;
  // Each run as its view holds it: the figures of a year of runs of a large
  // staff, not the runs' whole documents.
  // Runs stored as posted whose entry is gone: drafts again, on the page too.
  Json unposted = Json::array();
  EachRun(c.book, [&](const std::string& id, const YtdView& r) {
    if (!r.date.starts_with(prefix)) return;
    if (!Counts(c.book, r)) {
      if (r.status == "posted") unposted.push_back(id);
      return;
    }
    const int run_quarter = (ledger::MonthOf(r.date).value_or(0) - 1) / 3 + 1;
    for (const auto& l : r.lines) {
      auto [it, fresh] = index.try_emplace(l.employee, employees.size());
      if (fresh) {
        Employee e;
        Agg a;
        if (c.book.Rec("employee", l.employee, e)) {
          a.Name = e.name;
          a.State = e.state;
        }
        employees.push_back(std::move(a));
      }
      double& y = so_far[l.employee];
      const double ss_wages = std::max(0.0, std::min(l.gross_dollars, pay.SSBase - y));
      const double addl_wages = std::max(0.0, y + l.gross_dollars - std::max(y, pay.AddlThreshold));
      y += l.gross_dollars;
      for (Agg* a : {&employees[it->second], &period}) {
        if (a == &period && quarter != 0 && quarter != run_quarter) continue;
        a->Add(l);
        a->SSWages += ss_wages;
        a->AddlWages += addl_wages;
      }
    }
  });
  std::ranges::stable_sort(employees, {}, &Agg::Name);

  // Form 941: line 2 (wages), 3 (income tax withheld), both halves of
  // Social Security and Medicare as withheld and matched, lines 5a, 5c and
  // 5d (the wages and the tax on them at the form's rates), 6, 7 (the
  // fractions of cents between the paychecks and the form's rates) and the
  // deposits they add up to (line 10).
  const double total = r2(period.SS + period.Fed + period.ErSS + period.Medicare + period.ErMed);
  const double ss_wages_tax = r2(period.SSWages * 2 * pay.SSRate);
  const double medicare_wages_tax = r2(period.Gross * 2 * pay.Medicare);
  const double addl_tax = r2(period.AddlWages * pay.AddlMedicare);
  const double line6 = r2(r2(period.Fed) + ss_wages_tax + medicare_wages_tax + addl_tax);
  const Json form941{{"addl_medicare_tax", addl_tax},
                     {"addl_medicare_wages", r2(period.AddlWages)},
                     {"fed_withheld", r2(period.Fed)},
                     {"fractions_of_cents", r2(total - line6) + 0.0},  // never -0
                     {"medicare_tax", r2(period.ErMed + period.Medicare)},
                     {"medicare_wages", r2(period.Gross)},
                     {"medicare_wages_tax", medicare_wages_tax},
                     {"ss_tax", r2(period.ErSS + period.SS)},
                     {"ss_wages", r2(period.SSWages)},
                     {"ss_wages_tax", ss_wages_tax},
                     {"taxes_before_adjustments", line6},
                     {"total_deposits_due", total},
                     {"wages", r2(period.Gross)}};
  // Each employee's W-2 boxes for the year, in the order of `employees`:
  // 1 wages, 2 income tax, 3 and 4 Social Security wages and tax, 5 and 6
  // Medicare wages and tax (the Additional Medicare included), 14 New York
  // disability and paid family leave, 16 and 17 state wages and tax, 19
  // local tax, and the overtime premium the year's runs paid.
  Json w2 = Json::array();
  for (const Agg& a : employees) {
    w2.push_back(Json{{"name", a.Name},
                      {"state", a.State},
                      {"wages", r2(a.Gross)},
                      {"fed_withheld", r2(a.Fed)},
                      {"ss_wages", r2(a.SSWages)},
                      {"ss_withheld", r2(a.SS)},
                      {"medicare_wages", r2(a.Gross)},
                      {"medicare_withheld", r2(a.Medicare)},
                      {"sdi", r2(a.SDI)},
                      {"pfl", r2(a.PFL)},
                      {"state_wages", a.State == "NY" ? r2(a.Gross) : 0.0},
                      {"state_withheld", r2(a.StateWH)},
                      {"local_withheld", r2(a.Local)},
                      // Qualified overtime compensation: box 12 code TT from 2026.
                      {"qualified_overtime", r2(a.OTPremium)}});
  }
  // A 501(c)(3) owes no FUTA and files no Form 940.
  const bool exempt = Exempt501c3(c.book);
  const modules::Bi note =
      exempt ? modules::Bi{"数字为估算，提交 941 / NYS-45 / RT-6 和 W-2 前请核对（501(c)(3) 组织不交联邦失业税，不报 940）；"
                           "联邦工资税一般要通过 EFTPS 按月或半周缴纳",
                           "Estimates — check before filing 941 / NYS-45 / RT-6 and W-2 (a 501(c)(3) owes no FUTA and "
                           "files no Form 940); federal payroll taxes are usually deposited monthly or semiweekly via "
                           "EFTPS"}
             : modules::Bi{"数字为估算，提交 941 / 940 / NYS-45 / RT-6 和 W-2 前请核对；联邦工资税一般要通过 EFTPS "
                           "按月或半周缴纳",
                           "Estimates — check before filing 941 / 940 / NYS-45 / RT-6 and W-2; federal payroll "
                           "taxes are usually deposited monthly or semiweekly via EFTPS"};
  Json out{{"deposits", depositFacts(c.book, year, quarter)},
           {"employees", employees},
           {"form941", form941},
           {"note", note},
           {"period", period},
           {"quarter", quarter},
           {"unposted", unposted},
           {"w2", w2},
           {"year", year}};
  // Runs of a year the tables lack were figured with an earlier year's tables.
  if (auto notice = PayTablesNotice(year)) out["tables_note"] = *notice;
  // A nonprofit's footing with each state it employs in: whether it owes
  // the state's unemployment tax, and why.
  if (c.book.info().type == "nonprofit") {
    std::set<std::string> states;
    for (const Agg& a : employees) states.insert(a.State);
    for (const Employee& e : ledger::RecAll<Employee>(c.book, "employee")) states.insert(e.state);
    Json ui = Json::array();
    for (const UIFooting& f : UIFootings(c.book, year, employedAround(c.book, year, nullptr))) {
      if (!states.contains(f.state)) continue;
      Json j = f;
      j["text"] = uiText(f);
      ui.push_back(std::move(j));
    }
    out["ui"] = std::move(ui);
    out["exempt_501c3"] = exempt;
  }
  return out;
}

}  // namespace detail
}  // namespace qv::biz
