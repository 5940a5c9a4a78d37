#include <gtest/gtest.h>

#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Terminology.h"
#include "Support.h"

namespace corvane::Scripting {
namespace {

using Testing::Harness;

// Writes aete resources: big-endian numbers, Pascal strings, even alignment.
class AeteWriter {
  public:
    AeteWriter& u16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    AeteWriter& code(std::string_view c) {
        for (char ch : c) bytes.push_back(static_cast<uint8_t>(ch));
        return *this;
    }
    AeteWriter& str(std::string_view s) {
        bytes.push_back(static_cast<uint8_t>(s.size()));
        for (char ch : s) bytes.push_back(static_cast<uint8_t>(ch));
        return *this;
    }
    AeteWriter& align() {
        if (bytes.size() % 2) bytes.push_back(0);
        return *this;
    }
    Bytes bytes;
};

// One suite: the command "archive" (Note/arch, parameter "to" 'dest'), the
// class "note"/"notes" with the property "title", and a constant.
Bytes notesTerminology() {
    AeteWriter w;
    w.u16(0x0100).u16(0).u16(0).u16(1);
    w.str("Notes Suite").str("").align().code("Note").u16(1).u16(1);
    w.u16(1);  // events
    w.str("archive").str("").align().code("Note").code("arch").code("null").str("").align().u16(0);
    w.code("obj ").str("").align().u16(0);
    w.u16(1).str("to").align().code("dest").code("obj ").str("").align().u16(0);
    w.u16(2);  // classes
    w.str("note").align().code("NOTE").str("").align();
    w.u16(2).str("title").align().code("ntit").code("utxt").str("").align().u16(0);
    w.str("").align().code("c@#^").code("cobj").str("").align().u16(0);
    w.u16(0);
    w.str("notes").align().code("NOTE").str("").align().u16(0).u16(0);
    w.u16(0);  // comparisons
    w.u16(1).code("enum").u16(1).str("pinned").align().code("Pin ").str("").align();
    return w.bytes;
}

TEST(Terminology, ReadsAeteResources) {
    const Bytes aete = notesTerminology();
    auto dictionary = Terminology::fromAete({std::span<const uint8_t>(aete)}, "Notes");
    ASSERT_NE(dictionary, nullptr);
    const CommandTerm* archive = dictionary->command(fourCC("Note"), fourCC("arch"));
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->name, "archive");
    ASSERT_EQ(archive->parameters.size(), 1u);
    EXPECT_EQ(archive->parameters[0].key, fourCC("dest"));
    ASSERT_NE(dictionary->classNamed(fourCC("NOTE")), nullptr);
    EXPECT_EQ(dictionary->classNamed(fourCC("NOTE"))->plural, "notes");
    EXPECT_EQ(dictionary->property(fourCC("ntit"))->name, "title");
    EXPECT_EQ(dictionary->property(fourCC("c@#^")), nullptr);
    EXPECT_EQ(dictionary->constant(fourCC("Pin "))->name, "pinned");

    // Every truncation of it is refused, never read past its end.
    for (size_t n = 0; n < aete.size(); ++n)
        EXPECT_EQ(Terminology::fromAete({std::span<const uint8_t>(aete.data(), n)}, "Notes"), nullptr) << n;
}

TEST(Terminology, FetchedTermsCompileTheTellBlock) {
    Harness h;
    const Bytes aete = notesTerminology();
    h.recorder.answer = [&](const Descriptor& event, Descriptor& reply) -> int16_t {
        if (*dataAs<OSType>(*event.attribute(Keyword::eventId)) == fourCC("gdte")) {
            Descriptor list = Descriptor::list();
            list.append(Descriptor(fourCC("aete"), std::span<const uint8_t>(aete)));
            reply = Testing::replyWith(list);
        }
        return 0;
    };
    auto r = h.run(
        "tell application \"Notes\"\n  archive (every note whose title contains \"old\") to note 1\n"
        "  get title of notes\nend tell");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(h.recorder.events.size(), 3u);
    EXPECT_EQ(h.recorder.events[0].code(), "ascrgdte");
    EXPECT_EQ(h.recorder.events[1].code(), "Notearch");
    EXPECT_EQ(*h.recorder.events[1].parameter("dest"),
              makeObjectSpecifier(fourCC("NOTE"), Descriptor(), KeyForm::index, Descriptor::integer(1)));
    EXPECT_EQ(h.recorder.events[2].code(), "coregetd");
}

TEST(Terminology, BuiltInApplicationNames) {
    struct Case {
        std::string name;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"Finder", "com.apple.finder"},
        {"finder", "com.apple.finder"},
        {"System Events", "com.apple.systemevents"},
        {"TextEdit.app", "com.apple.TextEdit"},
        {"Terminal", "com.apple.Terminal"},
        {"Script Editor", "com.apple.ScriptEditor2"},
        {"Shortcuts", "com.apple.shortcuts"},
        {"Automator", "com.apple.Automator"},
        {"iTerm2", "com.googlecode.iterm2"},
        {"No Such App", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Terminology::builtInApplicationId(c.name), c.id) << c.name;
    EXPECT_NE(Terminology::application("COM.APPLE.FINDER"), nullptr);
    EXPECT_EQ(Terminology::application("com.apple.Safari"), nullptr);
}

TEST(Terminology, TheDesktopsRegistrationsComeFirst) {
    Services services = Harness::runningServices();
    services.findApplication = [](std::string_view name) -> std::optional<std::string> {
        if (name == "Finder") return "org.example.finder";
        if (name == "Editor") return "org.example.editor";
        return std::nullopt;
    };
    Harness h(services);
    ASSERT_TRUE(
        h.run("tell application \"Editor\" to \xC2\xAB"
              "event aevtquit\xC2\xBB\ntell application \"Finder\" to quit"));
    ASSERT_GE(h.recorder.events.size(), 2u);
    EXPECT_EQ(h.recorder.events.back().address(), "bund:org.example.finder");
}

}  // namespace
}  // namespace corvane::Scripting
