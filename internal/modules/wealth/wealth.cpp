// Registration of the wealth module's kind and calculations.
#include "internal/modules/wealth/wealth.h"

#include "internal/modules/wealth/internal.h"

namespace qv::wealth {
namespace {

const std::vector<std::string> kPersonal = {"personal"};

}  // namespace

void Register(modules::Registry& r) {
  // The market table and its statistics are complete before the first
  // request reads them.
  table();

  r.RegisterKind(modules::Kind{"wealthplan", kPersonal, detail::ValidatePlan, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"wealth_plan", kPersonal, detail::PlanCalc});
  r.RegisterCalc(modules::Calc{"wealth_mc", kPersonal, detail::SimCalc});
  r.RegisterCalc(modules::Calc{"wealth_health", kPersonal, detail::HealthCalc});
}

}  // namespace qv::wealth
