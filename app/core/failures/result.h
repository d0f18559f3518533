#pragma once

#include "core/async/unit.h"
#include "core/failures/failures.h"

#include <QString>

#include <concepts>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnovella {

// Either a Failure (left) or the operation's value (right): the result of every repository and data-source
// operation. Result<void> holds Unit on the right. Results compare by side and value (failures by identity).
//
// Our own type rather than std::expected: QCoro 0.8 with g++ 12 cannot hold std::expected<T, E> in a task
// when T can be made from nullptr. Inside a task, `co_return someFailure;` and `co_return value;` work;
// give values that need a second conversion their exact type (`co_return std::optional<X>{}`, not nullopt).
template <typename T>
class Result {
 public:
  using Value = ValueOf<T>;

  // Left: any failure kind converts.
  Result(Failure failure) : v_(std::in_place_index<0>, std::move(failure)) {}
  Result(ServerFailure failure) : v_(std::in_place_index<0>, Failure(std::move(failure))) {}
  Result(ValidationFailure failure) : v_(std::in_place_index<0>, Failure(std::move(failure))) {}
  // Right.
  Result(Value value) : v_(std::in_place_index<1>, std::move(value)) {}

  static Result fromFailure(Failure failure) { return Result(std::move(failure)); }
  static Result fromValue(Value value) { return Result(std::move(value)); }
  static Result success() requires std::is_void_v<T> { return Result(Unit{}); }

  bool isLeft() const { return v_.index() == 0; }
  bool isRight() const { return v_.index() == 1; }

  // The failure / the value; taking the wrong side throws std::logic_error (a programming error).
  const Failure& left() const {
    if (!isLeft()) {
      throw std::logic_error("Result::left() on a right result");
    }
    return std::get<0>(v_);
  }
  const Value& right() const& {
    if (!isRight()) {
      throw std::logic_error("Result::right() on a left result: " + left().message().toStdString());
    }
    return std::get<1>(v_);
  }
  Value& right() & {
    if (!isRight()) {
      throw std::logic_error("Result::right() on a left result: " + left().message().toStdString());
    }
    return std::get<1>(v_);
  }
  Value right() && { return std::move(static_cast<Result&>(*this).right()); }
  // The value, or `fallback` for a failure.
  Value rightOr(Value fallback) const { return isRight() ? std::get<1>(v_) : std::move(fallback); }

  // One function per side, one value out: fold([](const Failure &f) {...}, [](const Value &v) {...}).
  template <typename OnLeft, typename OnRight>
  auto fold(OnLeft&& onLeft, OnRight&& onRight) const {
    if (isLeft()) {
      return std::forward<OnLeft>(onLeft)(std::get<0>(v_));
    }
    return std::forward<OnRight>(onRight)(std::get<1>(v_));
  }

  bool operator==(const Result& other) const requires std::equality_comparable<Value> { return v_ == other.v_; }

 private:
  std::variant<Failure, Value> v_;
};

}  // namespace tarnovella
