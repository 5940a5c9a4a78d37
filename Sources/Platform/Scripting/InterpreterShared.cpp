#include <algorithm>

#include "Platform/Scripting/InterpreterInternal.h"

namespace corvane::Scripting::interpreting {

namespace {

// A holder names its slot and the run's secret: an application's reply or a «data Shar…»
// literal can carry the same type, but cannot name one of this run's objects without the secret.
struct Holder {
    uint64_t key;
    size_t slot;
};

Descriptor holderOf(size_t index, uint64_t key) {
    const Holder holder{key, index};
    return Descriptor(kShared, std::string_view(reinterpret_cast<const char*>(&holder), sizeof holder));
}

std::optional<size_t> slotOf(const Descriptor& v, uint64_t key) {
    if (v.type() != kShared) return std::nullopt;
    const auto holder = dataAs<Holder>(v);
    if (!holder || holder->key != key) return std::nullopt;
    return holder->slot;
}

// Writes out a value with its shared objects in place. A DAG is written
// out as a tree, so what is written again has a budget: lists that hold the
// same list twice, again and again, would otherwise grow without end.
struct Flattener {
    const std::deque<Descriptor>& shared;
    uint64_t key;
    // What stands for a list met again inside itself; without one, the walk fails.
    std::optional<Descriptor> cycleStandIn;
    std::vector<size_t> open;
    std::unordered_set<size_t> seen;
    int again = 0;  // objects being written out a second time, or more
    size_t budget = Limits::valueItems;
    bool cyclic = false;
    bool tooBig = false;

    Flattener(const std::deque<Descriptor>& s, uint64_t k, std::optional<Descriptor> standIn)
        : shared(s), key(k), cycleStandIn(std::move(standIn)) {}

    bool failed() const { return cyclic || tooBig; }

    // The value written out, or nothing when it has no shared object in it.
    std::optional<Descriptor> changed(const Descriptor& v) {
        if (auto slot = slotOf(v, key)) {
            if (*slot >= shared.size()) return Descriptor();
            if (std::find(open.begin(), open.end(), *slot) != open.end()) {
                if (cycleStandIn) return *cycleStandIn;
                cyclic = true;
                return std::nullopt;
            }
            if (open.size() >= static_cast<size_t>(Limits::evaluationDepth)) {
                cyclic = true;  // as deep as the stack goes
                return std::nullopt;
            }
            const bool repeated = !seen.insert(*slot).second;
            again += repeated;
            open.push_back(*slot);
            auto inner = changed(shared[*slot]);
            open.pop_back();
            again -= repeated;
            if (failed()) return std::nullopt;
            if (inner) return inner;
            return shared[*slot];
        }
        if (!v.isList() && !v.isRecord()) return std::nullopt;
        const auto& items = v.items();
        std::optional<Descriptor> out;
        for (size_t k = 0; k < items.size(); ++k) {
            if (again > 0) {
                if (budget == 0) {
                    tooBig = true;
                    return std::nullopt;
                }
                --budget;
            }
            auto c = changed(items[k].value);
            if (failed()) return std::nullopt;
            if (c && !out) {
                out = v.isList() ? Descriptor::list() : Descriptor::record(v.type());
                for (size_t j = 0; j < k; ++j) add(*out, items[j]);
            }
            if (!out) continue;
            if (c)
                add(*out, {items[k].key, std::move(*c)});
            else
                add(*out, items[k]);
        }
        return out;
    }

    static void add(Descriptor& to, Descriptor::Item item) {
        if (to.isList())
            to.append(std::move(item.value));
        else
            to.put(item.key, std::move(item.value));
    }
};

}  // namespace

std::optional<size_t> Interpreter::sharedIndex(const Descriptor& v) const {
    auto slot = slotOf(v, sharedKey_);
    if (!slot || *slot >= shared_.size()) return std::nullopt;
    return slot;
}

const Descriptor& Interpreter::deref(const Descriptor& v) const {
    auto slot = sharedIndex(v);
    return slot ? shared_[*slot] : v;
}

Descriptor Interpreter::share(Descriptor& slot) {
    if (sharedIndex(slot)) return slot;
    const bool object =
        slot.isList() || (slot.isRecord() && slot.type() == DescType::record) || Values::isDate(slot);
    if (!object) return slot;
    slot = holderOf(newShared(std::move(slot)), sharedKey_);
    return slot;
}

size_t Interpreter::newShared(Descriptor v) {
    if (!freeShared_.empty()) {
        const size_t slot = freeShared_.back();
        freeShared_.pop_back();
        shared_[slot] = std::move(v);
        return slot;
    }
    if (shared_.size() >= Limits::valueItems) raise(ErrorNumber::outOfMemory, "Out of memory.", {});
    shared_.push_back(std::move(v));
    return shared_.size() - 1;
}

void Interpreter::collectShared() {
    if (shared_.size() - freeShared_.size() < collectAt_) return;
    std::vector<char> live(shared_.size(), 0);
    std::vector<const Descriptor*> todo;
    const auto walk = [&] {
        while (!todo.empty()) {
            const Descriptor* d = todo.back();
            todo.pop_back();
            if (auto slot = sharedIndex(*d)) {
                if (!live[*slot]) {
                    live[*slot] = 1;
                    todo.push_back(&shared_[*slot]);
                }
            } else if (d->isList() || d->isRecord()) {
                for (const auto& item : d->items()) todo.push_back(&item.value);
            }
        }
    };
    for (const auto& [name, value] : globals_) todo.push_back(&value);
    for (const auto& frame : frames_)
        for (const auto& [name, value] : frame.locals) todo.push_back(&value);
    for (const auto& script : scripts_)
        for (const auto& [name, value] : script.properties) todo.push_back(&value);
    for (const auto& target : targets_) todo.push_back(&target.container);
    todo.push_back(&result_);
    walk();
    freeShared_.clear();
    size_t kept = 0;
    for (size_t slot = 0; slot < shared_.size(); ++slot) {
        if (live[slot]) {
            ++kept;
        } else {
            shared_[slot] = Descriptor();
            freeShared_.push_back(slot);
        }
    }
    collectAt_ = std::max<size_t>(4096, 2 * kept);
}

Descriptor Interpreter::plain(Descriptor v, SourceRange range) {
    if (shared_.empty()) return v;
    Flattener f(shared_, sharedKey_, std::nullopt);
    auto out = f.changed(v);
    if (f.cyclic) raise(ErrorNumber::stackOverflow, "Stack overflow.", range);
    if (f.tooBig) raise(ErrorNumber::outOfMemory, "Out of memory.", range);
    return out ? std::move(*out) : std::move(v);
}

const Descriptor& Interpreter::plain(const Descriptor& v, Descriptor& made, SourceRange range) {
    if (shared_.empty() || (!v.isList() && !v.isRecord() && !sharedIndex(v))) return v;
    made = plain(Descriptor(v), range);
    return made;
}

std::string Interpreter::show(const Descriptor& d) const {
    std::optional<std::string> s;
    if (shared_.empty()) {
        s = Values::display(d, display_);
    } else {
        // Messages never fail: a list inside itself shows as an ellipsis.
        Flattener f(shared_, sharedKey_, Descriptor::text("\xE2\x80\xA6"));
        auto out = f.changed(d);
        if (f.failed()) return "\xE2\x80\xA6";
        s = Values::display(out ? *out : d, display_);
    }
    return s ? *s : "nothing";
}

Descriptor Interpreter::copied(const Descriptor& v) {
    if (shared_.empty()) return v;
    std::unordered_map<size_t, size_t> made;
    // Each shared object is copied once, so the copy has the original's shape, cycles included.
    // Lists nested as deep as a loop can make them ({L} a hundred thousand times) end where the
    // language's own nesting ends, not in the process's stack.
    auto copy = [&](auto& self, const Descriptor& d, int depth) -> Descriptor {
        if (depth > Limits::evaluationDepth) raise(ErrorNumber::stackOverflow, "Stack overflow.", {});
        if (auto slot = sharedIndex(d)) {
            if (auto at = made.find(*slot); at != made.end()) return holderOf(at->second, sharedKey_);
            const size_t fresh = newShared(Descriptor());
            made[*slot] = fresh;
            Descriptor inner = self(self, shared_[*slot], depth + 1);
            shared_[fresh] = std::move(inner);
            return holderOf(fresh, sharedKey_);
        }
        if (!d.isList() && !d.isRecord()) return d;
        Descriptor out = d.isList() ? Descriptor::list() : Descriptor::record(d.type());
        for (const auto& item : d.items()) {
            if (out.isList())
                out.append(self(self, item.value, depth + 1));
            else
                out.put(item.key, self(self, item.value, depth + 1));
        }
        return out;
    };
    return copy(copy, v, 0);
}

Descriptor Interpreter::evalHeld(const Node& n) {
    Descriptor v = evalRef(n);
    if (isReferenceNode(n) && Values::isReference(v) && !inTest_) return get(v, n.range);
    return v;
}

Descriptor Interpreter::evalShared(const Node& n) {
    if (n.kind == NodeKind::variable && n.text != "result")
        if (Descriptor* v = findVariable(n.text)) return share(*v);
    if (n.kind == NodeKind::it && !inTest_) return share(targets_.back().container);
    return evalHeld(n);
}

}  // namespace corvane::Scripting::interpreting
