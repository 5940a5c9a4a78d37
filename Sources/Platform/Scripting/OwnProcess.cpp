/*
 * Answers Apple events that a script addresses to its own process and hands the others to a
 * delivery service. An event enters at send, perform builds the reply around it, and handle picks
 * the command by event class and id. A command returns a Descriptor or calls fail, whose Thrown
 * unwinds to perform and becomes an error number and message in the reply. Commands that look at
 * or read a file go through lookAt or readWhole, which test the path both as given and as the
 * kernel resolved it. The clipboard and the random generator live in the object, so one event can
 * affect later ones.
 */
#include "Platform/Scripting/OwnProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <unicode/utf8.h>

#include <pwd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <variant>

#include "AppleEvents/FileReference.h"
#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting {

namespace {

// Seconds from the start of 1904 to the start of 1970: 24107 days of 86400 seconds. Added to a
// Unix time to get a script date.
constexpr int64_t epochOffset1904 = 2082844800;
// 64 MiB. A file of exactly this size is still read; one byte more fails with outOfMemory.
constexpr size_t maxReadBytes = 64 << 20;

// Carries a script error from any depth of a command up to perform, which catches it by this type.
// It must not be thrown outside that call.
struct Thrown {
    int32_t number;
    std::string message;
};

// The code is eight characters, class first and then id: "misccurd" stands for class "misc" and id
// "curd". Trailing spaces count, as in "sysoGMT ".
bool isEvent(OSType cls, OSType id, std::string_view code8) {
    return cls == fourCC(code8.substr(0, 4)) && id == fourCC(code8.substr(4, 4));
}

const Descriptor* parameter(const Descriptor& event, OSType key) {
    return event.find(key);
}

// Tests the size and not the type, so any four-byte value passes. A missing parameter and one of
// another size both give nothing, and callers then use their default.
std::optional<OSType> codeParameter(const Descriptor& event, OSType key) {
    const Descriptor* p = event.find(key);
    if (!p || p->dataSize() != 4) return std::nullopt;
    return dataAs<OSType>(*p);
}

// Nothing means either that the parameter is missing or that it can't be coerced to a number. A
// caller using value_or treats both alike.
std::optional<double> numberParameter(const Descriptor& event, OSType key) {
    const Descriptor* p = event.find(key);
    if (!p) return std::nullopt;
    auto r = p->coerced(DescType::float64);
    if (!r) return std::nullopt;
    return dataAs<double>(*r);
}

std::optional<std::string> textParameter(const Descriptor& event, OSType key) {
    const Descriptor* p = event.find(key);
    if (!p) return std::nullopt;
    return Values::stringValue(*p);
}

// Mac OS Roman, the encoding of `ASCII character` and `ASCII number`, upper half.
const char32_t macRomanHigh[128] = {
    0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4, 0xE3,   0xE5,
    0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3, 0xF2,   0xF4,
    0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7, 0x2022, 0xB6,
    0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1, 0x2264, 0x2265,
    0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6, 0xF8,   0xBF,
    0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0, 0xC3,   0xD5,
    0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF, 0x178,  0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2, 0xCA,   0xC1,
    0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0xF8FF, 0xD2,   0xDA, 0xDB,   0xD9,
    0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7};

// Encodes one code point in one to four bytes; U+2022, for example, takes three. A value that
// can't be encoded becomes U+FFFD.
std::string utf8Of(char32_t c) {
    char buf[4];
    int32_t i = 0;
    UBool error = false;
    U8_APPEND(buf, i, 4, static_cast<UChar32>(c), error);
    if (error) return "\xEF\xBF\xBD";
    return std::string(buf, static_cast<size_t>(i));
}

// The sub-path of a home-relative folder for `path to`, or nothing.
std::optional<std::string_view> homeFolder(OSType code) {
    // An empty sub-path is a match, the home folder itself, and differs from no result. The views
    // refer to string literals, so they stay valid after the return.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"cusr", ""},
        {"desk", "Desktop"},
        {"docs", "Documents"},
        {"down", "Downloads"},
        {"dlib", "Library"},
        {"mdoc", "Movies"},
        {"%doc", "Music"},
        {"pdoc", "Pictures"},
        {"pubb", "Public"},
        {"site", "Sites"},
        {"pref", "Library/Preferences"},
        {"asup", "Library/Application Support"},
        {"scr$", "Library/Scripts"},
        {"favs", "Library/Favorites"},
        {"font", "Library/Fonts"},
        {"flow", "Library/Workflows"},
        {"trsh", ".Trash"},
        {"fasf", "Library/Scripts/Folder Action Scripts"},
    };
    for (auto [c, path] : table)
        if (fourCC(c) == code) return path;
    return std::nullopt;
}

// Folders with one absolute path whatever the domain. pathTo asks here before it looks in the home
// table.
std::optional<std::string_view> fixedFolder(OSType code) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"boot", "/"},
        {"apps", "/Applications"},
        {"uti$", "/Applications/Utilities"},
        {"macs", "/System"},
        {"sdat", "/Users/Shared"},
        {"usrs", "/Users"},
        {"$scr", "/Library/ScriptingAdditions"},
        {"dtp$", "/Library/Desktop Pictures"},
    };
    for (auto [c, path] : table)
        if (fourCC(c) == code) return path;
    return std::nullopt;
}

// Where the kernel found an open file.
std::optional<std::string> openedPath(int fd) {
    char found[PATH_MAX + 1];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t length = ::readlink(self.c_str(), found, PATH_MAX);
    if (length <= 0) return std::nullopt;
    return std::string(found, static_cast<size_t>(length));
}

int32_t fileError(int error) {
    return OwnProcess::fileErrorNumber(error);
}

}  // namespace

// Reduces errno to the three error numbers scripts see from file commands. ENOTDIR counts as not
// found because a path that runs through a plain file names nothing; codes not listed become
// ioError.
int32_t OwnProcess::fileErrorNumber(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ErrorNumber::fileNotFound;
        case EACCES:
        case EPERM:
            return ErrorNumber::accessDenied;
        default:
            return ErrorNumber::ioError;
    }
}

namespace {

// Takes the script error number, not errno. The path appears in the not-found text alone.
std::string fileErrorMessage(int32_t number, const std::string& path) {
    switch (number) {
        case ErrorNumber::fileNotFound:
            return "File " + path + " wasn\xE2\x80\x99t found.";
        case ErrorNumber::accessDenied:
            return "Access not allowed.";
        default:
            return standardMessage(number);
    }
}

}  // namespace

// The clipboard starts as empty text, so reading it before anything was set still gives a text
// value. Mixing in the object's address gives two objects made on the same clock tick different
// seeds.
OwnProcess::OwnProcess(const Services& services)
    : services_(services),
      clipboard_(Descriptor::text("")),
      // Seeded from the clock rather than the system's entropy source, which a
      // sandboxed child may not be allowed to open.
      random_(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              reinterpret_cast<uintptr_t>(this)) {}

// Never returns, and callers depend on that: they dereference an optional right after the check
// that calls fail. An empty message is replaced by the standard one for the number.
void OwnProcess::fail(int32_t number, std::string message) {
    throw Thrown{number, message.empty() ? standardMessage(number) : std::move(message)};
}

// The context must be the OwnProcess, since this is a static entry point. The return value reports
// delivery; an error raised by a command handled here goes into the reply, and the call still
// returns 0.
int16_t OwnProcess::send(const Descriptor* event, Descriptor* reply, int32_t sendMode, int16_t,
                         int32_t timeoutTicks, IdleFunction, FilterFunction, void* context) {
    if (!event || !context) return AEError::paramErr;
    auto* self = static_cast<OwnProcess*>(context);
    auto addr = event->attribute(Keyword::address);
    bool own = false;
    if (addr && addr->type() == DescType::processSerialNumber && addr->dataSize() == 8) {
        uint32_t words[2];
        std::memcpy(words, addr->data().data(), 8);
        // The serial number pair 0, 2 is taken as this process. An event with no address, or with
        // another kind of address, leaves own false and goes to the delivery service.
        own = words[0] == 0 && words[1] == 2;
    } else if (addr && addr->type() == DescType::kernelProcessId) {
        // An address whose data can't be read as a number gives an empty optional, which equals no
        // process id.
        own = dataAs<int32_t>(*addr) == static_cast<int32_t>(getpid());
    }
    // Stands in when the caller passes no reply, so the code below always has somewhere to write.
    Descriptor scratch;
    Descriptor& out = reply ? *reply : scratch;
    if (!own) {
        if (!self->services_.deliver) return ErrorNumber::procNotFound;
        // The service returns 32 bits and this function 16. Clamping keeps the sign and the
        // failure: -70000 becomes -32768, where a plain cast would wrap it to -4464.
        return static_cast<int16_t>(std::clamp<OSStatus>(
            self->services_.deliver(*event, out, sendMode, timeoutTicks), INT16_MIN, INT16_MAX));
    }
    // The low two bits of the mode hold the reply choice. With noReply the command still runs in
    // full, but its result or error lands in scratch and the caller's reply stays untouched.
    if ((sendMode & 0x3) == SendMode::noReply) {
        self->perform(*event, scratch);
        return 0;
    }
    self->perform(*event, out);
    return 0;
}

// Starts from a fresh answer event, so nothing from an earlier use of the reply survives. It ends
// up with a direct object, an error number and text, or neither when the command has no value.
void OwnProcess::perform(const Descriptor& event, Descriptor& reply) {
    reply = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
    auto cls = event.attribute(Keyword::eventClass, DescType::type);
    auto id = event.attribute(Keyword::eventId, DescType::type);
    try {
        // Raised inside the try block, so an event without class or id gets an error reply like
        // any failed command.
        if (!cls || !id) fail(ErrorNumber::notHandled);
        Descriptor result = handle(*dataAs<OSType>(*cls), *dataAs<OSType>(*id), event);
        // A null result means the command returns no value, as a delay does, so no direct object
        // is added.
        if (!result.isNull()) reply.put(Keyword::directObject, std::move(result));
    } catch (const Thrown& t) {
        reply.put(Keyword::errorNumber, Descriptor::integer(t.number));
        reply.put(Keyword::errorString, Descriptor::text(t.message));
    }
}

// Each branch returns or fails, and an event that matches none ends in notHandled at the bottom. A
// new command needs a branch above that line.
Descriptor OwnProcess::handle(OSType c, OSType i, const Descriptor& event) {
    if (isEvent(c, i, "misccurd")) {
        const double now = services_.now();
        // floor keeps times before 1970 in the right second: -0.5 becomes -1, where a cast alone
        // would give 0.
        const time_t t = static_cast<time_t>(std::floor(now));
        struct tm local {};
        localtime_r(&t, &local);
        // The date holds local wall-clock seconds, so the zone offset is added to the UTC time.
        // UTC second 0 in a zone one hour east gives 0 + 3600 + 2082844800 = 2082848400.
        return Values::date(static_cast<int64_t>(t) + local.tm_gmtoff + epochOffset1904);
    }
    if (isEvent(c, i, "earsffdr")) return pathTo(event);
    if (isEvent(c, i, "sysonfo4")) return infoFor(event);
    if (isEvent(c, i, "rdwrread")) return read(event);
    if (isEvent(c, i, "rdwrgeof")) return endOfFile(event);
    // Seconds east of UTC at this moment, daylight saving included: 3600 one hour east, negative
    // to the west.
    if (isEvent(c, i, "sysoGMT ")) {
        const time_t t = static_cast<time_t>(services_.now());
        struct tm local {};
        localtime_r(&t, &local);
        return Descriptor::integer(static_cast<int32_t>(local.tm_gmtoff));
    }
    if (isEvent(c, i, "sysorand")) return randomNumber(event);
    if (isEvent(c, i, "sysorond")) return round(event);
    if (isEvent(c, i, "sysooffs")) return offset(event);
    if (isEvent(c, i, "sysontoc")) {
        auto n = numberParameter(event, Keyword::directObject);
        // The range is tested before the fraction is dropped, so 65.9 gives code 65 but 255.5 is
        // refused. Codes below 128 are their own byte; 128 takes entry 0 of the table.
        if (!n || *n < 0 || *n > 255) fail(ErrorNumber::cantMakeInto, "Invalid character code.");
        const int code = static_cast<int>(*n);
        return Descriptor::text(code < 128 ? std::string(1, static_cast<char>(code))
                                           : utf8Of(macRomanHigh[code - 128]));
    }
    if (isEvent(c, i, "sysocton")) {
        auto t = textParameter(event, Keyword::directObject);
        // An empty text has no first character to look up, so it is an error.
        if (!t || t->empty())
            fail(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make the text into a character code.");
        int32_t at = 0;
        UChar32 ch = 0;
        // Decodes just the first character, so "AB" gives 65. Malformed bytes make ch negative,
        // which fails the ASCII test, matches no table entry and ends in the error below.
        U8_NEXT(t->data(), at, static_cast<int32_t>(t->size()), ch);
        if (ch >= 0 && ch < 128) return Descriptor::integer(ch);
        for (int k = 0; k < 128; ++k)
            if (macRomanHigh[k] == static_cast<char32_t>(ch)) return Descriptor::integer(128 + k);
        fail(ErrorNumber::cantMakeInto, "The character has no ASCII number.");
    }
    if (isEvent(c, i, "sysosigt")) return systemInfo();
    if (isEvent(c, i, "sysodela")) {
        // A missing or non-numeric duration counts as 0. Zero, negative and infinite values return
        // at once without sleeping.
        const double seconds = numberParameter(event, Keyword::directObject).value_or(0);
        if (seconds > 0 && std::isfinite(seconds)) services_.sleep(seconds);
        return Descriptor();
    }
    if (isEvent(c, i, "JonsgClp")) return clipboard_;
    if (isEvent(c, i, "JonspClp")) {
        const Descriptor* value = parameter(event, Keyword::directObject);
        // The value is copied because the event it sits in belongs to the caller. Setting without
        // a value resets the clipboard to empty text.
        clipboard_ = value ? *value : Descriptor::text("");
        return Descriptor();
    }
    // Answers a list of pairs, each a class and a size in bytes. There is one pair when the
    // clipboard reads as non-empty text; otherwise the list is empty.
    if (isEvent(c, i, "JonsiClp")) {
        Descriptor info = Descriptor::list();
        if (auto t = Values::stringValue(clipboard_); t && !t->empty()) {
            Descriptor entry = Descriptor::list();
            entry.append(Values::classValue(DescType::unicodeText));
            entry.append(Descriptor::integer(static_cast<int32_t>(t->size())));
            info.append(entry);
        }
        return info;
    }
    // Accepted without effect, so a script that uses these commands carries on instead of stopping
    // with an error.
    if (isEvent(c, i, "sysobeep") || isEvent(c, i, "sysottos") || isEvent(c, i, "ascrcmnt") ||
        isEvent(c, i, "miscactv") || isEvent(c, i, "ascrnoop") || isEvent(c, i, "aevtoapp"))
        return Descriptor();
    // These codes are known but refused: they fail with noUserInteraction, which a script can tell
    // apart from the notHandled of an unknown event.
    static const char* const needsUser[] = {"sysodlog", "sysodisA", "sysonotf", "sysostdf", "sysostfl",
                                            "sysonwfl", "gtqpchlt", "sysoppcb", "sysochcl"};
    for (const char* code : needsUser)
        if (isEvent(c, i, code)) fail(ErrorNumber::noUserInteraction);
    fail(ErrorNumber::notHandled);
}

// What it returns is never empty and begins with a slash; callers pass it straight to the file
// calls. A missing parameter and one that is no absolute path give different errors.
std::string OwnProcess::pathOfParameter(const Descriptor& event, OSType key) {
    const Descriptor* p = parameter(event, key);
    if (!p) fail(AEError::descNotFound);
    auto path = Values::posixPathOf(*p, services_.startupVolume);
    if (!path || path->empty() || (*path)[0] != '/')
        fail(ErrorNumber::cantMakeInto, "Can\xE2\x80\x99t make that into a file.");
    return *path;
}

Descriptor OwnProcess::pathTo(const Descriptor& event) {
    const Descriptor* direct = parameter(event, Keyword::directObject);
    // An application names its bundle folder; the script's own process is `me`.
    const auto application = direct ? Values::applicationId(*direct) : std::nullopt;
    // An empty application id means the script's own process and is treated like the code "me  ".
    // Otherwise the direct object is read as a folder code, which may give nothing.
    auto folder = application && application->empty() ? std::optional(fourCC("me  "))
                                                      : codeParameter(event, Keyword::directObject);
    // Past this check, a missing folder code implies that application is set, so the branch below
    // may dereference it.
    if (!folder && !application) fail(ErrorNumber::cantMakeInto);
    // The domain defaults to the user's own folders. It matters just for codes found in the home
    // table.
    const OSType domain = codeParameter(event, fourCC("from")).value_or(fourCC("fldu"));
    std::string path;
    if (!folder) {
        auto bundle = services_.applicationFolder ? services_.applicationFolder(*application) : std::nullopt;
        if (!bundle || bundle->empty() || (*bundle)[0] != '/') fail(ErrorNumber::cantGet);
        path = std::move(*bundle);
    } else if (*folder == fourCC("me  ")) {
        // A script run from text has no file of its own; like a script run
        // by the command line, it is the program running it.
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) fail(ErrorNumber::cantGet);
        const std::string program(buffer, static_cast<size_t>(n));
        const auto as = codeParameter(event, fourCC("rtyp"));
        // Returns here rather than falling through, because the code at the end adds a slash to
        // mark a folder and this path is a program file.
        if (as && (*as == fourCC("ctxt") || *as == fourCC("TEXT") || *as == fourCC("utxt")))
            return Descriptor::text(Values::colonPath(program, services_.startupVolume));
        return makeFileReference(DescType::alias, program);
    } else if (*folder == fourCC("egfp")) {
        // The application's bundle, a folder.
        auto front = services_.frontmostApplication ? services_.frontmostApplication() : std::nullopt;
        if (!front || front->empty() || (*front)[0] != '/') fail(ErrorNumber::cantGet);
        path = *front;
    } else if (auto fixed = fixedFolder(*folder)) {
        path = std::string(*fixed);
    } else if (*folder == fourCC("temp")) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used when it is an absolute path; unset, empty or relative values fall back to
        // /tmp.
        path = tmp && *tmp == '/' ? tmp : "/tmp";
    } else if (auto sub = homeFolder(*folder)) {
        if (domain == fourCC("fldu")) {
            path = services_.home + (sub->empty() ? "" : "/" + std::string(*sub));
        } else if (sub->starts_with("Library")) {
            // Drops the seven letters of "Library" and keeps the slash after it. "Library/Fonts"
            // leaves "/Fonts", which gives "/Library/Fonts" in the domain "fldl"; plain "Library"
            // leaves nothing and gives "/Library".
            const std::string rest(sub->substr(7));
            if (domain == fourCC("fldl"))
                path = "/Library" + rest;
            else if (domain == fourCC("flds"))
                path = "/System/Library" + rest;
            else if (domain == fourCC("fldn"))
                path = "/Network/Library" + rest;
            else
                fail(ErrorNumber::cantGet);
        } else {
            // Folders outside Library, such as Desktop, have no counterpart beyond the user's
            // domain.
            fail(ErrorNumber::cantGet);
        }
    } else {
        fail(ErrorNumber::cantGet,
             "Can\xE2\x80\x99t get \xC2\xAB"
             "constant ****" +
                 text(*folder) + "\xC2\xBB.");
    }
    // The closing slash marks the path as a folder for the conversions below. The root already
    // ends in one and stays "/".
    if (path.empty() || path.back() != '/') path += '/';
    const auto as = codeParameter(event, fourCC("rtyp"));
    if (as && (*as == fourCC("ctxt") || *as == fourCC("TEXT") || *as == fourCC("utxt")))
        return Descriptor::text(Values::colonPath(path, services_.startupVolume));
    return makeFileReference(DescType::alias, path);
}

// Builds the record from one lookup by lookAt, so the fields agree with each other. If the lookup
// fails, no partial record is returned.
Descriptor OwnProcess::infoFor(const Descriptor& event) {
    const std::string path = pathOfParameter(event, Keyword::directObject);
    const struct stat st = lookAt(path);
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Trailing slashes were removed first, so "/tmp/Notes/" gives "Notes". For "/" the name comes
    // out empty.
    name = name.substr(name.find_last_of('/') + 1);
    const bool folder = S_ISDIR(st.st_mode);
    const size_t dot = name.find_last_of('.');
    // The part after the last dot: "a.tar.gz" gives "gz". A leading dot marks a hidden name, so
    // ".profile" has no extension.
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    Descriptor info = Descriptor::record();
    info.put(fourCC("pnam"), Descriptor::text(name));
    info.put(fourCC("dnam"), Descriptor::text(name));
    info.put(fourCC("nmxt"), Descriptor::text(extension));
    info.put(fourCC("ascd"), Values::date(static_cast<int64_t>(st.st_ctime) + epochOffset1904));
    info.put(fourCC("asmo"), Values::date(static_cast<int64_t>(st.st_mtime) + epochOffset1904));
    const double size = static_cast<double>(st.st_size);
    // A script integer has 32 bits, so from 2147483648 bytes up the size is given as a real.
    info.put(fourCC("ptsz"),
             size <= INT32_MAX ? Descriptor::integer(static_cast<int32_t>(size)) : Descriptor::real(size));
    info.put(fourCC("asdr"), Descriptor::boolean(folder));
    info.put(fourCC("alis"), Descriptor::boolean(S_ISLNK(st.st_mode)));
    // A package has to be a folder as well as carry one of these extensions; a plain file named
    // "x.app" is none. The comparison is case-sensitive.
    info.put(fourCC("ispk"), Descriptor::boolean(folder && (extension == "app" || extension == "rtfd" ||
                                                            extension == "scptd" || extension == "bundle")));
    info.put(fourCC("pvis"), Descriptor::boolean(!name.starts_with(".")));
    return info;
}

// Returns the facts about what the path leads to, with symbolic links followed, or fails with a
// script error. The closed test runs twice, on the name given and on the path found.
struct stat OwnProcess::lookAt(const std::string& path) {
    auto refuse = [&] { fail(ErrorNumber::accessDenied, fileErrorMessage(ErrorNumber::accessDenied, path)); };
    // Asked before the lookup too, so that a closed name that does not exist is not told apart from
    // one that does.
    if (services_.closed && services_.closed(path)) refuse();
    // O_PATH yields a descriptor for looking at the file without needing read permission on it.
    // O_CLOEXEC keeps it from leaking into programs started later.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        const int32_t n = fileError(errno);
        fail(n, fileErrorMessage(n, path));
    }
    // The facts come from what was opened, judged by where the kernel found it: a link swapped
    // between a check by name and the lookup cannot lead elsewhere.
    const auto found = openedPath(fd);
    struct stat st {};
    const bool looked = found && ::fstat(fd, &st) == 0;
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!looked) {
        const int32_t n = fileError(error);
        fail(n, fileErrorMessage(n, path));
    }
    if (services_.closed && services_.closed(*found)) refuse();
    return st;
}

// Returns the whole content in memory or fails; each way out after the open closes the descriptor
// first, since fail throws and nothing else would release it.
std::string OwnProcess::readWhole(const std::string& path) {
    // A closed name is refused whether or not something is there.
    if (services_.closed && services_.closed(path))
        fail(ErrorNumber::accessDenied, fileErrorMessage(ErrorNumber::accessDenied, path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        // A sandbox that cannot tell a file made after it was applied from a closed one refuses both;
        // whoever holds the closed places tells them apart.
        if (error == EACCES && services_.readElsewhere) {
            // Yields either the content or an errno value. The errno replaces the local one, so
            // the script sees the reason given there.
            auto got = services_.readElsewhere(path);
            if (auto* data = std::get_if<std::string>(&got)) {
                // The size limit holds for content fetched this way too.
                if (data->size() > maxReadBytes) fail(ErrorNumber::outOfMemory);
                return std::move(*data);
            }
            error = std::get<int>(got);
        }
        const int32_t n = fileError(error);
        fail(n, fileErrorMessage(n, path));
    }
    if (services_.closed) {
        const auto found = openedPath(fd);
        // If the kernel's path can't be determined, the file is refused as if it were closed.
        if (!found || services_.closed(*found)) {
            ::close(fd);
            fail(ErrorNumber::accessDenied, fileErrorMessage(ErrorNumber::accessDenied, path));
        }
    }
    std::string data;
    char buf[65536];
    while (true) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        // A signal interrupted the call before any byte arrived, so trying again loses nothing.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int32_t n = fileError(errno);
            ::close(fd);
            fail(n, fileErrorMessage(n, path));
        }
        if (got == 0) break;
        data.append(buf, static_cast<size_t>(got));
        // Counted as the data arrives, so the limit holds even for a file that grows or reports no
        // size. At most one buffer beyond the limit is held before the read is refused.
        if (data.size() > maxReadBytes) {
            ::close(fd);
            fail(ErrorNumber::outOfMemory);
        }
    }
    ::close(fd);
    return data;
}

// Reads the file, cuts a byte window from it, decodes that and optionally splits it. With 10
// bytes, from 3 to 5 gives start 2 and end 5, which is bytes 3, 4 and 5.
Descriptor OwnProcess::read(const Descriptor& event) {
    const std::string path = pathOfParameter(event, Keyword::directObject);
    const std::string data = readWhole(path);
    // from (1-based), to, for: a window of bytes.
    size_t start = 0, end = data.size();
    if (auto from = numberParameter(event, fourCC("rdfr"))) {
        if (*from < 1) fail(AEError::paramErr);
        start = static_cast<size_t>(*from) - 1;
    }
    if (auto to = numberParameter(event, fourCC("to  "))) {
        if (*to < 0) fail(AEError::paramErr);
        end = std::min(end, static_cast<size_t>(*to));
    }
    if (auto count = numberParameter(event, fourCC("nmwr"))) {
        if (*count < 0) fail(AEError::paramErr);
        // The count runs from start, so this must follow the handling of from. If both an end and
        // a count are given, the smaller end wins.
        end = std::min(end, start + static_cast<size_t>(*count));
    }
    // Starting at or beyond the end is an error, except that an empty file read from its beginning
    // gives empty text.
    if (start > data.size() || (start == data.size() && !data.empty()) || (data.empty() && start > 0))
        fail(ErrorNumber::endOfFile);
    // An end before the start gives empty text; without the test, end - start would wrap to a huge
    // length. The window may cut a multi-byte character, whose stray bytes are then replaced in
    // decoding.
    std::string window = start < end ? data.substr(start, end - start) : std::string();
    // Text is read as UTF-8; invalid bytes become U+FFFD.
    const std::string decoded =
        decodeUTF8(std::span(reinterpret_cast<const uint8_t*>(window.data()), window.size()));
    if (const Descriptor* delimiter = parameter(event, fourCC("deli"))) {
        std::vector<std::string> delimiters;
        if (delimiter->isList()) {
            // List items that have no text form are skipped.
            for (const auto& item : delimiter->items())
                if (auto t = Values::stringValue(item.value)) delimiters.push_back(*t);
        } else if (auto t = Values::stringValue(*delimiter)) {
            delimiters.push_back(*t);
        }
        Descriptor out = Descriptor::list();
        size_t at = 0;
        while (at <= decoded.size()) {
            size_t best = std::string::npos, width = 0;
            // The earliest match of any delimiter wins, and on a tie the one listed first. "a,b;c"
            // split at "," and ";" gives a, b and c, and "a,,b" gives an empty middle item.
            for (const auto& d : delimiters) {
                // An empty delimiter would match at once with width 0, and the loop would never
                // move on.
                if (d.empty()) continue;
                const size_t found = decoded.find(d, at);
                if (found < best) {
                    best = found;
                    width = d.size();
                }
            }
            if (best == std::string::npos) {
                // Text that ends in a delimiter gets no empty last item: "a," gives just "a".
                if (at < decoded.size()) out.append(Descriptor::text(decoded.substr(at)));
                break;
            }
            out.append(Descriptor::text(decoded.substr(at, best - at)));
            at = best + width;
        }
        return out;
    }
    return Descriptor::text(decoded);
}

// The size comes from lookAt, which also applies the closed test. The open that follows serves as
// a permission check and reads nothing.
Descriptor OwnProcess::endOfFile(const Descriptor& event) {
    const std::string path = pathOfParameter(event, Keyword::directObject);
    const struct stat st = lookAt(path);
    // Reading needs permission too: the sandbox may allow the lookup but not the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // When the direct open is denied but the service may supply the file, its length is found
        // by reading it whole, so the limit in readWhole applies.
        if (errno == EACCES && services_.readElsewhere)
            return Descriptor::integer(static_cast<int32_t>(readWhole(path).size()));
        const int32_t n = fileError(errno);
        fail(n, fileErrorMessage(n, path));
    }
    ::close(fd);
    const double size = static_cast<double>(st.st_size);
    return size <= INT32_MAX ? Descriptor::integer(static_cast<int32_t>(size)) : Descriptor::real(size);
}

// A seed takes effect before this draw and stays in force for later calls. Its sign and fraction
// are dropped, so -7.9 and 7 start the same sequence.
Descriptor OwnProcess::randomNumber(const Descriptor& event) {
    if (auto seed = numberParameter(event, fourCC("seed")))
        random_.seed(static_cast<uint64_t>(std::fabs(*seed)));
    const Descriptor* direct = parameter(event, Keyword::directObject);
    const Descriptor* from = parameter(event, fourCC("from"));
    const Descriptor* to = parameter(event, fourCC("to  "));
    double low = 0, high = 1;
    bool integers = false;
    // A direct number n sets the range 0 to n and overrides from and to. With no parameters at all
    // the result is a real between 0 and 1.
    if (direct) {
        auto n = numberParameter(event, Keyword::directObject);
        if (!n) fail(ErrorNumber::cantMakeInto);
        high = *n;
        integers = Values::isInteger(*direct);
    } else if (from || to) {
        low = numberParameter(event, fourCC("from")).value_or(0);
        high = numberParameter(event, fourCC("to  ")).value_or(1);
        // A missing bound doesn't prevent an integer result: "to 6" alone draws a whole number
        // from 0 to 6, both included.
        integers = (!from || Values::isInteger(*from)) && (!to || Values::isInteger(*to));
    }
    if (!std::isfinite(low) || !std::isfinite(high)) fail(AEError::paramErr);
    // The distributions require low not to exceed high. "from 5" alone has the default high of 1
    // and so becomes 1 to 5.
    if (low > high) std::swap(low, high);
    // Integer bounds that lie 2^32 or more apart fall through to a real result.
    if (integers && high - low < 4294967296.0) {
        std::uniform_int_distribution<int64_t> pick(static_cast<int64_t>(low), static_cast<int64_t>(high));
        return Descriptor::integer(static_cast<int32_t>(pick(random_)));
    }
    std::uniform_real_distribution<double> pick(low, high);
    return Descriptor::real(pick(random_));
}

// Ties depend on the mode: 2.5 gives 3 with "rdas", which rounds halves away from zero, but 2 by
// default, where nearbyint goes to the even neighbour under the usual rounding mode. An unknown
// mode acts like the default.
Descriptor OwnProcess::round(const Descriptor& event) {
    auto n = numberParameter(event, Keyword::directObject);
    if (!n) fail(ErrorNumber::cantMakeInto);
    const OSType mode = codeParameter(event, fourCC("dire")).value_or(fourCC("rdnr"));
    double r;
    if (mode == fourCC("rdup"))
        r = std::ceil(*n);
    else if (mode == fourCC("rddn"))
        r = std::floor(*n);
    else if (mode == fourCC("rdtz"))
        r = std::trunc(*n);
    else if (mode == fourCC("rdas"))
        r = std::round(*n);
    else
        r = std::nearbyint(*n);
    // Results outside 32 bits, and infinities, can't become an integer and stay real.
    if (std::isfinite(r) && r >= INT32_MIN && r <= INT32_MAX)
        return Descriptor::integer(static_cast<int32_t>(r));
    return Descriptor::real(r);
}

// Gives the 1-based position of the first match, or 0 if there is none. For "c" in "abc" the text
// before the match is "ab", two elements, so the answer is 3.
Descriptor OwnProcess::offset(const Descriptor& event) {
    auto of = textParameter(event, fourCC("psof"));
    auto in = textParameter(event, fourCC("psin"));
    if (!of || !in) fail(AEError::descNotFound);
    const size_t at = in->find(*of);
    // find reports a match at 0 for an empty search text, so that case is tested separately.
    if (at == std::string::npos || of->empty()) return Descriptor::integer(0);
    const std::vector<std::string> none;
    // Counts text elements before the match instead of using at, which is a byte offset and would
    // be too large after multi-byte characters.
    return Descriptor::integer(
        static_cast<int32_t>(Values::textElements(in->substr(0, at), fourCC("cha "), none).size() + 1));
}

Descriptor OwnProcess::systemInfo() {
    Descriptor info = Descriptor::record();
    // Zeroed first, so the fields read as empty strings if uname fails.
    struct utsname u {};
    uname(&u);
    info.put(fourCC("siav"), Descriptor::text("2.8"));
    info.put(fourCC("sisv"), Descriptor::text(u.release));
    const struct passwd* pw = getpwuid(getuid());
    // A user id may have no account entry, as in some containers; the names are then empty.
    info.put(fourCC("sisn"), Descriptor::text(pw && pw->pw_name ? pw->pw_name : ""));
    std::string longName = pw && pw->pw_gecos ? pw->pw_gecos : "";
    // The field may hold several comma-separated parts with the full name first. Without a comma,
    // find gives npos and the whole text is kept.
    longName = longName.substr(0, longName.find(','));
    info.put(fourCC("siln"), Descriptor::text(longName));
    info.put(fourCC("siid"), Descriptor::integer(static_cast<int32_t>(getuid())));
    info.put(fourCC("siul"), Descriptor::text("en_US"));
    info.put(fourCC("home"), Descriptor::text(services_.home));
    info.put(fourCC("sibv"), Descriptor::text(services_.startupVolume));
    info.put(fourCC("sicn"), Descriptor::text(u.nodename));
    info.put(fourCC("ldsa"), Descriptor::text(u.nodename));
    info.put(fourCC("sict"), Descriptor::text(u.machine));
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // Memory in MiB, or 0 when sysconf can't tell. Dividing the page count first keeps the product
    // small: 4194304 pages of 4096 bytes give 4096 * 4096 / 1024 = 16384.
    info.put(fourCC("sipm"), Descriptor::integer(pages > 0 && pageSize > 0
                                                     ? static_cast<int32_t>((pages / 1024) * pageSize / 1024)
                                                     : 0));
    return info;
}

}  // namespace corvane::Scripting
