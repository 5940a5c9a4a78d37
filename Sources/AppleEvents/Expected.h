#pragma once
// A value or the platform result code that explains why there is none.

#include <cassert>
#include <utility>
#include <variant>

#include "AppleEvents/Errors.h"

namespace corvane {

template <class T>
class Expected {
  public:
    Expected(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
    static Expected failure(OSStatus error) {
        Expected e;
        e.state_ = error;
        return e;
    }

    bool has_value() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const& { return std::get<T>(state_); }
    T& operator*() & { return std::get<T>(state_); }
    T&& operator*() && { return std::get<T>(std::move(state_)); }
    const T* operator->() const { return &std::get<T>(state_); }
    T* operator->() { return &std::get<T>(state_); }
    // The result code; noErr when there is a value.
    OSStatus error() const { return has_value() ? AEError::noErr : std::get<OSStatus>(state_); }

  private:
    Expected() = default;
    std::variant<T, OSStatus> state_;
};

}  // namespace corvane
