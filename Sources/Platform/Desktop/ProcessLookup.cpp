/*
 * Resolves addresses, serial numbers and bundle identifiers to running applications, and offers
 * the same lookups as coercion services. Each lookup goes through Registrations at the time of the
 * call and nothing is cached here, so an answer holds only for that moment.
 */
#include "Platform/Desktop/ProcessLookup.h"

#include <sys/stat.h>

#include <cstring>

namespace corvane::Desktop::ProcessLookup {

namespace {

// Folds ASCII letters only, independent of the locale; other bytes must be equal.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<Registration> byBundle(std::string_view bundleId) {
    if (bundleId.empty()) return std::nullopt;
    // live() lists the oldest process first, so the first match is the oldest application.
    for (auto& registration : Registrations::live())
        if (sameIgnoringCase(registration.bundleId, bundleId)) return registration;
    return std::nullopt;
}

std::optional<Registration> bySerial(uint32_t high, uint32_t low) {
    // A low word above 0x7FFFFFFF turns negative in the cast and is refused with 0.
    const auto pid = static_cast<pid_t>(low);
    if (pid <= 0) return std::nullopt;
    auto registration = Registrations::of(pid);
    // The low word alone would accept a later process with the same id, so the whole number is
    // rebuilt from the registration and compared.
    if (!registration || !(serialNumber(*registration) == SerialNumber{high, low})) return std::nullopt;
    return registration;
}

}  // namespace

// Packs the low 31 bits of the start time and the process id. Id 500 started at tick 1000 gives
// {0x800003E8, 500}; the same id started at tick 2000 gives {0x800007D0, 500}, so the earlier
// number no longer matches.
SerialNumber serialNumber(const Registration& registration) {
    // The high bit keeps every number clear of {0, 2}, the current process.
    return {0x80000000u | static_cast<uint32_t>(registration.started & 0x7FFFFFFFu),
            static_cast<uint32_t>(registration.pid)};
}

std::optional<Registration> application(const Descriptor& address) {
    if (address.storage() != Descriptor::Storage::bytes) return std::nullopt;
    if (address.type() == DescType::bundleId) return byBundle(decodeUTF8(address.data()));
    if (address.type() == DescType::kernelProcessId) {
        auto pid = dataAs<int32_t>(address);
        if (!pid || *pid <= 0) return std::nullopt;
        return Registrations::of(*pid);
    }
    // The size is checked first because memcpy reads exactly eight bytes; the two words are taken
    // in the machine's own byte order.
    if (address.type() == DescType::processSerialNumber && address.dataSize() == 8) {
        uint32_t words[2];
        std::memcpy(words, address.data().data(), 8);
        return bySerial(words[0], words[1]);
    }
    return std::nullopt;
}

std::optional<int32_t> processOfSerial(uint32_t high, uint32_t low) {
    auto registration = bySerial(high, low);
    if (!registration) return std::nullopt;
    return registration->pid;
}

std::optional<int32_t> processOfBundle(std::string_view bundleId) {
    auto registration = byBundle(bundleId);
    if (!registration) return std::nullopt;
    return registration->pid;
}

std::optional<std::string> bundleOfProcess(pid_t pid) {
    auto registration = Registrations::of(pid);
    if (!registration || registration->bundleId.empty()) return std::nullopt;
    return registration->bundleId;
}

Coercion::Services coercionServices() {
    Coercion::Services services;
    // Our file references record a path; like an alias whose item is gone, a
    // path with nothing behind it does not resolve.
    services.resolveFileReference = [](OSType, std::string_view recorded) -> std::optional<std::string> {
        const std::string path(recorded);
        struct stat st {};
        // The empty test must precede front(). lstat does not follow a final symbolic link, so a
        // link whose target is gone still resolves to its own path.
        if (path.empty() || path.front() != '/' || lstat(path.c_str(), &st) != 0) return std::nullopt;
        return path;
    };
    services.processOfSerial = processOfSerial;
    services.processOfBundle = processOfBundle;
    return services;
}

}  // namespace corvane::Desktop::ProcessLookup
