// Sessions: a random token in the cookie "qv_s", kept in `sessions` until the
// next lock, and the signed-in gate every gated route runs behind.
#include "internal/base/crypto.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {

base::Result<std::string> App::newToken() {
  auto raw = TRY(base::random_bytes(32));
  return base::hex_encode(raw);
}

base::Status App::startSession(Response& res) {
  std::string tok = TRY(newToken());
  base::Time now = Now();
  sessions[tok] = now;
  lastSeen = now;
  res.add_header("Set-Cookie", "qv_s=" + tok + "; Path=/; HttpOnly; SameSite=Strict");
  return {};
}

bool App::validSession(const Request& req) const {
  auto c = req.cookie("qv_s");
  if (!c || !unlocked()) return false;
  for (const auto& [tok, started] : sessions) {
    if (tok.size() != c->size()) continue;
    if (base::constant_time_equal(base::as_bytes(tok), base::as_bytes(*c))) return true;
  }
  return false;
}

Handler App::authed(Method m) {
  return [this, m](const Request& req, Response& res) {
    {
      std::lock_guard lock(mu);
      if (!validSession(req)) {
        writeErr(res, 401, "locked");
        return;
      }
      lastSeen = Now();
      if (mustReset && req.path != "/api/password" && req.path != "/api/status" && req.path != "/api/lock") {
        writeErr(res, 403, "err.must_reset_password");
        return;
      }
      ++busy;
    }
    // The handler runs without the state lock: it takes the locks of the
    // books it reads or writes. Counted while it runs, on every way out.
    struct done {
      App& a;
      ~done() {
        std::lock_guard lock(a.mu);
        --a.busy;
      }
    } counted{*this};
    (this->*m)(req, res);
  };
}

}  // namespace qv::server
