// Names and fields from files, made safe to show: on a terminal, in a
// message box, in a line of text that is read back.
#pragma once

#include <string>
#include <string_view>

// `text` with control characters (C0, DEL and the C1 range), backslashes and
// double quotes escaped (\n, \t, \r, \\, \", \xNN), and bytes that are not
// part of valid UTF-8 as \xNN; valid UTF-8 otherwise stays as it is.
std::string EscapeForDisplay(std::string_view text);

// True when `text` is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexBytes(std::string_view text);
