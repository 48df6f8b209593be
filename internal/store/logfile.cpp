// The event log: reading with full verification, torn-tail repair, and
// crash-safe appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/store/scan.h"
#include "internal/store/store.h"
#include "internal/store/store_internal.h"
#include "internal/vault/vault.h"

namespace qv::store {
namespace {

base::Error sys_error(std::string_view what, const std::string& path) {
  return base::Error::sys(errno, fmt::format("{} {}", what, path));
}

std::string record_line(std::int64_t seq, std::string_view prev, std::span<const std::uint8_t> sealed) {
  return fmt::format(R"({{"seq":{},"prev":"{}","sealed":"{}"}})", seq, prev, base::base64_encode(sealed));
}

// True when the log is `size` bytes long and, unless `prev` is empty (no
// record yet), the line at `last_at` hashes to it.
bool ends_as(int fd, const struct stat& st, std::uint64_t size, std::string_view prev, std::uint64_t last_at,
             size_t last_len) {
  if (static_cast<std::uint64_t>(st.st_size) != size) return false;
  if (prev.empty()) return true;
  std::string last(last_len, '\0');
  ssize_t n = ::pread(fd, last.data(), last.size(), static_cast<off_t>(last_at));
  return n == static_cast<ssize_t>(last.size()) && LineHash(last) == prev;
}

}  // namespace

// Verifies the whole log; see Load for the rules. A last line without its
// line feed that is not a record is a torn write: it is cut off. A last line
// that is a whole record but lacks its line feed gets one, so the next
// append starts on a line of its own.
base::Result<Store::Head> Store::read(std::string_view id, const std::string& dir, std::span<const std::uint8_t> key,
                                      const ReadHooks& hooks, size_t piece) {
  std::string path = base::join_path(dir, "log.jsonl");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Head{};
    return base::fail(sys_error("open", path));
  }
  auto end = detail::VerifyLog(fd, path, id, key, hooks, piece);
  ::close(fd);
  if (!end) return base::fail(end.error());

  if (end->cut_at || end->add_line_feed) {
    int wfd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (wfd < 0) return base::fail(sys_error("open", path));
    bool ok = end->cut_at ? ::ftruncate(wfd, static_cast<off_t>(*end->cut_at)) == 0 : ::write(wfd, "\n", 1) == 1;
    ok = ok && ::fsync(wfd) == 0;
    base::Error err = ok ? base::Error() : sys_error(end->cut_at ? "truncate" : "write", path);
    ::close(wfd);
    if (!ok) return base::fail(err);
    if (end->cut_at) base::logf("store: book {}: cut off a torn last line at byte {}", id, *end->cut_at);
  }
  // The size the log has after the repair, for the next append's check.
  std::uint64_t size = end->cut_at ? *end->cut_at : end->size + (end->add_line_feed ? 1 : 0);
  return Head{end->seq, std::move(end->prev), size, end->last_at, end->last_len};
}

std::unique_lock<std::mutex> Store::lock_book(std::string_view id) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(mu_);
    auto it = book_locks_.find(id);
    if (it == book_locks_.end()) it = book_locks_.emplace(std::string(id), std::make_shared<std::mutex>()).first;
    m = it->second;
  }
  // The map keeps the mutex as long as the store lives.
  return std::unique_lock<std::mutex>(*m);
}

void Store::SetReadPiece(size_t bytes) {
  std::lock_guard lock(mu_);
  read_piece_ = std::max<size_t>(bytes, 1);
}

base::Result<Store::Head> Store::head_for(std::string_view id, std::span<const std::uint8_t> key) {
  if (!ValidBookID(id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  if (auto it = heads_.find(id); it != heads_.end()) return it->second;
  return read(id, book_dir(id), key, ReadHooks{}, read_piece_);
}

base::Status Store::Read(std::string_view book_id, std::span<const std::uint8_t> book_key, const ReadHooks& hooks) {
  if (!ValidBookID(book_id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  auto book = lock_book(book_id);
  std::string dir;
  size_t piece = 0;
  {
    std::lock_guard lock(mu_);
    dir = book_dir(book_id);
    piece = read_piece_;
  }
  auto head = TRY(read(book_id, dir, book_key, hooks, piece));
  std::lock_guard lock(mu_);
  heads_[std::string(book_id)] = std::move(head);
  return {};
}

base::Result<std::vector<Event>> Store::Load(std::string_view book_id, std::span<const std::uint8_t> book_key) {
  // Workers copy their pieces' events; they are joined up in log order.
  std::vector<Event> events;
  ReadHooks hooks;
  hooks.expect = [&](size_t n) { events.reserve(n); };
  hooks.prepare = [](unsigned, std::span<const EventView> views) -> std::shared_ptr<void> {
    auto piece = std::make_shared<std::vector<Event>>();
    piece->reserve(views.size());
    for (const auto& v : views) piece->push_back(Event{v.seq, std::string(v.type), v.at, std::string(v.data)});
    return piece;
  };
  hooks.take = [&](std::shared_ptr<void> prepared) -> base::Status {
    auto& piece = *static_cast<std::vector<Event>*>(prepared.get());
    events.insert(events.end(), std::make_move_iterator(piece.begin()), std::make_move_iterator(piece.end()));
    return {};
  };
  TRY(Read(book_id, book_key, hooks));
  return events;
}

base::Result<Event> Store::Append(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                  std::string_view type, const base::Json& data) {
  if (!ValidBookID(book_id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  auto book = lock_book(book_id);
  std::lock_guard lock(mu_);
  Head head = TRY(head_for(book_id, book_key));
  Event ev{head.seq + 1, std::string(type), clock_().utc(), TRY(base::json::encode(data))};
  std::string plain = detail::event_json(ev.seq, ev.type, ev.at, ev.data);
  auto sealed = TRY(vault::Seal(book_key, base::as_bytes(plain), detail::record_aad(book_id, ev.seq, head.prev)));
  std::string line = record_line(ev.seq, head.prev, sealed);
  auto at = write_lines(book_id, line + "\n", head);
  if (!at) {
    // After a failed write the next append verifies the log from disk; a
    // log changed by another writer stays refused until it is loaded again.
    if (!at.error().is(base::Code::Tampered)) heads_.erase(std::string(book_id));
    return base::fail(at.error());
  }
  heads_[std::string(book_id)] = Head{ev.seq, LineHash(line), *at + line.size() + 1, *at, line.size()};
  return ev;
}

base::Status Store::AppendBatch(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                std::span<const Event> events) {
  if (!ValidBookID(book_id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  auto book = lock_book(book_id);
  std::lock_guard lock(mu_);
  Head head = TRY(head_for(book_id, book_key));
  if (events.empty()) return {};
  std::string text;
  Head next = head;
  for (const auto& given : events) {
    Event ev = given;
    ev.seq = next.seq + 1;
    std::string plain = TRY(EncodeEvent(ev));
    auto sealed = TRY(vault::Seal(book_key, base::as_bytes(plain), detail::record_aad(book_id, ev.seq, next.prev)));
    std::string line = record_line(ev.seq, next.prev, sealed);
    next = Head{ev.seq, LineHash(line), 0, text.size(), line.size()};
    text += line;
    text += '\n';
  }
  auto at = write_lines(book_id, text, head);
  if (!at) {
    if (!at.error().is(base::Code::Tampered)) heads_.erase(std::string(book_id));
    return base::fail(at.error());
  }
  next.size = *at + text.size();
  next.last_at += *at;
  heads_[std::string(book_id)] = std::move(next);
  return {};
}

base::Status Store::fault(std::string_view step, int fd, std::string_view data) {
  if (!fault_ || fault_->step != step) return {};
  size_t partial = std::min(fault_->partial, data.size());
  int err = fault_->error;
  fault_.reset();
  if (step == "write" && partial > 0 && ::write(fd, data.data(), partial) < 0)
    return base::fail(base::Error::io("injected fault: write"));
  return base::fail(base::Error::sys(err, fmt::format("injected fault: {}", step)));
}

// Appends whole lines and flushes them; on any failure the file is cut back
// to its size before, so no fragment stays in the log. A book still being
// created is moved into place once its first lines are on disk.
base::Result<std::uint64_t> Store::write_lines(std::string_view id, std::string_view text, const Head& head) {
  std::string dir = book_dir(id);
  std::string path = base::join_path(dir, "log.jsonl");
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(sys_error("open", path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    base::Error e = sys_error("stat", path);
    ::close(fd);
    return base::fail(e);
  }
  // Another writer (a second process on the same data, a restored copy)
  // would interleave its lines with ours and break the chain for good.
  if (!ends_as(fd, st, head.size, head.seq == 0 ? std::string_view() : head.prev, head.last_at, head.last_len)) {
    ::close(fd);
    base::Error e = detail::tampered("log changed outside this process");
    base::logf("store: book {}: {}", id, e.message());
    return base::fail(e);
  }
  auto attempt = [&]() -> base::Status {
    TRY(fault("write", fd, text));
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(sys_error("write", path));
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    TRY(fault("fsync", fd, text));
    if (::fsync(fd) != 0) return base::fail(sys_error("fsync", path));
    if (st.st_size == 0) TRY(base::sync_dir(dir));  // a new log's directory entry
    return {};
  }();
  if (!attempt) {
    if (::ftruncate(fd, st.st_size) != 0 || ::fsync(fd) != 0)
      base::logf("store: book {}: could not cut the log back after a failed write: {}", id, std::strerror(errno));
    ::close(fd);
    return base::fail(attempt.error());
  }
  if (::close(fd) != 0) return base::fail(sys_error("close", path));

  if (staged_.contains(id)) {
    std::string final_dir = base::join_path(books_, id);
    if (::rename(dir.c_str(), final_dir.c_str()) != 0) return base::fail(sys_error("rename", dir));
    staged_.erase(std::string(id));
    TRY(base::sync_dir(books_));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace qv::store
