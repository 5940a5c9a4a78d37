#include "Platform/Scripting/Parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Lexer.h"

namespace corvane::Scripting {

namespace {

constexpr std::string_view leftQuote = "\xE2\x80\x9C";
constexpr std::string_view rightQuote = "\xE2\x80\x9D";

std::string quoted(std::string_view s) {
    return std::string(leftQuote) + std::string(s) + std::string(rightQuote);
}

// Words that never name a variable.
bool isReserved(std::string_view w) {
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

const std::vector<ComparisonPhrase>& comparisonPhrases() {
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
bool takesNoDirectParameter(OSType eventClass, OSType eventId) {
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

    std::variant<Program, SyntaxError> run() {
        auto root = makeNode(NodeKind::block, {0, 0});
        skipNewlines();
        while (!error_ && !atEnd()) {
            auto statement = topLevelStatement();
            if (error_) break;
            if (statement) root->add(std::move(statement));
            endOfStatement();
            skipNewlines();
        }
        if (error_) return *error_;
        root->range = {0, t_.back().range.end};
        Program program;
        program.root = std::move(root);
        program.usesFramework = usesFramework_;
        return program;
    }

  private:
    // ---- Token access ------------------------------------------------------

    const Token& cur() const { return t_[pos_]; }
    const Token& peekToken(size_t ahead) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
    bool atEnd() const { return cur().kind == TokenKind::end; }
    bool atLineEnd() const { return cur().kind == TokenKind::newline || cur().kind == TokenKind::end; }
    bool isWord(std::string_view w, size_t ahead = 0) const {
        const Token& tk = peekToken(ahead);
        return tk.kind == TokenKind::word && tk.lower == w;
    }
    bool isSymbol(std::string_view s, size_t ahead = 0) const {
        const Token& tk = peekToken(ahead);
        return tk.kind == TokenKind::symbol && tk.text == s;
    }
    bool acceptWord(std::string_view w) {
        if (!isWord(w)) return false;
        ++pos_;
        return true;
    }
    bool acceptSymbol(std::string_view s) {
        if (!isSymbol(s)) return false;
        ++pos_;
        return true;
    }
    void skipNewlines() {
        while (cur().kind == TokenKind::newline) ++pos_;
    }
    uint32_t lastEnd() const { return pos_ == 0 ? 0 : t_[pos_ - 1].range.end; }
    SourceRange from(uint32_t begin) const { return {begin, std::max(begin, lastEnd())}; }

    // ---- Errors ------------------------------------------------------------

    std::string describe(const Token& tk) const {
        switch (tk.kind) {
            case TokenKind::word:
                return isReserved(tk.lower) ? quoted(tk.text) : "identifier";
            case TokenKind::quotedWord:
                return "identifier";
            case TokenKind::integer:
            case TokenKind::real:
                return "number";
            case TokenKind::ordinal:
                return quoted(tk.text);
            case TokenKind::text:
                return "\xE2\x80\x9C\"\xE2\x80\x9D";
            case TokenKind::raw:
                return "\xC2\xAB" + tk.text + "\xC2\xBB";
            case TokenKind::symbol:
                return quoted(tk.text == "!=" ? "\xE2\x89\xA0" : tk.text);
            case TokenKind::possessive:
                return quoted("'s");
            case TokenKind::newline:
                return "end of line";
            case TokenKind::end:
                return "end of script";
        }
        return "identifier";
    }

    NodePtr expected(std::string_view what) {
        if (!error_)
            error_ = SyntaxError{ErrorNumber::syntaxExpected,
                                 "Expected " + std::string(what) + " but found " + describe(cur()) + ".",
                                 cur().range};
        return nullptr;
    }
    NodePtr fail(int32_t number, std::string message, SourceRange range) {
        if (!error_) error_ = SyntaxError{number, std::move(message), range};
        return nullptr;
    }
    NodePtr tooDeep() {
        return fail(ErrorNumber::stackOverflow, "The script is nested too deeply.", cur().range);
    }
    // Joins a child under a parent, refusing trees taller than the limit so
    // that every later walk over the tree stays shallow.
    bool adopt(Node& parent, NodePtr child) {
        if (!child) return false;
        parent.add(std::move(child));
        if (parent.height > Limits::treeHeight) {
            tooDeep();
            return false;
        }
        return true;
    }

    struct DepthGuard {
        Parser& p;
        bool ok;
        explicit DepthGuard(Parser& parser) : p(parser), ok(++parser.depth_ <= Limits::parseDepth) {}
        ~DepthGuard() { --p.depth_; }
    };

    // ---- Terms -------------------------------------------------------------

    std::vector<const Dictionary*> searchOrder() const {
        std::vector<const Dictionary*> order;
        if (scopes_.back().dictionary) order.push_back(scopes_.back().dictionary);
        order.push_back(&Terminology::standardSuite());
        order.push_back(&Terminology::scriptingAdditions());
        order.push_back(&Terminology::language());
        return order;
    }

    // Whether `words` follow from `ahead` tokens past the current one.
    bool wordsMatch(const std::vector<std::string>& words, size_t ahead) const {
        for (size_t i = 0; i < words.size(); ++i) {
            const Token& tk = peekToken(ahead + i);
            if (tk.kind != TokenKind::word || tk.lower != words[i]) return false;
        }
        return true;
    }

    // The longest term of one of the wanted kinds starting at the current
    // token; on equal length the innermost dictionary wins.
    TermMatch matchTerm(std::initializer_list<TermKind> kinds, size_t ahead = 0) const {
        const Token& tk = peekToken(ahead);
        if (tk.kind != TokenKind::word) return {};
        TermMatch best;
        for (const Dictionary* d : searchOrder()) {
            for (const Term& term : d->startingWith(tk.lower)) {
                if (std::find(kinds.begin(), kinds.end(), term.kind) == kinds.end()) continue;
                if (term.words.size() <= best.words) continue;
                if (wordsMatch(term.words, ahead)) best = TermMatch{&term, term.words.size()};
            }
        }
        return best;
    }

    // A parameter label of the command being parsed, longest first.
    const ParameterTerm* matchLabel(const CommandTerm* command, size_t* words) const {
        if (!command) return nullptr;
        const ParameterTerm* best = nullptr;
        size_t bestWords = 0;
        for (const auto& param : command->parameters) {
            auto ws = splitWords(param.name);
            if (ws.size() > bestWords && wordsMatch(ws, 0)) {
                best = &param;
                bestWords = ws.size();
            }
        }
        if (words) *words = bestWords;
        return best;
    }

    static std::vector<std::string> splitWords(std::string_view name) {
        std::vector<std::string> out;
        std::string w;
        for (char c : name) {
            if (c == ' ') {
                if (!w.empty()) out.push_back(std::move(w));
                w.clear();
            } else {
                w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        if (!w.empty()) out.push_back(std::move(w));
        return out;
    }

    // Whether the current token is a parameter label of a command whose
    // arguments are being read; expressions stop there.
    bool atStopLabel() const {
        for (const CommandTerm* command : stopCommands_) {
            if (!command) continue;
            size_t words = 0;
            if (matchLabel(command, &words)) return true;
        }
        for (const auto& words : stopWords_)
            if (wordsMatch(words, 0)) return true;
        return false;
    }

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

    void endOfStatement() {
        if (error_) return;
        if (!atLineEnd()) expected("end of line");
    }

    NodePtr topLevelStatement() {
        if (isWord("on") || isWord("to")) return handlerDefinition();
        if (isWord("property") || isWord("prop")) return propertyDeclaration();
        return statement();
    }

    // Statements up to a line that begins with one of `enders` (or the end).
    NodePtr block(std::initializer_list<std::string_view> enders) {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        auto node = makeNode(NodeKind::block, cur().range);
        const uint32_t begin = cur().range.begin;
        skipNewlines();
        while (!error_ && !atEnd()) {
            bool done = false;
            for (auto e : enders)
                if (isWord(e) && !(e == "on" && !isWord("error", 1))) done = true;
            if (done) break;
            auto s = statement();
            if (error_) return nullptr;
            if (s && !adopt(*node, std::move(s))) return nullptr;
            endOfStatement();
            skipNewlines();
        }
        node->range = from(begin);
        return error_ ? nullptr : std::move(node);
    }

    // `end` optionally followed by the construct's word.
    bool endOf(std::initializer_list<std::string_view> words) {
        if (!acceptWord("end")) {
            expected(quoted("end"));
            return false;
        }
        for (auto w : words)
            if (acceptWord(w)) break;
        return true;
    }

    NodePtr statement() {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        const Token& tk = cur();
        if (tk.kind == TokenKind::word) {
            const std::string& w = tk.lower;
            if (w == "tell") return tellStatement();
            if (w == "if") return ifStatement();
            if (w == "repeat") return repeatStatement();
            if (w == "try") return tryStatement();
            if (w == "with" && isWord("timeout", 1)) return timeoutStatement();
            if (w == "ignoring" || w == "considering") return considerationStatement();
            if (w == "using" && isWord("terms", 1)) return usingTermsStatement();
            if (w == "set") return setStatement();
            if (w == "copy") return copyStatement();
            if (w == "return") return returnStatement();
            if (w == "error") return errorStatement();
            if (w == "exit") return exitStatement();
            if (w == "use") return useStatement();
            if (w == "global" || w == "local") return declaration();
            if (w == "on" || w == "to" || w == "property" || w == "prop")
                return fail(ErrorNumber::syntaxCantGoAfter,
                            "A " + quoted(tk.text) + " can\xE2\x80\x99t go here.", tk.range);
        }
        const uint32_t begin = tk.range.begin;
        auto e = expression();
        if (!e) return nullptr;
        auto node = makeNode(NodeKind::expressionStatement, from(begin));
        if (!adopt(*node, std::move(e))) return nullptr;
        return node;
    }

    NodePtr tellStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // tell
        std::optional<StopScope> stop;
        stop.emplace(*this, nullptr, std::vector<std::vector<std::string>>{{"to"}});
        auto target = expression();
        stop.reset();
        if (!target) return nullptr;
        auto node = makeNode(NodeKind::tell, from(begin));
        ScopeFrame frame = scopes_.back();
        switch (target->kind) {
            case NodeKind::application: {
                auto terms = resolveApplication(*target, true);
                if (!terms) return nullptr;
                frame.dictionary = terms->dictionary;
                node->text = terms->bundleId;
                break;
            }
            case NodeKind::me:
            case NodeKind::currentApplication:
                frame.dictionary = nullptr;
                node->flag = true;
                break;
            default:
                break;
        }
        adopt(*node, std::move(target));
        scopes_.push_back(frame);
        NodePtr body;
        if (acceptWord("to")) {
            const uint32_t b = cur().range.begin;
            auto s = statement();
            if (s) {
                body = makeNode(NodeKind::block, from(b));
                adopt(*body, std::move(s));
            }
        } else if (atLineEnd()) {
            body = block({"end"});
            if (body && !endOf({"tell"})) body.reset();
        } else {
            expected("end of line");
        }
        scopes_.pop_back();
        if (!body || error_) return nullptr;
        if (!adopt(*node, std::move(body))) return nullptr;
        node->range = from(begin);
        return node;
    }

    std::optional<ApplicationTerms> resolveApplication(Node& app, bool wantTerms) {
        if (!app.text.empty() && !wantTerms) return ApplicationTerms{app.text, nullptr};
        const Node& nameNode = *app.children.front();
        if (nameNode.kind != NodeKind::text) {
            // Named at run time: no terminology beyond the common terms.
            return ApplicationTerms{};
        }
        auto result = resolve_(nameNode.text, app.flag, wantTerms, app.range);
        if (auto* err = std::get_if<SyntaxError>(&result)) {
            if (!error_) error_ = *err;
            return std::nullopt;
        }
        auto terms = std::get<ApplicationTerms>(result);
        app.text = terms.bundleId;
        return terms;
    }

    NodePtr ifStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // if
        auto node = makeNode(NodeKind::ifThen, cur().range);
        auto condition = expression();
        if (!condition) return nullptr;
        acceptWord("then");
        if (!atLineEnd()) {
            // One-line form: if c then statement [else statement]
            if (!adopt(*node, std::move(condition))) return nullptr;
            const uint32_t b = cur().range.begin;
            std::optional<StopScope> stop;
            stop.emplace(*this, nullptr, std::vector<std::vector<std::string>>{{"else"}});
            auto s = statement();
            stop.reset();
            if (!s) return nullptr;
            auto body = makeNode(NodeKind::block, from(b));
            if (!adopt(*body, std::move(s)) || !adopt(*node, std::move(body))) return nullptr;
            if (acceptWord("else")) {
                const uint32_t eb = cur().range.begin;
                auto es = statement();
                if (!es) return nullptr;
                auto elseBody = makeNode(NodeKind::block, from(eb));
                if (!adopt(*elseBody, std::move(es)) || !adopt(*node, std::move(elseBody))) return nullptr;
            }
            node->range = from(begin);
            return node;
        }
        if (!adopt(*node, std::move(condition))) return nullptr;
        auto body = block({"else", "end"});
        if (!body || !adopt(*node, std::move(body))) return nullptr;
        while (isWord("else")) {
            ++pos_;
            if (acceptWord("if")) {
                auto c = expression();
                if (!c) return nullptr;
                acceptWord("then");
                if (!atLineEnd()) return expected("end of line");
                auto b = block({"else", "end"});
                if (!b || !adopt(*node, std::move(c)) || !adopt(*node, std::move(b))) return nullptr;
            } else {
                auto b = block({"end"});
                if (!b || !adopt(*node, std::move(b))) return nullptr;
                break;
            }
        }
        if (!endOf({"if"})) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr repeatStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // repeat
        NodePtr node;
        if (atLineEnd()) {
            node = makeNode(NodeKind::repeatForever, cur().range);
        } else if (isWord("while") || isWord("until")) {
            node = makeNode(NodeKind::repeatWhile, cur().range);
            node->flag = isWord("until");
            ++pos_;
            auto c = expression();
            if (!c || !adopt(*node, std::move(c))) return nullptr;
        } else if (isWord("with")) {
            ++pos_;
            if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
                return expected("variable name");
            if (cur().kind == TokenKind::word && isReserved(cur().lower)) return expected("variable name");
            std::string variable = cur().lower;
            ++pos_;
            if (acceptWord("from")) {
                node = makeNode(NodeKind::repeatFromTo, cur().range);
                node->text = variable;
                NodePtr start, stop, step;
                {
                    StopScope s(*this, nullptr, {{"to"}});
                    start = expression();
                }
                if (!start) return nullptr;
                if (!acceptWord("to")) return expected(quoted("to"));
                {
                    StopScope s(*this, nullptr, {{"by"}});
                    stop = expression();
                }
                if (!stop) return nullptr;
                if (acceptWord("by")) {
                    step = expression();
                    if (!step) return nullptr;
                } else {
                    step = makeNode(NodeKind::empty, cur().range);
                }
                if (!adopt(*node, std::move(start)) || !adopt(*node, std::move(stop)) ||
                    !adopt(*node, std::move(step)))
                    return nullptr;
            } else if (acceptWord("in")) {
                node = makeNode(NodeKind::repeatIn, cur().range);
                node->text = variable;
                auto list = expression();
                if (!list || !adopt(*node, std::move(list))) return nullptr;
            } else {
                return expected(quoted("from") + " or " + quoted("in"));
            }
        } else {
            node = makeNode(NodeKind::repeatTimes, cur().range);
            StopScope s(*this, nullptr, {{"times"}});
            auto count = expression();
            if (!count || !adopt(*node, std::move(count))) return nullptr;
            acceptWord("times");
        }
        if (!atLineEnd()) return expected("end of line");
        auto body = block({"end"});
        if (!body || !adopt(*node, std::move(body))) return nullptr;
        if (!endOf({"repeat"})) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr tryStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // try
        auto node = makeNode(NodeKind::tryBlock, cur().range);
        auto body = block({"on", "end"});
        if (!body || !adopt(*node, std::move(body))) return nullptr;
        if (isWord("on") && isWord("error", 1)) {
            pos_ += 2;
            auto variableName = [this]() -> std::optional<std::string> {
                if (cur().kind == TokenKind::quotedWord ||
                    (cur().kind == TokenKind::word && !isReserved(cur().lower) && cur().lower != "number" &&
                     cur().lower != "partial")) {
                    std::string name = cur().lower;
                    ++pos_;
                    return name;
                }
                return std::nullopt;
            };
            if (auto message = variableName()) node->text = *message;
            while (!atLineEnd() && !error_) {
                if (acceptWord("number")) {
                    auto n = variableName();
                    if (!n) return expected("variable name");
                    node->text2 = *n;
                } else if (acceptWord("from") || acceptWord("to")) {
                    if (!variableName()) return expected("variable name");
                } else if (isWord("partial") && isWord("result", 1)) {
                    pos_ += 2;
                    if (!variableName()) return expected("variable name");
                } else {
                    return expected("end of line");
                }
            }
            auto handler = block({"end"});
            if (!handler || !adopt(*node, std::move(handler))) return nullptr;
        } else {
            if (!adopt(*node, makeNode(NodeKind::block, cur().range))) return nullptr;
        }
        if (!endOf({"try", "error"})) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr timeoutStatement() {
        const uint32_t begin = cur().range.begin;
        pos_ += 2;  // with timeout
        acceptWord("of");
        auto node = makeNode(NodeKind::withTimeout, cur().range);
        NodePtr seconds;
        {
            StopScope s(*this, nullptr, {{"seconds"}, {"second"}});
            seconds = expression();
        }
        if (!seconds || !adopt(*node, std::move(seconds))) return nullptr;
        if (!acceptWord("seconds") && !acceptWord("second")) return expected(quoted("seconds"));
        if (!atLineEnd()) return expected("end of line");
        auto body = block({"end"});
        if (!body || !adopt(*node, std::move(body))) return nullptr;
        if (!endOf({"timeout"})) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr considerationStatement() {
        const uint32_t begin = cur().range.begin;
        const bool ignoring = isWord("ignoring");
        ++pos_;
        bool responses = false;
        // Attributes: case, white space, application responses, ... joined by
        // commas and `and`, optionally followed by `but considering/ignoring`.
        while (!atLineEnd() && !error_) {
            if (isWord("application") && isWord("responses", 1)) {
                pos_ += 2;
                responses = ignoring;
                continue;
            }
            if (acceptSymbol(",") || acceptWord("and") || acceptWord("but") || acceptWord("considering") ||
                acceptWord("ignoring"))
                continue;
            auto m = matchTerm({TermKind::constant});
            if (!m.term) return expected("attribute");
            pos_ += m.words;
        }
        if (error_) return nullptr;
        auto body = block({"end"});
        if (!body) return nullptr;
        if (!endOf({ignoring ? "ignoring" : "considering"})) return nullptr;
        if (!responses) return body;
        auto node = makeNode(NodeKind::ignoringResponses, from(begin));
        if (!adopt(*node, std::move(body))) return nullptr;
        return node;
    }

    NodePtr usingTermsStatement() {
        pos_ += 2;  // using terms
        if (!acceptWord("from")) return expected(quoted("from"));
        auto target = primary();
        if (!target) return nullptr;
        ScopeFrame frame = scopes_.back();
        if (target->kind == NodeKind::application) {
            auto terms = resolveApplication(*target, true);
            if (!terms) return nullptr;
            frame.dictionary = terms->dictionary;
        }
        scopes_.push_back(frame);
        auto body = block({"end"});
        scopes_.pop_back();
        if (!body) return nullptr;
        if (!acceptWord("end")) return expected(quoted("end"));
        if (acceptWord("using")) {
            acceptWord("terms");
            acceptWord("from");
        }
        return body;
    }

    NodePtr setStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // set
        if (isWord("the") && isWord("clipboard", 1) && isWord("to", 2)) {
            pos_ += 3;
            auto value = expression();
            if (!value) return nullptr;
            auto node = makeNode(NodeKind::command, from(begin));
            node->code = fourCC("Jons");
            node->code2 = fourCC("pClp");
            node->text = "set the clipboard to";
            node->flag = true;
            if (!adopt(*node, std::move(value))) return nullptr;
            auto statement = makeNode(NodeKind::expressionStatement, from(begin));
            adopt(*statement, std::move(node));
            return statement;
        }
        NodePtr target;
        {
            StopScope s(*this, nullptr, {{"to"}});
            target = postfix();
        }
        if (!target) return nullptr;
        if (!acceptWord("to")) return expected(quoted("to"));
        auto value = expression();
        if (!value) return nullptr;
        return assignment(std::move(target), std::move(value), begin);
    }

    NodePtr assignment(NodePtr target, NodePtr value, uint32_t begin) {
        NodePtr node;
        switch (target->kind) {
            case NodeKind::variable:
                node = makeNode(NodeKind::setVariable, from(begin));
                node->text = target->text;
                break;
            case NodeKind::listLiteral:
                for (const auto& item : target->children)
                    if (item->kind != NodeKind::variable)
                        return fail(ErrorNumber::syntaxCantGoAfter, "Can\xE2\x80\x99t set this pattern.",
                                    item->range);
                node = makeNode(NodeKind::setPattern, from(begin));
                if (!adopt(*node, std::move(target))) return nullptr;
                break;
            case NodeKind::property:
            case NodeKind::element:
            case NodeKind::endOf:
            case NodeKind::textItemDelimiters:
            case NodeKind::filter:
                node = makeNode(NodeKind::setReference, from(begin));
                if (!adopt(*node, std::move(target))) return nullptr;
                break;
            default:
                return fail(ErrorNumber::syntaxCantGoAfter,
                            "Can\xE2\x80\x99t set this: it is not a variable or a reference.", target->range);
        }
        if (!adopt(*node, std::move(value))) return nullptr;
        return node;
    }

    NodePtr copyStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // copy
        NodePtr value;
        {
            StopScope s(*this, nullptr, {{"to"}});
            value = expression();
        }
        if (!value) return nullptr;
        if (!acceptWord("to")) return expected(quoted("to"));
        auto target = postfix();
        if (!target) return nullptr;
        auto node = assignment(std::move(target), std::move(value), begin);
        if (node && node->kind == NodeKind::setVariable)
            node->flag = true;  // copies deeply; values are already
        return node;
    }

    NodePtr returnStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;
        auto node = makeNode(NodeKind::returnValue, cur().range);
        if (!atLineEnd() && !isWord("else")) {
            auto value = expression();
            if (!value || !adopt(*node, std::move(value))) return nullptr;
        }
        node->range = from(begin);
        return node;
    }

    NodePtr errorStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;
        auto node = makeNode(NodeKind::raiseError, cur().range);
        NodePtr message = makeNode(NodeKind::empty, cur().range);
        NodePtr number = makeNode(NodeKind::empty, cur().range);
        StopScope s(*this, nullptr, {{"number"}, {"from"}, {"partial", "result"}, {"to"}});
        if (!atLineEnd() && !atStopLabel()) {
            message = expression();
            if (!message) return nullptr;
        }
        while (!atLineEnd() && !error_) {
            if (acceptWord("number")) {
                number = expression();
                if (!number) return nullptr;
            } else if (acceptWord("from") || acceptWord("to")) {
                if (!expression()) return nullptr;
            } else if (isWord("partial") && isWord("result", 1)) {
                pos_ += 2;
                if (!expression()) return nullptr;
            } else {
                return expected("end of line");
            }
        }
        if (!adopt(*node, std::move(message)) || !adopt(*node, std::move(number))) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr exitStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;
        acceptWord("repeat");
        return makeNode(NodeKind::exitRepeat, from(begin));
    }

    NodePtr useStatement() {
        const uint32_t begin = cur().range.begin;
        ++pos_;
        auto node = makeNode(NodeKind::useStatement, cur().range);
        if (acceptWord("framework")) {
            if (cur().kind != TokenKind::text) return expected("string");
            node->code = fourCC("frmk");
            node->text = cur().text;
            ++pos_;
            usesFramework_ = true;
        } else if (isWord("scripting") && isWord("additions", 1)) {
            pos_ += 2;
            node->code = fourCC("osax");
        } else if (isWord("applescript")) {
            ++pos_;
            if (acceptWord("version")) {
                if (cur().kind != TokenKind::text) return expected("string");
                node->text = cur().text;
                ++pos_;
            }
            node->code = fourCC("vers");
        } else if (isWord("script")) {
            ++pos_;
            const Token name = cur();
            if (name.kind != TokenKind::text) return expected("string");
            return fail(ErrorNumber::cantGet, "Can\xE2\x80\x99t get script " + quoted(name.text) + ".",
                        name.range);
        } else if (cur().kind == TokenKind::word && isWord(":", 1)) {
            return fail(ErrorNumber::syntaxCantGoAfter, "This kind of use statement is not supported.",
                        cur().range);
        } else {
            return expected(quoted("framework") + ", " + quoted("scripting additions") + " or " +
                            quoted("AppleScript"));
        }
        node->range = from(begin);
        return node;
    }

    NodePtr declaration() {
        const uint32_t begin = cur().range.begin;
        const bool global = isWord("global");
        ++pos_;
        auto node = makeNode(NodeKind::globalDecl, cur().range);
        node->flag = !global;
        do {
            if (cur().kind == TokenKind::quotedWord ||
                (cur().kind == TokenKind::word && !isReserved(cur().lower))) {
                if (!node->text.empty()) node->text += ' ';
                node->text += cur().lower;
                ++pos_;
            } else {
                return expected("variable name");
            }
        } while (acceptSymbol(","));
        node->range = from(begin);
        return node;
    }

    NodePtr propertyDeclaration() {
        const uint32_t begin = cur().range.begin;
        ++pos_;
        if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
            return expected("property name");
        auto node = makeNode(NodeKind::propertyDecl, cur().range);
        node->text = cur().lower;
        ++pos_;
        if (!acceptSymbol(":")) return expected(quoted(":"));
        auto value = expression();
        if (!value || !adopt(*node, std::move(value))) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr handlerDefinition() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // on / to
        if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
            return expected("handler name");
        auto node = makeNode(NodeKind::handlerDef, cur().range);
        node->text = cur().lower;
        ++pos_;
        if (acceptSymbol("(")) {
            if (!acceptSymbol(")")) {
                do {
                    if (cur().kind == TokenKind::quotedWord ||
                        (cur().kind == TokenKind::word && !isReserved(cur().lower))) {
                        if (!node->text2.empty()) node->text2 += ' ';
                        node->text2 += cur().lower;
                        ++pos_;
                    } else {
                        return expected("parameter name");
                    }
                } while (acceptSymbol(","));
                if (!acceptSymbol(")")) return expected(quoted(")"));
            }
        } else if (cur().kind == TokenKind::word && !isReserved(cur().lower)) {
            node->text2 = cur().lower;  // on run argv
            ++pos_;
        } else if (!atLineEnd()) {
            return expected(quoted("("));
        }
        auto body = block({"end"});
        if (!body || !adopt(*node, std::move(body))) return nullptr;
        if (!acceptWord("end")) return expected(quoted("end"));
        if (cur().kind == TokenKind::word && cur().lower == node->text) ++pos_;
        node->range = from(begin);
        return node;
    }

    // ---- Expressions -------------------------------------------------------

    NodePtr expression() {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        return orExpression();
    }

    NodePtr binary(OSType op, NodePtr left, NodePtr right, uint32_t begin) {
        auto node = makeNode(NodeKind::binary, from(begin));
        node->code = op;
        if (!adopt(*node, std::move(left)) || !adopt(*node, std::move(right))) return nullptr;
        return node;
    }

    NodePtr orExpression() {
        const uint32_t begin = cur().range.begin;
        auto left = andExpression();
        while (left && !atStopLabel() && acceptWord("or")) {
            auto right = andExpression();
            if (!right) return nullptr;
            left = binary(fourCC("OR  "), std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr andExpression() {
        const uint32_t begin = cur().range.begin;
        auto left = notExpression();
        while (left && !atStopLabel() && acceptWord("and")) {
            auto right = notExpression();
            if (!right) return nullptr;
            left = binary(fourCC("AND "), std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr notExpression() {
        const uint32_t begin = cur().range.begin;
        if (acceptWord("not")) {
            DepthGuard guard(*this);
            if (!guard.ok) return tooDeep();
            auto operand = notExpression();
            if (!operand) return nullptr;
            auto node = makeNode(NodeKind::unary, from(begin));
            node->code = fourCC("not ");
            if (!adopt(*node, std::move(operand))) return nullptr;
            return node;
        }
        return comparison();
    }

    const ComparisonPhrase* matchComparison(size_t* width) const {
        if (atStopLabel()) return nullptr;
        for (const auto& phrase : comparisonPhrases()) {
            bool ok = true;
            for (size_t i = 0; i < phrase.words.size() && ok; ++i) {
                const Token& tk = peekToken(i);
                if (tk.kind == TokenKind::symbol)
                    ok = tk.text == phrase.words[i];
                else if (tk.kind == TokenKind::word)
                    ok = tk.lower == phrase.words[i];
                else
                    ok = false;
            }
            if (ok) {
                *width = phrase.words.size();
                return &phrase;
            }
        }
        return nullptr;
    }

    NodePtr comparison() {
        const uint32_t begin = cur().range.begin;
        auto left = coercion();
        size_t width = 0;
        while (left) {
            const ComparisonPhrase* phrase = matchComparison(&width);
            if (!phrase) break;
            pos_ += width;
            auto right = coercion();
            if (!right) return nullptr;
            if (phrase->swap) std::swap(left, right);
            left = binary(phrase->op, std::move(left), std::move(right), begin);
            if (left && phrase->negate) {
                auto n = makeNode(NodeKind::unary, from(begin));
                n->code = fourCC("not ");
                if (!adopt(*n, std::move(left))) return nullptr;
                left = std::move(n);
            }
        }
        return left;
    }

    NodePtr coercion() {
        const uint32_t begin = cur().range.begin;
        auto left = concatenation();
        while (left && !atStopLabel() && isWord("as")) {
            ++pos_;
            auto cls = classSpecifier();
            if (!cls) return nullptr;
            auto node = makeNode(NodeKind::coercion, from(begin));
            node->code = *cls;
            if (!adopt(*node, std::move(left))) return nullptr;
            left = std::move(node);
        }
        return left;
    }

    // A class named after `as`: a class term or «class XXXX».
    std::optional<OSType> classSpecifier() {
        acceptWord("the");
        if (cur().kind == TokenKind::raw) {
            auto raw = rawCode(cur().text, "class", 4);
            if (!raw) return expected("class name"), std::nullopt;
            ++pos_;
            return raw->first;
        }
        if (isWord("posix") && isWord("file", 1)) {
            pos_ += 2;
            return fourCC("furl");
        }
        auto m = matchTerm({TermKind::singularClass, TermKind::pluralClass});
        if (!m.term) {
            expected("class name");
            return std::nullopt;
        }
        pos_ += m.words;
        return m.term->code;
    }

    NodePtr concatenation() {
        const uint32_t begin = cur().range.begin;
        auto left = additive();
        while (left && acceptSymbol("&")) {
            auto right = additive();
            if (!right) return nullptr;
            left = binary(fourCC("ccat"), std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr additive() {
        const uint32_t begin = cur().range.begin;
        auto left = multiplicative();
        while (left && (isSymbol("+") || isSymbol("-"))) {
            const OSType op = isSymbol("+") ? fourCC("+   ") : fourCC("-   ");
            ++pos_;
            auto right = multiplicative();
            if (!right) return nullptr;
            left = binary(op, std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr multiplicative() {
        const uint32_t begin = cur().range.begin;
        auto left = power();
        while (left) {
            OSType op = 0;
            if (isSymbol("*"))
                op = fourCC("*   ");
            else if (isSymbol("/"))
                op = fourCC("/   ");
            else if (isWord("div") && !atStopLabel())
                op = fourCC("div ");
            else if (isWord("mod") && !atStopLabel())
                op = fourCC("mod ");
            if (!op) break;
            ++pos_;
            auto right = power();
            if (!right) return nullptr;
            left = binary(op, std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr power() {
        const uint32_t begin = cur().range.begin;
        auto left = unaryExpression();
        while (left && acceptSymbol("^")) {
            auto right = unaryExpression();
            if (!right) return nullptr;
            left = binary(fourCC("^   "), std::move(left), std::move(right), begin);
        }
        return left;
    }

    NodePtr unaryExpression() {
        const uint32_t begin = cur().range.begin;
        if (isSymbol("-") || isSymbol("+")) {
            const bool negate = isSymbol("-");
            ++pos_;
            DepthGuard guard(*this);
            if (!guard.ok) return tooDeep();
            auto operand = unaryExpression();
            if (!operand) return nullptr;
            if (!negate) return operand;
            if (operand->kind == NodeKind::integer && operand->children.empty()) {
                operand->integer = -operand->integer;
                operand->range = from(begin);
                return operand;
            }
            if (operand->kind == NodeKind::real) {
                operand->real = -operand->real;
                operand->range = from(begin);
                return operand;
            }
            auto node = makeNode(NodeKind::unary, from(begin));
            node->code = fourCC("neg ");
            if (!adopt(*node, std::move(operand))) return nullptr;
            return node;
        }
        return postfix();
    }

    // A primary followed by possessives, `whose` tests and `exists`.
    NodePtr postfix() {
        const uint32_t begin = cur().range.begin;
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        auto node = primary();
        while (node && !error_) {
            if (cur().kind == TokenKind::possessive) {
                ++pos_;
                node = reference(begin, std::move(node));
            } else if ((isWord("whose") || isWord("where")) && hasFilterable(*node)) {
                ++pos_;
                node = filterInto(std::move(node), begin);
            } else if (isWord("exists") || isWord("exist")) {
                ++pos_;
                auto cmd = makeNode(NodeKind::command, from(begin));
                cmd->code = fourCC("core");
                cmd->code2 = fourCC("doex");
                cmd->text = "exists";
                cmd->flag = true;
                if (!adopt(*cmd, std::move(node))) return nullptr;
                node = std::move(cmd);
            } else {
                break;
            }
        }
        return node;
    }

    static bool isFilterable(const Node& n) {
        return n.kind == NodeKind::element || n.kind == NodeKind::filter;
    }

    // A test applies to the outermost element of a reference: in `every item
    // of folder "x" whose ...` the items are tested, in `name of every file
    // whose ...` the files.
    static bool hasFilterable(const Node& n) {
        if (isFilterable(n)) return true;
        return n.kind == NodeKind::property && hasFilterable(*n.children.front());
    }

    NodePtr filterInto(NodePtr node, uint32_t begin) {
        if (isFilterable(*node)) return filter(std::move(node), begin);
        auto inner = filterInto(std::move(node->children.front()), node->children.front() ? begin : begin);
        if (!inner) return nullptr;
        node->children.front() = std::move(inner);
        node->height = std::max(node->height, node->children.front()->height + 1);
        if (node->height > Limits::treeHeight) return tooDeep();
        node->range = from(node->range.begin);
        return node;
    }

    NodePtr filter(NodePtr target, uint32_t begin) {
        auto node = makeNode(NodeKind::filter, cur().range);
        ++inTest_;
        auto test = expression();
        --inTest_;
        if (!test) return nullptr;
        if (!adopt(*node, std::move(target)) || !adopt(*node, std::move(test))) return nullptr;
        node->range = from(begin);
        return node;
    }

    // After `of`, `in` or a possessive: the container of a property or element.
    NodePtr containerExpression() {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        const uint32_t begin = cur().range.begin;
        auto node = primary();
        // Possessives bind to the container: name of x's folder
        while (node && cur().kind == TokenKind::possessive) {
            ++pos_;
            node = reference(begin, std::move(node));
        }
        return node;
    }

    bool atContainerWord() const {
        if (isWord("of")) return true;
        if (isWord("in") && !atStopLabel()) return true;
        return false;
    }

    // A property or element term at the current token, with `container`
    // already given (possessive form) or read from a following `of`.
    NodePtr reference(uint32_t begin, NodePtr container) {
        acceptWord("the");
        NodePtr head = referenceHead();
        if (!head) return error_ ? nullptr : expected("property or element");
        if (container) return attach(std::move(head), std::move(container), begin);
        return head;
    }

    // Puts `container` at the innermost open slot of `head` (a property or
    // element whose own container is still empty).
    NodePtr attach(NodePtr head, NodePtr container, uint32_t begin) {
        if (head->kind == NodeKind::textItemDelimiters) return head;
        Node* slot = head.get();
        if (slot->kind == NodeKind::filter) slot = slot->children.front().get();
        if (slot->kind == NodeKind::property && slot->code == fourCC("txdl")) {
            head = makeNode(NodeKind::textItemDelimiters, from(begin));
            return head;
        }
        if (slot->children.empty() || slot->children.front()->kind != NodeKind::empty)
            return fail(ErrorNumber::syntaxCantGoAfter, "This can\xE2\x80\x99t have a container.",
                        container->range);
        slot->children.front() = std::move(container);
        int h = 1;
        for (auto& c : slot->children) h = std::max(h, c->height + 1);
        slot->height = h;
        if (head.get() != slot) head->height = std::max(head->height, slot->height + 1);
        if (head->height > Limits::treeHeight) return tooDeep();
        head->range = from(begin);
        return head;
    }

    // Property or element heads: terms, ordinals, every, raw class/property.
    NodePtr referenceHead() {
        const uint32_t begin = cur().range.begin;
        const Token& tk = cur();
        if (tk.kind == TokenKind::raw) {
            if (auto prop = rawCode(tk.text, "property", 4)) {
                ++pos_;
                return propertyNode(prop->first, begin);
            }
            if (auto cls = rawCode(tk.text, "class", 4)) {
                ++pos_;
                // «class pnam» of x reads as a property, «class cfol» "x" as an
                // element, and a lone «class cfol» as the class itself.
                if (isWord("of") || isWord("in") || cur().kind == TokenKind::possessive)
                    return propertyNode(cls->first, begin);
                return elementAfterClass(cls->first, false, begin);
            }
            return nullptr;
        }
        if (tk.kind == TokenKind::ordinal) {
            const int64_t n = tk.integer;
            ++pos_;
            auto m = matchTerm({TermKind::singularClass});
            if (!m.term) return expected("class name");
            pos_ += m.words;
            auto idx = makeNode(NodeKind::integer, tk.range);
            idx->integer = n;
            return elementNode(m.term->code, KeyForm_index(), std::move(idx), nullptr, begin);
        }
        if (tk.kind != TokenKind::word) return nullptr;
        static const std::pair<std::string_view, int64_t> ordinalWords[] = {
            {"first", 1}, {"second", 2},  {"third", 3},  {"fourth", 4}, {"fifth", 5},
            {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9},  {"tenth", 10}};
        for (auto [word, n] : ordinalWords) {
            if (tk.lower == word && matchTerm({TermKind::singularClass}, 1).term) {
                ++pos_;
                auto m = matchTerm({TermKind::singularClass});
                pos_ += m.words;
                NodePtr key;
                if (n == 1) {
                    key = makeNode(NodeKind::constantValue, tk.range);
                    key->code = fourCC("firs");
                    return elementNode(m.term->code, fourCC("abso"), std::move(key), nullptr, begin);
                }
                key = makeNode(NodeKind::integer, tk.range);
                key->integer = n;
                return elementNode(m.term->code, KeyForm_index(), std::move(key), nullptr, begin);
            }
        }
        static const std::pair<std::string_view, std::string_view> absoluteWords[] = {
            {"last", "last"}, {"middle", "midd"}, {"some", "any "}, {"front", "firs"}, {"back", "last"}};
        for (auto [word, code] : absoluteWords) {
            if (tk.lower == word && matchTerm({TermKind::singularClass}, 1).term) {
                ++pos_;
                auto m = matchTerm({TermKind::singularClass});
                pos_ += m.words;
                auto key = makeNode(NodeKind::constantValue, tk.range);
                key->code = fourCC(code);
                return elementNode(m.term->code, fourCC("abso"), std::move(key), nullptr, begin);
            }
        }
        if ((tk.lower == "every" || tk.lower == "each") &&
            matchTerm({TermKind::singularClass, TermKind::pluralClass}, 1).term) {
            ++pos_;
            auto m = matchTerm({TermKind::singularClass, TermKind::pluralClass});
            pos_ += m.words;
            auto key = makeNode(NodeKind::constantValue, tk.range);
            key->code = fourCC("all ");
            return elementNode(m.term->code, fourCC("abso"), std::move(key), nullptr, begin);
        }
        auto m = matchTerm({TermKind::property, TermKind::singularClass, TermKind::pluralClass});
        if (!m.term) return nullptr;
        // A word that names both a class and a property (month, disk) is the
        // property when `of` follows.
        if (m.term->kind != TermKind::property) {
            auto asProperty = matchTerm({TermKind::property});
            if (asProperty.term && asProperty.words == m.words) {
                const Token& after = peekToken(m.words);
                if ((after.kind == TokenKind::word && (after.lower == "of" || after.lower == "in")) ||
                    after.kind == TokenKind::possessive)
                    m = asProperty;
            }
        }
        pos_ += m.words;
        switch (m.term->kind) {
            case TermKind::property:
                return propertyNode(m.term->code, begin);
            case TermKind::singularClass:
                return elementAfterClass(m.term->code, false, begin);
            case TermKind::pluralClass:
                return elementAfterClass(m.term->code, true, begin);
            case TermKind::command:
            case TermKind::constant:
                break;
        }
        return nullptr;
    }

    static OSType KeyForm_index() { return fourCC("indx"); }

    NodePtr propertyNode(OSType code, uint32_t begin) {
        auto node = makeNode(NodeKind::property, from(begin));
        node->code = code;
        node->add(makeNode(NodeKind::empty, from(begin)));
        if (atContainerWord()) {
            ++pos_;
            auto container = containerExpression();
            if (!container) return nullptr;
            if (code == fourCC("txdl")) return makeNode(NodeKind::textItemDelimiters, from(begin));
            return attach(std::move(node), std::move(container), begin);
        }
        if (code == fourCC("txdl")) return makeNode(NodeKind::textItemDelimiters, from(begin));
        return node;
    }

    NodePtr elementNode(OSType cls, OSType form, NodePtr key, NodePtr stop, uint32_t begin) {
        auto node = makeNode(NodeKind::element, from(begin));
        node->code = cls;
        node->code2 = form;
        node->add(makeNode(NodeKind::empty, from(begin)));
        if (!adopt(*node, key ? std::move(key) : makeNode(NodeKind::empty, from(begin)))) return nullptr;
        if (stop && !adopt(*node, std::move(stop))) return nullptr;
        if (atContainerWord()) {
            ++pos_;
            auto container = containerExpression();
            if (!container) return nullptr;
            return attach(std::move(node), std::move(container), begin);
        }
        node->range = from(begin);
        return node;
    }

    // Whether the current token can begin the key of an element (file 1,
    // file "x", item i, window named "x").
    bool atKeyStart() const {
        if (atStopLabel()) return false;
        switch (cur().kind) {
            case TokenKind::integer:
            case TokenKind::real:
            case TokenKind::text:
            case TokenKind::quotedWord:
                return true;
            case TokenKind::symbol:
                return cur().text == "(" || (cur().text == "-" && peekToken(1).kind == TokenKind::integer);
            case TokenKind::word: {
                if (isReserved(cur().lower) || cur().lower == "thru" || cur().lower == "through")
                    return false;
                // A following term is not a key (make new folder at ...), a variable is.
                if (matchTerm({TermKind::command, TermKind::property, TermKind::singularClass,
                               TermKind::pluralClass, TermKind::constant})
                        .term)
                    return false;
                static const std::unordered_set<std::string_view> notKeys = {
                    "then",  "else", "named",   "id",        "index", "whose",   "where", "exists",
                    "exist", "the",  "a",       "an",        "at",    "before",  "after", "beginning",
                    "end",   "thru", "through", "but",       "for",   "into",    "onto",  "using",
                    "given", "that", "if",      "returning", "times", "seconds", "second"};
                return !notKeys.contains(cur().lower);
            }
            default:
                return false;
        }
    }

    NodePtr keyExpression() {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        return unaryKey();
    }
    NodePtr unaryKey() {
        const uint32_t begin = cur().range.begin;
        if (acceptSymbol("-")) {
            auto v = primary();
            if (!v) return nullptr;
            if (v->kind == NodeKind::integer) {
                v->integer = -v->integer;
                v->range = from(begin);
                return v;
            }
            auto n = makeNode(NodeKind::unary, from(begin));
            n->code = fourCC("neg ");
            if (!adopt(*n, std::move(v))) return nullptr;
            return n;
        }
        return primary();
    }

    NodePtr elementAfterClass(OSType cls, bool plural, uint32_t begin) {
        if (isWord("id") && !atStopLabel()) {
            ++pos_;
            auto key = keyExpression();
            if (!key) return nullptr;
            return elementNode(cls, fourCC("ID  "), std::move(key), nullptr, begin);
        }
        if (isWord("index") && !atStopLabel()) {
            ++pos_;
            auto key = keyExpression();
            if (!key) return nullptr;
            return elementNode(cls, fourCC("indx"), std::move(key), nullptr, begin);
        }
        if (isWord("named") && !atStopLabel()) {
            ++pos_;
            auto key = keyExpression();
            if (!key) return nullptr;
            return elementNode(cls, fourCC("name"), std::move(key), nullptr, begin);
        }
        if (atKeyStart()) {
            auto key = keyExpression();
            if (!key) return nullptr;
            if (acceptWord("thru") || acceptWord("through")) {
                auto stop = keyExpression();
                if (!stop) return nullptr;
                return elementNode(cls, fourCC("rang"), std::move(key), std::move(stop), begin);
            }
            const OSType form = key->kind == NodeKind::text ? fourCC("name") : fourCC("indx");
            return elementNode(cls, form, std::move(key), nullptr, begin);
        }
        if (plural) {
            auto key = makeNode(NodeKind::constantValue, from(begin));
            key->code = fourCC("all ");
            return elementNode(cls, fourCC("abso"), std::move(key), nullptr, begin);
        }
        // A class name on its own: a class value, or a container-less element
        // when `of` follows (item of x is not AppleScript, but «class x» of y is).
        auto node = makeNode(NodeKind::classValue, from(begin));
        node->code = cls;
        return node;
    }

    // «class pnam», «event coregetd», «constant ****desk»: the code and the
    // optional second code of a raw form of the given keyword.
    static std::optional<std::pair<OSType, OSType>> rawCode(const std::string& inside,
                                                            std::string_view keyword, size_t codeLength) {
        if (inside.size() != keyword.size() + 1 + codeLength) return std::nullopt;
        if (inside.compare(0, keyword.size(), keyword) != 0 || inside[keyword.size()] != ' ')
            return std::nullopt;
        const std::string_view code = std::string_view(inside).substr(keyword.size() + 1);
        if (codeLength == 4) return std::pair{fourCC(code), OSType{0}};
        return std::pair{fourCC(code.substr(0, 4)), fourCC(code.substr(4, 4))};
    }

    NodePtr primary() {
        DepthGuard guard(*this);
        if (!guard.ok) return tooDeep();
        const Token tk = cur();
        const uint32_t begin = tk.range.begin;
        switch (tk.kind) {
            case TokenKind::integer: {
                ++pos_;
                auto n = makeNode(NodeKind::integer, tk.range);
                n->integer = tk.integer;
                return n;
            }
            case TokenKind::real: {
                ++pos_;
                auto n = makeNode(NodeKind::real, tk.range);
                n->real = tk.real;
                return n;
            }
            case TokenKind::text: {
                ++pos_;
                auto n = makeNode(NodeKind::text, tk.range);
                n->text = tk.text;
                return n;
            }
            case TokenKind::ordinal:
                return reference(begin, nullptr);
            case TokenKind::raw:
                return rawPrimary();
            case TokenKind::quotedWord: {
                ++pos_;
                return variableOrCall(tk, begin);
            }
            case TokenKind::symbol: {
                if (tk.text == "(") {
                    ++pos_;
                    skipNewlines();
                    NodePtr inner;
                    {
                        // Labels of an enclosing command do not end a bracketed expression.
                        auto savedCommands = std::move(stopCommands_);
                        auto savedWords = std::move(stopWords_);
                        stopCommands_.clear();
                        stopWords_.clear();
                        inner = expression();
                        stopCommands_ = std::move(savedCommands);
                        stopWords_ = std::move(savedWords);
                    }
                    if (!inner) return nullptr;
                    skipNewlines();
                    if (!acceptSymbol(")")) return expected(quoted(")"));
                    return inner;
                }
                if (tk.text == "{") return listOrRecord();
                return expected("expression");
            }
            case TokenKind::word:
                return wordPrimary();
            case TokenKind::possessive:
            case TokenKind::newline:
            case TokenKind::end:
                return expected("expression");
        }
        return expected("expression");
    }

    NodePtr rawPrimary() {
        const Token tk = cur();
        const uint32_t begin = tk.range.begin;
        if (auto ev = rawCode(tk.text, "event", 8)) {
            ++pos_;
            return commandArguments(ev->first, ev->second, nullptr,
                                    "\xC2\xAB"
                                    "event " +
                                        tk.text.substr(6) + "\xC2\xBB",
                                    begin);
        }
        if (auto c = rawCode(tk.text, "constant", 8)) {
            ++pos_;
            auto n = makeNode(NodeKind::constantValue, tk.range);
            n->code = c->second;
            return n;
        }
        if (rawCode(tk.text, "class", 4) || rawCode(tk.text, "property", 4)) return reference(begin, nullptr);
        if (tk.text.size() >= 9 && tk.text.compare(0, 5, "data ") == 0) {
            // «data TYPEhexbytes»
            ++pos_;
            auto n = makeNode(NodeKind::constantValue, tk.range);
            const std::string type = tk.text.substr(5, 4);
            std::string bytes;
            const std::string hex = tk.text.substr(9);
            if (hex.size() % 2 != 0)
                return fail(ErrorNumber::syntaxExpected, "Expected hexadecimal data.", tk.range);
            for (size_t i = 0; i < hex.size(); i += 2) {
                auto digit = [](char c) -> int {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    return -1;
                };
                const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
                if (hi < 0 || lo < 0)
                    return fail(ErrorNumber::syntaxExpected, "Expected hexadecimal data.", tk.range);
                bytes += static_cast<char>(hi * 16 + lo);
            }
            n->flag = true;  // raw data: code holds the type, text the bytes
            n->code = fourCC(type);
            n->text = std::move(bytes);
            return n;
        }
        return fail(ErrorNumber::syntaxExpected,
                    "Expected class, constant, event or property but found \xC2\xAB" + tk.text + "\xC2\xBB.",
                    tk.range);
    }

    NodePtr listOrRecord() {
        const uint32_t begin = cur().range.begin;
        ++pos_;  // {
        skipNewlines();
        auto savedCommands = std::move(stopCommands_);
        auto savedWords = std::move(stopWords_);
        stopCommands_.clear();
        stopWords_.clear();
        NodePtr node;
        if (acceptSymbol("}")) {
            node = makeNode(NodeKind::listLiteral, from(begin));
        } else {
            const bool isRecord =
                (cur().kind == TokenKind::word || cur().kind == TokenKind::quotedWord ||
                 cur().kind == TokenKind::raw) &&
                (isSymbol(":", 1) || (cur().kind == TokenKind::word && recordLabelWords() > 0 &&
                                      isSymbol(":", recordLabelWords())));
            node = makeNode(isRecord ? NodeKind::recordLiteral : NodeKind::listLiteral, cur().range);
            while (!error_) {
                skipNewlines();
                if (isRecord && !recordLabel(*node)) break;
                auto value = expression();
                if (!value || !adopt(*node, std::move(value))) break;
                if (node->children.size() > Limits::valueItems) {
                    tooDeep();
                    break;
                }
                skipNewlines();
                if (acceptSymbol(",")) continue;
                if (acceptSymbol("}")) break;
                expected(quoted(",") + " or " + quoted("}"));
                break;
            }
            node->range = from(begin);
        }
        stopCommands_ = std::move(savedCommands);
        stopWords_ = std::move(savedWords);
        return error_ ? nullptr : std::move(node);
    }

    // Words of a property term used as a record label at the current token.
    size_t recordLabelWords() const {
        auto m = matchTerm({TermKind::property});
        return m.term ? m.words : 0;
    }

    bool recordLabel(Node& record) {
        const Token tk = cur();
        if (tk.kind == TokenKind::raw) {
            auto code = rawCode(tk.text, "class", 4);
            if (!code) code = rawCode(tk.text, "property", 4);
            if (!code) return expected("label"), false;
            ++pos_;
            record.codes.push_back(code->first);
            record.labels.emplace_back();
        } else if (tk.kind == TokenKind::word && recordLabelWords() > 0 &&
                   isSymbol(":", recordLabelWords())) {
            auto m = matchTerm({TermKind::property});
            pos_ += m.words;
            record.codes.push_back(m.term->code);
            record.labels.emplace_back();
        } else if (tk.kind == TokenKind::word || tk.kind == TokenKind::quotedWord) {
            ++pos_;
            record.codes.push_back(0);
            record.labels.push_back(tk.kind == TokenKind::quotedWord ? tk.text : tk.lower);
        } else {
            expected("label");
            return false;
        }
        if (!acceptSymbol(":")) {
            expected(quoted(":"));
            return false;
        }
        return true;
    }

    NodePtr variableOrCall(const Token& tk, uint32_t begin) {
        const std::string name = tk.kind == TokenKind::quotedWord ? tk.lower : tk.lower;
        if (isSymbol("(")) {
            ++pos_;
            auto call = makeNode(NodeKind::handlerCall, tk.range);
            call->text = name;
            auto savedCommands = std::move(stopCommands_);
            auto savedWords = std::move(stopWords_);
            stopCommands_.clear();
            stopWords_.clear();
            if (!acceptSymbol(")")) {
                while (!error_) {
                    auto arg = expression();
                    if (!arg || !adopt(*call, std::move(arg))) break;
                    if (acceptSymbol(",")) continue;
                    if (acceptSymbol(")")) break;
                    expected(quoted(",") + " or " + quoted(")"));
                }
            }
            stopCommands_ = std::move(savedCommands);
            stopWords_ = std::move(savedWords);
            if (error_) return nullptr;
            call->range = from(begin);
            return call;
        }
        auto v = makeNode(NodeKind::variable, tk.range);
        v->text = name;
        return v;
    }

    NodePtr applicationPrimary(uint32_t begin) {
        auto node = makeNode(NodeKind::application, cur().range);
        if (acceptWord("id")) node->flag = true;
        auto name = primary();
        if (!name) return nullptr;
        if (name->kind == NodeKind::text) node->text2 = name->text;
        if (!adopt(*node, std::move(name))) return nullptr;
        node->range = from(begin);
        if (node->children.front()->kind == NodeKind::text) {
            if (!resolveApplication(*node, false)) return nullptr;
        }
        return node;
    }

    NodePtr fileReference(OSType kind, uint32_t begin) {
        auto node = makeNode(NodeKind::fileReference, cur().range);
        node->code = kind;
        auto path = primary();
        if (!path || !adopt(*node, std::move(path))) return nullptr;
        node->range = from(begin);
        return node;
    }

    NodePtr wordPrimary() {
        const Token tk = cur();
        const uint32_t begin = tk.range.begin;
        const std::string& w = tk.lower;

        // Fixed phrases of the language.
        if (w == "true" || w == "false") {
            ++pos_;
            auto n = makeNode(NodeKind::boolean, tk.range);
            n->flag = w == "true";
            return n;
        }
        if (w == "missing" && isWord("value", 1)) {
            pos_ += 2;
            return makeNode(NodeKind::missingValue, from(begin));
        }
        if (w == "current" && isWord("application", 1)) {
            pos_ += 2;
            return makeNode(NodeKind::currentApplication, from(begin));
        }
        if (w == "me" || (w == "applescript" && matchTerm({TermKind::property}).words < 2)) {
            ++pos_;
            return makeNode(w == "me" ? NodeKind::me : NodeKind::currentApplication, tk.range);
        }
        if (w == "it") {
            ++pos_;
            return makeNode(NodeKind::it, tk.range);
        }
        if (w == "my" || w == "its") {
            ++pos_;
            const bool mine = w == "my";
            if (mine && (cur().kind == TokenKind::word || cur().kind == TokenKind::quotedWord) &&
                isSymbol("(", 1)) {
                const Token name = cur();
                ++pos_;
                auto call = variableOrCall(name, begin);
                if (call) call->flag = true;
                return call;
            }
            auto owner = makeNode(mine ? NodeKind::me : NodeKind::it, tk.range);
            auto head = referenceHead();
            if (head) return attach(std::move(head), std::move(owner), begin);
            if (error_) return nullptr;
            if (mine && (cur().kind == TokenKind::word || cur().kind == TokenKind::quotedWord) &&
                !isReserved(cur().lower)) {
                const Token name = cur();
                ++pos_;
                return variableOrCall(name, begin);
            }
            return expected("property or element");
        }
        if ((w == "a" && isWord("reference", 1) && isWord("to", 2)) ||
            (w == "reference" && isWord("to", 1))) {
            pos_ += w == "a" ? 3 : 2;
            auto target = postfix();
            if (!target) return nullptr;
            auto node = makeNode(NodeKind::referenceTo, from(begin));
            if (!adopt(*node, std::move(target))) return nullptr;
            return node;
        }
        if (w == "application" || w == "app") {
            ++pos_;
            if (atKeyStart() || isWord("id")) return applicationPrimary(begin);
            auto node = makeNode(NodeKind::classValue, tk.range);
            node->code = fourCC("capp");
            return node;
        }
        if (w == "posix" && isWord("file", 1)) {
            pos_ += 2;
            if (!atKeyStart()) {
                auto node = makeNode(NodeKind::classValue, from(begin));
                node->code = fourCC("furl");
                return node;
            }
            return fileReference(fourCC("furl"), begin);
        }
        if (w == "alias" && (peekToken(1).kind == TokenKind::text || isSymbol("(", 1))) {
            ++pos_;
            return fileReference(fourCC("alis"), begin);
        }
        if (w == "file" && (peekToken(1).kind == TokenKind::text || isSymbol("(", 1)) && !appHasFileClass()) {
            ++pos_;
            return fileReference(fourCC("file"), begin);
        }
        if ((w == "beginning" || w == "end") && !atStopLabel()) {
            // An insertion location: end of x, or the target's own end.
            ++pos_;
            NodePtr container = makeNode(NodeKind::empty, tk.range);
            if (acceptWord("of")) container = containerExpression();
            if (!container) return nullptr;
            auto node = makeNode(NodeKind::endOf, from(begin));
            node->code = w == "end" ? fourCC("end ") : fourCC("bgng");
            if (!adopt(*node, std::move(container))) return nullptr;
            return node;
        }
        if (w == "result" && !matchTerm({TermKind::property}).term) {
            ++pos_;
            auto v = makeNode(NodeKind::variable, tk.range);
            v->text = "result";
            return v;
        }
        // Built-in values that are variables in the language.
        static const std::pair<std::string_view, std::string_view> textConstants[] = {
            {"tab", "\t"}, {"return", "\r"}, {"linefeed", "\n"}, {"space", " "}, {"quote", "\""}};
        for (auto [name, value] : textConstants) {
            if (w == name) {
                ++pos_;
                auto n = makeNode(NodeKind::text, tk.range);
                n->text = value;
                return n;
            }
        }
        if (w == "pi") {
            ++pos_;
            auto n = makeNode(NodeKind::real, tk.range);
            n->real = 3.141592653589793;
            return n;
        }
        static const std::pair<std::string_view, int64_t> timeConstants[] = {
            {"minutes", 60}, {"hours", 3600}, {"days", 86400}, {"weeks", 604800}};
        for (auto [name, value] : timeConstants) {
            if (w == name && !isWord("of", 1) && peekToken(1).kind != TokenKind::possessive) {
                ++pos_;
                auto n = makeNode(NodeKind::integer, tk.range);
                n->integer = value;
                return n;
            }
        }

        // Terms, longest first; the article `the` only when no term takes it.
        auto m = matchTerm({TermKind::command, TermKind::property, TermKind::singularClass,
                            TermKind::pluralClass, TermKind::constant});
        if (!m.term && w == "the") {
            ++pos_;
            return primary();
        }
        const bool isOrdinalWord =
            (w == "first" || w == "second" || w == "third" || w == "fourth" || w == "fifth" || w == "sixth" ||
             w == "seventh" || w == "eighth" || w == "ninth" || w == "tenth" || w == "last" ||
             w == "middle" || w == "some" || w == "front" || w == "back" || w == "every" || w == "each") &&
            matchTerm({TermKind::singularClass, TermKind::pluralClass}, 1).term;
        if (isOrdinalWord) return reference(begin, nullptr);
        if (m.term) {
            switch (m.term->kind) {
                case TermKind::command:
                    pos_ += m.words;
                    return commandArguments(m.term->command->eventClass, m.term->command->eventId,
                                            m.term->command, std::string(m.term->name), begin);
                case TermKind::constant: {
                    pos_ += m.words;
                    auto n = makeNode(NodeKind::constantValue, from(begin));
                    n->code = m.term->code;
                    return n;
                }
                case TermKind::property:
                case TermKind::singularClass:
                case TermKind::pluralClass:
                    return inTestContainer(reference(begin, nullptr), begin);
            }
        }
        if (isReserved(w)) return expected("expression");
        ++pos_;
        return variableOrCall(tk, begin);
    }

    // Inside a `whose` test, references without a container belong to the
    // object being examined.
    NodePtr inTestContainer(NodePtr node, uint32_t begin) {
        if (!node || inTest_ == 0) return node;
        Node* slot = node.get();
        if (slot->kind != NodeKind::property && slot->kind != NodeKind::element) return node;
        // Walk to the innermost container slot.
        while (!slot->children.empty() && slot->children.front()->kind != NodeKind::empty &&
               (slot->children.front()->kind == NodeKind::property ||
                slot->children.front()->kind == NodeKind::element))
            slot = slot->children.front().get();
        if (!slot->children.empty() && slot->children.front()->kind == NodeKind::empty)
            slot->children.front() = makeNode(NodeKind::it, from(begin));
        return node;
    }

    bool appHasFileClass() const {
        const Dictionary* d = scopes_.back().dictionary;
        return d && d->classNamed(fourCC("file")) != nullptr;
    }

    // Arguments of a command: the direct parameter, labelled parameters,
    // `with`/`without` flags and `given` labels.
    NodePtr commandArguments(OSType eventClass, OSType eventId, const CommandTerm* term, std::string name,
                             uint32_t begin) {
        auto node = makeNode(NodeKind::command, from(begin));
        node->code = eventClass;
        node->code2 = eventId;
        node->text = std::move(name);
        node->add(makeNode(NodeKind::empty, from(begin)));
        StopScope stop(*this, term, {{"with"}, {"without"}, {"given"}});
        if ((isWord("of") || isWord("in")) && eventClass == fourCC("core") && eventId == fourCC("cnte"))
            ++pos_;  // count of x
        const bool wantsDirect = !takesNoDirectParameter(eventClass, eventId);
        if (wantsDirect && startsDirectParameter()) {
            NodePtr direct;
            if (eventClass == fourCC("ears") && eventId == fourCC("ffdr")) direct = folderConstant();
            if (!direct && !error_) direct = expression();
            if (!direct) return nullptr;
            node->children.front() = std::move(direct);
            node->height = std::max(node->height, node->children.front()->height + 1);
            node->flag = true;
        }
        while (!error_) {
            size_t words = 0;
            if (const ParameterTerm* label = matchLabel(term, &words)) {
                pos_ += words;
                auto value = expression();
                if (!value) return nullptr;
                node->codes.push_back(label->key);
                if (!adopt(*node, std::move(value))) return nullptr;
                continue;
            }
            if (cur().kind == TokenKind::raw && rawCode(cur().text, "class", 4)) {
                const OSType key = rawCode(cur().text, "class", 4)->first;
                ++pos_;
                auto value = expression();
                if (!value) return nullptr;
                node->codes.push_back(key);
                if (!adopt(*node, std::move(value))) return nullptr;
                continue;
            }
            if (isWord("with") || isWord("without")) {
                const bool value = isWord("with");
                const size_t save = pos_;
                ++pos_;
                bool any = false;
                while (true) {
                    size_t w = 0;
                    const ParameterTerm* label = matchLabel(term, &w);
                    OSType key = 0;
                    if (label) {
                        key = label->key;
                        pos_ += w;
                    } else if (cur().kind == TokenKind::raw && rawCode(cur().text, "class", 4)) {
                        key = rawCode(cur().text, "class", 4)->first;
                        ++pos_;
                    } else {
                        break;
                    }
                    any = true;
                    auto flag = makeNode(NodeKind::boolean, t_[pos_ - 1].range);
                    flag->flag = value;
                    node->codes.push_back(key);
                    if (!adopt(*node, std::move(flag))) return nullptr;
                    if (!(acceptSymbol(",") || acceptWord("and"))) break;
                }
                if (!any) {
                    pos_ = save;
                    break;
                }
                continue;
            }
            if (acceptWord("given")) {
                do {
                    OSType key = 0;
                    size_t w = 0;
                    if (const ParameterTerm* label = matchLabel(term, &w)) {
                        key = label->key;
                        pos_ += w;
                    } else if (cur().kind == TokenKind::raw && rawCode(cur().text, "class", 4)) {
                        key = rawCode(cur().text, "class", 4)->first;
                        ++pos_;
                    } else {
                        return expected("parameter label");
                    }
                    if (!acceptSymbol(":")) return expected(quoted(":"));
                    auto value = expression();
                    if (!value) return nullptr;
                    node->codes.push_back(key);
                    if (!adopt(*node, std::move(value))) return nullptr;
                } while (acceptSymbol(","));
                continue;
            }
            break;
        }
        if (error_) return nullptr;
        node->range = from(begin);
        return node;
    }

    // `path to desktop` names a folder constant even where an application
    // has a property of the same name.
    NodePtr folderConstant() {
        const uint32_t begin = cur().range.begin;
        const Token& tk = cur();
        if (tk.kind != TokenKind::word) return nullptr;
        const Dictionary& additions = Terminology::scriptingAdditions();
        const Term* best = nullptr;
        for (const Term& term : additions.startingWith(tk.lower))
            if (term.kind == TermKind::constant && (!best || term.words.size() > best->words.size()) &&
                wordsMatch(term.words, 0))
                best = &term;
        if (!best) return nullptr;
        pos_ += best->words.size();
        auto n = makeNode(NodeKind::constantValue, from(begin));
        n->code = best->code;
        return n;
    }

    bool startsDirectParameter() const {
        if (atStopLabel()) return false;
        switch (cur().kind) {
            case TokenKind::newline:
            case TokenKind::end:
            case TokenKind::possessive:
                return false;
            case TokenKind::symbol:
                return cur().text == "(" || cur().text == "{" || cur().text == "-";
            case TokenKind::word: {
                static const std::unordered_set<std::string_view> enders = {
                    "then",    "else",  "and",     "or",    "as",     "is",   "isn't", "contains",
                    "contain", "does",  "doesn't", "div",   "mod",    "of",   "thru",  "through",
                    "equals",  "whose", "where",   "end",   "times",  "to",   "from",  "by",
                    "starts",  "ends",  "begins",  "comes", "exists", "exist"};
                return !enders.contains(cur().lower);
            }
            default:
                return true;
        }
    }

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
};

}  // namespace

std::variant<Program, SyntaxError> parse(std::string_view source, const Resolver& resolve) {
    auto tokens = tokenize(source);
    if (auto* err = std::get_if<SyntaxError>(&tokens)) return *err;
    return Parser(std::move(std::get<std::vector<Token>>(tokens)), resolve).run();
}

}  // namespace corvane::Scripting
