#include "internal/server/app.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/modules/bank/bank.h"
#include "internal/server/front.h"

namespace qv::server {

base::Json Settings::ToJson() const {
  base::Json j = base::Json::object();
  j["lang"] = Lang;
  j["idle_minutes"] = IdleMinutes;
  return j;
}

bool ValidLang(std::string_view lang) {
  return lang == "zh-Hans" || lang == "zh-Hant" || lang == "en" || lang == "bi";
}

base::Result<std::unique_ptr<App>> App::New(const std::string& data_dir, std::string version, FileTree files,
                                            modules::Registry registry) {
  TRY(base::make_dirs(data_dir, 0700));
  // A directory the user made beforehand keeps the mode it was made with;
  // the keys and books inside are for the owner alone.
  if (auto t = platform::tighten_to_owner(data_dir, true); !t)
    base::logf("data directory {}: could not make it owner-only: {}", data_dir, t.error().message());
  auto lock = TRY(platform::lock_dir(data_dir));
  // Outside programs work in the data directory, never in the shared
  // temporary folder; what a crash left there (a photo being converted, a
  // page being read) is removed now that no other process can be using it.
  TRY(platform::set_work_root(base::join_path(data_dir, "work")));
  auto st = TRY(store::Store::New(data_dir));
  std::unique_ptr<App> a(new App());
  a->DataDir = data_dir;
  a->Version = std::move(version);
  a->Static = std::move(files);
  a->st = std::move(st);
  a->registry = std::move(registry);
  a->dirLock = std::move(lock);
  if (struct stat at {}; ::stat(data_dir.c_str(), &at) == 0) {
    a->dirId[0] = static_cast<std::uint64_t>(at.st_dev);
    a->dirId[1] = static_cast<std::uint64_t>(at.st_ino);
  }
  a->loadSettings();
  a->LoadTaxOverrides();
  a->vaultStamp = base::stamp_of(a->vaultPath());
  auto vf = vault::Load(a->vaultPath());
  if (vf) {
    a->dataFormat = vf->version;
    a->vf = std::move(*vf);
  } else if (vf.error().is(base::Code::Newer)) {
    // Saved by a newer version: served, so that the page says so, but never
    // read, set up anew or written.
    const base::Error* v = vf.error().find_validation();
    a->newer = v && !v->args().empty() && v->args()[0].is_string() ? v->args()[0].get<std::string>() : "?";
    base::logf("These books were saved by a newer version of Qvdesk Ledgers ({}); start that version, or restore the "
               "copy made before the update",
               a->newer);
  } else if (!vf.error().is(base::Code::NotInitialized)) {
    return base::fail(vf.error());
  }
  return a;
}

App::~App() {
  std::map<std::string, bookRef, std::less<>> dropped;
  std::lock_guard lock(mu);
  dropped = lockLocked();
  platform::leave_work_root(base::join_path(DataDir, "work"));
}

std::string App::vaultPath() const { return base::join_path(DataDir, "vault.json"); }
base::Status App::saveVault(const vault::File& file) {
  std::lock_guard stamp(stampMu);
  // A copy taken before the format was raised keeps the raised format.
  vault::File out = file;
  if (out.version < dataFormat) {
    out.version = dataFormat;
    out.needs = std::string(vault::FormatRelease(dataFormat));
  }
  auto s = out.Save(vaultPath());
  // Also after a failure: the rename may have been done before it.
  vaultStamp = base::stamp_of(vaultPath());
  if (s) dataFormat = out.version;
  return s;
}

base::Status App::markFormat(bookState& b, int need) {
  if (need <= b.format.load()) return {};
  TRY(markFormat(b.id, need));
  b.format = need;
  return {};
}

base::Status App::markFormat(std::string_view id, int need) {
  if (need <= 1) return {};
  if (need > vault::kFormat)
    return base::fail(base::Error::internal(fmt::format("book {}: format {} is newer than this program's", id, need)));
  bool raise = false;
  {
    std::lock_guard stamp(stampMu);
    raise = dataFormat < need;
  }
  if (raise) {
    std::optional<vault::File> file = keyFile();
    if (!file) return base::fail(base::Error::internal("no key file to mark"));
    file->version = need;
    file->needs = std::string(vault::FormatRelease(need));
    TRY(saveVault(*file));
    std::lock_guard lock(mu);
    if (vf && vf->version < need) {
      vf->version = need;
      vf->needs = file->needs;
    }
  }
  return st->SetMark(id, store::BookMark{need, std::string(vault::FormatRelease(need))});
}

std::string App::settingsPath() const { return base::join_path(DataDir, "settings.json"); }

void App::loadSettings() {
  settings = Settings{};
  auto text = base::read_file(settingsPath(), size_t(1) << 20);
  if (text) {
    // Members that decode keep their value; a member of the wrong type, an
    // unknown member or a file that is not JSON changes nothing else.
    auto j = base::json::parse(*text);
    if (j && j->is_object()) {
      for (const auto& [k, v] : j->items()) {
        if (base::text::ascii_lower(k) == "lang") {
          std::string lang;
          if (base::json::read_value(v, lang)) settings.Lang = lang;
        } else if (base::text::ascii_lower(k) == "idle_minutes") {
          std::int64_t m = 0;
          if (base::json::read_value(v, m)) settings.IdleMinutes = m;
        }
      }
    }
  }
  if (settings.IdleMinutes < 1 || settings.IdleMinutes > 240) settings.IdleMinutes = 15;
}

std::map<std::string, bookRef, std::less<>> App::lockLocked() {
  // A request still using the master key or a book keeps its own reference
  // and the key is cleansed when that ends; nothing is appended to a book
  // once it is marked gone.
  mdk.reset();
  std::erase_if(retired, [](const std::weak_ptr<bookState>& w) { return w.expired(); });
  for (auto& [id, b] : books) {
    b->gone = bookState::Gone::Locked;
    retired.push_back(b);
  }
  auto dropped = std::move(books);
  books.clear();
  sessions.clear();
  mustReset = false;
  plans.clear();
  // What the bank review and the module calls keep reads as the books do:
  // it goes with them.
  modules::bank::ForgetKeptStates();
  modules::ForgetKept();
  return dropped;
}

std::map<std::string, bookRef, std::less<>> App::lockIfIdle() {
  // A signed-in request in progress is activity, however long it runs.
  if (!unlocked() || busy > 0) return {};
  std::int64_t idle = Ticks() - lastSeen;
  if (idle <= settings.IdleMinutes * 60 * std::int64_t(1'000'000'000)) return {};
  base::log_line("idle timeout: locked");
  return lockLocked();
}

void App::AutoLockTick() {
  std::map<std::string, bookRef, std::less<>> dropped;  // freed after mu
  std::lock_guard lock(mu);
  dropped = lockIfIdle();
}

void App::AutoLockLoop(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  while (!cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) && !stop.stop_requested()) {
    lock.unlock();
    AutoLockTick();
    lock.lock();
  }
}

RootHandler App::Handler() {
  auto router = std::make_shared<Router>();
  routes(*router);
  return [router](Request& req, Response& res) {
    secure(req, res, [&](Request& r, Response& w) { router->Dispatch(r, w); });
  };
}

}  // namespace qv::server
