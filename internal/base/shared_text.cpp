#include "internal/base/shared_text.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace qv::base {

SharedText::Block* SharedText::Make(std::string_view s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too long");
  void* p = ::operator new(sizeof(Block) + s.size());
  auto* b = static_cast<Block*>(p);
  new (&b->refs) std::atomic<std::uint32_t>(1);
  b->size = static_cast<std::uint32_t>(s.size());
  std::memcpy(b->chars, s.data(), s.size());
  return b;
}

void SharedText::Free(Block* b) noexcept {
  b->refs.~atomic();
  ::operator delete(static_cast<void*>(b));
}

SharedText SharedTextPool::Intern(std::string_view s) {
  if (s.empty()) return {};
  if ((used_ + 1) * 2 > cells_.size()) Grow();
  const size_t h = std::hash<std::string_view>{}(s);
  const auto tag = static_cast<std::uint32_t>(h);
  const size_t mask = cells_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (cells_[i].empty()) {
      cells_[i] = SharedText(s);
      hashes_[i] = tag;
      ++used_;
      return cells_[i];
    }
    if (hashes_[i] == tag && cells_[i].view() == s) return cells_[i];
  }
}

void SharedTextPool::Grow() {
  std::vector<SharedText> old = std::move(cells_);
  size_t n = old.empty() ? 256 : old.size() * 2;
  cells_.assign(n, SharedText());
  hashes_.assign(n, 0);
  const size_t mask = n - 1;
  for (auto& t : old) {
    if (t.empty()) continue;
    const size_t h = std::hash<std::string_view>{}(t.view());
    size_t i = h & mask;
    while (!cells_[i].empty()) i = (i + 1) & mask;
    hashes_[i] = static_cast<std::uint32_t>(h);
    cells_[i] = std::move(t);
  }
}

}  // namespace qv::base
