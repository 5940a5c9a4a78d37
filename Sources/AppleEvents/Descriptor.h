#pragma once
// Apple event descriptors as values. A descriptor is a type code plus either
// bytes, a list of descriptors, a record (keyword -> descriptor), or an Apple
// event (attributes and parameters). Object specifiers, ranges, comparisons and
// other structured types are records whose type is not 'reco'. Copies are deep;
// nothing is ever disposed by hand.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Errors.h"
#include "AppleEvents/Expected.h"
#include "AppleEvents/FourCC.h"

namespace corvane {

using Bytes = std::vector<uint8_t>;

namespace DescType {
inline constexpr OSType null = fourCC("null");
inline constexpr OSType wildCard = fourCC("****");
inline constexpr OSType list = fourCC("list");
inline constexpr OSType record = fourCC("reco");
inline constexpr OSType appleEvent = fourCC("aevt");
inline constexpr OSType objectSpecifier = fourCC("obj ");
inline constexpr OSType range = fourCC("rang");
inline constexpr OSType comparison = fourCC("cmpd");
inline constexpr OSType logical = fourCC("logi");
inline constexpr OSType unicodeText = fourCC("utxt");
inline constexpr OSType utf8Text = fourCC("utf8");
inline constexpr OSType charText = fourCC("TEXT");
inline constexpr OSType intlText = fourCC("itxt");
inline constexpr OSType styledText = fourCC("STXT");
inline constexpr OSType utf16External = fourCC("ut16");
inline constexpr OSType alias = fourCC("alis");
inline constexpr OSType fileURL = fourCC("furl");
inline constexpr OSType bookmark = fourCC("bmrk");
inline constexpr OSType fsRef = fourCC("fsrf");
inline constexpr OSType fss = fourCC("fss ");
inline constexpr OSType type = fourCC("type");
inline constexpr OSType enumerated = fourCC("enum");
inline constexpr OSType keyword = fourCC("keyw");
inline constexpr OSType property = fourCC("prop");
inline constexpr OSType absoluteOrdinal = fourCC("abso");
inline constexpr OSType processSerialNumber = fourCC("psn ");
inline constexpr OSType bundleId = fourCC("bund");
inline constexpr OSType kernelProcessId = fourCC("kpid");
inline constexpr OSType applSignature = fourCC("sign");
inline constexpr OSType sInt16 = fourCC("shor");
inline constexpr OSType sInt32 = fourCC("long");
inline constexpr OSType sInt64 = fourCC("comp");
inline constexpr OSType uInt32 = fourCC("magn");
inline constexpr OSType float32 = fourCC("sing");
inline constexpr OSType float64 = fourCC("doub");
inline constexpr OSType boolean = fourCC("bool");
inline constexpr OSType trueValue = fourCC("true");
inline constexpr OSType falseValue = fourCC("fals");
inline constexpr OSType longDateTime = fourCC("ldt ");
inline constexpr OSType data = fourCC("tdta");
inline constexpr OSType script = fourCC("scpt");
inline constexpr OSType currentContainer = fourCC("ccnt");
inline constexpr OSType objectBeingExamined = fourCC("exmn");
}  // namespace DescType

// Keywords of event attributes and of the parameters every event may carry.
namespace Keyword {
inline constexpr OSType directObject = fourCC("----");
inline constexpr OSType eventClass = fourCC("evcl");
inline constexpr OSType eventId = fourCC("evid");
inline constexpr OSType address = fourCC("addr");
inline constexpr OSType returnId = fourCC("rtid");
inline constexpr OSType transactionId = fourCC("tran");
inline constexpr OSType subject = fourCC("subj");
inline constexpr OSType timeout = fourCC("timo");
inline constexpr OSType errorNumber = fourCC("errn");
inline constexpr OSType errorString = fourCC("errs");
}  // namespace Keyword

class Descriptor {
  public:
    // How the descriptor stores its content; the type code alone does not say,
    // since any record may carry a type of its own ('obj ', 'rang', ...).
    enum class Storage : uint8_t { bytes, list, record, event };

    struct Item;

    // The null descriptor: type 'null', no data.
    Descriptor();
    Descriptor(OSType type, std::span<const uint8_t> data);
    Descriptor(OSType type, std::string_view data);
    Descriptor(const Descriptor&);
    Descriptor(Descriptor&&) noexcept;
    Descriptor& operator=(const Descriptor&);
    Descriptor& operator=(Descriptor&&) noexcept;
    ~Descriptor();

    static Descriptor list();
    static Descriptor record(OSType type = DescType::record);
    // An Apple event with the attributes every event carries: class, id,
    // address, return id (-1: to be generated) and transaction (0: any).
    static Descriptor appleEvent(OSType eventClass, OSType eventId, const Descriptor& address,
                                 int16_t returnId = -1, int32_t transactionId = 0);

    // An Apple event without any attribute, for readers that restore them.
    static Descriptor bareEvent();

    // Convenience constructors for plain values.
    static Descriptor text(std::string_view utf8);      // 'utxt', UTF-16 in native order
    static Descriptor utf8(std::string_view utf8);      // 'utf8'
    static Descriptor integer(int32_t value);           // 'long'
    static Descriptor real(double value);               // 'doub'
    static Descriptor boolean(bool value);              // 'bool'
    static Descriptor code(OSType type, OSType value);  // 'type', 'enum', 'prop', 'abso', ... holding a code
    static Descriptor fileURL(std::string_view url);    // 'furl' holding the URL text
    static Descriptor bundleId(std::string_view id);    // 'bund' address
    static Descriptor processId(int32_t pid);           // 'kpid' address
    static Descriptor serialNumber(uint32_t high, uint32_t low);  // 'psn ' address

    OSType type() const { return type_; }
    Storage storage() const { return storage_; }
    bool isNull() const { return type_ == DescType::null && storage_ == Storage::bytes; }
    bool isList() const { return storage_ == Storage::list; }
    // The record test: any descriptor stored as keyword-value pairs (a record
    // of any type, an object specifier), not an Apple event.
    bool isRecord() const { return storage_ == Storage::record; }
    bool isAppleEvent() const { return storage_ == Storage::event; }

    // Bytes of a plain descriptor; empty for the structured kinds.
    const Bytes& data() const { return data_; }
    size_t dataSize() const { return data_.size(); }
    // Changes the type code of a plain descriptor or record in place.
    void retype(OSType type) { type_ = type; }

    // Items of a list, a record or an event's parameters.
    Expected<long> count() const;
    // The n-th item (1-based) with its keyword (0 for list items), coerced.
    Expected<Item> nth(long index, OSType desiredType = DescType::wildCard) const;
    const std::vector<Item>& items() const { return items_; }
    const std::vector<Item>& attributes() const { return attributes_; }
    // Room for more items (of a list, a record or an event's parameters)
    // or attributes, for a reader that knows how many follow.
    void reserveItems(size_t more);
    void reserveAttributes(size_t more);
    OSStatus append(Descriptor item);              // lists only
    OSStatus putNth(long index, Descriptor item);  // lists only; index count()+1 appends

    // Keyed items of a record, or parameters of an event.
    Expected<Descriptor> get(OSType key, OSType desiredType = DescType::wildCard) const;
    const Descriptor* find(OSType key) const;  // no copy, no coercion
    OSStatus put(OSType key, Descriptor value);
    OSStatus remove(OSType key);

    // Attributes of an Apple event.
    Expected<Descriptor> attribute(OSType key, OSType desiredType = DescType::wildCard) const;
    OSStatus putAttribute(OSType key, Descriptor value);

    // A copy coerced to another type (see Coercion.cpp for what converts).
    Expected<Descriptor> coerced(OSType desiredType) const;

    bool operator==(const Descriptor& other) const;

  private:
    OSType type_;
    Storage storage_;
    Bytes data_;
    std::vector<Item> items_;
    std::vector<Item> attributes_;
};

struct Descriptor::Item {
    OSType key = 0;
    Descriptor value;
    bool operator==(const Item&) const = default;
};

// Reads a descriptor's data as a fixed-size value in native byte order.
template <class T>
std::optional<T> dataAs(const Descriptor& d) {
    if (d.storage() != Descriptor::Storage::bytes || d.dataSize() != sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, d.data().data(), sizeof(T));
    return value;
}

// Bytes decoded as UTF-8, invalid sequences replaced by U+FFFD.
std::string decodeUTF8(std::span<const uint8_t> bytes);

// The text of a descriptor coerced to 'utf8', or nothing when it is not text
// (or anything that coerces to text).
std::optional<std::string> textOf(const Descriptor& d);

}  // namespace corvane
