#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Wraps `f` so that it holds its object (given as a weak or a shared pointer)
// only weakly: called with some arguments, it calls f(object, arguments...)
// while the object lives, and otherwise does nothing and returns a default
// value. Tasks and callbacks that
// may outlive their object are built with it, so a destroyed object ignores
// late work and nothing queued keeps its owner alive.
template <class T, class F>
auto BindWeak(std::weak_ptr<T> weak, F&& f) {
  return [weak = std::move(weak), f = std::forward<F>(f)](auto&&... args) mutable {
    using Result = std::invoke_result_t<F&, T&, decltype(args)...>;
    if (std::shared_ptr<T> strong = weak.lock()) return std::invoke(f, *strong, std::forward<decltype(args)>(args)...);
    if constexpr (!std::is_void_v<Result>) return Result{};
  };
}

template <class T, class F>
auto BindWeak(const std::shared_ptr<T>& object, F&& f) {
  return BindWeak(std::weak_ptr<T>(object), std::forward<F>(f));
}
