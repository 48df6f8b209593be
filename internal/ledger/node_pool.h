// Internal to the ledger package: memory for the nodes of a book's entry
// map. A book holds one node per entry; taking each from the heap costs a
// call into malloc and, for a book being opened, a page fault every few
// dozen nodes. The pool cuts them from blocks of 2 MiB (mapped for huge
// pages, see AllocateArray) and keeps freed nodes for reuse. Like the book
// that owns it, it has no lock of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace qv::ledger::detail {

class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool();

  // A block of `size` bytes aligned for any node type; Give takes it back.
  void* Take(size_t size);
  void Give(void* p, size_t size);
  // Takes blocks for about `bytes` more of nodes now (a book about to be
  // filled) and returns their memory, so that it can be prefaulted.
  std::vector<std::span<std::byte>> Reserve(size_t bytes);

 private:
  struct FreeNode {
    FreeNode* next;
  };
  struct Class {
    size_t size = 0;
    FreeNode* free = nullptr;
  };
  Class& ClassOf(size_t size);

  std::vector<Class> classes_;
  std::vector<void*> blocks_;
  size_t ahead_ = 0;  // blocks_ from this index on are reserved, not begun
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// Single objects (map nodes) from a shared NodePool, arrays (bucket lists)
// from the heap. Copies and moves share the pool, which lives as long as
// any of them.
template <class T>
class PoolAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  PoolAllocator() : pool_(std::make_shared<NodePool>()) {}
  template <class U>
  PoolAllocator(const PoolAllocator<U>& o) noexcept : pool_(o.pool_) {}  // implicit, as rebinding expects
  PoolAllocator(const PoolAllocator&) noexcept = default;
  // A move shares too, so that a moved-from map can still allocate.
  PoolAllocator(PoolAllocator&& o) noexcept : pool_(o.pool_) {}
  PoolAllocator& operator=(const PoolAllocator&) noexcept = default;
  PoolAllocator& operator=(PoolAllocator&& o) noexcept {
    pool_ = o.pool_;
    return *this;
  }

  NodePool& pool() const { return *pool_; }

  T* allocate(size_t n) {
    if (Pooled(n)) return static_cast<T*>(pool_->Take(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (Pooled(n)) pool_->Give(p, sizeof(T));
    else std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const PoolAllocator<U>& o) const noexcept {
    return pool_ == o.pool_;
  }

 private:
  template <class U>
  friend class PoolAllocator;
  static constexpr bool Pooled(size_t n) {
    return n == 1 && sizeof(T) > sizeof(void*) && alignof(T) <= alignof(std::max_align_t);
  }
  std::shared_ptr<NodePool> pool_;
};

}  // namespace qv::ledger::detail
