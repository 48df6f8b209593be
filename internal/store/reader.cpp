// Reading a log with full verification on a pool of workers.
//
// The log is cut into pieces of whole lines, read one after another from
// the file. Workers take the pieces as they come and, apart from each
// other, decode every record, hash the line, open the seal and decode the
// event: each line's "prev" is the digest of the line before it, so every
// link can be computed on its own. The calling thread then walks the
// pieces in log order, checks the numbering and the links exactly as a
// line-by-line reader would (so the first fault in the log is the one
// reported, with the same words), and hands the prepared events on. Only
// a few pieces beyond the one being handed on are in memory at a time.
// The walk also follows the batches (a line with the batch mark is followed
// by more of its batch), so that a trailing batch cut short by a crash is
// found and cut off like a torn last line.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/platform/platform.h"
#include "internal/store/scan.h"
#include "internal/store/store_internal.h"
#include "internal/vault/vault.h"

namespace qv::store::detail {
namespace {

// A record line's members as text: the quick form's views, or copies
// taken from the full JSON reader.
struct RecordText {
  std::int64_t seq = 0;
  std::string_view prev;
  std::string owned_prev;
};

bool hex_text(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A line exactly as the store writes it: {"seq":N,"prev":"<hex>","sealed":"<base64>"},
// its seal decoded into sealed. Anything else (other order, spaces,
// escapes, extra members, a seal that is not base64) is false.
bool written_form(std::string_view line, RecordText& r, base::Bytes& sealed) {
  constexpr std::string_view kStart = "{\"seq\":", kPrev = ",\"prev\":\"", kSealed = "\",\"sealed\":\"", kEnd = "\"}";
  if (!line.starts_with(kStart) || !line.ends_with(kEnd)) return false;
  size_t i = kStart.size(), j = i;
  if (j < line.size() && line[j] == '-') ++j;
  size_t digits = j;
  while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
  if (j == digits || (line[digits] == '0' && j - digits > 1)) return false;
  auto seq = scan::integer(line.substr(i, j - i));
  if (!seq || line.substr(j, kPrev.size()) != kPrev) return false;
  j += kPrev.size();
  size_t quote = line.find('"', j);
  if (quote == std::string_view::npos || !hex_text(line.substr(j, quote - j)) ||
      line.substr(quote, kSealed.size()) != kSealed)
    return false;
  size_t start = quote + kSealed.size();
  if (start > line.size() - kEnd.size()) return false;
  if (!base::base64_decode_into(line.substr(start, line.size() - kEnd.size() - start), sealed)) return false;
  r.seq = *seq;
  r.prev = line.substr(j, quote - j);
  return true;
}

// A log line as a record: the quick path for the store's own compact lines,
// the full JSON reader for anything else. False when it is not a record.
bool decode_record(std::string_view line, RecordText& r, base::Bytes& sealed) {
  if (written_form(line, r, sealed)) return true;
  r = RecordText{};
  sealed.clear();
  if (auto obj = scan::split_object(line)) {
    bool quick = true;
    std::optional<std::string_view> sealed_text;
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
        sealed_text = scan::plain_string(m.raw);
        quick = sealed_text.has_value();
      } else {
        quick = known_or_unrelated(m.key, {"seq", "prev", "sealed"});
      }
    }
    if (quick) return !sealed_text || base::base64_decode_into(*sealed_text, sealed);
    r = RecordText{};
  }
  auto j = base::json::parse(line);
  if (!j) return false;
  std::string sealed_b64;
  auto read = base::json::read_object(
      *j, [&](base::json::Fields& f) { f("seq", r.seq)("prev", r.owned_prev)("sealed", sealed_b64); }, false);
  if (!read) return false;
  r.prev = r.owned_prev;
  auto bytes = base::base64_decode(sealed_b64);
  if (!bytes) return false;
  sealed = std::move(*bytes);
  return true;
}

bool blank(std::string_view s) {
  if (!s.empty() && s.front() == '{') return false;
  return base::text::trim_space(s).empty();
}

// A digest's 64 lower-case hex characters as its 32 bytes; false for
// any other text.
bool digest_of(std::string_view hex, std::uint8_t (&out)[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[2 * i + static_cast<size_t>(k)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

static_assert(kMaxLine <= UINT32_MAX, "a line's length is kept in 32 bits");

// What a worker found on one line; the in-order walk decides what it means.
struct LineInfo {
  enum Kind : std::uint8_t { kBlank, kNotRecord, kRecord };
  enum Prev : std::uint8_t { kNoPrev, kDigest, kOtherPrev };
  std::uint64_t offset = 0;  // where the line starts in the file
  std::int64_t seq = 0;
  Kind kind = kBlank;
  Prev prev_form = kNoPrev;
  bool terminated = true;
  bool opened = false;  // the seal opened and held an event
  bool more = false;    // the event carries the batch mark
  std::uint32_t length = 0;  // of the line as hashed (lines are at most kMaxLine)
  std::uint8_t prev[32] = {};
  std::uint8_t hash[32] = {};
};

struct Piece {
  std::uint64_t offset = 0;  // in the file, of the piece's first line
  std::optional<base::Error> error;  // reading failed right after the lines held
  std::vector<LineInfo> lines;
  size_t bytes = 0;  // of its lines
  std::shared_ptr<void> prepared;
};

class Reading {
 public:
  Reading(LogSource& src, std::string_view book_id, std::span<const std::uint8_t> key, const ReadHooks& hooks,
          size_t piece_size, const LogStart& from)
      : src_(src), path_(src.Name()), read_at_(from.offset), id_(book_id), key_(key), hooks_(hooks),
        piece_size_(std::max<size_t>(piece_size, 1)), from_(from), carry_offset_(from.offset) {}

  base::Result<LogEnd> Run();

 private:
  // What one worker keeps from piece to piece.
  struct Tools {
    base::Sha256 sha;
    base::Result<base::GcmOpener> opener = base::fail(base::Code::Crypto, "no key");
    std::string text;  // the piece's lines
    std::unique_ptr<char[]> plain;  // their plaintexts
    size_t plain_room = 0;
    base::Bytes sealed;
    std::string aad;
    std::vector<EventView> events;
  };
  void Work(unsigned worker);
  // Under mu_: the next piece of the file with its lines in text (whole
  // lines; the last one may lack its line feed), or nullptr at its end.
  std::unique_ptr<Piece> Cut(std::string& text);
  base::Status ReadMore(std::string& text, size_t want);
  void Process(Piece& p, unsigned worker, Tools& t);

  LogSource& src_;
  const std::string& path_;
  std::uint64_t read_at_ = 0;  // where the next read of the log starts
  std::string_view id_;
  std::span<const std::uint8_t> key_;
  const ReadHooks& hooks_;
  size_t piece_size_;
  LogStart from_;
  size_t window_ = 1;

  std::mutex mu_;
  std::condition_variable can_cut_, ready_;
  std::string carry_;  // the start of a line cut in two by the last read
  std::uint64_t carry_offset_;
  bool eof_ = false;
  bool cut_done_ = false;
  size_t next_ = 0;   // index of the next piece to cut
  size_t taken_ = 0;  // pieces walked by the calling thread
  bool stop_ = false;
  std::map<size_t, std::unique_ptr<Piece>> done_;
  std::vector<std::unique_ptr<Piece>> spare_;
  std::atomic<bool> skip_prepare_{false};
  std::uint8_t closed_chain_[32] = {};  // LineHash of the last line of the last finished batch
};

base::Status Reading::ReadMore(std::string& text, size_t want) {
  std::optional<base::Error> err;
  // The size read before is taken from here, not from the size the
  // operation is given: g++ 12's library may pass it the grown capacity.
  const size_t have = text.size();
  text.resize_and_overwrite(have + want, [&](char* buf, size_t) {
    auto got = src_.ReadAt(read_at_, buf + have, want);
    if (!got) {
      err = got.error();
      return have;
    }
    if (*got == 0) eof_ = true;
    read_at_ += *got;
    return have + *got;
  });
  if (err) return base::fail(*err);
  return {};
}

std::unique_ptr<Piece> Reading::Cut(std::string& text) {
  if (cut_done_) return nullptr;
  // Pieces are reused: their lists would otherwise be made and freed
  // over and over, each time in fresh pages of memory.
  std::unique_ptr<Piece> p;
  if (spare_.empty()) {
    p = std::make_unique<Piece>();
  } else {
    p = std::move(spare_.back());
    spare_.pop_back();
    p->lines.clear();
    p->error.reset();
    p->prepared.reset();
    p->bytes = 0;
  }
  p->offset = carry_offset_;
  text.assign(carry_);
  carry_.clear();
  for (;;) {
    if (!eof_ && text.size() < piece_size_) {
      if (auto r = ReadMore(text, piece_size_ - text.size()); !r) {
        p->error = r.error();
        break;
      }
      continue;
    }
    size_t nl = text.rfind('\n');
    if (nl != std::string::npos) {
      carry_.assign(text, nl + 1);
      text.resize(nl + 1);
      break;
    }
    if (eof_) break;  // one last line without a line feed
    // A line longer than a piece: read on until it ends, up to the limit.
    if (text.size() > kMaxLine) {
      p->error = base::Error::io(path_ + ": line too long");
      break;
    }
    if (auto r = ReadMore(text, std::min(text.size(), kMaxLine + 1 - text.size())); !r) {
      p->error = r.error();
      break;
    }
  }
  if (p->error) {
    // The lines read whole before the failure are still walked.
    size_t nl = text.rfind('\n');
    text.resize(nl == std::string::npos ? 0 : nl + 1);
    carry_.clear();
    cut_done_ = true;
  }
  carry_offset_ = p->offset + text.size();
  if (eof_ && carry_.empty()) cut_done_ = true;
  if (text.empty() && !p->error) return nullptr;
  return p;
}

void Reading::Process(Piece& p, unsigned worker, Tools& t) {
  // Plaintexts are a little shorter than their base64 lines, so a buffer
  // the size of the piece holds them all without moving.
  if (t.plain_room < t.text.size() + 1) {
    t.plain_room = std::max(t.text.size() + 1, piece_size_ + piece_size_ / 4);
    t.plain.reset(new char[t.plain_room]);
  }
  size_t plain_used = 0;
  t.events.clear();
  std::deque<std::string> owned;
  bool clean = true;  // every line so far verifies on its own
  const std::string_view text = t.text;
  p.bytes = text.size();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    bool terminated = nl != std::string_view::npos;
    size_t end = terminated ? nl : text.size();
    std::string_view line = text.substr(pos, end - pos);
    LineInfo info;
    info.offset = p.offset + pos;
    info.terminated = terminated;
    if (line.size() > kMaxLine) {
      p.error = base::Error::io(path_ + ": line too long");
      clean = false;
      break;
    }
    if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (blank(line)) {
      p.lines.push_back(info);
      continue;
    }
    RecordText rec;
    if (!decode_record(line, rec, t.sealed)) {
      info.kind = LineInfo::kNotRecord;
      // Only a torn last line may be no record.
      clean = clean && !terminated;
      p.lines.push_back(info);
      continue;
    }
    info.kind = LineInfo::kRecord;
    info.seq = rec.seq;
    info.length = static_cast<std::uint32_t>(line.size());
    info.prev_form = rec.prev.empty() ? LineInfo::kNoPrev
                     : digest_of(rec.prev, info.prev) ? LineInfo::kDigest
                                                      : LineInfo::kOtherPrev;
    t.sha.Digest(base::as_bytes(line), info.hash);

    t.aad.assign(vault::kEventLabel);
    t.aad += id_;
    t.aad += '|';
    char num[24];
    auto [e, ec] = std::to_chars(num, num + sizeof num, rec.seq);
    t.aad.append(num, e);
    t.aad += '|';
    t.aad += rec.prev;
    if (t.opener && t.sealed.size() >= base::kGcmNonce + base::kGcmTag) {
      char* out = t.plain.get() + plain_used;
      size_t n = t.sealed.size() - base::kGcmNonce - base::kGcmTag;
      if (t.opener->Open(t.sealed, base::as_bytes(t.aad), reinterpret_cast<std::uint8_t*>(out))) {
        EventView ev;
        if (DecodeEventView(std::string_view(out, n), ev, owned, &info.more)) {
          ev.seq = rec.seq;  // the record's number wins
          t.events.push_back(ev);
          info.opened = true;
        }
      }
      plain_used += n;  // a failed open may have written some of it too
    }
    clean = clean && info.opened;
    p.lines.push_back(info);
  }
  if (clean && !p.error && hooks_.prepare && !skip_prepare_.load(std::memory_order_relaxed))
    p.prepared = hooks_.prepare(worker, t.events);
  base::cleanse(t.plain.get(), plain_used);
}

void Reading::Work(unsigned worker) {
  Tools t;
  t.opener = base::GcmOpener::New(key_);
  for (;;) {
    std::unique_ptr<Piece> p;
    size_t index = 0;
    {
      std::unique_lock lock(mu_);
      can_cut_.wait(lock, [&] { return stop_ || cut_done_ || next_ < taken_ + window_; });
      if (stop_ || !(p = Cut(t.text))) {
        ready_.notify_all();
        return;
      }
      index = next_++;
    }
    Process(*p, worker, t);
    {
      std::lock_guard lock(mu_);
      done_.emplace(index, std::move(p));
    }
    ready_.notify_all();
  }
}

base::Result<LogEnd> Reading::Run() {
  const std::uint64_t size = src_.Size() > from_.offset ? src_.Size() - from_.offset : 0;
  unsigned workers = hooks_.workers ? hooks_.workers : platform::processors();
  // No more workers than pieces; enough pieces in flight to keep them busy
  // while the calling thread hands one on.
  workers = static_cast<unsigned>(std::min<std::uint64_t>(workers, size / piece_size_ + 1));
  window_ = size_t(workers) * 2 + 2;

  LogEnd end;
  std::optional<base::Error> fault, refused;
  std::int64_t expected = from_.seq + 1;
  bool chain_empty = from_.seq == 0;
  std::uint8_t chain[32] = {};
  if (!chain_empty && !digest_of(from_.prev, chain)) return base::fail(tampered("bad start of a read"));
  end.seq = from_.seq;
  bool torn = false;
  // The batch being read: open while its lines carry the mark. `closed` is
  // how the log ends after the last finished batch.
  bool open = false;
  std::uint64_t batch_at = 0;
  size_t batch_lines = 0;
  LogEnd closed;
  closed.seq = from_.seq;
  std::memcpy(closed_chain_, chain, 32);
  std::uint64_t handed_upto = 0;  // the end of the last piece whose events were handed on
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) pool.emplace_back([this, w] { Work(w); });

    for (size_t i = 0; !fault && !torn; ++i) {
      std::unique_ptr<Piece> p;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_.contains(i) || (cut_done_ && next_ <= i); });
        auto it = done_.find(i);
        if (it == done_.end()) break;
        p = std::move(it->second);
        done_.erase(it);
      }
      if (i == 0 && hooks_.expect && !p->lines.empty()) {
        // About as many events as lines of the first piece's length fit.
        std::uint64_t bytes = std::max<std::uint64_t>(p->bytes, 1);
        hooks_.expect(static_cast<size_t>(size * p->lines.size() / bytes) + 16);
      }
      for (const LineInfo& l : p->lines) {
        if (l.kind == LineInfo::kBlank) {
          if (!l.terminated) end.cut_at = l.offset;
          continue;
        }
        if (l.kind == LineInfo::kNotRecord) {
          if (!l.terminated) {
            end.cut_at = l.offset;
            torn = true;
            break;
          }
          fault = tampered(fmt::format("bad record at {}", expected));
          break;
        }
        bool linked = chain_empty ? l.prev_form == LineInfo::kNoPrev
                                  : l.prev_form == LineInfo::kDigest && std::memcmp(l.prev, chain, 32) == 0;
        if (l.seq != expected || !linked) {
          fault = tampered(fmt::format("sequence broken at {}", expected));
          break;
        }
        if (!l.opened) {
          fault = tampered(fmt::format("record {}", l.seq));
          break;
        }
        std::memcpy(chain, l.hash, 32);
        chain_empty = false;
        end.seq = l.seq;
        end.last_at = l.offset;
        end.last_len = l.length;
        expected = l.seq + 1;
        end.add_line_feed = !l.terminated;
        if (!open) {
          batch_at = l.offset;
          batch_lines = 0;
        }
        ++batch_lines;
        open = l.more;
        if (!open) {
          closed.seq = end.seq;
          std::memcpy(closed_chain_, chain, 32);
          closed.last_at = end.last_at;
          closed.last_len = end.last_len;
          closed.add_line_feed = end.add_line_feed;
        }
      }
      if (!fault && !torn && p->error) fault = p->error;
      end.size = p->offset + p->bytes;
      if (!fault && !refused && p->prepared && hooks_.take) {
        handed_upto = p->offset + p->bytes;
        if (auto r = hooks_.take(std::move(p->prepared)); !r) {
          refused = r.error();
          skip_prepare_ = true;
        }
      }
      p->prepared.reset();
      {
        std::lock_guard lock(mu_);
        taken_ = i + 1;
        spare_.push_back(std::move(p));
      }
      can_cut_.notify_all();
    }
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      done_.clear();
    }
    can_cut_.notify_all();
  }
  if (fault) return base::fail(*fault);
  if (open) {
    // A crash while a batch was written: its lines are cut off as a torn
    // line is, so the log keeps the action whole or not at all.
    if (handed_upto > batch_at) return base::fail(tampered("log changed while it was read"));
    closed.cut_at = batch_at;
    closed.size = end.size;
    closed.unfinished = batch_lines;
    if (closed.seq > 0) closed.prev = base::hex_encode(std::span<const std::uint8_t>(closed_chain_, 32));
    end = std::move(closed);
  }
  if (refused) return base::fail(*refused);
  if (!open && !chain_empty) end.prev = base::hex_encode(std::span<const std::uint8_t>(chain, 32));
  return end;
}

}  // namespace

base::Result<LogEnd> VerifyLog(LogSource& src, std::string_view book_id, std::span<const std::uint8_t> key,
                               const ReadHooks& hooks, size_t piece, const LogStart& from) {
  Reading r(src, book_id, key, hooks, piece, from);
  return r.Run();
}

bool MayEndUnfinished(LogSource& src, std::string_view book_id, std::span<const std::uint8_t> key) {
  const std::uint64_t size = src.Size();
  if (size == 0) return false;
  // The last lines, read from the end in a window that grows until it
  // holds the start of the last record line.
  std::string text;
  for (std::uint64_t window = std::min<std::uint64_t>(size, 64 << 10);; window = std::min(size, window * 2)) {
    text.resize(static_cast<size_t>(window));
    size_t have = 0;
    while (have < text.size()) {
      auto got = src.ReadAt(size - window + have, text.data() + have, text.size() - have);
      if (!got || *got == 0) return true;
      have += *got;
    }
    const bool whole = window == size;  // the window starts at the log's start
    struct Seg {
      size_t start, len;
      bool terminated;
    };
    std::vector<Seg> segs;
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) {
        segs.push_back({pos, text.size() - pos, false});
        break;
      }
      segs.push_back({pos, nl - pos, true});
      pos = nl + 1;
    }
    // Unless the window starts at the log's start, its first line may be
    // the end of a longer one.
    for (size_t i = segs.size(); i-- > (whole ? 0 : 1);) {
      std::string_view line = std::string_view(text).substr(segs[i].start, segs[i].len);
      if (segs[i].terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (blank(line)) continue;
      RecordText rec;
      base::Bytes sealed;
      if (!decode_record(line, rec, sealed)) {
        if (!segs[i].terminated) continue;  // a torn last line: the record before it counts
        return true;
      }
      auto opener = base::GcmOpener::New(key);
      if (!opener || sealed.size() < base::kGcmNonce + base::kGcmTag) return true;
      std::string plain(sealed.size() - base::kGcmNonce - base::kGcmTag, '\0');
      base::Bytes aad = record_aad(book_id, rec.seq, rec.prev);
      bool ok = opener->Open(sealed, aad, reinterpret_cast<std::uint8_t*>(plain.data())).has_value();
      EventView ev;
      std::deque<std::string> owned;
      bool more = false;
      ok = ok && DecodeEventView(plain, ev, owned, &more);
      base::cleanse(plain.data(), plain.size());
      return !ok || more;
    }
    if (whole) return false;  // no record at all
    if (window >= kMaxLine * 2) return true;
  }
}

}  // namespace qv::store::detail
