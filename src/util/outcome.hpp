// The result of host work that can fail: a value, or the plain text of what
// went wrong (the text the page or the log shows). `Reply` stays the page's
// own type; this one is for everything before the answer is made.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace norva {

// The failing half of an Outcome, so that `return Failure{text};` reads as
// what it is in a function answering any Outcome<T>.
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only on failure.
  const std::string& error() const { return std::get<1>(state_).text; }
  // Hands the failure on to a caller answering another Outcome.
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Work that answers nothing but success or what failed.
template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Failure failure) : error_(std::move(failure.text)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }
  Failure failure() const { return Failure{error_}; }

 private:
  std::string error_;
  bool ok_ = true;
};

}  // namespace norva
