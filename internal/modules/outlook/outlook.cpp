// Registration of the planning module's outlook kind, calculations and action.
#include "internal/modules/outlook/outlook.h"

#include <cmath>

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
}

}  // namespace qv::outlook
