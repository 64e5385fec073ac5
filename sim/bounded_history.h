// The last N entries of something that happens without end (commands carried, say): a ring
// that keeps memory flat however long the simulator runs, read oldest first like a vector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace sim {

template <typename T, size_t N>
class BoundedHistory {
 public:
  static constexpr size_t kCapacity = N;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const BoundedHistory* history, size_t index) : history_(history), index_(index) {}
    reference operator*() const { return (*history_)[index_]; }
    pointer operator->() const { return &(*history_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    const BoundedHistory* history_;
    size_t index_;
  };

  // Adds an entry, forgetting the oldest once N are kept.
  void push_back(const T& entry) {
    entries_[(first_ + size_) % N] = entry;
    if (size_ < N)
      ++size_;
    else
      first_ = (first_ + 1) % N;
    ++total_;
  }
  void clear() {
    first_ = size_ = 0;
    total_ = 0;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entries ever added since the last clear, the forgotten ones included.
  uint64_t total() const { return total_; }
  // i = 0 is the oldest entry kept.
  const T& operator[](size_t i) const { return entries_[(first_ + i) % N]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  std::array<T, N> entries_{};
  size_t first_ = 0;
  size_t size_ = 0;
  uint64_t total_ = 0;
};

}  // namespace sim
