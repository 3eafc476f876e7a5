#pragma once
// Intrusive reference count shared by the MP4 writer's classes. An object starts at 0; the first
// SmartPtr that takes it adds the first reference, and the last release deletes it.

#include <atomic>
#include <cstdint>

namespace samblor {

class BaseObject {
 public:
  BaseObject() = default;
  virtual ~BaseObject() = default;
  BaseObject(const BaseObject&) = delete;
  BaseObject& operator=(const BaseObject&) = delete;

  virtual void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  virtual void Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount_{0};
};

}  // namespace samblor
