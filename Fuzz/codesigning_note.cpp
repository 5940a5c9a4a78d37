// The signing-identity reader over a program image, which comes from whatever process sits at the
// other end of the socket, and the requirement compiler over the same bytes as text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Platform/CodeSigning/Requirement.h"
#include "Platform/CodeSigning/SigningIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    const auto identity = corvane::CodeSigning::identityIn(bytes);
    if (const auto requirement = corvane::CodeSigning::compileRequirement(
            std::string_view(reinterpret_cast<const char*>(data), size)))
        (void)corvane::CodeSigning::satisfies(identity, *requirement);
    return 0;
}
