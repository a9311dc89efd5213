/*
 * Splits text such as "640x480" at the first x or X and reads both sides as unsigned decimal
 * numbers.
 */
#include "cli/Commands.h"

bool ParseSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    // Each side must have one to five characters, so values stop at 99999 and cannot overflow.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 ||
        text.size() - x - 1 > 5) {
        return false;
    }
    auto digits = [](const std::string& part, int& value) {
        value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        return true;
    };
    return digits(text.substr(0, x), width) && digits(text.substr(x + 1), height);
}
