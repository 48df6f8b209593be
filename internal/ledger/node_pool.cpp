#include "internal/ledger/node_pool.h"

#include "internal/ledger/entry_index.h"

namespace qv::ledger::detail {
namespace {

constexpr size_t kBlock = size_t(2) << 20;
constexpr size_t kAlign = alignof(std::max_align_t);

size_t Rounded(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

}  // namespace

NodePool::~NodePool() {
  for (void* b : blocks_) FreeArray(b, kBlock);
}

NodePool::Class& NodePool::ClassOf(size_t size) {
  for (auto& c : classes_)
    if (c.size == size) return c;
  classes_.push_back(Class{size, nullptr});
  return classes_.back();
}

void* NodePool::Take(size_t size) {
  size = Rounded(size);
  Class& c = ClassOf(size);
  if (c.free) {
    FreeNode* n = c.free;
    c.free = n->next;
    return n;
  }
  if (size > kBlock) return ::operator new(size);
  if (static_cast<size_t>(end_ - next_) < size) {
    if (ahead_ < blocks_.size()) {
      next_ = static_cast<char*>(blocks_[ahead_++]);
    } else {
      next_ = static_cast<char*>(AllocateArray(kBlock));
      blocks_.push_back(next_);
      ahead_ = blocks_.size();
    }
    end_ = next_ + kBlock;
  }
  void* p = next_;
  next_ += size;
  return p;
}

std::vector<std::span<std::byte>> NodePool::Reserve(size_t bytes) {
  std::vector<std::span<std::byte>> out;
  size_t have = static_cast<size_t>(end_ - next_) + (blocks_.size() - ahead_) * kBlock;
  for (; have < bytes; have += kBlock) {
    void* b = AllocateArray(kBlock);
    blocks_.push_back(b);
    out.emplace_back(static_cast<std::byte*>(b), kBlock);
  }
  return out;
}

void NodePool::Give(void* p, size_t size) {
  size = Rounded(size);
  if (size > kBlock) {
    ::operator delete(p);
    return;
  }
  Class& c = ClassOf(size);
  c.free = new (p) FreeNode{c.free};
}

}  // namespace qv::ledger::detail
