/*
 * Runs statement nodes: exec switches on the node's kind, evaluates operands through eval,
 * evalHeld or evalShared, and leaves a value-giving statement's value in result_. Assignments go
 * through assign for plain variables, bindPattern for patterns, and setReference for other places.
 * setReference either changes a local value through setPlace and setLocal or sends a set event to
 * the current target. Exit repeat, return and script errors travel as C++ exceptions, so a
 * statement that changes interpreter state for its block must put it back on every way out. The
 * targets_ stack says what is being told, and code here reads its top without checking, so it must
 * hold at least one entry.
 */
#include "Platform/Scripting/InterpreterInternal.h"

namespace corvane::Scripting::interpreting {

void Interpreter::execBlock(const Node& block) {
    DepthGuard guard(*this, block.range);
    for (const auto& s : block.children) exec(*s);
}

// set {a, {b, c}} to …, set {name:n} to …, and patterned handler parameters.
void Interpreter::bindPattern(const Node& pattern, const Descriptor& v, SourceRange range) {
    DepthGuard guard(*this, pattern.range);
    // Gives one value to one place of the pattern. A nested list or record pattern needs the
    // object itself rather than a holder, hence the deref; variables and other places take the
    // value as it comes, so a shared list bound to a variable stays shared.
    auto place = [&](const Node& at, const Descriptor& value) {
        if (at.kind == NodeKind::variable)
            assign(at.text, value);
        else if (at.kind == NodeKind::listLiteral || at.kind == NodeKind::recordLiteral)
            bindPattern(at, deref(value), at.range);
        else
            setReference(at, value, at.range);
    };
    if (pattern.kind == NodeKind::recordLiteral) {
        if (!v.isRecord() || v.type() != DescType::record) cantMake(v, DescType::record, range);
        // Fields with a four-character code are looked up directly. Fields labelled by the script
        // live in one list under userFields, with labels and values taking turns, so the label
        // search moves two items at a time and a trailing label with no value is passed over.
        const Descriptor* fields = v.find(ValueType::userFields);
        for (size_t i = 0; i < pattern.children.size(); ++i) {
            const OSType code = i < pattern.codes.size() ? pattern.codes[i] : 0;
            const std::string label = code || i >= pattern.labels.size() ? std::string() : pattern.labels[i];
            const Descriptor* found = code ? v.find(code) : nullptr;
            if (!code && fields && fields->isList()) {
                const auto& items = fields->items();
                for (size_t k = 0; k + 1 < items.size() && !found; k += 2)
                    if (Values::sameLabel(textOf(items[k].value).value_or(""), label))
                        found = &items[k + 1].value;
            }
            // Fields are looked up and set one after another, so those ahead of a missing one
            // already have their new values when this error is raised.
            if (!found) {
                const std::string name =
                    code ? terminologyName("", DisplayContext::CodeKind::property, code).value_or(text(code))
                         : label;
                raise(ErrorNumber::cantGet, "Can\xE2\x80\x99t get " + name + " of " + show(v) + ".", range);
            }
            place(*pattern.children[i], *found);
        }
        return;
    }
    // A list shorter than the pattern is refused before any place is set; a longer one is accepted
    // and its extra items are ignored. Setting {a, b} to {1, 2, 3} gives a 1 and b 2.
    if (!v.isList() || v.items().size() < pattern.children.size()) cantMake(v, DescType::list, range);
    // set {item j of L, item (j + 1) of L} to {b, a}: each place is set in turn.
    for (size_t i = 0; i < pattern.children.size(); ++i) place(*pattern.children[i], v.items()[i].value);
}

void Interpreter::exec(const Node& n) {
    DepthGuard guard(*this, n.range);
    step(n.range);
    // collectShared finds live objects from variables, script properties, targets and result_. A
    // holder kept just in a C++ temporary is not among these, and its slot would be handed to
    // another object, so collection waits until no handler frame is open and no evaluation is
    // under way.
    if (frames_.empty() && evaluating_ == 0 && !shared_.empty()) collectShared();
    switch (n.kind) {
        case NodeKind::block:
            execBlock(n);
            return;
        case NodeKind::expressionStatement:
            // eval gives the value, and result_ keeps it for the statements that follow.
            result_ = eval(*n.children[0]);
            return;
        case NodeKind::setVariable: {
            // set shares lists, records and dates; copy makes new ones.
            Descriptor v = n.flag ? copied(evalHeld(*n.children[0])) : evalShared(*n.children[0]);
            assign(n.text, v);
            result_ = std::move(v);
            return;
        }
        case NodeKind::setPattern: {
            // The values keep what they share: set {x, day} to {it, 1} inside a tell to a date.
            const Descriptor v = deref(evalShared(*n.children[1]));
            const Node& pattern = *n.children[0];
            // The right side is fully evaluated into v before the first place is set, which lets a
            // pattern swap variables: with a 1 and b 2, setting {a, b} to {b, a} reads {2, 1},
            // then makes a 2 and b 1, and the result is 1. An empty pattern sets nothing and gives
            // the whole value as result.
            bindPattern(pattern, v, n.range);
            // The statement's result is the last value set.
            result_ = pattern.kind == NodeKind::listLiteral && !pattern.children.empty() && v.isList()
                          ? v.items()[pattern.children.size() - 1].value
                          : v;
            return;
        }
        case NodeKind::setReference: {
            // The value set is the statement's result, as with a variable.
            Descriptor v = evalShared(*n.children[1]);
            setReference(*n.children[0], v, n.range);
            result_ = std::move(v);
            return;
        }
        case NodeKind::copyTo:
            return;
        // The children are pairs of condition and block, with an optional else block at the end.
        // With five children the conditions are at 0 and 2, their blocks at 1 and 3, and the loop
        // stops with i at 4, the else. With four, i ends past the last child and nothing more
        // runs.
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
            // The try stands outside the loop, so the signal thrown by exit repeat ends the
            // innermost loop running. Return and script errors are other types and pass through.
            try {
                while (true) {
                    // An empty body runs no statement and would never reach the step call in exec,
                    // so the loop calls it for each pass itself.
                    step(n.range);
                    execBlock(*n.children[0]);
                }
            } catch (const ExitRepeatSignal&) {
            }
            return;
        case NodeKind::repeatTimes: {
            // The count is worked out once, before the first pass; zero or a negative count runs
            // the body no times.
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
                // The flag turns a while loop into an until loop: the body runs as long as the
                // condition differs from it. The test comes first in both forms, so an until loop
                // whose condition already holds runs no pass.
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
            // These defaults stand when the message or the number is left out; the parts are
            // independent, so a number alone is raised with the default message.
            std::string message = "An error has occurred.";
            int32_t number = ErrorNumber::generic;
            if (n.children[0]->kind != NodeKind::empty) message = textOfValue(eval(*n.children[0]), n.range);
            if (n.children[1]->kind != NodeKind::empty)
                number = static_cast<int32_t>(integerOf(eval(*n.children[1]), n.children[1]->range));
            raise(number, message, n.range);
        }
        case NodeKind::returnValue:
            // evalShared makes returning a variable's list, record or date hand back that same
            // object, not a copy. A bare return carries an empty Descriptor.
            throw ReturnSignal{n.children.empty() ? Descriptor() : evalShared(*n.children[0])};
        case NodeKind::withTimeout: {
            const double seconds = realOf(eval(*n.children[0]), n.children[0]->range);
            const int32_t saved = timeoutTicks_;
            const double ticks = std::round(seconds * ticksPerSecond);
            // Converting a double that does not fit in int32_t is undefined in C++, so large
            // values stop at INT32_MAX, and zero or negative ones become 0.
            timeoutTicks_ = ticks >= INT32_MAX ? INT32_MAX : (ticks <= 0 ? 0 : static_cast<int32_t>(ticks));
            try {
                execBlock(*n.children[1]);
            } catch (...) {
                timeoutTicks_ = saved;
                throw;
            }
            timeoutTicks_ = saved;
            return;
        }
        case NodeKind::considering: {
            // Attributes the statement does not name keep the setting of the enclosing block,
            // since changes are made on top of the current rules and the whole set is put back
            // afterwards.
            const Values::TextRules saved = textRules_;
            for (size_t i = 0; i < n.codes.size() && i < n.labels.size(); ++i) {
                // Each code has its own label, so one statement can consider some attributes and
                // ignore others. Two of the rules are stored the other way round from the rest:
                // ignoring case clears considerCase and ignoring numeric strings clears
                // numericStrings, while ignoring hyphens sets ignoreHyphens.
                const bool on = n.labels[i] == "ignoring";
                switch (n.codes[i]) {
                    case fourCC("case"):
                        textRules_.considerCase = !on;
                        break;
                    case fourCC("whit"):
                        textRules_.ignoreWhiteSpace = on;
                        break;
                    case fourCC("punc"):
                        textRules_.ignorePunctuation = on;
                        break;
                    case fourCC("hyph"):
                        textRules_.ignoreHyphens = on;
                        break;
                    case fourCC("diac"):
                        textRules_.ignoreDiacriticals = on;
                        break;
                    case fourCC("nume"):
                        textRules_.numericStrings = !on;
                        break;
                    default:
                        break;  // expansion and the rest change nothing here
                }
            }
            try {
                execBlock(*n.children[0]);
            } catch (...) {
                textRules_ = saved;
                throw;
            }
            textRules_ = saved;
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
        case NodeKind::scriptDef:
            // The object defined is the statement's result, as for any expression.
            if (!premade_.contains(&n)) assign(n.text, makeScript(n));
            if (Descriptor* defined = findVariable(n.text)) result_ = *defined;
            return;
        case NodeKind::useStatement:
        case NodeKind::propertyDecl:
        case NodeKind::handlerDef:
            return;
        case NodeKind::globalDecl: {
            // The text holds the declared names with a space between them. For the last name no
            // space is found, so j becomes the length and i then passes it, ending the loop. Each
            // name is noted for the run and, inside a handler, for that handler's frame.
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

void Interpreter::repeatFromTo(const Node& n) {
    const Descriptor startValue = eval(*n.children[0]);
    const Descriptor stopValue = eval(*n.children[1]);
    Descriptor byValue = Descriptor::integer(1);
    if (n.children[2]->kind != NodeKind::empty) byValue = eval(*n.children[2]);
    // One real among start, stop and step makes the loop variable real on every pass: 1 to 3 by
    // 1.0 gives 1.0, 2.0 and 3.0.
    const bool integers =
        Values::isInteger(startValue) && Values::isInteger(stopValue) && Values::isInteger(byValue);
    const double start = realOf(startValue, n.children[0]->range);
    const double stop = realOf(stopValue, n.children[1]->range);
    const double by = realOf(byValue, n.children[2]->range);
    // A zero step would never reach the end, so it is an error. Bounds or steps that are infinite
    // or not a number run no pass and raise nothing.
    if (by == 0 || !std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(by)) {
        if (by == 0)
            raise(ErrorNumber::divideByZero, "The step of a repeat can\xE2\x80\x99t be zero.", n.range);
        return;
    }
    try {
        // The counter is kept apart from the script's variable, so a body that changes the
        // variable does not change the number of passes. As a double it can step past 2147483647
        // without wrapping. From 1 to 10 by 4 the variable becomes 1, 5 and 9, and stays 9
        // afterwards; a start already beyond the stop leaves it untouched.
        for (double i = start; by > 0 ? i <= stop : i >= stop; i += by) {
            step(n.range);
            assign(n.text, integers ? Descriptor::integer(static_cast<int32_t>(i)) : Descriptor::real(i));
            execBlock(*n.children[3]);
        }
    } catch (const ExitRepeatSignal&) {
    }
}

void Interpreter::repeatIn(const Node& n) {
    Descriptor list = eval(*n.children[0]);
    step(n.range, sizeCost(list));
    // The items are gathered before the first pass, so a body that adds to or changes the list
    // does not alter what is visited. Text gives its characters, a record its values, and any
    // other value is visited once as a single item.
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
    const bool places = list.isList() && isLocalPlace(*n.children[0]);
    const size_t loops = loopItems_.size();
    // Remembers which list node the variable walks, so that setPlace can turn setting the contents
    // of the variable into a change of the list. The frame count keeps a variable of the same name
    // in a called handler from being taken for this one.
    if (places) loopItems_.push_back({n.text, n.children[0].get(), 0, frames_.size()});
    try {
        for (auto& item : items) {
            step(n.range);
            // Starts at 0 and goes up before the body runs, so during the body it is the item's
            // number counted from 1, as putNth needs.
            if (places) ++loopItems_.back().index;
            assign(n.text, item);
            execBlock(*n.children[1]);
        }
    } catch (const ExitRepeatSignal&) {
    } catch (...) {
        loopItems_.resize(loops);
        throw;
    }
    loopItems_.resize(loops);
}

void Interpreter::tryBlock(const Node& n) {
    const size_t targets = targets_.size();
    const int32_t timeout = timeoutTicks_;
    const bool ignoring = ignoringResponses_;
    try {
        execBlock(*n.children[0]);
    } catch (const ScriptError& e) {
        // Near the depth limit the error block would have too little room left to run and could
        // overflow at once, so the error goes on to a try further out, where less of the stack is
        // in use.
        if (e.number == ErrorNumber::stackOverflow && depth_ > Limits::evaluationDepth - 8) throw;
        // With the flag set, this try handles one error number; other errors go on outward
        // unchanged.
        if (n.flag && e.number != n.integer) throw;
        // The error block must run with the targets, timeout and response setting that held where
        // the try began, however deep the error arose. An error raised inside that block is not
        // caught by this try.
        targets_.resize(targets);
        timeoutTicks_ = timeout;
        ignoringResponses_ = ignoring;
        if (!n.text.empty()) assign(n.text, Descriptor::text(e.message));
        if (!n.text2.empty()) assign(n.text2, Descriptor::integer(e.number));
        execBlock(*n.children[1]);
    }
}

void Interpreter::tell(const Node& n) {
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
        // Telling a variable's list, record or date tells that very object.
        const Node& told = *n.children[0];
        Descriptor value = told.kind == NodeKind::variable ? evalShared(told) : evalRef(told);
        target = targetFor(value);
    }
    // The value told is evaluated before the push, so in nested tells it is still read against the
    // outer target. The pop must happen on every exit, or later statements would speak to the
    // wrong object.
    targets_.push_back(std::move(target));
    try {
        execBlock(*n.children[1]);
    } catch (...) {
        targets_.pop_back();
        throw;
    }
    targets_.pop_back();
}

Target Interpreter::targetFor(const Descriptor& value) {
    Target target;
    target.container = value;
    if (Values::isApplication(value)) {
        auto id = Values::applicationId(value).value_or("");
        // An application value without an identifier means the script's own application.
        target.kind = id.empty() ? Target::Kind::own : Target::Kind::app;
        target.bundleId = id;
        if (const Descriptor* name = value.find(fourCC("pnam"))) target.name = textOf(*name).value_or("");
        return target;
    }
    if (Values::isReference(value)) {
        // A reference is sent to the application at its root, but the whole reference stays as the
        // container. One not rooted in an application inherits its destination from the enclosing
        // tell, so telling a window inside a tell to an application still goes to that
        // application.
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
const Descriptor* Interpreter::rootOf(const Descriptor& specifier) {
    // Follows each link outward until it meets a container that is not a reference itself. A link
    // without a container, or a chain longer than the limit, gives null, so callers must check.
    // The pointer leads into the specifier and lives no longer than it.
    const Descriptor* cur = &specifier;
    for (int depth = 0; depth <= Limits::specifierDepth; ++depth) {
        const Descriptor* from = cur->find(SpecifierKey::from);
        if (!from) return nullptr;
        if (!Values::isReference(*from)) return from;
        cur = from;
    }
    return nullptr;
}

void Interpreter::setReference(const Node& target, Descriptor value, SourceRange range) {
    if (target.kind == NodeKind::textItemDelimiters) {
        delimiters_.clear();
        if (value.isList()) {
            for (const auto& item : value.items()) delimiters_.push_back(textOfValue(item.value, range));
        } else {
            delimiters_.push_back(textOfValue(value, range));
        }
        // An empty list still leaves one delimiter entry.
        if (delimiters_.empty()) delimiters_.push_back("");
        result_ = value;
        return;
    }
    // Local containers held in variables: set item 2 of L, set end of L,
    // set name of aRecord, set firstName of item i of people.
    if (isLocalPlace(target) && target.kind != NodeKind::variable) {
        // The result is taken before the value is moved into its place.
        result_ = value;
        setPlace(target, std::move(value), range);
        return;
    }
    if (target.kind == NodeKind::endOf) raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set this.", range);
    // What is not local is a reference the target application must resolve, so the change goes out
    // as a set event carrying the reference and the new value.
    Descriptor ref = evalRef(target);
    if (!Values::isReference(ref))
        raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set " + show(ref) + ".", range);
    Descriptor params = Descriptor::record();
    params.put(Keyword::directObject, ref);
    params.put(kDataKey, value);
    sendTo(targetForReference(ref), fourCC("core"), fourCC("setd"), params, range);
    result_ = value;
}

void Interpreter::setLocal(Descriptor& variable, const Node& target, Descriptor value, SourceRange range) {
    if (target.kind == NodeKind::endOf) {
        if (!variable.isList())
            raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set the end of " + show(variable) + ".", range);
        if (variable.items().size() >= Limits::valueItems)
            raise(ErrorNumber::outOfMemory, "Out of memory.", range);
        // Adding at the end works in place. The other position puts the value first by building a
        // new list, which takes time with the list's length: placing 3 in {1, 2} gives {1, 2, 3}
        // here and {3, 1, 2} below.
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
    if (target.kind == NodeKind::userProperty) {
        if (auto script = scriptOf(variable)) {
            // A property findProperty can find is changed where it lives; a name not found becomes
            // a new property of this script.
            if (Descriptor* p = findProperty(*script, target.text))
                *p = std::move(value);
            else
                scripts_[*script].properties[target.text] = std::move(value);
            return;
        }
    }
    if (target.kind == NodeKind::userProperty && variable.isRecord() && variable.type() == DescType::record) {
        // Rebuilds the label and value list in its old order. The first matching label gets the
        // new value and keeps its own spelling; without a match a new pair goes at the end, so
        // changing a field never moves it.
        Descriptor fields = Descriptor::list();
        bool found = false;
        if (const Descriptor* old = variable.find(ValueType::userFields); old && old->isList()) {
            const auto& items = old->items();
            for (size_t i = 0; i + 1 < items.size(); i += 2) {
                fields.append(items[i].value);
                const bool same =
                    !found && Values::sameLabel(textOf(items[i].value).value_or(""), target.text);
                fields.append(same ? value : items[i + 1].value);
                found = found || same;
            }
        }
        if (!found) {
            fields.append(Descriptor::text(target.text2));
            fields.append(std::move(value));
        }
        variable.put(ValueType::userFields, std::move(fields));
        return;
    }
    if (target.kind == NodeKind::property && variable.isRecord() && variable.type() == DescType::record) {
        variable.put(target.code, std::move(value));
        return;
    }
    if (target.kind == NodeKind::property && Values::dateValue(variable)) {
        // The date is replaced whole by one with the field changed.
        variable = dateWithField(*Values::dateValue(variable), target.code, value, range);
        return;
    }
    if (target.kind == NodeKind::element && variable.isList() && target.code2 == fourCC("indx")) {
        const int64_t count = static_cast<int64_t>(variable.items().size());
        int64_t index = integerOf(eval(*target.children[1]), target.range);
        // Negative indexes count from the end: in a list of 3, -1 becomes 3 and -3 becomes 1,
        // while -4 becomes 0 and is refused along with a plain 0 and anything above 3.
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

// A date with one of its fields changed; fields past their range carry
// into the next, as setting hours to 102 moves the date on four days.
Descriptor Interpreter::dateWithField(int64_t seconds, OSType field, const Descriptor& value,
                                      SourceRange range) {
    // The offset taken off here must match the one added back on return, or setting a field would
    // shift the whole date. gmtime_r and timegm both work in UTC, so no time zone change slips in
    // between.
    const time_t t = static_cast<time_t>(seconds - 2082844800);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set that.", range);
    static const OSType fields[] = {fourCC("year"), fourCC("mnth"), fourCC("day "), fourCC("hour"),
                                    fourCC("min "), fourCC("scnd"), fourCC("time")};
    if (std::find(std::begin(fields), std::end(fields), field) == std::end(fields))
        raise(ErrorNumber::cantSet,
              "Can\xE2\x80\x99t set that property of " + show(Values::date(seconds)) + ".", range);
    int64_t n = 0;
    // A month can be given as a constant or a number. A constant's place in the table gives its
    // number, so the third entry is month 3; a constant not in the table is refused.
    if (field == fourCC("mnth") && value.type() == DescType::enumerated) {
        static const char* const monthCodes[] = {"jan ", "feb ", "mar ", "apr ", "may ", "jun ",
                                                 "jul ", "aug ", "sep ", "oct ", "nov ", "dec "};
        const OSType code = dataAs<OSType>(value).value_or(0);
        n = 0;
        for (int m = 0; m < 12; ++m)
            if (code == fourCC(monthCodes[m])) n = m + 1;
        if (n == 0) cantMake(value, ValueType::number, range);
    } else {
        n = integerOf(value, range);
    }
    // Keeps the arithmetic below inside the range timegm handles.
    if (n < -1000000000 || n > 1000000000) raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set that.", range);
    const int v = static_cast<int>(n);
    switch (field) {
        case fourCC("year"):
            tm.tm_year = v - 1900;
            break;
        case fourCC("mnth"):
            tm.tm_mon = v - 1;
            break;
        case fourCC("day "):
            tm.tm_mday = v;
            break;
        case fourCC("hour"):
            tm.tm_hour = v;
            break;
        case fourCC("min "):
            tm.tm_min = v;
            break;
        case fourCC("scnd"):
            tm.tm_sec = v;
            break;
        // The time is counted in seconds from midnight, so hours and minutes are cleared and
        // timegm spreads the seconds out: 3661 becomes 1:01:01.
        case fourCC("time"):
            tm.tm_hour = 0;
            tm.tm_min = 0;
            tm.tm_sec = v;
            break;
        default:
            raise(ErrorNumber::cantSet,
                  "Can\xE2\x80\x99t set that property of " + show(Values::date(seconds)) + ".", range);
    }
    // timegm brings fields past their range back into a real date. Changing the month of 31
    // January to 2 asks for 31 February, which becomes 3 March in a common year and 2 March in a
    // leap year.
    const time_t out = timegm(&tm);
    return Values::date(static_cast<int64_t>(out) + 2082844800);
}

// Tells whether a place lies in a value the script holds, by going inward through the containers
// to the variable or told object at the root. A variable that does not exist, or one holding a
// reference or an application, is not local, and setReference then takes the other route. setPlace
// relies on this having been checked.
bool Interpreter::isLocalPlace(const Node& n) {
    switch (n.kind) {
        case NodeKind::variable: {
            const Descriptor* v = findVariable(n.text);
            return v && !Values::isReference(*v) && !Values::isApplication(*v);
        }
        case NodeKind::it:
            return !inTest_ && targets_.back().kind == Target::Kind::local;
        case NodeKind::element:
        case NodeKind::property:
        case NodeKind::userProperty:
        case NodeKind::endOf:
            // Without a container, the place is a part of the object told.
            if (!n.children.empty() && n.children[0]->kind == NodeKind::empty)
                return !inTest_ && targets_.back().kind == Target::Kind::local;
            return !n.children.empty() && isLocalPlace(*n.children[0]);
        default:
            return false;
    }
}

void Interpreter::setPlace(const Node& place, Descriptor value, SourceRange range) {
    step(range);
    if (place.kind == NodeKind::variable) {
        assign(place.text, std::move(value));
        return;
    }
    if (place.kind == NodeKind::it) {
        // When the told object is shared, the new value goes into its slot so that every holder
        // sees it; otherwise just the target's own container is replaced.
        Descriptor& told = targets_.back().container;
        if (auto slot = sharedIndex(told))
            shared_[*slot] = std::move(value);
        else
            told = std::move(value);
        return;
    }
    const Node& container = *place.children[0];
    const bool toldObject = container.kind == NodeKind::empty || container.kind == NodeKind::it;
    if (place.kind == NodeKind::property && place.code == fourCC("pcnt")) {
        // The contents of a loop item is the list's item itself.
        if (container.kind == NodeKind::variable)
            for (auto it = loopItems_.rbegin(); it != loopItems_.rend(); ++it) {
                if (it->name != container.text || it->frames != frames_.size()) continue;
                // The list is read again because the body may have changed or shortened it since
                // the loop began, hence the range check below. On the second pass over {1, 2, 3},
                // setting the contents to 9 makes the list {1, 9, 3} and the variable 9.
                Descriptor held = evalHeld(*it->list);
                const auto slot = sharedIndex(held);
                Descriptor& list = slot ? shared_[*slot] : held;
                if (!list.isList() || it->index < 1 || it->index > static_cast<int64_t>(list.items().size()))
                    raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set contents of " + container.text + ".",
                          range);
                list.putNth(static_cast<long>(it->index), value);
                // An unshared list was changed in a copy, which must be written back to its place;
                // a shared one was already changed in its slot.
                if (!slot) setPlace(*it->list, std::move(held), range);
                assign(container.text, std::move(value));
                return;
            }
        setPlace(container, std::move(value), range);
        return;
    }
    // A list or record a variable holds changes where it is: a copy of it for
    // every `set end of L` made building a list take time with its square.
    if (container.kind == NodeKind::variable && container.text != "result")
        if (Descriptor* held = findVariable(container.text);
            held && !sharedIndex(*held) &&
            (held->isList() || (held->isRecord() && held->type() == DescType::record))) {
            setLocal(*held, place, std::move(value), range);
            return;
        }
    // A shared object changes where it lives, for every holder to see.
    Descriptor whole = toldObject ? share(targets_.back().container) : evalHeld(container);
    // Nothing is written back here: the container keeps its holder, which names the same slot. The
    // deque keeps this reference valid if evaluating an index adds shared objects at its end.
    if (auto slot = sharedIndex(whole)) {
        setLocal(shared_[*slot], place, std::move(value), range);
        return;
    }
    // share leaves values other than lists, records and dates as they are, and there is no place
    // to write a changed copy of such a told value back to.
    if (toldObject) raise(ErrorNumber::cantSet, "Can\xE2\x80\x99t set " + show(whole) + ".", range);
    // An unshared container is changed as a copy and then set in its own container, one level
    // outward at a time. Setting the name of item 2 of L reads item 2, changes its name, then sets
    // item 2 of L, which ends in the variable. Without the last call the change would be lost with
    // the copy.
    setLocal(whole, place, std::move(value), range);
    setPlace(container, std::move(whole), range);
}

}  // namespace corvane::Scripting::interpreting
