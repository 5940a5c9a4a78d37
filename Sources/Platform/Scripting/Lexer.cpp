/*
 * Turns source text into a list of tokens that ends with an end token, or into the first syntax
 * error met. The main loop alternates between skipping blanks and comments and reading one token,
 * whose first character picks the reader. All readers share one byte position, which they move
 * past what they consume, and one error slot, which stops the loop once filled. Token and error
 * ranges are half-open byte offsets into the source, so a token's text can differ from the bytes
 * it covers.
 */
#include "Platform/Scripting/Lexer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "Platform/Scripting/Errors.h"

namespace corvane::Scripting {

namespace {

// UTF-8 spellings of the non-ASCII characters the language gives a meaning.
constexpr std::string_view notEqualSign = "\xE2\x89\xA0";
constexpr std::string_view lessOrEqualSign = "\xE2\x89\xA4";
constexpr std::string_view greaterOrEqualSign = "\xE2\x89\xA5";
constexpr std::string_view continuationSign = "\xC2\xAC";
constexpr std::string_view openChevron = "\xC2\xAB";
constexpr std::string_view closeChevron = "\xC2\xBB";
constexpr std::string_view openCurlyQuote = "\xE2\x80\x9C";
constexpr std::string_view closeCurlyQuote = "\xE2\x80\x9D";
constexpr std::string_view curlyApostrophe = "\xE2\x80\x99";
constexpr std::string_view divisionSign = "\xC3\xB7";
constexpr std::string_view noBreakSpace = "\xC2\xA0";

// Good for a single run: run() moves the token list out and does not rewind the position. It holds
// only a view, so the source must outlive it.
class Lexer {
  public:
    explicit Lexer(std::string_view source) : s_(source) {}

    std::variant<std::vector<Token>, SyntaxError> run() {
        while (true) {
            skipBlanksAndComments();
            // Skipping has no return value, so an unclosed block comment shows up only here.
            // next() returns false only after fail() has filled error_, which makes the
            // dereference below valid.
            if (error_) return *error_;
            if (pos_ >= s_.size()) break;
            if (!next()) return *error_;
        }
        // The end token has an empty range just past the last byte, so that an error reported at
        // it still has a place in the source.
        Token end;
        end.kind = TokenKind::end;
        end.range = {static_cast<uint32_t>(s_.size()), static_cast<uint32_t>(s_.size())};
        tokens_.push_back(std::move(end));
        return std::move(tokens_);
    }

  private:
    // Near the end substr gives a shorter piece, which compares unequal instead of reading too
    // far. The position may equal the size but must not exceed it, or substr throws.
    bool at(std::string_view what) const { return s_.substr(pos_, what.size()) == what; }
    // Every byte from 0x80 up counts as part of a word, so accented letters work without decoding
    // UTF-8. The parameter is unsigned because the ctype functions are undefined for negative char
    // values.
    static bool isWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
    static bool isWordByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
    // Tells the signs listed here from other non-ASCII characters, since both begin with bytes
    // that isWordByte accepts. Without this test "a÷b" would be one word instead of three tokens.
    // A new sign with its own meaning has to be added here too.
    bool atSpecialNonASCII() const {
        for (auto sym :
             {notEqualSign, lessOrEqualSign, greaterOrEqualSign, continuationSign, openChevron, closeChevron,
              openCurlyQuote, closeCurlyQuote, curlyApostrophe, divisionSign, noBreakSpace})
            if (at(sym)) return true;
        return false;
    }

    void fail(int32_t number, std::string message, size_t begin, size_t end) {
        error_ = SyntaxError{
            number, std::move(message), {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)}};
    }

    // Call this after the position has moved past the token, because the range ends at the current
    // position.
    void push(TokenKind kind, size_t begin, std::string text) {
        Token t;
        t.kind = kind;
        t.range = {static_cast<uint32_t>(begin), static_cast<uint32_t>(pos_)};
        t.text = std::move(text);
        tokens_.push_back(std::move(t));
    }

    // A run of line breaks gives one token, also when blank or comment lines lie between them,
    // since those leave no token. Breaks at the very start of the source still give one.
    void newline(size_t begin) {
        if (!tokens_.empty() && tokens_.back().kind == TokenKind::newline) return;
        push(TokenKind::newline, begin, "");
    }

    void skipBlanksAndComments() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (at(noBreakSpace)) {
                pos_ += noBreakSpace.size();
            } else if (at(continuationSign)) {
                // A continuation joins the next line: skip to past its line break.
                pos_ += continuationSign.size();
                while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
                // Takes one line break in any of its forms: CR, LF or CR LF. With other text after
                // the sign, nothing more is skipped and reading goes on from there.
                if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
                if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
            } else if (at("--") || c == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else if (at("(*")) {
                const size_t begin = pos_;
                // Block comments nest: in "(* a (* b *) c *)" the depth goes 1, 2, 1, 0, and only
                // the last mark ends the comment. Quotes inside have no effect, so a closing mark
                // within them counts as well.
                int depth = 0;
                while (pos_ < s_.size()) {
                    if (at("(*")) {
                        ++depth;
                        pos_ += 2;
                    } else if (at("*)")) {
                        pos_ += 2;
                        if (--depth == 0) break;
                    } else {
                        ++pos_;
                    }
                }
                if (depth != 0) {
                    // The range starts at the outermost opening mark, since the position has
                    // already reached the end of the script.
                    fail(ErrorNumber::syntaxExpected,
                         "Expected \xE2\x80\x9C*)\xE2\x80\x9D but found end of script.", begin, s_.size());
                    return;
                }
            } else {
                return;
            }
        }
    }

    bool next() {
        const size_t begin = pos_;
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '\n' || c == '\r') {
            ++pos_;
            // CR LF is one line break, so both bytes are taken together.
            if (c == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
            newline(begin);
            return true;
        }
        if (c == '"' || at(openCurlyQuote)) return string(begin);
        if (at(openChevron)) return raw(begin);
        if (std::isdigit(c)) return number(begin);
        if (c == '|') return quotedWord(begin);
        // An apostrophe is a possessive only after some earlier token and when the s ends the
        // word, as in "x's name". Otherwise it falls through to symbol(), which has no spelling
        // for it and reports an error.
        if ((c == '\'' || at(curlyApostrophe)) && !tokens_.empty()) {
            const size_t width = c == '\'' ? 1 : curlyApostrophe.size();
            const size_t after = pos_ + width;
            if (after < s_.size() && (s_[after] == 's' || s_[after] == 'S') &&
                (after + 1 >= s_.size() || !isWordByte(static_cast<unsigned char>(s_[after + 1])))) {
                pos_ = after + 1;
                push(TokenKind::possessive, begin, "'s");
                return true;
            }
        }
        if (isWordStart(c) && !atSpecialNonASCII()) return word(begin);
        return symbol(begin);
    }

    bool word(size_t begin) {
        // The special signs are tested at each byte because their bytes also pass isWordByte; the
        // word has to stop in front of them.
        while (pos_ < s_.size() && isWordByte(static_cast<unsigned char>(s_[pos_])) && !atSpecialNonASCII())
            ++pos_;
        std::string text(s_.substr(begin, pos_ - begin));
        std::string lower = text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // isn't, doesn't, aren't: the contraction is part of the word.
        if (lower == "isn" || lower == "doesn" || lower == "aren" || lower == "don") {
            for (auto apostrophe : {std::string_view("'"), curlyApostrophe}) {
                if (at(apostrophe) && pos_ + apostrophe.size() < s_.size() &&
                    std::tolower(static_cast<unsigned char>(s_[pos_ + apostrophe.size()])) == 't') {
                    pos_ += apostrophe.size() + 1;
                    lower += "'t";
                    text = std::string(s_.substr(begin, pos_ - begin));
                    break;
                }
            }
        }
        push(TokenKind::word, begin, std::move(text));
        tokens_.back().lower = std::move(lower);
        return true;
    }

    // Text between bars becomes a name as written, so it may hold spaces or symbols. It must close
    // on the same line. The range includes the bars, but the text does not.
    bool quotedWord(size_t begin) {
        ++pos_;
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '|' && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
        if (pos_ >= s_.size() || s_[pos_] != '|') {
            fail(ErrorNumber::syntaxExpected, "Expected \xE2\x80\x9C|\xE2\x80\x9D but found end of line.",
                 begin, pos_);
            return false;
        }
        std::string name(s_.substr(start, pos_ - start));
        ++pos_;
        push(TokenKind::quotedWord, begin, name);
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        tokens_.back().lower = std::move(lower);
        return true;
    }

    bool number(size_t begin) {
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        bool isReal = false;
        // The point belongs to the number only if a digit follows. In "1." the number is 1 and the
        // point is left for symbol().
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' &&
            std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
            isReal = true;
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // Looks ahead with a separate position, so that an e without digits is not consumed.
            // "1e5" is a real, but in "2e" the e stays behind and the check for a following word
            // character rejects it.
            size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) {
                isReal = true;
                pos_ = p;
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            }
        }
        const std::string digits(s_.substr(begin, pos_ - begin));
        if (!isReal) {
            // 1st, 2nd, 3rd, 4th: an ordinal when the suffix ends the word.
            for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
                const size_t p = pos_ + suffix.size();
                // The suffix must match in lower case and end the word: "4th" is an ordinal, while
                // "4the" goes on to the error below.
                if (s_.size() >= p && s_.substr(pos_, suffix.size()) == suffix &&
                    (p >= s_.size() || !isWordByte(static_cast<unsigned char>(s_[p])))) {
                    pos_ = p;
                    push(TokenKind::ordinal, begin, digits);
                    // The integer is filled only for up to nine digits, which fit 32 bits; longer
                    // ordinals get 0 there and keep their digits in the text.
                    tokens_.back().integer = digits.size() > 9 ? 0 : std::atoll(digits.c_str());
                    return true;
                }
            }
        }
        if (pos_ < s_.size() && isWordStart(static_cast<unsigned char>(s_[pos_])) && !atSpecialNonASCII()) {
            fail(ErrorNumber::syntaxCantGoAfter, "A identifier can\xE2\x80\x99t go after this number.", begin,
                 pos_ + 1);
            return false;
        }
        int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // 2147483647 is still an integer and 2147483648 becomes a real. A value too large even for
        // 64 bits sets ec and goes the same way. A minus sign is a separate symbol, so no negative
        // value arrives here.
        if (!isReal && ec == std::errc() && ptr == digits.data() + digits.size() && value <= INT32_MAX) {
            push(TokenKind::integer, begin, digits);
            tokens_.back().integer = value;
        } else {
            // Integers beyond 32 bits become reals, as the language does.
            push(TokenKind::real, begin, digits);
            tokens_.back().real = std::strtod(digits.c_str(), nullptr);
        }
        return true;
    }

    // Either closing form ends the text, whichever quote opened it. Line breaks inside are kept as
    // part of the text, so a missing quote is noticed only at the end of the script.
    bool string(size_t begin) {
        pos_ += s_[pos_] == '"' ? 1 : openCurlyQuote.size();
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) {
                fail(ErrorNumber::syntaxExpected,
                     "Expected \xE2\x80\x9C\"\xE2\x80\x9D but found end of script.", begin, s_.size());
                return false;
            }
            if (s_[pos_] == '"') {
                ++pos_;
                break;
            }
            if (at(closeCurlyQuote)) {
                pos_ += closeCurlyQuote.size();
                break;
            }
            // A backslash takes the next byte with it, so an escaped quote does not end the text.
            // As the very last byte it is copied like any other, and the missing quote is then
            // reported.
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) {
                const char e = s_[pos_ + 1];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    default:
                        // An unknown escape keeps its backslash: "\q" stays two characters. Before
                        // a curly quote, only the first byte of the quote is copied here; the loop
                        // copies the rest, so that quote does not end the text.
                        out += '\\';
                        out += e;
                        break;
                }
                pos_ += 2;
                continue;
            }
            out += s_[pos_++];
        }
        push(TokenKind::text, begin, std::move(out));
        return true;
    }

    // Keeps what stands between the chevrons unread, as text for the parser to interpret. Like a
    // name in bars, it has to close on the same line.
    bool raw(size_t begin) {
        pos_ += openChevron.size();
        const size_t start = pos_;
        while (pos_ < s_.size() && !at(closeChevron) && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
        if (!at(closeChevron)) {
            fail(ErrorNumber::syntaxExpected,
                 "Expected \xE2\x80\x9C\xC2\xBB\xE2\x80\x9D but found end of line.", begin, pos_);
            return false;
        }
        std::string inside(s_.substr(start, pos_ - start));
        pos_ += closeChevron.size();
        push(TokenKind::raw, begin, std::move(inside));
        return true;
    }

    bool symbol(size_t begin) {
        struct Spelling {
            std::string_view written;
            std::string_view canonical;
        };
        // The first match wins, so longer spellings must come before their own beginnings: with
        // "<" ahead of "<=", the latter would split into two tokens. The second column gives
        // different spellings one form, so "<>" and the not-equal sign both arrive as "!=".
        static const Spelling spellings[] = {
            {"<=", "<="},
            {">=", ">="},
            {"<>", "!="},
            {notEqualSign, "!="},
            {lessOrEqualSign, "<="},
            {greaterOrEqualSign, ">="},
            {divisionSign, "/"},
            {"(", "("},
            {")", ")"},
            {"{", "{"},
            {"}", "}"},
            {"[", "["},
            {"]", "]"},
            {",", ","},
            {":", ":"},
            {"&", "&"},
            {"+", "+"},
            {"-", "-"},
            {"*", "*"},
            {"/", "/"},
            {"^", "^"},
            {"=", "="},
            {"<", "<"},
            {">", ">"},
            {".", "."},
        };
        for (const auto& sp : spellings) {
            if (at(sp.written)) {
                pos_ += sp.written.size();
                push(TokenKind::symbol, begin, std::string(sp.canonical));
                return true;
            }
        }
        // Takes the character's length from its first UTF-8 byte, so that the error covers all of
        // it: a stray closing curly quote starts with 0xE2 and is marked as three bytes. The end
        // is held to the source size in case the character is cut short.
        size_t width = 1;
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c >= 0xF0)
            width = 4;
        else if (c >= 0xE0)
            width = 3;
        else if (c >= 0xC0)
            width = 2;
        fail(ErrorNumber::syntaxCantGoAfter, "Unknown token can\xE2\x80\x99t go here.", begin,
             std::min(s_.size(), begin + width));
        return false;
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::vector<Token> tokens_;
    std::optional<SyntaxError> error_;
};

}  // namespace

std::variant<std::vector<Token>, SyntaxError> tokenize(std::string_view source) {
    // Checked before any reading, so an overlong source gives an error that marks the permitted
    // length rather than a token.
    if (source.size() > Limits::sourceBytes)
        return SyntaxError{ErrorNumber::syntaxExpected,
                           "The script is too long.",
                           {0, static_cast<uint32_t>(Limits::sourceBytes)}};
    return Lexer(source).run();
}

}  // namespace corvane::Scripting
