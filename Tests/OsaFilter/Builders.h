#pragma once
// Builders that keep each row of a test table to one line: events, file
// lists, object specifiers and refusal records.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "AppleEvents/Descriptor.h"
#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/Answers.h"

namespace corvane::testing {

// An event of class/id addressed to an application by bundle identifier.
inline Descriptor makeEvent(std::string_view eventClass, std::string_view eventId,
                            std::string_view bundleId = "com.apple.finder") {
    return Descriptor::appleEvent(fourCC(eventClass), fourCC(eventId), Descriptor::bundleId(bundleId));
}

// An event the script addresses to its own process.
inline Descriptor makeOwnEvent(std::string_view eventClass, std::string_view eventId) {
    return Descriptor::appleEvent(fourCC(eventClass), fourCC(eventId), Descriptor::serialNumber(0, 2));
}

// The event with one more parameter.
inline Descriptor with(Descriptor event, std::string_view key, Descriptor value) {
    event.put(fourCC(key), std::move(value));
    return event;
}

inline Descriptor withAttribute(Descriptor event, std::string_view key, Descriptor value) {
    event.putAttribute(fourCC(key), std::move(value));
    return event;
}

inline Descriptor typeCode(std::string_view code) {
    return Descriptor::code(DescType::type, fourCC(code));
}

// A list of 'furl' descriptors, one per path.
inline Descriptor makeFileList(std::initializer_list<std::string> paths) {
    Descriptor list = Descriptor::list();
    for (const std::string& path : paths) list.append(fileURLFor(path));
    return list;
}

inline Descriptor makeList(std::initializer_list<Descriptor> items) {
    Descriptor list = Descriptor::list();
    for (const Descriptor& item : items) list.append(item);
    return list;
}

inline Descriptor makeRecord(std::initializer_list<std::pair<std::string_view, Descriptor>> fields) {
    Descriptor record = Descriptor::record();
    for (const auto& [key, value] : fields) record.put(fourCC(key), value);
    return record;
}

// An object specifier; the null container means the application itself.
inline Descriptor makeSpecifier(std::string_view wantClass, std::string_view keyForm, Descriptor keyData,
                                Descriptor container = Descriptor()) {
    return makeObjectSpecifier(fourCC(wantClass), std::move(container), fourCC(keyForm), std::move(keyData));
}

// `item` wrapped in `levels` lists, one inside the other.
inline Descriptor nestedInLists(Descriptor item, int levels) {
    for (int n = 0; n < levels; ++n) item = makeList({item});
    return item;
}

inline RefusedEvent refusedEvent(std::string_view eventClass, std::string_view eventId,
                                 std::optional<std::string> bundleId = std::nullopt, bool server = false) {
    return RefusedEvent{std::move(bundleId), std::string(eventClass), std::string(eventId), server};
}

}  // namespace corvane::testing
