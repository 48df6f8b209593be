#include "internal/server/open_book.h"

#include <algorithm>

#include "internal/modules/bank/bank.h"

namespace qv::server {

bookState::~bookState() {
  // A request that ran on past a lock may have kept a state of the book
  // after the lock let go of all of them: it goes with the book, whose
  // address could otherwise be a later book's.
  modules::bank::ForgetKeptStates(book);
}

bookLease::bookLease(std::vector<bookRef> open, const bookRef& own, Own mode)
    : open_(std::move(open)), own_(own.get()), mode_(mode) {
  // The request's own book stands for its id, also when the App has opened
  // the book afresh since.
  std::erase_if(open_, [&](const bookRef& b) { return b->id == own->id; });
  open_.push_back(own);
  std::ranges::sort(open_, {}, [](const bookRef& b) -> const std::string& { return b->id; });
  acquire();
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
