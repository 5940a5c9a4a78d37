#include "OsaFilter/StartItems.h"

#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/Text.h"

namespace corvane::StartItems {

namespace {

// Descriptors nested deeper than this are not searched: the event refuses.
constexpr int deepestLevel = 31;

// A code a 'type' descriptor holds, read only when it is exactly four bytes.
std::optional<OSType> codeOf(const Descriptor& d) {
    if (d.storage() != Descriptor::Storage::bytes || d.dataSize() != 4) return std::nullopt;
    return dataAs<OSType>(d);
}

}  // namespace

const std::unordered_set<OSType>& starting() {
    static const std::unordered_set<OSType> table = {fourCC("logi"), fourCC("foac"), fourCC("scpt")};
    return table;
}

bool refuses(const Descriptor& event, std::optional<std::string_view> bundleId, OSType eventClass,
             OSType eventId) {
    if (!bundleId || EventPair{eventClass, eventId} != make) return false;
    if (LowerKey(*bundleId).view() != "com.apple.systemevents") return false;
    // `make login item at end …` without `new` names the class in the direct
    // parameter; System Events makes it all the same.
    if (const auto direct = event.get(Keyword::directObject)) {
        if (directNames(*direct, 0)) return true;
    } else if (direct.error() != AEError::descNotFound) {
        return true;
    }
    const auto newClass = event.get(classKey, DescType::type);
    if (newClass) {
        const auto code = codeOf(*newClass);
        return !code || starting().contains(*code);
    }
    if (newClass.error() == AEError::descNotFound) return classlessMakeNamesAStartItem(event);
    return true;
}

bool classlessMakeNamesAStartItem(const Descriptor& event) {
    for (int place = 0; place < 3; ++place) {
        const auto found = place == 0   ? event.get(insertionKey)
                           : place == 1 ? event.get(propertiesKey)
                                        : event.attribute(Keyword::subject);
        if (!found) {
            if (found.error() == AEError::descNotFound) continue;
            return true;
        }
        if (names(*found, 0)) return true;
    }
    return false;
}

bool directNames(const Descriptor& descriptor, int depth) {
    if (depth > deepestLevel) return true;
    if (descriptor.type() == DescType::type) {
        const auto code = codeOf(descriptor);
        return !code || starting().contains(*code);
    }
    if (descriptor.type() == DescType::objectSpecifier && descriptor.isRecord()) {
        const auto wanted = descriptor.get(SpecifierKey::want, DescType::type);
        if (!wanted) return true;
        const auto code = codeOf(*wanted);
        if (!code || starting().contains(*code)) return true;
        const Descriptor* container = descriptor.find(SpecifierKey::from);
        return container != nullptr && directNames(*container, depth + 1);
    }
    if (!descriptor.isList()) return false;
    for (const Descriptor::Item& item : descriptor.items())
        if (directNames(item.value, depth + 1)) return true;
    return false;
}

bool names(const Descriptor& descriptor, int depth) {
    if (depth > deepestLevel) return true;
    if (descriptor.type() == DescType::type) {
        // A class code that cannot be read is doubt, and doubt refuses.
        const auto code = codeOf(descriptor);
        return !code || starting().contains(*code);
    }
    // Lists are searched as they are; anything else only as a record.
    if (!descriptor.isList() && !descriptor.isRecord()) return false;
    for (const Descriptor::Item& item : descriptor.items())
        if (names(item.value, depth + 1)) return true;
    return false;
}

}  // namespace corvane::StartItems
