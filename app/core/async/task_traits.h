#pragma once

#include <QCoroTask>

#include <stop_token>
#include <type_traits>

namespace tarnovella {

template <typename T>
struct TaskTraits;
template <typename T>
struct TaskTraits<QCoro::Task<T>> {
  using Value = T;
};

namespace detail {
// What F gives when called as a factory: with a stop token when it takes one, else with nothing.
template <typename F>
struct FactoryResult {
  using Type = std::invoke_result_t<F>;
};
template <typename F>
requires std::is_invocable_v<F, std::stop_token>
struct FactoryResult<F> {
  using Type = std::invoke_result_t<F, std::stop_token>;
};
}  // namespace detail

// T of the QCoro::Task<T> that the factory F gives (called with nothing, or with a std::stop_token when it takes
// one).
template <typename F>
using FactoryValue = typename TaskTraits<std::remove_cvref_t<typename detail::FactoryResult<F>::Type>>::Value;

}  // namespace tarnovella
