#pragma once
// Object specifiers and the records they are built from. A specifier is a
// record of type 'obj ' with the class wanted, its container ('from'), the key
// form and the key data; a null container means the application itself.

#include "AppleEvents/Descriptor.h"

namespace corvane {

namespace SpecifierKey {
inline constexpr OSType want = fourCC("want");
inline constexpr OSType from = fourCC("from");
inline constexpr OSType form = fourCC("form");
inline constexpr OSType seld = fourCC("seld");
inline constexpr OSType rangeStart = fourCC("star");
inline constexpr OSType rangeStop = fourCC("stop");
inline constexpr OSType comparisonOperator = fourCC("relo");
inline constexpr OSType firstOperand = fourCC("obj1");
inline constexpr OSType secondOperand = fourCC("obj2");
inline constexpr OSType logicalOperator = fourCC("logc");
inline constexpr OSType logicalTerms = fourCC("term");
}  // namespace SpecifierKey

namespace KeyForm {
inline constexpr OSType index = fourCC("indx");
inline constexpr OSType name = fourCC("name");
inline constexpr OSType property = fourCC("prop");
inline constexpr OSType range = fourCC("rang");
inline constexpr OSType test = fourCC("test");
inline constexpr OSType uniqueId = fourCC("ID  ");
inline constexpr OSType relativePosition = fourCC("rele");
inline constexpr OSType whose = fourCC("whos");
}  // namespace KeyForm

namespace Ordinal {
inline constexpr OSType first = fourCC("firs");
inline constexpr OSType last = fourCC("last");
inline constexpr OSType middle = fourCC("midd");
inline constexpr OSType any = fourCC("any ");
inline constexpr OSType all = fourCC("all ");
}  // namespace Ordinal

Descriptor makeObjectSpecifier(OSType wantClass, Descriptor container, OSType keyForm, Descriptor keyData);
Descriptor makeRange(Descriptor start, Descriptor stop);
Descriptor makeComparison(OSType op, Descriptor first, Descriptor second);
Descriptor makeLogical(OSType op, Descriptor terms);

}  // namespace corvane
