// The signed-note reader and its check over a program image, which comes from whatever process sits
// at the other end of the socket, and the requirement compiler over the same bytes as text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Platform/CodeSigning/Requirement.h"
#include "Platform/CodeSigning/SigningIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::CodeSigning;
    const auto bytes = std::as_bytes(std::span(data, size));
    const auto image = imageOf(bytes);
    // The whole check reads the image a second time, by the note's own account of where its
    // signature lies.
    if (unverifiedNoteIn(image)) (void)verifiedIdentityIn(image, builtInPublicKey());
    if (const auto requirement =
            compileRequirement(std::string_view(reinterpret_cast<const char*>(data), size)))
        (void)satisfies(SigningIdentity{"com.example", "TEAM"}, *requirement);
    return 0;
}
