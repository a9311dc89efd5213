// Comma-separated values as RFC 4180 has them: fields that hold a comma, a
// quote, a line break or leading or trailing blanks are quoted, quotes inside
// doubled, every record ends in CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One field, quoted when it has to be.
std::string CsvField(std::string_view text);

// The fields joined by commas, ending in CR LF.
std::string CsvRecord(const std::vector<std::string>& fields);

// The shortest text that reads back as the same value (as "%.9g" would give
// for a float, but never longer than needed). Infinities and NaN are written
// as "inf", "-inf" and "nan", which Python's float() and NumPy accept.
std::string ShortestFloat(float value);
std::string ShortestDouble(double value);
