/*
 * Feeds short AppleScript sources to the lexer and the parser and compares the results with
 * compact strings. `tokenTexts` and `joined` flatten a token list to one line, while `parsed`
 * prints the tree that `parse` builds with `builtInResolver`. `tokenize` and `parse` return a
 * variant of a result or a `SyntaxError`, so callers look for the error before they read the
 * result. Separate tests check error numbers and ranges, in bytes from the lexer and in UTF-16
 * units after conversion, and the limit on nesting.
 */
#include <gtest/gtest.h>

#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Interpreter.h"
#include "Platform/Scripting/Lexer.h"
#include "Platform/Scripting/Parser.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::tree;

// Puts a kind prefix before a token's value, so the word x and the text "x" can't compare equal.
// An error becomes the only entry, because the variant then holds no tokens.
std::vector<std::string> tokenTexts(std::string_view source) {
    auto tokens = tokenize(source);
    std::vector<std::string> out;
    if (auto* e = std::get_if<SyntaxError>(&tokens)) {
        out.push_back("error " + std::to_string(e->number));
        return out;
    }
    for (const auto& t : std::get<std::vector<Token>>(tokens)) {
        switch (t.kind) {
            case TokenKind::word:
                out.push_back("w:" + t.lower);
                break;
            case TokenKind::quotedWord:
                out.push_back("q:" + t.text);
                break;
            case TokenKind::integer:
                out.push_back("i:" + std::to_string(t.integer));
                break;
            case TokenKind::real:
                // Reals print their source text, so `2E3` stays `2E3` and no float formatting
                // enters the expected strings.
                out.push_back("r:" + t.text);
                break;
            case TokenKind::ordinal:
                out.push_back("o:" + std::to_string(t.integer));
                break;
            case TokenKind::text:
                out.push_back("t:" + t.text);
                break;
            case TokenKind::raw:
                out.push_back("raw:" + t.text);
                break;
            case TokenKind::symbol:
                out.push_back("s:" + t.text);
                break;
            case TokenKind::possessive:
                out.push_back("'s");
                break;
            case TokenKind::newline:
                out.push_back("nl");
                break;
            case TokenKind::end:
                out.push_back("end");
                break;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
}

TEST(Lexer, Tokens) {
    struct Case {
        std::string source;
        std::string tokens;
    };
    // Some literals are split after a hex escape because `\x` takes in all hex digits that follow:
    // in `\xABclass` the `c` would join the escape. Among the rules fixed here, 3000000000 doesn't
    // fit in 32 bits and comes back as a real, `'s` is split off `f` while `isn't` stays one word,
    // `¬` swallows the line break after it, and two CRLF pairs in a row give a single `nl`.
    const Case cases[] = {
        {"set x to 3", "w:set w:x w:to i:3 end"},
        {"1.5 2E3 3000000000 2nd 10th", "r:1.5 r:2E3 r:3000000000 o:2 o:10 end"},
        {"\"a\\\"b\\n\" \xE2\x80\x9C"
         "curly\xE2\x80\x9D",
         "t:a\"b\n t:curly end"},
        {"x \xE2\x89\xA0 y \xE2\x89\xA4 z \xE2\x89\xA5 w <> v",
         "w:x s:!= w:y s:<= w:z s:>= w:w s:!= w:v end"},
        {"\xC2\xAB"
         "class pnam\xC2\xBB |My Var|",
         "raw:class pnam q:My Var end"},
        {"f's name isn't it", "w:f 's w:name w:isn't w:it end"},
        {"a -- comment\nb # another\n(* nested (* c *) *) c", "w:a nl w:b nl w:c end"},
        {"a \xC2\xAC\n  b\r\n\r\nc", "w:a w:b nl w:c end"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(tokenTexts(c.source)), c.tokens) << c.source;
}

TEST(Lexer, ErrorsCarryNumbersAndRanges) {
    struct Case {
        std::string source;
        int32_t number;
        SourceRange range;
    };
    // Ranges are byte offsets with the end left out. In the first row the quote is at 9 and the
    // source is 14 bytes long, hence {9, 14}; the opening guillemet takes two bytes, so the
    // unclosed raw code ends at 2 + 10 = 12. For `3abc` the range stops after the first letter,
    // not at the end of the word.
    const Case cases[] = {
        {"set x to \"open", ErrorNumber::syntaxExpected, {9, 14}},
        {"(* never closed", ErrorNumber::syntaxExpected, {0, 15}},
        {"\xC2\xAB"
         "class pnam",
         ErrorNumber::syntaxExpected,
         {0, 12}},
        {"x ~ y", ErrorNumber::syntaxCantGoAfter, {2, 3}},
        {"3abc", ErrorNumber::syntaxCantGoAfter, {0, 2}},
    };
    for (const auto& c : cases) {
        auto tokens = tokenize(c.source);
        auto* e = std::get_if<SyntaxError>(&tokens);
        // `e` points into `tokens` and is null when the source was accepted, so the test must stop
        // here before the next lines dereference it.
        ASSERT_NE(e, nullptr) << c.source;
        EXPECT_EQ(e->number, c.number) << c.source;
        EXPECT_EQ(e->range, c.range) << c.source;
    }
}

// Answers from the `Terminology` tables alone. An id is taken as given, while a name the table
// lacks yields `cantGet`. The error keeps `where`, which is how the range of the application
// reference reaches the parser's caller.
Resolver builtInResolver() {
    return [](std::string_view name, bool byId, bool,
              SourceRange where) -> std::variant<ApplicationTerms, SyntaxError> {
        auto id = byId ? std::optional<std::string>(name) : Terminology::builtInApplicationId(name);
        if (!id) return SyntaxError{ErrorNumber::cantGet, "Can't get application.", where};
        return ApplicationTerms{*id, Terminology::application(*id)};
    };
}

std::string parsed(const std::string& source) {
    auto program = parse(source, builtInResolver());
    if (auto* e = std::get_if<SyntaxError>(&program))
        return "error " + std::to_string(e->number) + ": " + e->message;
    return tree(*std::get<Program>(program).root);
}

TEST(Parser, SourceToTree) {
    struct Case {
        std::string source;
        std::string tree;
    };
    // Nesting shows how operators bind: `*` sits inside `+`, and `as` wraps the whole `&`. `is not
    // in` becomes `not` around `cont` with the operands swapped, so the list comes first. After
    // `path to desktop`, `as` is the command's `rtyp` parameter and not a coercion. The same
    // `desktop` is a constant outside a tell but a property inside the Finder's, so a change to
    // term lookup can alter either row.
    const Case cases[] = {
        {"return 1 + 2 * 3", "(block (return (op + (int 1) (op * (int 2) (int 3)))))"},
        {"set x to \"a\" & 1 as text", "(block (set \"x\" (as ctxt (op ccat (text \"a\") (int 1)))))"},
        {"set {a, b} to {1, 2}",
         "(block (setpattern (list (var \"a\") (var \"b\")) (list (int 1) (int 2))))"},
        {"return {name:\"x\", size:3}", "(block (return (record pnam:(text \"x\") ptsz:(int 3))))"},
        {"if x is not in {1} then return -1",
         "(block (if (unary not (op cont (list (int 1)) (var \"x\"))) (block (return (int -1)))))"},
        {"if a does not start with \"b\" and c \xE2\x89\xA4 2 then\nbeep\nelse if d then\nelse\nend if",
         "(block (if (op AND (unary not (op bgwt (var \"a\") (text \"b\"))) (op <= (var \"c\") (int 2))) "
         "(block (do (cmd sysobeep _))) (var \"d\") (block) (block)))"},
        {"repeat with i from 1 to 10 by 2\nend repeat",
         "(block (fromto \"i\" (int 1) (int 10) (int 2) (block)))"},
        {"repeat 3 times\nexit repeat\nend", "(block (times (int 3) (block (exit))))"},
        {"try\nerror \"x\" number 5\non error m number n\nend try",
         "(block (try (block (error (text \"x\") (int 5))) (block)))"},
        {"tell application \"Finder\" to get name of item 1 of desktop",
         "(block (tell com.apple.finder (app com.apple.finder (text \"Finder\")) (block (do (cmd coregetd "
         "(prop pnam (elem cobj indx (prop desk _) (int 1))))))))"},
        {"tell application \"Finder\"\nget every file of home whose name ends with \".txt\"\nend tell",
         "(block (tell com.apple.finder (app com.apple.finder (text \"Finder\")) (block (do (cmd coregetd "
         "(whose (elem file abso (prop home _) (constant all)) (op ends (prop pnam (it)) (text "
         "\".txt\"))))))))"},
        {"tell application \"Finder\" to make new folder at desktop with properties {name:\"N\"}",
         "(block (tell com.apple.finder (app com.apple.finder (text \"Finder\")) (block (do (cmd corecrel _ "
         "kocl:(class cfol) insh:(prop desk _) prdt:(record pnam:(text \"N\")))))))"},
        {"tell application \"System Events\" to keystroke \"q\" using {command down}",
         "(block (tell com.apple.systemevents (app com.apple.systemevents (text \"System Events\")) (block "
         "(do (cmd prcskprs (text \"q\") faal:(list (constant Kcmd)))))))"},
        {"do shell script \"ls\" with administrator privileges without altering line endings",
         "(block (do (cmd sysoexec (text \"ls\") badm:(bool true) alen:(bool false))))"},
        {"\xC2\xAB"
         "event coresave\xC2\xBB x given \xC2\xAB"
         "class kfil\xC2\xBB:y",
         "(block (do (cmd coresave (var \"x\") kfil:(var \"y\"))))"},
        {"path to desktop as text", "(block (do (cmd earsffdr (constant desk) rtyp:(class ctxt))))"},
        {"path to desktop folder as alias", "(block (do (cmd earsffdr (constant desk) rtyp:(class alis))))"},
        {"tell application \"Finder\" to path to desktop",
         "(block (tell com.apple.finder (app com.apple.finder (text \"Finder\")) (block (do (cmd earsffdr "
         "(prop desk _))))))"},
        {"tell application \"Finder\" to get folder of window 1",
         "(block (tell com.apple.finder (app com.apple.finder (text \"Finder\")) (block (do (cmd coregetd "
         "(prop cfol (elem cwin indx _ (int 1))))))))"},
        {"set AppleScript's text item delimiters to \",\"", "(block (setref (tid) (text \",\")))"},
        {"set end of l to 3", "(block (setref (endof (var \"l\")) (int 3)))"},
        {"get text 2 thru -1 of s",
         "(block (do (cmd coregetd (elem ctxt rang (var \"s\") (int 2) (int -1)))))"},
        {"on f(a, b)\nreturn a\nend f\nf(1, 2)",
         "(block (on \"f\" (block (return (var \"a\")))) (do (call \"f\" (int 1) (int 2))))"},
        {"use framework \"Foundation\"", "(block (use frmk))"},
        {"with timeout of 5 seconds\nend timeout", "(block (timeout (int 5) (block)))"},
        {"ignoring application responses\nend ignoring", "(block (ignoring (block)))"},
        {"current date - 60", "(block (do (op - (cmd misccurd _) (int 60))))"},
        {"POSIX file \"/tmp\"", "(block (do (fileref furl (text \"/tmp\"))))"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.source), c.tree) << c.source;
}

TEST(Parser, SyntaxErrorsReportRangesInUTF16Units) {
    struct Case {
        std::string source;
        int32_t number;
        uint32_t location, length;
    };
    // When something is missing at the end of the source, the range is empty and sits at that end:
    // `return {1, 2` gives 12, 0. In the first row the end is byte 18 but unit 16, since each
    // accented letter has one extra byte. An unexpected word gives its own span, and the unknown
    // application is reported from `application` to its closing quote, 11 + 1 + 13 = 25 units.
    const Case cases[] = {
        // "é" is two bytes and one UTF-16 unit; "𝄞" four bytes and two units.
        {"set s to \"\xC3\xA9t\xC3\xA9\" +", ErrorNumber::syntaxExpected, 16, 0},
        {"set s to \"\xF0\x9D\x84\x9E\" then", ErrorNumber::syntaxExpected, 14, 4},
        {"tell application \"Finder\"\nget name", ErrorNumber::syntaxExpected, 34, 0},
        {"if x then\nreturn 1", ErrorNumber::syntaxExpected, 18, 0},
        {"set to 3", ErrorNumber::syntaxExpected, 4, 2},
        {"tell application \"No Such App\" to quit", ErrorNumber::cantGet, 5, 25},
        {"return {1, 2", ErrorNumber::syntaxExpected, 12, 0},
        {"x ~", ErrorNumber::syntaxCantGoAfter, 2, 1},
    };
    for (const auto& c : cases) {
        auto program = parse(c.source, builtInResolver());
        auto* e = std::get_if<SyntaxError>(&program);
        ASSERT_NE(e, nullptr) << c.source;
        EXPECT_EQ(e->number, c.number) << c.source << ": " << e->message;
        // The parser's range is in bytes, so the conversion needs the very source that was parsed.
        const auto range = utf16Range(c.source, e->range);
        EXPECT_EQ(range.location, c.location) << c.source << ": " << e->message;
        EXPECT_EQ(range.length, c.length) << c.source << ": " << e->message;
    }
}

TEST(Parser, NestingIsBoundedWithoutExhaustingTheStack) {
    // The space in `- ` matters: without it the repeated signs would form `--`, which starts a
    // comment. `not ` needs its space to stay a row of separate words.
    for (const std::string& open :
         {std::string("("), std::string("{"), std::string("- "), std::string("not ")}) {
        std::string deep;
        for (int i = 0; i < 5000; ++i) deep += open;
        auto program = parse("return " + deep + "1", builtInResolver());
        auto* e = std::get_if<SyntaxError>(&program);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->number, ErrorNumber::stackOverflow);
    }
    // A sum opens no brackets, yet 2000 chained binary operators make a tree about as many levels
    // deep, so the limit has to cover chains as well.
    std::string chain = "return 1";
    for (int i = 0; i < 2000; ++i) chain += " + 1";
    auto program = parse(chain, builtInResolver());
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(program));
    std::string blocks;
    for (int i = 0; i < 1000; ++i) blocks += "if true then\n";
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(parse(blocks, builtInResolver())));
    // Long but shallow scripts are fine.
    std::string lines;
    // A line break ends the statement, so depth doesn't build up from line to line. 2000
    // statements pass where 2000 chained operators fail: the limit counts depth, not length.
    for (int i = 0; i < 2000; ++i) lines += "set x to x & " + std::to_string(i) + "\n";
    EXPECT_TRUE(std::holds_alternative<Program>(parse(lines, builtInResolver())));
}

}  // namespace
}  // namespace corvane::Scripting
