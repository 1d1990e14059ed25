// One owner for every handle the host opens: a descriptor, a GLib or GObject
// pointer, a statement of a database. It is released exactly once, on every
// way out of the scope that holds it.
#pragma once

#include <type_traits>
#include <utility>

namespace norva {

// `Release` is called with the held value unless it equals `Empty`.
template <class T, auto Release, T Empty = T{}>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T value) : value_(value) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  T get() const { return value_; }
  T operator->() const requires std::is_pointer_v<T> { return value_; }
  explicit operator bool() const { return value_ != Empty; }
  // Gives the value up without releasing it.
  T release() { return std::exchange(value_, Empty); }
  void reset(T value = Empty) {
    T old = std::exchange(value_, value);
    if (old != Empty) Release(old);
  }

 private:
  T value_ = Empty;
};

}  // namespace norva
