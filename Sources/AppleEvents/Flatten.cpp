/*
 * Turns a descriptor tree into one framed byte buffer and back, and answers questions about a
 * framed event without building it. Writing recurses through writeNode. Reading goes through a
 * Reader, a cursor that either builds descriptors or just steps over them, with the same bounds in
 * both modes. FlatEvent makes the stepping walk once, keeps the spans of the attribute and
 * parameter nodes, and lets later lookups scan those spans.
 */
#include "AppleEvents/Flatten.h"

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

constexpr uint8_t magic[4] = {'C', 'V', 'A', 'E'};
constexpr uint8_t version = 1;
// The smallest node: type, storage and a length or count.
constexpr size_t minNodeSize = 9;
// A four-byte key before the smallest node, so 13 bytes. Dividing the bytes left by this gives the
// most entries a count can truthfully claim.
constexpr size_t minKeyedNodeSize = 4 + minNodeSize;

void put32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

bool writeNode(Bytes& out, const Descriptor& d, int depth);

// Writes the count and then key and node pairs, the shape shared by records and by both halves of
// an event. Values sit one level below their owner, hence the depth plus one.
bool writeKeyed(Bytes& out, const std::vector<Descriptor::Item>& items, int depth) {
    put32(out, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        put32(out, item.key);
        if (!writeNode(out, item.value, depth + 1)) return false;
    }
    return true;
}

bool writeNode(Bytes& out, const Descriptor& d, int depth) {
    // Tested on entry to each node, so a very wide or deep tree stops early instead of being
    // written out in full. A single node can still carry the buffer past the limit, which is why
    // flatten tests the final size again.
    if (depth > maxFlattenedDepth || out.size() > maxFlattenedSize) return false;
    put32(out, d.type());
    // The enum's numeric value goes into the buffer, and Reader switches on the literals 0 to 3,
    // so reordering the enum would break the format.
    out.push_back(static_cast<uint8_t>(d.storage()));
    switch (d.storage()) {
        case Descriptor::Storage::bytes:
            // Checked before the length is narrowed to 32 bits and before the data is copied.
            if (d.dataSize() > maxFlattenedSize) return false;
            put32(out, static_cast<uint32_t>(d.dataSize()));
            out.insert(out.end(), d.data().begin(), d.data().end());
            return true;
        case Descriptor::Storage::list:
            put32(out, static_cast<uint32_t>(d.items().size()));
            for (const auto& item : d.items())
                if (!writeNode(out, item.value, depth + 1)) return false;
            return true;
        case Descriptor::Storage::record:
            return writeKeyed(out, d.items(), depth);
        case Descriptor::Storage::event:
            // Attributes must come first: readAttributes relies on reaching them without walking
            // the parameters.
            return writeKeyed(out, d.attributes(), depth) && writeKeyed(out, d.items(), depth);
    }
    return false;
}

// A forward cursor over borrowed bytes. Each read checks what remains before it moves, so the
// offset never passes the end and the subtraction in remaining() cannot wrap. Copying a Reader
// copies only the span and the offset, which makes a cheap way to look ahead.
class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

    std::optional<uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        const uint8_t* p = bytes_.data() + offset_;
        offset_ += 4;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[offset_++];
    }
    std::optional<std::span<const uint8_t>> take(size_t n) {
        // Comparing with what remains, instead of adding n to the offset, avoids overflow for a
        // huge length.
        if (remaining() < n) return std::nullopt;
        auto piece = bytes_.subspan(offset_, n);
        offset_ += n;
        return piece;
    }

    std::optional<Descriptor> node(int depth) {
        if (depth > maxFlattenedDepth) return std::nullopt;
        auto type = u32();
        auto storage = u8();
        auto count = u32();
        // The three reads are tested together; a short buffer leaves at least one of them empty
        // and the node is refused.
        if (!type || !storage || !count) return std::nullopt;
        switch (*storage) {
            case 0: {
                auto data = take(*count);
                if (!data) return std::nullopt;
                return Descriptor(*type, *data);
            }
            case 1: {
                // Each item needs at least 9 bytes, so with 20 bytes left a count of 3 is refused.
                // This comes before reserveItems, so a forged count cannot request a huge
                // allocation.
                if (*count > remaining() / minNodeSize) return std::nullopt;
                Descriptor list = Descriptor::list();
                list.retype(*type);
                list.reserveItems(*count);
                for (uint32_t i = 0; i < *count; ++i) {
                    auto item = node(depth + 1);
                    if (!item) return std::nullopt;
                    list.append(std::move(*item));
                }
                return list;
            }
            case 2: {
                Descriptor record = Descriptor::record(*type);
                // The reservation runs before keyed() has tested the count, so it is capped by
                // what the remaining bytes could hold.
                record.reserveItems(std::min<size_t>(*count, remaining() / minKeyedNodeSize));
                if (!keyed(*count, depth,
                           [&](OSType key, Descriptor v) { return record.put(key, std::move(v)); }))
                    return std::nullopt;
                return record;
            }
            case 3: {
                // Only the attributes the bytes carry: a missing class or id
                // must stay missing for the reader.
                Descriptor event = Descriptor::bareEvent();
                event.retype(*type);
                event.reserveAttributes(std::min<size_t>(*count, remaining() / minKeyedNodeSize));
                if (!keyed(*count, depth,
                           [&](OSType key, Descriptor v) { return event.putAttribute(key, std::move(v)); }))
                    return std::nullopt;
                // The parameter count can be read only now, as it lies right after the last
                // attribute node.
                auto params = u32();
                if (!params) return std::nullopt;
                event.reserveItems(std::min<size_t>(*params, remaining() / minKeyedNodeSize));
                if (!keyed(*params, depth,
                           [&](OSType key, Descriptor v) { return event.put(key, std::move(v)); }))
                    return std::nullopt;
                return event;
            }
            default:
                return std::nullopt;
        }
    }

    // The same walk as `node`, building nothing: it fails exactly where `node` does.
    bool skip(int depth) {
        if (depth > maxFlattenedDepth) return false;
        auto type = u32();
        auto storage = u8();
        auto count = u32();
        if (!type || !storage || !count) return false;
        switch (*storage) {
            case 0:
                return take(*count).has_value();
            case 1:
                if (*count > remaining() / minNodeSize) return false;
                for (uint32_t i = 0; i < *count; ++i)
                    if (!skip(depth + 1)) return false;
                return true;
            case 2:
                return skipKeyed(*count, depth);
            case 3: {
                if (!skipKeyed(*count, depth)) return false;
                auto params = u32();
                return params && skipKeyed(*params, depth);
            }
            default:
                return false;
        }
    }

    // Applies the same count bound as keyed() and reads each key before stepping over its value;
    // the key itself is not looked at.
    bool skipKeyed(uint32_t count, int depth) {
        if (count > remaining() / minKeyedNodeSize) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!u32() || !skip(depth + 1)) return false;
        return true;
    }

    size_t offset() const { return offset_; }

  private:
    template <class Put>
    bool keyed(uint32_t count, int depth, Put put) {
        if (count > remaining() / minKeyedNodeSize) return false;
        for (uint32_t i = 0; i < count; ++i) {
            auto key = u32();
            if (!key) return false;
            auto value = node(depth + 1);
            // A value the descriptor refuses to take fails the whole read, not just that entry.
            if (!value || put(*key, std::move(*value)) != AEError::noErr) return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
};

}  // namespace

std::optional<Bytes> flatten(const Descriptor& d) {
    Bytes out(std::begin(magic), std::end(magic));
    out.push_back(version);
    // The tree starts at depth 0, so nodes at depth 128 are still written and those at 129 are
    // not.
    if (!writeNode(out, d, 0) || out.size() > maxFlattenedSize) return std::nullopt;
    return out;
}

namespace {

// The size test comes first, so comparing the magic and reading the version byte stay within a
// short buffer.
bool hasHeader(std::span<const uint8_t> bytes) {
    return bytes.size() >= sizeof magic + 1 && bytes.size() <= maxFlattenedSize &&
           std::memcmp(bytes.data(), magic, sizeof magic) == 0 && bytes[4] == version;
}

// The node under `key` among keyed nodes already checked, the last one
// written winning as it does when they are put into a descriptor.
std::optional<FlatEvent::Node> keyedNode(std::span<const uint8_t> keyed, OSType key) {
    std::optional<FlatEvent::Node> found;
    Reader reader(keyed);
    while (!reader.atEnd()) {
        const auto nodeKey = reader.u32();
        // A copy reads this node's header while the original steps over the whole node, leaving
        // the loop at the next key whatever the node contains.
        Reader header = reader;
        const auto type = header.u32();
        const auto storage = header.u8();
        const auto length = header.u32();
        if (!nodeKey || !type || !storage || !length || !reader.skip(0)) return std::nullopt;
        if (*nodeKey != key) continue;
        FlatEvent::Node node{*type, static_cast<Descriptor::Storage>(*storage), {}};
        // The take cannot come back empty here, because skip has already found that many bytes for
        // a plain node.
        if (node.storage == Descriptor::Storage::bytes) node.data = *header.take(*length);
        found = node;
    }
    return found;
}

}  // namespace

std::optional<Descriptor> unflatten(std::span<const uint8_t> bytes) {
    if (!hasHeader(bytes)) return std::nullopt;
    Reader reader(bytes.subspan(5));
    auto d = reader.node(0);
    // Bytes left over after the top node make the whole buffer invalid.
    if (!d || !reader.atEnd()) return std::nullopt;
    return d;
}

bool isFlattened(std::span<const uint8_t> bytes) {
    if (!hasHeader(bytes)) return false;
    Reader reader(bytes.subspan(5));
    return reader.skip(0) && reader.atEnd();
}

// The walk `isFlattened` makes of an event, keeping where its parts lie:
// the checks of the whole frame made once, in its order.
std::optional<FlatEvent> FlatEvent::read(std::span<const uint8_t> bytes, bool whole) {
    if (!hasHeader(bytes)) return std::nullopt;
    const auto top = bytes.subspan(5);
    Reader reader(top);
    const auto type = reader.u32();
    const auto storage = reader.u8();
    const auto attributes = reader.u32();
    // An empty optional compares unequal to the event value, so a missing storage byte is refused
    // by the same test.
    if (!type || storage != static_cast<uint8_t>(Descriptor::Storage::event) || !attributes)
        return std::nullopt;
    const size_t attributesStart = reader.offset();
    // Depth 0 is the event's own level, so its children are checked at depth 1, as in a full read.
    if (!reader.skipKeyed(*attributes, 0)) return std::nullopt;
    const auto attributesPart = top.subspan(attributesStart, reader.offset() - attributesStart);
    // With an empty parameter span, parameter() finds nothing. The result points into the caller's
    // bytes, which must outlive it.
    if (!whole) return FlatEvent(attributesPart, {});
    const auto parameters = reader.u32();
    if (!parameters) return std::nullopt;
    const size_t parametersStart = reader.offset();
    if (!reader.skipKeyed(*parameters, 0) || !reader.atEnd()) return std::nullopt;
    return FlatEvent(attributesPart, top.subspan(parametersStart, reader.offset() - parametersStart));
}

std::optional<FlatEvent> FlatEvent::read(std::span<const uint8_t> bytes) {
    return read(bytes, true);
}

std::optional<FlatEvent> FlatEvent::readAttributes(std::span<const uint8_t> bytes) {
    return read(bytes, false);
}

std::optional<FlatEvent::Node> FlatEvent::attribute(OSType key) const {
    return keyedNode(attributes_, key);
}

std::optional<FlatEvent::Node> FlatEvent::parameter(OSType key) const {
    return keyedNode(parameters_, key);
}

}  // namespace corvane
