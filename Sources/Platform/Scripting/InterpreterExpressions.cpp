/*
 * Computes the values of expressions. evalRef switches on the kind of node and leaves objects of
 * applications as references, while eval also gets their values. Properties, elements and filters
 * become object specifiers when an application owns the container, and are otherwise read at once
 * from the local value. While the test of a `whose` clause is being built, inTest_ is above zero,
 * and `it` or an omitted container means the examined object instead of the current target. The
 * methods charge their work through step, in proportion to the size of the values they go through.
 */
#include "Platform/Scripting/InterpreterInternal.h"

#include <cctype>

namespace corvane::Scripting::interpreting {

// Judges the form of the expression, not its value. The coercion case uses it to tell a specifier
// written in place from a reference that was, for example, held in a variable.
bool Interpreter::isReferenceNode(const Node& n) {
    return n.kind == NodeKind::property || n.kind == NodeKind::element || n.kind == NodeKind::filter;
}

// A value; references to application objects are got (the implicit get).
Descriptor Interpreter::eval(const Node& n) {
    return plain(evalHeld(n), n.range);
}

// Asks the owner of the reference for its value. The type in `as` is a request sent along with the
// event: the answer may have another type or be a reference again, so callers that need a certain
// type must still check.
Descriptor Interpreter::get(const Descriptor& ref, SourceRange range, std::optional<OSType> as) {
    Descriptor params = Descriptor::record();
    params.put(Keyword::directObject, ref);
    if (as) params.put(kRequestedType, Values::classValue(*as));
    return sendTo(targetForReference(ref), fourCC("core"), fourCC("getd"), params, range);
}

// The result may still be a reference or a shared value, so callers pass it through get, deref or
// plain as they need. The guard bounds the recursion, since nested expressions come back here for
// each level.
Descriptor Interpreter::evalRef(const Node& n) {
    DepthGuard guard(*this, n.range);
    // Counts the evaluations in progress; as a destructor does the decrement, the count stays
    // right when an exception leaves the switch.
    struct Evaluating {
        int& count;
        explicit Evaluating(int& c) : count(++c) {}
        ~Evaluating() { --count; }
    } evaluating(evaluating_);
    switch (n.kind) {
        case NodeKind::empty:
            return Descriptor();
        case NodeKind::integer:
            // Integers are held in 32 bits, so 2147483647 stays an integer and 2147483648 becomes
            // a real.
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
            for (const auto& c : n.children) list.append(evalShared(*c));
            return list;
        }
        case NodeKind::recordLiteral: {
            Descriptor record = Descriptor::record();
            Descriptor user = Descriptor::list();
            // Fields with a code are stored under it. The rest go into one flat list of label and
            // value in turn: {foo:1, bar:2} is kept as "foo", 1, "bar", 2, the layout userProperty
            // reads. Changing one means changing the other.
            for (size_t i = 0; i < n.children.size(); ++i) {
                Descriptor v = evalShared(*n.children[i]);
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
            // Answered before the variables are searched, so no variable of that name can hide the
            // last result.
            if (n.text == "result") return result_;
            Descriptor* v = findVariable(n.text);
            if (!v)
                raise(ErrorNumber::undefinedVariable, "The variable " + n.text + " is not defined.", n.range);
            return *v;
        }
        case NodeKind::me:
            // The innermost script object is `me`; outside all of them it falls through to the
            // script's own application.
            if (!scriptStack_.empty()) return scriptValue(scriptStack_.back());
            [[fallthrough]];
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
            // A flagged constant carries raw data: the node's code is the descriptor type and its
            // text the bytes.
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
            // Left as a reference for now, so that the wanted type can go out with the get and the
            // application may do the conversion itself.
            Descriptor v = evalRef(*n.children[0]);
            if (Values::isReference(v)) {
                const bool asked = isReferenceNode(*n.children[0]);
                v = get(v, n.range, n.code);
                // An application that cannot give the type asked for answers
                // with what it has, and the language goes the rest of the way
                // where it can: names joined into one text by the delimiters.
                if (asked) {
                    // Nothing is left to convert when the answer is still a reference or a
                    // reference was wanted. Below, a conversion that fails returns what the
                    // application gave instead of an error.
                    if (Values::isReference(v) || n.code == DescType::objectSpecifier) return v;
                    auto r = Values::coerce(v, n.code, delimiters_, services_.startupVolume);
                    return r ? *r : v;
                }
            }
            // Plain values come here, and so do the answers for references that were not written
            // in place. From here on a failed conversion is an error.
            if (n.code == DescType::objectSpecifier) return v;
            v = plain(std::move(v), n.range);
            // Charged before the conversion, whose work grows with the value.
            step(n.range, sizeCost(v));
            auto r = Values::coerce(v, n.code, delimiters_, services_.startupVolume);
            if (!r) {
                // Running out of memory is told apart from a type that does not fit, which would
                // blame the value.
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
        case NodeKind::userProperty:
            return userProperty(n);
        case NodeKind::listOf: {
            // The container is evaluated once for all the properties listed. With an application
            // as owner each property then costs an event of its own; a local value is read
            // directly.
            Descriptor container = evalRef(*n.children[0]);
            Descriptor out = Descriptor::list();
            for (const auto& p : n.children[1]->children) {
                if (Values::isReference(container) || buildsSpecifier(container)) {
                    out.append(get(makeObjectSpecifier(fourCC("prop"), container, KeyForm::property,
                                                       Descriptor::code(DescType::type, p->code)),
                                   p->range, std::nullopt));
                } else {
                    out.append(localProperty(container, p->code, p->range));
                }
            }
            return out;
        }
        case NodeKind::scriptCall: {
            Descriptor script = eval(*n.children[0]);
            auto index = scriptOf(script);
            // Checked before callIn, so the arguments are not evaluated when the value is no
            // script object.
            if (!index)
                raise(ErrorNumber::notHandled,
                      show(script) + " doesn\xE2\x80\x99t understand the " + quotedName(n.children[1]->text) +
                          " message.",
                      n.range);
            return callIn(*n.children[1], index);
        }
        case NodeKind::fileReference:
            return fileReference(n);
        case NodeKind::referenceTo: {
            // A handler's locals end with it: a reference to one cannot be made.
            const Node& to = *n.children[0];
            if (to.kind == NodeKind::variable && !frames_.empty() &&
                !frames_.back().globals.contains(to.text) && frames_.back().locals.contains(to.text))
                raise(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make " + to.text + " into type reference.",
                      n.range);
            return evalRef(to);
        }
        case NodeKind::textItemDelimiters: {
            Descriptor list = Descriptor::list();
            for (const auto& d : delimiters_) list.append(Descriptor::text(d));
            return list;
        }
        case NodeKind::endOf: {
            const Descriptor held =
                n.children[0]->kind == NodeKind::empty ? targets_.back().container : evalRef(*n.children[0]);
            const Descriptor& container = deref(held);
            // For an application's object this is a place, not a value: an insertion location made
            // of the container and the position. A local list gives its last or first item
            // instead, and an empty list or another value is an error.
            if (buildsSpecifier(container)) {
                Descriptor location = Descriptor::record(fourCC("insl"));
                location.put(fourCC("kobj"), container);
                location.put(fourCC("kpos"), Values::constant(n.code));
                return location;
            }
            if (container.isList() && !container.items().empty())
                return n.code == fourCC("end ") ? container.items().back().value
                                                : container.items().front().value;
            raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get the end of " + show(container) + ".", n.range);
        }
        default:
            raise(ErrorNumber::notHandled, "This can\xE2\x80\x99t be evaluated here.", n.range);
    }
}

Descriptor Interpreter::applicationNode(const Node& n) {
    // The node may already hold the bundle id and the name. Otherwise the name is an expression
    // and has to be looked up at run time.
    if (!n.text.empty()) return applicationValue(n.text, n.text2);
    const std::string name = textOfValue(eval(*n.children[0]), n.range);
    std::optional<std::string> id;
    if (n.flag)
        id = name;
    else if (services_.findApplication)
        id = services_.findApplication(name);
    // The built-in table is asked only after the findApplication service found nothing. An id
    // written by the script is taken as it is and never looked up.
    if (!id && !n.flag) id = Terminology::builtInApplicationId(name);
    if (!id)
        raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get application " + quotedName(name) + ".", n.range);
    // An application given by id gets an empty name; sendTo then finds a name from the bundle id
    // for its messages.
    return applicationValue(*id, n.flag ? "" : name);
}

Descriptor Interpreter::fileReference(const Node& n) {
    Descriptor v = eval(*n.children[0]);
    std::optional<std::string> path;
    if (Values::isFile(v)) {
        path = Values::posixPathOf(v, services_.startupVolume);
    } else if (auto t = Values::textValue(v)) {
        if (n.code == fourCC("furl")) {
            // This form takes a slash path and completes it: "tmp/a" becomes "/tmp/a".
            path = t->starts_with("/") ? *t : "/" + *t;
        } else if (t->find(':') != std::string::npos) {
            // For the other forms the colon is tested first, so a text holding both signs is read
            // as a colon path. A text with neither a colon nor a leading slash, such as
            // "notes.txt", gives no path and is refused below.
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
Descriptor Interpreter::containerOf(const Node& n) {
    // The node's own container wins. Without one the examined object takes precedence over the
    // tell target, since inside a test a bare name belongs to the element being tested.
    const Node& c = *n.children[0];
    if (c.kind == NodeKind::empty) {
        if (inTest_) return Descriptor(DescType::objectBeingExamined, std::string_view{});
        return targets_.back().container;
    }
    if (c.kind == NodeKind::me || c.kind == NodeKind::currentApplication) return ownApplication();
    // A variable's list is read where it lives: sharing it costs one slot
    // once, where a copy would cost the whole list at every item read.
    if (c.kind == NodeKind::variable && c.text != "result")
        if (Descriptor* v = findVariable(c.text)) return share(*v);
    // `result` and undefined names come here too: evalRef supplies the first and raises the error
    // for the others.
    return evalRef(c);
}

// Decides for property and element whether a specifier is built or a value read. The examined
// object counts because only the receiver knows it, while it runs the test.
bool Interpreter::buildsSpecifier(const Descriptor& container) {
    return Values::isApplication(container) || Values::isReference(container) ||
           container.type() == DescType::objectBeingExamined;
}

// Whether a property of a file value is the application's to answer: inside
// a tell to the Finder or System Events a file is one of their disk items,
// and only they know its name extension, comment, label or kind. The
// properties the language itself knows of files stay the language's.
bool Interpreter::fileItemProperty(const Descriptor& container, OSType code) const {
    // Class and the two path properties can be had from the file value alone, so they need no
    // event.
    if (!Values::isFile(container) || code == kClass || code == fourCC("psxp") || code == fourCC("posx"))
        return false;
    const Target& target = targets_.back();
    if (target.kind != Target::Kind::app) return false;
    std::string id = target.bundleId;
    // Bundle ids are compared without regard to case, so "com.apple.Finder" matches too. The cast
    // is needed because tolower is undefined for negative char values.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id == "com.apple.finder" || id == "com.apple.systemevents";
}

Descriptor Interpreter::property(const Node& n) {
    Descriptor container = containerOf(n);
    // Only a container written in the expression is tested here; one taken over from the tell
    // block goes on to the checks below.
    if (n.children[0]->kind != NodeKind::empty && fileItemProperty(container, n.code))
        return makeObjectSpecifier(fourCC("prop"), container, KeyForm::property,
                                   Descriptor::code(DescType::type, n.code));
    // `class of application "X"` is answered here, as the class of an application value is known.
    // A bare `class` inside a tell still goes to the application.
    if (buildsSpecifier(container) &&
        !(Values::isApplication(container) && n.code == kClass && n.children[0]->kind != NodeKind::empty)) {
        if (Values::isApplication(container) && Values::applicationId(container) == std::string() &&
            (n.children[0]->kind == NodeKind::empty || n.code == fourCC("vers")) && !inTest_) {
            // Outside any tell: a property of the script itself; AppleScript's
            // version is the language's whoever asks.
            return localProperty(container, n.code, n.range);
        }
        return makeObjectSpecifier(fourCC("prop"), specifierContainer(container), KeyForm::property,
                                   Descriptor::code(DescType::type, n.code));
    }
    return localProperty(container, n.code, n.range);
}

// Tries each meaning of the code in turn. When the code matches but the value is of the wrong
// kind, as with reverse of a number, no branch returns and the error at the end is raised.
Descriptor Interpreter::localProperty(const Descriptor& held, OSType code, SourceRange range) {
    const Descriptor& v = deref(held);
    step(range, sizeCost(v));
    const std::string_view startup = services_.startupVolume;
    if (code == kClass) return Values::classValue(classOf(v));
    // A record's own field comes before the computed properties: with a field stored under the
    // code for length, the field is returned and not the number of fields. Only class comes
    // earlier.
    if (v.isRecord() && v.type() == DescType::record) {
        if (const Descriptor* found = v.find(code)) return *found;
    }
    if (code == fourCC("leng")) {
        if (v.isList()) return Descriptor::integer(static_cast<int32_t>(v.items().size()));
        // The length of a text is its number of characters as textElements splits them, not its
        // number of bytes.
        if (auto t = Values::textValue(v))
            return Descriptor::integer(
                static_cast<int32_t>(Values::textElements(*t, kCharacter, delimiters_).size()));
        if (v.isRecord()) return Descriptor::integer(static_cast<int32_t>(recordLength(v)));
    }
    if (code == fourCC("rest") && v.isList()) {
        // Only an empty list is refused: rest of {1} is {}, and rest of {1, 2, 3} is {2, 3}.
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
    // A local value is its own contents.
    if (code == fourCC("pcnt")) return v;
    if (code == fourCC("psxp") || code == fourCC("posx")) {
        if (auto path = Values::posixPathOf(v, startup)) return Descriptor::text(*path);
    }
    if (code == fourCC("strq")) {
        if (auto t = Values::textValue(v)) {
            std::string out = "'";
            // Inside single quotes a shell has no escape for a single quote, so each one closes
            // the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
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
            // One number for each code point, not for each byte: U8_NEXT moves i past the whole
            // sequence. For ill-formed bytes it gives a negative value, reported as U+FFFD.
            while (i < size) {
                U8_NEXT(t->data(), i, size, c);
                out.append(Descriptor::integer(c < 0 ? 0xFFFD : c));
            }
            // A text of one code point gives the number alone: "A" is 65, "AB" is {65, 66}, and an
            // empty text is {}.
            if (out.items().size() == 1) return out.items().front().value;
            return out;
        }
    }
    // `version` outside any tell: the language's own.
    if (code == fourCC("vers") && Values::isApplication(v) && Values::applicationId(v) == std::string())
        return Descriptor::text("2.8");
    // The name is held in the application value, so no event is needed.
    if (code == fourCC("pnam") && Values::isApplication(v)) {
        if (const Descriptor* name = v.find(fourCC("pnam"))) return *name;
    }
    if (auto seconds = Values::dateValue(v)) {
        // Moves the date's count of seconds to the epoch of time_t: 2082844800 gives t = 0, hence
        // year 1970, January, day 1. The value holds local clock time, as element() shows by
        // adding tm_gmtoff, so gmtime_r is right here and localtime_r would apply the time zone a
        // second time.
        const time_t t = static_cast<time_t>(*seconds - 2082844800);
        struct tm tm {};
        if (gmtime_r(&t, &tm)) {
            static const char* const monthCodes[] = {"jan ", "feb ", "mar ", "apr ", "may ", "jun ",
                                                     "jul ", "aug ", "sep ", "oct ", "nov ", "dec "};
            static const char* const dayCodes[] = {"sun ", "mon ", "tue ", "wed ", "thu ", "fri ", "sat "};
            if (code == fourCC("year")) return Descriptor::integer(tm.tm_year + 1900);
            if (code == fourCC("mnth")) return Values::constant(fourCC(monthCodes[tm.tm_mon % 12]));
            if (code == fourCC("day ")) return Descriptor::integer(tm.tm_mday);
            if (code == fourCC("wkdy")) return Values::constant(fourCC(dayCodes[tm.tm_wday % 7]));
            if (code == fourCC("hour")) return Descriptor::integer(tm.tm_hour);
            if (code == fourCC("min ")) return Descriptor::integer(tm.tm_min);
            if (code == fourCC("scnd")) return Descriptor::integer(tm.tm_sec);
            // Seconds since midnight: 02:30:05 is 7200 + 1800 + 5 = 9005.
            if (code == fourCC("time"))
                return Descriptor::integer(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
            const std::string full = Values::dateText(*seconds);
            // Splits the full text at " at ": the date string is what stands before it, the time
            // string what follows its four characters. If it is not there, the date string is the
            // whole text and no time string is returned.
            const size_t at = full.find(" at ");
            if (code == fourCC("dstr")) return Descriptor::text(full.substr(0, at));
            if (code == fourCC("tstr") && at != std::string::npos)
                return Descriptor::text(full.substr(at + 4));
            if (code == fourCC("shdt")) {
                char buf[32];
                // Month and day have no leading zero but the year always has two digits: 7 March
                // 2005 is 3/7/05.
                std::snprintf(buf, sizeof buf, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
                return Descriptor::text(buf);
            }
        }
    }
    // A code the dictionary does not know is shown in its raw form, «property xxxx».
    const std::string name = terminologyName("", DisplayContext::CodeKind::property, code)
                                 .value_or(
                                     "\xC2\xAB"
                                     "property " +
                                     text(code) + "\xC2\xBB");
    raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + name + " of " + show(v) + ".", range);
}

// The class a script sees, which is not always the descriptor's type: whatever isText accepts is
// kText, and all integers are sInt32. Class filters in localElement and localCount compare against
// these results.
OSType Interpreter::classOf(const Descriptor& v) {
    if (Values::isText(v)) return kText;
    if (Values::isInteger(v)) return DescType::sInt32;
    if (Values::isReal(v)) return DescType::float64;
    if (Values::isBoolean(v)) return DescType::boolean;
    if (v.isList()) return DescType::list;
    if (Values::isApplication(v)) return ValueType::application;
    if (Values::isMissingValue(v)) return ValueType::missingValue;
    // Only a plain record is of class record. One with a type of its own that no later test claims
    // reports that type.
    if (v.isRecord() && v.type() == DescType::record) return DescType::record;
    if (v.type() == DescType::type) return ValueType::classType;
    if (v.type() == DescType::enumerated) return DescType::enumerated;
    if (Values::isReference(v)) return DescType::objectSpecifier;
    return v.type();
}

// form is both input and output. The parser can only guess it from the way the key is written, and
// the value settles it: `window x` with x holding "Untitled" turns from index to name, and a name
// that proves to be a number turns to index. Callers must read form after this call. An ordinal is
// not evaluated; its code sits in the node.
Descriptor Interpreter::keyDescriptor(const Node& n, OSType& form) {
    const Node& keyNode = *n.children[1];
    if (form == fourCC("abso")) return Descriptor::code(DescType::absoluteOrdinal, keyNode.code);
    Descriptor key = eval(keyNode);
    if (form == fourCC("indx") && Values::isText(key))
        form = KeyForm::name;
    else if (form == KeyForm::name && Values::isNumber(key))
        form = KeyForm::index;
    return key;
}

Descriptor Interpreter::element(const Node& n) {
    // date "…" is a date literal wherever it stands; date someText outside a
    // tell reads the text the same way rather than asking anyone.
    // date s with s a variable holding text reads it the same way inside a tell too.
    // date "2:30 am" of someDate: that time on that date's day.
    if (n.code == DescType::longDateTime && n.children[1]->kind != NodeKind::empty &&
        (n.children[0]->kind == NodeKind::empty || n.children[1]->kind == NodeKind::text) &&
        (n.children[1]->kind == NodeKind::text || n.children[1]->kind == NodeKind::variable ||
         targets_.back().kind != Target::Kind::app)) {
        // With a container given, it must itself be a date, and it serves as the base day for
        // parseDate in place of today.
        std::optional<int64_t> day;
        if (n.children[0]->kind != NodeKind::empty) {
            day = Values::dateValue(eval(*n.children[0]));
            if (!day)
                raise(ErrorNumber::cantGet,
                      "Can\xE2\x80\x99t get date of " + show(eval(*n.children[0])) + ".", n.range);
        }
        // A key that is not text falls through to the ordinary element handling below.
        const Descriptor key = eval(*n.children[1]);
        if (auto text = Values::textValue(key)) {
            // The instance's clock comes first, and the system's is used when there is none.
            const double now = services_.now ? services_.now() : static_cast<double>(std::time(nullptr));
            const time_t t = static_cast<time_t>(now);
            struct tm local {};
            localtime_r(&t, &local);
            // Dates count seconds of local clock time, so the offset from UTC is added: one hour
            // east of it adds 3600. A base day taken from a date is in that form already.
            const int64_t today = day ? *day : static_cast<int64_t>(t) + local.tm_gmtoff + 2082844800;
            if (auto seconds = Values::parseDate(*text, today)) return Values::date(*seconds);
            raise(-30720, "Invalid date and time date \"" + *text + "\".", n.range);
        }
    }
    Descriptor container = containerOf(n);
    OSType form = n.code2;
    // `files in myFolder` with an alias: inside a Finder tell the alias is a
    // folder whose items the Finder lists.
    if (buildsSpecifier(container) || fileItemProperty(container, n.code)) {
        if (form == KeyForm::range) {
            Descriptor start = eval(*n.children[1]);
            Descriptor stop = eval(*n.children[2]);
            // Each end of the range is a specifier of its own, by name for text and by index
            // otherwise, whose container is a placeholder. The receiver puts the container of the
            // whole range there, so it is not repeated in the bounds.
            auto bound = [&](Descriptor d) {
                return makeObjectSpecifier(n.code, Descriptor(DescType::currentContainer, std::string_view{}),
                                           Values::isText(d) ? KeyForm::name : KeyForm::index, std::move(d));
            };
            return makeObjectSpecifier(n.code, specifierContainer(container), KeyForm::range,
                                       makeRange(bound(std::move(start)), bound(std::move(stop))));
        }
        Descriptor key = keyDescriptor(n, form);
        // The ordinal form is internal. On the wire `first window` is an index form whose key is
        // an absolute ordinal. This has to follow keyDescriptor, which may have changed form.
        const OSType wireForm = form == fourCC("abso") ? KeyForm::index : form;
        return makeObjectSpecifier(n.code, specifierContainer(container), wireForm, std::move(key));
    }
    // Texts and lists have no objects next to one another: only an
    // application answers `word after …`. The neighbour is named as written,
    // since its value alone (a character) no longer says where it was.
    if (form == KeyForm::relativePosition) {
        const SourceRange at = n.children[0]->range;
        // The source text is quoted only if the range is not empty and lies within source_;
        // otherwise the value is shown.
        const std::string written = at.begin < at.end && at.end <= source_.size()
                                        ? std::string(source_.substr(at.begin, at.end - at.begin))
                                        : show(container);
        raise(ErrorNumber::cantGet,
              "Can\xE2\x80\x99t get " + describeElement(n) +
                  (n.children[1]->code == fourCC("next") ? " after " : " before ") + written + ".",
              n.range);
    }
    return localElement(container, n, form);
}

// The charge for work that grows with a value: 1, plus one for each full 16 items or 256 bytes. A
// list of 100 items costs 1 + 6 = 7, a text of 1000 bytes 1 + 3 = 4. Only the top level of a
// nested list is counted.
uint64_t Interpreter::sizeCost(const Descriptor& d) {
    return 1 + (d.isList() || d.isRecord() ? d.items().size() / 16 : d.dataSize() / 256);
}

// Works in two phases: the elements of the wanted class are gathered into items, then form selects
// among them. Only one item of a list by index takes a shorter way.
Descriptor Interpreter::localElement(const Descriptor& held, const Node& n, OSType form) {
    const Descriptor& container = deref(held);
    step(n.range, sizeCost(container));
    const OSType cls = n.code;
    if (container.isList() && cls == kItem && form == KeyForm::index) {
        // item i of a list: the one item, without gathering the others first.
        const Descriptor key = eval(*n.children[1]);
        const auto& all = container.items();
        if (Values::isNumber(key)) {
            int64_t index = integerOf(key, n.range);
            // Negative indexes count from the end: in a list of 5, -1 becomes -1 + 5 + 1 = 5, the
            // last. Zero stays zero and is refused, like anything beyond either end.
            if (index < 0) index += static_cast<int64_t>(all.size()) + 1;
            if (index >= 1 && index <= static_cast<int64_t>(all.size()))
                return all[static_cast<size_t>(index - 1)].value;
        }
        raise(ErrorNumber::cantGet,
              "Can\xE2\x80\x99t get " + describeElement(n) + " " + show(key) + " of " + show(container) + ".",
              n.range);
    }
    std::vector<Descriptor> items;
    if (container.isList()) {
        // Positions later count only the items that match, in list order: the first text of {1,
        // "a", 2} is "a".
        for (const auto& item : container.items())
            if (cls == kItem || classOf(item.value) == cls || (cls == kText && Values::isText(item.value)) ||
                (cls == ValueType::number && Values::isNumber(item.value)))
                items.push_back(item.value);
    } else if (auto t = Values::textValue(container)) {
        OSType elementClass = cls;
        // The plain text classes and item all mean characters when taken from a text. Beyond those
        // only words, paragraphs and text items can be had.
        if (cls == kItem || cls == kText || cls == ValueType::string || cls == DescType::unicodeText)
            elementClass = kCharacter;
        if (elementClass != kCharacter && elementClass != fourCC("cwor") && elementClass != fourCC("cpar") &&
            elementClass != fourCC("citm"))
            raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get that element of " + show(container) + ".",
                  n.range);
        for (auto& piece : Values::textElements(*t, elementClass, delimiters_))
            items.push_back(Descriptor::text(piece));
        // A range of text gives one text, where a range of characters gives a list. For text 2
        // thru 4 of "hello", rangeBounds returns 1 and 3, and the pieces e, l, l are joined to
        // "ell".
        if ((cls == kText || cls == ValueType::string) && form == KeyForm::range) {
            const auto [from, to] = rangeBounds(n, items.size());
            std::string out;
            for (size_t i = from; i <= to && i < items.size(); ++i) out += textOf(items[i]).value_or("");
            return Descriptor::text(out);
        }
    } else {
        std::string key;
        // The key is evaluated here only so that the message can name it; the value has no
        // elements at all.
        if (form == KeyForm::index) key = " " + show(keyDescriptor(n, form));
        raise(ErrorNumber::cantGet,
              "Can\xE2\x80\x99t get " + describeElement(n) + key + " of " + show(container) + ".", n.range);
    }
    const size_t count = items.size();
    // Always throws. The return type is there only so that the callers below can write `return
    // failGet()`.
    auto failGet = [&](const std::string& key = {}) -> Descriptor {
        raise(ErrorNumber::cantGet,
              "Can\xE2\x80\x99t get " + describeElement(n) + key + " of " + show(container) + ".", n.range);
    };
    if (form == fourCC("abso")) {
        const OSType which = n.children[1]->code;
        // `every` is settled before the test for emptiness, so every item of {} is {} while the
        // first item of {} is an error.
        if (which == Ordinal::all) {
            Descriptor out = Descriptor::list();
            for (auto& item : items) out.append(std::move(item));
            return out;
        }
        if (count == 0) return failGet();
        if (which == Ordinal::first) return items.front();
        if (which == Ordinal::last) return items.back();
        // Rounds down when the number is even: of 4 elements it is the second, of 5 the third.
        if (which == Ordinal::middle) return items[(count - 1) / 2];
        // Any other ordinal picks an element at random. The check above has ruled out a count of
        // zero, which the remainder could not take.
        return items[static_cast<size_t>(std::rand()) % count];
    }
    if (form == KeyForm::range) {
        const auto [from, to] = rangeBounds(n, count);
        Descriptor out = Descriptor::list();
        // Both bounds are inclusive, hence the <=.
        for (size_t i = from; i <= to && i < count; ++i) out.append(items[i]);
        return out;
    }
    if (form == KeyForm::name && container.isRecord()) return failGet();
    Descriptor key = eval(*n.children[1]);
    // Elements of local values have no names, so a key that is not a number is refused whatever
    // the form.
    if (!Values::isNumber(key)) return failGet(" " + show(key));
    int64_t index = integerOf(key, n.range);
    const std::string written = " " + show(key);
    if (index < 0) index += static_cast<int64_t>(count) + 1;
    if (index < 1 || index > static_cast<int64_t>(count)) return failGet(written);
    return items[static_cast<size_t>(index - 1)];
}

// Turns the two written bounds into zero-based inclusive positions. With 5 elements, 2 thru -1
// gives 2 and 5, returned as {1, 4}. Bounds outside the elements raise an error and are not cut to
// fit, so an empty container has no valid range.
std::pair<size_t, size_t> Interpreter::rangeBounds(const Node& n, size_t count) {
    int64_t from = integerOf(eval(*n.children[1]), n.range);
    int64_t to = integerOf(eval(*n.children[2]), n.range);
    const int64_t c = static_cast<int64_t>(count);
    if (from < 0) from += c + 1;
    if (to < 0) to += c + 1;
    // Negative bounds have to be resolved before this comparison: -1 thru 2 of 5 is first 5 and 2,
    // then swapped to 2 and 5. Elements thus come in their original order even for a range written
    // backwards.
    if (from > to) std::swap(from, to);
    if (from < 1 || to > c)
        raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + describeElement(n) + ".", n.range);
    return {static_cast<size_t>(from - 1), static_cast<size_t>(to - 1)};
}

// For messages only: the dictionary's word for the class, or «class xxxx» if it has none.
std::string Interpreter::describeElement(const Node& n) const {
    return terminologyName("", DisplayContext::CodeKind::className, n.code)
        .value_or(
            "\xC2\xAB"
            "class " +
            text(n.code) + "\xC2\xBB");
}

// Evaluates the element without its test and rebuilds the specifier around the test. The reference
// is evaluated before inTest_ is raised, so its own containers still resolve against the tell
// target.
Descriptor Interpreter::filter(const Node& n) {
    Descriptor ref = evalRef(*n.children[0]);
    if (!Values::isReference(ref))
        raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + show(ref) + " whose \xE2\x80\xA6.", n.range);
    // A counter rather than a flag, because tests may nest and testOperand lowers it for a while.
    // It has to be put back on an exception too, or later expressions would be read as part of a
    // test.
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
    // The test applies to all elements of the class in the original container; which of them are
    // wanted is decided afterwards.
    Descriptor tested = makeObjectSpecifier(cls, *from, KeyForm::test, test);
    if (seld->type() == DescType::absoluteOrdinal && dataAs<OSType>(*seld) == Ordinal::all) return tested;
    // The original choice is made among the elements that passed: `window 1 whose visible is true`
    // becomes the tested windows, then index 1 of those. For `every` the tested specifier is
    // already the answer.
    return makeObjectSpecifier(cls, tested, dataAs<OSType>(*form).value_or(KeyForm::index), *seld);
}

// Includes the containment operators, so code that treats those differently, as binary() does,
// must test for them before asking this.
bool Interpreter::isComparison(OSType op) {
    return op == fourCC("=   ") || op == fourCC("<   ") || op == fourCC(">   ") || op == fourCC("<=  ") ||
           op == fourCC(">=  ") || op == fourCC("cont") || op == fourCC("bgwt") || op == fourCC("ends");
}

// The test of a `whose` clause as comparison and logical descriptors.
Descriptor Interpreter::testDescriptor(const Node& n) {
    // Turns the expression tree into descriptors without deciding anything: both sides of an `and`
    // or `or` are built, since the outcome is found by the receiver for each element.
    DepthGuard guard(*this, n.range);
    if (n.kind == NodeKind::binary && isComparison(n.code)) {
        Descriptor left = testOperand(*n.children[0]), right = testOperand(*n.children[1]);
        // `where it is frontmost`: the property reads as an adjective of the
        // element, so the test is the property itself, not the element
        // compared with a boolean.
        if (n.code == fourCC("=   ")) {
            if (n.children[0]->kind == NodeKind::it && isExaminedProperty(right))
                return makeComparison(n.code, right, Descriptor::boolean(true));
            if (n.children[1]->kind == NodeKind::it && isExaminedProperty(left))
                return makeComparison(n.code, left, Descriptor::boolean(true));
        }
        return makeComparison(n.code, left, right);
    }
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
    // A bare operand, as in `whose visible`, is compared with true.
    return makeComparison(fourCC("=   "), testOperand(n), Descriptor::boolean(true));
}

// True only for a property directly of the examined object. In `name of window 1 of it` the
// container is another specifier, so that does not qualify.
bool Interpreter::isExaminedProperty(const Descriptor& d) {
    if (d.type() != DescType::objectSpecifier) return false;
    const Descriptor* from = d.find(SpecifierKey::from);
    const auto form = d.get(SpecifierKey::form, DescType::enumerated);
    return from && from->type() == DescType::objectBeingExamined && form &&
           dataAs<OSType>(*form) == KeyForm::property;
}

// An operand rooted in the examined object stays a reference, as its value differs from element to
// element. Any other reference has one value for the whole test, so it is got now and sent as that
// value.
Descriptor Interpreter::testOperand(const Node& n) {
    Descriptor v = evalRef(n);
    if (Values::isReference(v)) {
        const Descriptor* root = rootOf(v);
        if (root && root->type() == DescType::objectBeingExamined) return v;
        // The get is an ordinary event and not part of the test, so the test context is lifted
        // while it runs and restored on both ways out. filter has raised the counter, so it cannot
        // fall below zero here.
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

Descriptor Interpreter::binary(const Node& n) {
    const OSType op = n.code;
    // Has to come before both operands are evaluated: the right side is left alone when the left
    // one settles the answer, so its effects and errors do not occur.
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
        // The joined value is what costs, and its size is known only now.
        step(n.range, sizeCost(*r));
        return *r;
    }
    // Equality always has an answer, even between unlike values; the comparisons below can fail
    // for values that have no common order.
    if (op == fourCC("=   ")) return Descriptor::boolean(Values::equal(a, b, textRules_));
    // isComparison accepts these operators as well, so they must be handled before it is asked.
    if (op == fourCC("cont") || op == fourCC("bgwt") || op == fourCC("ends")) {
        auto r = Values::contains(op, a, b, textRules_);
        if (!r)
            raise(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t compare " + show(a) + " with " + show(b) + ".",
                  n.range);
        return Descriptor::boolean(*r);
    }
    if (isComparison(op)) {
        auto r = Values::compare(op, a, b, textRules_);
        if (!r)
            raise(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t compare " + show(a) + " with " + show(b) + ".",
                  n.range);
        return Descriptor::boolean(*r);
    }
    auto r = Values::arithmetic(op, a, b);
    if (!r) {
        if (r.error() == ErrorNumber::divideByZero)
            raise(ErrorNumber::divideByZero, "Can\xE2\x80\x99t divide " + show(a) + " by zero.", n.range);
        // Names the operand that is to blame: for "a" + 1 it is "a", for 1 + "b" it is "b".
        cantMake(Values::isNumber(a) ? b : a, ValueType::number, n.range);
    }
    return *r;
}

// Reads a property whose label the script made up. Script objects are searched along their parent
// chain, plain records in their list of user fields; anything else ends in the error.
Descriptor Interpreter::userProperty(const Node& n) {
    Descriptor held = evalRef(*n.children[0]);
    if (Values::isReference(held)) held = get(held, n.range, std::nullopt);
    const Descriptor& container = deref(held);
    step(n.range, sizeCost(container));
    if (auto script = scriptOf(container)) {
        if (const Descriptor* p = findProperty(*script, n.text)) return *p;
    }
    if (container.isRecord() && container.type() == DescType::record)
        if (const Descriptor* fields = container.find(ValueType::userFields); fields && fields->isList()) {
            const auto& items = fields->items();
            // Labels stand at even positions, each followed by its value: for {foo:1, bar:2},
            // `bar` matches at i = 2 and items[3] is returned. The bound i + 1 keeps a label
            // without a value from being read past the end, and the first of two equal labels
            // wins.
            for (size_t i = 0; i + 1 < items.size(); i += 2)
                if (Values::sameLabel(textOf(items[i].value).value_or(""), n.text)) return items[i + 1].value;
        }
    raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + n.text2 + " of " + show(container) + ".", n.range);
}

}  // namespace corvane::Scripting::interpreting
