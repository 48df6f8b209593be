// SharedText: an immutable text that costs 8 bytes to hold and nothing to
// copy. A book keeps millions of small texts (ids, dates, names, memos),
// many of them repeated: a std::string costs 32 bytes even when empty and
// a heap block of its own for every copy above 15 bytes. SharedText keeps
// the characters in one heap block shared by all its copies (reference
// counted like a shared_ptr); the empty text owns nothing.
//
// It reads like a std::string_view (and converts to one, and to
// std::string); assigning a new text replaces the block, never changes it.
// Thread-safety as shared_ptr: copies may be made, read and dropped on any
// threads at once; one object is not written by two threads at once.
//
// SharedTextPool hands out one shared copy per distinct text, for readers
// that make many equal texts (a book's account ids, dates, payees), and
// can cut its texts from large chunks of memory (SharedTextMemory) instead
// of one heap allocation each.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qv::base {

class SharedText {
 public:
  static constexpr size_t npos = std::string_view::npos;

  SharedText() noexcept = default;
  // Implicit, so that a text can be given wherever a string was.
  SharedText(std::string_view s) : block_(s.empty() ? nullptr : Make(s)) {}  // NOLINT
  SharedText(const std::string& s) : SharedText(std::string_view(s)) {}      // NOLINT
  SharedText(const char* s) : SharedText(std::string_view(s)) {}            // NOLINT
  SharedText(const SharedText& o) noexcept : block_(o.block_) { Ref(block_); }
  SharedText(SharedText&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  SharedText& operator=(const SharedText& o) noexcept {
    Ref(o.block_);
    Unref(block_);
    block_ = o.block_;
    return *this;
  }
  SharedText& operator=(SharedText&& o) noexcept {
    if (this != &o) {
      Unref(block_);
      block_ = o.block_;
      o.block_ = nullptr;
    }
    return *this;
  }
  ~SharedText() { Unref(block_); }

  std::string_view view() const noexcept { return block_ ? std::string_view(block_->chars, size()) : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return std::string(view()); }    // NOLINT
  std::string str() const { return std::string(view()); }

  // Not NUL-terminated.
  const char* data() const noexcept { return block_ ? block_->chars : ""; }
  size_t size() const noexcept { return block_ ? block_->size & ~kInChunk : 0; }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return block_ == nullptr; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return block_->chars[i]; }
  char front() const noexcept { return block_->chars[0]; }
  char back() const noexcept { return block_->chars[size() - 1]; }
  void clear() noexcept {
    Unref(block_);
    block_ = nullptr;
  }
  // Replaces the text by itself followed by s (a new block each time: for
  // the odd edit, not for building long texts piece by piece).
  SharedText& operator+=(std::string_view s) {
    if (!s.empty()) *this = SharedText(*this + s);
    return *this;
  }
  SharedText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  std::string_view substr(size_t pos, size_t n = npos) const { return view().substr(pos, n); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t rfind(char c, size_t pos = npos) const noexcept { return view().rfind(c, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool contains(std::string_view s) const noexcept { return view().find(s) != npos; }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  // Whether two texts share one block (equal texts need not).
  bool same_block(const SharedText& o) const noexcept { return block_ == o.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string s(a.view());
    s += b;
    return s;
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string s(a);
    s += b.view();
    return s;
  }
  friend std::string operator+(const SharedText& a, const SharedText& b) { return a + b.view(); }
  friend std::string operator+(const std::string& a, const SharedText& b) { return std::string_view(a) + b; }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a + std::string_view(b); }
  friend std::string operator+(const char* a, const SharedText& b) { return std::string_view(a) + b; }
  friend std::string operator+(const SharedText& a, const char* b) { return a + std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.view(); }

 private:
  friend class SharedTextPool;
  // Eight bytes of header, so that a 32-character id fills a 48-byte heap
  // chunk like the std::string it replaces. The top bit of size marks a
  // block cut from a chunk of SharedTextMemory.
  struct Block {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;
    char chars[];
  };
  static constexpr std::uint32_t kInChunk = std::uint32_t(1) << 31;
  explicit SharedText(Block* b) noexcept : block_(b) {}
  static Block* Make(std::string_view s);
  static void Ref(Block* b) noexcept {
    if (b) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Unref(Block* b) noexcept {
    if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(b);
  }
  static void Free(Block* b) noexcept;

  Block* block_ = nullptr;
};

// JSON: written as a string (nlohmann finds this by argument lookup).
template <class BasicJson>
void to_json(BasicJson& j, const SharedText& t) {
  j = std::string(t.view());
}

// Hashing and equality that let SharedText-keyed maps be searched with any
// text (hashes equal those of the same std::string_view).
struct SharedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  size_t operator()(const SharedText& s) const noexcept { return std::hash<std::string_view>{}(s.view()); }
  size_t operator()(const std::string& s) const noexcept { return std::hash<std::string_view>{}(s); }
  size_t operator()(const char* s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Memory that SharedTextPools cut texts from: chunks of 2 MiB, taken from
// the given functions (which must align a chunk to its size, and may map
// it for huge pages), handed to pools in slices of 64 KiB. Opening a book
// makes hundreds of thousands of texts; one heap block each costs a call
// into malloc and, in fresh memory, a page fault every few dozen texts.
// A chunk goes back to `free` once no text, pool or this object holds it,
// so texts may outlive both. Thread-safe: pools on several threads may
// share one.
class SharedTextMemory {
 public:
  static constexpr size_t kChunk = size_t(2) << 20;
  static constexpr size_t kSlice = size_t(64) << 10;
  using Allocate = void* (*)(size_t bytes);
  using Free = void (*)(void* p, size_t bytes);

  SharedTextMemory(Allocate allocate, Free free) : allocate_(allocate), free_(free) {}
  SharedTextMemory(const SharedTextMemory&) = delete;
  SharedTextMemory& operator=(const SharedTextMemory&) = delete;
  ~SharedTextMemory();

  // A slice [begin, end) of a chunk, held for the caller (Release gives
  // the hold back).
  struct Slice {
    char* next = nullptr;
    char* end = nullptr;
  };
  Slice Take();
  static void Hold(const void* in_chunk) noexcept;
  static void Release(const void* in_chunk) noexcept;

 private:
  Allocate allocate_;
  Free free_;
  std::mutex mu_;
  char* chunk_ = nullptr;  // the chunk slices are cut from, held by this object
  size_t used_ = 0;
};

// One shared copy per distinct text: equal texts given to Intern come back
// sharing one block. Keeps every text it saw until it is dropped. Not
// thread-safe: one pool per thread.
class SharedTextPool {
 public:
  // Texts from the heap.
  SharedTextPool() = default;
  // Texts cut from memory, which must outlive the pool (not the texts).
  explicit SharedTextPool(SharedTextMemory* memory) : memory_(memory) {}
  SharedTextPool(SharedTextPool&& o) noexcept;
  SharedTextPool& operator=(SharedTextPool&&) = delete;
  ~SharedTextPool();

  SharedText Intern(std::string_view s);
  // A new text, shared with nothing before it.
  SharedText Make(std::string_view s);
  size_t size() const { return used_; }

 private:
  void Grow();
  std::vector<SharedText> cells_;  // open addressing; empty cells hold the empty text
  std::vector<std::uint32_t> hashes_;
  size_t used_ = 0;
  SharedTextMemory* memory_ = nullptr;
  SharedTextMemory::Slice slice_;
};

}  // namespace qv::base

template <>
struct std::hash<qv::base::SharedText> {
  size_t operator()(const qv::base::SharedText& s) const noexcept { return std::hash<std::string_view>{}(s.view()); }
};

template <>
struct fmt::formatter<qv::base::SharedText> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qv::base::SharedText& t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
