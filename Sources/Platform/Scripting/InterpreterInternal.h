#pragma once
// The interpreter's shared state and rules, read by the files that each run
// one part of the language (statements, expressions, handlers and commands).

#include <sys/random.h>
#include <unicode/utf8.h>

#include <cmath>
#include <ctime>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Interpreter.h"
#include "Platform/Scripting/Terminology.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting::interpreting {

inline constexpr OSType kClass = fourCC("pcls");
inline constexpr OSType kItem = fourCC("cobj");
inline constexpr OSType kCharacter = fourCC("cha ");
inline constexpr OSType kText = fourCC("ctxt");
inline constexpr OSType kDataKey = fourCC("data");
inline constexpr OSType kRequestedType = fourCC("rtyp");
// The value that holds a shared object: its slot, as a native size_t.
inline constexpr OSType kShared = fourCC("Shar");

// The secret a run's shared-object holders carry. Without getrandom the clock and where the stack
// lies still differ from run to run.
inline uint64_t randomKey() {
    uint64_t key = 0;
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == sizeof key) return key;
    const auto here = reinterpret_cast<uintptr_t>(&key);
    return static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull ^ here;
}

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

// Fields of a record, counting each of the script's own labels (kept as
// label/value pairs under one key) as one field.
inline size_t recordLength(const Descriptor& record) {
    size_t n = 0;
    for (const auto& item : record.items())
        n += item.key == ValueType::userFields && item.value.isList() ? item.value.items().size() / 2 : 1;
    return n;
}

inline std::string quotedName(std::string_view s) {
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

    Result<Descriptor> run();

  private:
    // ---- Errors ------------------------------------------------------------

    [[noreturn]] void raise(int32_t number, std::string message, SourceRange range,
                            std::optional<std::string> appName = std::nullopt, std::string brief = {});

    std::string show(const Descriptor& d) const;

    [[noreturn]] void cantMake(const Descriptor& value, OSType cls, SourceRange range);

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
    void step(SourceRange range, uint64_t cost = 1);

    // ---- Values ------------------------------------------------------------

    Descriptor ownApplication() const { return Values::application(Descriptor::serialNumber(0, 2), ""); }

    Descriptor applicationValue(const std::string& bundleId, const std::string& name) const;

    std::string applicationName(const std::string& bundleId) const;

    bool truth(const Descriptor& v, SourceRange range);

    int64_t integerOf(const Descriptor& v, SourceRange range);

    double realOf(const Descriptor& v, SourceRange range);

    std::string textOfValue(const Descriptor& v, SourceRange range);

    // ---- Variables ---------------------------------------------------------

    Descriptor* findVariable(const std::string& name);

    void assign(const std::string& name, Descriptor value);

    // ---- Statements --------------------------------------------------------

    void execBlock(const Node& block);

    void exec(const Node& n);

    void repeatFromTo(const Node& n);

    void repeatIn(const Node& n);

    void tryBlock(const Node& n);

    void tell(const Node& n);

    Target targetFor(const Descriptor& value);

    // The innermost container of a reference chain.
    static const Descriptor* rootOf(const Descriptor& specifier);

    // ---- Shared lists, records and dates -----------------------------------
    //
    // `set b to a` gives b the very list (record, date) a holds, and so does
    // passing it to a handler or telling it: a change through one holder is
    // seen through every other. Such an object lives in `shared_`; the values
    // that hold it carry a small descriptor naming its slot. An object moves
    // there only when a second holder appears, so most values never do, and
    // a list may come to hold itself. Objects nothing holds any more are
    // found by a walk from the variables, cycles included, between two
    // statements of the script's top level (where no value is held anywhere
    // else); the rest go with the run.
    std::optional<size_t> sharedIndex(const Descriptor& v) const;
    size_t newShared(Descriptor v);
    void collectShared();
    // The object `v` stands for: the shared one, or `v` itself.
    const Descriptor& deref(const Descriptor& v) const;
    // Moves the list, record or date in `slot` into a shared object (once)
    // and gives the value that holds it; other values as they are.
    Descriptor share(Descriptor& slot);
    // A value with no shared object left in it, for everything outside the
    // interpreter's own storage: the language's operations, events, results.
    // A list that holds itself has no such form: −2706.
    Descriptor plain(Descriptor v, SourceRange range);
    // The same without a copy when `v` holds nothing shared; `made` keeps the written-out form.
    const Descriptor& plain(const Descriptor& v, Descriptor& made, SourceRange range);
    // What `copy` makes: new objects throughout, in the same shape (cycles too).
    Descriptor copied(const Descriptor& v);
    // Like `eval`, but a variable, `it` or a part of a local value gives what
    // it holds, shared objects kept.
    Descriptor evalShared(const Node& n);
    Descriptor evalHeld(const Node& n);

    // ---- Assignment to references -----------------------------------------

    void setReference(const Node& target, Descriptor value, SourceRange range);
    void bindPattern(const Node& pattern, const Descriptor& value, SourceRange range);

    void setLocal(Descriptor& variable, const Node& target, Descriptor value, SourceRange range);
    // Whether `n` is a variable holding a plain value, or a part of one
    // (item 2 of l, firstName of item i of people).
    bool isLocalPlace(const Node& n);
    // Sets such a place by rebuilding each enclosing value around the new part.
    void setPlace(const Node& place, Descriptor value, SourceRange range);
    Descriptor userProperty(const Node& n);
    Descriptor dateWithField(int64_t seconds, OSType field, const Descriptor& value, SourceRange range);

    // Script objects live here; their values are records of class 'scpt'
    // holding an index into `scripts_`.
    struct ScriptObject {
        std::unordered_map<std::string, Descriptor> properties;
        std::map<std::string, const Node*> handlers;
        const Node* body = nullptr;
        const Node* def = nullptr;
    };
    // Handlers and properties an object lacks come from its parent, and its parent's parent.
    std::optional<size_t> parentOf(size_t script) const;
    std::pair<const Node*, size_t> findHandler(size_t script, const std::string& name) const;
    Descriptor* findProperty(size_t script, const std::string& name);
    Descriptor scriptValue(size_t index) const;
    // The object each running handler was found in, for `continue`.
    std::vector<size_t> owners_;
    Descriptor makeScript(const Node& def);
    std::optional<size_t> scriptOf(const Descriptor& v) const;
    Descriptor runScriptObject(size_t index, SourceRange range);
    Descriptor callIn(const Node& n, std::optional<size_t> script);

    // ---- Expressions -------------------------------------------------------

    static bool isReferenceNode(const Node& n);

    // A value; references to application objects are got (the implicit get).
    Descriptor eval(const Node& n);

    Descriptor get(const Descriptor& ref, SourceRange range, std::optional<OSType> as = std::nullopt);

    Descriptor evalRef(const Node& n);

    Descriptor applicationNode(const Node& n);

    Descriptor fileReference(const Node& n);

    // The container of a property or element: the node's own, else the
    // current target (or the examined object inside a test).
    Descriptor containerOf(const Node& n);

    static bool buildsSpecifier(const Descriptor& container);

    Descriptor property(const Node& n);

    // A reference's container as it is stored: application values stay (they
    // name the target); the examined object stays.
    static Descriptor specifierContainer(const Descriptor& container) { return container; }
    bool fileItemProperty(const Descriptor& container, OSType code) const;

    Descriptor localProperty(const Descriptor& v, OSType code, SourceRange range);

    static OSType classOf(const Descriptor& v);

    Descriptor keyDescriptor(const Node& n, OSType& form);

    Descriptor element(const Node& n);

    static uint64_t sizeCost(const Descriptor& d);

    Descriptor localElement(const Descriptor& container, const Node& n, OSType form);

    std::pair<size_t, size_t> rangeBounds(const Node& n, size_t count);

    std::string describeElement(const Node& n) const;

    Descriptor filter(const Node& n);

    static bool isComparison(OSType op);

    // The test of a `whose` clause as comparison and logical descriptors.
    Descriptor testDescriptor(const Node& n);

    Descriptor testOperand(const Node& n);
    static bool isExaminedProperty(const Descriptor& d);

    Descriptor binary(const Node& n);

    // ---- Handlers ----------------------------------------------------------

    Descriptor call(const Node& n);

    // ---- Commands ----------------------------------------------------------

    Target targetForReference(const Descriptor& ref);

    // A parameter value for an event to `target`: references to objects of
    // another application are got first.
    Descriptor parameter(const Node& n, const Target& target);

    Descriptor command(const Node& n);

    size_t localCount(const Descriptor& v, const Node& n);

    // Replaces the application value at the root of references (in the
    // event's parameters) by the null container the receiver expects.
    Descriptor wireForm(const Descriptor& d, const Target& target, int depth = 0);

    // Gives references in a reply the sender as their root container.
    Descriptor adopted(const Descriptor& d, const Descriptor& app, int depth = 0);

    Descriptor sendTo(const Target& target, OSType eventClass, OSType eventId, const Descriptor& params,
                      SourceRange range);

    struct Frame {
        std::unordered_map<std::string, Descriptor> locals;
        std::unordered_set<std::string> globals;
    };
    Descriptor runHandler(const Node& handler, Frame frame, std::optional<size_t> script);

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
    // `repeat with x in aList` over a list held in a variable: the loop
    // variable stands for an item of that list, so `set contents of x` writes it.
    struct LoopItem {
        std::string name;
        const Node* list;
        int64_t index;
        size_t frames;
    };
    std::vector<LoopItem> loopItems_;
    Values::TextRules textRules_;
    std::deque<ScriptObject> scripts_;
    std::vector<size_t> scriptStack_;  // the script objects whose handlers are running, innermost last
    std::unordered_set<const Node*> premade_;
    std::vector<std::string> delimiters_;
    std::deque<Descriptor> shared_;
    std::vector<size_t> freeShared_;
    const uint64_t sharedKey_ = randomKey();
    size_t collectAt_ = 4096;
    int evaluating_ = 0;  // expressions being evaluated: values may be held on the C++ stack
    Descriptor result_;
    int32_t timeoutTicks_ = defaultTimeout;
    bool ignoringResponses_ = false;
    int inTest_ = 0;
    int depth_ = 0;
    uint64_t steps_ = 0;
};

}  // namespace corvane::Scripting::interpreting
