#pragma once

#include <memory>
#include <utility>

namespace Orx::Streaming {

// A callable for scheduler tasks and signal slots that may outlive their
// object: it holds the object weakly and calls f(object, args...) only while
// the object still lives; afterwards it does nothing.
template <class T, class F>
auto BindWeak(std::weak_ptr<T> weak, F f) {
  return [weak = std::move(weak), f = std::move(f)](auto&&... args) {
    if (std::shared_ptr<T> self = weak.lock()) f(*self, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace Orx::Streaming
