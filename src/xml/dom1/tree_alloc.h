#pragma once
// Node allocation for the create and copy operations, which answer null
// rather than throw when memory runs out.
#include <new>
#include <utility>

namespace quorvel::xml::dom1 {

template <typename T, typename... Args>
T* NewNode(Args&&... args) {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the caller reports null
  }
}

}  // namespace quorvel::xml::dom1
