// Sessions: a random token in the cookie "qv_s" and a random secret that only
// the page that signed in holds, kept in `sessions` until the next lock, and
// the signed-in gate every gated route runs behind. Browsers send the cookie
// to every server on this host whatever its port, so the cookie alone opens
// nothing: a request must also show its session's secret.
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/server/app.h"
#include "internal/server/front.h"
#include "internal/server/reply.h"

namespace qv::server {

base::Result<std::string> App::newToken() {
  auto raw = TRY(base::random_bytes(32));
  return base::hex_encode(raw);
}

namespace {

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::constant_time_equal(base::as_bytes(a), base::as_bytes(b));
}

}  // namespace

base::Result<std::string> App::startSession(Response& res) {
  std::string tok = TRY(newToken());
  std::string secret = TRY(newToken());
  std::string view = TRY(newToken());
  sessions[tok] = session{Now(), secret, std::move(view)};
  lastSeen = Ticks();
  res.add_header("Set-Cookie", "qv_s=" + tok + "; Path=/; HttpOnly; SameSite=Strict");
  return secret;
}

std::optional<std::string> App::sessionOf(const Request& req, bool view_ok) const {
  if (!unlocked()) return std::nullopt;
  const std::string secret = req.header(kSecretHeader);
  const std::string view = view_ok ? req.query_value("view") : std::string();
  if (secret.empty() && view.empty()) return std::nullopt;
  const std::vector<std::string> cookies = req.cookies("qv_s");
  // Every session is compared in full, in constant time per value.
  std::optional<std::string> found;
  for (const auto& [tok, s] : sessions) {
    bool shown = false;
    if (!secret.empty()) shown |= sameText(s.secret, secret);
    if (!view.empty()) shown |= sameText(s.view, view);
    bool held = false;
    for (const auto& c : cookies) held |= sameText(tok, c);
    if (shown && held && !found) found = tok;
  }
  return found;
}

bool App::refuseReplacedDir(Response& res) {
  if (dirId[0] == 0 && dirId[1] == 0) return false;
  struct stat now {};
  // Moved away, deleted, or a copy put in its place: the path names another
  // directory than the one locked and read at start.
  bool same = ::stat(DataDir.c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_dev) == dirId[0] &&
              static_cast<std::uint64_t>(now.st_ino) == dirId[1];
  std::string changed;
  if (same) {
    // A backup copied back over the files: the directory stays, but the key
    // file or a book's log is no longer as this process left it, and the
    // next write would break its chain or its keys.
    std::vector<std::string> files;
    {
      std::lock_guard stamp(stampMu);
      if (base::stamp_of(vaultPath()) != vaultStamp) files.push_back("vault.json");
    }
    for (const auto& id : st->ChangedLogs()) files.push_back(fmt::format("books/{}/log.jsonl", id));
    if (files.empty()) return false;
    changed = fmt::format(": {} changed", fmt::join(files, ", "));
  }
  if (!replacedLogged.exchange(true))
    base::log_line(fmt::format("data directory {} was replaced while running{}", DataDir, changed));
  writeErr(res, 409, "err.data_dir_replaced");
  return true;
}

Handler App::authed(Method m, bool view_ok) {
  return [this, m, view_ok](const Request& req, Response& res) {
    {
      std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
      std::lock_guard lock(mu);
      if (refuseReplacedDir(res)) return;
      // Idle past the limit (a computer just woken from sleep, before the
      // idle task's next round): locked first, so the request is refused.
      dropped = lockIfIdle();
      // Only a request with the secret is the owner using the program: an
      // address shown by its view key (a picture drawn again) does not keep
      // the program from its idle lock.
      bool by_secret = sessionOf(req, false).has_value();
      if (!by_secret && !(view_ok && sessionOf(req, true))) {
        writeErr(res, 401, "locked");
        return;
      }
      if (by_secret) lastSeen = Ticks();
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
