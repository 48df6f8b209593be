#include "internal/modules/modules.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/modules/followed.h"
#include "internal/taxdata/taxdata.h"

namespace qv::modules {
namespace {

template <class T>
void put(std::map<std::string, T, std::less<>>& reg, T entry, std::string_view what) {
  if (reg.contains(entry.name)) {
    // Two modules claiming one name is a build fault: refuse to serve.
    base::logf("duplicate {} {}", what, entry.name);
    std::exit(1);
  }
  std::string name = entry.name;
  reg.emplace(std::move(name), std::move(entry));
}

template <class T>
const T* get(const std::map<std::string, T, std::less<>>& reg, std::string_view name, std::string_view book_type) {
  auto it = reg.find(name);
  if (it == reg.end() || !Allowed(it->second.book_types, book_type)) return nullptr;
  return &it->second;
}

}  // namespace

std::string Kind::Out(std::string_view raw) const { return redact ? redact(raw) : std::string(raw); }

bool Allowed(const std::vector<std::string>& book_types, std::string_view book_type) {
  if (book_types.empty()) return true;
  for (const auto& t : book_types)
    if (t == book_type) return true;
  return false;
}

void Registry::RegisterKind(Kind k) { put(kinds_, std::move(k), "kind"); }
void Registry::RegisterCalc(Calc c) { put(calcs_, std::move(c), "calc"); }
void Registry::RegisterAction(Action a) { put(actions_, std::move(a), "action"); }

const Kind* Registry::GetKind(std::string_view name, std::string_view book_type) const {
  return get(kinds_, name, book_type);
}
const Calc* Registry::GetCalc(std::string_view name, std::string_view book_type) const {
  return get(calcs_, name, book_type);
}
const Action* Registry::GetAction(std::string_view name, std::string_view book_type) const {
  return get(actions_, name, book_type);
}

std::vector<std::string> Registry::Links(const ledger::Book& book) const {
  std::vector<std::string> out;
  for (const auto& [name, kind] : kinds_) {
    if (!kind.links) continue;
    auto records = book.records().find(name);
    if (records == book.records().end()) continue;
    for (const auto& [id, rec] : records->second)
      for (std::string& linked : kind.links(rec.data))
        if (linked != book.info().id) out.push_back(std::move(linked));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool Registry::Links(std::string_view kind) const {
  auto it = kinds_.find(kind);
  return it != kinds_.end() && it->second.links != nullptr;
}

}  // namespace qv::modules

namespace qv::modules {

void RunOutside(const Ctx& c, const std::function<void()>& fn) {
  if (c.outside) c.outside(fn);
  else fn();
}

std::shared_ptr<const void> Memo::find(const Key& key) {
  std::lock_guard lock(mu_);
  auto it = kept_.find(key);
  if (it == kept_.end()) return nullptr;
  it->second.used = ++clock_;
  return it->second.value;
}

std::shared_ptr<const void> Memo::findThrough(const Key& key, std::span<const ledger::Book* const> books,
                                              int through) {
  std::shared_ptr<const void> value;
  std::vector<std::uint64_t> had;
  {
    std::lock_guard lock(mu_);
    auto it = kept_.find(key);
    if (it == kept_.end()) return nullptr;
    it->second.used = ++clock_;
    value = it->second.value;
    had = it->second.stamps;
  }
  if (had.size() != books.size()) return nullptr;
  bool moved = false;
  for (size_t i = 0; i < books.size(); ++i) {
    if (!books[i] || books[i]->stamp() == had[i]) continue;
    moved = true;
    auto since = books[i]->TouchedSince(had[i]);
    if (!since) return nullptr;
    for (const ledger::Touch& t : *since) {
      if (t.what == ledger::Touch::What::None) continue;
      if (t.what == ledger::Touch::What::Entry && t.year > through) continue;
      return nullptr;
    }
  }
  if (moved) {
    // Good for the books as they are now: later checks start from here.
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(key); it != kept_.end() && it->second.value == value) it->second.stamps = stampsOf(books);
  }
  return value;
}

std::vector<std::uint64_t> Memo::stampsOf(std::span<const ledger::Book* const> books) {
  std::vector<std::uint64_t> out;
  out.reserve(books.size());
  for (const ledger::Book* b : books) out.push_back(b ? b->stamp() : 0);
  return out;
}

std::shared_ptr<const void> Memo::keep(Key key, std::shared_ptr<const void> value, std::vector<std::uint64_t> stamps) {
  std::shared_ptr<const void> out, dropped;  // dropped is freed after the lock is released
  std::lock_guard lock(mu_);
  auto [it, fresh] = kept_.try_emplace(std::move(key));
  // Two calls may make one value side by side: the first kept stays, unless
  // it was made for books since changed (GetThrough's, which name their
  // stamps): the new one answers for the books as they are now.
  if (fresh || !stamps.empty()) {
    dropped = std::exchange(it->second.value, std::move(value));
    it->second.stamps = std::move(stamps);
  }
  it->second.used = ++clock_;
  out = it->second.value;
  if (fresh && cap_ > 0 && kept_.size() > cap_) {
    auto oldest = std::ranges::min_element(kept_, {}, [](const auto& kv) { return kv.second.used; });
    dropped = std::move(oldest->second.value);
    kept_.erase(oldest);
  }
  return out;
}

size_t Memo::Clear() {
  std::map<Key, Kept> gone;  // freed after the lock is released
  std::lock_guard lock(mu_);
  gone.swap(kept_);
  return gone.size();
}

size_t Memo::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

std::shared_ptr<Memo> KeptMemo() {
  // A few households' years of figures and the pages' other values. Never
  // destroyed: an App let go during the process's exit (held by a static)
  // still forgets what is kept, after the statics made later are gone.
  static const auto* memo = new std::shared_ptr<Memo>(std::make_shared<Memo>(512));
  return *memo;
}

namespace detail {
namespace {
struct Forgetters {
  std::mutex mu;
  std::vector<std::function<size_t()>> list;
};
// Never destroyed, as the holders registered in it are not.
Forgetters& forgetters() {
  static auto* f = new Forgetters;
  return *f;
}
}  // namespace

void OnForget(std::function<size_t()> forget) {
  std::lock_guard lock(forgetters().mu);
  forgetters().list.push_back(std::move(forget));
}

size_t ForgetFollowed() {
  std::lock_guard lock(forgetters().mu);
  size_t held = 0;
  for (const auto& forget : forgetters().list) held += forget();
  return held;
}
}  // namespace detail

size_t ForgetKept() { return KeptMemo()->Clear() + detail::ForgetFollowed(); }

std::string MemoKeyOf(const Ctx& c, std::string_view what, std::vector<const ledger::Book*>& books) {
  std::string key(what);
  fmt::format_to(std::back_inserter(key), "|tables:{}|{}", taxdata::Generation(), fmt::ptr(&c.book));
  books.push_back(&c.book);
  for (const auto& [id, b] : c.books) {
    fmt::format_to(std::back_inserter(key), "|{}:{}", id, fmt::ptr(b));
    books.push_back(b);
  }
  return key;
}

std::string MemoKey(const Ctx& c, std::string_view what) {
  std::vector<const ledger::Book*> books;
  std::string key = MemoKeyOf(c, what, books);
  for (const ledger::Book* b : books) fmt::format_to(std::back_inserter(key), "|{}", b ? b->stamp() : 0);
  return key;
}

base::Error Conflict(std::string_view what) {
  return base::Error(base::Code::Conflict, fmt::format("{} changed while it was being read", what));
}

}  // namespace qv::modules
