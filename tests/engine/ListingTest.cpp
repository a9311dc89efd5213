/*
 * Checks how directory listings order, filter and report their names, on which the frame order of
 * a labelling walk rests. The comparison is first tested alone on pairs of names, then through
 * real files in a temporary directory, so an error in sorting can be told from one in reading.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/Listing.h"
#include "support/TestSupport.h"

namespace {

TEST(ListingTest, NamesSortUpperCasedAsNtfsDoesWithTiesByBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Names are compared upper-cased first: "frameA" becomes "FRAMEA", and 'A' (65) comes before
    // '_' (95). Only when that gives a tie do the original bytes decide, so "A" (65) precedes "a"
    // (97).
    const Case cases[] = {
        {"A.jpg", "b.jpg", true},
        {"b.jpg", "A.jpg", false},
        {"a", "B", true},
        {"B", "a", false},
        {"A", "a", true},
        {"a", "A", false},
        {"abc", "ABCD", true},
        {"10.jpg", "9.jpg", true},
        // Upper-cased, the signs between 'Z' and 'a' come after every letter.
        {"frameA", "frame_1", true},
        {"framez", "frame_1", true},
        {"Z", "_", true},
        {"_", "z", false},
        {"z", "[", true},
        {"y", "\\", true},
        {"q", "]", true},
        {"Q", "^", true},
        {"x", "`", true},
        {"`", "{", true},
        {"[", "]", true},
        {"^", "_", true},
        {"_", "`", true},
        {"9", "A", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListingNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(ListingTest, ListingYieldsTheNtfsOrder) {
    CTempDir temp;
    // "10.jpg" comes before "9.jpg" because digits are compared as characters, not as numbers.
    const std::vector<std::string> expected = {
        "0.jpg",  "10.jpg", "9.jpg",  "A.jpg", "a_.jpg", "B.jpg", "b2.jpg",
        "bz.jpg", "b[.jpg", "b_.jpg", "c.jpg", "Z.jpg",  "[.jpg", "\\.jpg",
        "].jpg",  "^.jpg",  "_.jpg",  "`.jpg", "{.jpg",  "~.jpg",
    };
    // Written in another order than the expected one.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        WriteFile(temp.Str() + "/" + *it, "x");
    }
    EXPECT_EQ(ListDirectory(temp.Str(), "*.jpg").names, expected);
}

TEST(ListingTest, PatternsMatchTheExtensionInAnyCase) {
    CTempDir temp;
    for (const char* name : {"b.JPG", "a.jpg", "c.jpeg", "d.jpg.txt", "E.Jpg"}) {
        WriteFile(temp.Str() + "/" + name, "x");
    }
    temp.MakeDir("sub");
    const CDirListing jpg = ListDirectory(temp.Str(), "*.jpg");
    EXPECT_TRUE(jpg.started);
    EXPECT_FALSE(jpg.failed);
    EXPECT_EQ(jpg.names, (std::vector<std::string>{"a.jpg", "b.JPG", "E.Jpg"}));

    // This pattern also takes in names without a dot, such as the directory "sub".
    const CDirListing all = ListDirectory(temp.Str(), "*.*");
    EXPECT_EQ(all.names,
              (std::vector<std::string>{"a.jpg", "b.JPG", "c.jpeg", "d.jpg.txt", "E.Jpg", "sub"}));
}

TEST(ListingTest, WhenAListingCannotStart) {
    CTempDir temp;
    WriteFile(temp.Str() + "/file", "x");
    EXPECT_FALSE(ListDirectory(temp.Str() + "/missing", "*.*").started);
    EXPECT_FALSE(ListDirectory(temp.Str() + "/file", "*.*").started);
    // A pattern that matches nothing counts as not started, just like a missing directory or a
    // path to a file. The empty directory below differs: it starts and yields no names.
    EXPECT_FALSE(ListDirectory(temp.Str(), "*.jpg").started) << "no match";
    const CDirListing empty = ListDirectory(temp.MakeDir("empty"), "*.*");
    EXPECT_TRUE(empty.started) << "an empty directory still lists";
    EXPECT_TRUE(empty.names.empty());
}

TEST(ListingTest, JoinPathUsesOneSlash) {
    EXPECT_EQ(JoinPath("a/b", "c"), "a/b/c");
    EXPECT_EQ(JoinPath("a/b/", "c"), "a/b/c");
    EXPECT_EQ(JoinPath("/", "c"), "/c");
}

}  // namespace
