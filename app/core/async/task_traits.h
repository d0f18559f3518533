#pragma once

#include <QCoroTask>

#include <type_traits>

namespace tarnovella {

template <typename T>
struct TaskTraits;
template <typename T>
struct TaskTraits<QCoro::Task<T>> {
  using Value = T;
};

// T of the QCoro::Task<T> that the factory F gives.
template <typename F>
using FactoryValue = typename TaskTraits<std::remove_cvref_t<std::invoke_result_t<F>>>::Value;

}  // namespace tarnovella
