#include "internal/base/shared_text.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace qv::base {

namespace {

// The chunk a block was cut from starts at the block's address rounded
// down to the chunk size, with this header.
struct ChunkHeader {
  std::atomic<std::uint64_t> holds;
  SharedTextMemory::Free free;
};

ChunkHeader* chunk_of(const void* p) {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(SharedTextMemory::kChunk - 1));
}

// Texts longer than this come from the heap even in a pool with memory.
constexpr size_t kLongest = 4096;
constexpr size_t kBlockAlign = 8;

}  // namespace

SharedText::Block* SharedText::Make(std::string_view s) {
  if (s.size() >= kInChunk) throw std::length_error("text too long");
  void* p = ::operator new(sizeof(Block) + s.size());
  auto* b = static_cast<Block*>(p);
  new (&b->refs) std::atomic<std::uint32_t>(1);
  b->size = static_cast<std::uint32_t>(s.size());
  std::memcpy(b->chars, s.data(), s.size());
  return b;
}

void SharedText::Free(Block* b) noexcept {
  bool in_chunk = b->size & kInChunk;
  b->refs.~atomic();
  if (in_chunk) SharedTextMemory::Release(b);
  else ::operator delete(static_cast<void*>(b));
}

SharedTextMemory::~SharedTextMemory() {
  if (chunk_) Release(chunk_);
}

void SharedTextMemory::Hold(const void* in_chunk) noexcept {
  chunk_of(in_chunk)->holds.fetch_add(1, std::memory_order_relaxed);
}

void SharedTextMemory::Release(const void* in_chunk) noexcept {
  ChunkHeader* h = chunk_of(in_chunk);
  if (h->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Free free = h->free;
    h->~ChunkHeader();
    free(h, kChunk);
  }
}

SharedTextMemory::Slice SharedTextMemory::Take() {
  std::lock_guard lock(mu_);
  if (!chunk_ || used_ + kSlice > kChunk) {
    char* c = static_cast<char*>(allocate_(kChunk));
    new (c) ChunkHeader{{1}, free_};
    if (chunk_) Release(chunk_);
    chunk_ = c;
    used_ = (sizeof(ChunkHeader) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  }
  Slice s{chunk_ + used_, chunk_ + std::min(used_ + kSlice, kChunk)};
  used_ += kSlice;
  Hold(chunk_);
  return s;
}

SharedTextPool::SharedTextPool(SharedTextPool&& o) noexcept
    : cells_(std::move(o.cells_)), hashes_(std::move(o.hashes_)), used_(o.used_), memory_(o.memory_), slice_(o.slice_) {
  o.used_ = 0;
  o.slice_ = {};
}

SharedTextPool::~SharedTextPool() {
  cells_.clear();
  if (slice_.next) SharedTextMemory::Release(slice_.next - 1);
}

SharedText SharedTextPool::Make(std::string_view s) {
  if (s.empty()) return {};
  if (!memory_ || s.size() > kLongest) return SharedText(s);
  size_t need = (sizeof(SharedText::Block) + s.size() + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  if (!slice_.next || static_cast<size_t>(slice_.end - slice_.next) < need) {
    SharedTextMemory::Slice next = memory_->Take();
    if (slice_.next) SharedTextMemory::Release(slice_.next - 1);
    slice_ = next;
  }
  auto* b = reinterpret_cast<SharedText::Block*>(slice_.next);
  slice_.next += need;
  new (&b->refs) std::atomic<std::uint32_t>(1);
  b->size = static_cast<std::uint32_t>(s.size()) | SharedText::kInChunk;
  std::memcpy(b->chars, s.data(), s.size());
  SharedTextMemory::Hold(b);
  return SharedText(b);
}

SharedText SharedTextPool::Intern(std::string_view s) {
  if (s.empty()) return {};
  if ((used_ + 1) * 2 > cells_.size()) Grow();
  const size_t h = std::hash<std::string_view>{}(s);
  const auto tag = static_cast<std::uint32_t>(h);
  const size_t mask = cells_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (cells_[i].empty()) {
      cells_[i] = Make(s);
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
