// The property module's entries in the registry.
#include "internal/modules/assets/assets.h"

#include "internal/modules/assets/hooks.h"
#include "internal/modules/biz/biz.h"
#include "internal/modules/tax/tax.h"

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
  // Its figures from the year placed in service, and the year disposed of.
  asset.years = [](const Json& a) { return modules::YearsOfDates(a, {"placed", "disposed"}); };
  r.RegisterKind(std::move(asset));

  r.RegisterCalc({"form4562", kUS, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    return Form4562(c, modules::Year(q, c.now));
                  }});
  r.RegisterAction(
      {"dep_post", kUS, [](const modules::Ctx& c, std::string_view raw) { return DepPost(c.book, raw); }});
  RegisterBonusClasses(r);

  // Loans, vehicles and trips, charity driving.
  RegisterLoans(r);
  RegisterMileage(r);
  RegisterCharity(r);
  // Brokerage accounts, trades and prices; Form 8949; donor-advised funds
  // (household books only). Dates "as of" are the user's own today.
  modules::Kind invacct;
  invacct.name = "invacct";
  invacct.book_types = kUS;
  invacct.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(ValidateInvAcct(id, raw)));
  };
  invacct.can_delete = [](const modules::Ctx& c, std::string_view id) { return CanDeleteInvAcct(c.book, id); };
  r.RegisterKind(std::move(invacct));

  modules::Kind trade;
  trade.name = "trade";
  trade.book_types = kUS;
  trade.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(ValidateTrade(c.book, id, raw)));
  };
  trade.years = [](const Json& t) { return modules::YearsOfDates(t, {"date"}); };
  r.RegisterKind(std::move(trade));

  modules::Kind price;
  price.name = "price";
  price.book_types = kUS;
  price.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(ValidatePrice(id, raw)));
  };
  r.RegisterKind(std::move(price));

  r.RegisterCalc({"form8949", kUS, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    return Form8949(c.book, modules::Year(q, c.now), c.now.local().date());
                  }});

  modules::Kind gift;
  gift.name = "dafgift";
  gift.book_types = {"personal"};
  gift.validate = [](const modules::Ctx& c, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateGift(c.book, id, raw)));
  };
  r.RegisterKind(std::move(gift));

  modules::Kind grant;
  grant.name = "dafgrant";
  grant.book_types = {"personal"};
  grant.validate = [](const modules::Ctx&, std::string_view id, std::string_view raw) -> base::Result<Json> {
    return Json(TRY(validateGrant(id, raw)));
  };
  r.RegisterKind(std::move(grant));

  r.RegisterCalc({"daf", {"personal"}, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    return DAFSummary(c.book, modules::Year(q, c.now), c.now.local().date());
                  }});

  // Rental summary and Schedule E (Form 8825 on multi-member LLC books).
  r.RegisterCalc({"rental_summary", kUS, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    return RentalSummary(c, c.book, modules::Year(q, c.now));
                  }});
  r.RegisterCalc({"schedule_e", kUS, [](const modules::Ctx& c, const modules::Query& q) -> base::Result<Json> {
                    const int year = modules::Year(q, c.now);
                    Json e = ScheduleE(c, c.book, year);
                    AddPassiveNote(c, year, e);
                    return e;
                  }});

  // What Schedule C, the deduction worksheet and the income estimate take
  // from this module; after the business module's own elements.
  biz::AddCLineProvider(ScheduleCExtras);
  biz::AddCLineNoteProvider(ScheduleCNotes);
  biz::AddCWarningProvider(ScheduleCWarnings);
  biz::AddSec179Source(Sec179Elected);
  tax::AddItemProvider(DeductionItems);
  tax::AddAGIProvider(RentalAGI);
  // The trades beside a broker's 1099-B.
  tax::SetTradesSource(SalesByAccount);
}

}  // namespace qv::assets
