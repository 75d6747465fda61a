#pragma once
// A borrowed callable, for callbacks that run before the call returns (a
// view handing a nested record to its reader): no allocation, no copy of the
// callable, which must outlive the call it is passed to.
//
// Threads: as the callable.
#include <memory>
#include <type_traits>
#include <utility>

namespace sh {

template <typename Sig>
class FunctionRef;

template <typename R, typename... A>
class FunctionRef<R(A...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
        FunctionRef(F&& f)  // NOLINT(google-explicit-constructor): passed as a lambda
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}

    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

}  // namespace sh
