#pragma once
// AppleScript's error numbers and the standard texts that go with them.

#include <cstdint>
#include <string>

#include "AppleEvents/Errors.h"

namespace corvane::Scripting {

namespace ErrorNumber {
inline constexpr int32_t syntaxExpected = -2741;     // Expected ... but found ...
inline constexpr int32_t syntaxCantGoAfter = -2740;  // A ... can't go after this ...
inline constexpr int32_t generic = -2700;            // `error "text"` without a number
inline constexpr int32_t divideByZero = -2701;
inline constexpr int32_t stackOverflow = -2706;
inline constexpr int32_t undefinedVariable = -2753;
inline constexpr int32_t wrongParameterCount = -1721;
inline constexpr int32_t cantSet = -10006;
inline constexpr int32_t outOfMemory = -108;
inline constexpr int32_t fileNotFound = AEError::fileNotFound;
inline constexpr int32_t endOfFile = AEError::eofErr;
inline constexpr int32_t ioError = -36;
inline constexpr int32_t accessDenied = AEError::accessDenied;
inline constexpr int32_t permission = AEError::permErr;
inline constexpr int32_t cantMakeInto = AEError::coercionFail;
inline constexpr int32_t cantGet = AEError::cantGetReference;
inline constexpr int32_t notHandled = AEError::eventNotHandled;
inline constexpr int32_t notPermitted = AEError::eventNotPermitted;
inline constexpr int32_t userCanceled = AEError::userCanceled;
inline constexpr int32_t timedOut = AEError::timeout;
inline constexpr int32_t noUserInteraction = AEError::noUserInteraction;
inline constexpr int32_t procNotFound = AEError::procNotFound;
}  // namespace ErrorNumber

// The language's own short text for an error number, as used when an
// application's reply carries a number without a text.
std::string standardMessage(int32_t number);

}  // namespace corvane::Scripting
