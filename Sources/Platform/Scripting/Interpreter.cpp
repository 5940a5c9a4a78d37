#include "Platform/Scripting/Interpreter.h"

#include <unicode/utf8.h>

#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Terminology.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting {

ErrorRecord::Range utf16Range(std::string_view source, SourceRange range) {
    auto units = [&](uint32_t end) {
        uint32_t count = 0;
        int32_t i = 0;
        const int32_t limit = static_cast<int32_t>(std::min<size_t>(end, source.size()));
        while (i < limit) {
            UChar32 c;
            U8_NEXT(source.data(), i, limit, c);
            count += (c >= 0x10000) ? 2 : 1;
        }
        return count;
    };
    const uint32_t begin = units(range.begin);
    const uint32_t end = units(std::max(range.begin, range.end));
    return ErrorRecord::Range{begin, end - begin};
}

std::optional<std::string> terminologyName(std::string_view bundleId, DisplayContext::CodeKind kind,
                                           OSType code) {
    std::vector<const Dictionary*> order;
    if (!bundleId.empty()) {
        if (const Dictionary* d = Terminology::application(bundleId)) order.push_back(d);
        order.push_back(&Terminology::standardSuite());
    } else {
        order.push_back(&Terminology::language());
        order.push_back(&Terminology::standardSuite());
        order.push_back(&Terminology::scriptingAdditions());
    }
    for (const Dictionary* d : order) {
        switch (kind) {
            case DisplayContext::CodeKind::className:
                if (auto* c = d->classNamed(code)) return c->name;
                break;
            case DisplayContext::CodeKind::pluralClassName:
                if (auto* c = d->classNamed(code)) return c->plural;
                break;
            case DisplayContext::CodeKind::property:
                if (auto* c = d->property(code)) return c->name;
                break;
            case DisplayContext::CodeKind::constant:
                if (auto* c = d->constant(code)) return c->name;
                break;
        }
    }
    return std::nullopt;
}

namespace {

constexpr OSType kClass = fourCC("pcls");
constexpr OSType kItem = fourCC("cobj");
constexpr OSType kCharacter = fourCC("cha ");
constexpr OSType kText = fourCC("ctxt");
constexpr OSType kDataKey = fourCC("data");
constexpr OSType kRequestedType = fourCC("rtyp");

// Errors, `return` and `exit repeat` unwind the tree walk as C++ exceptions;
// none leaves `execute`, which turns them into its result.
struct ScriptError {
    int32_t number;
    std::string brief;
    std::string message;
    SourceRange range;
    std::optional<std::string> appName;
};
struct ReturnSignal {
    Descriptor value;
};
struct ExitRepeatSignal {};

std::string quotedName(std::string_view s) {
    return "\xE2\x80\x9C" + std::string(s) + "\xE2\x80\x9D";
}

struct Target {
    enum class Kind { own, app, local } kind = Kind::own;
    Descriptor container;  // the application value, a reference inside it, or a local value
    std::string bundleId;
    std::string name;
};

class Interpreter {
  public:
    Interpreter(const Program& program, const LanguageInstance& instance, std::string_view source)
        : program_(program), instance_(instance), services_(instance.services()), source_(source) {
        display_.startupVolume = services_.startupVolume;
        display_.nameOf = &terminologyName;
        Target own;
        own.kind = Target::Kind::own;
        own.container = ownApplication();
        targets_.push_back(std::move(own));
        delimiters_ = {""};
    }

    Result<Descriptor> run() {
        try {
            const Node& root = *program_.root;
            for (const auto& statement : root.children)
                if (statement->kind == NodeKind::handlerDef) handlers_[statement->text] = statement.get();
            for (const auto& statement : root.children)
                if (statement->kind == NodeKind::propertyDecl) {
                    properties_.insert(statement->text);
                    globals_[statement->text] = eval(*statement->children[0]);
                }
            auto runHandler = handlers_.find("run");
            try {
                if (runHandler != handlers_.end()) {
                    execBlock(*runHandler->second->children[0]);
                } else {
                    execBlock(root);
                }
            } catch (const ReturnSignal& r) {
                return r.value;
            } catch (const ExitRepeatSignal&) {
                // `exit repeat` outside a loop ends the script quietly.
            }
            return result_;
        } catch (const ScriptError& e) {
            ErrorRecord record;
            record.number = e.number;
            record.briefMessage = e.brief;
            record.message = e.message;
            record.range = utf16Range(source_, e.range);
            record.applicationName = e.appName;
            return record;
        }
    }

  private:
    // ---- Errors ------------------------------------------------------------

    [[noreturn]] void raise(int32_t number, std::string message, SourceRange range,
                            std::optional<std::string> appName = std::nullopt, std::string brief = {}) {
        if (brief.empty()) brief = message;
        throw ScriptError{number, std::move(brief), std::move(message), range, std::move(appName)};
    }

    std::string show(const Descriptor& d) const {
        auto s = Values::display(d, display_);
        return s ? *s : "nothing";
    }

    [[noreturn]] void cantMake(const Descriptor& value, OSType cls, SourceRange range) {
        std::string type = terminologyName("", DisplayContext::CodeKind::className, cls)
                               .value_or(
                                   "\xC2\xAB"
                                   "class " +
                                   text(cls) + "\xC2\xBB");
        raise(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make " + show(value) + " into type " + type + ".",
              range);
    }

    struct DepthGuard {
        Interpreter& in;
        DepthGuard(Interpreter& interpreter, SourceRange range) : in(interpreter) {
            if (++in.depth_ > Limits::evaluationDepth) {
                --in.depth_;
                in.raise(ErrorNumber::stackOverflow, "Stack overflow.", range);
            }
        }
        ~DepthGuard() { --in.depth_; }
    };

    // Counts work against the step limit: one per statement or loop turn, and
    // more for operations whose cost grows with the size of their values.
    void step(SourceRange range, uint64_t cost = 1) {
        if (!services_.stepLimit) return;
        steps_ += cost;
        if (steps_ > services_.stepLimit)
            raise(ErrorNumber::timedOut, "The script took too many steps.", range);
    }

    // ---- Values ------------------------------------------------------------

    Descriptor ownApplication() const { return Values::application(Descriptor::serialNumber(0, 2), ""); }

    Descriptor applicationValue(const std::string& bundleId, const std::string& name) const {
        std::string shown = name;
        if (shown.empty()) shown = Terminology::builtInApplicationName(bundleId).value_or("");
        return Values::application(Descriptor::bundleId(bundleId), shown);
    }

    std::string applicationName(const std::string& bundleId) const {
        return Terminology::builtInApplicationName(bundleId).value_or(bundleId);
    }

    bool truth(const Descriptor& v, SourceRange range) {
        auto b = Values::coerce(v, DescType::boolean, delimiters_, services_.startupVolume);
        if (!b || b->dataSize() != 1) cantMake(v, DescType::boolean, range);
        return b->data()[0] != 0;
    }

    int64_t integerOf(const Descriptor& v, SourceRange range) {
        auto n = Values::coerce(v, DescType::sInt32, delimiters_, services_.startupVolume);
        if (!n) cantMake(v, DescType::sInt32, range);
        return *dataAs<int32_t>(*n);
    }

    double realOf(const Descriptor& v, SourceRange range) {
        auto n = Values::coerce(v, DescType::float64, delimiters_, services_.startupVolume);
        if (!n) cantMake(v, DescType::float64, range);
        return *dataAs<double>(*n);
    }

    std::string textOfValue(const Descriptor& v, SourceRange range) {
        auto t = Values::coerce(v, kText, delimiters_, services_.startupVolume);
        if (!t) cantMake(v, kText, range);
        return textOf(*t).value_or("");
    }

    // ---- Variables ---------------------------------------------------------

    Descriptor* findVariable(const std::string& name) {
        if (!frames_.empty()) {
            auto& frame = frames_.back();
            if (!frame.globals.contains(name)) {
                auto it = frame.locals.find(name);
                if (it != frame.locals.end()) return &it->second;
                if (globals_.contains(name) && declared_.contains(name)) return &globals_[name];
                auto g = globals_.find(name);
                if (g != globals_.end() && properties_.contains(name)) return &g->second;
                return nullptr;
            }
        }
        auto it = globals_.find(name);
        return it == globals_.end() ? nullptr : &it->second;
    }

    void assign(const std::string& name, Descriptor value) {
        if (!frames_.empty() && !frames_.back().globals.contains(name) && !properties_.contains(name) &&
            !declared_.contains(name)) {
            frames_.back().locals[name] = std::move(value);
            return;
        }
        globals_[name] = std::move(value);
    }

    // ---- Statements --------------------------------------------------------

    void execBlock(const Node& block) {
        DepthGuard guard(*this, block.range);
        for (const auto& s : block.children) exec(*s);
    }

    void exec(const Node& n) {
        DepthGuard guard(*this, n.range);
        step(n.range);
        switch (n.kind) {
            case NodeKind::block:
                execBlock(n);
                return;
            case NodeKind::expressionStatement:
                result_ = eval(*n.children[0]);
                return;
            case NodeKind::setVariable: {
                Descriptor v = eval(*n.children[0]);
                assign(n.text, v);
                result_ = std::move(v);
                return;
            }
            case NodeKind::setPattern: {
                Descriptor v = eval(*n.children[1]);
                const Node& pattern = *n.children[0];
                if (!v.isList() || v.items().size() < pattern.children.size())
                    cantMake(v, DescType::list, n.range);
                for (size_t i = 0; i < pattern.children.size(); ++i)
                    assign(pattern.children[i]->text, v.items()[i].value);
                result_ = std::move(v);
                return;
            }
            case NodeKind::setReference:
                setReference(*n.children[0], eval(*n.children[1]), n.range);
                return;
            case NodeKind::copyTo:
                return;
            case NodeKind::ifThen: {
                const auto& c = n.children;
                size_t i = 0;
                for (; i + 1 < c.size(); i += 2) {
                    if (truth(eval(*c[i]), c[i]->range)) {
                        execBlock(*c[i + 1]);
                        return;
                    }
                }
                if (i < c.size()) execBlock(*c[i]);
                return;
            }
            case NodeKind::repeatForever:
                try {
                    while (true) {
                        step(n.range);
                        execBlock(*n.children[0]);
                    }
                } catch (const ExitRepeatSignal&) {
                }
                return;
            case NodeKind::repeatTimes: {
                const int64_t count = integerOf(eval(*n.children[0]), n.children[0]->range);
                try {
                    for (int64_t i = 0; i < count; ++i) {
                        step(n.range);
                        execBlock(*n.children[1]);
                    }
                } catch (const ExitRepeatSignal&) {
                }
                return;
            }
            case NodeKind::repeatWhile:
                try {
                    while (truth(eval(*n.children[0]), n.children[0]->range) != n.flag) {
                        step(n.range);
                        execBlock(*n.children[1]);
                    }
                } catch (const ExitRepeatSignal&) {
                }
                return;
            case NodeKind::repeatFromTo:
                repeatFromTo(n);
                return;
            case NodeKind::repeatIn:
                repeatIn(n);
                return;
            case NodeKind::exitRepeat:
                throw ExitRepeatSignal{};
            case NodeKind::tryBlock:
                tryBlock(n);
                return;
            case NodeKind::raiseError: {
                std::string message = "An error has occurred.";
                int32_t number = ErrorNumber::generic;
                if (n.children[0]->kind != NodeKind::empty)
                    message = textOfValue(eval(*n.children[0]), n.range);
                if (n.children[1]->kind != NodeKind::empty)
                    number = static_cast<int32_t>(integerOf(eval(*n.children[1]), n.children[1]->range));
                raise(number, message, n.range);
            }
            case NodeKind::returnValue:
                throw ReturnSignal{n.children.empty() ? Descriptor() : eval(*n.children[0])};
            case NodeKind::withTimeout: {
                const double seconds = realOf(eval(*n.children[0]), n.children[0]->range);
                const int32_t saved = timeoutTicks_;
                const double ticks = std::round(seconds * ticksPerSecond);
                timeoutTicks_ =
                    ticks >= INT32_MAX ? INT32_MAX : (ticks <= 0 ? 0 : static_cast<int32_t>(ticks));
                try {
                    execBlock(*n.children[1]);
                } catch (...) {
                    timeoutTicks_ = saved;
                    throw;
                }
                timeoutTicks_ = saved;
                return;
            }
            case NodeKind::ignoringResponses: {
                const bool saved = ignoringResponses_;
                ignoringResponses_ = true;
                try {
                    execBlock(*n.children[0]);
                } catch (...) {
                    ignoringResponses_ = saved;
                    throw;
                }
                ignoringResponses_ = saved;
                return;
            }
            case NodeKind::tell:
                tell(n);
                return;
            case NodeKind::useStatement:
            case NodeKind::propertyDecl:
            case NodeKind::handlerDef:
                return;
            case NodeKind::globalDecl: {
                size_t i = 0;
                while (i < n.text.size()) {
                    size_t j = n.text.find(' ', i);
                    if (j == std::string::npos) j = n.text.size();
                    const std::string name = n.text.substr(i, j - i);
                    if (!n.flag) {
                        declared_.insert(name);
                        if (!frames_.empty()) frames_.back().globals.insert(name);
                    }
                    i = j + 1;
                }
                return;
            }
            default:
                result_ = eval(n);
                return;
        }
    }

    void repeatFromTo(const Node& n) {
        const Descriptor startValue = eval(*n.children[0]);
        const Descriptor stopValue = eval(*n.children[1]);
        Descriptor byValue = Descriptor::integer(1);
        if (n.children[2]->kind != NodeKind::empty) byValue = eval(*n.children[2]);
        const bool integers =
            Values::isInteger(startValue) && Values::isInteger(stopValue) && Values::isInteger(byValue);
        const double start = realOf(startValue, n.children[0]->range);
        const double stop = realOf(stopValue, n.children[1]->range);
        const double by = realOf(byValue, n.children[2]->range);
        if (by == 0 || !std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(by)) {
            if (by == 0)
                raise(ErrorNumber::divideByZero, "The step of a repeat can\xE2\x80\x99t be zero.", n.range);
            return;
        }
        try {
            for (double i = start; by > 0 ? i <= stop : i >= stop; i += by) {
                step(n.range);
                assign(n.text, integers ? Descriptor::integer(static_cast<int32_t>(i)) : Descriptor::real(i));
                execBlock(*n.children[3]);
            }
        } catch (const ExitRepeatSignal&) {
        }
    }

    void repeatIn(const Node& n) {
        Descriptor list = eval(*n.children[0]);
        step(n.range, sizeCost(list));
        std::vector<Descriptor> items;
        if (list.isList()) {
            for (const auto& item : list.items()) items.push_back(item.value);
        } else if (auto t = Values::textValue(list)) {
            for (auto& c : Values::textElements(*t, kCharacter, delimiters_))
                items.push_back(Descriptor::text(c));
        } else if (list.isRecord() && list.type() == DescType::record) {
            auto values = Values::coerce(list, DescType::list, delimiters_, services_.startupVolume);
            if (values)
                for (const auto& item : values->items()) items.push_back(item.value);
        } else {
            items.push_back(list);
        }
        try {
            for (auto& item : items) {
                step(n.range);
                assign(n.text, item);
                execBlock(*n.children[1]);
            }
        } catch (const ExitRepeatSignal&) {
        }
    }

    void tryBlock(const Node& n) {
        const size_t targets = targets_.size();
        const int32_t timeout = timeoutTicks_;
        const bool ignoring = ignoringResponses_;
        try {
            execBlock(*n.children[0]);
        } catch (const ScriptError& e) {
            if (e.number == ErrorNumber::stackOverflow && depth_ > Limits::evaluationDepth - 8) throw;
            targets_.resize(targets);
            timeoutTicks_ = timeout;
            ignoringResponses_ = ignoring;
            if (!n.text.empty()) assign(n.text, Descriptor::text(e.message));
            if (!n.text2.empty()) assign(n.text2, Descriptor::integer(e.number));
            execBlock(*n.children[1]);
        }
    }

    void tell(const Node& n) {
        Target target;
        if (n.flag) {
            target.kind = Target::Kind::own;
            target.container = ownApplication();
        } else if (!n.text.empty()) {
            target.kind = Target::Kind::app;
            target.bundleId = n.text;
            target.name = n.children[0]->text2;
            target.container = applicationValue(n.text, target.name);
        } else {
            Descriptor value = evalRef(*n.children[0]);
            target = targetFor(value);
        }
        targets_.push_back(std::move(target));
        try {
            execBlock(*n.children[1]);
        } catch (...) {
            targets_.pop_back();
            throw;
        }
        targets_.pop_back();
    }

    Target targetFor(const Descriptor& value) {
        Target target;
        target.container = value;
        if (Values::isApplication(value)) {
            auto id = Values::applicationId(value).value_or("");
            target.kind = id.empty() ? Target::Kind::own : Target::Kind::app;
            target.bundleId = id;
            if (const Descriptor* name = value.find(fourCC("pnam"))) target.name = textOf(*name).value_or("");
            return target;
        }
        if (Values::isReference(value)) {
            const Descriptor* root = rootOf(value);
            if (root && Values::isApplication(*root)) {
                Target t = targetFor(*root);
                t.container = value;
                return t;
            }
            Target t = targets_.back();
            t.container = value;
            return t;
        }
        target.kind = Target::Kind::local;
        return target;
    }

    // The innermost container of a reference chain.
    static const Descriptor* rootOf(const Descriptor& specifier) {
        const Descriptor* cur = &specifier;
        for (int depth = 0; depth <= Limits::specifierDepth; ++depth) {
            const Descriptor* from = cur->find(SpecifierKey::from);
            if (!from) return nullptr;
            if (!Values::isReference(*from)) return from;
            cur = from;
        }
        return nullptr;
    }

    // ---- Assignment to references -----------------------------------------

    void setReference(const Node& target, Descriptor value, SourceRange range) {
        if (target.kind == NodeKind::textItemDelimiters) {
            delimiters_.clear();
            if (value.isList()) {
                for (const auto& item : value.items()) delimiters_.push_back(textOfValue(item.value, range));
            } else {
                delimiters_.push_back(textOfValue(value, range));
            }
            if (delimiters_.empty()) delimiters_.push_back("");
            result_ = value;
            return;
        }
        // Local containers held in variables: set item 2 of L, set end of L,
        // set name of aRecord.
        const Node& container = *target.children[0];
        if (container.kind == NodeKind::variable &&
            (target.kind == NodeKind::endOf || target.kind == NodeKind::element ||
             target.kind == NodeKind::property)) {
            Descriptor* variable = findVariable(container.text);
            if (variable && !Values::isReference(*variable) && !Values::isApplication(*variable)) {
                setLocal(*variable, target, std::move(value), range);
                return;
            }
        }
        if (target.kind == NodeKind::endOf) raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set this.", range);
        Descriptor ref = evalRef(target);
        if (!Values::isReference(ref))
            raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set " + show(ref) + ".", range);
        Descriptor params = Descriptor::record();
        params.put(Keyword::directObject, ref);
        params.put(kDataKey, value);
        sendTo(targetForReference(ref), fourCC("core"), fourCC("setd"), params, range);
        result_ = value;
    }

    void setLocal(Descriptor& variable, const Node& target, Descriptor value, SourceRange range) {
        if (target.kind == NodeKind::endOf) {
            if (!variable.isList())
                raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set the end of " + show(variable) + ".", range);
            if (variable.items().size() >= Limits::valueItems)
                raise(ErrorNumber::outOfMemory, "Out of memory.", range);
            if (target.code == fourCC("end ")) {
                variable.append(std::move(value));
            } else {
                Descriptor out = Descriptor::list();
                out.append(std::move(value));
                for (const auto& item : variable.items()) out.append(item.value);
                variable = std::move(out);
            }
            return;
        }
        if (target.kind == NodeKind::property && variable.isRecord() && variable.type() == DescType::record) {
            variable.put(target.code, std::move(value));
            return;
        }
        if (target.kind == NodeKind::element && variable.isList() && target.code2 == fourCC("indx")) {
            const int64_t count = static_cast<int64_t>(variable.items().size());
            int64_t index = integerOf(eval(*target.children[1]), target.range);
            if (index < 0) index += count + 1;
            if (index < 1 || index > count)
                raise(ErrorNumber::cantSet,
                      "Can\xE2\x80\x99t set item " + std::to_string(index) + " of " + show(variable) + ".",
                      range);
            variable.putNth(static_cast<long>(index), std::move(value));
            return;
        }
        raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set this item of " + show(variable) + ".", range);
    }

    // ---- Expressions -------------------------------------------------------

    static bool isReferenceNode(const Node& n) {
        return n.kind == NodeKind::property || n.kind == NodeKind::element || n.kind == NodeKind::filter;
    }

    // A value; references to application objects are got (the implicit get).
    Descriptor eval(const Node& n) {
        Descriptor v = evalRef(n);
        if (isReferenceNode(n) && Values::isReference(v) && !inTest_) return get(v, n.range);
        return v;
    }

    Descriptor get(const Descriptor& ref, SourceRange range, std::optional<OSType> as = std::nullopt) {
        Descriptor params = Descriptor::record();
        params.put(Keyword::directObject, ref);
        if (as) params.put(kRequestedType, Values::classValue(*as));
        return sendTo(targetForReference(ref), fourCC("core"), fourCC("getd"), params, range);
    }

    Descriptor evalRef(const Node& n) {
        DepthGuard guard(*this, n.range);
        switch (n.kind) {
            case NodeKind::empty:
                return Descriptor();
            case NodeKind::integer:
                if (n.integer >= INT32_MIN && n.integer <= INT32_MAX)
                    return Descriptor::integer(static_cast<int32_t>(n.integer));
                return Descriptor::real(static_cast<double>(n.integer));
            case NodeKind::real:
                return Descriptor::real(n.real);
            case NodeKind::text:
                return Descriptor::text(n.text);
            case NodeKind::boolean:
                return Descriptor::boolean(n.flag);
            case NodeKind::missingValue:
                return Values::missingValue();
            case NodeKind::listLiteral: {
                Descriptor list = Descriptor::list();
                for (const auto& c : n.children) list.append(eval(*c));
                return list;
            }
            case NodeKind::recordLiteral: {
                Descriptor record = Descriptor::record();
                Descriptor user = Descriptor::list();
                for (size_t i = 0; i < n.children.size(); ++i) {
                    Descriptor v = eval(*n.children[i]);
                    if (i < n.codes.size() && n.codes[i] != 0) {
                        record.put(n.codes[i], std::move(v));
                    } else {
                        user.append(Descriptor::text(i < n.labels.size() ? n.labels[i] : ""));
                        user.append(std::move(v));
                    }
                }
                if (!user.items().empty()) record.put(ValueType::userFields, std::move(user));
                return record;
            }
            case NodeKind::variable: {
                if (n.text == "result") return result_;
                Descriptor* v = findVariable(n.text);
                if (!v)
                    raise(ErrorNumber::undefinedVariable, "The variable " + n.text + " is not defined.",
                          n.range);
                return *v;
            }
            case NodeKind::me:
            case NodeKind::currentApplication:
                return ownApplication();
            case NodeKind::it:
                if (inTest_) return Descriptor(DescType::objectBeingExamined, std::string_view{});
                return targets_.back().container;
            case NodeKind::application:
                return applicationNode(n);
            case NodeKind::classValue:
                return Values::classValue(n.code);
            case NodeKind::constantValue:
                if (n.flag) return Descriptor(n.code, n.text);
                return Values::constant(n.code);
            case NodeKind::property:
                return property(n);
            case NodeKind::element:
                return element(n);
            case NodeKind::filter:
                return filter(n);
            case NodeKind::binary:
                return binary(n);
            case NodeKind::unary: {
                if (n.code == fourCC("not ")) {
                    if (inTest_) return Descriptor::boolean(!truth(eval(*n.children[0]), n.range));
                    return Descriptor::boolean(!truth(eval(*n.children[0]), n.range));
                }
                Descriptor v = eval(*n.children[0]);
                auto r = Values::negate(v);
                if (!r) cantMake(v, ValueType::number, n.range);
                return *r;
            }
            case NodeKind::coercion: {
                Descriptor v = evalRef(*n.children[0]);
                if (Values::isReference(v)) {
                    if (isReferenceNode(*n.children[0])) return get(v, n.range, n.code);
                    v = get(v, n.range, n.code);
                }
                if (n.code == DescType::objectSpecifier) return v;
                step(n.range, sizeCost(v));
                auto r = Values::coerce(v, n.code, delimiters_, services_.startupVolume);
                if (!r) {
                    if (r.error() == ErrorNumber::outOfMemory)
                        raise(ErrorNumber::outOfMemory, "Out of memory.", n.range);
                    cantMake(v, n.code, n.range);
                }
                return *r;
            }
            case NodeKind::command:
                return command(n);
            case NodeKind::handlerCall:
                return call(n);
            case NodeKind::fileReference:
                return fileReference(n);
            case NodeKind::referenceTo:
                return evalRef(*n.children[0]);
            case NodeKind::textItemDelimiters: {
                Descriptor list = Descriptor::list();
                for (const auto& d : delimiters_) list.append(Descriptor::text(d));
                return list;
            }
            case NodeKind::endOf: {
                Descriptor container = n.children[0]->kind == NodeKind::empty ? targets_.back().container
                                                                              : evalRef(*n.children[0]);
                if (buildsSpecifier(container)) {
                    Descriptor location = Descriptor::record(fourCC("insl"));
                    location.put(fourCC("kobj"), container);
                    location.put(fourCC("kpos"), Values::constant(n.code));
                    return location;
                }
                if (container.isList() && !container.items().empty())
                    return n.code == fourCC("end ") ? container.items().back().value
                                                    : container.items().front().value;
                raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get the end of " + show(container) + ".",
                      n.range);
            }
            default:
                raise(ErrorNumber::notHandled, "This can\xE2\x80\x99t be evaluated here.", n.range);
        }
    }

    Descriptor applicationNode(const Node& n) {
        if (!n.text.empty()) return applicationValue(n.text, n.text2);
        const std::string name = textOfValue(eval(*n.children[0]), n.range);
        std::optional<std::string> id;
        if (n.flag)
            id = name;
        else if (services_.findApplication)
            id = services_.findApplication(name);
        if (!id && !n.flag) id = Terminology::builtInApplicationId(name);
        if (!id)
            raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get application " + quotedName(name) + ".",
                  n.range);
        return applicationValue(*id, n.flag ? "" : name);
    }

    Descriptor fileReference(const Node& n) {
        Descriptor v = eval(*n.children[0]);
        std::optional<std::string> path;
        if (Values::isFile(v)) {
            path = Values::posixPathOf(v, services_.startupVolume);
        } else if (auto t = Values::textValue(v)) {
            if (n.code == fourCC("furl")) {
                path = t->starts_with("/") ? *t : "/" + *t;
            } else if (t->find(':') != std::string::npos) {
                path = Values::posixPathOfColonPath(*t, services_.startupVolume);
            } else if (t->starts_with("/")) {
                path = *t;
            }
        }
        if (!path) cantMake(v, n.code == fourCC("alis") ? DescType::alias : DescType::fileURL, n.range);
        if (n.code == fourCC("alis")) return makeFileReference(DescType::alias, *path);
        return fileURLFor(*path);
    }

    // The container of a property or element: the node's own, else the
    // current target (or the examined object inside a test).
    Descriptor containerOf(const Node& n) {
        const Node& c = *n.children[0];
        if (c.kind == NodeKind::empty) {
            if (inTest_) return Descriptor(DescType::objectBeingExamined, std::string_view{});
            return targets_.back().container;
        }
        if (c.kind == NodeKind::me || c.kind == NodeKind::currentApplication) return ownApplication();
        Descriptor v = evalRef(c);
        return v;
    }

    static bool buildsSpecifier(const Descriptor& container) {
        return Values::isApplication(container) || Values::isReference(container) ||
               container.type() == DescType::objectBeingExamined;
    }

    Descriptor property(const Node& n) {
        Descriptor container = containerOf(n);
        if (buildsSpecifier(container) && !(Values::isApplication(container) && n.code == kClass &&
                                            n.children[0]->kind != NodeKind::empty)) {
            if (Values::isApplication(container) && Values::applicationId(container) == std::string() &&
                n.children[0]->kind == NodeKind::empty && !inTest_) {
                // Outside any tell: a property of the script itself.
                return localProperty(container, n.code, n.range);
            }
            return makeObjectSpecifier(fourCC("prop"), specifierContainer(container), KeyForm::property,
                                       Descriptor::code(DescType::type, n.code));
        }
        return localProperty(container, n.code, n.range);
    }

    // A reference's container as it is stored: application values stay (they
    // name the target); the examined object stays.
    static Descriptor specifierContainer(const Descriptor& container) { return container; }

    Descriptor localProperty(const Descriptor& v, OSType code, SourceRange range) {
        step(range, sizeCost(v));
        const std::string_view startup = services_.startupVolume;
        if (code == kClass) return Values::classValue(classOf(v));
        if (v.isRecord() && v.type() == DescType::record) {
            if (const Descriptor* found = v.find(code)) return *found;
        }
        if (code == fourCC("leng")) {
            if (v.isList()) return Descriptor::integer(static_cast<int32_t>(v.items().size()));
            if (auto t = Values::textValue(v))
                return Descriptor::integer(
                    static_cast<int32_t>(Values::textElements(*t, kCharacter, delimiters_).size()));
            if (v.isRecord()) return Descriptor::integer(static_cast<int32_t>(v.items().size()));
        }
        if (code == fourCC("rest") && v.isList()) {
            if (v.items().empty()) raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get rest of {}.", range);
            Descriptor out = Descriptor::list();
            for (size_t i = 1; i < v.items().size(); ++i) out.append(v.items()[i].value);
            return out;
        }
        if (code == fourCC("rvse")) {
            if (v.isList()) {
                Descriptor out = Descriptor::list();
                for (auto it = v.items().rbegin(); it != v.items().rend(); ++it) out.append(it->value);
                return out;
            }
        }
        if (code == fourCC("pcnt")) return v;
        if (code == fourCC("psxp") || code == fourCC("posx")) {
            if (auto path = Values::posixPathOf(v, startup)) return Descriptor::text(*path);
        }
        if (code == fourCC("strq")) {
            if (auto t = Values::textValue(v)) {
                std::string out = "'";
                for (char c : *t) {
                    if (c == '\'')
                        out += "'\\''";
                    else
                        out += c;
                }
                return Descriptor::text(out + "'");
            }
        }
        if (code == fourCC("ID  ")) {
            if (auto t = Values::textValue(v)) {
                Descriptor out = Descriptor::list();
                int32_t i = 0;
                UChar32 c = 0;
                const int32_t size = static_cast<int32_t>(t->size());
                while (i < size) {
                    U8_NEXT(t->data(), i, size, c);
                    out.append(Descriptor::integer(c < 0 ? 0xFFFD : c));
                }
                if (out.items().size() == 1) return out.items().front().value;
                return out;
            }
        }
        if (code == fourCC("pnam") && Values::isApplication(v)) {
            if (const Descriptor* name = v.find(fourCC("pnam"))) return *name;
        }
        if (auto seconds = Values::dateValue(v)) {
            const time_t t = static_cast<time_t>(*seconds - 2082844800);
            struct tm tm {};
            if (gmtime_r(&t, &tm)) {
                static const char* const monthCodes[] = {"jan ", "feb ", "mar ", "apr ", "may ", "jun ",
                                                         "jul ", "aug ", "sep ", "oct ", "nov ", "dec "};
                static const char* const dayCodes[] = {"sun ", "mon ", "tue ", "wed ",
                                                       "thu ", "fri ", "sat "};
                if (code == fourCC("year")) return Descriptor::integer(tm.tm_year + 1900);
                if (code == fourCC("mnth")) return Values::constant(fourCC(monthCodes[tm.tm_mon % 12]));
                if (code == fourCC("day ")) return Descriptor::integer(tm.tm_mday);
                if (code == fourCC("wkdy")) return Values::constant(fourCC(dayCodes[tm.tm_wday % 7]));
                if (code == fourCC("hour")) return Descriptor::integer(tm.tm_hour);
                if (code == fourCC("min ")) return Descriptor::integer(tm.tm_min);
                if (code == fourCC("scnd")) return Descriptor::integer(tm.tm_sec);
                if (code == fourCC("time"))
                    return Descriptor::integer(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
                const std::string full = Values::dateText(*seconds);
                const size_t at = full.find(" at ");
                if (code == fourCC("dstr")) return Descriptor::text(full.substr(0, at));
                if (code == fourCC("tstr") && at != std::string::npos)
                    return Descriptor::text(full.substr(at + 4));
                if (code == fourCC("shdt")) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
                    return Descriptor::text(buf);
                }
            }
        }
        const std::string name = terminologyName("", DisplayContext::CodeKind::property, code)
                                     .value_or(
                                         "\xC2\xAB"
                                         "property " +
                                         text(code) + "\xC2\xBB");
        raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + name + " of " + show(v) + ".", range);
    }

    static OSType classOf(const Descriptor& v) {
        if (Values::isText(v)) return kText;
        if (Values::isInteger(v)) return DescType::sInt32;
        if (Values::isReal(v)) return DescType::float64;
        if (Values::isBoolean(v)) return DescType::boolean;
        if (v.isList()) return DescType::list;
        if (Values::isApplication(v)) return ValueType::application;
        if (Values::isMissingValue(v)) return ValueType::missingValue;
        if (v.isRecord() && v.type() == DescType::record) return DescType::record;
        if (v.type() == DescType::type) return ValueType::classType;
        if (v.type() == DescType::enumerated) return DescType::enumerated;
        if (Values::isReference(v)) return DescType::objectSpecifier;
        return v.type();
    }

    Descriptor keyDescriptor(const Node& n, OSType& form) {
        const Node& keyNode = *n.children[1];
        if (form == fourCC("abso")) return Descriptor::code(DescType::absoluteOrdinal, keyNode.code);
        Descriptor key = eval(keyNode);
        if (form == fourCC("indx") && Values::isText(key))
            form = KeyForm::name;
        else if (form == KeyForm::name && Values::isNumber(key))
            form = KeyForm::index;
        return key;
    }

    Descriptor element(const Node& n) {
        Descriptor container = containerOf(n);
        OSType form = n.code2;
        if (buildsSpecifier(container)) {
            if (form == KeyForm::range) {
                Descriptor start = eval(*n.children[1]);
                Descriptor stop = eval(*n.children[2]);
                auto bound = [&](Descriptor d) {
                    return makeObjectSpecifier(
                        n.code, Descriptor(DescType::currentContainer, std::string_view{}),
                        Values::isText(d) ? KeyForm::name : KeyForm::index, std::move(d));
                };
                return makeObjectSpecifier(n.code, specifierContainer(container), KeyForm::range,
                                           makeRange(bound(std::move(start)), bound(std::move(stop))));
            }
            Descriptor key = keyDescriptor(n, form);
            const OSType wireForm = form == fourCC("abso") ? KeyForm::index : form;
            return makeObjectSpecifier(n.code, specifierContainer(container), wireForm, std::move(key));
        }
        return localElement(container, n, form);
    }

    static uint64_t sizeCost(const Descriptor& d) {
        return 1 + (d.isList() || d.isRecord() ? d.items().size() / 16 : d.dataSize() / 256);
    }

    Descriptor localElement(const Descriptor& container, const Node& n, OSType form) {
        step(n.range, sizeCost(container));
        std::vector<Descriptor> items;
        const OSType cls = n.code;
        if (container.isList()) {
            for (const auto& item : container.items())
                if (cls == kItem || classOf(item.value) == cls ||
                    (cls == kText && Values::isText(item.value)) ||
                    (cls == ValueType::number && Values::isNumber(item.value)))
                    items.push_back(item.value);
        } else if (auto t = Values::textValue(container)) {
            OSType elementClass = cls;
            if (cls == kItem || cls == kText || cls == ValueType::string || cls == DescType::unicodeText)
                elementClass = kCharacter;
            if (elementClass != kCharacter && elementClass != fourCC("cwor") &&
                elementClass != fourCC("cpar") && elementClass != fourCC("citm"))
                raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get that element of " + show(container) + ".",
                      n.range);
            for (auto& piece : Values::textElements(*t, elementClass, delimiters_))
                items.push_back(Descriptor::text(piece));
            if ((cls == kText || cls == ValueType::string) && form == KeyForm::range) {
                const auto [from, to] = rangeBounds(n, items.size());
                std::string out;
                for (size_t i = from; i <= to && i < items.size(); ++i) out += textOf(items[i]).value_or("");
                return Descriptor::text(out);
            }
        } else if (container.isRecord() && container.type() == DescType::record && cls == kItem) {
            auto values = Values::coerce(container, DescType::list, delimiters_, services_.startupVolume);
            if (values)
                for (const auto& item : values->items()) items.push_back(item.value);
        } else {
            raise(ErrorNumber::cantGet,
                  "Can\xE2\x80\x99t get " + describeElement(n) + " of " + show(container) + ".", n.range);
        }
        const size_t count = items.size();
        auto failGet = [&](const std::string& key = {}) -> Descriptor {
            raise(ErrorNumber::cantGet,
                  "Can\xE2\x80\x99t get " + describeElement(n) + key + " of " + show(container) + ".",
                  n.range);
        };
        if (form == fourCC("abso")) {
            const OSType which = n.children[1]->code;
            if (which == Ordinal::all) {
                Descriptor out = Descriptor::list();
                for (auto& item : items) out.append(std::move(item));
                return out;
            }
            if (count == 0) return failGet();
            if (which == Ordinal::first) return items.front();
            if (which == Ordinal::last) return items.back();
            if (which == Ordinal::middle) return items[(count - 1) / 2];
            return items[static_cast<size_t>(std::rand()) % count];
        }
        if (form == KeyForm::range) {
            const auto [from, to] = rangeBounds(n, count);
            Descriptor out = Descriptor::list();
            for (size_t i = from; i <= to && i < count; ++i) out.append(items[i]);
            return out;
        }
        if (form == KeyForm::name && container.isRecord()) return failGet();
        Descriptor key = eval(*n.children[1]);
        if (!Values::isNumber(key)) return failGet(" " + show(key));
        int64_t index = integerOf(key, n.range);
        const std::string written = " " + show(key);
        if (index < 0) index += static_cast<int64_t>(count) + 1;
        if (index < 1 || index > static_cast<int64_t>(count)) return failGet(written);
        return items[static_cast<size_t>(index - 1)];
    }

    std::pair<size_t, size_t> rangeBounds(const Node& n, size_t count) {
        int64_t from = integerOf(eval(*n.children[1]), n.range);
        int64_t to = integerOf(eval(*n.children[2]), n.range);
        const int64_t c = static_cast<int64_t>(count);
        if (from < 0) from += c + 1;
        if (to < 0) to += c + 1;
        if (from > to) std::swap(from, to);
        if (from < 1 || to > c)
            raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + describeElement(n) + ".", n.range);
        return {static_cast<size_t>(from - 1), static_cast<size_t>(to - 1)};
    }

    std::string describeElement(const Node& n) const {
        return terminologyName("", DisplayContext::CodeKind::className, n.code)
            .value_or(
                "\xC2\xAB"
                "class " +
                text(n.code) + "\xC2\xBB");
    }

    Descriptor filter(const Node& n) {
        Descriptor ref = evalRef(*n.children[0]);
        if (!Values::isReference(ref))
            raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + show(ref) + " whose \xE2\x80\xA6.",
                  n.range);
        ++inTest_;
        Descriptor test;
        try {
            test = testDescriptor(*n.children[1]);
        } catch (...) {
            --inTest_;
            throw;
        }
        --inTest_;
        const Descriptor* want = ref.find(SpecifierKey::want);
        const Descriptor* from = ref.find(SpecifierKey::from);
        const Descriptor* form = ref.find(SpecifierKey::form);
        const Descriptor* seld = ref.find(SpecifierKey::seld);
        if (!want || !from || !form || !seld) return ref;
        const OSType cls = dataAs<OSType>(*want).value_or(kItem);
        Descriptor tested = makeObjectSpecifier(cls, *from, KeyForm::test, test);
        if (seld->type() == DescType::absoluteOrdinal && dataAs<OSType>(*seld) == Ordinal::all) return tested;
        return makeObjectSpecifier(cls, tested, dataAs<OSType>(*form).value_or(KeyForm::index), *seld);
    }

    static bool isComparison(OSType op) {
        return op == fourCC("=   ") || op == fourCC("<   ") || op == fourCC(">   ") || op == fourCC("<=  ") ||
               op == fourCC(">=  ") || op == fourCC("cont") || op == fourCC("bgwt") || op == fourCC("ends");
    }

    // The test of a `whose` clause as comparison and logical descriptors.
    Descriptor testDescriptor(const Node& n) {
        DepthGuard guard(*this, n.range);
        if (n.kind == NodeKind::binary && isComparison(n.code))
            return makeComparison(n.code, testOperand(*n.children[0]), testOperand(*n.children[1]));
        if (n.kind == NodeKind::binary && (n.code == fourCC("AND ") || n.code == fourCC("OR  "))) {
            Descriptor terms = Descriptor::list();
            terms.append(testDescriptor(*n.children[0]));
            terms.append(testDescriptor(*n.children[1]));
            return makeLogical(n.code, terms);
        }
        if (n.kind == NodeKind::unary && n.code == fourCC("not ")) {
            Descriptor terms = Descriptor::list();
            terms.append(testDescriptor(*n.children[0]));
            return makeLogical(fourCC("NOT "), terms);
        }
        return makeComparison(fourCC("=   "), testOperand(n), Descriptor::boolean(true));
    }

    Descriptor testOperand(const Node& n) {
        Descriptor v = evalRef(n);
        if (Values::isReference(v)) {
            const Descriptor* root = rootOf(v);
            if (root && root->type() == DescType::objectBeingExamined) return v;
            --inTest_;
            try {
                v = get(v, n.range);
            } catch (...) {
                ++inTest_;
                throw;
            }
            ++inTest_;
        }
        return v;
    }

    Descriptor binary(const Node& n) {
        const OSType op = n.code;
        if (op == fourCC("AND ") || op == fourCC("OR  ")) {
            const bool left = truth(eval(*n.children[0]), n.children[0]->range);
            if (op == fourCC("AND ") && !left) return Descriptor::boolean(false);
            if (op == fourCC("OR  ") && left) return Descriptor::boolean(true);
            return Descriptor::boolean(truth(eval(*n.children[1]), n.children[1]->range));
        }
        Descriptor a = eval(*n.children[0]);
        Descriptor b = eval(*n.children[1]);
        if (op == fourCC("ccat")) {
            auto r = Values::concatenate(a, b, delimiters_);
            if (!r) raise(ErrorNumber::outOfMemory, "Out of memory.", n.range);
            step(n.range, sizeCost(*r));
            return *r;
        }
        if (op == fourCC("=   ")) return Descriptor::boolean(Values::equal(a, b));
        if (op == fourCC("cont") || op == fourCC("bgwt") || op == fourCC("ends")) {
            auto r = Values::contains(op, a, b);
            if (!r)
                raise(ErrorNumber::cantMakeInto,
                      "Can\xE2\x80\x99t compare " + show(a) + " with " + show(b) + ".", n.range);
            return Descriptor::boolean(*r);
        }
        if (isComparison(op)) {
            auto r = Values::compare(op, a, b);
            if (!r)
                raise(ErrorNumber::cantMakeInto,
                      "Can\xE2\x80\x99t compare " + show(a) + " with " + show(b) + ".", n.range);
            return Descriptor::boolean(*r);
        }
        auto r = Values::arithmetic(op, a, b);
        if (!r) {
            if (r.error() == ErrorNumber::divideByZero)
                raise(ErrorNumber::divideByZero, "Can\xE2\x80\x99t divide " + show(a) + " by zero.", n.range);
            cantMake(Values::isNumber(a) ? b : a, ValueType::number, n.range);
        }
        return *r;
    }

    // ---- Handlers ----------------------------------------------------------

    Descriptor call(const Node& n) {
        auto it = handlers_.find(n.text);
        if (it == handlers_.end())
            raise(ErrorNumber::notHandled,
                  "\xC2\xABscript\xC2\xBB doesn\xE2\x80\x99t understand the " + quotedName(n.text) +
                      " message.",
                  n.range);
        const Node& handler = *it->second;
        std::vector<std::string> params;
        size_t i = 0;
        while (i < handler.text2.size()) {
            size_t j = handler.text2.find(' ', i);
            if (j == std::string::npos) j = handler.text2.size();
            params.push_back(handler.text2.substr(i, j - i));
            i = j + 1;
        }
        if (params.size() != n.children.size())
            raise(ErrorNumber::wrongParameterCount,
                  "The parameters don\xE2\x80\x99t match those of " + quotedName(n.text) + ".", n.range);
        Frame frame;
        for (size_t k = 0; k < params.size(); ++k) frame.locals[params[k]] = eval(*n.children[k]);
        frames_.push_back(std::move(frame));
        const size_t targets = targets_.size();
        // A handler runs with the script as its target, whatever tell it was called from.
        Target own;
        own.kind = Target::Kind::own;
        own.container = ownApplication();
        targets_.push_back(std::move(own));
        Descriptor value;
        const Descriptor savedResult = result_;
        try {
            execBlock(*handler.children[0]);
            value = result_;
        } catch (ReturnSignal& r) {
            value = std::move(r.value);
        } catch (...) {
            frames_.pop_back();
            targets_.resize(targets);
            throw;
        }
        frames_.pop_back();
        targets_.resize(targets);
        return value;
    }

    // ---- Commands ----------------------------------------------------------

    Target targetForReference(const Descriptor& ref) {
        const Descriptor* root = rootOf(ref);
        if (root && Values::isApplication(*root)) return targetFor(*root);
        Target t = targets_.back();
        if (t.kind == Target::Kind::local) {
            t.kind = Target::Kind::own;
            t.container = ownApplication();
        }
        return t;
    }

    // A parameter value for an event to `target`: references to objects of
    // another application are got first.
    Descriptor parameter(const Node& n, const Target& target) {
        Descriptor v = evalRef(n);
        if (Values::isReference(v)) {
            const Target owner = targetForReference(v);
            if (owner.kind != target.kind || owner.bundleId != target.bundleId) v = get(v, n.range);
        }
        return v;
    }

    Descriptor command(const Node& n) {
        const OSType cls = n.code, id = n.code2;
        const Node& directNode = *n.children[0];
        const bool hasDirect = directNode.kind != NodeKind::empty;

        // Commands the language answers itself for local values.
        if (cls == fourCC("ascr") && id == fourCC("cmnt")) {
            if (hasDirect) (void)eval(directNode);
            return Descriptor();
        }
        if (cls == fourCC("core") && (id == fourCC("getd") || id == fourCC("cnte") || id == fourCC("doex")) &&
            hasDirect) {
            Descriptor v = evalRef(directNode);
            if (!Values::isReference(v)) {
                if (id == fourCC("getd")) {
                    for (size_t i = 1; i < n.children.size(); ++i)
                        if (n.codes[i - 1] == kRequestedType) {
                            Descriptor cls2 = eval(*n.children[i]);
                            auto r = Values::coerce(v, dataAs<OSType>(cls2).value_or(DescType::wildCard),
                                                    delimiters_, services_.startupVolume);
                            if (!r) cantMake(v, dataAs<OSType>(cls2).value_or(0), n.range);
                            return *r;
                        }
                    return v;
                }
                if (id == fourCC("doex")) return Descriptor::boolean(true);
                return Descriptor::integer(static_cast<int32_t>(localCount(v, n)));
            }
            Descriptor params = Descriptor::record();
            params.put(Keyword::directObject, v);
            const Target target = targetForReference(v);
            for (size_t i = 1; i < n.children.size(); ++i)
                params.put(n.codes[i - 1], parameter(*n.children[i], target));
            return sendTo(target, cls, id, params, n.range);
        }

        Target target = targets_.back();
        if (target.kind == Target::Kind::local) {
            target.kind = Target::Kind::own;
            target.container = ownApplication();
        }
        Descriptor params = Descriptor::record();
        if (hasDirect) {
            params.put(Keyword::directObject, parameter(directNode, target));
        } else if (Values::isReference(target.container)) {
            // Inside `tell <object>`, the object is the command's subject.
            params.put(Keyword::directObject, target.container);
        }
        for (size_t i = 1; i < n.children.size(); ++i)
            params.put(n.codes[i - 1], parameter(*n.children[i], target));
        return sendTo(target, cls, id, params, n.range);
    }

    size_t localCount(const Descriptor& v, const Node& n) {
        OSType each = kItem;
        for (size_t i = 1; i < n.children.size(); ++i)
            if (n.codes[i - 1] == fourCC("kocl")) each = dataAs<OSType>(eval(*n.children[i])).value_or(kItem);
        if (v.isList()) {
            if (each == kItem) return v.items().size();
            size_t count = 0;
            for (const auto& item : v.items())
                if (classOf(item.value) == each || (each == kText && Values::isText(item.value))) ++count;
            return count;
        }
        if (auto t = Values::textValue(v))
            return Values::textElements(*t, each == kItem ? kCharacter : each, delimiters_).size();
        if (v.isRecord()) return v.items().size();
        return 1;
    }

    // Replaces the application value at the root of references (in the
    // event's parameters) by the null container the receiver expects.
    Descriptor wireForm(const Descriptor& d, const Target& target, int depth = 0) {
        if (depth > Limits::specifierDepth) return d;
        if (Values::isApplication(d)) {
            const std::string id = Values::applicationId(d).value_or("");
            const bool same = target.kind == Target::Kind::app ? id == target.bundleId : id.empty();
            return same ? Descriptor() : d;
        }
        if (d.isList()) {
            Descriptor out = Descriptor::list();
            for (const auto& item : d.items()) out.append(wireForm(item.value, target, depth + 1));
            return out;
        }
        if (d.isRecord()) {
            Descriptor out = Descriptor::record(d.type());
            for (const auto& item : d.items()) out.put(item.key, wireForm(item.value, target, depth + 1));
            return out;
        }
        return d;
    }

    // Gives references in a reply the sender as their root container.
    Descriptor adopted(const Descriptor& d, const Descriptor& app, int depth = 0) {
        if (depth > Limits::specifierDepth) return d;
        if (d.isList()) {
            Descriptor out = Descriptor::list();
            for (const auto& item : d.items()) out.append(adopted(item.value, app, depth + 1));
            return out;
        }
        if (Values::isReference(d)) {
            Descriptor out = Descriptor::record(d.type());
            for (const auto& item : d.items()) {
                if (item.key == SpecifierKey::from && item.value.isNull())
                    out.put(item.key, app);
                else if (item.key == SpecifierKey::from)
                    out.put(item.key, adopted(item.value, app, depth + 1));
                else
                    out.put(item.key, item.value);
            }
            return out;
        }
        if (d.isRecord() && d.type() == DescType::record) {
            Descriptor out = Descriptor::record();
            for (const auto& item : d.items()) out.put(item.key, adopted(item.value, app, depth + 1));
            return out;
        }
        return d;
    }

    Descriptor sendTo(const Target& target, OSType eventClass, OSType eventId, const Descriptor& params,
                      SourceRange range) {
        const bool toApp = target.kind == Target::Kind::app;
        const std::string appName =
            toApp ? (target.name.empty() ? applicationName(target.bundleId) : target.name) : "";
        Descriptor event = Descriptor::appleEvent(
            eventClass, eventId,
            toApp ? Descriptor::bundleId(target.bundleId) : Descriptor::serialNumber(0, 2));
        for (const auto& item : params.items()) event.put(item.key, wireForm(item.value, target));

        if (toApp && !(services_.isRunning && services_.isRunning(target.bundleId))) {
            const OSStatus launched =
                services_.launch ? services_.launch(target.bundleId) : ErrorNumber::permission;
            if (launched != 0)
                raise(launched, "The application " + quotedName(appName) + " could not be opened.", range,
                      std::nullopt, standardMessage(launched));
        }
        const int32_t mode =
            (ignoringResponses_ ? SendMode::noReply : SendMode::waitReply) | SendMode::canInteract;
        Descriptor reply;
        const auto hook = instance_.sendFunction();
        int16_t status = ErrorNumber::notPermitted;
        if (hook.function)
            status = hook.function(&event, &reply, mode, normalPriority, timeoutTicks_, nullptr, nullptr,
                                   hook.context);
        if (status != 0) {
            std::string brief = status == ErrorNumber::notPermitted && toApp
                                    ? "Not authorized to send Apple events to " + appName + "."
                                    : standardMessage(status);
            std::string message =
                toApp && status != ErrorNumber::notPermitted ? appName + " got an error: " + brief : brief;
            raise(status, std::move(message), range, std::nullopt, std::move(brief));
        }
        if (ignoringResponses_) return Descriptor();
        if (const Descriptor* errn = reply.find(Keyword::errorNumber)) {
            auto number = errn->coerced(DescType::sInt32);
            const int32_t code = number ? dataAs<int32_t>(*number).value_or(0) : ErrorNumber::notHandled;
            if (code != 0) {
                std::string brief;
                if (const Descriptor* errs = reply.find(Keyword::errorString))
                    brief = textOf(*errs).value_or("");
                if (brief.empty()) brief = standardMessage(code);
                if (toApp) raise(code, appName + " got an error: " + brief, range, appName, brief);
                raise(code, brief, range);
            }
        }
        const Descriptor* direct = reply.find(Keyword::directObject);
        if (!direct) return Descriptor();
        if (toApp) return adopted(*direct, applicationValue(target.bundleId, target.name));
        return *direct;
    }

    struct Frame {
        std::unordered_map<std::string, Descriptor> locals;
        std::unordered_set<std::string> globals;
    };

    const Program& program_;
    const LanguageInstance& instance_;
    const Services& services_;
    std::string_view source_;
    DisplayContext display_;
    std::map<std::string, const Node*> handlers_;
    std::unordered_map<std::string, Descriptor> globals_;
    std::unordered_set<std::string> properties_;
    std::unordered_set<std::string> declared_;
    std::vector<Frame> frames_;
    std::vector<Target> targets_;
    std::vector<std::string> delimiters_;
    Descriptor result_;
    int32_t timeoutTicks_ = defaultTimeout;
    bool ignoringResponses_ = false;
    int inTest_ = 0;
    int depth_ = 0;
    uint64_t steps_ = 0;
};

}  // namespace

Result<Descriptor> execute(const Program& program, const LanguageInstance& instance,
                           std::string_view source) {
    return Interpreter(program, instance, source).run();
}

}  // namespace corvane::Scripting
