/*
 * Builds, reads and changes the tree of values that represents Apple event data, and decodes its
 * text. The storage kind, set by the constructors and factories, decides which operations apply:
 * keyed access needs a record or event, indexed reading needs anything but plain bytes, and
 * attributes exist on events alone. An operation on the wrong kind returns an error or null and
 * changes nothing. Getters that take a desired type find the stored item first and then pass it
 * through coerced(), so they can fail either because the item is absent or because it does not
 * convert.
 */
#include "AppleEvents/Descriptor.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace corvane {

Descriptor::Descriptor() : type_(DescType::null), storage_(Storage::bytes) {}

// The bytes are copied, so the span may point at a local or a parameter, as it does in the
// factories below.
Descriptor::Descriptor(OSType type, std::span<const uint8_t> data)
    : type_(type), storage_(Storage::bytes), data_(data.begin(), data.end()) {}

Descriptor::Descriptor(OSType type, std::string_view data)
    : type_(type), storage_(Storage::bytes), data_(data.begin(), data.end()) {}

// These are defaulted here and not in the class because the vectors hold Item, which contains a
// Descriptor by value and is complete only after the class is.
Descriptor::Descriptor(const Descriptor&) = default;
Descriptor::Descriptor(Descriptor&&) noexcept = default;
Descriptor& Descriptor::operator=(const Descriptor&) = default;
Descriptor& Descriptor::operator=(Descriptor&&) noexcept = default;
Descriptor::~Descriptor() = default;

Descriptor Descriptor::list() {
    Descriptor d;
    d.type_ = DescType::list;
    d.storage_ = Storage::list;
    return d;
}

Descriptor Descriptor::record(OSType type) {
    Descriptor d;
    d.type_ = type;
    d.storage_ = Storage::record;
    return d;
}

Descriptor Descriptor::bareEvent() {
    Descriptor d;
    d.type_ = DescType::appleEvent;
    d.storage_ = Storage::event;
    return d;
}

Descriptor Descriptor::appleEvent(OSType eventClass, OSType eventId, const Descriptor& address,
                                  int16_t returnId, int32_t transactionId) {
    // The event storage must be in place before the first putAttribute, which refuses other kinds;
    // their statuses can be ignored for that reason.
    Descriptor d = bareEvent();
    d.putAttribute(Keyword::eventClass, code(DescType::type, eventClass));
    d.putAttribute(Keyword::eventId, code(DescType::type, eventId));
    d.putAttribute(Keyword::address, address);
    d.putAttribute(Keyword::returnId,
                   Descriptor(DescType::sInt16, std::span(reinterpret_cast<const uint8_t*>(&returnId), 2)));
    d.putAttribute(
        Keyword::transactionId,
        Descriptor(DescType::sInt32, std::span(reinterpret_cast<const uint8_t*>(&transactionId), 4)));
    return d;
}

namespace {
// The size of T becomes the data size, and dataAs later demands exactly that size, so each factory
// must pass the width its type code stands for.
template <class T>
Descriptor plain(OSType type, T value) {
    return Descriptor(type, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof value));
}
}  // namespace

Descriptor Descriptor::text(std::string_view utf8) {
    // UTF-8 to UTF-16 cannot fail: invalid input becomes U+FFFD.
    auto unicode = Descriptor(DescType::utf8Text, utf8).coerced(DescType::unicodeText);
    return unicode ? std::move(*unicode) : Descriptor(DescType::unicodeText, std::string_view{});
}
Descriptor Descriptor::utf8(std::string_view utf8) {
    return Descriptor(DescType::utf8Text, utf8);
}
Descriptor Descriptor::integer(int32_t value) {
    return plain(DescType::sInt32, value);
}
Descriptor Descriptor::real(double value) {
    return plain(DescType::float64, value);
}
Descriptor Descriptor::boolean(bool value) {
    // The cast fixes the data at one byte, the width numberOf reads for 'bool'.
    return plain(DescType::boolean, static_cast<uint8_t>(value));
}
Descriptor Descriptor::code(OSType type, OSType value) {
    return plain(type, value);
}
Descriptor Descriptor::fileURL(std::string_view url) {
    return Descriptor(DescType::fileURL, url);
}
Descriptor Descriptor::bundleId(std::string_view id) {
    return Descriptor(DescType::bundleId, id);
}
Descriptor Descriptor::processId(int32_t pid) {
    return plain(DescType::kernelProcessId, pid);
}
Descriptor Descriptor::serialNumber(uint32_t high, uint32_t low) {
    uint32_t words[2] = {high, low};
    return Descriptor(DescType::processSerialNumber, std::span(reinterpret_cast<const uint8_t*>(words), 8));
}

// For an event this counts the parameters and not the attributes. An empty list gives 0, while
// plain bytes give an error.
Expected<long> Descriptor::count() const {
    if (storage_ == Storage::bytes) return Expected<long>::failure(AEError::wrongDataType);
    return static_cast<long>(items_.size());
}

Expected<Descriptor::Item> Descriptor::nth(long index, OSType desiredType) const {
    if (storage_ == Storage::bytes) return Expected<Item>::failure(AEError::wrongDataType);
    // Valid indexes run from 1 to the item count, so 0 is refused, and an empty list refuses every
    // index. The subtraction below relies on this test.
    if (index < 1 || index > static_cast<long>(items_.size()))
        return Expected<Item>::failure(AEError::illegalIndex);
    const Item& item = items_[static_cast<size_t>(index - 1)];
    auto value = item.value.coerced(desiredType);
    if (!value) return Expected<Item>::failure(value.error());
    return Item{item.key, std::move(*value)};
}

void Descriptor::reserveItems(size_t more) {
    // The argument is added to what is already held, since reserve() takes a total.
    items_.reserve(items_.size() + more);
}

void Descriptor::reserveAttributes(size_t more) {
    attributes_.reserve(attributes_.size() + more);
}

OSStatus Descriptor::append(Descriptor item) {
    if (storage_ != Storage::list) return AEError::wrongDataType;
    items_.push_back(Item{0, std::move(item)});
    return AEError::noErr;
}

OSStatus Descriptor::putNth(long index, Descriptor item) {
    if (storage_ != Storage::list) return AEError::wrongDataType;
    // One past the end is allowed and appends: with two items, index 3 adds a third and index 4 is
    // refused.
    if (index < 1 || index > static_cast<long>(items_.size()) + 1) return AEError::illegalIndex;
    if (index == static_cast<long>(items_.size()) + 1) return append(std::move(item));
    items_[static_cast<size_t>(index - 1)].value = std::move(item);
    return AEError::noErr;
}

// The pointer refers into items_, so adding or removing items, or destroying this descriptor, can
// leave it dangling. Null means either a missing key or a kind without keys; get() tells the two
// apart.
const Descriptor* Descriptor::find(OSType key) const {
    if (storage_ != Storage::record && storage_ != Storage::event) return nullptr;
    for (const Item& item : items_)
        if (item.key == key) return &item.value;
    return nullptr;
}

Expected<Descriptor> Descriptor::get(OSType key, OSType desiredType) const {
    if (storage_ != Storage::record && storage_ != Storage::event)
        return Expected<Descriptor>::failure(AEError::wrongDataType);
    const Descriptor* found = find(key);
    if (!found) return Expected<Descriptor>::failure(AEError::descNotFound);
    return found->coerced(desiredType);
}

OSStatus Descriptor::put(OSType key, Descriptor value) {
    if (storage_ != Storage::record && storage_ != Storage::event) return AEError::wrongDataType;
    // Replacing in place keeps a key unique and leaves it at its position, which matters because
    // nth() and operator== depend on the order.
    for (Item& item : items_) {
        if (item.key == key) {
            item.value = std::move(value);
            return AEError::noErr;
        }
    }
    items_.push_back(Item{key, std::move(value)});
    return AEError::noErr;
}

OSStatus Descriptor::remove(OSType key) {
    if (storage_ != Storage::record && storage_ != Storage::event) return AEError::wrongDataType;
    auto it = std::find_if(items_.begin(), items_.end(), [key](const Item& i) { return i.key == key; });
    if (it == items_.end()) return AEError::descNotFound;
    items_.erase(it);
    return AEError::noErr;
}

// Attributes are kept apart from parameters, so the same keyword may hold one value here and
// another in get().
Expected<Descriptor> Descriptor::attribute(OSType key, OSType desiredType) const {
    if (storage_ != Storage::event) return Expected<Descriptor>::failure(AEError::notAppleEvent);
    for (const Item& item : attributes_)
        if (item.key == key) return item.value.coerced(desiredType);
    return Expected<Descriptor>::failure(AEError::descNotFound);
}

OSStatus Descriptor::putAttribute(OSType key, Descriptor value) {
    if (storage_ != Storage::event) return AEError::notAppleEvent;
    for (Item& item : attributes_) {
        if (item.key == key) {
            item.value = std::move(value);
            return AEError::noErr;
        }
    }
    attributes_.push_back(Item{key, std::move(value)});
    return AEError::noErr;
}

// Compares contents exactly and in order, without coercion. integer(1) differs from real(1), and
// two records with the same keys put in a different order are unequal.
bool Descriptor::operator==(const Descriptor& other) const {
    return type_ == other.type_ && storage_ == other.storage_ && data_ == other.data_ &&
           items_ == other.items_ && attributes_ == other.attributes_;
}

std::string decodeUTF8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = bytes.data();
    // U8_NEXT indexes with int32_t, so at most INT32_MAX bytes are read.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one character or one malformed sequence and sets c negative for the latter.
        // The bytes 41 FF 42 thus give "A", U+FFFD and "B"; a zero byte is a valid character and
        // is kept.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(s + start), static_cast<size_t>(i - start));
        }
    }
    return out;
}

std::string text(OSType code) {
    // Shifting takes the high byte first on any host, so 0x666F6F20 gives "foo ". A byte that is
    // not valid UTF-8 is replaced, and the result may then be longer than four bytes.
    const uint8_t bytes[4] = {static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                              static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return decodeUTF8(bytes);
}

std::optional<std::string> textOf(const Descriptor& d) {
    auto text = d.coerced(DescType::utf8Text);
    if (!text) return std::nullopt;
    // A descriptor that is already 'utf8' comes back from coerced() unchanged, malformed bytes
    // included, so it is decoded here to keep the promise of valid UTF-8.
    return decodeUTF8(text->data());
}

}  // namespace corvane
