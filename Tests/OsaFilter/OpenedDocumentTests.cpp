/*
 * Checks how OpenedDocument turns a request to open files into a reply that names the opened
 * documents, with a FakeEditor answering its questions. Opening::open tells the editor of the
 * files and then runs OpenedDocument::answer, whose callback hands each question to
 * FakeEditor::ask. The returned bytes go through seen(), which splits them into a status and an
 * optional flattened reply, and nameOf() reads a name out of a specifier. The editor counts the
 * questions it gets, and the tests use that count to tell a key that was dropped, a wait, and an
 * early end apart.
 */
#include <gtest/gtest.h>

#include "FakeDesktop.h"
#include "FileFixtures.h"
#include "OsaFilter/OpenedDocument.h"

namespace corvane {
namespace {

using namespace testing;
using Lists = FakeEditor::Lists;

// What the script sees: the status, and the names of the documents in the
// reply or its error message.
struct Seen {
    OSStatus status = 0;
    bool hasReply = false;
    std::vector<std::string> documents;
    std::string error;
};

// Accepts one shape: class docu, chosen by name, in a null container, which stands for the
// application itself. The checks are EXPECT because ASSERT returns no value and so cannot be used
// in a function that returns a string.
std::string nameOf(const Descriptor& specifier) {
    EXPECT_EQ(specifier.type(), DescType::objectSpecifier);
    EXPECT_EQ(*dataAs<OSType>(*specifier.get(SpecifierKey::want)), fourCC("docu"));
    EXPECT_EQ(*dataAs<OSType>(*specifier.get(SpecifierKey::form)), KeyForm::name);
    EXPECT_TRUE(specifier.find(SpecifierKey::from)->isNull());
    const Descriptor* key = specifier.find(SpecifierKey::seld);
    EXPECT_EQ(key->type(), DescType::unicodeText);
    return *textOf(*key);
}

// The body starts with a four-byte status. A body of exactly four bytes carries no reply, so
// hasReply stays false; in a longer one the flattened reply starts at offset 4.
Seen seen(const Bytes& body) {
    Seen s;
    s.status = *number(body, 0);
    if (body.size() == 4) return s;
    auto reply = unflattened(std::span<const uint8_t>(body).subspan(4));
    EXPECT_TRUE(reply);
    s.hasReply = true;
    if (auto message = reply->get(Keyword::errorString)) {
        // The error number travels inside the reply, apart from the status in front, which can be
        // 0 while the reply holds an error.
        EXPECT_EQ(*dataAs<int32_t>(*reply->get(Keyword::errorNumber, DescType::sInt32)), -10000);
        s.error = *textOf(*message);
    }
    if (const Descriptor* direct = reply->find(Keyword::directObject)) {
        // The direct object may be one specifier or a list of them. Both end in the same vector,
        // so the tests compare names without regard to the form.
        if (direct->isList())
            for (const auto& item : direct->items()) s.documents.push_back(nameOf(item.value));
        else
            s.documents.push_back(nameOf(*direct));
    }
    return s;
}

// Holds the address that the questions are sent to, but no file list: the files reach
// OpenedDocument::answer separately, as URLs.
Descriptor openEvent() {
    return Descriptor::appleEvent(fourCC("aevt"), fourCC("odoc"), Descriptor::bundleId("com.example.editor"));
}

// Each scenario makes its own Opening, so the question count and the listed documents start
// afresh.
struct Opening {
    TempTree tree;
    FakeEditor editor;

    // The deadline is in seconds and short by default, so a case that waits for nothing costs 0.3
    // seconds.
    Seen open(const std::vector<std::string>& paths, double seconds = 0.3, double step = 0.01) {
        std::vector<std::string> urls;
        for (const auto& path : paths) urls.push_back(fileURLText(path));
        // The editor has to hear of the files first, since answer() asks its questions before it
        // returns.
        editor.open(urls);
        return seen(OpenedDocument::answer(urls, openEvent(), "Editor", seconds, step,
                                           [this](const Bytes& request) { return editor.ask(request); }));
    }
};

TEST(OpenedDocument, NamesTheDocumentByWhatTheEditorLists) {
    // The document other.txt is open as well, so the answer has to pick the right one in each of
    // the three ways of listing, not just take the first.
    const std::pair<Lists, const char*> rows[] = {
        {Lists::byPath, "by path"}, {Lists::byFile, "by file"}, {Lists::byNameOnly, "only by name"}};
    for (const auto& [lists, what] : rows) {
        Opening o;
        o.editor.lists = lists;
        o.editor.documents = {o.tree.file("other.txt")};
        const Seen s = o.open({o.tree.file("plan.txt")});
        EXPECT_EQ(s.status, 0) << what;
        EXPECT_EQ(s.documents, std::vector<std::string>{"plan.txt"}) << what;
        EXPECT_EQ(s.error, "") << what;
    }
}

TEST(OpenedDocument, AnUnusableKeyIsDroppedAtOnce) {
    Opening o;
    o.editor.lists = Lists::byNameOnly;
    // Asking again for path or file until the deadline would show in the count: 0.3 seconds in
    // steps of 0.01 leave room for about thirty questions.
    const Seen s = o.open({o.tree.file("plan.txt")});
    // One question each for path and file, one for the name that matches.
    EXPECT_EQ(o.editor.questions, 3);
    EXPECT_EQ(s.documents, std::vector<std::string>{"plan.txt"});
}

TEST(OpenedDocument, NamesMatchWithoutExtensionAndInAnyCase) {
    // The expected name is the editor's spelling, not the file's, because the specifier has to be
    // understood by the editor: a file plan.txt listed as "Plan" is answered as "Plan".
    const char* listed[] = {"plan", "PLAN.TXT", "Plan"};
    for (const char* name : listed) {
        Opening o;
        o.editor.lists = Lists::byNameOnly;
        const std::string path = o.tree.file("plan.txt");
        o.editor.names[path] = name;
        EXPECT_EQ(o.open({path}).documents, std::vector<std::string>{name}) << name;
    }
}

TEST(OpenedDocument, PathsMatchThroughLinksAndLetterCase) {
    Opening o;
    const std::string real = o.tree.file("Docs/plan.txt");
    o.tree.link("Shortcut", o.tree.path("Docs"));
    o.editor.lists = Lists::byPath;
    // This path differs from the opened one twice: in the folder, which is a link to Docs, and in
    // the letter case of the file name.
    o.editor.documents = {o.tree.path("Shortcut/PLAN.txt")};
    o.editor.names[o.tree.path("Shortcut/PLAN.txt")] = "plan.txt";
    // The file is opened by its real path; the editor lists it through the link.
    std::vector<std::string> urls{fileURLText(real)};
    // Calls answer() directly because Opening::open would also tell the editor to open the real
    // path, and the match has to come from the path listed through the link.
    const Seen s = seen(OpenedDocument::answer(urls, openEvent(), "Editor", 0.3, 0.01,
                                               [&](const Bytes& request) { return o.editor.ask(request); }));
    EXPECT_EQ(s.documents, std::vector<std::string>{"plan.txt"});
}

TEST(OpenedDocument, WaitsUntilTheDocumentShowsUp) {
    Opening o;
    o.editor.documents = {o.tree.file("other.txt")};
    // The document stays hidden for three questions, so the fourth is the first that can find it.
    o.editor.showAfter = 3;
    const Seen s = o.open({o.tree.file("plan.txt")}, 2.0, 0.01);
    EXPECT_EQ(s.documents, std::vector<std::string>{"plan.txt"});
    EXPECT_EQ(o.editor.questions, 4 + 1);  // four by path, then one by name
}

TEST(OpenedDocument, TwoFilesGiveTwoDocumentsInTheOrderOpened) {
    Opening o;
    // The files are opened against the alphabet, so a sorted answer would fail.
    const std::string b = o.tree.file("b.txt"), a = o.tree.file("a.txt");
    const Seen s = o.open({b, a});
    EXPECT_EQ(s.documents, (std::vector<std::string>{"b.txt", "a.txt"}));
}

TEST(OpenedDocument, ADocumentThatNeverOpensEndsWithAMessage) {
    Opening o;
    o.editor.documents = {o.tree.file("other.txt")};
    // Far more questions than one second in steps of 0.05 allows, which is about twenty.
    o.editor.showAfter = 1000000;
    const auto started = std::chrono::steady_clock::now();
    const Seen s = o.open({o.tree.file("plan.txt")}, 1.0, 0.05);
    // Only a lower bound is checked: giving up early is an error, while a slow machine may take
    // longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(s.status, 0);
    // The editor did list other.txt, so it is known to list its documents and the missing one can
    // be reported. Where nothing was ever listed, the tests further down expect no reply at all.
    EXPECT_EQ(s.error, "Editor did not open \"plan.txt\" within 1 seconds.");
}

TEST(OpenedDocument, TheSameNameTwiceCannotBeNamed) {
    Opening o;
    // Same name in another folder: the paths differ, so the opened file is found, but a specifier
    // by name would fit both documents.
    const std::string other = o.tree.file("old/plan.txt");
    o.editor.documents = {other};
    const Seen s = o.open({o.tree.file("plan.txt")});
    EXPECT_EQ(s.error,
              "Editor opened \"plan.txt\", but another open document has the same name \"plan.txt\", so the "
              "script cannot name it.");
}

TEST(OpenedDocument, AutomationNotAllowedAnswersAtOnce) {
    // Either status ends the asking after one question, although the deadline is 5 seconds away,
    // and is passed on as the status of a body without a reply.
    for (const OSStatus refused : {-1743, -1744}) {
        Opening o;
        o.editor.queryStatus = refused;
        const Seen s = o.open({o.tree.file("plan.txt")}, 5.0);
        EXPECT_EQ(s.status, refused);
        EXPECT_FALSE(s.hasReply);
        EXPECT_EQ(o.editor.questions, 1);
    }
}

TEST(OpenedDocument, OtherErrorsAreAskedAgainUntilTheDeadline) {
    Opening o;
    // Unlike the two refusals above, this status does not end the asking. About ten steps fit into
    // the deadline; the test asks for more than two questions only, to allow for a slow machine.
    o.editor.queryStatus = -600;
    const Seen s = o.open({o.tree.file("plan.txt")}, 0.2, 0.02);
    EXPECT_GT(o.editor.questions, 2);
    EXPECT_EQ(s.status, 0);
    EXPECT_FALSE(s.hasReply);  // nothing was ever listed
}

TEST(OpenedDocument, AnEditorWithoutDocumentsAnswersNothing) {
    Opening o;
    o.editor.lists = Lists::nothing;
    const Seen s = o.open({o.tree.file("plan.txt")}, 5.0);
    EXPECT_EQ(s.status, 0);
    EXPECT_FALSE(s.hasReply);
    // One question each for path, file and name; with all three keys dropped nothing is left to
    // ask, so the 5 seconds are not waited out.
    EXPECT_EQ(o.editor.questions, 3);
}

TEST(OpenedDocument, AQuestionTheGateWillNotSendIsRefusal) {
    // A callback result of nullopt means that the question was not sent. It is answered with the
    // same status as automation that is not allowed.
    const Bytes body = OpenedDocument::answer({fileURLText("/tmp/a.txt")}, openEvent(), "Editor", 5.0, 0.01,
                                              [](const Bytes&) { return std::nullopt; });
    EXPECT_EQ(seen(body).status, -1743);
    EXPECT_FALSE(seen(body).hasReply);
}

TEST(OpenedDocument, TheQuestionAsksAPropertyOfEveryDocument) {
    const auto body = OpenedDocument::query(OpenedDocument::fileKey, openEvent());
    ASSERT_TRUE(body);
    // Two four-byte numbers come before the flattened event, so it starts at offset 8 here and not
    // at 4 as in the body that seen() reads.
    EXPECT_EQ(*number(*body, 0), 0x13);
    EXPECT_EQ(*number(*body, 4), 60);
    auto event = unflattened(std::span<const uint8_t>(*body).subspan(8));
    ASSERT_TRUE(event);
    EXPECT_EQ(*code(*event, Keyword::eventClass), fourCC("core"));
    EXPECT_EQ(*code(*event, Keyword::eventId), fourCC("getd"));
    EXPECT_EQ(*event->attribute(Keyword::address), Descriptor::bundleId("com.example.editor"));
    // Reads as "file of every document": the ordinal "all" covers the documents in one question,
    // and the null container stands for the addressed application.
    const Descriptor property =
        makeObjectSpecifier(DescType::property,
                            makeObjectSpecifier(fourCC("docu"), Descriptor(), KeyForm::index,
                                                Descriptor::code(DescType::absoluteOrdinal, Ordinal::all)),
                            KeyForm::property, Descriptor::code(DescType::type, fourCC("file")));
    EXPECT_EQ(*event->get(Keyword::directObject), property);

    // Without an address there is nobody to ask.
    EXPECT_FALSE(OpenedDocument::query(OpenedDocument::fileKey, Descriptor::bareEvent()));
}

}  // namespace
}  // namespace corvane
