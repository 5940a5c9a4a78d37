#pragma once
// The parser's shared state and rules, read by the files that each parse one
// part of the language (statements, expressions, references, handlers).

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Lexer.h"
#include "Platform/Scripting/Parser.h"

namespace corvane::Scripting::parsing {

inline constexpr std::string_view leftQuote = "\xE2\x80\x9C";
inline constexpr std::string_view rightQuote = "\xE2\x80\x9D";

inline std::string quoted(std::string_view s) {
    return std::string(leftQuote) + std::string(s) + std::string(rightQuote);
}

// Words that never name a variable.
inline bool isReserved(std::string_view w) {
    static const std::unordered_set<std::string_view> words = {
        "and",     "as",     "contains",    "contain",  "div",    "does",  "doesn't",  "else",  "end",
        "error",   "every",  "exit",        "false",    "from",   "given", "if",       "in",    "is",
        "isn't",   "it",     "its",         "me",       "mod",    "my",    "not",      "of",    "on",
        "or",      "repeat", "return",      "set",      "copy",   "tell",  "then",     "thru",  "through",
        "times",   "to",     "true",        "try",      "until",  "where", "while",    "whose", "with",
        "without", "by",     "considering", "ignoring", "global", "local", "property", "use",   "equals",
        "than",    "starts", "ends",        "begins",   "whose",  "that"};
    return words.contains(w);
}

// Comparison phrases, longest first within each leading word.
struct ComparisonPhrase {
    std::vector<std::string_view> words;  // a symbol counts as one word
    OSType op;
    bool negate;
    bool swap;
};

inline const std::vector<ComparisonPhrase>& comparisonPhrases() {
    static const std::vector<ComparisonPhrase> phrases = [] {
        const OSType eq = fourCC("=   "), lt = fourCC("<   "), gt = fourCC(">   "), le = fourCC("<=  "),
                     ge = fourCC(">=  "), cont = fourCC("cont"), bgwt = fourCC("bgwt"), ends = fourCC("ends");
        std::vector<ComparisonPhrase> p = {
            {{"="}, eq, false, false},
            {{"!="}, eq, true, false},
            {{"<"}, lt, false, false},
            {{">"}, gt, false, false},
            {{"<="}, le, false, false},
            {{">="}, ge, false, false},
            {{"is", "not", "equal", "to"}, eq, true, false},
            {{"is", "not", "equal"}, eq, true, false},
            {{"isn't", "equal", "to"}, eq, true, false},
            {{"is", "equal", "to"}, eq, false, false},
            {{"is", "equal"}, eq, false, false},
            {{"is", "less", "than", "or", "equal", "to"}, le, false, false},
            {{"is", "less", "than", "or", "equal"}, le, false, false},
            {{"is", "greater", "than", "or", "equal", "to"}, ge, false, false},
            {{"is", "greater", "than", "or", "equal"}, ge, false, false},
            {{"is", "not", "less", "than"}, ge, false, false},
            {{"is", "not", "greater", "than"}, le, false, false},
            {{"is", "less", "than"}, lt, false, false},
            {{"is", "greater", "than"}, gt, false, false},
            {{"less", "than", "or", "equal", "to"}, le, false, false},
            {{"greater", "than", "or", "equal", "to"}, ge, false, false},
            {{"less", "than"}, lt, false, false},
            {{"greater", "than"}, gt, false, false},
            {{"is", "not", "in"}, cont, true, true},
            {{"is", "not", "contained", "by"}, cont, true, true},
            {{"isn't", "in"}, cont, true, true},
            {{"isn't", "contained", "by"}, cont, true, true},
            {{"is", "in"}, cont, false, true},
            {{"is", "contained", "by"}, cont, false, true},
            {{"is", "not"}, eq, true, false},
            {{"isn't"}, eq, true, false},
            {{"is"}, eq, false, false},
            {{"equals"}, eq, false, false},
            {{"does", "not", "equal"}, eq, true, false},
            {{"doesn't", "equal"}, eq, true, false},
            {{"comes", "before"}, lt, false, false},
            {{"comes", "after"}, gt, false, false},
            {{"does", "not", "come", "before"}, ge, false, false},
            {{"does", "not", "come", "after"}, le, false, false},
            {{"doesn't", "come", "before"}, ge, false, false},
            {{"doesn't", "come", "after"}, le, false, false},
            {{"does", "not", "contain"}, cont, true, false},
            {{"doesn't", "contain"}, cont, true, false},
            {{"contains"}, cont, false, false},
            {{"contain"}, cont, false, false},
            {{"does", "not", "start", "with"}, bgwt, true, false},
            {{"doesn't", "start", "with"}, bgwt, true, false},
            {{"does", "not", "begin", "with"}, bgwt, true, false},
            {{"doesn't", "begin", "with"}, bgwt, true, false},
            {{"does", "not", "end", "with"}, ends, true, false},
            {{"doesn't", "end", "with"}, ends, true, false},
            {{"starts", "with"}, bgwt, false, false},
            {{"start", "with"}, bgwt, false, false},
            {{"begins", "with"}, bgwt, false, false},
            {{"begin", "with"}, bgwt, false, false},
            {{"ends", "with"}, ends, false, false},
            {{"end", "with"}, ends, false, false},
        };
        std::stable_sort(p.begin(), p.end(), [](const ComparisonPhrase& a, const ComparisonPhrase& b) {
            return a.words.size() > b.words.size();
        });
        return p;
    }();
    return phrases;
}

// Commands that never take a direct parameter, so `current date - 60` reads
// as arithmetic on the command's result.
inline bool takesNoDirectParameter(OSType eventClass, OSType eventId) {
    static const std::array<std::pair<OSType, OSType>, 5> pairs = {{
        {fourCC("misc"), fourCC("curd")},
        {fourCC("syso"), fourCC("GMT ")},
        {fourCC("syso"), fourCC("sigt")},
        {fourCC("Jons"), fourCC("gClp")},
        {fourCC("Jons"), fourCC("iClp")},
    }};
    return std::find(pairs.begin(), pairs.end(), std::pair{eventClass, eventId}) != pairs.end();
}

struct ScopeFrame {
    const Dictionary* dictionary = nullptr;  // the target application's own terms
};

struct TermMatch {
    const Term* term = nullptr;
    size_t words = 0;
};

class Parser {
  public:
    Parser(std::vector<Token> tokens, const Resolver& resolve) : t_(std::move(tokens)), resolve_(resolve) {
        scopes_.push_back(ScopeFrame{});
    }

    std::variant<Program, SyntaxError> run();

  private:
    // ---- Token access ------------------------------------------------------

    const Token& cur() const { return t_[pos_]; }
    const Token& peekToken(size_t ahead) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
    bool atEnd() const { return cur().kind == TokenKind::end; }
    bool atLineEnd() const { return cur().kind == TokenKind::newline || cur().kind == TokenKind::end; }
    bool isWord(std::string_view w, size_t ahead = 0) const;
    bool isSymbol(std::string_view s, size_t ahead = 0) const;
    bool acceptWord(std::string_view w);
    bool acceptSymbol(std::string_view s);
    void skipNewlines();
    uint32_t lastEnd() const { return pos_ == 0 ? 0 : t_[pos_ - 1].range.end; }
    SourceRange from(uint32_t begin) const { return {begin, std::max(begin, lastEnd())}; }

    // ---- Errors ------------------------------------------------------------

    std::string describe(const Token& tk) const;

    NodePtr expected(std::string_view what);
    NodePtr fail(int32_t number, std::string message, SourceRange range);
    NodePtr tooDeep();
    // Joins a child under a parent, refusing trees taller than the limit so
    // that every later walk over the tree stays shallow.
    bool adopt(Node& parent, NodePtr child);

    struct DepthGuard {
        Parser& p;
        bool ok;
        explicit DepthGuard(Parser& parser) : p(parser), ok(++parser.depth_ <= Limits::parseDepth) {}
        ~DepthGuard() { --p.depth_; }
    };

    // ---- Terms -------------------------------------------------------------

    std::vector<const Dictionary*> searchOrder() const;

    // Whether `words` follow from `ahead` tokens past the current one.
    bool wordsMatch(const std::vector<std::string>& words, size_t ahead) const;

    // The longest term of one of the wanted kinds starting at the current
    // token; on equal length the innermost dictionary wins.
    TermMatch matchTerm(std::initializer_list<TermKind> kinds, size_t ahead = 0) const;

    // A parameter label of the command being parsed, longest first.
    const ParameterTerm* matchLabel(const CommandTerm* command, size_t* words) const;

    static std::vector<std::string> splitWords(std::string_view name);

    // Whether the current token is a parameter label of a command whose
    // arguments are being read; expressions stop there.
    bool atStopLabel() const;

    struct StopScope {
        Parser& p;
        size_t commands, words;
        StopScope(Parser& parser, const CommandTerm* command, std::vector<std::vector<std::string>> words)
            : p(parser), commands(parser.stopCommands_.size()), words(parser.stopWords_.size()) {
            p.stopCommands_.push_back(command);
            for (auto& w : words) p.stopWords_.push_back(std::move(w));
        }
        ~StopScope() {
            p.stopCommands_.resize(commands);
            p.stopWords_.resize(words);
        }
    };

    // ---- Statements --------------------------------------------------------

    void endOfStatement();

    NodePtr topLevelStatement();

    // Statements up to a line that begins with one of `enders` (or the end).
    NodePtr block(std::initializer_list<std::string_view> enders);

    // `end` optionally followed by the construct's word.
    bool endOf(std::initializer_list<std::string_view> words);

    NodePtr statement();

    NodePtr tellStatement();

    std::optional<ApplicationTerms> resolveApplication(Node& app, bool wantTerms);

    NodePtr ifStatement();

    NodePtr repeatStatement();

    NodePtr tryStatement();

    NodePtr timeoutStatement();

    NodePtr considerationStatement();

    NodePtr usingTermsStatement();

    NodePtr setStatement();

    NodePtr assignment(NodePtr target, NodePtr value, uint32_t begin);

    NodePtr copyStatement();

    NodePtr returnStatement();

    NodePtr errorStatement();

    NodePtr exitStatement();

    NodePtr useStatement();

    NodePtr declaration();

    NodePtr propertyDeclaration();

    NodePtr handlerDefinition();

    // ---- Expressions -------------------------------------------------------

    NodePtr expression();

    NodePtr binary(OSType op, NodePtr left, NodePtr right, uint32_t begin);

    NodePtr orExpression();

    NodePtr andExpression();

    NodePtr notExpression();

    const ComparisonPhrase* matchComparison(size_t* width) const;

    NodePtr comparison();

    NodePtr coercion();

    // A class named after `as`: a class term or «class XXXX».
    std::optional<OSType> classSpecifier();

    NodePtr concatenation();

    NodePtr additive();

    NodePtr multiplicative();

    NodePtr power();

    NodePtr unaryExpression();

    // A primary followed by possessives, `whose` tests and `exists`.
    NodePtr postfix();

    static bool isFilterable(const Node& n);

    // A test applies to the outermost element of a reference: in `every item
    // of folder "x" whose ...` the items are tested, in `name of every file
    // whose ...` the files.
    static bool hasFilterable(const Node& n);

    NodePtr filterInto(NodePtr node, uint32_t begin);

    NodePtr filter(NodePtr target, uint32_t begin);

    // After `of`, `in` or a possessive: the container of a property or element.
    NodePtr containerExpression();

    bool atContainerWord() const;

    // A property or element term at the current token, with `container`
    // already given (possessive form) or read from a following `of`.
    NodePtr reference(uint32_t begin, NodePtr container);

    // Puts `container` at the innermost open slot of `head` (a property or
    // element whose own container is still empty).
    NodePtr attach(NodePtr head, NodePtr container, uint32_t begin);

    // Property or element heads: terms, ordinals, every, raw class/property.
    NodePtr referenceHead();

    static OSType KeyForm_index() { return fourCC("indx"); }

    NodePtr propertyNode(OSType code, uint32_t begin);

    NodePtr elementNode(OSType cls, OSType form, NodePtr key, NodePtr stop, uint32_t begin);

    // Whether the current token can begin the key of an element (file 1,
    // file "x", item i, window named "x").
    bool atKeyStart() const;

    NodePtr keyExpression();
    NodePtr unaryKey();

    NodePtr elementAfterClass(OSType cls, bool plural, uint32_t begin);

    // «class pnam», «event coregetd», «constant ****desk»: the code and the
    // optional second code of a raw form of the given keyword.
    static std::optional<std::pair<OSType, OSType>> rawCode(const std::string& inside,
                                                            std::string_view keyword, size_t codeLength);

    NodePtr primary();

    NodePtr rawPrimary();

    NodePtr listOrRecord();

    // Words of a property term used as a record label at the current token.
    size_t recordLabelWords() const;

    bool recordLabel(Node& record);

    NodePtr variableOrCall(const Token& tk, uint32_t begin);
    NodePtr userProperty(const Token& label, NodePtr container, uint32_t begin);
    NodePtr scriptDefinition();
    NodePtr scriptCall(NodePtr call, NodePtr script, uint32_t begin);
    // The label of a handler parameter at the current token ("of" for the
    // direct parameter), consuming its words; empty when there is none.
    std::string parameterLabel();
    static bool isPattern(const Node& n);
    void findLabelledHandlers();
    NodePtr labelledCall(const Token& name, uint32_t begin);

    NodePtr applicationPrimary(uint32_t begin);

    NodePtr fileReference(OSType kind, uint32_t begin);

    NodePtr wordPrimary();

    // Inside a `whose` test, references without a container belong to the
    // object being examined.
    NodePtr inTestContainer(NodePtr node, uint32_t begin);

    bool appHasFileClass() const;

    // Arguments of a command: the direct parameter, labelled parameters,
    // `with`/`without` flags and `given` labels.
    NodePtr commandArguments(OSType eventClass, OSType eventId, const CommandTerm* term, std::string name,
                             uint32_t begin);

    // `path to desktop` names a folder constant even where an application
    // has a property of the same name.
    NodePtr folderConstant();

    bool startsDirectParameter() const;

    std::vector<Token> t_;
    const Resolver& resolve_;
    size_t pos_ = 0;
    int depth_ = 0;
    int inTest_ = 0;
    bool usesFramework_ = false;
    std::optional<SyntaxError> error_;
    std::vector<ScopeFrame> scopes_;
    std::vector<const CommandTerm*> stopCommands_;
    std::vector<std::vector<std::string>> stopWords_;
    // Handlers the script defines with labelled parameters (`on f of x`,
    // `on g given a:x`), found before parsing so calls to them read as calls
    // wherever the definition stands.
    std::unordered_set<std::string> labelledHandlers_;
};

}  // namespace corvane::Scripting::parsing
