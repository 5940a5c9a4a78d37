/*
 * Assembles the records that make up an object specifier: the specifier itself, and the range,
 * comparison and logical records that can serve as its key data. Operands are taken by value and
 * moved in, so nested references are built from the inside out.
 */
#include "AppleEvents/ObjectReference.h"

namespace corvane {

// The class goes in as a type code but the key form as an enumerated code; the two descriptor
// types differ even though both hold four-character codes.
Descriptor makeObjectSpecifier(OSType wantClass, Descriptor container, OSType keyForm, Descriptor keyData) {
    Descriptor specifier = Descriptor::record(DescType::objectSpecifier);
    specifier.put(SpecifierKey::want, Descriptor::code(DescType::type, wantClass));
    specifier.put(SpecifierKey::from, std::move(container));
    specifier.put(SpecifierKey::form, Descriptor::code(DescType::enumerated, keyForm));
    specifier.put(SpecifierKey::seld, std::move(keyData));
    return specifier;
}

Descriptor makeRange(Descriptor start, Descriptor stop) {
    Descriptor range = Descriptor::record(DescType::range);
    range.put(SpecifierKey::rangeStart, std::move(start));
    range.put(SpecifierKey::rangeStop, std::move(stop));
    return range;
}

Descriptor makeComparison(OSType op, Descriptor first, Descriptor second) {
    Descriptor comparison = Descriptor::record(DescType::comparison);
    comparison.put(SpecifierKey::comparisonOperator, Descriptor::code(DescType::enumerated, op));
    comparison.put(SpecifierKey::firstOperand, std::move(first));
    comparison.put(SpecifierKey::secondOperand, std::move(second));
    return comparison;
}

// The terms arrive as one descriptor and are stored unchecked.
Descriptor makeLogical(OSType op, Descriptor terms) {
    Descriptor logical = Descriptor::record(DescType::logical);
    logical.put(SpecifierKey::logicalOperator, Descriptor::code(DescType::enumerated, op));
    logical.put(SpecifierKey::logicalTerms, std::move(terms));
    return logical;
}

}  // namespace corvane
