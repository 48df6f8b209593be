// Opening a book from its log in the store: decoding on the store's
// workers, applying in log order here.
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/ledger/book.h"
#include "internal/ledger/book_change.h"
#include "internal/platform/platform.h"

namespace qv::ledger {

namespace {

// A piece of the log decoded on a worker. Decoding stops at the first
// event that does not decode; applying stops there with its error.
struct Decoded {
  struct Item {
    std::int64_t seq = 0;
    base::Time at;
    std::string type;
    detail::Change change;
  };
  std::vector<Item> items;
  std::optional<base::Error> failed;  // of the item after the last
};

base::Error at_event(const base::Error& cause, std::int64_t seq, std::string_view type) {
  return cause.wrap(fmt::format("event {} ({})", seq, type));
}

}  // namespace

// Holds the book being opened, its workers' text pools and the decoded
// pieces for reuse (a piece's list is large; making a new one for every
// piece would cost a large allocation each time).
class BookOpening {
 public:
  BookOpening(std::string_view book_id, unsigned workers) : memory_(detail::AllocateArray, detail::FreeArray) {
    book_.info_.id = std::string(book_id);
    pools_.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) pools_.emplace_back(&memory_);
  }
  ~BookOpening() {
    for (Decoded* d : spare_) delete d;
  }

  std::shared_ptr<void> Decode(unsigned worker, std::span<const store::EventView> events) {
    std::shared_ptr<Decoded> out(Spare(), [this](Decoded* d) { Recycle(d); });
    out->items.reserve(events.size());
    base::SharedTextPool& pool = pools_[worker];
    for (const store::EventView& ev : events) {
      Decoded::Item& item = out->items.emplace_back();
      item.seq = ev.seq;
      item.at = ev.at;
      item.type = std::string(ev.type);
      if (auto r = detail::DecodeChange(ev.type, ev.data, item.change, &pool); !r) {
        out->failed = at_event(r.error(), ev.seq, ev.type);
        out->items.pop_back();
        break;
      }
    }
    return out;
  }

  base::Status Apply(std::shared_ptr<void> prepared) {
    auto& d = *static_cast<Decoded*>(prepared.get());
    for (auto& item : d.items)
      if (auto r = book_.ApplyDecoded(item.seq, item.type, item.at, item.change, false); !r)
        return base::fail(at_event(r.error(), item.seq, item.type));
    if (d.failed) return base::fail(*d.failed);
    return {};
  }

  void Expect(size_t events) {
    // Most events of a large book post entries; room for four lines each
    // costs only address space until used.
    book_.entries_.reserve(events);
    book_.entry_index_.Reserve(events, events * 4);
    book_.log_.reserve(events);
    // What applying the events will fill (for about three lines an entry)
    // is made present meanwhile on a thread of its own: the first writes
    // would otherwise stop this thread, which applies every event, for a
    // page fault each.
    std::vector<std::span<std::byte>> ahead = book_.entry_index_.Ahead(events, events * 3);
    auto& log = book_.log_;
    if (log.capacity() > log.size())
      ahead.emplace_back(reinterpret_cast<std::byte*>(log.data() + log.size()),
                         (log.capacity() - log.size()) * sizeof(LogItem));
    constexpr size_t kNode = sizeof(std::pair<const base::SharedText, Entry>) + 2 * sizeof(void*);
    for (auto block : book_.entries_.get_allocator().pool().Reserve(events * kNode)) ahead.push_back(block);
    prefault_ = std::jthread([ahead = std::move(ahead)] {
      for (auto s : ahead) platform::prefault(s.data(), s.size());
    });
  }

  // Waits for the prefaulting, which must not outlast the opening.
  void Finish() {
    if (prefault_.joinable()) prefault_.join();
  }

  Book& book() { return book_; }

 private:
  Decoded* Spare() {
    {
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        Decoded* d = spare_.back();
        spare_.pop_back();
        return d;
      }
    }
    return new Decoded;
  }
  void Recycle(Decoded* d) {
    d->items.clear();
    d->failed.reset();
    std::lock_guard lock(mu_);
    spare_.push_back(d);
  }

  Book book_;
  // The book's texts are cut from chunks of this memory (before the
  // pools, which must go first).
  base::SharedTextMemory memory_;
  std::vector<base::SharedTextPool> pools_;
  std::mutex mu_;
  std::vector<Decoded*> spare_;
  std::jthread prefault_;
};

std::expected<Book, OpenError> OpenBook(store::Store& store, std::string_view book_id,
                                        std::span<const std::uint8_t> book_key, unsigned workers) {
  if (workers == 0) workers = platform::processors();
  BookOpening opening(book_id, workers);
  std::optional<base::Error> refused;
  store::ReadHooks hooks;
  hooks.workers = workers;
  hooks.expect = [&](size_t n) { opening.Expect(n); };
  hooks.prepare = [&](unsigned w, std::span<const store::EventView> events) { return opening.Decode(w, events); };
  hooks.take = [&](std::shared_ptr<void> prepared) -> base::Status {
    auto r = opening.Apply(std::move(prepared));
    if (!r) refused = r.error();
    return r;
  };
  auto read = store.Read(book_id, book_key, hooks);
  opening.Finish();
  if (auto r = std::move(read); !r) {
    // The log's own failure comes first; an event that did not apply is
    // reported only for a log that verified.
    if (refused && r.error().message() == refused->message()) return std::unexpected(OpenError{*refused, false});
    return std::unexpected(OpenError{r.error(), true});
  }
  if (opening.book().info().name.empty())
    return std::unexpected(OpenError{base::Error(base::Code::Other, "book has no creation event"), false});
  return std::move(opening.book());
}

}  // namespace qv::ledger
