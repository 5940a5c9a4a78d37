// The real broker entry, spawning the test child instead of its own executable.
#include <optional>
#include <string>

#include "CorvaneOsa/Entry.h"

int main(int argc, char** argv) {
    const std::string child = argc > 1 ? argv[1] : "";
    corvane::Entry::runBroker([&]() -> std::optional<std::string> {
        if (child.empty()) return std::nullopt;
        return child;
    });
}
