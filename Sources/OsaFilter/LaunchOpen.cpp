/*
 * Reads the files an open event names, tells whether a path may be opened here, and has the
 * desktop open documents in an application that is already running. The open runs on a detached
 * thread that reports through a shared cell, so the caller's wait stays bounded even if the
 * desktop call takes longer. Reading paths is all or nothing: one unreadable item voids the whole
 * list.
 */
#include "OsaFilter/LaunchOpen.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/FolderHandOver.h"
#include "Platform/Desktop/ResourceValues.h"

namespace corvane::LaunchOpen {

namespace {

// Shared by the waiting caller and the opening thread; whichever lets go last frees it.
struct StatusCell {
    std::mutex lock;
    // Overwritten before done is released, so a caller that acquires done never sees this initial
    // value.
    OSStatus status = AEError::timeout;
    std::binary_semaphore done{0};
};

std::chrono::milliseconds toWait(double seconds) {
    // Longer than any event timeout in ticks can ask for.
    constexpr double longest = 1e9;
    // Written as a negation so that NaN, which fails every comparison, gives 0 like zero and
    // negative values.
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    // Capping comes before the cast, so infinity becomes 1e12 ms and fits. Rounding up turns
    // 0.0001 s into 1 ms rather than no wait.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(seconds, longest) * 1000)));
}

}  // namespace

OSStatus launchServices(const std::vector<std::string>& fileURLs, const std::string& bundleId,
                        double seconds) {
    return launchServices(fileURLs, bundleId, seconds, Desktop::systemWorkspace());
}

OSStatus launchServices(const std::vector<std::string>& fileURLs, const std::string& bundleId, double seconds,
                        Desktop::Workspace& workspace) {
    auto app = FolderHandOver::running(bundleId, workspace);
    if (!app || !app->bundleURL) return AEError::procNotFound;

    const auto wait = toWait(seconds);
    auto cell = std::make_shared<StatusCell>();
    try {
        // The strings are copied in, but workspace is held by reference and must outlive this
        // thread, which may still run after the caller got its timeout.
        std::thread([cell, fileURLs, applicationURL = *app->bundleURL, &workspace, wait] {
            const OSStatus result = workspace.openDocuments(fileURLs, applicationURL, wait);
            const OSStatus status = result == AEError::noErr
                                        ? AEError::noErr
                                        : LaunchOpen::status(OpenError{std::string(osStatusDomain), result});
            {
                // The inner block drops the lock before the release, so the woken caller does not
                // run into a held mutex.
                std::lock_guard guard(cell->lock);
                cell->status = status;
            }
            cell->done.release();
        }).detach();
    } catch (const std::system_error&) {
        return AEError::eventFailed;
    }

    // A completion that comes later writes into a cell nobody reads any more.
    if (!cell->done.try_acquire_for(wait)) return AEError::timeout;
    std::lock_guard guard(cell->lock);
    return cell->status;
}

// A code of 5000000000, or one from another domain, becomes eventFailed instead of being truncated
// to 32 bits.
OSStatus status(const OpenError& of) {
    if (of.domain == osStatusDomain && of.code >= std::numeric_limits<int32_t>::min() &&
        of.code <= std::numeric_limits<int32_t>::max())
        return static_cast<OSStatus>(of.code);
    return AEError::eventFailed;
}

std::optional<std::string> path(const Descriptor& of, std::string_view home) {
    const OSType type = of.type();
    if (ClosedFiles::isFile(type)) return ClosedFiles::pathOfFileReference(of);
    if (ClosedFiles::isText(type)) {
        auto text = of.coerced(DescType::utf8Text);
        if (!text || text->storage() != Descriptor::Storage::bytes) return std::nullopt;
        return ClosedFiles::path(decodeUTF8(text->data()), home);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> paths(const Descriptor& in, std::string_view home) {
    if (in.type() != DescType::list) {
        auto one = path(in, home);
        if (!one) return std::nullopt;
        return std::vector<std::string>{std::move(*one)};
    }
    const auto count = in.count();
    if (!count) return std::nullopt;
    std::vector<std::string> found;
    // Items count from 1. An empty list skips the loop and gives an empty vector, not nothing.
    for (long index = 1; index <= *count; ++index) {
        auto item = in.nth(index);
        if (!item) return std::nullopt;
        auto one = path(item->value, home);
        if (!one) return std::nullopt;
        found.push_back(std::move(*one));
    }
    return found;
}

bool isDocument(std::string_view realPath, const std::vector<std::string>& closed) {
    if (ClosedFiles::isOnDataVolume(realPath)) return false;
    const std::string pathFolded = ClosedFiles::folded(realPath);
    // Tested both ways: with /a/b closed, /a/b/c lies below it and /a contains it, and both are
    // refused.
    for (const auto& place : closed)
        if (ClosedFiles::isAtOrBelow(pathFolded, place) || ClosedFiles::isAtOrBelow(place, pathFolded))
            return false;
    const auto values = Desktop::resourceValues(std::string(realPath));
    if (!values || values->isVolume) return false;
    if (values->isRegularFile) return true;
    // A plain folder fails here; a directory passes just when it is a package.
    return values->isDirectory && values->isPackage;
}

}  // namespace corvane::LaunchOpen
