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

}  // namespace corvane
