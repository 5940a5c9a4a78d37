#include "Platform/Scripting/CompiledForm.h"

#include <bit>
#include <cstring>

#include <unicode/ustring.h>

namespace corvane::Scripting::CompiledForm {

namespace {

void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put64(Bytes& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v >> 32));
    put32(out, static_cast<uint32_t>(v));
}

void putText(Bytes& out, const std::string& utf8) {
    std::u16string units;
    if (!utf8.empty() && utf8.size() < static_cast<size_t>(INT32_MAX)) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t needed = 0;
        u_strFromUTF8WithSub(nullptr, 0, &needed, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                             nullptr, &status);
        units.resize(static_cast<size_t>(needed));
        status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(units.data(), needed, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()),
                             0xFFFD, nullptr, &status);
        if (U_FAILURE(status)) units.clear();
    }
    put32(out, static_cast<uint32_t>(units.size()));
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
    }
}

// Depth is bounded by the tree height limit the parser enforces.
void putNode(Bytes& out, const Node& n) {
    out.push_back(static_cast<uint8_t>(n.kind));
    out.push_back(n.flag ? 1 : 0);
    put32(out, n.code);
    put32(out, n.code2);
    put64(out, static_cast<uint64_t>(n.integer));
    put64(out, std::bit_cast<uint64_t>(n.real));
    putText(out, n.text);
    putText(out, n.text2);
    put32(out, static_cast<uint32_t>(n.codes.size()));
    for (OSType c : n.codes) put32(out, c);
    put32(out, static_cast<uint32_t>(n.labels.size()));
    for (const auto& l : n.labels) putText(out, l);
    put32(out, static_cast<uint32_t>(n.children.size()));
    for (const auto& c : n.children) putNode(out, *c);
}

}  // namespace

Bytes write(const Program& program) {
    Bytes out(header.begin(), header.end());
    out.push_back(0x0E);  // format version of the tree that follows
    if (program.root) putNode(out, *program.root);
    return out;
}

}  // namespace corvane::Scripting::CompiledForm
