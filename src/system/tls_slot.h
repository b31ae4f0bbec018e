#pragma once
// One value per thread in a thread-local slot allocated with the object.
#include <cstdint>
#include <type_traits>

#include "posix/os_types.h"

namespace quorvel {

class TlsSlot {
 public:
  TlsSlot();   // the slot is invalid when none could be allocated
  ~TlsSlot();  // frees a valid slot
  TlsSlot(const TlsSlot&) = delete;
  TlsSlot& operator=(const TlsSlot&) = delete;

  bool IsValidTLSData() const;
  // Stores the pointer for the calling thread; false for an invalid slot or
  // when the system refuses.
  bool SetTlsValue(void* value);
  // The calling thread's pointer; null when invalid or never stored.
  void* GetTlsValue() const;

 private:
  int InitTLSData();
  int CleanUpTLSData();

  OSTLSDATA data_;
};

// A TlsSlot holding a small value (integer or pointer) per thread; 0 on a
// thread that never stored one.
template <typename T>
class TlsValue : public TlsSlot {
  static_assert(std::is_integral_v<T> || std::is_pointer_v<T>, "a slot holds integers or pointers");
  static_assert(sizeof(T) <= sizeof(void*), "the value must fit a pointer");

 public:
  bool SetTlsValue(T value) {
    return TlsSlot::SetTlsValue(reinterpret_cast<void*>(static_cast<std::uintptr_t>(ToBits(value))));
  }
  T GetTlsValue() const {
    return FromBits(reinterpret_cast<std::uintptr_t>(TlsSlot::GetTlsValue()));
  }

 private:
  static std::uintptr_t ToBits(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<std::uintptr_t>(value);
    } else {
      return static_cast<std::uintptr_t>(value);
    }
  }
  static T FromBits(std::uintptr_t bits) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(bits);
    } else {
      return static_cast<T>(bits);
    }
  }
};

}  // namespace quorvel
