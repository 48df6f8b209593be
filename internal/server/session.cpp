// Sessions: a random token in the cookie "qv_s", kept in `sessions` until the
// next lock, and the signed-in gate every gated route runs behind.
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/server/app.h"
#include "internal/server/reply.h"

namespace qv::server {

base::Result<std::string> App::newToken() {
  auto raw = TRY(base::random_bytes(32));
  return base::hex_encode(raw);
}

base::Status App::startSession(Response& res) {
  std::string tok = TRY(newToken());
  sessions[tok] = Now();
  lastSeen = Ticks();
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

Handler App::authed(Method m) {
  return [this, m](const Request& req, Response& res) {
    {
      std::lock_guard lock(mu);
      if (refuseReplacedDir(res)) return;
      if (!validSession(req)) {
        writeErr(res, 401, "locked");
        return;
      }
      lastSeen = Ticks();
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
