// The computer books move to in the migration tests: a second installation
// on its own data directory, set up with its own password, and the files
// such a move carries, as this version and the one before it wrote them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/server/migfile.h"
#include "internal/server/test_util.h"
#include "internal/vault/vault.h"

namespace qv::server::testing {

inline std::string B64(std::string_view s) { return base::base64_encode(base::as_bytes(s)); }

class Installation {
 public:
  static constexpr const char* kPassword = "other place 77";

  Installation(base::Time now, modules::Registry registry, std::string lang = "") : now_(now) {
    auto a = App::New(dir_.path(), "0.6.1", FileTree{}, std::move(registry));
    EXPECT_TRUE(a.has_value());
    app_ = std::move(*a);
    app_->Now = [this] { return now_; };
    app_->Device = "laptop (linux)";
    handler_ = app_->Handler();
    auto r = Call("POST", "/api/setup", base::Json{{"password", kPassword}}.dump());
    EXPECT_EQ(r.status, 200) << r.res.body;
    cookie_ = SessionOf(r.res);
    if (!lang.empty()) {
      EXPECT_EQ(Call("PUT", "/api/settings", base::Json{{"lang", lang}}.dump()).status, 200);
    }
  }

  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& headers = {}, bool binary = false,
             std::function<base::Result<std::string>(size_t)> read = nullptr) {
    Request req = MakeRequest(method, path, body, cookie_);
    if (read) req.read_body = std::move(read);
    for (auto& [k, v] : req.headers)
      if (binary && k == "Content-Type") v = "application/octet-stream";
    for (const auto& h : headers) req.headers.push_back(h);
    return Send(req);
  }
  // A GET with query values.
  Reply Get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query) {
    Request req = MakeRequest("GET", path, "", cookie_);
    for (const auto& [k, v] : query) req.query.emplace(k, v);
    return Send(req);
  }
  Reply Send(Request& req) {
    Reply r;
    handler_(req, r.res);
    r.status = r.res.status;
    // A reply sent from a file arrives as its body.
    if (r.res.file) {
      auto sent = r.res.content();
      EXPECT_TRUE(sent.has_value()) << sent.error().message();
      if (sent) r.res.body = std::move(*sent);
    }
    return r;
  }
  Reply Import(const std::string& file, const std::string& password, const std::string& phrase) {
    return Call("POST", "/api/migrate/import", file,
                {{"X-Confirm-Pass", B64(password)}, {"X-Migrate-Pass", B64(phrase)}}, true);
  }
  // The same with the file handed over in pieces, as the HTTP adapter does.
  Reply Import(std::function<base::Status(size_t, const BodySink&)> stream, const std::string& password,
               const std::string& phrase) {
    Request req = MakeRequest("POST", "/api/migrate/import", "", cookie_);
    req.stream_body = std::move(stream);
    for (auto& [k, v] : req.headers)
      if (k == "Content-Type") v = "application/octet-stream";
    req.headers.emplace_back("X-Confirm-Pass", B64(password));
    req.headers.emplace_back("X-Migrate-Pass", B64(phrase));
    return Send(req);
  }
  // The id of the open book of that name; "" when none has it.
  std::string BookNamed(const std::string& name) {
    for (const auto& b : Call("GET", "/api/books").json())
      if (b["name"] == name) return b["id"];
    return "";
  }
  App& app() { return *app_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  base::Time now_;
  std::unique_ptr<App> app_;
  RootHandler handler_;
  std::string cookie_;
};

// A migration file as the version before this one wrote it: the header
// without its checksum.
inline std::string SealedWithoutSum(const std::string& body, std::string_view phrase, std::int64_t iterations) {
  auto salt = base::random_bytes(16);
  EXPECT_TRUE(salt.has_value());
  auto key = migKey(phrase, *salt, iterations);
  EXPECT_TRUE(key.has_value());
  auto sealed = vault::Seal(key->span(), base::as_bytes(body), base::as_bytes(vault::kMigrationLabel));
  EXPECT_TRUE(sealed.has_value());
  return std::string(kMigrateMagic) + "{\"salt\":\"" + base::base64_encode(*salt) + "\",\"iter\":" +
         std::to_string(iterations) + "}\n" + std::string(base::as_chars(*sealed));
}

// The file again as the version before this one would have written it.
inline std::string WithoutSum(const std::string& file, std::string_view phrase, std::int64_t iterations) {
  auto f = ReadMigration(file, phrase);
  EXPECT_TRUE(f.has_value()) << f.error().message();
  if (!f) return "";
  migBodyWriter w(f->version, f->exported, f->device);
  for (const auto& b : f->books) EXPECT_TRUE(w.AddBook(b.id, b.name, b.events, b.blobs).has_value());
  return SealedWithoutSum(w.Finish(), phrase, iterations);
}

}  // namespace qv::server::testing
