// The event log: reading with full verification, repair of a torn end or
// an unfinished batch, and crash-safe appends.
#include <fmt/format.h>

#include <algorithm>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/platform/platform.h"
#include "internal/base/text.h"
#include "internal/store/store.h"
#include "internal/store/store_internal.h"
#include "internal/vault/vault.h"

namespace qv::store {
namespace {

template <class Text>
void append_record_line(Text& out, std::int64_t seq, std::string_view prev, std::span<const std::uint8_t> sealed) {
  out += R"({"seq":)";
  out += std::to_string(seq);
  out += R"(,"prev":")";
  out += prev;
  out += R"(","sealed":")";
  const size_t at = out.size(), n = base::base64_size(sealed.size());
  if (out.capacity() < at + n + 2) out.reserve(std::max(at + n + 2, 2 * out.capacity()));
  out.resize_and_overwrite(at + n, [&](char* p, size_t) {
    base::base64_write(p + at, sealed);
    return at + n;
  });
  out += "\"}";
}

std::string record_line(std::int64_t seq, std::string_view prev, std::span<const std::uint8_t> sealed) {
  std::string out;
  out.reserve(48 + prev.size() + (sealed.size() + 2) / 3 * 4);
  append_record_line(out, seq, prev, sealed);
  return out;
}

base::Error invalid_book_id() { return base::Error(base::Code::Other, "invalid book id"); }

}  // namespace

base::Result<std::vector<std::string>> Backend::Lines(std::string_view book_id, std::int64_t after) const {
  std::vector<std::string> out;
  auto src = TRY(OpenLog(book_id));
  if (!src) return out;
  std::string text, chunk(size_t(256) << 10, '\0');
  std::int64_t count = 0;
  auto keep = [&](std::string_view line) {
    std::string_view content = line;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (base::text::trim_space(content).empty()) return;
    if (++count > after) out.emplace_back(line);
  };
  for (std::uint64_t at = 0;;) {
    size_t got = TRY(src->ReadAt(at, chunk.data(), chunk.size()));
    at += got;
    text.append(chunk, 0, got);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start > kMaxLine) return base::fail(base::Error::io(src->Name() + ": line too long"));
      keep(std::string_view(text).substr(start, nl - start));
    }
    text.erase(0, start);
    if (text.size() > kMaxLine) return base::fail(base::Error::io(src->Name() + ": line too long"));
    if (got == 0) break;
  }
  if (!text.empty()) keep(text);
  return out;
}

// Verifies the whole log; see Load for the rules. A last line without its
// line feed that is not a record is a torn write: it is cut off, and so is a
// trailing batch whose last line never arrived. A last line that is a whole
// record but lacks its line feed gets one, so the next append starts on a
// line of its own.
base::Result<Store::Head> Store::read(std::string_view id, std::span<const std::uint8_t> key, const ReadHooks& hooks,
                                      size_t piece) {
  auto src = TRY(backend_->OpenLog(id));
  if (!src) return Head{};
  if (hooks.take && detail::MayEndUnfinished(*src, id, key)) {
    // The events of an unfinished batch must never be handed on: find and
    // cut it first, then read the log that remains.
    TRY(read(id, key, ReadHooks{hooks.workers, nullptr, nullptr, nullptr}, piece));
    src = TRY(backend_->OpenLog(id));
    if (!src) return Head{};
  }
  auto end = TRY(detail::VerifyLog(*src, id, key, hooks, piece));
  src.reset();

  if (end.cut_at || end.add_line_feed) {
    TRY(backend_->EndLog(id, end.cut_at ? *end.cut_at : end.size, !end.cut_at && end.add_line_feed));
    if (end.unfinished)
      base::logf("store: book {}: cut off an unfinished batch of {} events at byte {}", id, end.unfinished,
                 *end.cut_at);
    else if (end.cut_at)
      base::logf("store: book {}: cut off a torn last line at byte {}", id, *end.cut_at);
  }
  // The size the log has after the repair, for the next append's check.
  std::uint64_t size = end.cut_at ? *end.cut_at : end.size + (end.add_line_feed ? 1 : 0);
  return Head{end.seq, std::move(end.prev), size, end.last_at, end.last_len, std::nullopt};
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
  if (!ValidBookID(id)) return base::fail(invalid_book_id());
  if (auto it = heads_.find(id); it != heads_.end()) return it->second;
  Head head = TRY(read(id, key, ReadHooks{}, read_piece_));
  head.stamp = backend_->LogStamp(id);
  return head;
}

std::vector<std::string> Store::ChangedLogs() const {
  // Never waits for a write in progress (a large batch holds mu_ while it is
  // written): the write checks the log's end itself, and the next call looks.
  std::vector<std::string> out;
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return out;
  for (const auto& [id, head] : heads_)
    if (head.stamp && backend_->LogStamp(id) != head.stamp) out.push_back(id);
  return out;
}

base::Status Store::Read(std::string_view book_id, std::span<const std::uint8_t> book_key, const ReadHooks& hooks) {
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  auto book = lock_book(book_id);
  size_t piece = 0;
  {
    std::lock_guard lock(mu_);
    piece = read_piece_;
  }
  auto head = TRY(read(book_id, book_key, hooks, piece));
  std::lock_guard lock(mu_);
  head.stamp = backend_->LogStamp(book_id);
  heads_[std::string(book_id)] = std::move(head);
  return {};
}

namespace {

// A log's first `limit` bytes.
class logPart : public LogSource {
 public:
  logPart(LogSource& src, std::uint64_t limit) : src_(src), limit_(std::min(limit, src.Size())) {}
  std::uint64_t Size() const override { return limit_; }
  const std::string& Name() const override { return src_.Name(); }
  base::Result<size_t> ReadAt(std::uint64_t offset, char* buf, size_t n) override {
    if (offset >= limit_) return 0;
    return src_.ReadAt(offset, buf, static_cast<size_t>(std::min<std::uint64_t>(n, limit_ - offset)));
  }

 private:
  LogSource& src_;
  std::uint64_t limit_;
};

}  // namespace

base::Result<LogMark> Store::ReadWritten(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                         const ReadHooks& hooks, const LogMark& from) {
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  Head head;
  size_t piece = 0;
  {
    // Where the last write ended; the lines before it are written for good
    // (a failed append cuts the log back to where it ended before).
    auto book = lock_book(book_id);
    std::lock_guard lock(mu_);
    head = TRY(head_for(book_id, book_key));
    heads_[std::string(book_id)] = head;
    piece = read_piece_;
  }
  const LogMark end{head.seq, head.prev, head.size};
  const base::Error changed = detail::tampered("log changed while it was read");
  if (head.size < from.size || head.seq < from.seq) return base::fail(changed);
  if (head.size == from.size) {
    if (head.seq != from.seq || head.prev != from.prev) return base::fail(changed);
    return end;
  }
  auto src = TRY(backend_->OpenLog(book_id));
  if (!src) return base::fail(changed);
  logPart part(*src, head.size);
  auto got = TRY(detail::VerifyLog(part, book_id, book_key, hooks, piece,
                                   detail::LogStart{from.size, from.seq, from.prev}));
  if (got.seq != head.seq || got.prev != head.prev || got.size != head.size || got.cut_at || got.add_line_feed)
    return base::fail(changed);
  return end;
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
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  auto book = lock_book(book_id);
  std::lock_guard lock(mu_);
  Head head = TRY(head_for(book_id, book_key));
  Event ev{head.seq + 1, std::string(type), clock_().utc(), TRY(base::json::encode(data))};
  std::string plain = detail::event_json(ev.seq, ev.type, ev.at, ev.data);
  auto sealed = TRY(vault::Seal(book_key, base::as_bytes(plain), detail::record_aad(book_id, ev.seq, head.prev)));
  std::string line = record_line(ev.seq, head.prev, sealed);
  line += '\n';
  auto at = write_lines(book_id, ev.seq, line, head);
  if (!at) return base::fail(at.error());
  const size_t len = line.size() - 1;
  heads_[std::string(book_id)] = Head{ev.seq, LineHash(std::string_view(line).substr(0, len)), *at + line.size(), *at,
                                     len, backend_->LogStamp(book_id)};
  return ev;
}

base::Result<std::int64_t> Store::AppendBatch(std::string_view book_id, std::span<const std::uint8_t> book_key,
                                              std::span<const Event> events, bool data_compact) {
  if (!ValidBookID(book_id)) return base::fail(invalid_book_id());
  auto book = lock_book(book_id);
  std::lock_guard lock(mu_);
  Head head = TRY(head_for(book_id, book_key));
  if (events.empty()) return head.seq + 1;
  // A large batch's text is tens of megabytes, written once: in memory the
  // system may back with huge pages, so that filling it does not stop for
  // a page fault every 4 KiB.
  std::basic_string<char, std::char_traits<char>, platform::LargeAllocator<char>> text;
  size_t room = 0;
  for (const Event& ev : events) room += (ev.data.size() + ev.type.size() + 120) / 3 * 4 + 200;
  text.reserve(room);
  Head next = head;
  // The key is set up once for the batch, and its nonces are drawn in
  // blocks: a bulk action seals thousands of events.
  if (book_key.size() != 32) return base::fail(base::Code::Crypto, "bad key size");
  auto sealer = TRY(base::GcmSealer::New(book_key));
  std::string plain;  // one buffer for every event's plain text
  std::string at_text;  // the events' time as written (a batch's events share one)
  base::Time at_of_text;
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& ev = events[i];
    if (i == 0 || !(ev.at == at_of_text)) {
      at_text = ev.at.rfc3339();
      at_of_text = ev.at;
    }
    const std::int64_t seq = next.seq + 1;
    // Every line but the last says that more of its batch follows: a log
    // that ends after such a line is cut back to before the batch.
    const bool more = i + 1 < events.size();
    plain.clear();
    if (data_compact && !ev.data.empty()) detail::append_event_json(plain, seq, ev.type, at_text, ev.data, more);
    else detail::append_event_json(plain, seq, ev.type, at_text, TRY(detail::compact_data(ev.data)), more);
    auto sealed = TRY(sealer.Seal(base::as_bytes(plain), detail::record_aad(book_id, seq, next.prev)));
    // The line is written straight into the batch text.
    const size_t start = text.size();
    append_record_line(text, seq, next.prev, sealed);
    const std::string_view line(text.data() + start, text.size() - start);
    next = Head{seq, LineHash(line), 0, start, line.size(), std::nullopt};
    text += '\n';
  }
  base::cleanse(plain);
  auto at = write_lines(book_id, head.seq + 1, std::string_view(text.data(), text.size()), head);
  if (!at) return base::fail(at.error());
  next.size = *at + text.size();
  next.last_at += *at;
  next.stamp = backend_->LogStamp(book_id);
  heads_[std::string(book_id)] = std::move(next);
  return head.seq + 1;
}

base::Result<std::uint64_t> Store::write_lines(std::string_view id, std::int64_t seq, std::string_view text,
                                               const Head& head) {
  LogTail tail{head.size, head.last_at, head.last_len, head.seq == 0 ? std::string() : head.prev};
  auto at = backend_->AppendLines(id, seq, text, &tail);
  if (!at) {
    // After a failed write the next append verifies the log from disk; a
    // log changed by another writer stays refused until it is loaded again.
    if (at.error().is(base::Code::Tampered)) base::logf("store: book {}: {}", id, at.error().message());
    else heads_.erase(std::string(id));
  }
  return at;
}

}  // namespace qv::store
