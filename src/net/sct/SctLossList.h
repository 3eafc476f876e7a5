#pragma once
// The sender's loss list: sequence numbers the peer reported lost (or that a time-out put back),
// still to be resent, oldest first. Holds at most 7000 numbers, each once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

namespace samblor {

class SctLossList {
 public:
  static constexpr size_t kCapacity = 7000;

  // False when the number is already listed or the list is full.
  bool insert(uint32_t seq);
  bool empty() const { return order_.empty(); }
  size_t size() const { return order_.size(); }
  bool full() const { return order_.size() >= kCapacity; }
  bool contains(uint32_t seq) const { return members_.count(seq) != 0; }
  uint32_t front() const { return order_.front(); }
  void popFront();
  void clear();

 private:
  std::deque<uint32_t> order_;
  std::unordered_set<uint32_t> members_;
};

}  // namespace samblor
