#include "internal/server/open_book.h"

#include <algorithm>
#include <optional>
#include <shared_mutex>

#include "internal/modules/bank/bank.h"
#include "internal/modules/modules.h"

namespace qv::server {
namespace {

// The books in ascending id order, `own` standing for its id, also when the
// App has opened the book afresh since the request found it.
void withOwn(std::vector<bookRef>& books, const bookRef& own) {
  std::erase_if(books, [&](const bookRef& b) { return b->id == own->id; });
  books.push_back(own);
  std::ranges::sort(books, {}, [](const bookRef& b) -> const std::string& { return b->id; });
}

// The books linked to `own` (or to a book named in `also`), directly or
// through others, with `own`: every link counts both ways, since a book
// reads the books it links and those that link it. In the order of `all`.
std::vector<bookRef> linkedTo(const std::vector<bookRef>& all, const std::vector<bookState::Links>& links,
                              const bookRef& own, const std::vector<std::string>& also) {
  auto index = [&](std::string_view id) -> std::optional<size_t> {
    auto it = std::ranges::lower_bound(all, id, {}, [](const bookRef& b) -> std::string_view { return b->id; });
    if (it == all.end() || (*it)->id != id) return std::nullopt;
    return static_cast<size_t>(it - all.begin());
  };
  std::vector<std::vector<size_t>> next(all.size());
  for (size_t i = 0; i < all.size(); ++i)
    for (const std::string& id : *links[i].ids)
      if (auto j = index(id); j && *j != i) {
        next[i].push_back(*j);
        next[*j].push_back(i);
      }
  std::vector<bool> taken(all.size(), false);
  std::vector<size_t> todo;
  auto take = [&](std::optional<size_t> i) {
    if (i && !taken[*i]) {
      taken[*i] = true;
      todo.push_back(*i);
    }
  };
  take(index(own->id));
  for (const std::string& id : also) take(index(id));
  while (!todo.empty()) {
    const size_t i = todo.back();
    todo.pop_back();
    for (size_t j : next[i]) take(j);
  }
  std::vector<bookRef> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (taken[i]) out.push_back(all[i]);
  return out;
}

}  // namespace

bookState::~bookState() {
  // A request that ran on past a lock may have kept a state of the book
  // after the lock let go of all of them: it goes with the book, whose
  // address could otherwise be a later book's.
  modules::bank::ForgetKeptStates(book);
  modules::ForgetKept();
}

bookState::Links bookState::links() const {
  std::lock_guard lock(linkMu_);
  return links_;
}

void bookState::setLinks(std::vector<std::string> ids, std::uint64_t stamp) {
  std::lock_guard lock(linkMu_);
  links_.stamp = stamp;
  if (links_.ids && *links_.ids == ids) return;
  links_.ids = std::make_shared<const std::vector<std::string>>(std::move(ids));
  ++links_.gen;
}

void bookState::keepLinks(std::uint64_t stamp) {
  std::lock_guard lock(linkMu_);
  links_.stamp = stamp;
}

bookLease::bookLease(const std::function<std::vector<bookRef>()>& open, const bookRef& own, Own mode,
                     const linkReader& read, const std::vector<std::string>& also)
    : own_(own.get()), mode_(mode) {
  for (;;) {
    std::vector<bookRef> all = open();
    withOwn(all, own);
    std::vector<bookState::Links> links(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      links[i] = all[i]->links();
      if (links[i].ids) continue;
      // A book whose links were never read: read with the book still (its
      // writer reads its own book as it stands).
      bookState& b = *all[i];
      if (&b == own_ && mode_ == Own::Written) {
        b.setLinks(read(b.book), b.book.stamp());
      } else {
        std::shared_lock held(b.rw);
        if (!b.links().ids) b.setLinks(read(b.book), b.book.stamp());
      }
      links[i] = b.links();
    }
    open_ = linkedTo(all, links, own, also);
    acquire();
    // Held: the books taken change no more. They are all the call needs if
    // the open books and their links are still those read above.
    std::vector<bookRef> now = open();
    withOwn(now, own);
    bool same = now.size() == all.size();
    for (size_t i = 0; same && i < all.size(); ++i)
      same = now[i] == all[i] && all[i]->links().gen == links[i].gen;
    if (same) return;
    release();
  }
}

void bookLease::acquire() {
  if (held_) return;
  for (const bookRef& b : open_)
    if (b.get() != own_ || mode_ == Own::Shared) b->rw.lock_shared();
  held_ = true;
}

void bookLease::release() {
  if (!held_) return;
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if (it->get() != own_ || mode_ == Own::Shared) (*it)->rw.unlock_shared();
  held_ = false;
}

std::map<std::string, const ledger::Book*, std::less<>> bookLease::books() const {
  std::map<std::string, const ledger::Book*, std::less<>> out;
  for (const bookRef& b : open_) out.emplace(b->id, &b->book);
  return out;
}

}  // namespace qv::server
