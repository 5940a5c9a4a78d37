#pragma once
// A throw-away folder tree for the file checks, and builders of the Finder's
// object specifiers that keep each table row to one line.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "AppleEvents/Coercion.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/ItemChain.h"

namespace corvane::testing {

// A fresh folder under the temporary folder, removed with everything in it.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-files-XXXXXX").string();
        root_ = mkdtemp(pattern.data()) ? std::filesystem::canonical(pattern).string() : std::string();
    }
    ~TempTree() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    std::string folder(std::string_view relative) const {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }
    std::string file(std::string_view relative, std::string_view contents = "x") const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative)) << contents;
        return path(relative);
    }
    std::string link(std::string_view relative, const std::string& target) const {
        std::filesystem::create_symlink(target, path(relative));
        return path(relative);
    }

  private:
    std::string root_;
};

// File references resolve only while what they record exists, as aliases do
// on the real system; restores the services it replaced.
class ResolvingFileReferences {
  public:
    ResolvingFileReferences() : saved_(Coercion::installed()) {
        Coercion::Services services = saved_;
        services.resolveFileReference = [](OSType, std::string_view path) -> std::optional<std::string> {
            if (access(std::string(path).c_str(), F_OK) != 0) return std::nullopt;
            return std::string(path);
        };
        Coercion::install(services);
    }
    ~ResolvingFileReferences() { Coercion::install(saved_); }

  private:
    Coercion::Services saved_;
};

inline Descriptor application() {
    return Descriptor();
}
inline Descriptor property(std::string_view code, Descriptor container = application()) {
    return makeObjectSpecifier(DescType::property, std::move(container), KeyForm::property,
                               Descriptor::code(DescType::type, fourCC(code)));
}
inline Descriptor named(std::string_view itemClass, std::string_view name,
                        Descriptor container = application()) {
    return makeObjectSpecifier(fourCC(itemClass), std::move(container), KeyForm::name,
                               Descriptor::text(name));
}
inline Descriptor indexed(std::string_view itemClass, int32_t index, Descriptor container = application()) {
    return makeObjectSpecifier(fourCC(itemClass), std::move(container), KeyForm::index,
                               Descriptor::integer(index));
}
inline Descriptor every(std::string_view itemClass, Descriptor container = application()) {
    return makeObjectSpecifier(fourCC(itemClass), std::move(container), KeyForm::index,
                               Descriptor::code(DescType::absoluteOrdinal, Ordinal::all));
}

// A chain written compactly: an empty root means none, "*" is the wildcard.
inline ItemChain chain(std::string_view root, std::initializer_list<std::string_view> parts = {}) {
    ItemChain made;
    if (!root.empty()) made.root = std::string(root);
    for (std::string_view part : parts)
        made.parts.push_back(part == "*" ? ItemChain::Part::anything()
                                         : ItemChain::Part::named(std::string(part)));
    return made;
}

inline std::string describe(const ItemChain& c) {
    std::string out = c.root.value_or("<open>");
    for (const auto& part : c.parts) out += " / " + (part.isAny() ? std::string("*") : part.name);
    if (c.nameOnly) out += " (name only)";
    return out;
}

}  // namespace corvane::testing
