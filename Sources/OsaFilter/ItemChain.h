#pragma once
// Object specifiers read the way the file-handling applications resolve them,
// without asking them: a starting folder when it can be told, followed by the
// names and wildcards the specifier walks down. The closed-place check judges
// the chains; whatever the reader does not understand yields no chains and is
// walked field by field instead.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane {

struct ItemChain {
    struct Part {
        enum class Kind : uint8_t { name, any };
        Kind kind = Kind::any;
        // One path component for `name`: never holds "/", never ".", may be "..";
        // holds ":" only as the file-system form of a "/" in a display name.
        std::string name;

        static Part named(std::string name) { return Part{Kind::name, std::move(name)}; }
        static Part anything() { return Part{Kind::any, {}}; }
        bool isAny() const { return kind == Kind::any; }
        bool operator==(const Part&) const = default;
    };

    // Where the chain starts; absent when only the names below it are known.
    std::optional<std::string> root;
    std::vector<Part> parts;
    // Marks the fallback containers that only apply to an item given by name.
    // Never set on a chain that `of` returns.
    bool nameOnly = false;

    bool operator==(const ItemChain&) const = default;

    // Deeper nesting than this reads as an item that could be anywhere.
    static constexpr int maxDepth = 32;

    // The chains of an item specifier; nothing when the descriptor is not an
    // item specifier the reader understands.
    static std::optional<std::vector<ItemChain>> of(const Descriptor& specifier, std::string_view home,
                                                    int depth = 0);

    // The chains read so far, by the specifier they were read from, for a
    // walk that judges every level of a nested specifier: reading the
    // outermost reads all the levels below it, so each is read once. Only
    // specifiers read where they lie are kept, and only readings that the
    // depth limit did not cut short, which are the same at any depth. The
    // specifiers must outlive the memory.
    class Memory {
      public:
        const std::optional<std::vector<ItemChain>>* find(const Descriptor& specifier) const;

      private:
        friend struct ItemChain;
        std::vector<std::pair<const Descriptor*, std::optional<std::vector<ItemChain>>>> read_;
        int cuts_ = 0;
        std::optional<std::vector<ItemChain>> cut_;
    };
    // `of` with the chains of every in-place level kept in `memory`.
    static const std::optional<std::vector<ItemChain>>& of(const Descriptor& specifier, std::string_view home,
                                                           Memory& memory);

    // A descriptor read as a four-character type code.
    static std::optional<OSType> code(const Descriptor& of);

    // A name that walks down folders, cut at every one of `separators`, as
    // name parts; empty pieces and "." are left out.
    static std::vector<Part> nameParts(std::string_view name, std::string_view separators);

    // The vocabulary the reader understands.
    static bool isItemClass(OSType code);
    // The sub-path below the home folder of a folder property ("" for home itself).
    static std::optional<std::string_view> homeFolder(OSType property);
    static std::optional<std::string_view> fixedFolder(OSType property);
    static bool isUnplaced(OSType property);

  private:
    static std::optional<std::vector<ItemChain>> read(const Descriptor& specifier, std::string_view home,
                                                      int depth, Memory* memory);
    static std::optional<std::vector<ItemChain>> readRecord(const Descriptor& record, std::string_view home,
                                                            int depth, Memory* memory);
    static std::optional<std::vector<ItemChain>> containerChains(const Descriptor& container,
                                                                 std::string_view home, int depth,
                                                                 Memory* memory);
    static std::optional<std::vector<ItemChain>> propertyChains(OSType property, const Descriptor& container,
                                                                std::string_view home, int depth,
                                                                Memory* memory);
    static std::optional<std::vector<ItemChain>> appProperty(OSType property, std::string_view home);
    static std::optional<OSType> rootProperty(const Descriptor& of);
};

namespace ItemCode {
inline constexpr OSType disk = fourCC("cdis");
inline constexpr OSType containerProperty = fourCC("ctnr");
inline constexpr OSType contentsProperty = fourCC("ects");
inline constexpr OSType originalProperty = fourCC("orig");
inline constexpr OSType userDomain = fourCC("fldu");
}  // namespace ItemCode

}  // namespace corvane
