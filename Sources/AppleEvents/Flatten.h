#pragma once
// The flattened form of a descriptor: how descriptors cross the pipe between
// the script child and the broker. Our own layout, all numbers big-endian:
//
//   buffer  := "CVAE" version(1 byte, = 1) node
//   node    := type(4) storage(1) content
//   storage 0, bytes:  length(4) then that many bytes
//   storage 1, list:   count(4) then count nodes
//   storage 2, record: count(4) then count times key(4) node
//   storage 3, event:  count(4) then count times key(4) node   (attributes)
//                      count(4) then count times key(4) node   (parameters)
//
// Nothing may follow the top node. Plain bytes are stored as they are, so a
// mark inside a descriptor's data is found in the flattened bytes too.
// Unflattening reads bytes from a sandboxed and possibly hostile process: every
// length and count is checked against what remains, nesting is bounded, and
// the whole buffer is bounded by the frame limit.

#include <optional>
#include <span>

#include "AppleEvents/Descriptor.h"

namespace corvane {

inline constexpr size_t maxFlattenedSize = 0x10000000;  // the frame body limit
inline constexpr int maxFlattenedDepth = 128;           // levels of nesting below the top node

// Nothing when the descriptor nests deeper than maxFlattenedDepth or would
// flatten to more than maxFlattenedSize bytes.
std::optional<Bytes> flatten(const Descriptor& d);
std::optional<Descriptor> unflatten(std::span<const uint8_t> bytes);

// Whether `unflatten` reads the bytes, decided without building anything.
bool isFlattened(std::span<const uint8_t> bytes);

// A flattened Apple event read where it lies: a decision that needs only a
// few attributes or parameters reads them without building the event. It
// answers as the unflattened event would, a key written twice by its last value.
class FlatEvent {
  public:
    struct Node {
        OSType type = 0;
        Descriptor::Storage storage = Descriptor::Storage::bytes;
        // The bytes of a plain node; empty for the structured kinds.
        std::span<const uint8_t> data;
    };

    // Nothing when `unflatten` would give nothing or the top node is no Apple event.
    static std::optional<FlatEvent> read(std::span<const uint8_t> bytes);
    // Read only as far as the event's attributes, which come first: its
    // parameters give nothing and the rest of the frame is left unchecked, so
    // an answer that rests on the frame being whole must still `read` it.
    static std::optional<FlatEvent> readAttributes(std::span<const uint8_t> bytes);

    std::optional<Node> attribute(OSType key) const;
    std::optional<Node> parameter(OSType key) const;

  private:
    static std::optional<FlatEvent> read(std::span<const uint8_t> bytes, bool whole);
    FlatEvent(std::span<const uint8_t> attributes, std::span<const uint8_t> parameters)
        : attributes_(attributes), parameters_(parameters) {}
    // The keyed nodes of each part, counts stripped.
    std::span<const uint8_t> attributes_;
    std::span<const uint8_t> parameters_;
};

}  // namespace corvane
