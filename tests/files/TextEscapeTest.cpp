// Names from files shown safely: controls escaped, UTF-8 kept, other bytes
// shown as their value.
#include <gtest/gtest.h>

#include <string>

#include "files/TextEscape.h"

namespace {

// Each text goes through both functions, as the two answers are independent. A sequence that is
// not valid UTF-8 is escaped byte by byte: the cut "ab\xe6\x89" keeps "ab" and shows its last two
// bytes as \xe6 and \x89.
TEST(TextEscapeTest, ControlsAndBytesOutsideUtf8AreEscapedAndUtf8Stays) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
        // Tells only whether the encoding is valid, not whether the text is shown unchanged: the
        // C1 control is a valid two-byte sequence and is still escaped.
        bool utf8;
    } const cases[] = {
        {"plain", "sign 01", "sign 01", true},
        {"letters outside ASCII", "Zeichen \xc3\xbc \xe6\x89\x8b", "Zeichen \xc3\xbc \xe6\x89\x8b",
         true},
        {"four-byte letter", "\xf0\x9f\x91\x8b", "\xf0\x9f\x91\x8b", true},
        {"terminal colour", "a\x1b[31mred", "a\\x1b[31mred", true},
        {"line ends and tabs", "a\nb\r\tc", "a\\nb\\r\\tc", true},
        {"quotes and backslashes", "\"C:\\x\"", "\\\"C:\\\\x\\\"", true},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", true},
        {"C1 control",
         "a\xc2\x9b"
         "b",
         "a\\xc2\\x9bb", true},
        {"Latin-1 byte", "caf\xe9", "caf\\xe9", false},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", false},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", false},
        {"cut sequence", "ab\xe6\x89", "ab\\xe6\\x89", false},
        {"lone continuation", "\x80x", "\\x80x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EscapeForDisplay(c.text), c.shown);
        EXPECT_EQ(IsValidUtf8(c.text), c.utf8);
    }
    // The length of 4 keeps the leading NUL, at which a plain conversion from the literal would
    // stop. The literal is split because A is a hex digit and would otherwise be read as part of
    // the \x1b escape.
    EXPECT_EQ(HexBytes(std::string("\x00\xff\x1b"
                                   "A",
                                   4)),
              "00ff1b41");
}

}  // namespace
