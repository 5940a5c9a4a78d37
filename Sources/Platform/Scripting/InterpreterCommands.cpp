/*
 * Calls handlers, runs script objects and turns commands into events. A call looks for its handler
 * along a script's parent chain, among the program's own handlers or in the told application; a
 * command is answered here if it concerns local values, and otherwise its parameters are gathered
 * and handed to sendTo. The stacks targets_, scriptStack_, frames_ and owners_ describe the code
 * now running, so code that pushes on them must cut them back both on return and on an exception.
 * References lose their application root on the way out, in wireForm, and get the sender as root
 * on the way back, in adopted.
 */
#include "Platform/Scripting/InterpreterInternal.h"

namespace corvane::Scripting::interpreting {

Descriptor Interpreter::call(const Node& n) {
    // Inside `tell aScript`, or inside one of its handlers, calls go to that script object first.
    if (auto script = scriptOf(targets_.back().container)) return callIn(n, script);
    // The innermost running script object is chosen only if its parent chain really has the
    // handler. Otherwise callIn gets no script and looks to the told application or the program's
    // handlers.
    if (!n.flag && !scriptStack_.empty() && findHandler(scriptStack_.back(), n.text).first)
        return callIn(n, scriptStack_.back());
    return callIn(n, std::nullopt);
}

// Finds the handler, binds the arguments and runs it. All arguments are evaluated before anything
// is pushed for the callee, so they still see the caller's frame, target and script.
Descriptor Interpreter::callIn(const Node& n, std::optional<size_t> script) {
    // Inside a tell to an application, a call without `my` is a message to
    // that application, which knows nothing of the script's handlers.
    if (!script && !n.flag && targets_.back().kind == Target::Kind::app) {
        Descriptor args = Descriptor::list();
        // Arguments are evaluated outside the try below, so an error in one of them is not
        // reworded as a message the application failed to understand.
        for (const auto& c : n.children) args.append(eval(*c));
        Descriptor params = Descriptor::record();
        params.put(fourCC("snam"), Descriptor::text(n.text));
        params.put(Keyword::directObject, std::move(args));
        try {
            return sendTo(targets_.back(), fourCC("ascr"), fourCC("psbr"), params, n.range);
        } catch (ScriptError& e) {
            // Only the wording changes here; the error keeps its number. appName is filled in for
            // errors that came back in a reply, so a reply reads "X got an error: Can’t continue
            // foo." while an error without it gets the bare sentence.
            if (e.number == ErrorNumber::notHandled) {
                e.brief = "Can\xE2\x80\x99t continue " + n.text + ".";
                e.message = e.appName ? *e.appName + " got an error: " + e.brief : e.brief;
            }
            throw;
        }
    }
    const Node* found = nullptr;
    size_t owner = 0;
    if (script) {
        // `continue` starts from the parent of the object whose handler is running.
        const bool continued = n.code == fourCC("cont");
        std::optional<size_t> from = *script;
        // owners_ holds the script that declares the running handler, which may be an ancestor of
        // the one called. With C's parent B and B's parent A, a handler found in B by a call to C
        // continues at A; starting from C again would find B's handler once more and never end.
        // Without a parent, found stays null and the call is refused below.
        if (continued) from = owners_.empty() ? std::nullopt : parentOf(owners_.back());
        if (from) std::tie(found, owner) = findHandler(*from, n.text);
    } else if (auto it = handlers_.find(n.text); it != handlers_.end()) {
        found = it->second;
    }
    if (!found)
        raise(ErrorNumber::notHandled,
              (script ? show(scriptValue(*script)) : std::string("\xC2\xABscript\xC2\xBB")) +
                  " doesn\xE2\x80\x99t understand the " + quotedName(n.text) + " message.",
              n.range);
    const Node& handler = *found;
    std::vector<std::string> params;
    size_t i = 0;
    // The parameter names are kept in one string, parted by single spaces. "a bc" gives "a" from 0
    // to 1, then "bc" from 2 to the end; an empty string gives no parameters.
    while (i < handler.text2.size()) {
        size_t j = handler.text2.find(' ', i);
        if (j == std::string::npos) j = handler.text2.size();
        params.push_back(handler.text2.substr(i, j - i));
        i = j + 1;
    }
    const auto mismatch = [&] {
        raise(ErrorNumber::wrongParameterCount,
              "The parameters don\xE2\x80\x99t match those of " + quotedName(n.text) + ".", n.range);
    };
    // mismatch throws, so the loops below may index the names and the arguments with the same k.
    if (params.size() != n.children.size()) mismatch();
    Frame frame;
    if (handler.labels.empty() && n.labels.empty()) {
        for (size_t k = 0; k < params.size(); ++k) frame.locals[params[k]] = evalShared(*n.children[k]);
    } else {
        // Labelled parameters match by label, in any order.
        if (handler.labels.size() != params.size() || n.labels.size() != n.children.size()) mismatch();
        for (size_t k = 0; k < params.size(); ++k) {
            // Arguments are evaluated in the order the handler declares them, not as the call
            // writes them. For a handler with labels `from`, `to` and a call giving `to` 9 and
            // `from` 1, k = 0 finds `from` at index 1 and binds 1. As the counts are equal,
            // distinct labels that are all found leave no argument over.
            const auto at = std::find(n.labels.begin(), n.labels.end(), handler.labels[k]);
            if (at == n.labels.end()) mismatch();
            frame.locals[params[k]] = evalShared(*n.children[static_cast<size_t>(at - n.labels.begin())]);
        }
    }
    // Pushed only after the arguments are bound, so a `continue` written inside an argument still
    // starts from the caller's handler.
    owners_.push_back(owner);
    try {
        // The script passed on is the one called, not the owner found: an inherited handler runs
        // with the child as `me`.
        Descriptor value = runHandler(handler, std::move(frame), script);
        owners_.pop_back();
        return value;
    } catch (...) {
        owners_.pop_back();
        throw;
    }
}

// The parent is an ordinary property read afresh at each lookup, so a new value counts from the
// next call on. A parent that is not a script object ends the chain, because scriptOf gives
// nothing for it.
std::optional<size_t> Interpreter::parentOf(size_t script) const {
    const auto& properties = scripts_[script].properties;
    auto p = properties.find("parent");
    return p == properties.end() ? std::nullopt : scriptOf(p->second);
}

// The nearest declaration wins, and the index returned is that of the script declaring it. Callers
// must test the pointer, since 0 is a valid script index as well as the filler for "not found".
std::pair<const Node*, size_t> Interpreter::findHandler(size_t script, const std::string& name) const {
    std::optional<size_t> at = script;
    // A bound on the walk, since a parent chain may loop back on itself.
    for (size_t steps = 0; at && steps < 64; ++steps, at = parentOf(*at)) {
        const auto& handlers = scripts_[*at].handlers;
        if (auto it = handlers.find(name); it != handlers.end()) return {it->second, *at};
    }
    return {nullptr, 0};
}

// Walks the same chain as findHandler, with the same bound of 64 scripts, the first included. The
// result points at the stored value itself, not at a copy.
Descriptor* Interpreter::findProperty(size_t script, const std::string& name) {
    std::optional<size_t> at = script;
    for (size_t steps = 0; at && steps < 64; ++steps) {
        auto& properties = scripts_[*at].properties;
        if (auto p = properties.find(name); p != properties.end()) return &p->second;
        // `parent` is the link the walk follows, so a script that lacks it has no next one to ask.
        if (name == "parent") return nullptr;
        at = parentOf(*at);
    }
    return nullptr;
}

// A script object travels as a handle: a record of type scpt holding its index in scripts_. Copies
// of the value therefore name the same object, and scriptOf turns any of them back into the index.
Descriptor Interpreter::scriptValue(size_t index) const {
    Descriptor value = Descriptor::record(fourCC("scpt"));
    value.put(fourCC("ID  "), Descriptor::integer(static_cast<int32_t>(index)));
    if (scripts_[index].def) value.put(fourCC("pnam"), Descriptor::text(scripts_[index].def->text2));
    return value;
}

// Runs a handler's body in its own frame. The value is that of a `return`, which arrives as a
// ReturnSignal, or else what the last statement left in result_. Stack sizes are noted first and
// restored by resize, which also removes entries that statements cut off by a signal may have left
// above them.
Descriptor Interpreter::runHandler(const Node& handler, Frame frame, std::optional<size_t> script) {
    frames_.push_back(std::move(frame));
    const size_t targets = targets_.size();
    const size_t scripts = scriptStack_.size();
    if (script) scriptStack_.push_back(*script);
    // A handler runs with the script as its target, whatever tell it was called from.
    Target own;
    // With its own application as container, `it` and properties without a container do not reach
    // into the caller's tell block.
    own.kind = Target::Kind::own;
    own.container = ownApplication();
    targets_.push_back(std::move(own));
    Descriptor value;
    try {
        execBlock(*handler.children[0]);
        value = result_;
    } catch (ReturnSignal& r) {
        value = std::move(r.value);
    } catch (...) {
        frames_.pop_back();
        targets_.resize(targets);
        scriptStack_.resize(scripts);
        throw;
    }
    frames_.pop_back();
    targets_.resize(targets);
    scriptStack_.resize(scripts);
    return value;
}

// Makes a new object each time the definition is evaluated, with property values of its own. Its
// handlers, body and def are pointers into the program tree, which must outlive scripts_. The
// index is the object's identity, so entries must not be erased or reordered while script values
// are about.
Descriptor Interpreter::makeScript(const Node& def) {
    step(def.range);
    // Checked before growing, so a script that defines objects in an endless loop ends with a
    // script error.
    if (scripts_.size() >= Limits::valueItems) raise(ErrorNumber::outOfMemory, "Out of memory.", def.range);
    const size_t index = scripts_.size();
    scripts_.emplace_back();
    scripts_[index].body = def.children[0].get();
    scripts_[index].def = &def;
    Descriptor value = Descriptor::record(fourCC("scpt"));
    value.put(fourCC("ID  "), Descriptor::integer(static_cast<int32_t>(index)));
    value.put(fourCC("pnam"), Descriptor::text(def.text2));
    // The object is already in scripts_ and on the stack while its properties are evaluated, so
    // `me` in such an expression is the new object.
    scriptStack_.push_back(index);
    try {
        // Statements are taken in order, and a later declaration of the same name replaces the
        // earlier. The entry is looked up by index for every store, after the right side has been
        // evaluated (the order C++17 gives assignments), because a nested makeScript adds to
        // scripts_.
        for (const auto& statement : def.children[0]->children) {
            if (statement->kind == NodeKind::handlerDef)
                scripts_[index].handlers[statement->text] = statement.get();
            if (statement->kind == NodeKind::propertyDecl)
                scripts_[index].properties[statement->text] = eval(*statement->children[0]);
            // A nested script object becomes a property of the outer one under its own name.
            if (statement->kind == NodeKind::scriptDef)
                scripts_[index].properties[statement->text] = makeScript(*statement);
        }
    } catch (...) {
        scriptStack_.pop_back();
        throw;
    }
    scriptStack_.pop_back();
    return value;
}

// Doubles as the test for a script object: anything else gives nothing. The range check keeps a
// record with an ID such as -1, or one equal to the size of scripts_, from being used as an index.
std::optional<size_t> Interpreter::scriptOf(const Descriptor& v) const {
    if (!v.isRecord() || v.type() != fourCC("scpt")) return std::nullopt;
    const Descriptor* id = v.find(fourCC("ID  "));
    auto index = id ? dataAs<int32_t>(*id) : std::nullopt;
    if (!index || *index < 0 || static_cast<size_t>(*index) >= scripts_.size()) return std::nullopt;
    return static_cast<size_t>(*index);
}

// `run script aScript`: its run handler, or else its own statements.
Descriptor Interpreter::runScriptObject(size_t index, SourceRange range) {
    step(range);
    const ScriptObject& script = scripts_[index];
    // Only the object's own handlers count here; a parent's run handler is not looked for.
    if (auto run = script.handlers.find("run"); run != script.handlers.end())
        return runHandler(*run->second, Frame{}, index);
    Frame frame;
    // An empty frame keeps the variables of these statements apart from the caller's.
    frames_.push_back(std::move(frame));
    const size_t scripts = scriptStack_.size();
    scriptStack_.push_back(index);
    // The statements overwrite result_, so the caller's value is set aside; on a normal end or a
    // `return` the run's value goes back only as the return value.
    const Descriptor saved = result_;
    Descriptor value;
    try {
        // Declarations are passed over because makeScript has already taken them in. Properties
        // thus keep their values from one run to the next.
        for (const auto& statement : script.body->children)
            if (statement->kind != NodeKind::handlerDef && statement->kind != NodeKind::propertyDecl &&
                statement->kind != NodeKind::scriptDef)
                exec(*statement);
        value = result_;
    } catch (ReturnSignal& r) {
        value = std::move(r.value);
    } catch (...) {
        frames_.pop_back();
        scriptStack_.resize(scripts);
        throw;
    }
    frames_.pop_back();
    scriptStack_.resize(scripts);
    result_ = saved;
    return value;
}

// A reference rooted in an application is sent to that application, whatever tell block is
// current. Any other goes to the current target, with the script's own process standing in for a
// local one.
Target Interpreter::targetForReference(const Descriptor& ref) {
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
Descriptor Interpreter::parameter(const Node& n, const Target& target) {
    // A reference the receiver owns stays a reference, so the receiver resolves it. Inside a tell
    // to A, `window 1 of application "B"` has another bundle id than the target, so its value is
    // got from B and A receives that.
    Descriptor v = evalRef(n);
    if (Values::isReference(v)) {
        const Target owner = targetForReference(v);
        if (owner.kind != target.kind || owner.bundleId != target.bundleId) v = get(v, n.range);
    }
    return v;
}

// Answers that need no event are tried first; what is left becomes an event. children[0] is the
// direct object, an empty node if there is none, and children[i] from 1 on is the parameter with
// key codes[i - 1].
Descriptor Interpreter::command(const Node& n) {
    const OSType cls = n.code, id = n.code2;
    const Node& directNode = *n.children[0];
    const bool hasDirect = directNode.kind != NodeKind::empty;

    // Commands the language answers itself for local values.
    if (cls == fourCC("syso") && id == fourCC("dsct") && hasDirect) {
        Descriptor v = eval(directNode);
        if (auto script = scriptOf(v)) return runScriptObject(*script, n.range);
    }
    // run aScript, or run inside tell aScript
    if (cls == fourCC("aevt") && id == fourCC("oapp")) {
        if (hasDirect && directNode.kind == NodeKind::variable) {
            if (auto script = scriptOf(eval(directNode))) return runScriptObject(*script, n.range);
        } else if (auto script = scriptOf(targets_.back().container)) {
            return runScriptObject(*script, n.range);
        }
    }
    // The argument is evaluated for its effects and errors, then dropped; no event goes out, even
    // inside a tell.
    if (cls == fourCC("ascr") && id == fourCC("cmnt")) {
        if (hasDirect) (void)eval(directNode);
        return Descriptor();
    }
    // A raw «event …» always goes out as written.
    const bool raw = n.text.starts_with(
        "\xC2\xAB"
        "event ");
    // `get a reference to x` asks no one: the reference is what was asked for.
    if (!raw && cls == fourCC("core") && id == fourCC("getd") && directNode.kind == NodeKind::referenceTo &&
        n.children.size() == 1)
        return evalRef(directNode);
    // get, count and exists depend on what the direct object turns out to be. A plain value is
    // answered here even inside a tell block, and a reference goes to the application that owns it
    // rather than to the current target.
    if (!raw && cls == fourCC("core") &&
        (id == fourCC("getd") || id == fourCC("cnte") || id == fourCC("doex")) && hasDirect) {
        Descriptor v = evalRef(directNode);
        if (!Values::isReference(v)) {
            if (id == fourCC("getd")) {
                // A requested type is normally the receiver's business; with no receiver, the
                // conversion is made here.
                for (size_t i = 1; i < n.children.size(); ++i)
                    if (n.codes[i - 1] == kRequestedType) {
                        Descriptor cls2 = eval(*n.children[i]);
                        Descriptor made;
                        auto r = Values::coerce(plain(v, made, n.range),
                                                dataAs<OSType>(cls2).value_or(DescType::wildCard),
                                                delimiters_, services_.startupVolume);
                        if (!r) cantMake(v, dataAs<OSType>(cls2).value_or(0), n.range);
                        return *r;
                    }
                return v;
            }
            // A value in hand exists; an undefined variable has already raised its error in
            // evalRef.
            if (id == fourCC("doex")) return Descriptor::boolean(true);
            return Descriptor::integer(static_cast<int32_t>(localCount(v, n)));
        }
        Descriptor params = Descriptor::record();
        params.put(Keyword::directObject, v);
        // The target has to be known before the other parameters are evaluated, since parameter()
        // uses it to tell which references may travel as they are.
        const Target target = targetForReference(v);
        for (size_t i = 1; i < n.children.size(); ++i)
            params.put(n.codes[i - 1], parameter(*n.children[i], target));
        return sendTo(target, cls, id, params, n.range);
    }

    Target target = targets_.back();
    // `path to` answers the same in every application, so inside a tell
    // block it is asked of the script's own process: the folder is named
    // without asking an application for anything, as a read-only script may.
    const bool ownFolder = cls == fourCC("ears") && id == fourCC("ffdr");
    // `path to me` told to an application is that application's own bundle.
    const Descriptor toldApplication =
        ownFolder && target.kind == Target::Kind::app && Values::isApplication(target.container)
            ? target.container
            : Descriptor();
    // This overwrites the target's container, so toldApplication has to be taken before it.
    if (target.kind == Target::Kind::local || ownFolder) {
        target.kind = Target::Kind::own;
        target.container = ownApplication();
    }
    Descriptor params = Descriptor::record();
    if (hasDirect) {
        // `path to desktop` in a Finder tell names the Finder's property, which
        // is not a folder constant: refused as it stands, never got first.
        Descriptor direct = ownFolder ? evalRef(directNode) : parameter(directNode, target);
        if (!toldApplication.isNull() && !Values::isText(direct) && dataAs<OSType>(direct) == fourCC("me  "))
            direct = toldApplication;
        params.put(Keyword::directObject, std::move(direct));
    } else if (Values::isReference(target.container)) {
        // Inside `tell <object>`, the object is the command's subject.
        params.put(Keyword::directObject, target.container);
    }
    for (size_t i = 1; i < n.children.size(); ++i)
        params.put(n.codes[i - 1], parameter(*n.children[i], target));
    return sendTo(target, cls, id, params, n.range);
}

// Lists count their items, or only those of the class given by `each`; texts count characters
// unless another piece is named; records count fields; any other value counts as one. {1, "a", 2}
// gives 3, or 1 with each text; "abc" gives 3.
size_t Interpreter::localCount(const Descriptor& held, const Node& n) {
    const Descriptor& v = deref(held);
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
    if (v.isRecord()) return recordLength(v);
    return 1;
}

// Replaces the application value at the root of references (in the
// event's parameters) by the null container the receiver expects.
Descriptor Interpreter::wireForm(const Descriptor& d, const Target& target, int depth) {
    // Past the depth limit the rest of the value is sent unchanged instead of raising an error.
    if (depth > Limits::specifierDepth) return d;
    if (Values::isApplication(d)) {
        const std::string id = Values::applicationId(d).value_or("");
        // Only the receiver's own application value becomes null; another application's value
        // stays whole, so it still names its application. `name of window 1 of A` sent to A is
        // rewritten through two nested containers until A itself is null.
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
Descriptor Interpreter::adopted(const Descriptor& d, const Descriptor& app, int depth) {
    if (depth > Limits::specifierDepth) return d;
    if (d.isList()) {
        Descriptor out = Descriptor::list();
        for (const auto& item : d.items()) out.append(adopted(item.value, app, depth + 1));
        return out;
    }
    // Only the container is followed, inward until a null one is found. The other fields are
    // copied untouched, so a null in the key data is not taken for a container.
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
    // Only plain records are searched for references; a record with a type of its own passes
    // unchanged.
    if (d.isRecord() && d.type() == DescType::record) {
        Descriptor out = Descriptor::record();
        for (const auto& item : d.items()) out.put(item.key, adopted(item.value, app, depth + 1));
        return out;
    }
    return d;
}

// Every event of these methods goes out here. Failure is looked for in three places, in this
// order: launching the application, the status of the send, and the error number in the reply.
Descriptor Interpreter::sendTo(const Target& target, OSType eventClass, OSType eventId,
                               const Descriptor& params, SourceRange range) {
    const bool toApp = target.kind == Target::Kind::app;
    const std::string appName =
        toApp ? (target.name.empty() ? applicationName(target.bundleId) : target.name) : "";
    Descriptor event = Descriptor::appleEvent(
        eventClass, eventId, toApp ? Descriptor::bundleId(target.bundleId) : Descriptor::serialNumber(0, 2));
    for (const auto& item : params.items()) {
        Descriptor made;
        event.put(item.key, wireForm(plain(item.value, made, range), target));
    }

    // Without an isRunning service the application is treated as not running, and without a launch
    // service this ends in a permission error before anything is sent.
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
    // Starting from notPermitted means that an instance without a send function refuses each event
    // instead of seeming to have sent it.
    int16_t status = ErrorNumber::notPermitted;
    if (hook.function)
        status = hook.function(&event, &reply, mode, normalPriority, timeoutTicks_, nullptr, nullptr,
                               hook.context);
    // The not-authorized text names the application already, so it gets no "got an error" prefix.
    // brief keeps the text without the prefix.
    if (status != 0) {
        std::string brief = status == ErrorNumber::notPermitted && toApp
                                ? "Not authorized to send Apple events to " + appName + "."
                                : standardMessage(status);
        std::string message =
            toApp && status != ErrorNumber::notPermitted ? appName + " got an error: " + brief : brief;
        raise(status, std::move(message), range, std::nullopt, std::move(brief));
    }
    // A failed send has raised its error by now; only the reply goes unread.
    if (ignoringResponses_) return Descriptor();
    if (const Descriptor* errn = reply.find(Keyword::errorNumber)) {
        // An error number of 0 in the reply means success. One that cannot be coerced to an
        // integer counts as notHandled, so it does not pass for success.
        auto number = errn->coerced(DescType::sInt32);
        const int32_t code = number ? dataAs<int32_t>(*number).value_or(0) : ErrorNumber::notHandled;
        if (code != 0) {
            std::string brief;
            if (const Descriptor* errs = reply.find(Keyword::errorString)) brief = textOf(*errs).value_or("");
            if (brief.empty()) brief = standardMessage(code);
            if (toApp) raise(code, appName + " got an error: " + brief, range, appName, brief);
            raise(code, brief, range);
        }
    }
    const Descriptor* direct = reply.find(Keyword::directObject);
    if (!direct) return Descriptor();
    // With the sender as root, a later get on such a reference finds its way back through
    // targetForReference.
    if (toApp) return adopted(*direct, applicationValue(target.bundleId, target.name));
    return *direct;
}

}  // namespace corvane::Scripting::interpreting
