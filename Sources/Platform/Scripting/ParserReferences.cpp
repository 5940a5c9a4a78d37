#include "Platform/Scripting/ParserInternal.h"

#include <algorithm>

namespace corvane::Scripting::parsing {

// After `of`, `in` or a possessive: the container of a property or element.
NodePtr Parser::containerExpression() {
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

bool Parser::atContainerWord() const {
    if (isWord("of")) return true;
    if (isWord("in") && !atStopLabel()) return true;
    return false;
}

// A property or element term at the current token, with `container`
// already given (possessive form) or read from a following `of`.
NodePtr Parser::reference(uint32_t begin, NodePtr container) {
    acceptWord("the");
    NodePtr head = referenceHead();
    if (!head && !error_ && container &&
        (cur().kind == TokenKind::quotedWord ||
         (cur().kind == TokenKind::word && !isReserved(cur().lower)))) {
        const Token label = cur();
        ++pos_;
        if (isSymbol("(")) {
            // aScript's twice()
            auto call = variableOrCall(label, label.range.begin);
            if (!call) return nullptr;
            return scriptCall(std::move(call), std::move(container), begin);
        }
        return userProperty(label, std::move(container), begin);
    }
    if (!head) return error_ ? nullptr : expected("property or element");
    if (container) return attach(std::move(head), std::move(container), begin);
    return head;
}

// Puts `container` at the innermost open slot of `head` (a property or
// element whose own container is still empty).
NodePtr Parser::attach(NodePtr head, NodePtr container, uint32_t begin) {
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
NodePtr Parser::referenceHead() {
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
            // element, and a lone «class cfol» as the class itself. Inside a
            // tell, a lone code the application knows only as a property is
            // that property, as its name would be: «class pnam» is `name`.
            if (isWord("of") || isWord("in") || cur().kind == TokenKind::possessive)
                return propertyNode(cls->first, begin);
            if (const Dictionary* told = scopes_.back().dictionary; told && told->property(cls->first) &&
                                                                    !told->classNamed(cls->first) &&
                                                                    !startsDirectParameter())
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
    // property when `of` follows, or when it already has its owner (its month).
    if (m.term->kind != TermKind::property) {
        auto asProperty = matchTerm({TermKind::property});
        // The told application's class outranks a property of the same name
        // from elsewhere: in a Finder tell, `folder of window 1` is the Finder's.
        auto told = [this](const Term* term) {
            const Dictionary* d = scopes_.back().dictionary;
            if (!d) return false;
            const auto terms = d->startingWith(term->words.front());
            return std::any_of(terms.begin(), terms.end(), [term](const Term& t) { return &t == term; });
        };
        if (asProperty.term && told(m.term) && !told(asProperty.term)) asProperty = {};
        if (asProperty.term && asProperty.words == m.words) {
            const Token& after = peekToken(m.words);
            const Token* before = pos_ > 0 ? &t_[pos_ - 1] : nullptr;
            if ((after.kind == TokenKind::word && (after.lower == "of" || after.lower == "in")) ||
                after.kind == TokenKind::possessive ||
                (before && before->kind == TokenKind::word &&
                 (before->lower == "its" || before->lower == "my")))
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

NodePtr Parser::propertyNode(OSType code, uint32_t begin) {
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

NodePtr Parser::elementNode(OSType cls, OSType form, NodePtr key, NodePtr stop, uint32_t begin) {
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
bool Parser::atKeyStart() const {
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
            if (isReserved(cur().lower) || cur().lower == "thru" || cur().lower == "through") return false;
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
            // `a` is an article before a noun but a variable before `of` (item a of theList).
            if ((cur().lower == "a" || cur().lower == "an") &&
                (peekToken(1).kind != TokenKind::word || isReserved(peekToken(1).lower)))
                return true;
            return !notKeys.contains(cur().lower);
        }
        default:
            return false;
    }
}

NodePtr Parser::keyExpression() {
    DepthGuard guard(*this);
    if (!guard.ok) return tooDeep();
    return unaryKey();
}

NodePtr Parser::unaryKey() {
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
    // In `item i of l` the key is the variable and `of` belongs to the element.
    if ((cur().kind == TokenKind::quotedWord ||
         (cur().kind == TokenKind::word && !isReserved(cur().lower) &&
          !matchTerm({TermKind::property, TermKind::singularClass, TermKind::pluralClass, TermKind::command,
                      TermKind::constant})
               .term)) &&
        !isSymbol("(", 1) && cur().kind != TokenKind::possessive) {
        if (isWord("of", 1) || isWord("in", 1)) {
            auto v = makeNode(NodeKind::variable, cur().range);
            v->text = cur().lower;
            ++pos_;
            return v;
        }
    }
    return primary();
}

NodePtr Parser::elementAfterClass(OSType cls, bool plural, uint32_t begin) {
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
    // word after character 3 of t: the object next to another one. The other
    // object is a whole reference, so it brings its own container.
    if (!plural && (isWord("before") || isWord("after")) && !atStopLabel()) {
        const bool after = isWord("after");
        ++pos_;
        auto base = containerExpression();
        if (!base) return nullptr;
        auto node = makeNode(NodeKind::element, from(begin));
        node->code = cls;
        node->code2 = fourCC("rele");
        auto key = makeNode(NodeKind::constantValue, from(begin));
        key->code = after ? fourCC("next") : fourCC("prev");
        if (!adopt(*node, std::move(base)) || !adopt(*node, std::move(key))) return nullptr;
        return node;
    }
    if (plural) {
        auto key = makeNode(NodeKind::constantValue, from(begin));
        key->code = fourCC("all ");
        return elementNode(cls, fourCC("abso"), std::move(key), nullptr, begin);
    }
    // `folder of the front Finder window`: a class name read as the property
    // of the same code, which the application answers with an object of it.
    if (isWord("of") && !atStopLabel()) return propertyNode(cls, begin);
    // A class name on its own: a class value, or a container-less element
    // when `of` follows (item of x is not AppleScript, but «class x» of y is).
    auto node = makeNode(NodeKind::classValue, from(begin));
    node->code = cls;
    return node;
}

// «class pnam», «event coregetd», «constant ****desk»: the code and the
// optional second code of a raw form of the given keyword.
std::optional<std::pair<OSType, OSType>> Parser::rawCode(const std::string& inside, std::string_view keyword,
                                                         size_t codeLength) {
    if (inside.size() != keyword.size() + 1 + codeLength) return std::nullopt;
    if (inside.compare(0, keyword.size(), keyword) != 0 || inside[keyword.size()] != ' ') return std::nullopt;
    const std::string_view code = std::string_view(inside).substr(keyword.size() + 1);
    if (codeLength == 4) return std::pair{fourCC(code), OSType{0}};
    return std::pair{fourCC(code.substr(0, 4)), fourCC(code.substr(4, 4))};
}

// Inside a `whose` test, references without a container belong to the
// object being examined.
NodePtr Parser::inTestContainer(NodePtr node, uint32_t begin) {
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

bool Parser::appHasFileClass() const {
    const Dictionary* d = scopes_.back().dictionary;
    return d && d->classNamed(fourCC("file")) != nullptr;
}

}  // namespace corvane::Scripting::parsing
