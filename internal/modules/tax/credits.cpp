// The child and dependent care credit (Form 2441) and the education credits
// (Form 8863) of the "CR" rows: their inputs from the household's members,
// the confirmed documents and the rows, the tentative credits at an AGI by
// the year's figures, and their limit by the tax.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/base/text.h"
#include "internal/modules/tax/internal.h"
#include "internal/modules/tax/tax.h"
#include "internal/taxdata/taxdata.h"

namespace qv::tax {

using base::Json;
using detail::byStatus;
using detail::fmtF;
using detail::roundCents;

namespace {

// Form 2441 line 8: one point off per step of AGI or part of one above each
// start, not below that step-down's floor.
double careRate(const taxdata::Worksheets& w, std::string_view status, double agi) {
  double points = std::round(w.CareRate * 100);
  if (w.CareStep > 0 && agi > w.CareStart)
    points = std::max(std::round(w.CareFloor * 100), points - std::ceil((agi - w.CareStart) / w.CareStep));
  const double start2 = byStatus(w.CareStart2, status), step2 = byStatus(w.CareStep2, status);
  if (start2 > 0 && step2 > 0 && agi > start2)
    points = std::max(std::round(w.CareFloor2 * 100), points - std::ceil((agi - start2) / step2));
  return points / 100;
}

// Form 8863 lines 2-6 (and 13-17): the part of the credits the MAGI leaves,
// to three decimals.
double educationFactor(const taxdata::Worksheets& w, std::string_view status, double magi) {
  auto it = w.EducationPO.find(std::string(status));
  if (it == w.EducationPO.end()) it = w.EducationPO.find("single");
  if (it == w.EducationPO.end()) return 1;
  const auto [start, end] = it->second;
  if (magi <= start) return 1;
  if (magi >= end || end <= start) return 0;
  return std::round((end - magi) / (end - start) * 1000) / 1000;
}

// Form 2441's earned income (lines 4-5 and 18-20): each spouse's, one who
// is a full-time student or disabled deemed to earn $250 ($500 for two or
// more qualifying persons) a month; on a joint return the lower of the two.
double careEarned(const CreditInput& in, bool joint) {
  const double deemed = in.care_persons >= 2 ? 6000 : 3000;
  const double self = in.self_deemed ? std::max(in.earned_self, deemed) : in.earned_self;
  const double spouse = in.spouse_deemed ? std::max(in.earned_spouse, deemed) : in.earned_spouse;
  return roundCents(std::max(0.0, joint ? std::min(self, spouse) : self));
}

Json student(const Student& s) {
  return Json{{"name", s.name}, {"expenses", s.expenses}, {"aotc", s.aotc}, {"credit", s.credit}};
}

}  // namespace

void to_json(Json& j, const Credits& c) {
  Json students = Json::array();
  for (const auto& s : c.education.students) students.push_back(student(s));
  j = Json{{"tables_year", c.tables_year},
           {"carried", c.carried},
           {"missing", c.missing},
           {"limited", c.limited},
           {"foreign",
            Json{{"paid", c.foreign.paid},
                 {"limit", c.foreign.limit},
                 {"credit", c.foreign.credit},
                 {"form1116", c.foreign.form1116},
                 {"allowed", c.foreign.allowed}}},
           {"dependent_care",
            Json{{"qualifying", c.care.qualifying},
                 {"expenses", c.care.expenses},
                 {"benefits", c.care.benefits},
                 {"limit", c.care.limit},
                 {"earned", c.care.earned},
                 {"base", c.care.base},
                 {"rate", c.care.rate},
                 {"credit", c.care.credit},
                 {"allowed", c.care.allowed}}},
           {"education",
            Json{{"students", std::move(students)},
                 {"factor", c.education.factor},
                 {"aotc", c.education.aotc},
                 {"refundable", c.education.refundable},
                 {"llc", c.education.llc},
                 {"nonrefundable", c.education.nonrefundable},
                 {"allowed", c.education.allowed}}},
           {"notes", c.notes}};
}

CareBenefits CareBenefitsOf(std::string_view status, int year, const CreditInput& in) {
  CareBenefits out;
  out.benefits = roundCents(std::max(0.0, in.care_benefits));
  const taxdata::Worksheets w = taxdata::Sheets(year).value;
  if (out.benefits <= 0 || !(w.CareRate > 0)) return out;
  const bool joint = status == "mfj", mfs = status == "mfs";
  // Line 16: expenses count only for a qualifying person.
  out.expenses = in.care_persons > 0 ? roundCents(std::max(0.0, in.care_expenses)) : 0;
  out.earned = careEarned(in, joint);
  const double limit = mfs ? w.CareBenefitMax / 2 : w.CareBenefitMax;
  out.excluded = roundCents(std::min({out.benefits, out.expenses, out.earned, limit}));
  out.taxable = roundCents(out.benefits - out.excluded);
  return out;
}

Credits WorkCredits(std::string_view status, int year, double agi, const CreditInput& in) {
  Credits c;
  const taxdata::Yearly<taxdata::Worksheets> sheets = taxdata::Sheets(year);
  const taxdata::Worksheets& w = sheets.value;
  const bool haveCare = w.CareRate > 0, haveEducation = w.AOTCFull > 0;
  c.tables_year = sheets.year;
  c.carried = sheets.carried && (haveCare || haveEducation);
  c.missing = !haveCare && !haveEducation;
  const bool anything = in.care_expenses > 0 || !in.students.empty();
  if (anything && c.missing) {
    c.notes.push_back({fmt::format("{} 年的税表没有托儿和教育抵免的数字，没有计算", year),
                       fmt::format("The {} tables lack the care and education credit figures; not worked out", year)});
  } else if (anything && c.carried) {
    c.notes.push_back({fmt::format("{} 年的抵免数字还没有内置，暂用 {} 年的", year, sheets.year),
                       fmt::format("{} credit figures are not built in yet; using {}'s", year, sheets.year)});
  }
  const bool joint = status == "mfj";
  const bool mfs = status == "mfs";

  // Schedule 3 line 1: foreign tax shown on payee statements, all of it
  // passive income, is a credit without Form 1116 up to $300 ($600 on a
  // joint return; IRC 904(j)). Above that Form 1116 limits it to the tax
  // on the foreign income, which the books do not show: no more than the
  // $300 ($600) is counted, and the note says Form 1116 is needed.
  ForeignCredit& foreign = c.foreign;
  foreign.paid = roundCents(std::max(0.0, in.foreign_tax));
  foreign.limit = joint ? 600 : 300;
  foreign.credit = std::min(foreign.paid, foreign.limit);
  foreign.form1116 = foreign.paid > foreign.limit;
  if (foreign.form1116)
    c.notes.push_back({"外国税 $" + fmtF(foreign.paid) + " 超过 $" + fmtF(foreign.limit) +
                           "，要填 Form 1116 才能抵免；Form 1116 的限额要看外国来源收入，账本里没有，估算只按 $" +
                           fmtF(foreign.limit) + " 算",
                       "Foreign tax of $" + fmtF(foreign.paid) + " is above $" + fmtF(foreign.limit) +
                           ": Form 1116 is needed to take the credit. Its limit rests on the foreign income, which "
                           "the books do not show; the estimate counts $" +
                           fmtF(foreign.limit)});

  // Form 2441: the expenses less the employer's benefits left out of
  // wages, within the limit those benefits lower and the earned income.
  CareCredit& care = c.care;
  care.expenses = roundCents(std::max(0.0, in.care_expenses));
  care.qualifying = in.care_persons;
  if (haveCare && care.expenses > 0) {
    if (mfs && !in.lived_apart) {
      c.notes.push_back({"夫妻分开申报（没有分居）不能用托儿抵免", "No care credit on a separate return of spouses living together"});
    } else if (care.qualifying == 0) {
      c.notes.push_back({"家庭成员里没有符合条件的人（13 岁以下的孩子，或标了不能自理的配偶 / 受抚养人），托儿抵免为 0",
                         "No qualifying person among the members (a child under 13, or a spouse or dependent "
                         "marked disabled): no care credit"});
    } else {
      const double cap = care.qualifying >= 2 ? w.CareLimitTwo : w.CareLimitOne;
      care.earned = careEarned(in, joint);
      // Part III: the benefits left out of wages (line 25), up to the
      // year's exclusion (half on a separate return), the expenses and the
      // earned income; the rest is wages (line 26).
      care.benefits = CareBenefitsOf(status, year, in).excluded;
      care.limit = roundCents(std::max(0.0, cap - care.benefits));
      care.base = roundCents(std::min({care.expenses - care.benefits, care.limit, care.earned}));
      care.rate = careRate(w, status, agi);
      care.credit = roundCents(care.base * care.rate);
      if (care.earned < std::min(care.expenses - care.benefits, care.limit))
        c.notes.push_back({"托儿抵免受收入较低一方的工作收入 $" + fmtF(care.earned) + " 限制",
                           "The care credit is limited to the earned income of $" + fmtF(care.earned) +
                               (joint ? " of the lower-earning spouse" : "")});
    }
  }

  // Form 8863: per student the American Opportunity credit (Part III line
  // 30), the others' expenses for the Lifetime Learning credit, both cut by
  // the MAGI.
  EducationCredit& edu = c.education;
  edu.students = in.students;
  if (haveEducation && !edu.students.empty()) {
    if (mfs) {
      c.notes.push_back({"夫妻分开申报不能用教育抵免", "No education credits on a separate return"});
      for (auto& s : edu.students) s.credit = 0;
    } else {
      double aotcSum = 0, llcExpenses = 0;
      for (auto& s : edu.students) {
        const double e = std::max(0.0, s.expenses);
        if (s.aotc) {
          s.credit = roundCents(std::min(e, w.AOTCFull) + 0.25 * std::clamp(e - w.AOTCFull, 0.0, w.AOTCQuarter));
          aotcSum += s.credit;
        } else {
          s.credit = roundCents(e);
          llcExpenses += e;
        }
      }
      edu.factor = educationFactor(w, status, agi);
      edu.aotc = roundCents(aotcSum * edu.factor);
      edu.refundable = roundCents(edu.aotc * w.AOTCRefundable);
      edu.llc = roundCents(std::min(llcExpenses, w.LLCExpenses) * w.LLCRate * edu.factor);
      edu.nonrefundable = roundCents(edu.aotc - edu.refundable + edu.llc);
      if (edu.factor <= 0) {
        // Above the range: nothing is left to phase out.
        auto range = w.EducationPO.find(std::string(status));
        if (range == w.EducationPO.end()) range = w.EducationPO.find("single");
        const std::string end = range == w.EducationPO.end() ? "" : "$" + fmtF(range->second[1]);
        c.notes.push_back({"MAGI $" + fmtF(agi) + " 超过教育抵免的收入上限 " + end + "，没有教育抵免",
                           "A MAGI of $" + fmtF(agi) + " is above the education credits' income limit of " + end +
                               ": no education credit"});
      } else if (edu.factor < 1) {
        c.notes.push_back({"MAGI $" + fmtF(agi) + " 在教育抵免的递减范围内，只剩 " + fmt::format("{:.1f}", edu.factor * 100) + "%",
                           "A MAGI of $" + fmtF(agi) + " is in the education credits' phase-out: " +
                               fmt::format("{:.1f}", edu.factor * 100) + "% is left"});
      }
    }
  }
  return c;
}

double LimitCredits(Credits& c, double tax) {
  double left = std::max(0.0, tax);
  c.foreign.allowed = roundCents(std::min(c.foreign.credit, left));
  left -= c.foreign.allowed;
  c.care.allowed = roundCents(std::min(c.care.credit, left));
  left -= c.care.allowed;
  c.education.allowed = roundCents(std::min(c.education.nonrefundable, left));
  c.limited = true;
  return c.foreign.allowed + c.care.allowed + c.education.allowed;
}

namespace detail {

CreditInput creditInput(const ledger::Book& book, int year, const Result& r) {
  CreditInput in;
  const std::optional<Derived>& hh = r.household;
  in.lived_apart = r.profile.lived_apart;
  in.foreign_tax = r.row("foreign_tax").amount;
  in.care_expenses = r.row("dependent_care").amount;
  if (auto it = r.doc_totals.find("2441:12"); it != r.doc_totals.end()) in.care_benefits = it->second;
  auto norm = [](std::string_view s) { return base::text::lower(base::text::trim_space(s)); };
  if (hh) {
    // Form 2441's qualifying persons: a dependent under 13 at the year's
    // end, or a spouse or dependent who cannot care for themselves.
    for (const Member& m : hh->dependents) {
      const int age = m.Age(year);
      if ((age >= 0 && age <= 12) || m.flags.disabled) ++in.care_persons;
    }
    if (hh->spouse && hh->spouse->flags.disabled && r.profile.filing_status == "mfj") ++in.care_persons;
    in.self_deemed = hh->me && (hh->me->flags.student || hh->me->flags.disabled);
    in.spouse_deemed = hh->spouse && (hh->spouse->flags.student || hh->spouse->flags.disabled);
  }
  in.earned_self = r.ira.self_compensation.value_or(0);
  in.earned_spouse = r.ira.spouse_compensation.value_or(0);

  // The students: each confirmed 1098-T of the year by the member it names;
  // one naming nobody goes to the only member marked for the American
  // Opportunity credit, else stands alone.
  std::vector<const Member*> members;
  if (hh) {
    for (const auto* m : {&hh->me, &hh->spouse})
      if (*m) members.push_back(&**m);
    for (const Member& m : hh->dependents) members.push_back(&m);
  }
  const Member* onlyMarked = nullptr;
  int marked = 0;
  for (const Member* m : members)
    if (m->flags.aotc) {
      onlyMarked = m;
      ++marked;
    }
  if (marked != 1) onlyMarked = nullptr;
  const Row& tuition = r.row("tuition");
  if (tuition.source == "documents") {
    for (const auto& d : ledger::RecAll<TaxDoc>(book, "taxdoc")) {
      if (d.form != "1098-t" || d.status != "confirmed" || d.year != year) continue;
      auto box = [&d](const char* key) {
        auto it = d.fields.find(key);
        return it == d.fields.end() ? 0.0 : modules::Dollars(it->second);
      };
      const Member* who = nullptr;
      for (const Member* m : members)
        if (!d.person.empty() && norm(m->name) == norm(d.person)) who = m;
      if (!who) who = onlyMarked;
      const std::string name = who ? who->name : d.person;
      auto it = std::find_if(in.students.begin(), in.students.end(), [&](const Student& s) { return s.name == name; });
      if (it == in.students.end()) {
        in.students.push_back(Student{name, 0, who && who->flags.aotc, 0});
        it = in.students.end() - 1;
      }
      it->expenses = roundCents(it->expenses + std::max(0.0, box("box1") - box("box5")));
    }
  } else if (tuition.amount > 0) {
    // A typed (or books') amount: one student's expenses.
    in.students.push_back(Student{onlyMarked ? onlyMarked->name : "", roundCents(tuition.amount), onlyMarked != nullptr, 0});
  }
  return in;
}

void creditNotes(Result& r) {
  const Credits& c = r.credits;
  auto pct = [](double rate) { return fmt::format("{:.0f}%", rate * 100); };
  std::optional<modules::Bi> foreign, care, tuition;
  if (const ForeignCredit& f = c.foreign; f.paid > 0) {
    if (f.form1116) {
      foreign = modules::Bi{"超过 $" + fmtF(f.limit) + "：要填 Form 1116；估算只按 $" + fmtF(f.credit) + " 算",
                            "Above $" + fmtF(f.limit) + ": Form 1116 is needed; the estimate counts $" + fmtF(f.credit)};
    } else {
      foreign = modules::Bi{"抵免 $" + fmtF(f.credit) + "，直接填 Schedule 3 第 1 行（不超过 $" + fmtF(f.limit) +
                                "，不用 Form 1116）",
                            "Credit $" + fmtF(f.credit) + " on Schedule 3 line 1 (up to $" + fmtF(f.limit) +
                                ", no Form 1116)"};
    }
    if (c.limited && f.allowed < f.credit) {
      foreign->zh += "；税额只够抵 $" + fmtF(f.allowed);
      foreign->en += "; the tax takes $" + fmtF(f.allowed);
    }
  }
  if (c.care.credit > 0) {
    care = modules::Bi{"抵免 $" + fmtF(c.care.credit) + " = " + pct(c.care.rate) + " × $" + fmtF(c.care.base) +
                           "（Form 2441 → Schedule 3 第 2 行）",
                       "Credit $" + fmtF(c.care.credit) + " = " + pct(c.care.rate) + " × $" + fmtF(c.care.base) +
                           " (Form 2441 → Schedule 3 line 2)"};
    if (c.limited && c.care.allowed < c.care.credit) {
      care->zh += "；税额只够抵 $" + fmtF(c.care.allowed);
      care->en += "; the tax takes $" + fmtF(c.care.allowed);
    }
  } else if (c.care.expenses > 0) {
    care = modules::Bi{"没有托儿抵免", "No care credit"};
  }
  const EducationCredit& e = c.education;
  if (e.aotc > 0 || e.llc > 0) {
    std::string zh, en;
    if (e.aotc > 0) {
      zh = "美国机会抵免 $" + fmtF(e.aotc) + "（其中可退 $" + fmtF(e.refundable) + "，1040 第 29 行）";
      en = "American Opportunity credit $" + fmtF(e.aotc) + " ($" + fmtF(e.refundable) + " refundable, 1040 line 29)";
    }
    if (e.llc > 0) {
      zh += (zh.empty() ? "" : " + ") + std::string("终身学习抵免 $") + fmtF(e.llc);
      en += (en.empty() ? "" : " + ") + std::string("Lifetime Learning credit $") + fmtF(e.llc);
    }
    zh += "；不可退部分 $" + fmtF(e.nonrefundable) + " → Schedule 3 第 3 行";
    en += "; nonrefundable $" + fmtF(e.nonrefundable) + " → Schedule 3 line 3";
    if (c.limited && e.allowed < e.nonrefundable) {
      zh += "，税额只够抵 $" + fmtF(e.allowed);
      en += ", the tax takes $" + fmtF(e.allowed);
    }
    tuition = modules::Bi{zh, en};
  } else if (!e.students.empty()) {
    tuition = modules::Bi{"没有教育抵免", "No education credit"};
  }
  auto set = [&r](std::string_view key, const std::optional<modules::Bi>& note) {
    if (!note) return;
    if (auto it = r.rows.find(key); it != r.rows.end()) it->second.note = note;
    for (auto& g : r.groups)
      for (auto& row : g.items)
        if (row.key == key) row.note = note;
  };
  set("foreign_tax", foreign);
  set("dependent_care", care);
  set("tuition", tuition);
}

}  // namespace detail
}  // namespace qv::tax
