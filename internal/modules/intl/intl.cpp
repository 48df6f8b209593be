#include "internal/modules/intl/intl.h"

namespace qv::intl {
namespace {

using base::Json;

const std::vector<std::string> kPersonal = {"personal"};
const std::vector<std::string> kBusiness = {"sole_prop", "smllc", "mmllc"};

// A profile kind: the validator's profile is what gets stored.
template <class Profile>
modules::Kind ProfileKind(std::string name, std::vector<std::string> types,
                          base::Result<Profile> (*validate)(std::string_view, std::string_view)) {
  modules::Kind k;
  k.name = std::move(name);
  k.book_types = std::move(types);
  k.validate = [validate](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validate(id, raw)));
  };
  return k;
}

// A calculation over the book and the asked year.
modules::Calc YearCalc(std::string name, std::vector<std::string> types,
                       base::Result<Json> (*run)(const ledger::Book&, int)) {
  return modules::Calc{std::move(name), std::move(types), [run](const modules::Ctx& c, const modules::Query& q) {
                         return run(c.book, modules::Year(q, c.now));
                       }};
}

}  // namespace

void Register(modules::Registry& r) {
  r.RegisterKind(ProfileKind<CAProfile>("caprofile", kPersonal, ValidateCA));
  r.RegisterCalc(YearCalc("ca_tax", kPersonal, CATax));
  r.RegisterCalc(YearCalc("t2125", kBusiness, T2125));

  r.RegisterKind(ProfileKind<CNProfile>("cnprofile", kPersonal, ValidateCN));
  r.RegisterCalc(YearCalc("cn_iit", kPersonal, CNIIT));
  r.RegisterKind(ProfileKind<CNBizProfile>("cnbizprofile", kBusiness, ValidateCNBiz));
  r.RegisterCalc(YearCalc("cn_biz", kBusiness, CNBusiness));

  r.RegisterKind(ProfileKind<TWProfile>("twprofile", kPersonal, ValidateTW));
  r.RegisterCalc(YearCalc("tw_tax", kPersonal, TWTax));
  r.RegisterCalc(YearCalc("tw_biz", kBusiness, TWBiz));
}

}  // namespace qv::intl
