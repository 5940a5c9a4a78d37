#pragma once
// Uniform types: the system-declared kinds of file, each with its identifier,
// the filename extensions that map to it and its direct parents. A type
// conforms to itself and to every ancestor through its parents; a package is a
// type that conforms to com.apple.package (a folder shown as one file).
// Identifiers and extensions compare without regard to ASCII letter case.
//
// A UniformType is a small handle into a table built once; copying one and
// testing conformance never allocate.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

class UniformType {
  public:
    // A declared type by identifier, in any letter case.
    static std::optional<UniformType> withIdentifier(std::string_view identifier);
    // The first declared type, in table order, that a filename extension maps
    // to and that conforms to `conformingTo`; nothing for an empty or unknown
    // extension. No dynamic types are made up for unknown extensions.
    static std::optional<UniformType> forExtension(std::string_view extension,
                                                   const UniformType& conformingTo);

    // The identifier as declared (letter case as the platform writes it).
    std::string_view identifier() const;
    std::vector<std::string_view> extensions() const;
    std::vector<UniformType> parents() const;
    bool conforms(const UniformType& to) const;
    bool isPackage() const;

    bool operator==(const UniformType&) const = default;

    static UniformType item();
    static UniformType content();
    static UniformType data();
    static UniformType directory();
    static UniformType folder();
    static UniformType package();
    static UniformType bundle();
    static UniformType compositeContent();
    static UniformType text();
    static UniformType plainText();
    static UniformType utf8PlainText();
    static UniformType rtf();
    static UniformType rtfd();
    static UniformType flatRTFD();
    static UniformType commaSeparatedText();
    static UniformType tabSeparatedText();
    static UniformType html();
    static UniformType json();
    static UniformType pdf();
    static UniformType image();
    static UniformType jpeg();
    static UniformType png();
    static UniformType audiovisualContent();
    static UniformType movie();
    static UniformType audio();
    static UniformType spreadsheet();
    static UniformType presentation();
    static UniformType archive();
    static UniformType zip();
    static UniformType diskImage();
    static UniformType sourceCode();
    static UniformType script();
    static UniformType shellScript();
    static UniformType executable();
    static UniformType application();
    static UniformType applicationBundle();

  private:
    explicit UniformType(uint16_t index) : index_(index) {}
    uint16_t index_;
};

}  // namespace corvane
