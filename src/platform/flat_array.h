// A vector for the large arrays a load fills completely: resize leaves new
// elements uninitialised, where zeroing first would cost a pass over all of
// their memory, and a large block gets its pages in one call rather than one
// fault per page.
#pragma once
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace korvo {

template <class T>
struct UninitAllocator : std::allocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>);
  using value_type = T;
  static constexpr std::size_t kPrepareFrom = std::size_t{1} << 20;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() noexcept = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>::allocate(n);
    if (n * sizeof(T) >= kPrepareFrom) platform::prepare_pages(p, n * sizeof(T));
    return p;
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const UninitAllocator<T>&, const UninitAllocator<U>&) noexcept {
  return true;
}

// resize() leaves new elements indeterminate; assign(n, v) and the
// initialiser forms still set them.
template <class T>
using FlatArray = std::vector<T, UninitAllocator<T>>;

}  // namespace korvo
