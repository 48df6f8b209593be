// The route table of the HTTP API: one row per route. "open" routes run
// without the signed-in gate; "gate" routes run behind `authed` (valid
// session shown by its cookie and its secret, forced password change
// honoured; the handler then takes the
// locks of the books it uses). A GET route
// answers HEAD too. Every other GET path is the web client.
#include "internal/server/app.h"

namespace qv::server {

namespace {
// kView: gated, and the session's view key in the query stands in for the
// secret header (an address the page draws without its script).
enum Gate { kOpen, kGate, kView };
}

void App::routes(Router& r) {
  struct Row {
    const char* method;
    const char* path;
    Method handler;
    Gate gate;
  };
  static constexpr Row kRoutes[] = {
      // method   path                       handler                        gate
      {"GET",     "/api/status",             &App::handleStatus,            kOpen},  // a valid session adds the backups
      {"POST",    "/api/setup",              &App::handleSetup,             kOpen},
      {"POST",    "/api/unlock",             &App::handleUnlock,            kOpen},
      {"POST",    "/api/lock",               &App::handleLock,              kOpen},  // no session needed
      {"PUT",     "/api/settings",           &App::handleSettings,          kOpen},  // a session only for idle_minutes
      {"POST",    "/api/recovery/verify",    &App::handleRecoveryVerify,    kGate},
      {"POST",    "/api/recovery/new",       &App::handleRecoveryNew,       kGate},
      {"POST",    "/api/password",           &App::handlePassword,          kGate},  // passes a forced password change
      {"GET",     "/api/books",                                &App::listBooks,      kGate},
      {"POST",    "/api/books",                                &App::createBook,     kGate},
      {"GET",     "/api/books/{id}",                           &App::getBook,        kGate},
      {"PATCH",   "/api/books/{id}",                           &App::renameBook,     kGate},
      {"POST",    "/api/books/{id}/delete",                    &App::deleteBook,     kGate},
      {"POST",    "/api/books/{id}/accounts",                  &App::addAccount,     kGate},
      {"PATCH",   "/api/books/{id}/accounts/{aid}",            &App::updateAccount,  kGate},
      {"GET",     "/api/books/{id}/entries",                   &App::listEntries,    kGate},
      {"POST",    "/api/books/{id}/entries",                   &App::postEntry,      kGate},
      {"PUT",     "/api/books/{id}/entries/{eid}",             &App::updateEntry,    kGate},
      {"DELETE",  "/api/books/{id}/entries/{eid}",             &App::deleteEntry,    kGate},
      {"GET",     "/api/books/{id}/reports/{kind}",            &App::report,         kGate},
      {"POST",    "/api/books/{id}/years/{year}/{action}",     &App::yearAction,     kGate},
      {"GET",     "/api/books/{id}/export",                    &App::exportEntries,  kGate},  // redeems an export ticket
      {"GET",     "/api/books/{id}/export/1099",               &App::export1099,     kGate},  // redeems an export ticket
      {"GET",     "/api/books/{id}/log",                       &App::bookLog,        kGate},
      {"POST",    "/api/books/{id}/export/verify",             &App::exportVerify,   kGate},  // password typed again
      {"POST",    "/api/books/{id}/accounts/upgrade",          &App::upgradeChart,   kGate},
      {"POST",    "/api/convert/heic",                         &App::convertHEIC,    kGate},  // binary body
      {"GET",     "/api/books/{id}/rec/{kind}",                &App::listRecs,       kGate},
      {"PUT",     "/api/books/{id}/rec/{kind}/{rid}",          &App::putRec,         kGate},  // "new" makes an id
      {"DELETE",  "/api/books/{id}/rec/{kind}/{rid}",          &App::delRec,         kGate},
      {"GET",     "/api/books/{id}/calc/{name}",               &App::runCalc,        kGate},
      {"POST",    "/api/books/{id}/act/{name}",                &App::runAction,      kGate},
      {"POST",    "/api/books/{id}/blobs",                     &App::putBlob,        kGate},  // binary body, X-Mime
      {"GET",     "/api/books/{id}/blobs/{bid}",               &App::getBlob,        kView},  // its own headers
      {"POST",    "/api/migrate/import",                       &App::handleMigrateImport, kGate},  // binary body
      {"POST",    "/api/migrate/export",                       &App::handleMigrateExport, kGate},
      {"GET",     "/api/taxdata",                              &App::taxdataGet,      kGate},
      {"GET",     "/api/taxdata/prompt",                       &App::taxdataPrompt,   kGate},
      {"POST",    "/api/taxdata/propose",                      &App::taxdataPropose,  kGate},
      {"POST",    "/api/taxdata/apply",                        &App::taxdataPropose,  kGate},  // applies: path ends "/apply"
      {"POST",    "/api/taxdata/revert",                       &App::taxdataRevert,   kGate},
      {"GET",     "/api/benefits",                             &App::benefitsGet,     kGate},
      {"GET",     "/api/benefits/prompt",                      &App::benefitsPrompt,  kGate},
      {"POST",    "/api/benefits/propose",                     &App::benefitsPropose, kGate},
      {"POST",    "/api/benefits/apply",                       &App::benefitsPropose, kGate},  // applies: path ends "/apply"
      {"POST",    "/api/benefits/revert",                      &App::benefitsRevert,  kGate},  // no body read
      {"GET",     "/api/books/{id}/audit/plan",                &App::auditPlanAPI,    kGate},
      {"GET",     "/api/books/{id}/audit/pdf",                 &App::auditPDF,        kGate},  // peeks at an export ticket
      {"GET",     "/api/books/{id}/pdf/payreceipt/{rid}",      &App::payReceiptPDF,   kGate},  // reads only
  };
  for (const auto& row : kRoutes)
    r.Add(row.method, row.path, row.gate == kOpen ? open(row.handler) : authed(row.handler, row.gate == kView));
  r.Fallback([this](const Request& req, Response& res) { ServeStatic(Static, req, res); });
}

Handler App::open(Method m) {
  return [this, m](const Request& req, Response& res) { (this->*m)(req, res); };
}

}  // namespace qv::server
