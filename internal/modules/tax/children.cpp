// A dependent's own income: the documents that name a dependent of the
// household (a child's 1099-DIV from a custodial account, a parent's
// SSA-1099) are that person's, not the return's; for a child, whether the
// child may need a return of its own with Form 8615 and, when the parents
// elect it, Form 8814, which brings the child's interest and dividends onto
// their return.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/base/text.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;
using detail::fmtF;
using detail::roundCents;

namespace {

std::string norm(std::string_view s) { return base::text::lower(base::text::trim_space(s)); }

double box(const TaxDoc& d, const char* key) {
  auto it = d.fields.find(key);
  return it == d.fields.end() ? 0.0 : modules::Dollars(it->second);
}

// The form's name as printed: "1099-DIV", "W-2".
std::string formName(std::string_view form) {
  const Form* f = FindForm(form);
  return f ? std::string(f->en.substr(0, f->en.find(' '))) : std::string(form);
}

}  // namespace

bool OwnIncomeForm(std::string_view form) {
  return modules::OneOf(form, "w2", "1099-int", "1099-div", "1099-b", "1099-r", "1099-g", "ssa-1099", "1099-nec",
                        "5498", "5498-sa");
}

namespace detail {

std::vector<TaxDoc> ReturnDocs(const ledger::Book& book, int year) {
  std::set<std::string> dependents;
  for (const Member& m : ledger::RecAll<Member>(book, "member"))
    if (modules::OneOf(m.rel, "child", "dependent", "parent") && !norm(m.name).empty()) dependents.insert(norm(m.name));
  std::vector<TaxDoc> out = ledger::RecAll<TaxDoc>(book, "taxdoc");
  std::erase_if(out, [&](const TaxDoc& d) {
    return d.year != year || d.status != "confirmed" || (OwnIncomeForm(d.form) && dependents.contains(norm(d.person)));
  });
  return out;
}

}  // namespace detail

void to_json(Json& j, const ChildIncome& c) {
  j = Json{{"id", c.id},
           {"name", c.name},
           {"rel", c.rel},
           {"forms", c.forms},
           {"interest", c.interest},
           {"tax_exempt", c.tax_exempt},
           {"dividends", c.dividends},
           {"qualified", c.qualified},
           {"capital_gains", c.capital_gains},
           {"other", c.other},
           {"earned", c.earned},
           {"withheld", c.withheld},
           {"unearned", c.unearned},
           {"form8615", c.form8615},
           {"can_elect", c.can_elect},
           {"elected", c.elected},
           {"note", c.note}};
  if (c.elected) {
    j["form8814"] = Json{{"line4", c.f8814.line4},       {"line6", c.f8814.line6}, {"line9", c.f8814.line9},
                         {"line10", c.f8814.line10},     {"line12", c.f8814.line12}, {"line15", c.f8814.line15}};
  }
}

std::vector<ChildIncome> ChildrenIncome(const ledger::Book& book, int year, const std::optional<Derived>& household) {
  std::vector<ChildIncome> out;
  if (!household || household->dependents.empty()) return out;
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  const double base = w.ChildBase, threshold = 2 * w.ChildBase, limit = w.ChildElectionMax;
  std::vector<TaxDoc> docs = ledger::RecAll<TaxDoc>(book, "taxdoc");
  std::erase_if(docs, [&](const TaxDoc& d) {
    return d.year != year || d.status != "confirmed" || !OwnIncomeForm(d.form) || norm(d.person).empty();
  });
  for (const Member& m : household->dependents) {
    ChildIncome c;
    c.id = m.id;
    c.name = m.name;
    c.rel = m.rel;
    const std::string person = norm(m.name);
    bool any = false;
    for (const auto& d : docs) {
      if (norm(d.person) != person) continue;
      any = true;
      const std::string name = formName(d.form);
      if (std::find(c.forms.begin(), c.forms.end(), name) == c.forms.end()) c.forms.push_back(name);
      if (d.form == "1099-int") {
        c.interest += box(d, "box1") + box(d, "box3");
        c.tax_exempt += box(d, "box8");
        c.withheld += box(d, "box4");
      } else if (d.form == "1099-div") {
        c.dividends += box(d, "box1a");
        c.qualified += box(d, "box1b");
        c.capital_gains += box(d, "box2a");
        c.tax_exempt += box(d, "box12");
        c.withheld += box(d, "box4");
      } else if (d.form == "w2") {
        c.earned += box(d, "box1");
        c.withheld += box(d, "box2");
      } else if (d.form == "1099-nec") {
        c.earned += box(d, "box1");
      } else if (d.form == "1099-b") {
        c.other += box(d, "net_gain");
        c.withheld += box(d, "withheld");
      } else if (d.form == "1099-r") {
        c.other += box(d, "box2a");
        c.withheld += box(d, "box4");
      } else if (d.form == "1099-g") {
        c.other += box(d, "box1") + box(d, "box2");
      } else if (d.form == "ssa-1099") {
        c.other += box(d, "box5");
        c.withheld += box(d, "box6");
      }
    }
    if (!any) continue;
    c.interest = roundCents(c.interest);
    c.tax_exempt = roundCents(c.tax_exempt);
    c.dividends = roundCents(c.dividends);
    c.qualified = roundCents(std::min(c.qualified, c.dividends));
    c.capital_gains = roundCents(c.capital_gains);
    c.other = roundCents(c.other);
    c.earned = roundCents(c.earned);
    c.withheld = roundCents(c.withheld);
    c.unearned = roundCents(c.interest + c.dividends + c.capital_gains + std::max(0.0, c.other));
    const std::string who = m.name, total = "$" + fmtF(c.interest + c.dividends + c.capital_gains + c.other + c.earned);
    std::string forms;
    for (const auto& f : c.forms) forms += (forms.empty() ? "" : ", ") + f;
    c.note = {who + " 的 " + forms + "（合计 " + total + "）是 " + who + " 自己的收入，不算在你们的报税表上",
              who + "'s " + forms + " (" + total + " in all) is " + who + "'s own income, not on your return"};
    if (m.rel == "child" && base > 0) {
      const int age = m.Age(year);
      // Pub 929: the tax on a child's unearned income (Form 8615) and the
      // parents' election (Form 8814) are for a child under 19 at the
      // year's end, or under 24 and a full-time student (a child of 18 or a
      // student whose earned income is over half of their support is
      // spared Form 8615: the page cannot tell, so it says "may").
      const bool kiddie = age < 19 || (m.flags.student && age < 24);
      const double gross = c.interest + c.dividends + c.capital_gains;
      c.form8615 = kiddie && c.unearned > threshold;
      // Form 8814: only interest and dividends (capital gain distributions
      // among them), less than ten times the base, no tax withheld.
      c.can_elect = kiddie && c.earned == 0 && c.other == 0 && c.withheld == 0 && gross > base && gross < limit;
      const bool asked = m.Y(year).form8814;
      if (asked && c.can_elect) {
        c.elected = true;
        Form8814& f = c.f8814;
        // Part I: line 4 the child's interest and dividends; line 6 what
        // exceeds twice the base; lines 7-12 its qualified dividends and
        // capital gain distributions apart, the rest on Schedule 1 line 8z.
        f.line4 = roundCents(gross);
        f.line6 = roundCents(std::max(0.0, f.line4 - threshold));
        if (c.qualified > 0 || c.capital_gains > 0) {
          const double line7 = std::round(c.qualified / f.line4 * 1000) / 1000;
          const double line8 = std::round(c.capital_gains / f.line4 * 1000) / 1000;
          f.line9 = roundCents(f.line6 * line7);
          f.line10 = roundCents(f.line6 * line8);
        }
        f.line12 = roundCents(f.line6 - f.line9 - f.line10);
        // Part II: 10 % of what line 4 exceeds the base by, at most 10 %
        // of the base (line 15, to Form 1040 line 16).
        const double line14 = std::max(0.0, f.line4 - base);
        f.line15 = roundCents(0.1 * std::min(line14, base));
        c.note = {who + " 的利息和股息 $" + fmtF(f.line4) + " 按 Form 8814 报在你们的报税表上：$" + fmtF(f.line6) +
                      " 计入收入（Schedule 1 第 8z 行" + (f.line9 + f.line10 > 0 ? "，其中合格股息和资本利得分配分开报" : "") +
                      "），另加税 $" + fmtF(f.line15) + "（1040 第 16 行）",
                  who + "'s interest and dividends of $" + fmtF(f.line4) + " are on your return by Form 8814: $" +
                      fmtF(f.line6) + " is income (Schedule 1 line 8z" +
                      (f.line9 + f.line10 > 0 ? ", its qualified dividends and capital gain distributions apart" : "") +
                      ") and $" + fmtF(f.line15) + " of tax goes on 1040 line 16"};
        out.push_back(std::move(c));
        continue;
      }
      const std::string th = "$" + fmtF(threshold);
      if (c.form8615) {
        c.note.zh += "；非劳动所得超过 " + th + "，" + who + " 可能要自己报税，用 Form 8615 按父母的税率交税";
        c.note.en += "; unearned income is above " + th + ": " + who +
                     " may need a return of their own, with Form 8615 (taxed at the parents' rate)";
      } else if (kiddie && c.unearned > base) {
        c.note.zh += "；非劳动所得超过 $" + fmtF(base) + "，" + who + " 要自己报税";
        c.note.en += "; unearned income is above $" + fmtF(base) + ": " + who + " must file a return";
      }
      if (c.can_elect) {
        // What the election would put on the return, to weigh against the
        // child's own return.
        const double line6 = std::max(0.0, gross - threshold);
        const double tax = 0.1 * std::min(std::max(0.0, gross - base), base);
        c.note.zh += "；也可以在「家庭成员」页选择按 Form 8814 报在你们的报税表上（收入加 $" + fmtF(line6) + "，税加 $" +
                     fmtF(tax) + "），这样孩子不用报";
        c.note.en += "; or you may elect on the Household page to report it on your return with Form 8814 ($" +
                     fmtF(line6) + " more income, $" + fmtF(tax) + " more tax), and the child files none";
      } else if (asked) {
        const std::string why =
            !kiddie            ? "the child is 19 or older (24 for a student)"
            : c.earned > 0     ? "the child has earned income"
            : c.other != 0     ? "the child has income other than interest and dividends"
            : c.withheld > 0   ? "tax was withheld from the child's income"
            : gross >= limit   ? "the interest and dividends are $" + fmtF(limit) + " or more"
                               : "the interest and dividends are no more than $" + fmtF(base);
        const std::string whyZh =
            !kiddie            ? "孩子已满 19 岁（学生满 24 岁）"
            : c.earned > 0     ? "孩子有工作收入"
            : c.other != 0     ? "孩子有利息和股息以外的收入"
            : c.withheld > 0   ? "孩子的收入有预扣税"
            : gross >= limit   ? "利息和股息达到 $" + fmtF(limit)
                               : "利息和股息不超过 $" + fmtF(base);
        c.note.zh += "；勾选的 Form 8814 不适用（" + whyZh + "），没有算进你们的报税表";
        c.note.en += "; the Form 8814 election ticked does not apply (" + why + ") and is not counted";
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qv::tax
