/*
 * Holds one pointer and keeps its AddRef and Release calls paired: a copy adds a reference, a move
 * takes over the source's reference and leaves it null, and destruction or reassignment gives the
 * reference back. Null can be held, copied and assigned, but not dereferenced.
 */
#pragma once
// Smart pointer over BaseObject's intrusive count: taking a pointee adds a reference, letting go
// releases it.

#include <cstddef>
#include <utility>

namespace samblor {

template <typename T>
class SmartPtr {
 public:
  SmartPtr() = default;
  SmartPtr(std::nullptr_t) {}
  SmartPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  SmartPtr(const SmartPtr& other) : SmartPtr(other.p_) {}
  SmartPtr(SmartPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
  SmartPtr(const SmartPtr<U>& other) : SmartPtr(other.get()) {}
  ~SmartPtr() {
    if (p_) p_->Release();
  }

  SmartPtr& operator=(T* p) {
    if (p != p_) {
      // The new reference comes before the old release, because the old object may hold the last
      // other reference to p. p_ is already switched when Release runs.
      if (p) p->AddRef();
      T* old = std::exchange(p_, p);
      if (old) old->Release();
    }
    return *this;
  }
  SmartPtr& operator=(const SmartPtr& other) { return *this = other.p_; }
  SmartPtr& operator=(SmartPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  SmartPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const SmartPtr& other) const { return p_ == other.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace samblor
