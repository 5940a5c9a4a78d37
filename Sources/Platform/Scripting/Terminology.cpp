/*
 * Turns scripting terms into Apple event codes and back, both from tables written here and from
 * aete resources read at run time. A Dictionary owns lists of commands, classes, properties and
 * constants; its constructor also files each name under its first word, so text can be matched by
 * words while events are matched by scanning the lists for a code. The built-in dictionaries are
 * function statics, built on first use, never freed, and found through one table of known
 * applications. The aete path reads big-endian bytes through a bounds-checked reader, collects the
 * same four lists and returns a dictionary that the caller owns.
 */
#include "Platform/Scripting/Terminology.h"

#include <algorithm>
#include <cctype>

namespace corvane::Scripting {

namespace {

// Works byte by byte and so keeps the length, which sameIgnoringCase relies on when it compares
// sizes first.
std::string lowered(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char can hold for bytes from 0x80 up.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits on the space character alone and lowers each piece: "Folder Action scripts" gives folder,
// action, scripts, while "desktop-object" stays one word. Runs of spaces produce no empty words,
// and an empty or all-space name gives an empty vector, which the Dictionary constructor has to
// expect.
std::vector<std::string> wordsOf(std::string_view name) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && name[i] == ' ') ++i;
        size_t j = i;
        while (j < name.size() && name[j] != ' ') ++j;
        // i and j are equal only when trailing spaces ran to the end of the name, and then there
        // is no word to add.
        if (j > i) words.push_back(lowered(name.substr(i, j - i)));
        i = j;
    }
    return words;
}

// Tables are written with eight-character event codes ("corecrel") and
// four-character codes; these turn them into values.
CommandTerm cmd(std::string name, std::string_view code8, std::vector<ParameterTerm> params = {}) {
    // The first four characters are the event class and the next four the event id, so "corecrel"
    // gives 'core' and 'crel'. Blanks count as characters: "sysoGMT " needs its last space to fill
    // the id. A code of fewer than four characters makes the second substr throw
    // std::out_of_range.
    return CommandTerm{std::move(name), fourCC(code8.substr(0, 4)), fourCC(code8.substr(4, 4)),
                       std::move(params)};
}
ParameterTerm p(std::string name, std::string_view code) {
    // Short keys are padded with blanks inside the literal, as in "to  " or "as  ". The blanks are
    // part of the code, so trimming them would change the key.
    return ParameterTerm{std::move(name), fourCC(code)};
}
// The plural may be left out when it is the name plus "s", as "items" is for "item". It has to be
// given for words such as "class" or "alias", and for those that do not change, such as "text".
ClassTerm cls(std::string name, std::string_view code, std::string plural = {}) {
    // Must run before the return statement, which moves name away.
    if (plural.empty()) plural = name + "s";
    return ClassTerm{std::move(name), std::move(plural), fourCC(code)};
}
// A unit class has one name, plural in form; where two spellings are
// listed, the first is the one shown.
ClassTerm unit(std::string name, std::string_view code) {
    // Copied before name is moved from. As both forms are equal, a unit is indexed twice under the
    // same words, once as a singular and once as a plural class, with the same code.
    std::string plural = name;
    return ClassTerm{std::move(name), std::move(plural), fourCC(code)};
}
// Serves properties and constants alike; which of the two a pair becomes depends only on the list
// it is put in.
NamedCode nc(std::string name, std::string_view code) {
    return NamedCode{std::move(name), fourCC(code)};
}

}  // namespace

// The index is built from the members, not from the parameters, which are empty or unspecified
// once moved from. Commands, classes, properties and constants are added in that order, and the
// stable sort at the end keeps that order among names with equally many words.
Dictionary::Dictionary(std::string name, std::vector<CommandTerm> commands, std::vector<ClassTerm> classes,
                       std::vector<NamedCode> properties, std::vector<NamedCode> constants)
    : name_(std::move(name)),
      commands_(std::move(commands)),
      classes_(std::move(classes)),
      properties_(std::move(properties)),
      constants_(std::move(constants)) {
    // Files a term under its first lowered word. The key is copied into index_ before push_back
    // moves the term, since std::move by itself is only a cast, so reading words.front() in the
    // same statement is fine.
    auto add = [this](Term term) {
        // A name without words has no key. It is left out of the index but stays in its list, so a
        // lookup by code still finds it.
        if (term.words.empty()) return;
        index_[term.words.front()].push_back(std::move(term));
    };
    // The term keeps a pointer to the element inside commands_. That vector must therefore not
    // grow, shrink or be reassigned after construction, or the pointers in the index would dangle.
    for (const auto& c : commands_) add(Term{TermKind::command, wordsOf(c.name), 0, &c, c.name});
    for (const auto& c : classes_) {
        // Both forms carry the same class code and differ in kind, which lets a reader of the
        // index tell "window" from "windows". Forms with different first words land under
        // different keys; "menu item" and "menu items" share the key "menu".
        add(Term{TermKind::singularClass, wordsOf(c.name), c.code, nullptr, c.name});
        add(Term{TermKind::pluralClass, wordsOf(c.plural), c.code, nullptr, c.plural});
    }
    for (const auto& c : properties_) add(Term{TermKind::property, wordsOf(c.name), c.code, nullptr, c.name});
    for (const auto& c : constants_) add(Term{TermKind::constant, wordsOf(c.name), c.code, nullptr, c.name});
    // Longer names come first, so a caller who tries the terms in order meets the longest match
    // before a shorter one that is its beginning. Under "choose" the additions give "choose file
    // name" and "choose from list" before "choose file"; the other way round, "choose file" would
    // match and leave "name" over.
    for (auto& [word, terms] : index_)
        std::stable_sort(terms.begin(), terms.end(),
                         [](const Term& a, const Term& b) { return a.words.size() > b.words.size(); });
}

// Expects the word already in lower case, because the keys are lowered and no folding happens
// here: "Finder" finds nothing where "finder" does. An unknown word gives an empty span. The span
// points into the index and is valid only as long as the dictionary.
std::span<const Term> Dictionary::startingWith(std::string_view word) const {
    auto it = index_.find(std::string(word));
    if (it == index_.end()) return {};
    return it->second;
}

// Both halves must match, since ids repeat across classes: 'dosc' is "do script" under 'core' in
// Terminal and "do Visual Basic" under 'misc' in Word. Returns null when nothing matches;
// otherwise a pointer into commands_ that the caller must not free.
const CommandTerm* Dictionary::command(OSType eventClass, OSType eventId) const {
    for (const auto& c : commands_)
        if (c.eventClass == eventClass && c.eventId == eventId) return &c;
    return nullptr;
}
// The first entry with the code wins, which makes table order the choice of spelling: 'cmtr' gives
// "centimeters" because it stands before "centimetres". Both spellings can still be found by word.
const ClassTerm* Dictionary::classNamed(OSType code) const {
    for (const auto& c : classes_)
        if (c.code == code) return &c;
    return nullptr;
}
// Searches the property list alone, so a code that is also a class, such as 'docu' in TextEdit,
// gives the property here and the class from classNamed. Lists read from an aete can repeat a
// code; the first one read is returned.
const NamedCode* Dictionary::property(OSType code) const {
    for (const auto& c : properties_)
        if (c.code == code) return &c;
    return nullptr;
}
// Where several names share a code the earliest is returned. In the additions 'desk' gives
// "desktop", not "desktop folder", and 'cusr' gives "home folder", not "current user folder".
// Reordering such entries changes the name shown for a code.
const NamedCode* Dictionary::constant(OSType code) const {
    for (const auto& c : constants_)
        if (c.code == code) return &c;
    return nullptr;
}

namespace Terminology {

namespace {

// Folders of the home folder and of the system, as properties of the file
// managers and as constants of `path to`.
std::vector<NamedCode> folderProperties() {
    // Returned by value, so systemEvents can append its own properties to its copy. The wording
    // differs from the constants of the additions while the codes agree: 'asup' is "application
    // support folder" here and "application support" there.
    return {nc("home folder", "cusr"),
            nc("desktop folder", "desk"),
            nc("documents folder", "docs"),
            nc("downloads folder", "down"),
            nc("applications folder", "apps"),
            nc("library folder", "dlib"),
            nc("movies folder", "mdoc"),
            nc("music folder", "%doc"),
            nc("pictures folder", "pdoc"),
            nc("public folder", "pubb"),
            nc("sites folder", "site"),
            nc("preferences folder", "pref"),
            nc("application support folder", "asup"),
            nc("scripts folder", "scr$"),
            nc("favorites folder", "favs"),
            nc("fonts folder", "font"),
            nc("workflows folder", "flow"),
            nc("utilities folder", "uti$"),
            nc("system folder", "macs"),
            nc("shared documents folder", "sdat"),
            nc("temporary items folder", "temp"),
            nc("Folder Action scripts folder", "fasf"),
            nc("startup items folder", "empz"),
            nc("speakable items folder", "spki"),
            nc("desktop pictures folder", "dtp$"),
            nc("scripting additions folder", "$scr"),
            nc("user domain", "fldu"),
            nc("local domain", "fldl"),
            nc("system domain", "flds"),
            nc("network domain", "fldn"),
            nc("Classic domain", "fldc")};
}

}  // namespace

// Terms of the language itself, which belong to no application. It has classes, properties and
// constants but no commands.
const Dictionary& language() {
    // Built on the first call, with initialization that C++ makes thread-safe, and shared by later
    // calls, so references and pointers into it stay valid while the program runs. Several words
    // are class and property at once, such as "month" with 'mnth'; the class terms come first
    // under the word. Under "text" the order is "text item delimiters", "text item", "text items",
    // then "text" as singular and as plural.
    static const Dictionary d("AppleScript", {},
                              {cls("item", "cobj"),
                               cls("character", "cha "),
                               cls("word", "cwor"),
                               cls("paragraph", "cpar"),
                               cls("text item", "citm"),
                               cls("text", "ctxt", "text"),
                               cls("integer", "long"),
                               cls("real", "doub"),
                               cls("number", "nmbr"),
                               cls("string", "TEXT"),
                               cls("Unicode text", "utxt", "Unicode text"),
                               cls("boolean", "bool"),
                               cls("list", "list"),
                               cls("record", "reco"),
                               cls("date", "ldt "),
                               cls("class", "pcls", "classes"),
                               cls("constant", "enum"),
                               cls("alias", "alis", "aliases"),
                               cls("POSIX file", "furl"),
                               cls("reference", "obj "),
                               cls("script", "scpt"),
                               cls("application", "capp"),
                               cls("handler", "hand"),
                               cls("data", "rdat", "data"),
                               cls("anything", "****", "anything"),
                               cls("type class", "type", "type classes"),
                               cls("month", "mnth"),
                               cls("weekday", "wkdy"),
                               cls("file", "file"),
                               cls("property", "prop", "properties"),
                               unit("centimeters", "cmtr"),
                               unit("centimetres", "cmtr"),
                               unit("feet", "feet"),
                               unit("inches", "inch"),
                               unit("kilometers", "kmtr"),
                               unit("kilometres", "kmtr"),
                               unit("meters", "metr"),
                               unit("metres", "metr"),
                               unit("miles", "mile"),
                               unit("yards", "yard"),
                               unit("square feet", "sqft"),
                               unit("square kilometers", "sqkm"),
                               unit("square kilometres", "sqkm"),
                               unit("square meters", "sqrm"),
                               unit("square metres", "sqrm"),
                               unit("square miles", "sqmi"),
                               unit("square yards", "sqyd"),
                               unit("cubic centimeters", "ccmt"),
                               unit("cubic centimetres", "ccmt"),
                               unit("cubic feet", "cfet"),
                               unit("cubic inches", "cuin"),
                               unit("cubic meters", "cmet"),
                               unit("cubic metres", "cmet"),
                               unit("cubic yards", "cyrd"),
                               unit("gallons", "galn"),
                               unit("liters", "litr"),
                               unit("litres", "litr"),
                               unit("quarts", "qrts"),
                               unit("grams", "gram"),
                               unit("kilograms", "kgrm"),
                               unit("ounces", "ozs "),
                               unit("pounds", "lbs "),
                               unit("degrees Celsius", "degc"),
                               unit("degrees Fahrenheit", "degf"),
                               unit("degrees Kelvin", "degk")},
                              {nc("name", "pnam"),
                               nc("length", "leng"),
                               nc("class", "pcls"),
                               nc("rest", "rest"),
                               nc("reverse", "rvse"),
                               nc("contents", "pcnt"),
                               nc("id", "ID  "),
                               nc("POSIX path", "psxp"),
                               nc("quoted form", "strq"),
                               nc("year", "year"),
                               nc("month", "mnth"),
                               nc("day", "day "),
                               nc("weekday", "wkdy"),
                               nc("hours", "hour"),
                               nc("minutes", "min "),
                               nc("seconds", "scnd"),
                               nc("time", "time"),
                               nc("date string", "dstr"),
                               nc("time string", "tstr"),
                               nc("short date string", "shdt"),
                               nc("text item delimiters", "txdl"),
                               nc("version", "vers")},
                              {nc("yes", "yes "),
                               nc("no", "no  "),
                               nc("ask", "ask "),
                               nc("case", "case"),
                               nc("white space", "whit"),
                               nc("diacriticals", "diac"),
                               nc("hyphens", "hyph"),
                               nc("punctuation", "punc"),
                               nc("numeric strings", "nume"),
                               nc("expansion", "expa"),
                               nc("application responses", "rmte"),
                               nc("January", "jan "),
                               nc("February", "feb "),
                               nc("March", "mar "),
                               nc("April", "apr "),
                               nc("May", "may "),
                               nc("June", "jun "),
                               nc("July", "jul "),
                               nc("August", "aug "),
                               nc("September", "sep "),
                               nc("October", "oct "),
                               nc("November", "nov "),
                               nc("December", "dec "),
                               nc("Monday", "mon "),
                               nc("Tuesday", "tue "),
                               nc("Wednesday", "wed "),
                               nc("Thursday", "thu "),
                               nc("Friday", "fri "),
                               nc("Saturday", "sat "),
                               nc("Sunday", "sun ")});
    return d;
}

// Commands and classes common to many applications, kept apart from the dictionaries of single
// applications, some of which list the same event codes with other parameters.
const Dictionary& standardSuite() {
    // A parameter name has a meaning only within its command: "to" is 'insh' for duplicate and
    // move but 'data' for set, and "as" is 'fltp' for save but 'rtyp' for get. Look a parameter up
    // in the list of the command at hand, never in a common one.
    static const Dictionary d(
        "Standard Suite",
        {cmd("open", "aevtodoc"), cmd("print", "aevtpdoc"), cmd("quit", "aevtquit", {p("saving", "savo")}),
         cmd("run", "aevtoapp"), cmd("reopen", "aevtrapp"), cmd("activate", "miscactv"),
         cmd("launch", "ascrnoop"), cmd("close", "coreclos", {p("saving", "savo"), p("saving in", "kfil")}),
         cmd("count", "corecnte", {p("each", "kocl")}), cmd("delete", "coredelo"),
         cmd("duplicate", "coreclon",
             {p("to", "insh"), p("replacing", "alrp"), p("with properties", "prdt")}),
         cmd("exists", "coredoex"),
         cmd("make", "corecrel",
             {p("new", "kocl"), p("at", "insh"), p("with data", "data"), p("with properties", "prdt")}),
         cmd("move", "coremove", {p("to", "insh"), p("replacing", "alrp")}),
         cmd("save", "coresave", {p("in", "kfil"), p("as", "fltp")}), cmd("select", "miscslct"),
         cmd("get", "coregetd", {p("as", "rtyp")}), cmd("set", "coresetd", {p("to", "data")})},
        {cls("application", "capp"), cls("item", "cobj"), cls("window", "cwin"), cls("document", "docu"),
         cls("file", "file")},
        {nc("name", "pnam"),           nc("class", "pcls"),        nc("id", "ID  "),
         nc("index", "pidx"),          nc("frontmost", "pisf"),    nc("version", "vers"),
         nc("visible", "pvis"),        nc("bounds", "pbnd"),       nc("closeable", "hclb"),
         nc("miniaturizable", "ismn"), nc("miniaturized", "pmnd"), nc("resizable", "prsz"),
         nc("zoomable", "iszm"),       nc("zoomed", "pzum"),       nc("modified", "imod"),
         nc("path", "ppth"),           nc("document", "docu"),     nc("properties", "pALL"),
         nc("selection", "sele"),      nc("contents", "pcnt")},
        {nc("yes", "yes "), nc("no", "no  "), nc("ask", "ask ")});
    return d;
}

// Commands of the scripting additions, with the properties of the records they return and the
// constants they take. The class list is empty.
const Dictionary& scriptingAdditions() {
    // Longest-first order holds inside one dictionary only. "set the clipboard to" is indexed here
    // and plain "set" in the Standard Suite, so a caller that searches both has to compare word
    // counts between them. Two spellings may share a key, as "using delimiter" and "using
    // delimiters" both do with 'deli'; going from key to name, the first listed is the one met
    // first.
    static const Dictionary d(
        "StandardAdditions",
        {cmd("display dialog", "sysodlog",
             {p("default answer", "dtxt"), p("hidden answer", "htxt"), p("buttons", "btns"),
              p("default button", "dflt"), p("cancel button", "cbtn"), p("with title", "appr"),
              p("with icon", "disp"), p("giving up after", "givu")}),
         cmd("display alert", "sysodisA",
             {p("message", "mesS"), p("as", "as A"), p("buttons", "btns"), p("default button", "dflt"),
              p("cancel button", "cbtn"), p("giving up after", "givu")}),
         cmd("display notification", "sysonotf",
             {p("with title", "appr"), p("subtitle", "subt"), p("sound name", "nsou")}),
         cmd("choose file", "sysostdf",
             {p("with prompt", "prmp"), p("of type", "ftyp"), p("default location", "dflc"),
              p("invisibles", "lfiv"), p("multiple selections allowed", "mlsl"),
              p("showing package contents", "shpc")}),
         cmd("choose folder", "sysostfl",
             {p("with prompt", "prmp"), p("default location", "dflc"), p("invisibles", "lfiv"),
              p("multiple selections allowed", "mlsl"), p("showing package contents", "shpc")}),
         cmd("choose file name", "sysonwfl",
             {p("with prompt", "prmp"), p("default name", "dfnm"), p("default location", "dflc")}),
         cmd("choose from list", "gtqpchlt",
             {p("with prompt", "prmp"), p("with title", "appr"), p("default items", "inSL"),
              p("OK button name", "okbt"), p("cancel button name", "cnbt"),
              p("multiple selections allowed", "mlsl"), p("empty selection allowed", "empL")}),
         cmd("choose application", "sysoppcb", {p("with prompt", "prmp"), p("with title", "appr")}),
         cmd("choose color", "sysochcl", {p("default color", "dcol")}),
         cmd("do shell script", "sysoexec",
             {p("as", "rtyp"), p("administrator privileges", "badm"), p("user name", "RUsr"),
              p("password", "RApw"), p("altering line endings", "alen")}),
         cmd("run script", "sysodsct", {p("with parameters", "plst"), p("in", "scsy")}),
         cmd("load script", "sysoload"),
         cmd("store script", "sysostor", {p("in", "fpth"), p("replacing", "savo")}),
         cmd("current date", "misccurd"),
         cmd("path to", "earsffdr", {p("from", "from"), p("as", "rtyp"), p("folder creation", "crfl")}),
         cmd("info for", "sysonfo4", {p("size", "ptsz")}),
         cmd("list folder", "sysolfdr", {p("invisibles", "lfiv")}),
         cmd("read", "rdwrread",
             {p("using delimiter", "deli"), p("using delimiters", "deli"), p("as", "as  "), p("for", "nmwr"),
              p("to", "to  "), p("from", "rdfr"), p("before", "befo"), p("until", "til ")}),
         cmd("write", "rdwrwrit",
             {p("to", "refn"), p("starting at", "wrat"), p("for", "nmwr"), p("as", "as  ")}),
         cmd("open for access", "rdwropen", {p("write permission", "perm")}),
         cmd("close access", "rdwrclos"),
         cmd("get eof", "rdwrgeof"),
         cmd("set eof", "rdwrseof", {p("to", "set2")}),
         cmd("say", "sysottos", {p("using", "VOIC")}),
         cmd("beep", "sysobeep"),
         cmd("delay", "sysodela"),
         cmd("the clipboard", "JonsgClp", {p("as", "rtyp")}),
         cmd("set the clipboard to", "JonspClp"),
         cmd("clipboard info", "JonsiClp"),
         cmd("system info", "sysosigt"),
         cmd("system attribute", "fndrgstl", {p("has", "has ")}),
         cmd("time to GMT", "sysoGMT "),
         cmd("random number", "sysorand", {p("from", "from"), p("to", "to  "), p("with seed", "seed")}),
         cmd("round", "sysorond", {p("rounding", "dire")}),
         cmd("offset", "sysooffs", {p("of", "psof"), p("in", "psin")}),
         cmd("ASCII character", "sysontoc"),
         cmd("ASCII number", "sysocton"),
         cmd("open location", "GURLGURL", {p("error reporting", "errr")}),
         cmd("mount volume", "aevtmvol",
             {p("on server", "SRVR"), p("as user name", "USER"), p("with password", "PASS")}),
         cmd("log", "ascrcmnt")},
        {},
        {nc("AppleScript version", "siav"),
         nc("system version", "sisv"),
         nc("short user name", "sisn"),
         nc("long user name", "siln"),
         nc("user ID", "siid"),
         nc("user locale", "siul"),
         nc("home directory", "home"),
         nc("boot volume", "sibv"),
         nc("computer name", "sicn"),
         nc("host name", "ldsa"),
         nc("CPU type", "sict"),
         nc("physical memory", "sipm"),
         nc("size", "ptsz"),
         nc("folder", "asdr"),
         nc("alias", "alis"),
         nc("package folder", "ispk"),
         nc("visible", "pvis"),
         nc("creation date", "ascd"),
         nc("modification date", "asmo"),
         nc("name extension", "nmxt"),
         nc("kind", "kind"),
         nc("displayed name", "dnam"),
         nc("button returned", "bhit"),
         nc("text returned", "ttxt"),
         nc("gave up", "gavu")},
        [] {
            // Filled in a lambda that is called on the spot as an argument of the static, so it
            // runs once, with the first call. Folders for `path to`, rounding modes and dialog
            // icons and styles share one flat list; nothing in it records which command takes
            // which constant.
            std::vector<NamedCode> constants = {nc("desktop", "desk"),
                                                nc("desktop folder", "desk"),
                                                nc("documents folder", "docs"),
                                                nc("downloads folder", "down"),
                                                nc("home folder", "cusr"),
                                                nc("current user folder", "cusr"),
                                                nc("applications folder", "apps"),
                                                nc("library folder", "dlib"),
                                                nc("movies folder", "mdoc"),
                                                nc("music folder", "%doc"),
                                                nc("pictures folder", "pdoc"),
                                                nc("public folder", "pubb"),
                                                nc("sites folder", "site"),
                                                nc("preferences", "pref"),
                                                nc("application support", "asup"),
                                                nc("scripts folder", "scr$"),
                                                nc("favorites folder", "favs"),
                                                nc("fonts", "font"),
                                                nc("workflows folder", "flow"),
                                                nc("utilities folder", "uti$"),
                                                nc("system folder", "macs"),
                                                nc("shared documents", "sdat"),
                                                nc("temporary items", "temp"),
                                                nc("trash", "trsh"),
                                                nc("startup disk", "boot"),
                                                nc("desktop pictures folder", "dtp$"),
                                                nc("Folder Action scripts", "fasf"),
                                                nc("startup items", "empz"),
                                                nc("scripting additions", "$scr"),
                                                nc("users folder", "usrs"),
                                                nc("frontmost application", "egfp"),
                                                nc("user domain", "fldu"),
                                                nc("local domain", "fldl"),
                                                nc("system domain", "flds"),
                                                nc("network domain", "fldn"),
                                                nc("Classic domain", "fldc"),
                                                nc("up", "rdup"),
                                                nc("down", "rddn"),
                                                nc("toward zero", "rdtz"),
                                                nc("to nearest", "rdnr"),
                                                nc("as taught in school", "rdas"),
                                                nc("stop", "stop"),
                                                nc("note", "note"),
                                                nc("caution", "caut"),
                                                nc("critical", "criT"),
                                                nc("informational", "infA"),
                                                nc("warning", "warN")};
            // Returning a local vector moves it or builds it in place, so the strings are not
            // copied again.
            return constants;
        }());
    return d;
}

namespace {

// Finder's dictionary has no constants, so its terms are commands, classes and properties only.
const Dictionary& finder() {
    // An ordinary local, filled on each call before control reaches the static below. Only the
    // first call moves it into the dictionary. Folder names stand here as properties, as they do
    // for System Events, but with a list of their own.
    auto props = std::vector<NamedCode>{nc("name", "pnam"),
                                        nc("displayed name", "dnam"),
                                        nc("name extension", "nmxt"),
                                        nc("extension hidden", "hidx"),
                                        nc("index", "pidx"),
                                        nc("position", "posn"),
                                        nc("bounds", "pbnd"),
                                        nc("container", "ctnr"),
                                        nc("disk", "cdis"),
                                        nc("comment", "comt"),
                                        nc("size", "ptsz"),
                                        nc("physical size", "phys"),
                                        nc("kind", "kind"),
                                        nc("creation date", "ascd"),
                                        nc("modification date", "asmo"),
                                        nc("URL", "pURL"),
                                        nc("owner", "sown"),
                                        nc("group", "sgrp"),
                                        nc("entire contents", "ects"),
                                        nc("original item", "orig"),
                                        nc("startup disk", "sdsk"),
                                        nc("ejectable", "isej"),
                                        nc("local volume", "isrv"),
                                        nc("free space", "frsp"),
                                        nc("capacity", "capa"),
                                        nc("startup", "istd"),
                                        nc("desktop", "desk"),
                                        nc("trash", "trsh"),
                                        nc("home", "home"),
                                        nc("computer container", "pcmp"),
                                        nc("insertion location", "pins"),
                                        nc("selection", "sele"),
                                        nc("target", "fvtg"),
                                        nc("Finder preferences", "pfrp"),
                                        nc("visible", "pvis"),
                                        nc("frontmost", "pisf"),
                                        nc("product version", "ver2"),
                                        nc("version", "vers"),
                                        nc("locked", "aslk"),
                                        nc("label index", "labi"),
                                        nc("POSIX path", "psxp"),
                                        nc("applications folder", "apps"),
                                        nc("documents folder", "docs"),
                                        nc("downloads folder", "down"),
                                        nc("library folder", "dlib"),
                                        nc("movies folder", "mdoc"),
                                        nc("music folder", "%doc"),
                                        nc("pictures folder", "pdoc"),
                                        nc("public folder", "pubb"),
                                        nc("sites folder", "site"),
                                        nc("preferences folder", "pref"),
                                        nc("application support folder", "asup"),
                                        nc("utilities folder", "uti$"),
                                        nc("system folder", "macs")};
    // make, duplicate, move and open have the same event codes as in the Standard Suite but other
    // parameters: move takes "positioned at" here, and make takes "to". An event sent to Finder
    // should be looked up here first, or such parameters will have no name.
    static const Dictionary d(
        "Finder",
        {cmd("empty", "fndrempt", {p("security", "sec?")}), cmd("erase", "fndrfera"),
         cmd("restart", "fndrrest"), cmd("shut down", "fndrshut"), cmd("sleep", "fndrslep"),
         cmd("log out", "fndrlogo"), cmd("eject", "fndrejct"), cmd("reveal", "miscmvis"),
         cmd("update", "fndrfupd", {p("necessity", "nec?"), p("registering applications", "reg?")}),
         cmd("clean up", "fndrfclu", {p("by", "by  ")}),
         cmd("make", "corecrel",
             {p("new", "kocl"), p("at", "insh"), p("to", "to  "), p("with properties", "prdt")}),
         cmd("duplicate", "coreclon",
             {p("to", "insh"), p("replacing", "alrp"), p("routing suppressed", "rout"),
              p("exact copy", "exct")}),
         cmd("move", "coremove",
             {p("to", "insh"), p("replacing", "alrp"), p("positioned at", "mvpl"),
              p("routing suppressed", "rout")}),
         cmd("open", "aevtodoc", {p("using", "usin"), p("with properties", "prdt")}),
         cmd("sort", "DATASORT", {p("by", "by  ")})},
        {cls("item", "cobj"),
         cls("container", "ctnr"),
         cls("folder", "cfol"),
         cls("file", "file"),
         cls("disk", "cdis"),
         cls("alias file", "alia"),
         cls("application file", "appf"),
         cls("document file", "docf"),
         cls("package", "pack"),
         cls("internet location file", "inlf"),
         cls("clipping", "clpf"),
         cls("Finder window", "brow"),
         cls("window", "cwin"),
         cls("desktop-object", "cdsk"),
         cls("trash-object", "ctrs"),
         cls("computer-object", "ccmp"),
         cls("information window", "iwnd"),
         cls("application process", "pcap"),
         cls("process", "prcs", "processes"),
         cls("alias list", "alst")},
        std::move(props), {});
    return d;
}

// Combines the common folder names with its own properties, and is the one application dictionary
// here that lists constants.
const Dictionary& systemEvents() {
    // Starts from a copy of the folder list and is extended below. Folder names therefore come
    // before the extras in the finished property list.
    auto props = folderProperties();
    // Elements of an initializer list are const, so extra is a const reference and push_back
    // copies it; a move would not be possible here.
    for (auto& extra : {nc("name", "pnam"),
                        nc("frontmost", "pisf"),
                        nc("visible", "pvis"),
                        nc("value", "valL"),
                        nc("title", "titl"),
                        nc("position", "posn"),
                        nc("size", "ptsz"),
                        nc("role", "role"),
                        nc("role description", "rold"),
                        nc("description", "desc"),
                        nc("enabled", "enab"),
                        nc("focused", "focu"),
                        nc("selected", "selE"),
                        nc("unix id", "idux"),
                        nc("bundle identifier", "bnid"),
                        nc("POSIX path", "posx"),
                        nc("path", "ppth"),
                        nc("displayed name", "dnam"),
                        nc("container", "ctnr"),
                        nc("entire contents", "ects"),
                        nc("UI elements enabled", "uien"),
                        nc("startup disk", "sdsk"),
                        nc("trash", "trsh"),
                        nc("current user", "curu"),
                        nc("kind", "kind"),
                        nc("hidden", "hidn"),
                        nc("text", "ctxt"),
                        nc("background only", "bkgo"),
                        nc("has scripting terminology", "hscr"),
                        nc("application file", "appf"),
                        nc("file", "file"),
                        nc("dock preferences", "dpas"),
                        nc("appearance preferences", "aprp"),
                        nc("screen saver preferences", "ssvp"),
                        nc("autohide", "dahd"),
                        nc("magnification", "dmag"),
                        nc("dock size", "dsze"),
                        nc("magnification size", "dmsz"),
                        nc("screen edge", "dpse"),
                        nc("minimize effect", "deff"),
                        nc("animate", "panm"),
                        nc("autohide menu bar", "ahmb"),
                        nc("dark mode", "thme"),
                        nc("appearance", "appe"),
                        nc("delay interval", "dint"),
                        nc("main screen only", "mscr"),
                        nc("show clock", "shcl"),
                        nc("running", "srun")})
        props.push_back(extra);
    // Names shared with Finder can stand for other events or codes: "restart" is 'aevtrrst' here
    // and 'fndrrest' there, and "POSIX path" is 'posx' here and 'psxp' there. A name can be turned
    // into a code only once the target application is known. Plurals are spelled out where adding
    // "s" would be wrong, as for "process" and "checkbox".
    static const Dictionary d(
        "System Events",
        {cmd("keystroke", "prcskprs", {p("using", "faal")}),
         cmd("key code", "prcskcod", {p("using", "faal")}), cmd("key down", "prcskeyF"),
         cmd("key up", "prcskeyU"), cmd("click", "prcsclic", {p("at", "insh")}), cmd("perform", "prcsperf"),
         cmd("pick", "prcspick"), cmd("confirm", "prcscnfm"), cmd("cancel", "prcscncl"),
         cmd("increment", "prcsincE"), cmd("decrement", "prcsdecr"), cmd("log out", "aevtlogo"),
         cmd("restart", "aevtrrst", {p("state saving preference", "stsp")}),
         cmd("shut down", "aevtrsdn", {p("state saving preference", "stsp")}), cmd("sleep", "aevtslep"),
         cmd("attach action to", "facoatfa", {p("using", "faal")}), cmd("edit action of", "facoedfa"),
         cmd("enable", "facoenbl")},
        {cls("process", "prcs", "processes"),
         cls("application process", "pcap", "application processes"),
         cls("desk accessory process", "pcda", "desk accessory processes"),
         cls("UI element", "uiel"),
         cls("window", "cwin"),
         cls("button", "butT"),
         cls("menu bar", "mbar"),
         cls("menu bar item", "mbri"),
         cls("menu", "menE"),
         cls("menu item", "menI"),
         cls("text field", "txtf"),
         cls("text area", "txta"),
         cls("checkbox", "chbx", "checkboxes"),
         cls("pop up button", "popB"),
         cls("radio button", "radB"),
         cls("radio group", "rgrp"),
         cls("static text", "sttx", "static texts"),
         cls("group", "sgrp"),
         cls("tab group", "tabg"),
         cls("scroll area", "scra"),
         cls("scroll bar", "scrb"),
         cls("sheet", "sheE"),
         cls("toolbar", "tbar"),
         cls("row", "crow"),
         cls("column", "ccol"),
         cls("table", "tabB"),
         cls("outline", "outl"),
         cls("image", "imaA"),
         cls("slider", "sliI"),
         cls("combo box", "comB", "combo boxes"),
         cls("login item", "logi"),
         cls("folder action", "foac"),
         cls("disk item", "ditm"),
         cls("file", "file"),
         cls("folder", "cfol"),
         cls("disk", "cdis"),
         cls("alias", "alis", "aliases"),
         cls("user", "uacc"),
         cls("domain", "doma"),
         cls("property list file", "plif"),
         cls("property list item", "plii"),
         cls("XML file", "xmlf"),
         cls("action", "actT"),
         cls("attribute", "attr"),
         cls("file package", "cpkg"),
         cls("dock preferences object", "dpao"),
         cls("appearance preferences object", "apro"),
         cls("screen saver preferences object", "ssvo")},
        std::move(props),
        {nc("command down", "Kcmd"), nc("option down", "Kopt"), nc("control down", "Kctl"),
         nc("shift down", "Ksft"), nc("bottom", "bott"), nc("left", "left"), nc("right", "righ"),
         nc("genie", "geni"), nc("scale", "scal"), nc("light", "lite"), nc("dark", "dark")});
    return d;
}

// Has one command of its own, "do script", whose "in" parameter uses the key 'kfil', the same one
// that "in" has for save in the Standard Suite.
const Dictionary& terminal() {
    // "tab" is 'ttab' here, 'Ptab' in iTerm2 and 'Gtab' in Ghostty, so a class code found in one
    // terminal's dictionary means nothing in another's.
    static const Dictionary d(
        "Terminal", {cmd("do script", "coredosc", {p("in", "kfil")})},
        {cls("window", "cwin"), cls("tab", "ttab"), cls("settings set", "tprf")},
        {nc("contents", "pcnt"), nc("history", "hist"), nc("busy", "busy"), nc("processes", "prcs"),
         nc("custom title", "titl"), nc("selected tab", "tcnt"), nc("tty", "ttty"), nc("selected", "tbsl")},
        {});
    return d;
}

// Serves two entries of the application table, "iTerm2" and "iTerm", which share a bundle
// identifier.
const Dictionary& iTerm() {
    // The long command names are single terms that must match word for word; what follows "create
    // tab with profile" is its argument. "write" is 'Itrmsntx' here but 'rdwrwrit' in the
    // additions, so the dictionary consulted first decides which event is meant.
    static const Dictionary d(
        "iTerm2",
        {cmd("write", "Itrmsntx", {p("text", "Text"), p("contents of file", "CFil"), p("newline", "NLin")}),
         cmd("create tab with default profile", "Itrmntwn", {p("command", "Cmnd")}),
         cmd("create tab with profile", "Itrmntwp", {p("command", "Cmnd")}),
         cmd("create window with default profile", "Itrmnwwn", {p("command", "Cmnd")}),
         cmd("create window with profile", "Itrmnwwp", {p("command", "Cmnd")}),
         cmd("create hotkey window with profile", "Itrmnhwp"),
         cmd("launch API script named", "Itrmlasn", {p("arguments", "Args")}),
         cmd("invoke API expression", "Itrmiaex"),
         cmd("split vertically with default profile", "Itrmsplv", {p("command", "Cmnd")}),
         cmd("split vertically with profile", "Itrmsvsp", {p("command", "Cmnd")}),
         cmd("split vertically with same profile", "Itrmsvdp", {p("command", "Cmnd")}),
         cmd("split horizontally with default profile", "Itrmsplh", {p("command", "Cmnd")}),
         cmd("split horizontally with profile", "Itrmshsp", {p("command", "Cmnd")}),
         cmd("split horizontally with same profile", "Itrmshdp", {p("command", "Cmnd")})},
        {cls("window", "cwin"), cls("tab", "Ptab"), cls("session", "Pssn")},
        {nc("current window", "Crwn"), nc("current session", "Wcsn"), nc("current tab", "Wctb"),
         nc("contents", "Cnts"), nc("text", "Text"), nc("tty", "Tty ")},
        {});
    return d;
}

// Repeats save under its Standard Suite code 'coresave' in order to add "run only"; "in" and "as"
// have to be listed again because nothing here merges the two parameter lists.
const Dictionary& scriptEditor() {
    static const Dictionary d(
        "Script Editor",
        {cmd("compile", "sedscmpl"), cmd("check syntax", "sedschks"),
         cmd("save", "coresave", {p("in", "kfil"), p("as", "fltp"), p("run only", "rono")})},
        {cls("document", "docu")}, {nc("text", "ctxt"), nc("contents", "pcnt")}, {});
    return d;
}

const Dictionary& automator() {
    static const Dictionary d("Automator", {cmd("execute", "ottoexec")}, {cls("workflow", "Wkfl")},
                              {nc("name", "pnam"), nc("path", "ppth")}, {});
    return d;
}

// Used for both Shortcuts and Shortcuts Events. Its "run" is 'srctrun ', with the blank as eighth
// character, and not the 'aevtoapp' that "run" means in the Standard Suite.
const Dictionary& shortcuts() {
    static const Dictionary d("Shortcuts Events", {cmd("run", "srctrun ", {p("with input", "inpt")})},
                              {cls("shortcut", "srct"), cls("folder", "srcf")}, {nc("name", "pnam")}, {});
    return d;
}

// Lists no commands; open, close and save are in the Standard Suite. "document" and "text" are
// each a class and a property with one code, so a search by word returns both kinds, the class
// first.
const Dictionary& textEdit() {
    static const Dictionary d(
        "TextEdit", {},
        {cls("document", "docu"), cls("text", "ctxt", "text"), cls("paragraph", "cpar"), cls("word", "cwor"),
         cls("character", "cha ")},
        {nc("text", "ctxt"), nc("path", "ppth"), nc("modified", "imod"), nc("document", "docu")}, {});
    return d;
}

// The digits in these codes are characters: "smXL1186" is class 'smXL' and id '1186', four letters
// read like any others, not the number 1186.
const Dictionary& excel() {
    static const Dictionary d("Microsoft Excel",
                              {cmd("run VB macro", "smXL1186"), cmd("do Visual Basic", "smXL2620")},
                              {cls("workbook", "X141"), cls("worksheet", "XwSh")}, {}, {});
    return d;
}

// "run VB macro" is 'sWRD1149' here, 'smXL1186' in Excel and 'sPPTrVbM' in PowerPoint: one name,
// three events. That is why each application has a dictionary of its own.
const Dictionary& word() {
    static const Dictionary d("Microsoft Word",
                              {cmd("run VB macro", "sWRD1149"), cmd("do Visual Basic", "miscdosc")},
                              {cls("document", "docu")}, {}, {});
    return d;
}

const Dictionary& powerPoint() {
    static const Dictionary d("Microsoft PowerPoint", {cmd("run VB macro", "sPPTrVbM")},
                              {cls("presentation", "pptP")}, {}, {});
    return d;
}

// Two commands take "to" with different keys, 'InTo' for "input text" and 'SkTo' for "send key",
// so the key cannot be reused from one to the other.
const Dictionary& ghostty() {
    static const Dictionary d(
        "Ghostty",
        {cmd("perform action", "GhstPfAc", {p("on", "PfOn")}), cmd("new window", "GhstNWin"),
         cmd("new tab", "GhstNTab"), cmd("split", "GhstSplt", {p("direction", "SDir")}),
         cmd("input text", "GhstInTx", {p("to", "InTo")}), cmd("send key", "GhstSKey", {p("to", "SkTo")})},
        {cls("window", "cwin"), cls("tab", "Gtab"), cls("terminal", "Gtrm")}, {}, {});
    return d;
}

// Ties a display name to a bundle identifier and a dictionary. The dictionary is held as a
// function pointer, so listing an application builds nothing; the tables are made when the
// function is first called. A null pointer means that name and identifier are known but no terms
// are listed, and it has to be tested before the call.
struct KnownApplication {
    std::string_view name;
    std::string_view bundleId;
    const Dictionary& (*dictionary)();
};

// Order matters where names share an identifier: lookups by identifier stop at the first row, so
// "iTerm2", "Script Editor" and "System Settings" are the names given back. The later rows still
// let the other names be resolved. Add an alias below the preferred name, with the same dictionary
// function.
std::span<const KnownApplication> knownApplications() {
    static const KnownApplication apps[] = {
        {"Finder", "com.apple.finder", finder},
        {"System Events", "com.apple.systemevents", systemEvents},
        {"TextEdit", "com.apple.TextEdit", textEdit},
        {"Terminal", "com.apple.Terminal", terminal},
        {"iTerm2", "com.googlecode.iterm2", iTerm},
        {"iTerm", "com.googlecode.iterm2", iTerm},
        {"Script Editor", "com.apple.ScriptEditor2", scriptEditor},
        {"AppleScript Editor", "com.apple.ScriptEditor2", scriptEditor},
        {"Shortcuts", "com.apple.shortcuts", shortcuts},
        {"Shortcuts Events", "com.apple.shortcuts.events", shortcuts},
        {"Automator", "com.apple.Automator", automator},
        {"Microsoft Excel", "com.microsoft.Excel", excel},
        {"Microsoft Word", "com.microsoft.Word", word},
        {"Microsoft PowerPoint", "com.microsoft.Powerpoint", powerPoint},
        {"Ghostty", "com.mitchellh.ghostty", ghostty},
        {"Safari", "com.apple.Safari", nullptr},
        {"Mail", "com.apple.mail", nullptr},
        {"Notes", "com.apple.Notes", nullptr},
        {"Calendar", "com.apple.iCal", nullptr},
        {"Reminders", "com.apple.reminders", nullptr},
        {"Contacts", "com.apple.AddressBook", nullptr},
        {"Messages", "com.apple.MobileSMS", nullptr},
        {"Music", "com.apple.Music", nullptr},
        {"Photos", "com.apple.Photos", nullptr},
        {"Preview", "com.apple.Preview", nullptr},
        {"QuickTime Player", "com.apple.QuickTimePlayerX", nullptr},
        {"System Settings", "com.apple.systempreferences", nullptr},
        {"System Preferences", "com.apple.systempreferences", nullptr},
        {"Keynote", "com.apple.iWork.Keynote", nullptr},
        {"Pages", "com.apple.iWork.Pages", nullptr},
        {"Numbers", "com.apple.iWork.Numbers", nullptr},
        {"Calculator", "com.apple.calculator", nullptr},
        {"Activity Monitor", "com.apple.ActivityMonitor", nullptr},
        {"Console", "com.apple.Console", nullptr},
        {"Xcode", "com.apple.dt.Xcode", nullptr},
        {"Google Chrome", "com.google.Chrome", nullptr},
        {"Firefox", "org.mozilla.firefox", nullptr},
        {"loginwindow", "com.apple.loginwindow", nullptr},
        {"kitty", "net.kovidgoyal.kitty", nullptr},
        {"WezTerm", "com.github.wez.wezterm", nullptr},
        {"Warp", "dev.warp.Warp-Stable", nullptr},
        {"Alacritty", "org.alacritty", nullptr},
        {"Hyper", "co.zeit.hyper", nullptr},
        {"Tabby", "org.tabby", nullptr},
    };
    return apps;
}

// Comparing sizes first avoids building two lowered copies for most rows of the table, and cannot
// give a wrong answer because lowering keeps the length.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowered(a) == lowered(b);
}

}  // namespace

// Null has two meanings: the identifier is not in the table, or it is there without a dictionary.
// builtInApplicationName tells them apart. Case is ignored, so "com.apple.textedit" finds
// TextEdit. The result points to a static object and must not be deleted, unlike the one from
// fromAete.
const Dictionary* application(std::string_view bundleId) {
    for (const auto& app : knownApplications())
        if (app.dictionary && sameIgnoringCase(app.bundleId, bundleId)) return &app.dictionary();
    return nullptr;
}

// Finds a name for a constant when the application is not known. Dictionaries are asked in table
// order and built on the way, so a code that none of them has causes all of them to be built.
// 'Kcmd' is not in Finder, which is asked first, and gives "command down" from System Events. The
// language and the additions are not searched.
const NamedCode* applicationConstant(OSType code) {
    for (const auto& app : knownApplications())
        if (app.dictionary)
            if (const NamedCode* c = app.dictionary().constant(code)) return c;
    return nullptr;
}

// Goes from name to identifier, ignoring case and one ".app" ending: "finder.APP" has ten
// characters, loses four and gives com.apple.finder. Rows without a dictionary count too. An
// unlisted name gives nullopt.
std::optional<std::string> builtInApplicationId(std::string_view name) {
    std::string_view n = name;
    // The size test keeps substr within range and leaves a name that is just ".app" whole, so it
    // fails the lookup instead of turning into an empty name.
    if (n.size() > 4 && sameIgnoringCase(n.substr(n.size() - 4), ".app")) n.remove_suffix(4);
    for (const auto& app : knownApplications())
        if (sameIgnoringCase(app.name, n)) return std::string(app.bundleId);
    return std::nullopt;
}

// The inverse of builtInApplicationId, though not always back to the same name: "iTerm" gives
// com.googlecode.iterm2, which gives "iTerm2". The name is returned in the spelling of the table,
// whatever the case of the identifier.
std::optional<std::string> builtInApplicationName(std::string_view bundleId) {
    for (const auto& app : knownApplications())
        if (sameIgnoringCase(app.bundleId, bundleId)) return std::string(app.name);
    return std::nullopt;
}

}  // namespace Terminology

}  // namespace corvane::Scripting

namespace corvane::Scripting::Terminology {

namespace {

// A bounded reader over one aete resource (big-endian, Pascal strings, items
// aligned to even offsets).
class AeteReader {
  public:
    // Keeps a view and copies nothing, so the bytes must outlive the reader.
    explicit AeteReader(std::span<const uint8_t> data) : d_(data) {}
    // Failure is sticky: after one read past the end, later reads return zero or an empty string
    // and do not advance. Callers can therefore read a run of fields and test once, but must test,
    // because zero and empty are also valid values.
    bool ok() const { return ok_; }

    // The high byte comes first: 0x01 0x2C gives 1 * 256 + 44 = 300. On failure it returns 0 and
    // the position stays put.
    uint16_t u16() {
        if (!need(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(d_[at_] << 8 | d_[at_ + 1]);
        at_ += 2;
        return v;
    }
    OSType code() {
        if (!need(4)) return 0;
        // Each of the first three bytes is widened to OSType before its shift; left as int, a byte
        // of 0x80 or more shifted by 24 would run into the sign bit. The bytes 63 6F 72 65 give
        // 0x636F7265, which is 'core'.
        const OSType v =
            OSType(d_[at_]) << 24 | OSType(d_[at_ + 1]) << 16 | OSType(d_[at_ + 2]) << 8 | d_[at_ + 3];
        at_ += 4;
        return v;
    }
    // One length byte, then that many characters, so at most 255 and no terminator. 04 6F 70 65 6E
    // gives "open" and moves the position by five, which is why an align usually follows. A zero
    // length gives an empty string without failing.
    std::string pstring() {
        if (!need(1)) return {};
        const size_t n = d_[at_++];
        if (!need(n)) return {};
        std::string s(reinterpret_cast<const char*>(d_.data() + at_), n);
        at_ += n;
        return s;
    }
    // Evenness is counted from the start of the resource, not from the memory address. If the data
    // ends at an odd offset, the missing pad byte counts as running past the end: size 5 at
    // position 5 moves to 6 and fails.
    void align() {
        if (at_ % 2) ++at_;
        if (at_ > d_.size()) ok_ = false;
    }
    // A count that cannot exceed what is left (each item takes at least `unit` bytes).
    size_t count(size_t unit) {
        // Checks the whole list before the caller loops over it: a count of 100 with a unit of 12
        // needs 1200 bytes and fails at once if 500 are left. The product stays small, as the
        // count is at most 65535. On failure the count is 0, so the loop does not start.
        const size_t n = u16();
        if (!ok_ || n * unit > d_.size() - at_) {
            ok_ = false;
            return 0;
        }
        return n;
    }

  private:
    bool need(size_t n) {
        // While ok_ holds, at_ is never beyond the end, so the subtraction cannot wrap. ok_ must
        // be tested first, since align can leave at_ past the end when it fails. Writing the check
        // as at_ + n would lose this protection against overflow.
        if (!ok_ || n > d_.size() - at_) ok_ = false;
        return ok_;
    }
    std::span<const uint8_t> d_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Refuses empty names and names with control characters. The loop variable is unsigned so that
// bytes from 0x80 up, as in accented letters, pass; as signed values they would be negative and
// fail. Callers test a name only after reading the rest of the entry, to keep their place in the
// data.
bool printable(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c < 0x20) return false;
    return true;
}

// Walks one resource in order and appends to lists shared with the other resources. The format has
// no offsets to jump by, so unused fields must still be read; dropping one read shifts all that
// follow. When it returns false the lists may hold part of the resource, and the caller has to
// discard them.
bool readAete(std::span<const uint8_t> data, std::vector<CommandTerm>& commands,
              std::vector<ClassTerm>& classes, std::vector<NamedCode>& properties,
              std::vector<NamedCode>& constants) {
    AeteReader r(data);
    r.u16();  // version
    r.u16();  // language
    r.u16();  // script
    // The units given to count are lower bounds, which must not exceed the real minimum or valid
    // data would be refused. A suite with nothing in it takes 18 bytes: two empty strings, a code
    // of 4, two words of 2 and four counts of 2. Asking for 12 stays below that.
    const size_t suites = r.count(12);
    for (size_t s = 0; s < suites && r.ok(); ++s) {
        // Name, description, code, level and version of the suite are passed over. Terms from all
        // suites end up in the same lists, with no note of the suite they came from.
        r.pstring();
        r.pstring();
        r.align();
        r.code();
        r.u16();
        r.u16();
        const size_t events = r.count(24);
        for (size_t e = 0; e < events && r.ok(); ++e) {
            CommandTerm command;
            command.name = r.pstring();
            // Name and description are packed back to back and padded once after the pair: "open"
            // with a one-character description takes 5 + 2 = 7 bytes, then one pad byte. An align
            // between them would misread the description.
            r.pstring();
            r.align();
            command.eventClass = r.code();
            command.eventId = r.code();
            // The reads from here to the parameter count pass over the reply and then the direct
            // parameter, each made of a type code, a description, padding and a word of flags.
            r.code();
            r.pstring();
            r.align();
            r.u16();
            r.code();
            r.pstring();
            r.align();
            r.u16();
            const size_t params = r.count(12);
            for (size_t p = 0; p < params && r.ok(); ++p) {
                ParameterTerm param;
                param.name = r.pstring();
                // Here the padding follows the name directly, because the four-character key comes
                // next and has to start at an even offset.
                r.align();
                param.key = r.code();
                r.code();
                r.pstring();
                r.align();
                r.u16();
                // A parameter without a usable name is dropped while its command is kept. The key
                // is then absent from the command's list.
                if (printable(param.name)) command.parameters.push_back(std::move(param));
            }
            // Comes after the parameter loop, so a nameless command is left out together with its
            // parameters but its bytes have been consumed.
            if (printable(command.name)) commands.push_back(std::move(command));
        }
        const size_t classCount = r.count(8);
        for (size_t c = 0; c < classCount && r.ok(); ++c) {
            std::string name = r.pstring();
            r.align();
            const OSType id = r.code();
            r.pstring();
            r.align();
            // Properties go into one list for the whole dictionary, not to their class. A property
            // that several classes declare is added once for each, and a lookup by code returns
            // the first.
            const size_t props = r.count(12);
            for (size_t p = 0; p < props && r.ok(); ++p) {
                std::string propName = r.pstring();
                r.align();
                // Of this code the filter below looks at the first three characters only, as the
                // shift by 8 drops the last one. The entry is read to its end before that test.
                const OSType code = r.code();
                r.code();
                r.pstring();
                r.align();
                r.u16();
                // 'c@#^' and friends mark inheritance and plurals, not properties.
                if (printable(propName) && (code >> 8) != (fourCC("c@#") & 0xFFFFFF))
                    properties.push_back(NamedCode{std::move(propName), code});
            }
            // Elements and their key forms are not kept, but their lengths vary and they have to
            // be walked to reach the next class. Each element takes at least 6 bytes, a code of 4
            // and a count of 2, and each form exactly 4.
            const size_t elements = r.count(6);
            for (size_t el = 0; el < elements && r.ok(); ++el) {
                r.code();
                const size_t forms = r.count(4);
                for (size_t f = 0; f < forms && r.ok(); ++f) r.code();
            }
            // Placed after the property and element loops on purpose: skipping earlier would leave
            // the reader in the middle of the class. The properties of a class without a usable
            // name have already been added and stay.
            if (!printable(name)) continue;
            // A second entry with the same code names the plural.
            bool plural = false;
            // A plural equal to the name plus "s" is taken as still the default set below.
            // "process" is stored with "processs"; a later "processes" with the same code replaces
            // that and adds no class. After that the default test fails, so a third name with this
            // code becomes a class of its own. The list spans suites and resources, so the plural
            // may come from a later one.
            for (auto& existing : classes)
                if (existing.code == id && existing.plural == existing.name + "s" && name != existing.name) {
                    existing.plural = name;
                    plural = true;
                }
            if (!plural) classes.push_back(ClassTerm{name, name + "s", id});
        }
        // Comparison operators give no terms and are read only to reach the enumerations behind
        // them.
        const size_t comparisons = r.count(6);
        for (size_t c = 0; c < comparisons && r.ok(); ++c) {
            r.pstring();
            r.align();
            r.code();
            r.pstring();
            r.align();
        }
        // The enumeration's own code is dropped and its members go into the flat list of
        // constants, so the dictionary cannot tell which constants belong together.
        const size_t enums = r.count(6);
        for (size_t en = 0; en < enums && r.ok(); ++en) {
            r.code();
            const size_t count = r.count(6);
            for (size_t k = 0; k < count && r.ok(); ++k) {
                std::string name = r.pstring();
                r.align();
                const OSType code = r.code();
                r.pstring();
                r.align();
                if (printable(name)) constants.push_back(NamedCode{std::move(name), code});
            }
        }
    }
    // True means that no read ran past the end. Bytes left over after the last suite are not
    // looked at and do not count as an error.
    return r.ok();
}

}  // namespace

// Merges several resources into one dictionary, all or nothing: a single resource that cannot be
// read to its end gives null, even if earlier ones were fine. Names are copied into strings, so
// the spans are needed only during the call. Resource order matters, because for a repeated code
// the earlier entry is the one found.
std::unique_ptr<Dictionary> fromAete(const std::vector<std::span<const uint8_t>>& resources,
                                     std::string name) {
    std::vector<CommandTerm> commands;
    std::vector<ClassTerm> classes;
    std::vector<NamedCode> properties, constants;
    for (const auto& resource : resources)
        if (!readAete(resource, commands, classes, properties, constants)) return nullptr;
    // An empty list of resources, or resources without a usable name, also give null, so a caller
    // never receives a dictionary that holds no terms at all.
    if (commands.empty() && classes.empty() && properties.empty() && constants.empty()) return nullptr;
    // The caller owns the result, and spans or pointers taken from it end with it, unlike those
    // from the built-in dictionaries.
    return std::make_unique<Dictionary>(std::move(name), std::move(commands), std::move(classes),
                                        std::move(properties), std::move(constants));
}

}  // namespace corvane::Scripting::Terminology
