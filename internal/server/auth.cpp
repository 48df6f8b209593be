// Status, settings, setup, unlock, lock, recovery code and password change,
// with the count of wrong secrets and its growing lock-out.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/modules/bank/bank.h"
#include "internal/platform/platform.h"
#include "internal/server/app.h"
#include "internal/server/front.h"
#include "internal/server/reply.h"

namespace qv::server {
namespace {

using base::Json;
using base::json::Fields;

using Cleanse = base::CleanseOnExit;

Json backups_json(const vault::File& f, base::Time now) {
  Json a = Json::array();
  for (const auto& b : f.Backups(now)) a.push_back(vault::ToJson(b));
  return a;
}

// A recovery code's verification time after `now` (stored while the clock
// ran ahead) is taken as `now`: the 90-day reminder never counts from a
// date in the future. True when it changed.
bool clampVerified(vault::File& f, base::Time now) {
  auto it = f.verified.find("recovery");
  if (it == f.verified.end() || !(now < it->second)) return false;
  it->second = now.utc();
  return true;
}

}  // namespace

void App::handleStatus(const Request& req, Response& res) {
  // Taken only when free: a key-file change in progress saves its own copy.
  std::unique_lock auth(authMu, std::try_to_lock);
  std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
  std::lock_guard lock(mu);
  // The page's check after a night asleep finds the books locked, not
  // the session it left.
  dropped = lockIfIdle();
  // Judged by the secret alone: a view key opens no more than pictures.
  auto signed_in = sessionOf(req, false);
  bool valid = signed_in.has_value();
  if (vf && valid && clampVerified(*vf, Now()) && auth.owns_lock())
    (void)saveVault(*vf);  // a failed save leaves the date taken as now until the next save
  Json j = Json::object();
  if (vf && valid) j["backups"] = backups_json(*vf, Now());
  j["initialized"] = vf.has_value() || !newer.empty();
  // Saved by a newer version: the page says so and offers nothing else.
  if (!newer.empty()) j["newer_version"] = newer;
  if (vf && valid) {
    j["must_reset_password"] = mustReset;
    // Named on the settings page, where it says how to back the books up.
    std::error_code ec;
    auto dir = std::filesystem::absolute(DataDir, ec);
    j["data_dir"] = ec ? DataDir : dir.lexically_normal().string();
    // The key of the attachments' addresses the page draws.
    j["view"] = sessions.at(*signed_in).view;
    // The owner's page asking keeps the application awake; its own
    // background check of the lock does not.
    if (!req.has_header(kPollHeader)) lastSeen = Ticks();
  }
  j["settings"] = settings.ToJson();
  j["unlocked"] = valid;
  j["version"] = Version;
  writeJSON(res, 200, j);
}

void App::handleSettings(const Request& req, Response& res) {
  std::string lang;
  std::int64_t idle = 0;
  if (auto r = readJSON(req, [&](Fields& f) { f("lang", lang)("idle_minutes", idle); }); !r) return fail(res, r.error());
  // One write of the file at a time, in the order the changes were made.
  std::lock_guard file(fileMu);
  Settings in_force;
  {
    std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
    std::lock_guard lock(mu);
    dropped = lockIfIdle();
    if (!lang.empty()) {
      if (!ValidLang(lang)) return writeErr(res, 400, "err.bad_request");
      settings.Lang = lang;  // no session needed: the set-up and unlock screens change it
    }
    if (idle != 0) {
      if (!sessionOf(req, false)) return writeErr(res, 401, "locked");
      if (idle < 1 || idle > 240) return writeErr(res, 400, "err.bad_request");
      settings.IdleMinutes = idle;
    }
    in_force = settings;
  }
  auto text = base::json::encode_indent(in_force.ToJson(), 2);
  if (!text) return fail(res, text.error());
  if (auto w = vault::WriteFileAtomic(settingsPath(), *text); !w) return fail(res, w.error());
  writeJSON(res, 200, in_force.ToJson());
}

void App::handleSetup(const Request& req, Response& res) {
  std::string password;
  Cleanse wipe{password};
  if (auto r = readJSON(req, [&](Fields& f) { f("password", password); }); !r) return fail(res, r.error());
  // Keys are derived without the state lock: status and lock answer
  // meanwhile. Setup, unlock and key-file changes run one at a time.
  if (refuseReplacedDir(res)) return;
  // A newer version's key file is never replaced by a new one.
  if (!newer.empty()) return fail(res, base::Error::newer(newer));
  std::lock_guard auth(authMu);
  if (keyFile()) return writeErr(res, 409, "err.already_setup");
  if (auto c = vault::CheckPassword(password); !c) return pwErr(res, c.error());
  auto created = vault::Create(password);
  if (!created) return fail(res, created.error());
  if (auto s = saveVault(created->file); !s) return fail(res, s.error());
  std::lock_guard lock(mu);
  vf = std::move(created->file);
  mdk = std::make_shared<const base::SecureBytes>(std::move(created->master_key));
  auto secret = startSession(res);
  if (!secret) return fail(res, secret.error());
  writeJSON(res, 200, Json{{"recovery_code", created->recovery_code}, {"secret", *secret}});
}

void App::handleUnlock(const Request& req, Response& res) {
  std::string password, code;
  Cleanse wipe1{password}, wipe2{code};
  if (auto r = readJSON(req, [&](Fields& f) { f("password", password)("recovery_code", code); }); !r)
    return fail(res, r.error());
  // The key is derived and the books read without the state lock, so the
  // status and lock routes answer meanwhile; unlocks run one at a time.
  if (refuseReplacedDir(res)) return;
  if (!newer.empty()) return fail(res, base::Error::newer(newer));
  std::lock_guard auth(authMu);
  std::optional<vault::File> file;
  {
    std::lock_guard lock(mu);
    if (!vf) return writeErr(res, 409, "err.not_setup");
    if (throttled()) return writeThrottled(res);
    file = *vf;
  }
  bool recovery = password.empty() && !code.empty();
  // A key that opens one of the books is the master key, whatever became of
  // the key file: the secret was right and the file is damaged.
  vault::File::KeyConfirm opens_a_book = [this](std::span<const std::uint8_t> k) {
    auto ids = st->List();
    if (!ids) return false;
    for (const auto& id : *ids)
      if (st->BookKey(k, id)) return true;
    return false;
  };
  auto key = recovery ? file->UnlockRecovery(code, opens_a_book) : file->UnlockPassword(password, opens_a_book);
  if (!key) {
    // Damage is not a wrong guess: logged as such and not counted.
    if (!key.error().is(base::Code::Tampered)) {
      std::lock_guard lock(mu);
      recordFailure();
    }
    return fail(res, key.error());
  }
  if (!file->CheckKey(key->span())) {
    vault::Wipe(*key);
    return fail(res, base::Error(base::Code::Tampered, "key file damaged: the key check does not match"));
  }
  std::lock_guard set(setMu);
  {
    std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
    std::lock_guard lock(mu);
    failures = 0;
    if (unlocked()) dropped = lockLocked();  // every earlier session ends
  }
  // Requests of the earlier unlock that still write end first: the logs
  // are read after their last line.
  drainRetired();
  std::map<std::string, bookRef, std::less<>> opened;
  if (auto s = openAll(key->span(), opened); !s) {
    vault::Wipe(*key);
    return fail(res, s.error());  // locked, and no book open
  }
  if (recovery) clampVerified(*file, Now());
  if (recovery) (void)saveVault(*file);  // keeps the verification time; the unlock stands without it
  {
    // A book marked beyond the key file's format (a key file put back from
    // an older copy): the key file is marked again, so that an earlier
    // release still refuses the directory.
    int most = 1;
    std::string which;
    for (const auto& [id, b] : opened)
      if (b->format > most) {
        most = b->format;
        which = id;
      }
    bool behind = false;
    {
      std::lock_guard lock(mu);
      vf = *file;
    }
    {
      std::lock_guard stamp(stampMu);
      behind = most > dataFormat;
    }
    if (behind)
      if (auto m = markFormat(which, most); !m) base::logf("book {}: format mark: {}", which, m.error().message());
  }
  std::lock_guard lock(mu);
  vf = std::move(*file);
  mdk = std::make_shared<const base::SecureBytes>(std::move(*key));
  books = std::move(opened);
  if (recovery) mustReset = true;
  auto secret = startSession(res);
  if (!secret) return fail(res, secret.error());
  writeJSON(res, 200, Json{{"must_reset_password", mustReset}, {"ok", true}, {"secret", *secret}});
}

base::Status App::openAll(std::span<const std::uint8_t> master, std::map<std::string, bookRef, std::less<>>& opened) {
  auto ids = TRY(st->List());
  // A book a newer version marked is not read at all, and then none is.
  std::vector<int> formats(ids.size(), 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    const store::BookMark mark = TRY(st->Mark(ids[i]));
    if (mark.format > vault::kFormat) return base::fail(base::Error::newer(mark.needs.empty() ? "?" : mark.needs));
    formats[i] = mark.format;
  }
  // Books open side by side, a few at a time, each with its share of the
  // processor's threads; the first failure in id order is the answer, as
  // if they had opened one after another.
  struct Opened {
    base::Result<base::SecureBytes> key = base::fail(base::Code::Other, "not opened");
    std::optional<std::expected<ledger::Book, ledger::OpenError>> book;
  };
  std::vector<Opened> each(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) each[i].key = st->BookKey(master, ids[i]);
  unsigned threads = platform::processors();
  size_t side_by_side = std::min<size_t>(ids.size(), 4);
  std::atomic<size_t> next{0};
  auto open_next = [&] {
    for (size_t i; (i = next++) < ids.size();)
      if (each[i].key)
        each[i].book = ledger::OpenBook(*st, ids[i], each[i].key->span(),
                                        std::max<unsigned>(1, threads / static_cast<unsigned>(side_by_side)));
  };
  {
    std::vector<std::jthread> openers;
    for (size_t t = 1; t < side_by_side; ++t) openers.emplace_back(open_next);
    open_next();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    if (!each[i].key) return base::fail(base::Error::internal("cannot open book key " + id));
    auto& book = *each[i].book;
    if (!book) {
      if (book.error().in_log) return base::fail(book.error().error);
      // A log that verified but does not replay is our own fault, never the
      // request's: its cause must not read as "not found" or a validation.
      return base::fail(base::Error::internal(fmt::format("book {}: {}", id, book.error().error.message())));
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    bookRef state = openState(ids[i], std::move(*each[i].key), std::move(**each[i].book));
    state->format = formats[i];
    opened.emplace(ids[i], std::move(state));
  }
  // The bank review keeps a state of each book it lists, costly to make on
  // the first visit of a big book: made now for the books with the most
  // transactions (as many as it keeps), side by side, while no request can
  // reach the books yet. One that cannot be made (no memory left for it)
  // is logged and made on the page's first visit instead.
  std::vector<const bookState*> banked;
  for (const auto& [id, b] : opened)
    if (b->book.RecCount("banktxn") > 0) banked.push_back(b.get());
  std::ranges::sort(banked, std::greater<>{}, [](const bookState* b) { return b->book.RecCount("banktxn"); });
  if (banked.size() > modules::bank::kKeptReviewStates) banked.resize(modules::bank::kKeptReviewStates);
  std::vector<const ledger::Book*> books;
  for (const bookState* b : banked) books.push_back(&b->book);
  const auto made = modules::bank::KeepReviewStates(books);
  for (size_t i = 0; i < made.size(); ++i)
    if (!made[i]) base::logf("book {}: {}", banked[i]->id, made[i].error().message());
  return {};
}

void App::drainRetired() {
  std::vector<bookRef> old;
  {
    std::lock_guard lock(mu);
    for (const auto& w : retired)
      if (auto b = w.lock()) old.push_back(std::move(b));
    retired.clear();
  }
  // Each is marked gone: a writer that takes its lock after this appends
  // nothing, and one that holds it now has finished when we get it.
  for (const bookRef& b : old) std::lock_guard drained(b->wmu);
}

void App::handleLock(const Request&, Response& res) {
  std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
  {
    std::lock_guard lock(mu);
    dropped = lockLocked();
  }
  res.add_header("Set-Cookie", "qv_s=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  writeJSON(res, 200, Json{{"ok", true}});
}

std::optional<vault::File> App::keyFile() const {
  std::lock_guard lock(mu);
  return vf;
}

void App::handleRecoveryVerify(const Request& req, Response& res) {
  std::string code;
  Cleanse wipe{code};
  if (auto r = readJSON(req, [&](Fields& f) { f("code", code); }); !r) return fail(res, r.error());
  std::lock_guard auth(authMu);
  std::optional<vault::File> next;  // the key file in memory stays as on disk until saved
  {
    std::lock_guard lock(mu);
    if (throttled()) return writeThrottled(res);
    next = vf;
  }
  if (!next) return writeErr(res, 401, "locked");
  if (auto v = next->VerifyRecovery(code); !v) {
    std::lock_guard lock(mu);
    recordFailure();
    return fail(res, v.error());
  }
  clampVerified(*next, Now());
  {
    std::lock_guard lock(mu);
    failures = 0;
  }
  if (auto s = saveVault(*next); !s) return fail(res, s.error());
  std::lock_guard lock(mu);
  vf = std::move(next);
  writeJSON(res, 200, Json{{"backups", backups_json(*vf, Now())}, {"ok", true}});
}

void App::handleRecoveryNew(const Request& req, Response& res) {
  std::string password;
  Cleanse wipe{password};
  if (auto r = readJSON(req, [&](Fields& f) { f("password", password); }); !r) return fail(res, r.error());
  std::lock_guard auth(authMu);
  std::optional<vault::File> next;
  std::shared_ptr<const base::SecureBytes> master;
  {
    std::lock_guard lock(mu);
    if (throttled()) return writeThrottled(res);
    next = vf;
    master = mdk;
  }
  if (!next || !master) return writeErr(res, 401, "locked");
  auto confirm = next->UnlockPassword(password);
  if (!confirm) {
    std::lock_guard lock(mu);
    recordFailure();
    return fail(res, confirm.error());
  }
  vault::Wipe(*confirm);
  auto code = next->NewRecovery(master->span());
  if (!code) return fail(res, code.error());
  if (auto s = saveVault(*next); !s) return fail(res, s.error());
  {
    std::lock_guard lock(mu);
    vf = std::move(next);
  }
  writeJSON(res, 200, Json{{"recovery_code", *code}});
}

void App::handlePassword(const Request& req, Response& res) {
  std::string current, next_password;
  Cleanse wipe1{current}, wipe2{next_password};
  if (auto r = readJSON(req, [&](Fields& f) { f("current", current)("new", next_password); }); !r)
    return fail(res, r.error());
  std::lock_guard auth(authMu);
  std::optional<vault::File> next;
  std::shared_ptr<const base::SecureBytes> master;
  bool forced = false;
  {
    std::lock_guard lock(mu);
    forced = mustReset;
    // A forced change types no current password: nothing to refuse.
    if (!forced && throttled()) return writeThrottled(res);
    next = vf;
    master = mdk;
  }
  if (!next || !master) return writeErr(res, 401, "locked");
  if (!forced) {
    auto confirm = next->UnlockPassword(current);
    if (!confirm) {
      std::lock_guard lock(mu);
      recordFailure();
      return fail(res, confirm.error());
    }
    vault::Wipe(*confirm);
  }
  if (auto c = vault::CheckPassword(next_password); !c) return pwErr(res, c.error());
  if (auto s = next->SetPassword(master->span(), next_password); !s) return fail(res, s.error());
  if (auto s = saveVault(*next); !s) return fail(res, s.error());
  std::lock_guard lock(mu);
  vf = std::move(next);
  mustReset = false;
  // A password is changed when it may have leaked: whatever held the
  // session before (its cookie and secret) meets the lock, and the page
  // that changed it goes on in a new session. Locked meanwhile: the new
  // password is saved all the same, and the page meets the lock next.
  if (!unlocked()) return writeJSON(res, 200, Json{{"ok", true}});
  sessions.clear();
  auto secret = startSession(res);
  if (!secret) return fail(res, secret.error());
  writeJSON(res, 200, Json{{"ok", true}, {"secret", *secret}});
}

bool App::throttled() const { return Ticks() < lockUntil; }

void App::writeThrottled(Response& res) const {
  std::int64_t left = lockUntil - Ticks();
  writeErr(res, 429, "err.too_many_attempts", Json::array({left / 1'000'000'000 + 1}));
}

void App::recordFailure() {
  ++failures;
  if (failures >= 5) {
    // 30 s at the fifth failure, doubled for each one after it, at most 900 s.
    std::int64_t secs = std::min<std::int64_t>(std::int64_t(30) << std::min<std::int64_t>(failures - 5, 5), 900);
    lockUntil = Ticks() + secs * std::int64_t(1'000'000'000);
  }
}

void App::pwErr(Response& res, const base::Error& err) {
  if (err.is(base::Code::WeakPassword)) return writeErr(res, 400, "err.weak_password", Json::array({10}));
  writeErr(res, 400, "err.password_mix");
}

}  // namespace qv::server
