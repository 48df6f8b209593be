// The property module's entries in the registry.
#include "internal/modules/assets/assets.h"

namespace qv::assets {
namespace {

using base::Json;

const std::vector<std::string> kUS = {"personal", "sole_prop", "smllc", "mmllc"};

base::Error Bad() { return modules::V("err.bad_request"); }

}  // namespace

void Register(modules::Registry& r) {
  modules::Kind property;
  property.name = "property";
  property.book_types = kUS;
  property.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateProperty(id, raw)));
  };
  property.can_delete = [](const modules::Ctx& c, std::string_view id) { return CanDeleteProperty(c.book, id); };
  r.RegisterKind(std::move(property));

  // Markers are written only by the year-end actions' operations.
  modules::Kind posted;
  posted.name = "posted";
  posted.book_types = {"personal", "sole_prop", "smllc", "mmllc", "nonprofit"};
  posted.validate = [](const modules::Ctx&, std::string_view, std::string_view) -> base::Result<Json> {
    return std::unexpected(Bad());
  };
  posted.can_delete = [](const modules::Ctx&, std::string_view) -> base::Status { return std::unexpected(Bad()); };
  r.RegisterKind(std::move(posted));

  r.RegisterAction({"rentals_setup", kUS,
                    [](const modules::Ctx& c, std::string_view) -> base::Result<modules::ActionResult> {
                      modules::ActionResult out;
                      out.ops = TRY(addAccounts(c.book, rentalChart(), "rental"));
                      out.result = Json{{"added", out.ops.size()}};
                      return out;
                    }});

  modules::Kind asset;
  asset.name = "fixedasset";
  asset.book_types = kUS;
  asset.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(ValidateAsset(c.book, id, raw)));
  };
  r.RegisterKind(std::move(asset));

  r.RegisterCalc({"form4562", kUS, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    return Form4562(c.book, modules::Year(q, c.now));
                  }});
  r.RegisterAction(
      {"dep_post", kUS, [](const modules::Ctx& c, std::string_view raw) { return DepPost(c.book, raw); }});

  // Loans, vehicles and trips, charity driving.
  RegisterLoans(r);
  RegisterMileage(r);
  RegisterCharity(r);
}

}  // namespace qv::assets
