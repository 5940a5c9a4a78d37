#pragma once
// Splits AppleScript source into tokens. Positions are byte offsets into the
// UTF-8 source; error records convert them to UTF-16 units at the boundary.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Scripting/Syntax.h"

namespace corvane::Scripting {

enum class TokenKind : uint8_t {
    word,        // an identifier or keyword; `lower` holds it in lower case
    quotedWord,  // |an identifier| that never matches a term
    integer,     // digits; `integer`
    real,        // digits with a fraction or exponent; `real`
    ordinal,     // 1st, 2nd, 23rd, 4th; `integer`
    text,        // "a string" with escapes resolved; `text`
    raw,         // «class pnam»; `text` holds what lies between the chevrons
    symbol,      // punctuation and operators; `text` holds the canonical spelling
    possessive,  // 's after a word or closing bracket
    newline,     // end of a line (continuations are joined)
    end,         // end of the source
};

struct Token {
    TokenKind kind = TokenKind::end;
    SourceRange range;
    std::string text;   // as written for words; resolved for strings, raw forms and symbols
    std::string lower;  // words only
    int64_t integer = 0;
    double real = 0;
};

// The source split into tokens, or a syntax error record (number, message,
// range). Comments and line continuations produce no tokens.
std::variant<std::vector<Token>, SyntaxError> tokenize(std::string_view source);

}  // namespace corvane::Scripting
