#include "Platform/Scripting/ParserInternal.h"

namespace corvane::Scripting::parsing {

NodePtr Parser::expression() {
    DepthGuard guard(*this);
    if (!guard.ok) return tooDeep();
    return orExpression();
}

NodePtr Parser::binary(OSType op, NodePtr left, NodePtr right, uint32_t begin) {
    auto node = makeNode(NodeKind::binary, from(begin));
    node->code = op;
    if (!adopt(*node, std::move(left)) || !adopt(*node, std::move(right))) return nullptr;
    return node;
}

NodePtr Parser::orExpression() {
    const uint32_t begin = cur().range.begin;
    auto left = andExpression();
    while (left && !atStopLabel() && acceptWord("or")) {
        auto right = andExpression();
        if (!right) return nullptr;
        left = binary(fourCC("OR  "), std::move(left), std::move(right), begin);
    }
    return left;
}

NodePtr Parser::andExpression() {
    const uint32_t begin = cur().range.begin;
    auto left = notExpression();
    while (left && !atStopLabel() && acceptWord("and")) {
        auto right = notExpression();
        if (!right) return nullptr;
        left = binary(fourCC("AND "), std::move(left), std::move(right), begin);
    }
    return left;
}

NodePtr Parser::notExpression() {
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

const ComparisonPhrase* Parser::matchComparison(size_t* width) const {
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

NodePtr Parser::comparison() {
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

NodePtr Parser::coercion() {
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
std::optional<OSType> Parser::classSpecifier() {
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

NodePtr Parser::concatenation() {
    const uint32_t begin = cur().range.begin;
    auto left = additive();
    while (left && acceptSymbol("&")) {
        auto right = additive();
        if (!right) return nullptr;
        left = binary(fourCC("ccat"), std::move(left), std::move(right), begin);
    }
    return left;
}

NodePtr Parser::additive() {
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

NodePtr Parser::multiplicative() {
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

NodePtr Parser::power() {
    const uint32_t begin = cur().range.begin;
    auto left = unaryExpression();
    while (left && acceptSymbol("^")) {
        auto right = unaryExpression();
        if (!right) return nullptr;
        left = binary(fourCC("^   "), std::move(left), std::move(right), begin);
    }
    return left;
}

NodePtr Parser::unaryExpression() {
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
NodePtr Parser::postfix() {
    const uint32_t begin = cur().range.begin;
    DepthGuard guard(*this);
    if (!guard.ok) return tooDeep();
    auto node = primary();
    // {year, month, day} of d: each property of the one container.
    if (node && node->kind == NodeKind::listLiteral && !node->children.empty() && isWord("of") &&
        std::all_of(node->children.begin(), node->children.end(), [](const NodePtr& c) {
            // month and weekday name classes as well; here they are the properties of the same code
            return (c->kind == NodeKind::property && c->children[0]->kind == NodeKind::empty) ||
                   c->kind == NodeKind::classValue;
        })) {
        ++pos_;
        auto container = containerExpression();
        if (!container) return nullptr;
        auto list = makeNode(NodeKind::listOf, from(begin));
        if (!adopt(*list, std::move(container)) || !adopt(*list, std::move(node))) return nullptr;
        node = std::move(list);
    }
    while (node && !error_) {
        if (cur().kind == TokenKind::possessive) {
            ++pos_;
            // aScript's greet to "Ann": a labelled handler of the object.
            if (cur().kind == TokenKind::word && labelledHandlers_.contains(cur().lower) &&
                !isSymbol("(", 1)) {
                const Token name = cur();
                ++pos_;
                auto call = labelledCall(name, name.range.begin);
                if (!call) return nullptr;
                node = scriptCall(std::move(call), std::move(node), begin);
                continue;
            }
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

bool Parser::isFilterable(const Node& n) {
    return n.kind == NodeKind::element || n.kind == NodeKind::filter;
}

// A test applies to the outermost element of a reference: in `every item
// of folder "x" whose ...` the items are tested, in `name of every file
// whose ...` the files.
bool Parser::hasFilterable(const Node& n) {
    if (isFilterable(n)) return true;
    return n.kind == NodeKind::property && hasFilterable(*n.children.front());
}

NodePtr Parser::filterInto(NodePtr node, uint32_t begin) {
    if (isFilterable(*node)) return filter(std::move(node), begin);
    auto inner = filterInto(std::move(node->children.front()), begin);
    if (!inner) return nullptr;
    node->children.front() = std::move(inner);
    node->height = std::max(node->height, node->children.front()->height + 1);
    if (node->height > Limits::treeHeight) return tooDeep();
    node->range = from(node->range.begin);
    return node;
}

NodePtr Parser::filter(NodePtr target, uint32_t begin) {
    auto node = makeNode(NodeKind::filter, cur().range);
    ++inTest_;
    auto test = expression();
    --inTest_;
    if (!test) return nullptr;
    if (!adopt(*node, std::move(target)) || !adopt(*node, std::move(test))) return nullptr;
    node->range = from(begin);
    return node;
}

NodePtr Parser::primary() {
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

NodePtr Parser::rawPrimary() {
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

NodePtr Parser::listOrRecord() {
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
        const bool isRecord = (cur().kind == TokenKind::word || cur().kind == TokenKind::quotedWord ||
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
size_t Parser::recordLabelWords() const {
    auto m = matchTerm({TermKind::property});
    return m.term ? m.words : 0;
}

bool Parser::recordLabel(Node& record) {
    const Token tk = cur();
    if (tk.kind == TokenKind::raw) {
        auto code = rawCode(tk.text, "class", 4);
        if (!code) code = rawCode(tk.text, "property", 4);
        if (!code) return expected("label"), false;
        ++pos_;
        record.codes.push_back(code->first);
        record.labels.emplace_back();
    } else if (tk.kind == TokenKind::word && recordLabelWords() > 0 && isSymbol(":", recordLabelWords())) {
        auto m = matchTerm({TermKind::property});
        pos_ += m.words;
        record.codes.push_back(m.term->code);
        record.labels.emplace_back();
    } else if (tk.kind == TokenKind::word || tk.kind == TokenKind::quotedWord) {
        ++pos_;
        record.codes.push_back(0);
        record.labels.push_back(tk.text.empty() ? tk.lower : tk.text);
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

NodePtr Parser::applicationPrimary(uint32_t begin) {
    auto node = makeNode(NodeKind::application, cur().range);
    if (acceptWord("id")) node->flag = true;
    auto name = primary();
    if (!name) return nullptr;
    // By id the application is shown by its name, found when the script runs.
    if (name->kind == NodeKind::text && !node->flag) node->text2 = name->text;
    if (!adopt(*node, std::move(name))) return nullptr;
    node->range = from(begin);
    if (node->children.front()->kind == NodeKind::text) {
        if (!resolveApplication(*node, false)) return nullptr;
    }
    return node;
}

NodePtr Parser::fileReference(OSType kind, uint32_t begin) {
    auto node = makeNode(NodeKind::fileReference, cur().range);
    node->code = kind;
    auto path = primary();
    if (!path || !adopt(*node, std::move(path))) return nullptr;
    node->range = from(begin);
    return node;
}

NodePtr Parser::wordPrimary() {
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
    // continue greet(x): the same handler, found from the parent of the object running it.
    if (w == "continue" &&
        (peekToken(1).kind == TokenKind::word || peekToken(1).kind == TokenKind::quotedWord)) {
        ++pos_;
        auto call = primary();
        if (!call) return nullptr;
        if (call->kind != NodeKind::handlerCall)
            return fail(ErrorNumber::syntaxCantGoAfter, "Expected handler call.", call->range);
        call->code = fourCC("cont");
        call->range = from(begin);
        return call;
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
    // a reference to, with `ref` its short form
    if ((w == "a" && (isWord("reference", 1) || isWord("ref", 1)) && isWord("to", 2)) ||
        ((w == "reference" || w == "ref") && isWord("to", 1))) {
        pos_ += w == "a" ? 3 : 2;
        auto target = postfix();
        if (!target) return nullptr;
        auto node = makeNode(NodeKind::referenceTo, from(begin));
        if (!adopt(*node, std::move(target))) return nullptr;
        return node;
    }
    // `application process "X"`, `application file …`: a class of the
    // application told, not the application keyword.
    const bool longerClass = [&] {
        const TermMatch m = matchTerm({TermKind::singularClass, TermKind::pluralClass});
        return m.term && m.words > 1;
    }();
    if ((w == "application" || w == "app") && !longerClass) {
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
        // Inside a tell to Terminal, `tab 1 of window 1` is the application's class.
        if (w == name && !matchTerm({TermKind::singularClass, TermKind::pluralClass}).term) {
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
    auto m = matchTerm({TermKind::command, TermKind::property, TermKind::singularClass, TermKind::pluralClass,
                        TermKind::constant});
    if (!m.term && w == "the") {
        ++pos_;
        return primary();
    }
    const bool isOrdinalWord =
        (w == "first" || w == "second" || w == "third" || w == "fourth" || w == "fifth" || w == "sixth" ||
         w == "seventh" || w == "eighth" || w == "ninth" || w == "tenth" || w == "last" || w == "middle" ||
         w == "some" || w == "front" || w == "back" || w == "every" || w == "each") &&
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

}  // namespace corvane::Scripting::parsing
