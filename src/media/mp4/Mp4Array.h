#pragma once
// Growable array of the MP4 writer: an index outside 0..count-1 gives an empty item instead of
// undefined behaviour, and appending to a full array doubles its capacity (2 when empty).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace samblor {

template <typename T>
class Mp4Array {
 public:
  uint32_t Count() const { return static_cast<uint32_t>(items_.size()); }
  uint32_t Capacity() const { return static_cast<uint32_t>(items_.capacity()); }
  bool Empty() const { return items_.empty(); }

  void Add(const T& item) {
    Grow();
    items_.push_back(item);
  }
  void Add(T&& item) {
    Grow();
    items_.push_back(std::move(item));
  }
  // Places the item at the index; an index outside the array appends.
  void Insert(const T& item, uint32_t index) {
    Grow();
    if (index >= items_.size()) {
      items_.push_back(item);
    } else {
      items_.insert(items_.begin() + index, item);
    }
  }
  void RemoveLast(uint32_t n) { items_.resize(n >= items_.size() ? 0 : items_.size() - n); }
  void Clear() {
    items_.clear();
    items_.shrink_to_fit();
  }

  const T& operator[](uint32_t index) const { return index < items_.size() ? items_[index] : empty_; }
  T& At(uint32_t index) {
    if (index < items_.size()) return items_[index];
    scratch_ = T{};
    return scratch_;
  }
  const T* Data() const { return items_.data(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void Grow() {
    if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 2 : items_.capacity() * 2);
  }

  std::vector<T> items_;
  T empty_{};
  T scratch_{};
};

}  // namespace samblor
