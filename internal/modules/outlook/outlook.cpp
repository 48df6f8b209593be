// Registration of the planning module's outlook kind, calculations and action.
#include "internal/modules/outlook/outlook.h"

#include <array>
#include <cmath>
#include <memory>

#include "internal/base/num.h"
#include "internal/modules/biz/biz.h"

namespace qv::outlook {

namespace detail {
base::Result<base::Json> OutlookCalc(const modules::Ctx& ctx, const modules::Query& query);
base::Result<base::Json> BenefitsCalc(const modules::Ctx& ctx, const modules::Query& query);
base::Result<modules::ActionResult> ReadAction(const modules::Ctx& ctx, std::string_view raw);
base::Result<base::Json> KidsCalc(const modules::Ctx& ctx, const modules::Query& query);
base::Result<base::Json> AuditCalc(const modules::Ctx& ctx, const modules::Query& query);
}  // namespace detail

void Register(modules::Registry& r) {
  const std::vector<std::string> personal = {"personal"};
  r.RegisterKind(modules::Kind{"incomeplan", personal, validatePlan, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"outlook", personal, detail::OutlookCalc});
  r.RegisterCalc(modules::Calc{"benefits_check", personal, detail::BenefitsCalc});
  r.RegisterAction(modules::Action{"outlook_read", personal, detail::ReadAction});
  r.RegisterKind(modules::Kind{"kidplan", personal, validateKidPlan, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"kids_plan", personal, detail::KidsCalc});
  // Every book type; the calculation itself refuses the ones it cannot rate.
  r.RegisterCalc(modules::Calc{"audit_risk", {}, detail::AuditCalc});
  // The Schedule C page tells where a household's plan counts the owner's wages.
  biz::AddWagesSource(JobWages);
  // Who has pay typed on the refund estimate page: the household page asks
  // of such a person's HSA total without its payroll part which it was.
  tax::SetJobsSource([](const ledger::Book& book, int year) {
    std::array<bool, 2> out{false, false};
    for (const Job& job : GetPlan(book, year).jobs)
      if (job.who == "self" || job.who == "spouse") out[job.who == "spouse" ? 1 : 0] = true;
    return out;
  });
  // One taxable income for the household on every page that shows one.
  tax::SetTaxableSource([](const modules::Ctx& household, int year,
                            bool project) -> std::optional<tax::HouseholdTaxable> {
    Inputs in = Gather(household, year);
    in.last_year = nullptr;  // no safe harbor is read here
    if (!project) in.plan.annualize = false;
    const Projection p = Project(household, year, in);
    tax::HouseholdTaxable out;
    out.filing_status = p.filing_status;
    out.taxable = p.taxable;
    // One AGI too, with the estimate's lines in cents; what they leave
    // unnamed closes the gap, so the lines add up to it.
    out.agi = p.agi;
    out.ira_deduction = p.ira_deduction;
    out.ira_magi = p.ira_magi;
    out.student_loan = p.student_loan;
    out.se_tax_half = p.se_tax_half;
    out.books_day = p.books_day;
    out.projected = p.projected;
    out.credits = p.credit_figures;
    out.self_compensation = p.compensation[0];
    out.spouse_compensation = p.compensation[1];
    double listed = 0;
    // Each names the form line it stands for where the estimate makes it.
    for (const Item& i : p.income) {
      const double cents = base::round_cents(i.value) + 0.0;
      EstimateLine at = LineOf(i);
      out.agi_parts.emplace_back(i.label, cents, std::move(at.kind));
      out.agi_parts.back().line = std::move(at.line);
      listed += cents;
    }
    if (const double rest = base::round_cents(p.agi - listed) + 0.0; rest != 0) {
      const Item gap{modules::Bi{"其他调整", "Other adjustments"}, rest, std::nullopt};
      out.agi_parts.emplace_back(gap.label, rest);
      out.agi_parts.back().line = LineOf(gap).line;
    }
    return out;
  });
  // A tip's saving is what it changes in this estimate: gathered once, then
  // worked again with each change.
  tax::SetEstimateSource([](const modules::Ctx& household, int year) -> tax::Estimate {
    auto in = std::make_shared<Inputs>(Gather(household, year));
    in->last_year = nullptr;
    auto base = std::make_shared<const Projection>(Project(household, year, *in));
    return [&household, year, in, base](const tax::TipChange& c) {
      Inputs x = *in;
      x.change = c;
      if (!c.status.empty()) x.filing_status = c.status;
      const Projection p = Project(household, year, x);
      tax::TipEffect e;
      e.federal = p.refund - base->refund;
      e.state = base->state_tax - p.state_tax;
      e.savers = p.savers_credit;
      e.resident = base->state;
      e.state_tax = base->state_tax;
      e.state_worked = !c.state.empty() && c.state == base->state;
      for (const Projection::StatePart& part : base->state_parts)
        e.state_worked = e.state_worked || (c.state == part.state && part.estimated);
      return e;
    };
  });
}

}  // namespace qv::outlook
