// Registration of the planning module's outlook kind and calculation.
#include "internal/modules/outlook/outlook.h"

namespace qv::outlook {

namespace detail {
base::Result<base::Json> OutlookCalc(const modules::Ctx& ctx, const modules::Query& query);
}  // namespace detail

void Register(modules::Registry& r) {
  const std::vector<std::string> personal = {"personal"};
  r.RegisterKind(modules::Kind{"incomeplan", personal, validatePlan, nullptr, nullptr});
  r.RegisterCalc(modules::Calc{"outlook", personal, detail::OutlookCalc});
}

}  // namespace qv::outlook
