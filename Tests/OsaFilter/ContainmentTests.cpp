// Events that carry items elsewhere, judged by the gate as a whole: what the
// carried items hold, where their names land, paths the gate cannot read,
// names read as display names, dangling links, and start items named by the
// direct parameter.

#include <gtest/gtest.h>

#include "AppleEvents/Flatten.h"
#include "Builders.h"
#include "FileFixtures.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/AliasFile.h"

namespace corvane {
namespace {

using namespace testing;

// The two middle values stand for the refusals that judge recognises by the opening words of the
// gate's message. Any other refusal falls into other, so a row that expects other proves the event
// was stopped but not for which reason.
enum class Verdict { passes, closedPlace, noWritePlace, other };

// Gives the verdict as words so that a failed comparison prints them instead of a bare number. The
// switch has no default, which lets a compiler warn about an enumerator added without a name here;
// the last return is reached only by a value outside the enumeration.
std::string_view describe(Verdict verdict) {
    switch (verdict) {
        case Verdict::passes:
            return "passes";
        case Verdict::closedPlace:
            return "closed place";
        case Verdict::noWritePlace:
            return "no-write place";
        case Verdict::other:
            return "other refusal";
    }
    return "?";
}

// Which of the request's closed lists a row runs with.
enum class Closed { all, writesOnly, trustedOnly };

// A home folder with secrets, start files and a work folder holding
// look-alikes of them.
struct Home {
    // Must stay declared before home: members are initialised in declaration order, and home is
    // filled by a call on tree.
    TempTree tree;
    std::string home = tree.folder("ann");

    // The body may call path() because home is already set by then. Several names exist twice,
    // once in a closed place and once under Work: .zshrc, for example, is both ann/.zshrc and
    // ann/Work/.zshrc. The copy under Work is open by itself, so a row that moves it can be
    // refused only for the place where its name would land.
    Home() {
        tree.file("ann/.ssh/id_rsa", "secret");
        // Puts a closed folder inside Library. Library is on no list itself, yet this makes it an
        // item that takes a closed place along when it is copied, renamed or deleted.
        tree.file("ann/Library/Keychains/login.keychain", "secret");
        tree.folder("ann/Library/LaunchAgents");
        // A plain folder for the rows that run with Closed::all, and the trusted folder for those
        // that run with Closed::trustedOnly.
        tree.folder("ann/Library/Old");
        tree.file("ann/.config/autostart/a.desktop");
        tree.file("ann/.zshrc");
        tree.file("ann/plan.txt", "secret");
        tree.file("ann/notes.txt");
        // The closed entry is this single file, not its folder, so a row that copies Documents
        // checks that the gate looks inside a folder for closed files as well as closed folders.
        tree.file("ann/Documents/passwords.txt", "secret");
        tree.file("ann/Documents/letter.txt");
        // Makes Private exist while new.txt and newfolder inside it do not, which is what leaves
        // the links below dangling in a folder that is really there.
        tree.file("ann/Private/old.txt", "secret");
        tree.file("ann/Work/LaunchAgents/evil.plist");
        tree.file("ann/Work/.zshrc");
        tree.file("ann/Work/Reports/report.txt");
        tree.folder("ann/Desktop");
        // An alias file, which is a different thing from the link on the next line. Rows reach
        // Library through it in both directions: as the original of a copied item and as the
        // folder a copy goes into.
        AliasFile::write(path("Desktop/lib-alias"), path("Library"));
        // Unlike the links further down, this one points at a folder that exists, so copying
        // LaunchAgents into it lands on Library/LaunchAgents.
        tree.link("ann/Work/lib-link", path("Library"));
        // Links whose targets do not exist yet.
        tree.link("ann/Work/Reports/link.txt", path("Private/new.txt"));
        // Needs two steps to resolve: hop.txt leads to link.txt, which leads to Private/new.txt.
        // Following one link alone would end at a path under Work, which is open.
        tree.link("ann/Work/Reports/hop.txt", path("Work/Reports/link.txt"));
        // Used in the middle of a path. Saving to folder-link/sub/new.txt means
        // Private/newfolder/sub/new.txt, so the link must be followed even though neither its
        // target nor the folders after it exist.
        tree.link("ann/Work/Reports/folder-link", path("Private/newfolder"));
        // The counterpart to link.txt: it dangles too, but its target is on no closed list, so a
        // row can show that dangling alone is no ground for refusal.
        tree.link("ann/Work/Reports/open-link.txt", path("Work/new.txt"));
        // The two links point at each other and never reach a real path. The row that saves
        // through them expects a refusal, so a place that cannot be worked out counts as closed.
        tree.link("ann/Work/loop-a", path("Work/loop-b"));
        tree.link("ann/Work/loop-b", path("Work/loop-a"));
    }

    // Joins with one slash, so relative is given without a leading one. Nothing is looked up,
    // which is why it also serves for targets that do not exist.
    std::string path(std::string_view relative) const { return home + "/" + std::string(relative); }

    // Builds a new gate for each call, because a gate keeps its refusals and merged() reports on
    // all of them; a shared gate would let one row's refusal colour the next row's message. The
    // event goes through the same byte form as a real request, and the verdict is read back from
    // the answer letter and the message.
    Verdict judge(const Descriptor& event, Closed closed) const {
        // With writesOnly both flags are false, which leaves closedWrites as the only filled list.
        // With all, the read, write and file lists are filled but trustedFolders stays empty; with
        // trustedOnly it is the reverse.
        const bool all = closed == Closed::all;
        const bool trustedOnly = closed == Closed::trustedOnly;
        // The deliver function reports success without touching the reply or any application, so
        // an event that gets past the checks is answered with 'S' and no file changes. home is set
        // to the temporary home, which ties specifiers such as the home property to this tree and
        // not to the home of whoever runs the tests.
        EventGate gate(EventGate::Settings{
            .policy = {},
            .deliver = [](const Descriptor&, Descriptor&, int32_t, long) { return AEError::noErr; },
            .readOnly = false,
            .screenOn = false,
            .closedReads =
                all ? std::vector<std::string>{path(".ssh"), path("Library/Keychains"), path("Private")}
                    : std::vector<std::string>{},
            .closedWrites = trustedOnly ? std::vector<std::string>{}
                                        : std::vector<std::string>{path("Library/LaunchAgents"),
                                                                   path(".zshrc"), path(".config/autostart")},
            .closedFiles = all ? std::vector<std::string>{path("Documents/passwords.txt"), path("plan.txt")}
                               : std::vector<std::string>{},
            .grantedFolders = {},
            .home = home,
            .isSandboxed = [](const std::string&) { return false; },
            .open = {},
            .onWait = {},
            .documentWait = {},
            .runningApplication = {},
            .workspace = nullptr,
            .trustedFolders =
                trustedOnly ? std::vector<std::string>{path("Library/Old")} : std::vector<std::string>{},
        });
        // The request body is two numbers followed by the flattened event, in the order that
        // eventBody uses in the EventGate tests. The gate refuses a body that does not follow this
        // layout, and every row would then come out as other.
        Bytes body;
        appendNumber(body, 3);
        appendNumber(body, -1);
        auto flat = flatten(event);
        body.insert(body.end(), flat->begin(), flat->end());
        if (gate.answer('E', body, 4321).first == 'S') return Verdict::passes;
        // The answer merged in is empty, so whatever message comes back was written by the gate. A
        // missing message becomes empty text, matches neither opening below and ends as other.
        const std::string message = gate.merged(ScriptAnswer{}).message.value_or("");
        // Only the opening words are compared, since the gate can add further sentences. If these
        // openings are reworded in the gate they must change here too, or the affected rows turn
        // into "other refusal".
        if (message.starts_with("This place holds passwords or keys")) return Verdict::closedPlace;
        if (message.starts_with("This place starts programs by itself")) return Verdict::noWritePlace;
        return Verdict::other;
    }
};

Descriptor finder(std::string_view id, Descriptor direct) {
    return with(makeEvent("core", id), "----", std::move(direct));
}
// The item goes in the direct parameter and the destination in insh. These are judged separately:
// the item for what it holds, the destination for what the item's name becomes inside it.
Descriptor duplicate(Descriptor items, Descriptor to) {
    return with(finder("clon", std::move(items)), "insh", std::move(to));
}
Descriptor move(Descriptor items, Descriptor to) {
    return with(finder("move", std::move(items)), "insh", std::move(to));
}
// Adds the replace flag to a finished event, so the same copy or move can be tried with and
// without it.
Descriptor replacing(Descriptor event) {
    return with(std::move(event), "alrp", Descriptor::boolean(true));
}
// A rename is a set event on the item's name property, with the new name in data. The gate has to
// combine the two: renaming Library/Old to LaunchAgents yields Library/LaunchAgents, which is
// closed to writes although neither the folder Old nor the bare name is.
Descriptor rename(Descriptor item, std::string_view name) {
    return with(finder("setd", property("pnam", std::move(item))), "data", Descriptor::text(name));
}
// Leaves the new item without a name or an original. Rows add these through prdt or the "to  "
// parameter, and it is those additions that turn an allowed make into a refused one.
Descriptor makeAt(std::string_view kind, Descriptor at) {
    return with(with(makeEvent("core", "crel"), "kocl", typeCode(kind)), "insh", std::move(at));
}
// Events for an application that handles documents, where a long text may be content and not a
// path.
Descriptor textEdit(std::string_view cls, std::string_view id) {
    return makeEvent(cls, id, "com.apple.TextEdit");
}
// The destination is carried by kfil alone; the direct parameter is just the first document and
// says nothing about a place.
Descriptor saveIn(const std::string& path) {
    return with(with(textEdit("core", "save"), "----", indexed("docu", 1)), "kfil", fileURLFor(path));
}
// Builds an insertion location from an object and a position beside or inside it. The position
// changes which folder is meant: "befo" with Library/Old puts the item in Library, not in Old.
Descriptor location(std::string_view position, Descriptor object) {
    Descriptor at = Descriptor::record(fourCC("insl"));
    at.put(fourCC("kobj"), std::move(object));
    at.put(fourCC("kpos"), Descriptor::code(DescType::enumerated, fourCC(position)));
    return at;
}
// Puts the class, or a specifier of it, in the direct parameter instead of kocl, where makeAt has
// it. The other parameters stay the same for every caller, so the difference between a refused and
// a passing row comes from the class alone.
Descriptor systemEventsMake(Descriptor direct) {
    Descriptor event = makeEvent("core", "crel", "com.apple.systemevents");
    event = with(std::move(event), "----", std::move(direct));
    event = with(std::move(event), "insh", location("end ", Descriptor()));
    return with(std::move(event), "prdt", makeRecord({{"ppth", Descriptor::text("/Applications/X.app")}}));
}

struct Row {
    std::string what;
    Descriptor event;
    Verdict expected;
    // Rows that leave this out run with the read, write and file lists filled, but without a
    // trusted folder.
    Closed closed = Closed::all;
};

// One Home serves every row, because the stub delivery changes nothing on disk and judge starts a
// new gate each time. Rows can therefore be added or reordered freely.
TEST(Containment, TheGateJudgesWhatEventsCarryAndWhereTheyLand) {
    Home h;
    const Descriptor home = property("home");
    const Descriptor work = named("cfol", "Work", home);
    const Descriptor library = named("cfol", "Library", home);
    const Descriptor desktop = property("desk");
    // The 1100 extra slashes push the text past 1024 bytes without changing its meaning, since a
    // run of slashes counts as one in a POSIX path. It still names .ssh/id_rsa in the home folder,
    // so letting it through unread would miss a closed file.
    const std::string longPath = h.home + "/" + std::string(1100, '/') + ".ssh/id_rsa";
    // Text that is longer than the path limit and full of path-like pieces, but is not a path. The
    // sentence has 41 characters, so the loop stops after 74 rounds at 3034. Rows use it to check
    // that the refusal of unreadable long paths does not reach document text or web addresses.
    const std::string prose = [] {
        std::string text;
        while (text.size() < 3000) text += "Sales went up/down: see ~/Work and /tmp. ";
        return text;
    }();

    // When an item touches both kinds of closed place, the expected verdict is the closed place:
    // Library holds Keychains and LaunchAgents, and deleting it gives closedPlace. Rows with
    // writesOnly empty the read lists so that the write rule shows by itself. There copying
    // .config passes, because the autostart folder stays where it is, while moving, renaming or
    // deleting it is refused. Work/LaunchAgents copied into Library is the landing case: the item
    // holds nothing closed, but its name joined to the destination gives Library/LaunchAgents.
    const Row rows[] = {
        // Items that hold a closed place take it along.
        {"duplicate home to POSIX file /tmp/out", duplicate(home, fileURLFor(h.tree.path("out"))),
         Verdict::closedPlace},
        {"duplicate Documents (passwords.txt inside) to Work",
         duplicate(named("cfol", "Documents", home), work), Verdict::closedPlace},
        {"rename Library (Keychains inside)", rename(library, "L2"), Verdict::closedPlace},
        {"move home", finder("move", home), Verdict::closedPlace},
        {"delete Library", finder("delo", library), Verdict::closedPlace},
        {"entire contents of home", duplicate(property("ects", home), work), Verdict::closedPlace},
        {"a list with one such item",
         duplicate(makeList({named("file", "report.txt", named("cfol", "Reports", work)), library}), desktop),
         Verdict::closedPlace},
        {"the item as path text", duplicate(Descriptor::text("~/Library"), work), Verdict::closedPlace},
        {"the item through an alias file",
         duplicate(property("orig", named("alia", "lib-alias", desktop)), work), Verdict::closedPlace},
        {"make an alias to Library", with(makeAt("alia", desktop), "to  ", library), Verdict::closedPlace},
        {"make an alias whose original item is home",
         with(makeAt("alia", desktop), "prdt", makeRecord({{"orig", home}})), Verdict::closedPlace},
        {"an item whose place cannot be told", duplicate(property("sele"), work), Verdict::closedPlace},
        {"the tell target as subject", withAttribute(makeEvent("core", "delo"), "subj", library),
         Verdict::closedPlace},
        {"rename the tell target",
         withAttribute(with(finder("setd", property("pnam")), "data", Descriptor::text("L2")), "subj",
                       library),
         Verdict::closedPlace},
        {"set all properties, the name among them",
         with(finder("setd", property("pALL", library)), "data",
              makeRecord({{"pnam", Descriptor::text("L2")}})),
         Verdict::closedPlace},
        {"rename a file to a closed file's backup name",
         rename(named("file", "notes.txt", home), "plan.txt.old"), Verdict::closedPlace},
        {"copy my own keys over ~/.ssh", replacing(duplicate(named("cfol", ".ssh", work), home)),
         Verdict::closedPlace},
        {"names unknown, into a folder whose own items are closed",
         duplicate(every("file", named("cfol", "Reports", work)), home), Verdict::closedPlace},
        {"a folder named Library put over the one that holds Keychains, replacing",
         replacing(duplicate(named("cfol", "Library", work), home)), Verdict::closedPlace},
        {"the same moved", replacing(move(named("cfol", "Library", work), home)), Verdict::closedPlace},
        {"get name of home", finder("getd", property("pnam", home)), Verdict::passes},
        {"count items of home", finder("cnte", home), Verdict::passes},
        {"duplicate Reports to the desktop", duplicate(named("cfol", "Reports", work), desktop),
         Verdict::passes},
        {"names unknown, into a folder that holds no place of its own",
         duplicate(every("file", named("cfol", "Reports", work)), desktop), Verdict::passes},
        {"rename a plain file", rename(named("file", "report.txt", named("cfol", "Reports", work)), "r2.txt"),
         Verdict::passes},
        {"make a plain folder in home", makeAt("cfol", home), Verdict::passes},

        // Places closed to writes: the name landing in them, and moving what holds them.
        {"LaunchAgents of Work copied into Library, replacing",
         replacing(duplicate(named("cfol", "LaunchAgents", work), library)), Verdict::noWritePlace},
        {"the same without replacing", duplicate(named("cfol", "LaunchAgents", work), library),
         Verdict::noWritePlace},
        {".zshrc of Work moved into home", move(named("file", ".zshrc", work), home), Verdict::noWritePlace},
        {"a folder made in Library named LaunchAgents",
         with(makeAt("cfol", library), "prdt", makeRecord({{"pnam", Descriptor::text("LaunchAgents")}})),
         Verdict::noWritePlace},
        {"an alias made in Library to Work's LaunchAgents",
         with(makeAt("alia", library), "to  ", named("cfol", "LaunchAgents", work)), Verdict::noWritePlace},
        {"a folder in Library renamed LaunchAgents", rename(named("cfol", "Old", library), "LaunchAgents"),
         Verdict::noWritePlace},
        {"a file set as its container into Library",
         with(finder("setd", property("ctnr", named("cfol", "LaunchAgents", work))), "data", library),
         Verdict::noWritePlace},
        {"into a link to Library",
         duplicate(named("cfol", "LaunchAgents", work), named("cfol", "lib-link", work)),
         Verdict::noWritePlace},
        {"into an alias file of Library",
         duplicate(named("cfol", "LaunchAgents", work), named("alia", "lib-alias", desktop)),
         Verdict::noWritePlace},
        {"before an item of Library",
         duplicate(named("cfol", "LaunchAgents", work), location("befo", named("cfol", "Old", library))),
         Verdict::noWritePlace},
        {"renamed to a path", rename(named("file", "notes.txt", home), "Library/LaunchAgents"),
         Verdict::noWritePlace},
        {"a name given by name only, into an unknown place",
         move(named("cfol", "LaunchAgents", work), property("pins")), Verdict::noWritePlace},
        {"duplicate .config (autostart inside)", duplicate(named("cfol", ".config", home), work),
         Verdict::passes, Closed::writesOnly},
        {"move .config", move(named("cfol", ".config", home), work), Verdict::noWritePlace,
         Closed::writesOnly},

        // The desktop's trusted state (here ~/Library/Old): read like any folder, changed by nothing.
        {"every file of home, which holds it", finder("getd", property("pnam", every("file", home))),
         Verdict::passes, Closed::trustedOnly},
        {"it, asked about", finder("getd", property("pnam", named("cfol", "Old", library))), Verdict::passes,
         Closed::trustedOnly},
        {"a copy of what holds it", duplicate(library, work), Verdict::passes, Closed::trustedOnly},
        {"it, deleted", finder("delo", named("cfol", "Old", library)), Verdict::noWritePlace,
         Closed::trustedOnly},
        {"a file copied into it", duplicate(named("file", "report.txt", work), named("cfol", "Old", library)),
         Verdict::noWritePlace, Closed::trustedOnly},
        {"what holds it, renamed", rename(library, "L2"), Verdict::noWritePlace, Closed::trustedOnly},
        {"delete .config", finder("delo", named("cfol", ".config", home)), Verdict::noWritePlace,
         Closed::writesOnly},
        {"rename .config", rename(named("cfol", ".config", home), "c2"), Verdict::noWritePlace,
         Closed::writesOnly},

        // Text the gate cannot read as a path, where a file is taken.
        {"a path text over 1024 bytes", duplicate(Descriptor::text(longPath), work), Verdict::closedPlace},
        {"the same with only places closed to writes", duplicate(Descriptor::text(longPath), work),
         Verdict::noWritePlace, Closed::writesOnly},
        {"a path text that is not UTF-8",
         with(textEdit("aevt", "odoc"), "----", Descriptor(DescType::utf8Text, "/Users/\xff/.ssh/id_rsa")),
         Verdict::closedPlace},
        {"a long destination text",
         duplicate(named("file", "report.txt", named("cfol", "Reports", work)), Descriptor::text(longPath)),
         Verdict::closedPlace},
        {"a folder by name in a long text",
         duplicate(named("file", "id_rsa", Descriptor::text(longPath)), work), Verdict::closedPlace},
        {"a long file URL to open",
         with(makeEvent("GURL", "GURL", "com.apple.Safari"), "----", Descriptor::text("file://" + longPath)),
         Verdict::closedPlace},
        {"a long web address to open",
         with(makeEvent("GURL", "GURL", "com.apple.Safari"), "----",
              Descriptor::text("https://example.com/" + prose)),
         Verdict::passes},
        {"long prose set as a document's text",
         with(with(textEdit("core", "setd"), "----", property("ctxt", indexed("docu", 1))), "data",
              Descriptor::text(prose)),
         Verdict::passes},
        {"long prose as a new document's text",
         with(with(textEdit("core", "crel"), "kocl", typeCode("docu")), "prdt",
              makeRecord({{"ctxt", Descriptor::text(prose)}})),
         Verdict::passes},

        // A "/" in a name given by name is a ":" of the file-system name.
        {"file plan.txt/bak of home is plan.txt:bak beside plan.txt",
         duplicate(named("file", "plan.txt/bak", home), work), Verdict::closedPlace},
        {"file plan.txt:bak of home is plan.txt/bak", duplicate(named("file", "plan.txt:bak", home), work),
         Verdict::passes},

        // Dangling links: what a write through them would create.
        {"save through a dangling link into Private", saveIn(h.path("Work/Reports/link.txt")),
         Verdict::closedPlace},
        {"save through a chain of links", saveIn(h.path("Work/Reports/hop.txt")), Verdict::closedPlace},
        {"a dangling link among the missing folders", saveIn(h.path("Work/Reports/folder-link/sub/new.txt")),
         Verdict::closedPlace},
        {"links that loop", saveIn(h.path("Work/loop-a")), Verdict::closedPlace},
        {"a dangling link to an open place", saveIn(h.path("Work/Reports/open-link.txt")), Verdict::passes},

        // Start items named in the direct parameter.
        {"make login item without new", systemEventsMake(typeCode("logi")), Verdict::other},
        {"make a login item specifier", systemEventsMake(every("logi")), Verdict::other},
        {"a direct login item beside another kocl",
         with(systemEventsMake(typeCode("logi")), "kocl", typeCode("cfol")), Verdict::other},
        {"a direct folder class", systemEventsMake(typeCode("cfol")), Verdict::passes},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists every wrong row, each
    // labelled with its what text.
    for (const auto& row : rows)
        EXPECT_EQ(describe(h.judge(row.event, row.closed)), describe(row.expected)) << row.what;
}

}  // namespace
}  // namespace corvane
