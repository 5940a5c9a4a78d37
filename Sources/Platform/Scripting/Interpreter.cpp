#include "Platform/Scripting/InterpreterInternal.h"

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
    if (kind == DisplayContext::CodeKind::constant)
        if (const NamedCode* c = Terminology::applicationConstant(code)) return c->name;
    return std::nullopt;
}

}  // namespace corvane::Scripting

namespace corvane::Scripting::interpreting {

Result<Descriptor> Interpreter::run() {
    try {
        const Node& root = *program_.root;
        for (const auto& statement : root.children)
            if (statement->kind == NodeKind::handlerDef) handlers_[statement->text] = statement.get();
        for (const auto& statement : root.children)
            if (statement->kind == NodeKind::scriptDef) {
                properties_.insert(statement->text);
                globals_[statement->text] = makeScript(*statement);
                premade_.insert(statement.get());
            }
        for (const auto& statement : root.children)
            if (statement->kind == NodeKind::propertyDecl) {
                properties_.insert(statement->text);
                globals_[statement->text] = eval(*statement->children[0]);
            }
        auto runHandler = handlers_.find("run");
        Descriptor out;
        try {
            if (runHandler != handlers_.end()) {
                execBlock(*runHandler->second->children[0]);
            } else {
                execBlock(root);
            }
            out = result_;
        } catch (const ReturnSignal& r) {
            out = r.value;
        } catch (const ExitRepeatSignal&) {
            // `exit repeat` outside a loop ends the script quietly.
            out = result_;
        }
        return plain(std::move(out), {});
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

[[noreturn]] void Interpreter::raise(int32_t number, std::string message, SourceRange range,
                                     std::optional<std::string> appName, std::string brief) {
    if (brief.empty()) brief = message;
    throw ScriptError{number, std::move(brief), std::move(message), range, std::move(appName)};
}

[[noreturn]] void Interpreter::cantMake(const Descriptor& value, OSType cls, SourceRange range) {
    std::string type = terminologyName("", DisplayContext::CodeKind::className, cls)
                           .value_or(
                               "\xC2\xAB"
                               "class " +
                               text(cls) + "\xC2\xBB");
    raise(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make " + show(value) + " into type " + type + ".",
          range);
}

// Counts work against the step limit: one per statement or loop turn, and
// more for operations whose cost grows with the size of their values.
void Interpreter::step(SourceRange range, uint64_t cost) {
    if (!services_.stepLimit) return;
    steps_ += cost;
    if (steps_ > services_.stepLimit) raise(ErrorNumber::timedOut, "The script took too many steps.", range);
}

Descriptor Interpreter::applicationValue(const std::string& bundleId, const std::string& name) const {
    std::string shown = name;
    // application id "…" goes by the name of the application installed under that id.
    if (shown.empty() && services_.applicationNamed)
        shown = services_.applicationNamed(bundleId).value_or("");
    if (shown.empty()) shown = Terminology::builtInApplicationName(bundleId).value_or("");
    return Values::application(Descriptor::bundleId(bundleId), shown);
}

std::string Interpreter::applicationName(const std::string& bundleId) const {
    return Terminology::builtInApplicationName(bundleId).value_or(bundleId);
}

bool Interpreter::truth(const Descriptor& v, SourceRange range) {
    Descriptor made;
    auto b = Values::coerce(plain(v, made, range), DescType::boolean, delimiters_, services_.startupVolume);
    if (!b || b->dataSize() != 1) cantMake(v, DescType::boolean, range);
    return b->data()[0] != 0;
}

int64_t Interpreter::integerOf(const Descriptor& v, SourceRange range) {
    Descriptor made;
    auto n = Values::coerce(plain(v, made, range), DescType::sInt32, delimiters_, services_.startupVolume);
    if (!n) cantMake(v, DescType::sInt32, range);
    return *dataAs<int32_t>(*n);
}

double Interpreter::realOf(const Descriptor& v, SourceRange range) {
    Descriptor made;
    auto n = Values::coerce(plain(v, made, range), DescType::float64, delimiters_, services_.startupVolume);
    if (!n) cantMake(v, DescType::float64, range);
    return *dataAs<double>(*n);
}

std::string Interpreter::textOfValue(const Descriptor& v, SourceRange range) {
    Descriptor made;
    auto t = Values::coerce(plain(v, made, range), kText, delimiters_, services_.startupVolume);
    if (!t) cantMake(v, kText, range);
    return textOf(*t).value_or("");
}

Descriptor* Interpreter::findVariable(const std::string& name) {
    // Inside a script object's handler: its locals, then the object's properties.
    if (!scriptStack_.empty()) {
        if (!frames_.empty()) {
            auto it = frames_.back().locals.find(name);
            if (it != frames_.back().locals.end()) return &it->second;
        }
        if (Descriptor* p = findProperty(scriptStack_.back(), name)) return p;
    }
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

void Interpreter::assign(const std::string& name, Descriptor value) {
    if (!scriptStack_.empty() && !(!frames_.empty() && frames_.back().locals.contains(name))) {
        if (Descriptor* p = findProperty(scriptStack_.back(), name)) {
            *p = std::move(value);
            return;
        }
    }
    if (!frames_.empty() && !frames_.back().globals.contains(name) && !properties_.contains(name) &&
        !declared_.contains(name)) {
        frames_.back().locals[name] = std::move(value);
        return;
    }
    globals_[name] = std::move(value);
}

}  // namespace corvane::Scripting::interpreting

namespace corvane::Scripting {

Result<Descriptor> execute(const Program& program, const LanguageInstance& instance,
                           std::string_view source) {
    return interpreting::Interpreter(program, instance, source).run();
}

}  // namespace corvane::Scripting
