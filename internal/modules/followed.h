// What is derived from a whole book and kept from one request to the next,
// brought forward with the book's changes (Book::TouchedSince) rather than
// made again: a save touches an entry or two, while making the state again
// visits every entry of a ten-year book.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "internal/ledger/book.h"

namespace qv::modules {

// A state kept for each of the last few books, by book object, with the
// stamp of the book it was made or brought to.
template <class T, size_t N>
class BookStates {
 public:
  struct Slot {
    const ledger::Book* book = nullptr;
    std::uint64_t stamp = 0;
    std::uint64_t used = 0;
    std::shared_ptr<T> state;
  };
  // The book's state as use(slot) answers it from the book's slot (under the
  // lock; it may bring the slot forward or empty it), or nullptr.
  template <class Use>
  std::shared_ptr<T> Find(const ledger::Book& book, Use&& use) {
    std::lock_guard lock(mu_);
    for (Slot& s : slots_) {
      if (s.book != &book || !s.state) continue;
      std::shared_ptr<T> found = use(s);
      if (found) s.used = ++clock_;
      return found;
    }
    return nullptr;
  }
  // Keeps a state made of the book as it stands: in place of the book's
  // older one, else of the state used longest ago.
  void Put(const ledger::Book& book, std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.book == &book) slot = &s;
    if (!slot) slot = &*std::ranges::min_element(slots_, {}, &Slot::used);
    *slot = Slot{&book, book.stamp(), ++clock_, std::move(state)};
  }
  // How many states are held; all of them let go.
  size_t Forget() {
    std::lock_guard lock(mu_);
    size_t held = 0;
    for (Slot& s : slots_) held += std::exchange(s, Slot{}).state != nullptr;
    return held;
  }
  // The same for the states of one book object.
  size_t Forget(const ledger::Book& book) {
    std::lock_guard lock(mu_);
    size_t held = 0;
    for (Slot& s : slots_)
      if (s.book == &book) held += std::exchange(s, Slot{}).state != nullptr;
    return held;
  }

 private:
  std::mutex mu_;
  std::array<Slot, N> slots_;
  std::uint64_t clock_ = 0;
};

namespace detail {
// Lets go of every Followed state (ForgetKept); forget() answers how many
// were held. For holders that live to the process's end.
void OnForget(std::function<size_t()> forget);
size_t ForgetFollowed();
}  // namespace detail

// The state T of each of the last N books. T(book, ...) makes it from the
// whole book; t.Follow(book, touches) brings it to the book's state after
// those touches, or answers false (then it is made again). A state is
// brought forward in place only while no caller holds it: readers of one
// state of a book may run side by side, but the book changes only while
// none of them runs. Meant to live to the process's end (a static made
// with new), as ForgetKept reaches every one.
template <class T, size_t N>
class Followed {
 public:
  Followed() {
    detail::OnForget([this] { return states_.Forget(); });
  }
  Followed(const Followed&) = delete;
  Followed& operator=(const Followed&) = delete;

  // The book's state; fits(state) says whether a kept one was made for
  // what is asked now (the settings it read), make() makes a new one.
  // How many states were held; all of them, or those of one book object,
  // let go.
  size_t Forget() { return states_.Forget(); }
  size_t Forget(const ledger::Book& book) { return states_.Forget(book); }

  template <class Fits, class Make>
  std::shared_ptr<const T> Get(const ledger::Book& book, Fits&& fits, Make&& make) {
    auto kept = states_.Find(book, [&](auto& s) -> std::shared_ptr<T> {
      if (fits(*s.state)) {
        if (s.stamp == book.stamp()) return s.state;
        if (s.state.use_count() == 1)
          if (auto touched = book.TouchedSince(s.stamp); touched && s.state->Follow(book, *touched)) {
            s.stamp = book.stamp();
            return s.state;
          }
      }
      s.state.reset();  // possibly followed part way
      return nullptr;
    });
    if (kept) return kept;
    std::shared_ptr<T> made = make();
    states_.Put(book, made);
    return made;
  }

 private:
  BookStates<T, N> states_;
};

}  // namespace qv::modules
