#include "Platform/Scripting/ParserInternal.h"

namespace corvane::Scripting::parsing {

void Parser::endOfStatement() {
    if (error_) return;
    if (!atLineEnd()) expected("end of line");
}

NodePtr Parser::topLevelStatement() {
    if (isWord("on") || isWord("to")) return handlerDefinition();
    if (isWord("property") || isWord("prop")) return propertyDeclaration();
    return statement();
}

// Statements up to a line that begins with one of `enders` (or the end).
NodePtr Parser::block(std::initializer_list<std::string_view> enders) {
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
bool Parser::endOf(std::initializer_list<std::string_view> words) {
    if (!acceptWord("end")) {
        expected(quoted("end"));
        return false;
    }
    for (auto w : words)
        if (acceptWord(w)) break;
    return true;
}

NodePtr Parser::statement() {
    DepthGuard guard(*this);
    if (!guard.ok) return tooDeep();
    const Token& tk = cur();
    if (tk.kind == TokenKind::word) {
        const std::string& w = tk.lower;
        if (w == "tell") return tellStatement();
        // script name … end script, anywhere a statement goes (handlers make objects this way)
        if (w == "script" &&
            (peekToken(1).kind == TokenKind::word || peekToken(1).kind == TokenKind::quotedWord) &&
            (peekToken(2).kind == TokenKind::newline || peekToken(2).kind == TokenKind::end))
            return scriptDefinition();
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
            return fail(ErrorNumber::syntaxCantGoAfter, "A " + quoted(tk.text) + " can\xE2\x80\x99t go here.",
                        tk.range);
    }
    const uint32_t begin = tk.range.begin;
    auto e = expression();
    if (!e) return nullptr;
    auto node = makeNode(NodeKind::expressionStatement, from(begin));
    if (!adopt(*node, std::move(e))) return nullptr;
    return node;
}

NodePtr Parser::tellStatement() {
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

std::optional<ApplicationTerms> Parser::resolveApplication(Node& app, bool wantTerms) {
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

NodePtr Parser::ifStatement() {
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

NodePtr Parser::repeatStatement() {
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

NodePtr Parser::tryStatement() {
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
                // A number in place of the variable: this handler catches that error only.
                const bool negative = cur().kind == TokenKind::symbol && cur().text == "-" &&
                                      peekToken(1).kind == TokenKind::integer;
                if (negative || cur().kind == TokenKind::integer) {
                    if (negative) ++pos_;
                    node->flag = true;
                    node->integer = negative ? -cur().integer : cur().integer;
                    ++pos_;
                    continue;
                }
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

NodePtr Parser::timeoutStatement() {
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

NodePtr Parser::considerationStatement() {
    const uint32_t begin = cur().range.begin;
    const bool ignoring = isWord("ignoring");
    ++pos_;
    bool responses = false;
    bool mode = ignoring;
    auto rules = makeNode(NodeKind::considering, cur().range);
    // Attributes: case, white space, application responses, ... joined by
    // commas and `and`, optionally followed by `but considering/ignoring`.
    while (!atLineEnd() && !error_) {
        if (isWord("application") && isWord("responses", 1)) {
            pos_ += 2;
            responses = mode;
            continue;
        }
        if (acceptSymbol(",") || acceptWord("and") || acceptWord("but")) continue;
        if (isWord("considering") || isWord("ignoring")) {
            mode = isWord("ignoring");
            ++pos_;
            continue;
        }
        auto m = matchTerm({TermKind::constant});
        if (!m.term) return expected("attribute");
        pos_ += m.words;
        rules->codes.push_back(m.term->code);
        rules->labels.emplace_back(mode ? "ignoring" : "considering");
    }
    if (error_) return nullptr;
    auto body = block({"end"});
    if (!body) return nullptr;
    if (!endOf({ignoring ? "ignoring" : "considering"})) return nullptr;
    if (!rules->codes.empty()) {
        rules->range = from(begin);
        if (!adopt(*rules, std::move(body))) return nullptr;
        body = std::move(rules);
    }
    if (!responses) return body;
    auto node = makeNode(NodeKind::ignoringResponses, from(begin));
    if (!adopt(*node, std::move(body))) return nullptr;
    return node;
}

NodePtr Parser::usingTermsStatement() {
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

NodePtr Parser::setStatement() {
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

NodePtr Parser::assignment(NodePtr target, NodePtr value, uint32_t begin) {
    NodePtr node;
    switch (target->kind) {
        case NodeKind::variable:
            node = makeNode(NodeKind::setVariable, from(begin));
            node->text = target->text;
            break;
        case NodeKind::recordLiteral:
            if (!isPattern(*target))
                return fail(ErrorNumber::syntaxCantGoAfter, "Can\xE2\x80\x99t set this pattern.",
                            target->range);
            [[fallthrough]];
        case NodeKind::listLiteral:
            for (const auto& item : target->children)
                if (item->kind != NodeKind::variable && item->kind != NodeKind::property &&
                    item->kind != NodeKind::userProperty && item->kind != NodeKind::element &&
                    !isPattern(*item))
                    return fail(ErrorNumber::syntaxCantGoAfter, "Can\xE2\x80\x99t set this pattern.",
                                item->range);
            node = makeNode(NodeKind::setPattern, from(begin));
            if (!adopt(*node, std::move(target))) return nullptr;
            break;
        case NodeKind::property:
        case NodeKind::userProperty:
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

NodePtr Parser::copyStatement() {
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
    if (node && node->kind == NodeKind::setVariable) node->flag = true;  // copies deeply; values are already
    return node;
}

NodePtr Parser::returnStatement() {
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

NodePtr Parser::errorStatement() {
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

NodePtr Parser::exitStatement() {
    const uint32_t begin = cur().range.begin;
    ++pos_;
    acceptWord("repeat");
    return makeNode(NodeKind::exitRepeat, from(begin));
}

NodePtr Parser::useStatement() {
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

}  // namespace corvane::Scripting::parsing
