#include "internal/ledger/book.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/ledger/book_change.h"
#include "internal/ledger/codec.h"
#include "internal/ledger/errors.h"
#include "internal/platform/platform.h"

namespace qv::ledger {

using detail::Ev;

std::int64_t Entry::Amount() const {
  std::int64_t sum = 0;
  for (const auto& l : lines)
    if (__builtin_add_overflow(sum, l.debit, &sum)) return l.debit < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

namespace {

__int128 debits_of(const Entry& e) {
  __int128 sum = 0;
  for (const auto& l : e.lines) sum += l.debit;
  return sum;
}

std::optional<int> two_or_four_digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool code_less(const std::unique_ptr<ledger::Account>& a, const std::unique_ptr<ledger::Account>& b) {
  return a->code < b->code;
}

}  // namespace

std::optional<int> YearOf(std::string_view date) {
  if (date.size() < 4) return std::nullopt;
  return two_or_four_digits(date.substr(0, 4));
}

std::optional<int> MonthOf(std::string_view date) {
  if (date.size() < 7) return std::nullopt;
  auto m = two_or_four_digits(date.substr(5, 2));
  if (!m || *m < 1 || *m > 12) return std::nullopt;
  return m;
}

namespace {

// Kinds and their readers: filled at start-up, read-only afterwards.
StringMap<RecordReader>& view_readers() {
  static StringMap<RecordReader> readers;
  return readers;
}

}  // namespace

void RegisterRecordView(std::string_view kind, RecordReader read) {
  view_readers().insert_or_assign(std::string(kind), read);
}

namespace {

StringMap<MarkReader>& mark_readers() {
  static StringMap<MarkReader> readers;
  return readers;
}

}  // namespace

void RegisterRecordMark(std::string_view kind, MarkReader read) {
  if (read) mark_readers().insert_or_assign(std::string(kind), read);
  else if (auto it = mark_readers().find(kind); it != mark_readers().end()) mark_readers().erase(it);
}

MarkReader RecordMarkReader(std::string_view kind) {
  const auto& readers = mark_readers();
  if (readers.empty()) return nullptr;
  auto it = readers.find(kind);
  return it == readers.end() ? nullptr : it->second;
}

RecordReader RecordViewReader(std::string_view kind) {
  const auto& readers = view_readers();
  if (readers.empty()) return nullptr;
  auto it = readers.find(kind);
  return it == readers.end() ? nullptr : it->second;
}

std::uint64_t detail::Stamp::Next() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// What a derived state must look at again after a change; `before` is the
// entry the change replaces or deletes, as the book held it.
Touch TouchOf(const detail::Change& c, const Entry* before) {
  Touch t;
  auto year = [](std::string_view date) { return YearOf(date).value_or(0); };
  switch (c.ev) {
    case Ev::EntryPosted:
    case Ev::EntryUpdated:
      t.what = Touch::What::Entry;
      t.id = std::string(c.entry.id.view());
      t.year = year(c.entry.date);
      if (before) t.year = std::min(t.year, year(before->date));
      break;
    case Ev::EntryDeleted:
      t.what = Touch::What::Entry;
      t.id = c.s1;
      if (before) t.year = year(before->date);
      break;
    case Ev::RecPut:
    case Ev::RecDel:
      t.what = Touch::What::Record;
      t.kind = c.s1;
      t.id = c.s2;
      break;
    case Ev::Audit: break;
    default: t.what = Touch::What::Other; break;
  }
  return t;
}

// The entry a change replaces or deletes, as the book holds it now.
const Entry* entryBefore(const Book& b, const detail::Change& c) {
  switch (c.ev) {
    case Ev::EntryPosted:
    case Ev::EntryUpdated: return b.FindEntry(c.entry.id.view());
    case Ev::EntryDeleted: return b.FindEntry(c.s1);
    default: return nullptr;
  }
}

// The touches a book keeps: enough for the states a few requests apart (a
// bulk posting of a page is a couple of thousand events), bounded however
// many events a book applies.
constexpr size_t kTouchesKept = 16384;

}  // namespace

void detail::TouchFeed::Add(std::uint64_t before, Touch t) {
  // Touches only follow on from the state they start at.
  if ((list_.size() == first_ ? base_ : list_.back().stamp) != before) {
    list_.clear();
    first_ = 0;
    base_ = before;
  }
  list_.push_back(std::move(t));
  if (list_.size() - first_ > kTouchesKept) {
    size_t keep_from = list_.size() - kTouchesKept / 2;
    base_ = list_[keep_from - 1].stamp;
    first_ = keep_from;
    if (first_ > list_.size() / 2) {
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  }
}

std::optional<std::span<const Touch>> detail::TouchFeed::Since(std::uint64_t since) const {
  std::span<const Touch> kept(list_.data() + first_, list_.size() - first_);
  if (since == 0) return std::nullopt;
  if (since == base_) return kept;
  auto it = std::ranges::lower_bound(kept, since, {}, &Touch::stamp);
  if (it == kept.end() || it->stamp != since) return std::nullopt;
  return kept.subspan(static_cast<size_t>(it - kept.begin()) + 1);
}

Book::Book() = default;
Book::Book(Book&&) noexcept = default;
Book& Book::operator=(Book&&) noexcept = default;
Book::~Book() = default;

const ledger::Account* Book::Account(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

const ledger::Account* Book::AccountByCode(std::string_view code) const {
  auto it = by_code_.find(code);
  return it == by_code_.end() ? nullptr : it->second;
}

const ledger::Entry* Book::FindEntry(std::string_view id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool Book::IsClosed(int year) const {
  auto it = closed_.find(year);
  return it != closed_.end() && it->second;
}

const std::string* Book::RecRaw(std::string_view kind, std::string_view id) const {
  auto k = records_.find(kind);
  if (k == records_.end()) return nullptr;
  auto r = k->second.find(id);
  return r == k->second.end() ? nullptr : &r->second.data;
}

std::vector<std::string> Book::RecIDs(std::string_view kind) const {
  std::vector<std::string> ids;
  auto k = records_.find(kind);
  if (k == records_.end()) return ids;
  std::vector<std::pair<std::int64_t, const std::string*>> order;
  order.reserve(k->second.size());
  for (const auto& [id, rec] : k->second) order.emplace_back(rec.seq, &id);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return *a.second < *b.second;
  });
  ids.reserve(order.size());
  for (const auto& [seq, id] : order) ids.push_back(*id);
  return ids;
}

// ---- the chart -------------------------------------------------------------

void Book::AddAccount(std::unique_ptr<ledger::Account> a) {
  ledger::Account* p = a.get();
  // Inserting after every equal code is what a stable sort of the appended
  // account would give.
  auto at = std::upper_bound(accounts_.begin(), accounts_.end(), a, code_less);
  accounts_.insert(at, std::move(a));
  by_id_[p->id] = p;
  by_code_[p->code] = p;
}

void Book::SortChart() { std::stable_sort(accounts_.begin(), accounts_.end(), code_less); }

// Removes the code index entry of an account only when it names that
// account; another account with the same code then takes the entry.
void Book::UnindexCode(const ledger::Account* a) {
  auto it = by_code_.find(a->code);
  if (it == by_code_.end() || it->second != a) return;
  by_code_.erase(it);
  for (auto r = accounts_.rbegin(); r != accounts_.rend(); ++r)
    if (r->get() != a && (*r)->code == a->code) {
      by_code_[a->code] = r->get();
      break;
    }
}

void Book::UnindexID(const ledger::Account* a) {
  auto it = by_id_.find(a->id);
  if (it == by_id_.end() || it->second != a) return;
  by_id_.erase(it);
  for (auto r = accounts_.rbegin(); r != accounts_.rend(); ++r)
    if (r->get() != a && (*r)->id == a->id) {
      by_id_[a->id] = r->get();
      break;
    }
}

// ---- events -------------------------------------------------------------------

base::Status Book::Resolve(detail::Change& c) const {
  if (c.ev == Ev::AccountUpdated || c.ev == Ev::AccountDeleted) {
    auto it = by_id_.find(c.ev == Ev::AccountUpdated ? c.chart().account.id : c.s1);
    if (it == by_id_.end()) return std::unexpected(ErrNotFound());
    c.target = it->second;
  }
  return {};
}

bool Book::WithinDebitLimit(const ledger::Entry& e) const {
  __int128 total = debits_ + debits_of(e);
  if (const ledger::Entry* stored = FindEntry(e.id)) total -= debits_of(*stored);
  return total <= kBookDebitLimit;
}

base::Status Book::CanApply(std::string_view type, std::string_view data) const {
  detail::Change c;
  TRY(detail::DecodeChange(type, data, c, nullptr, false));
  TRY(Resolve(c));
  if ((c.ev == Ev::EntryPosted || c.ev == Ev::EntryUpdated) && !WithinDebitLimit(c.entry))
    return std::unexpected(ValidationError("err.bad_amount"));
  return {};
}

base::Status Book::ApplyNew(const store::Event& ev) {
  detail::Change c;
  TRY(detail::DecodeChange(ev.type, ev.data, c));
  TRY(Resolve(c));
  if ((c.ev == Ev::EntryPosted || c.ev == Ev::EntryUpdated) && !WithinDebitLimit(c.entry))
    return std::unexpected(ValidationError("err.bad_amount"));
  // Resolve again inside: it only finds what it found above.
  return ApplyDecoded(ev.seq, ev.type, ev.at, c);
}

// ---- events prepared apart from the book ----------------------------------------

struct PreparedEvents::Impl {
  struct Item {
    std::int64_t seq = 0;
    base::Time at;
    detail::Change change;
    // Its log item, made ahead when nothing before it in the batch changes
    // what the item reads of the book.
    std::optional<LogItem> item;
    // A record new to the book, made ahead: its node goes into the map as it is.
    StringMap<Record>::node_type node;
    bool aside = false;  // the record is in a map made aside (fresh)
    // What it changes, for the states kept from the book: taken before the
    // record's id moves into its node.
    Touch touch;
    // A handed-over put's record text, still in its event's data at
    // [text_at, text_at + text_size): taken to *text_to by TakeTexts.
    size_t text_at = 0, text_size = 0;
    std::string* text_to = nullptr;
  };
  // A large batch's items are tens of megabytes, made and dropped at once.
  std::vector<Item, platform::LargeAllocator<Item>> items;
  std::uint64_t stamp = 0;  // of the book state they were checked against
  // The arrays readers walk, with room for the batch, made aside when they
  // had none (swapped in at commit; the old ones then go with this).
  std::optional<LogList> log;
  std::vector<std::pair<std::string, std::vector<Book::ViewSlot>>> slots;
  // The records of kinds the book held none of, made aside whole.
  std::vector<std::pair<std::string, StringMap<Record>>> fresh;
  bool texts_pending = false;  // TakeTexts is still to be called
};

PreparedEvents::PreparedEvents() : impl_(std::make_unique<Impl>()) {}
PreparedEvents::PreparedEvents(PreparedEvents&&) noexcept = default;
PreparedEvents& PreparedEvents::operator=(PreparedEvents&&) noexcept = default;
PreparedEvents::~PreparedEvents() = default;
size_t PreparedEvents::size() const { return impl_ ? impl_->items.size() : 0; }

bool PreparedEvents::TakeTexts(std::span<store::Event> events) {
  if (!impl_) return false;
  auto& items = impl_->items;
  if (events.size() < items.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (events[i].seq != item.seq) return false;
    if (item.text_to && item.text_at + item.text_size + 1 != events[i].data.size()) return false;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    if (!item.text_to) continue;
    // The payload's record, cut out of it in place: no new text is made.
    std::string& data = events[i].data;
    data.resize(item.text_at + item.text_size);
    data.erase(0, item.text_at);
    *item.text_to = std::move(data);
    data.clear();
    item.text_to = nullptr;
  }
  impl_->texts_pending = false;
  return true;
}

namespace {

// A record put as its writer handed it over, when the parts fit the event's
// text: the text the book keeps is then the same slice a reading of the
// text would keep.
bool take_put(const store::Event& ev, RecordPut& put, detail::Change& c, base::SharedTextPool& pool) {
  if (ev.type != "rec.put" || put.kind.empty()) return false;
  const auto record = put.RecordIn(ev.data);
  if (!record) return false;
  c.ev = Ev::RecPut;
  c.s1 = std::move(put.kind);
  c.s2 = std::move(put.id);
  c.view = std::move(put.view);
  detail::ReadMark(c, *record);
  // The text itself is taken from the event once it is written (TakeTexts).
  detail::PrepareItem(c, &pool, *record);
  return true;
}

}  // namespace

base::Status Book::Prepare(std::span<const store::Event> events, std::span<RecordPut* const> puts,
                           PreparedEvents& out) const {
  if (!out.impl_) out.impl_ = std::make_unique<PreparedEvents::Impl>();
  auto& items = out.impl_->items;
  items.clear();
  items.reserve(events.size());
  out.impl_->stamp = stamp_.value();
  // What the events before the one checked have changed of what the checks
  // read: how many accounts hold an id, the debits of an entry id (none:
  // deleted), and the book's debits.
  StringMap<int> account_ids;
  StringMap<std::optional<__int128>> entry_debits;
  // Records put or deleted so far ("kind\nid"), and whether an account
  // changed: the log items that read them are made at commit.
  std::unordered_set<std::string, StringHash, std::equal_to<>> records_touched;
  bool accounts_touched = false;
  __int128 debits = debits_;
  auto accounts_with = [&](const std::string& id) -> int& {
    auto [it, added] = account_ids.try_emplace(id, 0);
    if (added)
      for (const auto& a : accounts_) it->second += a->id == id;
    return it->second;
  };
  auto stored_debits = [&](std::string_view id) -> std::optional<__int128> {
    if (auto it = entry_debits.find(id); it != entry_debits.end()) return it->second;
    if (const ledger::Entry* e = FindEntry(id)) return debits_of(*e);
    return std::nullopt;
  };
  // Equal texts of the batch (log actions, account ids, dates) kept once.
  base::SharedTextPool pool;
  // Where new records' nodes are made (each taken out at once).
  StringMap<Record> nodes;
  // The first refusal ends the checks; the events before it are still
  // made ready below, since they are written and committed all the same.
  std::optional<base::Error> refusal;
  for (size_t i = 0; i < events.size(); ++i) {
    const store::Event& ev = events[i];
    auto& item = items.emplace_back();
    item.seq = ev.seq;
    item.at = ev.at;
    detail::Change& c = item.change;
    auto refuse = [&](base::Error e) {
      items.pop_back();
      refusal = std::move(e);
    };
    RecordPut* put = i < puts.size() ? puts[i] : nullptr;
    if (put && put->data_size > 0) {
      item.text_at = put->data_at;
      item.text_size = put->data_size;
    }
    if (put && take_put(ev, *put, c, pool)) {
      item.text_to = &c.s3;  // placed below once the record's home is known
    } else {
      item.text_to = nullptr;
      if (auto ok = detail::DecodeChange(ev.type, ev.data, c, &pool); !ok) {
        refuse(std::move(ok.error()));
        break;
      }
    }
    // The log item reads the stored record, entry or account the event
    // replaces: made now unless an event before it in the batch changed that.
    bool ahead = true;
    switch (c.ev) {
      case Ev::BookCreated:
      case Ev::AccountAdded: accounts_touched = true; break;
      case Ev::AccountUpdated:
      case Ev::AccountDeleted:
        ahead = !accounts_touched;
        accounts_touched = true;
        break;
      case Ev::EntryUpdated: ahead = !entry_debits.contains(c.entry.id.view()); break;
      case Ev::EntryDeleted: ahead = !entry_debits.contains(c.s1); break;
      case Ev::RecPut:
      case Ev::RecDel: {
        std::string key;
        key.reserve(c.s1.size() + c.s2.size() + 1);
        key.append(c.s1).append(1, '\n').append(c.s2);
        ahead = records_touched.insert(std::move(key)).second;
        break;
      }
      default: break;
    }
    switch (c.ev) {
      case Ev::BookCreated:
        for (const auto& a : c.chart().accounts) ++accounts_with(a.id);
        break;
      case Ev::AccountAdded: ++accounts_with(c.chart().account.id); break;
      case Ev::AccountUpdated:
        if (accounts_with(c.chart().account.id) == 0) refuse(ErrNotFound());
        break;
      case Ev::AccountDeleted: {
        int& n = accounts_with(c.s1);
        if (n == 0) refuse(ErrNotFound());
        else --n;
        break;
      }
      case Ev::EntryPosted:
      case Ev::EntryUpdated: {
        const __int128 mine = debits_of(c.entry);
        const __int128 total = debits + mine - stored_debits(c.entry.id).value_or(0);
        if (total > kBookDebitLimit) {
          refuse(ValidationError("err.bad_amount"));
          break;
        }
        debits = total;
        entry_debits.insert_or_assign(std::string(c.entry.id.view()), mine);
        break;
      }
      case Ev::EntryDeleted:
        if (auto stored = stored_debits(c.s1)) {
          debits -= *stored;
          entry_debits.insert_or_assign(c.s1, std::nullopt);
        }
        break;
      default: break;
    }
    if (refusal) break;  // its item is gone
    if (ahead) item.item = ItemOf(ev.seq, ev.type, ev.at, &c);
    // An entry changed earlier in the batch is read here as it was before
    // the batch: its touches together still name every date it had.
    item.touch = TouchOf(c, entryBefore(*this, c));
    if (ahead && c.ev == Ev::RecPut && !RecRaw(c.s1, c.s2)) {
      auto made = nodes.emplace(std::move(c.s2), Record{std::move(c.s3), ev.seq, std::move(c.view)}).first;
      item.node = nodes.extract(made);
      if (item.text_to) item.text_to = &item.node.mapped().data;
    }
    if (item.text_to) out.impl_->texts_pending = true;
  }
  // Room in the arrays the commit fills, made and touched here, beside the
  // readers, so that the commit neither moves nor faults them in.
  auto room = [](auto& live, size_t more, auto& aside) {
    using T = typename std::decay_t<decltype(live)>::value_type;
    const size_t need = live.size() + more;
    if (live.capacity() >= need) {
      platform::prefault(const_cast<T*>(live.data()) + live.size(), more * sizeof(T));  // changes no byte
      return false;
    }
    aside.reserve(std::max(need, live.capacity() * 2));
    aside.assign(live.begin(), live.end());
    platform::prefault(aside.data() + aside.size(), more * sizeof(T));
    return true;
  };
  LogList log;
  if (room(log_, items.size(), log)) out.impl_->log = std::move(log);
  // A kind the book holds no record of gets its map made here whole, with
  // its view order, to be swapped in.
  // Only a kind the book never held whose every event of the batch puts a
  // new record: its map then grows as putting them one by one grows it, so
  // that it lists its records in the same order.
  StringMap<bool> fresh;
  std::vector<std::string_view> fresh_order;
  for (const auto& item : items) {
    if (item.change.ev != Ev::RecPut && item.change.ev != Ev::RecDel) continue;
    if (records_.contains(item.change.s1)) continue;
    auto [it, added] = fresh.try_emplace(item.change.s1, true);
    if (added) fresh_order.push_back(it->first);
    if (item.change.ev != Ev::RecPut || item.node.empty()) it->second = false;
  }
  for (std::string_view kind : fresh_order) {
    if (!fresh.find(kind)->second) continue;
    StringMap<Record> map;
    const bool viewed = RecordViewReader(kind) != nullptr;
    const size_t n = items.size();
    std::vector<ViewSlot> slots;
    if (viewed) {
      if (auto order = view_order_.find(kind); order != view_order_.end()) {
        slots.reserve(order->second.slots.size() + n);
        slots = order->second.slots;  // holes only: the kind has no record
      }
      slots.reserve(slots.size() + n);
    }
    for (auto& item : items) {
      if (item.node.empty() || item.change.s1 != kind) continue;
      auto in = map.insert(std::move(item.node));
      item.aside = true;
      if (item.text_to) item.text_to = &in.position->second.data;
      if (!viewed) continue;
      // Later than every slot there is: its place is the end.
      Record& r = in.position->second;
      r.slot = slots.size();
      slots.push_back(ViewSlot{item.seq, &in.position->first, &r, r.view.get()});
    }
    out.impl_->fresh.emplace_back(kind, std::move(map));
    if (viewed) out.impl_->slots.emplace_back(kind, std::move(slots));
  }
  StringMap<size_t> puts;
  for (const auto& item : items)
    if (item.change.ev == Ev::RecPut && RecordViewReader(item.change.s1) && !item.aside) ++puts[item.change.s1];
  static const std::vector<ViewSlot> kNone;
  for (const auto& [kind, n] : puts) {
    auto order = view_order_.find(kind);
    std::vector<ViewSlot> slots;
    if (room(order == view_order_.end() ? kNone : order->second.slots, n, slots))
      out.impl_->slots.emplace_back(kind, std::move(slots));
  }
  if (refusal) return std::unexpected(std::move(*refusal));
  return {};
}

base::Status Book::CommitPrepared(PreparedEvents&& prepared) {
  if (!prepared.impl_ || prepared.impl_->stamp != stamp_.value())
    return base::fail(base::Error::internal("prepared events do not belong to this state of the book"));
  if (prepared.impl_->texts_pending)
    return base::fail(base::Error::internal("prepared records' texts were not taken from their events"));
  // Left in prepared, so that what they leave is freed after the commit.
  auto& items = prepared.impl_->items;
  if (prepared.impl_->log) log_.swap(*prepared.impl_->log);
  for (auto& [kind, slots] : prepared.impl_->slots) view_order_[kind].slots.swap(slots);
  // The kinds the batch brings, made in the order its puts bring them (as
  // one by one), then the maps made aside put in place. The maps are not
  // given room ahead: they grow as one by one, keeping their order.
  for (const auto& item : items)
    if (item.change.ev == Ev::RecPut && !records_.contains(item.change.s1))
      records_.emplace(item.change.s1, StringMap<Record>{});
  for (auto& [kind, map] : prepared.impl_->fresh) records_.find(kind)->second.swap(map);
  log_.reserve(log_.size() + items.size());
  // The maps of the kind last put, for runs of puts of one kind.
  std::string_view kind;
  StringMap<Record>* recs = nullptr;
  ViewOrder* order = nullptr;
  for (auto& item : items) {
    if (!item.item) {
      TRY(ApplyDecoded(item.seq, {}, item.at, item.change));
      continue;
    }
    const std::uint64_t before = stamp_.value();
    TRY(Resolve(item.change));
    bool placed = item.aside;
    if (!item.node.empty()) {
      if (!recs || kind != item.change.s1) {
        auto k = records_.find(item.change.s1);  // made above
        recs = &k->second;
        kind = k->first;
        // Made when missing, as Commit makes it: a record of a viewed kind
        // is never left out of its order.
        order = RecordViewReader(kind) ? &view_order_.try_emplace(std::string(kind)).first->second : nullptr;
      }
      auto in = recs->insert(std::move(item.node));
      placed = in.inserted;
      if (placed && order) OrderView(*order, item.seq, in.position->first, in.position->second);
      if (!placed) {
        // Not new after all: put as any record is.
        item.change.s2 = std::move(in.node.key());
        item.change.s3 = std::move(in.node.mapped().data);
        item.change.view = std::move(in.node.mapped().view);
      }
    }
    if (!placed) Commit(item.seq, item.at, std::move(item.change));
    else if (item.change.mark) KeepMark(item.change.s1, std::move(item.change.mark->text), item.change.mark->holder);
    last_seq_ = item.seq;
    stamp_.Renew();
    item.touch.stamp = stamp_.value();
    touches_.Add(before, std::move(item.touch));
    log_.push_back(std::move(*item.item));
  }
  return {};
}

base::Status Book::Apply(std::int64_t seq, std::string_view type, const base::Time& at, std::string_view data) {
  detail::Change c;
  TRY(detail::DecodeChange(type, data, c));
  return ApplyDecoded(seq, type, at, c);
}

base::Status Book::ApplyDecoded(std::int64_t seq, std::string_view type, const base::Time& at, detail::Change& c,
                                bool touch) {
  TRY(Resolve(c));
  LogItem item = ItemOf(seq, type, at, &c);
  Touch touched;
  if (touch) touched = TouchOf(c, entryBefore(*this, c));
  Commit(seq, at, std::move(c));
  last_seq_ = seq;
  const std::uint64_t before = stamp_.value();
  stamp_.Renew();
  if (touch) {
    touched.stamp = stamp_.value();
    touches_.Add(before, std::move(touched));
  }
  log_.push_back(std::move(item));
  return {};
}

void Book::Commit(std::int64_t seq, const base::Time& at, detail::Change&& c) {
  switch (c.ev) {
    case Ev::BookCreated: {
      std::string id = std::move(info_.id);
      info_ = std::move(c.chart().info);
      info_.id = std::move(id);
      for (auto& a : c.chart().accounts) AddAccount(std::make_unique<ledger::Account>(std::move(a)));
      break;
    }
    case Ev::BookRenamed: info_.name = std::move(c.s1); break;
    case Ev::AccountAdded: AddAccount(std::make_unique<ledger::Account>(std::move(c.chart().account))); break;
    case Ev::AccountUpdated: {
      ledger::Account* a = c.target;
      UnindexCode(a);
      *a = std::move(c.chart().account);
      by_code_[a->code] = a;
      SortChart();
      break;
    }
    case Ev::AccountDeleted: {
      ledger::Account* a = c.target;
      UnindexCode(a);
      UnindexID(a);
      auto it = std::find_if(accounts_.begin(), accounts_.end(), [a](const auto& p) { return p.get() == a; });
      if (it != accounts_.end()) accounts_.erase(it);
      break;
    }
    case Ev::EntryPosted:
    case Ev::EntryUpdated: {
      // One lookup for both; an update keeps the stored creation time.
      base::SharedText id = c.entry.id;  // the key shares the entry's id
      auto [it, added] = entries_.try_emplace(std::move(id));
      if (!added) debits_ -= debits_of(it->second);
      debits_ += debits_of(c.entry);
      if (c.ev == Ev::EntryPosted) {
        c.entry.created = at;
        c.entry.seq = seq;
      } else if (!added) {
        c.entry.created = it->second.created;
        c.entry.seq = it->second.seq;
      }
      c.entry.updated = at;
      it->second = std::move(c.entry);
      if (added) entry_index_.Add(&it->second);
      else entry_index_.Refresh(&it->second);
      break;
    }
    case Ev::EntryDeleted:
      if (auto it = entries_.find(c.s1); it != entries_.end()) {
        debits_ -= debits_of(it->second);
        entry_index_.Remove(&it->second);
        entries_.erase(it);
      }
      break;
    case Ev::YearClosed: closed_[c.year] = true; break;
    case Ev::YearReopened: closed_[c.year] = false; break;
    case Ev::RecPut: {
      if (c.mark) KeepMark(c.s1, std::move(c.mark->text), c.mark->holder);
      const bool viewed = RecordViewReader(c.s1) != nullptr;
      auto k = records_.find(c.s1);
      if (k == records_.end()) k = records_.emplace(std::move(c.s1), StringMap<Record>{}).first;
      auto r = k->second.find(c.s2);
      if (r == k->second.end()) {
        r = k->second.emplace(std::move(c.s2), Record{std::move(c.s3), seq, std::move(c.view)}).first;
        if (viewed) OrderView(view_order_[k->first], seq, r->first, r->second);
      } else {
        r->second.data = std::move(c.s3);  // a rewrite keeps its place
        r->second.view = std::move(c.view);
        if (auto order = view_order_.find(k->first); order != view_order_.end())
          order->second.slots[r->second.slot].view = r->second.view.get();
      }
      break;
    }
    case Ev::RecDel:
      if (auto k = records_.find(c.s1); k != records_.end())
        if (auto r = k->second.find(c.s2); r != k->second.end()) {
          if (auto order = view_order_.find(k->first); order != view_order_.end())
            UnorderView(order->second, r->second);
          k->second.erase(r);
        }
      break;
    case Ev::Audit: break;
  }
}

void Book::KeepMark(std::string_view kind, std::string mark, std::string_view holder) {
  auto k = marks_.find(kind);
  if (k == marks_.end()) k = marks_.emplace(std::string(kind), StringMap<std::string>{}).first;
  k->second.try_emplace(std::move(mark), holder);
}

void Book::OrderView(ViewOrder& order, std::int64_t seq, const std::string& id, Record& rec) {
  auto& slots = order.slots;
  auto before = [](std::int64_t s1, const std::string& i1, const ViewSlot& b) {
    return s1 != b.seq ? s1 < b.seq : (b.id ? i1 < *b.id : false);
  };
  if (slots.empty() || !before(seq, id, slots.back())) {
    rec.slot = slots.size();
    slots.push_back(ViewSlot{seq, &id, &rec, rec.view.get()});
    return;
  }
  // Only a log that goes back in its numbering puts a record before others.
  size_t at = 0;
  while (at < slots.size() && !before(seq, id, slots[at])) ++at;
  slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), ViewSlot{seq, &id, &rec, rec.view.get()});
  for (size_t i = at; i < slots.size(); ++i)
    if (slots[i].rec) slots[i].rec->slot = i;
}

void Book::UnorderView(ViewOrder& order, Record& rec) {
  auto& slots = order.slots;
  slots[rec.slot] = ViewSlot{slots[rec.slot].seq, nullptr, nullptr, nullptr};
  if (++order.holes < 64 || order.holes * 2 < slots.size()) return;
  std::erase_if(slots, [](const ViewSlot& s) { return s.rec == nullptr; });
  for (size_t i = 0; i < slots.size(); ++i) slots[i].rec->slot = i;
  order.holes = 0;
}

base::Result<Book> Replay(std::string_view book_id, std::span<const store::Event> events) {
  Book b;
  b.info_.id = std::string(book_id);
  size_t entries = 0;
  for (const auto& ev : events)
    if (ev.type == "entry.posted") ++entries;
  b.entries_.reserve(entries);
  // Lines are not counted ahead: room for four per entry costs only
  // address space until used.
  b.entry_index_.Reserve(entries, entries * 4);
  b.log_.reserve(events.size());
  // Equal texts (account ids, dates, payees) are kept once, all of them
  // in large chunks of memory.
  base::SharedTextMemory memory(detail::AllocateArray, detail::FreeArray);
  base::SharedTextPool pool(&memory);
  for (const auto& ev : events) {
    detail::Change c;
    auto r = detail::DecodeChange(ev.type, ev.data, c, &pool);
    if (r) r = b.ApplyDecoded(ev.seq, ev.type, ev.at, c, false);
    if (!r) return std::unexpected(r.error().wrap(fmt::format("event {} ({})", ev.seq, ev.type)));
  }
  if (b.info_.name.empty()) return base::fail(base::Code::Other, "book has no creation event");
  return b;
}

}  // namespace qv::ledger
