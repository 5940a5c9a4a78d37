/*
 * Checks the byte form of descriptors: flatten and unflatten convert whole trees, isFlattened
 * judges a buffer, and FlatEvent looks up the attributes and parameters of an event within the
 * bytes. The tests hold these readers against one another, so a change to the layout or its limits
 * has to reach them together. Buffers written by hand pin the layout down: a magic, a version,
 * then for a value its type, a storage byte and a big-endian length or count.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "AppleEvents/Flatten.h"
#include "AppleEvents/ObjectReference.h"

namespace corvane {
namespace {

// Builds an event that mixes the storage forms: attributes, a list of file URLs, and a specifier
// whose container is itself a specifier.
Descriptor sampleEvent() {
    Descriptor event =
        Descriptor::appleEvent(fourCC("aevt"), fourCC("odoc"), Descriptor::bundleId("com.apple.finder"));
    Descriptor files = Descriptor::list();
    files.append(Descriptor::fileURL("file:///Users/ann/a.pdf"));
    files.append(Descriptor::fileURL("file:///Users/ann/b.txt"));
    event.put(Keyword::directObject, files);
    Descriptor home = makeObjectSpecifier(fourCC("prop"), Descriptor(), KeyForm::property,
                                          Descriptor::code(DescType::type, fourCC("home")));
    event.put(fourCC("insh"),
              makeObjectSpecifier(fourCC("cfol"), home, KeyForm::name, Descriptor::text("Docs")));
    return event;
}

// Wraps an integer in the given number of lists: 0 gives the bare integer, 2 a list holding a list
// holding it. Each turn moves the tree built so far into a new list and then assigns d again, so
// the moved-from value is not read.
Descriptor nested(int depth) {
    Descriptor d = Descriptor::integer(0);
    for (int i = 0; i < depth; ++i) {
        Descriptor list = Descriptor::list();
        list.append(std::move(d));
        d = std::move(list);
    }
    return d;
}

TEST(Flatten, RoundTripKeepsEverything) {
    const Descriptor event = sampleEvent();
    auto bytes = flatten(event);
    ASSERT_TRUE(bytes);
    auto back = unflatten(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, event);
    EXPECT_TRUE(back->isAppleEvent());
    // Flattening the copy must give the same bytes, so the order of attributes and parameters has
    // to survive the round trip.
    EXPECT_EQ(*flatten(*back), *bytes);

    // Empty values must stay distinct: a null descriptor, an empty text, an empty list and an
    // empty record each come back as themselves.
    for (const Descriptor& d :
         {Descriptor(), Descriptor::text(""), Descriptor::list(), Descriptor::record()}) {
        auto b = flatten(d);
        ASSERT_TRUE(b);
        EXPECT_EQ(*unflatten(*b), d);
    }
}

TEST(Flatten, DataBytesStayVisibleInTheFlattenedForm) {
    Descriptor reply = Descriptor::record();
    reply.put(Keyword::directObject, Descriptor(DescType::script, std::string_view("FasdUAS 1.101.10")));
    auto bytes = flatten(reply);
    ASSERT_TRUE(bytes);
    const std::string_view mark = "FasdUAS";
    // The payload is written unencoded and in one piece, so a plain byte search finds it without
    // unflattening.
    EXPECT_NE(std::search(bytes->begin(), bytes->end(), mark.begin(), mark.end()), bytes->end());
}

TEST(Flatten, DepthIsBounded) {
    // The limit counts the lists around the integer, so exactly maxFlattenedDepth of them still
    // pass.
    auto deepest = flatten(nested(maxFlattenedDepth));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(unflatten(*deepest));
    EXPECT_FALSE(flatten(nested(maxFlattenedDepth + 1)));

    // A hand-made buffer one level deeper than allowed is refused.
    Bytes tooDeep = {'C', 'V', 'A', 'E', 1};
    // The <= adds one list more than the limit. Each takes nine bytes: the type, storage 1 and a
    // count of 1.
    for (int i = 0; i <= maxFlattenedDepth; ++i)
        tooDeep.insert(tooDeep.end(), {'l', 'i', 's', 't', 1, 0, 0, 0, 1});
    // A complete innermost value ends the buffer, so the refusal comes from the depth and not from
    // a missing item.
    tooDeep.insert(tooDeep.end(), {'l', 'o', 'n', 'g', 0, 0, 0, 0, 0});
    EXPECT_FALSE(unflatten(tooDeep));
    EXPECT_TRUE(isFlattened(*deepest));
    EXPECT_FALSE(isFlattened(tooDeep));
}

TEST(Flatten, HostileBuffersAreRefused) {
    const Bytes good = *flatten(sampleEvent());
    // Every truncation and one extra byte are refused.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(unflatten(std::span(good).first(n))) << n;
        EXPECT_FALSE(isFlattened(std::span(good).first(n))) << n;
        EXPECT_FALSE(FlatEvent::read(std::span(good).first(n))) << n;
    }
    Bytes longer = good;
    // A value must use up the whole buffer, so leftover bytes make it invalid.
    longer.push_back(0);
    EXPECT_FALSE(unflatten(longer));
    EXPECT_FALSE(isFlattened(longer));
    EXPECT_FALSE(FlatEvent::read(longer));

    // Each row breaks one rule. Lengths and counts must be checked against the bytes that remain:
    // the list claims 0x7FFFFFFF items and supplies none.
    const std::vector<Bytes> rows = {
        {},
        {'C', 'V', 'A', 'E'},
        {'C', 'V', 'A', 'E', 2, 'n', 'u', 'l', 'l', 0, 0, 0, 0, 0},                    // unknown version
        {'X', 'V', 'A', 'E', 1, 'n', 'u', 'l', 'l', 0, 0, 0, 0, 0},                    // wrong magic
        {'C', 'V', 'A', 'E', 1, 'n', 'u', 'l', 'l', 9, 0, 0, 0, 0},                    // unknown storage
        {'C', 'V', 'A', 'E', 1, 'l', 'o', 'n', 'g', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},  // length past the end
        {'C', 'V', 'A', 'E', 1, 'l', 'i', 's', 't', 1, 0x7F, 0xFF, 0xFF, 0xFF},        // huge count, no items
        {'C', 'V', 'A', 'E', 1, 'r', 'e', 'c', 'o', 2, 0x10, 0, 0, 0},                 // huge record count
        {'C', 'V', 'A', 'E', 1, 'a', 'e', 'v', 't', 3, 0, 0, 0, 0},  // event without parameter count
    };
    for (const Bytes& row : rows) {
        EXPECT_FALSE(unflatten(row));
        EXPECT_FALSE(isFlattened(row));
    }

    // An event whose bytes carry no class keeps it missing.
    const Bytes bare = {'C', 'V', 'A', 'E', 1, 'a', 'e', 'v', 't', 3, 0, 0, 0, 0, 0, 0, 0, 0};
    // The two zero counts stand for attributes and parameters. The reader accepts this and does
    // not fill in a default class.
    auto event = unflatten(bare);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->attribute(Keyword::eventClass).error(), AEError::descNotFound);
}

// The reading in place answers as the unflattened event does, a key written
// twice by its last value; anything but an event is not read.
TEST(Flatten, AnEventReadInPlace) {
    const Bytes good = *flatten(sampleEvent());
    // The event is read inside `good`, which therefore has to outlive it.
    const auto event = FlatEvent::read(good);
    ASSERT_TRUE(event);
    const Descriptor whole = *unflatten(good);
    for (OSType key : {Keyword::eventClass, Keyword::eventId, Keyword::address, Keyword::returnId}) {
        const auto node = event->attribute(key);
        const auto expected = whole.attribute(key);
        ASSERT_TRUE(node && expected);
        EXPECT_EQ(node->type, expected->type());
        EXPECT_EQ(Bytes(node->data.begin(), node->data.end()), expected->data());
    }
    EXPECT_EQ(event->parameter(Keyword::directObject)->storage, Descriptor::Storage::list);
    EXPECT_EQ(event->parameter(fourCC("insh"))->type, DescType::objectSpecifier);
    EXPECT_FALSE(event->attribute(Keyword::subject));
    // Attributes and parameters are looked up apart: the class is present, but not as a parameter.
    EXPECT_FALSE(event->parameter(Keyword::eventClass));

    // Two attributes share the key 'evcl', with the one-byte data a and then b, followed by a
    // parameter count of 0. Both readers must answer b.
    const Bytes twice = {'C', 'V', 'A', 'E', 1,   'a', 'e', 'v', 't', 3, 0, 0, 0, 2,    //
                         'e', 'v', 'c', 'l', 't', 'y', 'p', 'e', 0,   0, 0, 0, 1, 'a',  //
                         'e', 'v', 'c', 'l', 't', 'y', 'p', 'e', 0,   0, 0, 0, 1, 'b',  //
                         0,   0,   0,   0};
    const auto node = FlatEvent::read(twice)->attribute(Keyword::eventClass);
    ASSERT_TRUE(node);
    EXPECT_EQ(Bytes(node->data.begin(), node->data.end()),
              unflatten(twice)->attribute(Keyword::eventClass)->data());

    // A flattened list is a valid buffer but no event, so only the event reader refuses it.
    EXPECT_FALSE(FlatEvent::read(*flatten(Descriptor::list())));
    EXPECT_TRUE(isFlattened(*flatten(Descriptor::list())));

    // Read only as far as its attributes, the event answers them alike, also
    // when the frame is cut among its parameters, and gives no parameter.
    for (const auto& frame : {std::span(good), std::span(good).first(good.size() - 1)}) {
        const auto head = FlatEvent::readAttributes(frame);
        ASSERT_TRUE(head);
        for (OSType key : {Keyword::eventClass, Keyword::eventId, Keyword::address, Keyword::returnId}) {
            const auto node = head->attribute(key);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->type, event->attribute(key)->type);
            EXPECT_TRUE(std::ranges::equal(node->data, event->attribute(key)->data));
        }
        // Holds for the complete frame too, so a missing parameter here does not mean the event
        // lacks it.
        EXPECT_FALSE(head->parameter(Keyword::directObject));
    }
    // The first 14 bytes are magic 4, version 1, type 4, storage 1 and attribute count 4, so the
    // promised attributes are cut off.
    EXPECT_FALSE(FlatEvent::readAttributes(std::span(good).first(14)));
    EXPECT_FALSE(FlatEvent::readAttributes(*flatten(Descriptor::list())));
}

}  // namespace
}  // namespace corvane
