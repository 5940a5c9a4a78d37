/*
 * Turns the token list t_ into syntax tree nodes for declarations, handlers, script blocks,
 * commands and calls, one token at a time through the shared cursor pos_. A parsing method returns
 * its finished node, or null when parsing failed; folderConstant also returns null when the words
 * are simply not its own. findLabelledHandlers scans the raw tokens and fills labelledHandlers_,
 * which has to happen before calls are parsed, because variableOrCall hands a name to labelledCall
 * only if it is in that set. Definitions and calls both normalise their labels through
 * parameterLabel, so the two sides carry the same strings. While an expression is being read, the
 * stop lists decide which words end it, so they must be put back on each way out.
 */
#include "Platform/Scripting/ParserInternal.h"

namespace corvane::Scripting::parsing {

// Both keywords end up here, and the flag is set for the one that is not `global`. The names share
// one string, so `global a, B` gives the text "a b" and a reader splits it at the spaces.
NodePtr Parser::declaration() {
    const uint32_t begin = cur().range.begin;
    const bool global = isWord("global");
    ++pos_;
    auto node = makeNode(NodeKind::globalDecl, cur().range);
    node->flag = !global;
    do {
        // A quoted word is taken even if it spells a reserved word; a plain word is not. The same
        // test guards parameter names further down.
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

// The name goes into the text in lower case and the initial value becomes the single child. The
// value is required: a property without `:` and an expression is an error.
NodePtr Parser::propertyDeclaration() {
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

// The node holds the handler name in text, the parameter names separated by spaces in text2, and
// the body block as its child. After the name come four possible forms, tried in this order: a
// list in parentheses, labelled parameters, one bare word, or nothing. Only the labelled form
// fills labels.
NodePtr Parser::handlerDefinition() {
    const uint32_t begin = cur().range.begin;
    ++pos_;  // on / to
    if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord) return expected("handler name");
    auto node = makeNode(NodeKind::handlerDef, cur().range);
    node->text = cur().lower;
    ++pos_;
    // Parameters written as patterns take their values apart on entry: the
    // handler gets a hidden parameter and starts by setting the pattern to it.
    std::vector<NodePtr> patterns;
    if (acceptSymbol("(")) {
        if (!acceptSymbol(")")) {
            do {
                // A pattern is first read as an ordinary list or record literal and then checked,
                // so `{a, 1}` parses as a literal but is turned down by isPattern.
                if (isSymbol("{")) {
                    auto pattern = listOrRecord();
                    if (!pattern) return nullptr;
                    if (!isPattern(*pattern)) return expected("parameter name");
                    auto hidden = makeNode(NodeKind::variable, pattern->range);
                    // The number counts patterns, not parameters: in `on f(a, {b, c}, d, {e})` the
                    // hidden names are the byte 1 followed by "0", then by "1". They take the
                    // pattern's place in text2, so positions still line up with the arguments of a
                    // call.
                    hidden->text = "\x01" + std::to_string(patterns.size());
                    if (!node->text2.empty()) node->text2 += ' ';
                    node->text2 += hidden->text;
                    auto set = makeNode(NodeKind::setPattern, pattern->range);
                    // The order of the children matters: the pattern comes first, the hidden
                    // variable it is set from second.
                    if (!adopt(*set, std::move(pattern)) || !adopt(*set, std::move(hidden))) return nullptr;
                    patterns.push_back(std::move(set));
                } else if (cur().kind == TokenKind::quotedWord ||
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
    } else if (isWord("of") || isWord("in") || isWord("given") || isWord("to") ||
               (cur().kind == TokenKind::word && !isReserved(cur().lower) && [&] {
                   // parameterLabel moves the cursor when it succeeds, so the position is saved
                   // and put back; the loop below reads the label again for real. This test comes
                   // before the bare word case, so in `on f about x` the word `about` is a label
                   // and not a parameter.
                   const size_t at = pos_;
                   const bool label = !parameterLabel().empty();
                   pos_ = at;
                   return label;
               }())) {
        // on f of x, on f from a thru b given c:d
        while (!error_) {
            std::string label;
            if (acceptWord("given")) {
                do {
                    if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
                        return expected("label");
                    // The prefix keeps a `given` label apart from a plain one of the same word,
                    // and labelledCall builds the same string.
                    label = "given:" + cur().lower;
                    ++pos_;
                    if (!acceptSymbol(":")) return expected(quoted(":"));
                    if (cur().kind != TokenKind::quotedWord &&
                        (cur().kind != TokenKind::word || isReserved(cur().lower)))
                        return expected("parameter name");
                    if (!node->text2.empty()) node->text2 += ' ';
                    node->text2 += cur().lower;
                    node->labels.push_back(label);
                    ++pos_;
                } while (acceptSymbol(","));
                // `given` is the last part of the list. Its pairs are separated by commas, and
                // whatever follows them must be the end of the line.
                break;
            }
            label = parameterLabel();
            if (label.empty()) break;
            if (cur().kind != TokenKind::quotedWord &&
                (cur().kind != TokenKind::word || isReserved(cur().lower)))
                return expected("parameter name");
            if (!node->text2.empty()) node->text2 += ' ';
            node->text2 += cur().lower;
            node->labels.push_back(label);
            ++pos_;
        }
        if (!atLineEnd()) return expected("end of line");
    } else if (cur().kind == TokenKind::word && !isReserved(cur().lower)) {
        node->text2 = cur().lower;  // on run argv
        ++pos_;
    } else if (!atLineEnd()) {
        // Something other than a parameter follows the name, as in `on f 3`, so the error asks for
        // the parenthesis.
        return expected(quoted("("));
    }
    auto body = block({"end"});
    if (!body) return nullptr;
    // The pattern assignments have to run before the handler's own statements, so the body is
    // rebuilt with them in front: two patterns and three statements make five children. The old
    // children are moved out and the vector cleared, as it would otherwise keep empty pointers,
    // and the height restarts at 1 so that adopting the statements again works it out afresh.
    if (!patterns.empty()) {
        for (auto& set : body->children) patterns.push_back(std::move(set));
        body->children.clear();
        body->height = 1;
        for (auto& statement : patterns)
            if (!adopt(*body, std::move(statement))) return nullptr;
    }
    if (!adopt(*node, std::move(body))) return nullptr;
    if (!acceptWord("end")) return expected(quoted("end"));
    // Repeating the name after `end` is optional. A word that differs from the handler name is
    // left unread here.
    if (cur().kind == TokenKind::word && cur().lower == node->text) ++pos_;
    node->range = from(begin);
    return node;
}

// {a, {b, c}} or {name:n, bounds:{x, y, w, h}}: variables, nested as deep as the value.
bool Parser::isPattern(const Node& n) {
    if (n.kind != NodeKind::listLiteral && n.kind != NodeKind::recordLiteral) return false;
    // A record or list without children counts as a pattern too, since all_of holds for an empty
    // range.
    return std::all_of(n.children.begin(), n.children.end(),
                       [](const NodePtr& c) { return c->kind == NodeKind::variable || isPattern(*c); });
}

// The name token has already been consumed, so cur() is what follows it. The cases are tried from
// the most specific down: parentheses, a labelled call, `of` with a container, and last a plain
// variable.
NodePtr Parser::variableOrCall(const Token& tk, uint32_t begin) {
    const std::string name = tk.kind == TokenKind::quotedWord ? tk.lower : tk.lower;
    if (isSymbol("(")) {
        ++pos_;
        auto call = makeNode(NodeKind::handlerCall, tk.range);
        call->text = name;
        // Inside the parentheses a word that would end the surrounding command must not cut an
        // argument short, so both stop lists are emptied for the arguments and restored
        // afterwards. For that reason the loop leaves with break on failure instead of returning.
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
        // f(x) of me: the script's own handler, whatever the tell target.
        if (isWord("of") && isWord("me", 1)) {
            pos_ += 2;
            call->flag = true;
        } else if (isWord("of")) {
            // twice() of aScript
            ++pos_;
            auto script = containerExpression();
            if (!script) return nullptr;
            call->range = from(begin);
            return scriptCall(std::move(call), std::move(script), begin);
        }
        call->range = from(begin);
        return call;
    }
    // This comes ahead of the `of` case below because `f of x` can mean two things: if the script
    // defines `on f of y` it is a call, otherwise it reads the property f of x. A known name with
    // no label after it still falls through and may be a variable.
    if (labelledHandlers_.contains(name) &&
        (isWord("of") || isWord("in") || isWord("given") || isWord("with") || isWord("without") || [&] {
            const size_t at = pos_;
            const bool label = !parameterLabel().empty();
            pos_ = at;
            return label;
        }())) {
        return labelledCall(tk, begin);
    }
    // `firstName of aRecord`: a variable never has a container, so the word
    // is a label of the script's own.
    if (isWord("of")) {
        ++pos_;
        auto container = containerExpression();
        if (!container) return nullptr;
        return userProperty(tk, std::move(container), begin);
    }
    auto v = makeNode(NodeKind::variable, tk.range);
    v->text = name;
    return v;
}

// Keeps the label twice, in lower case and as it was written; the lower case form fills in when
// the token has no text. The container becomes the only child.
NodePtr Parser::userProperty(const Token& label, NodePtr container, uint32_t begin) {
    auto node = makeNode(NodeKind::userProperty, label.range);
    node->text = label.lower;
    node->text2 = label.text.empty() ? label.lower : label.text;
    if (!adopt(*node, std::move(container))) return nullptr;
    node->range = from(begin);
    return node;
}

// Arguments of a command: the direct parameter, labelled parameters,
// `with`/`without` flags and `given` labels.
NodePtr Parser::commandArguments(OSType eventClass, OSType eventId, const CommandTerm* term, std::string name,
                                 uint32_t begin) {
    // Child 0 is the direct parameter, and codes[i] is the key of child i + 1. A command with two
    // labelled parameters and no direct one has three children and two codes, so a code must be
    // pushed for each child adopted.
    auto node = makeNode(NodeKind::command, from(begin));
    node->code = eventClass;
    node->code2 = eventId;
    node->text = std::move(name);
    // The empty node reserves child 0 even when no direct parameter follows. The node's flag tells
    // whether it was replaced.
    node->add(makeNode(NodeKind::empty, from(begin)));
    // Stays in force until the method returns, so the expressions below end at this command's own
    // labels as well as at `with`, `without` and `given`.
    StopScope stop(*this, term, {{"with"}, {"without"}, {"given"}});
    if ((isWord("of") || isWord("in")) && eventClass == fourCC("core") && eventId == fourCC("cnte"))
        ++pos_;  // count of x
    const bool wantsDirect = !takesNoDirectParameter(eventClass, eventId);
    if (wantsDirect && startsDirectParameter()) {
        NodePtr direct;
        if (eventClass == fourCC("ears") && eventId == fourCC("ffdr")) direct = folderConstant();
        // A null without an error means the words name no folder constant, and nothing has been
        // consumed, so the same words are read as an expression.
        if (!direct && !error_) direct = expression();
        if (!direct) return nullptr;
        node->children.front() = std::move(direct);
        // The direct parameter replaces the placeholder instead of being added with adopt, so the
        // height is brought up to date by hand: at least one more than that of the new child.
        node->height = std::max(node->height, node->children.front()->height + 1);
        node->flag = true;
    }
    // Each round takes one labelled parameter, one `with` or `without` group, or one `given`
    // group, in whatever order they come. The loop ends at the first token that starts none of
    // these and leaves it to the caller.
    while (!error_) {
        size_t words = 0;
        if (const ParameterTerm* label = matchLabel(term, &words)) {
            pos_ += words;
            // `path to desktop folder as alias`: the type asked for is a class,
            // even where a property has the same name.
            if (label->key == fourCC("rtyp")) {
                const auto cls = matchTerm({TermKind::singularClass, TermKind::pluralClass});
                const Token& after = peekToken(cls.words);
                // A class name followed by `of`, `in` or a possessive is the start of a longer
                // reference, not a type. The cursor has not moved yet in that case, so
                // expression() below reads it from the beginning.
                if (cls.term &&
                    !(after.kind == TokenKind::word && (after.lower == "of" || after.lower == "in")) &&
                    after.kind != TokenKind::possessive) {
                    const uint32_t at = cur().range.begin;
                    pos_ += cls.words;
                    auto value = makeNode(NodeKind::classValue, from(at));
                    value->code = cls.term->code;
                    node->codes.push_back(label->key);
                    if (!adopt(*node, std::move(value))) return nullptr;
                    continue;
                }
            }
            auto value = expression();
            if (!value) return nullptr;
            node->codes.push_back(label->key);
            if (!adopt(*node, std::move(value))) return nullptr;
            continue;
        }
        // A raw class code can stand where a label would, its code serving as the key, so a
        // parameter can be given without a matching term.
        if (cur().kind == TokenKind::raw && rawCode(cur().text, "class", 4)) {
            const OSType key = rawCode(cur().text, "class", 4)->first;
            ++pos_;
            auto value = expression();
            if (!value) return nullptr;
            node->codes.push_back(key);
            if (!adopt(*node, std::move(value))) return nullptr;
            continue;
        }
        // Each label named here becomes a boolean parameter: `with a and b without c` gives true,
        // true and false in two rounds of the outer loop.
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
            // No label followed, so the word does not belong to this command. The cursor goes back
            // to it and the argument list ends there.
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
            // Unlike in labelledCall, `given` does not close the list here, and more labelled
            // parameters may follow.
            continue;
        }
        break;
    }
    if (error_) return nullptr;
    node->range = from(begin);
    return node;
}

// `path to desktop folder` names a folder constant. A bare word the
// application told has a term for is that term: inside a Finder tell,
// `desktop` is the Finder's own desktop, which `path to` cannot take; a name
// ending in "folder" stays the constant everywhere.
NodePtr Parser::folderConstant() {
    // On null the cursor is where it was and no error is set; the caller relies on both to try
    // something else.
    const uint32_t begin = cur().range.begin;
    const Token& tk = cur();
    if (tk.kind != TokenKind::word) return nullptr;
    // `path to me`: the program the script runs in, not the script object `me` stands for elsewhere.
    if (tk.lower == "me") {
        ++pos_;
        auto n = makeNode(NodeKind::constantValue, from(begin));
        n->code = fourCC("me  ");
        return n;
    }
    const Dictionary& additions = Terminology::scriptingAdditions();
    const Term* best = nullptr;
    // Picks the longest constant whose words all match at the cursor, so `desktop folder` wins
    // over `desktop` if both are terms. Among equally long ones the first is kept.
    for (const Term& term : additions.startingWith(tk.lower))
        if (term.kind == TermKind::constant && (!best || term.words.size() > best->words.size()) &&
            wordsMatch(term.words, 0))
            best = &term;
    if (!best) return nullptr;
    // The told application's term wins when it covers at least as many words as the constant. A
    // shorter one does not, as it would leave part of the name unread.
    if (const Dictionary* told = scopes_.back().dictionary; told && best->words.back() != "folder")
        for (const Term& term : told->startingWith(tk.lower))
            if (term.words.size() >= best->words.size() && wordsMatch(term.words, 0)) return nullptr;
    pos_ += best->words.size();
    auto n = makeNode(NodeKind::constantValue, from(begin));
    n->code = best->code;
    return n;
}

// Decides from the current token alone, without consuming it, whether a value can begin here. A
// stop label is checked first: it means the direct parameter was left out and a labelled one
// follows.
bool Parser::startsDirectParameter() const {
    if (atStopLabel()) return false;
    switch (cur().kind) {
        case TokenKind::newline:
        case TokenKind::end:
        case TokenKind::possessive:
            return false;
        case TokenKind::symbol:
            // These open a parenthesised value, a list or record, and a negative number. Other
            // symbols, such as a closing parenthesis or a comma, belong to whatever surrounds the
            // command.
            return cur().text == "(" || cur().text == "{" || cur().text == "-";
        case TokenKind::word: {
            // Words that continue or close an enclosing construct, so in `if x then` the `then` is
            // not taken for a value.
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

namespace {

// The words that label a handler's parameters, longest first where one
// begins another.
const std::vector<std::vector<std::string>>& parameterLabels() {
    // parameterLabel takes the first entry whose words all match, so a longer label must stay
    // ahead of one it starts with. `of` and `in` are not listed: parameterLabel tests them itself,
    // and labelledCall adds them to its stops.
    static const std::vector<std::vector<std::string>> labels = {{"apart", "from"},
                                                                 {"aside", "from"},
                                                                 {"instead", "of"},
                                                                 {"out", "of"},
                                                                 {"about"},
                                                                 {"above"},
                                                                 {"against"},
                                                                 {"around"},
                                                                 {"at"},
                                                                 {"below"},
                                                                 {"beneath"},
                                                                 {"beside"},
                                                                 {"between"},
                                                                 {"by"},
                                                                 {"for"},
                                                                 {"from"},
                                                                 {"into"},
                                                                 {"on"},
                                                                 {"onto"},
                                                                 {"over"},
                                                                 {"since"},
                                                                 {"thru"},
                                                                 {"through"},
                                                                 {"to"},
                                                                 {"under"}};
    return labels;
}

}  // namespace

// Consumes a label and returns its normal form, or returns an empty string and leaves the cursor
// alone. `in` becomes "of" and `through` becomes "thru", so `on f in x` can be matched with the
// call `f of y`. Callers that merely want to look ahead must restore pos_ themselves.
std::string Parser::parameterLabel() {
    if (acceptWord("of") || acceptWord("in")) return "of";
    for (const auto& words : parameterLabels()) {
        if (!wordsMatch(words, 0)) continue;
        pos_ += words.size();
        std::string label;
        for (const auto& w : words) label += (label.empty() ? "" : " ") + w;
        return label == "through" ? "thru" : label;
    }
    return {};
}

// Collects the names of handlers defined with labels by looking for `on` or `to` at the start of a
// line, a name and a label word. Working on the tokens before the tree exists lets a call stand
// above the definition it refers to.
void Parser::findLabelledHandlers() {
    // Three tokens are looked at per step. Adding to i instead of subtracting from the unsigned
    // size keeps the test right for lists shorter than three tokens.
    for (size_t i = 0; i + 2 < t_.size(); ++i) {
        const bool lineStart = i == 0 || t_[i - 1].kind == TokenKind::newline;
        if (!lineStart || t_[i].kind != TokenKind::word || (t_[i].lower != "on" && t_[i].lower != "to"))
            continue;
        if (t_[i + 1].kind != TokenKind::word && t_[i + 1].kind != TokenKind::quotedWord) continue;
        const Token& after = t_[i + 2];
        if (after.kind != TokenKind::word) continue;
        bool label = after.lower == "of" || after.lower == "in" || after.lower == "given";
        // The first word of a label is enough here, so `on f out` already counts. An extra name in
        // the set does little, because variableOrCall checks for a label at the call as well.
        for (const auto& words : parameterLabels()) label = label || words.front() == after.lower;
        if (label) labelledHandlers_.insert(t_[i + 1].lower);
    }
}

// Here labels[i] belongs to child i, with no slot kept for a direct parameter. `f from 1 thru 5
// given c:2` gives the children 1, 5 and 2 with the labels "from", "thru" and "given:c", the form
// handlerDefinition stores.
NodePtr Parser::labelledCall(const Token& name, uint32_t begin) {
    auto call = makeNode(NodeKind::handlerCall, name.range);
    call->text = name.lower;
    std::vector<std::vector<std::string>> stops = parameterLabels();
    stops.push_back({"of"});
    stops.push_back({"in"});
    stops.push_back({"given"});
    while (!error_) {
        // scout with loyal and trustworthy: given labels set to true (false after without).
        if (isWord("with") || isWord("without")) {
            const bool on = cur().lower == "with";
            ++pos_;
            do {
                if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
                    return expected("label");
                auto value = makeNode(NodeKind::boolean, cur().range);
                value->flag = on;
                // The same prefix as for `given`, so a handler declared with `given loyal:x` can
                // be called with `given loyal:true` or with `with loyal`.
                call->labels.push_back("given:" + cur().lower);
                ++pos_;
                if (!adopt(*call, std::move(value))) return nullptr;
            } while (acceptSymbol(",") || acceptWord("and"));
            continue;
        }
        if (acceptWord("given")) {
            do {
                if (cur().kind != TokenKind::word && cur().kind != TokenKind::quotedWord)
                    return expected("label");
                const std::string label = "given:" + cur().lower;
                ++pos_;
                if (!acceptSymbol(":")) return expected(quoted(":"));
                NodePtr value;
                {
                    StopScope s(*this, nullptr, {});
                    value = expression();
                }
                if (!value || !adopt(*call, std::move(value))) return nullptr;
                call->labels.push_back(label);
            } while (acceptSymbol(","));
            break;
        }
        const std::string label = parameterLabel();
        if (label.empty()) break;
        NodePtr value;
        {
            // Without these stops the value could run on into the next label: in `f from 1 thru
            // 5`, `thru` has to end the first value. The inner block closes the scope as soon as
            // the value is read.
            StopScope s(*this, nullptr, stops);
            value = expression();
        }
        if (!value || !adopt(*call, std::move(value))) return nullptr;
        call->labels.push_back(label);
    }
    if (error_) return nullptr;
    call->range = from(begin);
    return call;
}

// The body is a block of top level statements and becomes the only child. The name is stored in
// lower case and also as written.
NodePtr Parser::scriptDefinition() {
    const uint32_t begin = cur().range.begin;
    ++pos_;  // script
    auto node = makeNode(NodeKind::scriptDef, cur().range);
    node->text = cur().lower;
    node->text2 = cur().text.empty() ? cur().lower : cur().text;
    ++pos_;
    // Script blocks can be nested through topLevelStatement, so each one counts towards the depth
    // limit. The guard must live until the method returns to cover the whole body.
    DepthGuard guard(*this);
    if (!guard.ok) return tooDeep();
    auto body = makeNode(NodeKind::block, from(begin));
    skipNewlines();
    while (!error_ && !atEnd() && !isWord("end")) {
        auto statement = topLevelStatement();
        if (error_) return nullptr;
        // A null statement without an error adds nothing to the body and parsing goes on.
        if (statement && !adopt(*body, std::move(statement))) return nullptr;
        endOfStatement();
        skipNewlines();
    }
    if (error_) return nullptr;
    // The loop also stops at the end of the input, so this is where the closing `end` is required.
    if (!endOf({"script"})) return nullptr;
    if (!adopt(*node, std::move(body))) return nullptr;
    node->range = from(begin);
    return node;
}

// The children are stored in the reverse of the argument order: the script first, then the call
// made on it.
NodePtr Parser::scriptCall(NodePtr call, NodePtr script, uint32_t begin) {
    auto node = makeNode(NodeKind::scriptCall, from(begin));
    if (!adopt(*node, std::move(script)) || !adopt(*node, std::move(call))) return nullptr;
    return node;
}

}  // namespace corvane::Scripting::parsing
