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

constexpr size_t kFirstBuffer = size_t(64) << 10;

struct Record {
  std::int64_t seq = 0;
  std::string prev;
  base::Bytes sealed;
};

base::Error sys_error(std::string_view what, const std::string& path) {
  return base::Error::sys(errno, fmt::format("{} {}", what, path));
}

bool hex_text(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A line exactly as the store writes it: {"seq":N,"prev":"<hex>","sealed":"<base64>"}.
// Anything else (other order, spaces, escapes, extra members) is nullopt.
std::optional<Record> written_form(std::string_view line) {
  constexpr std::string_view kStart = "{\"seq\":", kPrev = ",\"prev\":\"", kSealed = "\",\"sealed\":\"", kEnd = "\"}";
  if (!line.starts_with(kStart) || !line.ends_with(kEnd)) return std::nullopt;
  size_t i = kStart.size(), j = i;
  if (j < line.size() && line[j] == '-') ++j;
  size_t digits = j;
  while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
  if (j == digits || (line[digits] == '0' && j - digits > 1)) return std::nullopt;
  auto seq = scan::integer(line.substr(i, j - i));
  if (!seq || line.substr(j, kPrev.size()) != kPrev) return std::nullopt;
  j += kPrev.size();
  size_t quote = line.find('"', j);
  if (quote == std::string_view::npos || !hex_text(line.substr(j, quote - j)) ||
      line.substr(quote, kSealed.size()) != kSealed)
    return std::nullopt;
  size_t start = quote + kSealed.size();
  if (start > line.size() - kEnd.size()) return std::nullopt;
  auto sealed = base::base64_decode(line.substr(start, line.size() - kEnd.size() - start));
  if (!sealed) return std::nullopt;  // may still be a record in another form
  return Record{*seq, std::string(line.substr(j, quote - j)), std::move(*sealed)};
}

// A log line as a record: the quick path for the store's own compact lines,
// the full JSON reader for anything else. Fails when it is not a record.
base::Result<Record> decode_record(std::string_view line) {
  if (auto r = written_form(line)) return std::move(*r);
  Record r;
  if (auto obj = scan::split_object(line)) {
    bool quick = true;
    std::optional<std::string_view> sealed;
    for (size_t k = 0; k < obj->size && quick; ++k) {
      const auto& m = obj->members[k];
      if (m.key == "seq") {
        auto v = scan::integer(m.raw);
        quick = v.has_value();
        if (quick) r.seq = *v;
      } else if (m.key == "prev") {
        auto v = scan::plain_string(m.raw);
        quick = v.has_value();
        if (quick) r.prev = *v;
      } else if (m.key == "sealed") {
        sealed = scan::plain_string(m.raw);
        quick = sealed.has_value();
      } else {
        quick = detail::known_or_unrelated(m.key, {"seq", "prev", "sealed"});
      }
    }
    if (quick) {
      if (sealed) r.sealed = TRY(base::base64_decode(*sealed));
      return r;
    }
    r = Record{};
  }
  auto j = TRY(base::json::parse(line));
  std::string sealed;
  TRY(base::json::read_object(j, [&](base::json::Fields& f) { f("seq", r.seq)("prev", r.prev)("sealed", sealed); },
                              false));
  r.sealed = TRY(base::base64_decode(sealed));
  return r;
}

bool blank(std::string_view s) {
  if (!s.empty() && s.front() == '{') return false;
  return base::text::trim_space(s).empty();
}

std::string record_line(std::int64_t seq, std::string_view prev, std::span<const std::uint8_t> sealed) {
  return fmt::format(R"({{"seq":{},"prev":"{}","sealed":"{}"}})", seq, prev, base::base64_encode(sealed));
}

// About how many lines a log holds, judged by the size of its first one.
size_t estimate_count(int fd, size_t first_line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
  size_t n = static_cast<size_t>(st.st_size) / (first_line + 1) + 16;
  return std::min<size_t>(n + n / 8, size_t(1) << 22);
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

namespace detail {

base::Result<std::optional<LineReader::Line>> LineReader::next() {
  for (;;) {
    if (start_ < end_) {
      const char* p = static_cast<const char*>(std::memchr(buf_.data() + start_, '\n', end_ - start_));
      if (p) {
        size_t at = static_cast<size_t>(p - buf_.data());
        Line line{std::string_view(buf_.data() + start_, at - start_), buf_offset_ + start_, true};
        if (line.text.size() > kMaxLine) return base::fail(base::Error::io(path_ + ": line too long"));
        if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
        start_ = at + 1;
        return line;
      }
      if (eof_) {
        Line line{std::string_view(buf_.data() + start_, end_ - start_), buf_offset_ + start_, false};
        start_ = end_;
        return line;
      }
    } else if (eof_) {
      return std::optional<Line>();
    }
    // Keep the unfinished line at the front, grow when it fills the buffer.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      buf_offset_ += start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      if (buf_.size() > kMaxLine) return base::fail(base::Error::io(path_ + ": line too long"));
      buf_.resize(buf_.empty() ? kFirstBuffer : std::min(buf_.size() * 2, kMaxLine + 1));
    }
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::Error::io(fmt::format("read {}: {}", path_, std::strerror(errno))));
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
  }
}

}  // namespace detail

// Verifies the whole log; see Load for the rules. A last line without its
// line feed that is not a record is a torn write: it is cut off. A last line
// that is a whole record but lacks its line feed gets one, so the next
// append starts on a line of its own.
base::Result<Store::Verified> Store::read(std::string_view id, std::span<const std::uint8_t> key, bool keep_events) {
  if (!ValidBookID(id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  std::string path = base::join_path(book_dir(id), "log.jsonl");
  Verified out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return base::fail(sys_error("open", path));
  }
  detail::LineReader reader(fd, path);
  std::optional<std::uint64_t> cut_at;
  bool add_line_feed = false;
  std::int64_t expected = 1;
  auto result = [&]() -> base::Status {
    for (;;) {
      auto line = TRY(reader.next());
      if (!line) return {};
      std::string_view text = line->text;
      if (blank(text)) {
        if (!line->terminated) cut_at = line->offset;
        continue;
      }
      auto rec = decode_record(text);
      if (!rec) {
        if (!line->terminated) {
          cut_at = line->offset;
          return {};
        }
        return base::fail(detail::tampered(fmt::format("bad record at {}", expected)));
      }
      if (rec->seq != expected || rec->prev != out.head.prev)
        return base::fail(detail::tampered(fmt::format("sequence broken at {}", expected)));
      auto plain = vault::Open(key, rec->sealed, detail::record_aad(id, rec->seq, rec->prev));
      if (!plain) return base::fail(detail::tampered(fmt::format("record {}", rec->seq)));
      auto ev = DecodeEvent(base::as_chars(plain->span()));
      if (!ev) return base::fail(detail::tampered(fmt::format("record {}", rec->seq)));
      ev->seq = rec->seq;
      if (keep_events) {
        // Size the list once from the first line instead of regrowing it.
        if (out.events.empty()) out.events.reserve(estimate_count(fd, text.size()));
        out.events.push_back(std::move(*ev));
      }
      out.head = Head{rec->seq, LineHash(text), 0, line->offset, text.size()};
      expected = rec->seq + 1;
      add_line_feed = !line->terminated;
    }
  }();
  ::close(fd);
  if (!result) return base::fail(result.error());
  out.head.size = cut_at ? *cut_at : reader.consumed() + (add_line_feed ? 1 : 0);

  if (cut_at || add_line_feed) {
    int wfd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (wfd < 0) return base::fail(sys_error("open", path));
    bool ok = cut_at ? ::ftruncate(wfd, static_cast<off_t>(*cut_at)) == 0 : ::write(wfd, "\n", 1) == 1;
    ok = ok && ::fsync(wfd) == 0;
    base::Error err = ok ? base::Error() : sys_error(cut_at ? "truncate" : "write", path);
    ::close(wfd);
    if (!ok) return base::fail(err);
    if (cut_at) base::logf("store: book {}: cut off a torn last line at byte {}", id, *cut_at);
  }
  return out;
}

base::Result<Store::Head> Store::head_for(std::string_view id, std::span<const std::uint8_t> key) {
  if (!ValidBookID(id)) return base::fail(base::Error(base::Code::Other, "invalid book id"));
  if (auto it = heads_.find(id); it != heads_.end()) return it->second;
  auto v = TRY(read(id, key, false));
  return v.head;
}

base::Result<std::vector<Event>> Store::Load(std::string_view book_id, std::span<const std::uint8_t> book_key) {
  std::lock_guard lock(mu_);
  auto v = TRY(read(book_id, book_key, true));
  heads_[std::string(book_id)] = std::move(v.head);
  return std::move(v.events);
}

base::Result<Event> Store::Append(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                  std::string_view type, const base::Json& data) {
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
