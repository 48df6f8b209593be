// The ordinary slips a Schedule C shows in its warnings: the owner's income
// tax paid to the IRS or a state booked as a business expense, and the
// simplified home office claimed beside the home's own costs.
#include <re2/re2.h>

#include <map>
#include <string>

#include "internal/base/text.h"
#include "internal/modules/biz/schedc_internal.h"
#include "internal/modules/taxpay.h"

namespace qv::biz::detail {
namespace {

double Line(const std::map<std::string, double>& totals, const char* code) {
  auto it = totals.find(code);
  return it == totals.end() ? 0 : it->second;
}

// Insurance of a home (renter's, homeowner's) as account names, payees and
// memos say it.
const RE2& HomeInsurance() {
  static const RE2 re(R"((?i)\brent(?:er|ers|er's)\b|home\s*owner|\bhomeowners?\b|\bhome\s+insurance\b|)"
                      R"(\bapartment\b|\bcondo\b|\bdwelling\b|租客|房屋保险|住房保险|家财险)");
  return re;
}

bool Says(const RE2& re, std::string_view text) { return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re); }

// Payments to the IRS or a state on the lines, by authority.
void TaxOnLines(const ledger::Book& book, const std::string& from, const std::string& to, SchedC& sc) {
  struct Sum {
    double amount = 0;
    int count = 0;
    std::map<std::string, std::string> lines;  // line -> "6120 Taxes & licenses"
    std::string first;
  };
  std::map<bool, Sum> by;  // federal?
  // Where an income tax payment lands among the lines: taxes and licenses,
  // or other expenses. Only those entries' texts are read: Schedule C is
  // worked out often, over the whole year's journal.
  auto taxes = [](const ledger::Account& a) {
    const std::string_view line = FoldLine(a.tax_line);
    return a.type == "expense" && (line == "C:23" || line == "C:27a");
  };
  for (const modules::AuthorityPayment& p : modules::AuthorityPayments(book, from, to, taxes)) {
    const std::string& line = p.account->tax_line;
    Sum& s = by[p.authority == modules::TaxAuthority::kFederal];
    s.amount += static_cast<double>(p.cents) / 100;
    s.count += 1;
    s.lines[std::string(FoldLine(line))] = p.account->code;
    if (s.first.empty()) s.first = p.date + (p.payee.empty() ? "" : " " + p.payee);
  }
  for (const auto& [federal, s] : by) {
    std::string zh_lines, en_lines;
    for (const auto& [line, code] : s.lines) {
      const std::string n = line.substr(2);
      zh_lines += (zh_lines.empty() ? "第 " : "、") + n;
      en_lines += (en_lines.empty() ? "line " : ", ") + n;
    }
    const std::string code(modules::EstTaxCode(book.info().type, federal));
    const std::string amount = "$" + f2(s.amount);
    sc.warnings.push_back(
        {std::string(federal ? "付给 IRS 的" : "付给州税务局的") + " " + amount + "（" + std::to_string(s.count) + " 笔，最早 " +
             s.first + "）记在 Schedule C " + zh_lines + " 行：业主本人的所得税（1040-ES、州预缴）不是营业费用" +
             (code.empty() ? "" : "，请改记到 " + code + " 科目，家庭报税才会把它算作已交的税") +
             "；生意自己欠的工资税、消费税等才留在第 23 行。",
         std::string(federal ? "Payments to the IRS" : "Payments to a state's revenue department") + " of " + amount +
             " (" + std::to_string(s.count) + ", the first " + s.first + ") are booked on Schedule C " + en_lines +
             ": the owner's income tax (1040-ES, a state's estimates) is no business expense" +
             (code.empty() ? "" : "; book them to account " + code + " so the household's return counts them as paid") +
             ". Payroll, excise and other taxes the business itself owes stay on line 23."});
  }
}

// The home's insurance booked on line 15: the lines of the year on its
// accounts whose account, payee or memo names a home.
double HomeInsuranceOn15(const ledger::Book& book, const std::string& from, const std::string& to) {
  std::int64_t cents = 0;
  modules::EachLineOn(
      book, from, to, [](const ledger::Account& a) { return FoldLine(a.tax_line) == "C:15"; },
      [&](const ledger::Entry& e, size_t i, const ledger::Account& a, std::int64_t net) {
        if (Says(HomeInsurance(), modules::LineWords(a, e, i))) cents += net;
      });
  return static_cast<double>(cents) / 100;
}

}  // namespace

void SlipWarnings(const ledger::Book& book, int year, const Settings& settings,
                  const std::map<std::string, double>& totals, SchedC& sc) {
  const std::string from = std::to_string(year) + "-01-01", to = std::to_string(year) + "-12-31";
  // A partnership may owe a state a tax of its own (a pass-through entity's
  // election): its book is left alone.
  if (book.info().type != "mmllc") TaxOnLines(book, from, to, sc);
  // The simplified method stands in place of the home's actual expenses
  // (Rev. Proc. 2013-13 sec. 4.03): its rent, utilities and insurance are
  // not deducted beside it.
  if (sc.home_office_sqft <= 0 || settings.home_office_sqft <= 0) return;
  const double rent = Line(totals, "C:20b"), utilities = Line(totals, "C:25");
  const double insurance = HomeInsuranceOn15(book, from, to);
  std::string zh, en;
  auto add = [&](const char* line, double amount) {
    if (amount <= 0) return;
    zh += std::string(zh.empty() ? "" : "、") + "第 " + line + " 行 $" + f2(amount);
    en += std::string(en.empty() ? "" : ", ") + "line " + line + " $" + f2(amount);
  };
  add("20b", rent);
  add("25", utilities);
  add("15", insurance);
  if (zh.empty()) return;
  const std::string office = "$" + f2(Line(totals, "C:30"));
  sc.warnings.push_back({"居家办公用了简易法（" + office + "），同时又记了 " + zh +
                             "：简易法代替了住房的租金、水电和保险，不能再扣；如果这些是家以外的办公地点的费用，就不用管。",
                         "The simplified home office (" + office + ") is claimed beside " + en +
                             " booked on the return: the simplified method stands in place of the home's rent, "
                             "utilities and insurance, which are not deducted as well (Rev. Proc. 2013-13); leave "
                             "them only if they are for a place other than the home."});
}

}  // namespace qv::biz::detail
