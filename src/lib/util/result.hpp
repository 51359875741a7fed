#pragma once
// Errors as values. The host is built with GCC (C++23, std::expected); the fuzz targets are
// built with clang 14, whose front end cannot instantiate libstdc++'s <expected>, so there the
// same names come from a small stand-in with the subset of the interface we use.

#include <string>
#include <utility>

#if defined(__cpp_concepts) && __cpp_concepts >= 202002L && __has_include(<expected>)
#include <expected>
namespace torvex {
template <class T, class E = std::string>
using Result = std::expected<T, E>;
using std::unexpected;
}  // namespace torvex
#else
#include <variant>
namespace torvex {
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E = std::string>
class Result {
 public:
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
  Result(U&& v) requires std::is_constructible_v<T, U&&> : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  Result(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(unexpected<G> u) : err_(std::move(u).error()), ok_(false) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  const E& error() const { return err_; }

 private:
  E err_{};
  bool ok_ = true;
};
}  // namespace torvex
#endif

namespace torvex {
using Error = std::string;
// Shorthand for the failing side: `return fail("what went wrong");`
inline unexpected<std::string> fail(std::string message) { return unexpected<std::string>(std::move(message)); }
}  // namespace torvex
