#pragma once
// Result codes of the Apple Event Manager and the scripting component, as the
// platform numbers them. Callers compare against these names, never literals.

#include <cstdint>

namespace corvane {

using OSStatus = int32_t;

namespace AEError {
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus userCanceled = -128;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus fileNotFound = -43;
inline constexpr OSStatus eofErr = -39;
inline constexpr OSStatus permErr = -54;
inline constexpr OSStatus procNotFound = -600;
inline constexpr OSStatus coercionFail = -1700;
inline constexpr OSStatus descNotFound = -1701;
inline constexpr OSStatus corruptData = -1702;
inline constexpr OSStatus wrongDataType = -1703;
inline constexpr OSStatus notAEDesc = -1704;
inline constexpr OSStatus badListItem = -1705;
inline constexpr OSStatus newerVersion = -1706;
inline constexpr OSStatus notAppleEvent = -1707;
inline constexpr OSStatus eventNotHandled = -1708;
inline constexpr OSStatus timeout = -1712;
inline constexpr OSStatus noUserInteraction = -1713;
inline constexpr OSStatus illegalIndex = -1719;
inline constexpr OSStatus cantGetReference = -1728;
inline constexpr OSStatus eventNotPermitted = -1743;
inline constexpr OSStatus eventWouldRequireUserConsent = -1744;
inline constexpr OSStatus accessDenied = -5000;
inline constexpr OSStatus eventFailed = -10000;
}  // namespace AEError

}  // namespace corvane
