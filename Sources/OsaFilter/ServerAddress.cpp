/*
 * Recognises events that open a server address. opens takes the URL text out of the event, and
 * isServer compares what stands before its first colon with a fixed table of lower-case schemes.
 */
#include "OsaFilter/ServerAddress.h"

#include <unordered_set>

#include "OsaFilter/PathReading.h"
#include "OsaFilter/Text.h"

namespace corvane::ServerAddress {

namespace {

const std::unordered_set<std::string_view>& schemes() {
    static const std::unordered_set<std::string_view> table = {"afp", "smb",  "cifs", "nfs",
                                                               "ftp", "ftps", "vnc"};
    return table;
}

}  // namespace

bool opens(const Descriptor& event, OSType eventClass, OSType eventId) {
    if (eventClass != urlOpen || eventId != urlOpen) return false;
    const auto url = event.get(Keyword::directObject, DescType::utf8Text);
    if (!url) return url.error() != AEError::descNotFound;
    const auto data = ClosedFiles::bytes(*url);
    if (!data) return true;
    return isServer(decodeUTF8(*data));
}

bool isServer(std::string_view text) {
    const std::string_view trimmedText = trimmed(text);
    const size_t colon = trimmedText.find(':');
    if (colon == std::string_view::npos) return false;
    const LowerKey scheme(trimmedText.substr(0, colon));
    return schemes().contains(scheme.view());
}

}  // namespace corvane::ServerAddress
