// Book directories: creation through a staging directory, keys, listing and
// deletion; ids and the shared helpers.
#include "internal/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/store/store_internal.h"
#include "internal/vault/vault.h"

namespace qv::store {
namespace fs = std::filesystem;

namespace {

// A book being created, and a book being deleted, live under names that are
// never book ids, so listing skips them and start-up clears them away.
constexpr std::string_view kStagingPrefix = ".new-";
constexpr std::string_view kTrashPrefix = ".del-";

bool lower_hex(std::string_view s, size_t n) {
  return s.size() == n && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

base::Bytes concat(std::initializer_list<std::string_view> parts) {
  base::Bytes out;
  size_t n = 0;
  for (auto p : parts) n += p.size();
  out.reserve(n);
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

base::Error invalid_book_id() { return base::Error(base::Code::Other, "invalid book id"); }

}  // namespace

namespace detail {

base::Bytes key_aad(std::string_view book_id) { return concat({vault::kBookKeyLabel, book_id}); }

base::Bytes record_aad(std::string_view book_id, std::int64_t seq, std::string_view prev) {
  return concat({vault::kEventLabel, book_id, "|", std::to_string(seq), "|", prev});
}

base::Bytes blob_aad(std::string_view book_id, std::string_view blob_id) {
  return concat({vault::kBlobLabel, book_id, "|", blob_id});
}

base::Error tampered(std::string detail) {
  return base::Error(base::Code::Tampered, ErrTampered().message() + ": " + detail);
}

}  // namespace detail

base::Error ErrTampered() { return base::Error(base::Code::Tampered, "book log failed integrity check"); }

base::Result<std::string> NewID() { return base::hex_encode(TRY(base::random_bytes(16))); }

std::string LineHash(std::string_view line) { return base::sha256_hex(base::as_bytes(line)); }

bool ValidBookID(std::string_view id) { return lower_hex(id, 32); }
bool ValidBlobID(std::string_view id) { return lower_hex(id, 64); }

base::Result<std::unique_ptr<Store>> Store::New(const std::string& data_dir) {
  std::string books = base::join_path(data_dir, "books");
  TRY(base::make_dirs(books, 0700));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(books, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(kStagingPrefix) && !name.starts_with(kTrashPrefix)) continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
    if (rm) base::logf("store: could not remove leftover {}: {}", name, rm.message());
    else base::logf("store: removed leftover {}", name);
  }
  if (ec) return base::fail(base::Error::io(fmt::format("read {}: {}", books, ec.message())));
  return std::unique_ptr<Store>(new Store(books));
}

std::string Store::book_dir(std::string_view id) const {
  if (staged_.contains(id)) return base::join_path(books_, std::string(kStagingPrefix) + std::string(id));
  return base::join_path(books_, id);
}

base::Time Store::Now() const {
  std::lock_guard lock(mu_);
  return clock_().utc();
}

void Store::SetClock(base::Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void Store::InjectFault(Fault fault) {
  std::lock_guard lock(mu_);
  fault_ = std::move(fault);
}

base::Result<NewBook> Store::CreateBook(std::span<const std::uint8_t> master_key) {
  std::lock_guard lock(mu_);
  NewBook b{TRY(NewID()), TRY(base::random_secret(32))};
  auto wrapped = TRY(vault::Seal(master_key, b.key.span(), detail::key_aad(b.id)));
  std::string dir = base::join_path(books_, std::string(kStagingPrefix) + b.id);
  std::string key_json = fmt::format(R"({{"version":1,"wrapped":"{}"}})", base::base64_encode(wrapped));
  auto made = base::make_dirs(dir, 0700);
  if (made) made = vault::WriteFileAtomic(base::join_path(dir, "key.json"), key_json);
  if (!made) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return base::fail(made.error());
  }
  staged_.insert(b.id);
  heads_[b.id] = Head{};
  return b;
}

base::Result<base::SecureBytes> Store::BookKey(std::span<const std::uint8_t> master_key,
                                               std::string_view book_id) const {
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = base::join_path(book_dir(book_id), "key.json");
  }
  auto text = TRY(base::read_file(path, size_t(1) << 20));
  auto j = TRY(base::json::parse(text));
  std::string wrapped_b64;
  TRY(base::json::read_object(j, [&](base::json::Fields& f) { f("wrapped", wrapped_b64); }, false));
  auto wrapped = TRY(base::base64_decode(wrapped_b64));
  return vault::Open(master_key, wrapped, detail::key_aad(book_id));
}

base::Result<std::vector<std::string>> Store::List() const {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(books_, ec)) {
    std::string name = e.path().filename().string();
    std::error_code st;
    if (!ValidBookID(name) || !fs::is_directory(e.symlink_status(st))) continue;
    if (!fs::is_regular_file(fs::symlink_status(e.path() / "key.json", st))) continue;
    auto size = fs::file_size(e.path() / "log.jsonl", st);
    if (st || size == 0) {
      base::logf("store: book {} has no events; skipped", name);
      continue;
    }
    ids.push_back(std::move(name));
  }
  if (ec) return base::fail(base::Error::io(fmt::format("read {}: {}", books_, ec.message())));
  std::ranges::sort(ids);
  return ids;
}

base::Status Store::DeleteBook(std::string_view book_id) {
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  auto book = lock_book(book_id);
  std::lock_guard lock(mu_);
  heads_.erase(std::string(book_id));
  std::string dir = book_dir(book_id);
  staged_.erase(std::string(book_id));
  auto rnd = TRY(base::random_bytes(8));
  std::string trash = base::join_path(books_, fmt::format("{}{}-{}", kTrashPrefix, book_id, base::hex_encode(rnd)));
  if (::rename(dir.c_str(), trash.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return base::fail(base::Error::io(fmt::format("rename {}: {}", dir, std::strerror(errno))));
  }
  TRY(base::sync_dir(books_));
  // The book is gone once renamed; what cannot be removed now is cleared at
  // the next start.
  std::error_code ec;
  fs::remove_all(trash, ec);
  if (ec) base::logf("store: could not remove deleted book {}: {}", book_id, ec.message());
  return {};
}

}  // namespace qv::store
