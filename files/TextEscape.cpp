/*
 * Turns arbitrary bytes into text fit to show, and checks whether bytes are valid UTF-8. Both the
 * escaping and the check walk the input one sequence at a time with the same strict decoder, which
 * returns length 0 for anything malformed. Escaping then replaces the single offending byte and
 * goes on, while the check stops. The plain hex dump looks at bytes alone.
 */
#include "files/TextEscape.h"

#include <cstdint>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xF]);
}

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point, or 0 when it does not start with one.
std::size_t Utf8SequenceAt(std::string_view text, std::uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // Catches what the lead byte alone cannot: overlong forms (E0 80 80 decodes to 0, below
    // 0x800), values past the Unicode range (F4 90 80 80 is 0x110000) and surrogates (ED A0 80 is
    // 0xD800).
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8SequenceAt(text, codePoint);
        const auto byte = static_cast<unsigned char>(text[0]);
        // Drops one byte only, so a valid character right after a broken lead survives: E2 41
        // becomes \xe2A.
        if (length == 0) {
            AppendHexEscape(out, byte);
            text.remove_prefix(1);
            continue;
        }
        switch (codePoint) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            // Doubled so that a backslash in the input cannot be taken for the start of an escape.
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (codePoint < 0x20 || codePoint == 0x7F) {
                    // Code points in this branch are one byte long, so `byte` is the whole
                    // character.
                    AppendHexEscape(out, byte);
                } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
                    // A C1 control: both bytes, so that the text reads back.
                    for (std::size_t i = 0; i < length; ++i) {
                        AppendHexEscape(out, static_cast<unsigned char>(text[i]));
                    }
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    return out;
}

// Empty text is valid, and so are control characters, including NUL.
bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8SequenceAt(text, codePoint);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::string HexBytes(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index into the
        // digits.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0xF]);
    }
    return out;
}
