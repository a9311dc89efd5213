/*
 * Builds CSV text from fields and numbers. CsvRecord passes each field through CsvField, so
 * callers hand over raw, unquoted text; the number functions share one template.
 */
#include "exchange/Csv.h"

#include <charconv>
#include <cmath>

std::string CsvField(std::string_view text) {
    // The emptiness test guards front() and back(), which are undefined on empty text.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                          text.back() == ' ' || text.back() == '\t'));
    if (!quote) {
        return std::string(text);
    }
    std::string field;
    field.reserve(text.size() + 2);
    field.push_back('"');
    for (char c : text) {
        // A quote is written twice inside a quoted field: say "hi" becomes "say ""hi""".
        if (c == '"') {
            field.push_back('"');
        }
        field.push_back(c);
    }
    field.push_back('"');
    return field;
}

std::string CsvRecord(const std::vector<std::string>& fields) {
    std::string record;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            record.push_back(',');
        }
        record += CsvField(fields[i]);
    }
    record += "\r\n";
    return record;
}

namespace {

// The type decides the length: 0.1f gives 0.1 as a float, but 0.10000000149011612 once widened to
// double.
template <typename T>
std::string Shortest(T value) {
    // Handled apart so that a NaN with its sign bit set does not come out as "-nan".
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::string ShortestFloat(float value) {
    return Shortest(value);
}
std::string ShortestDouble(double value) {
    return Shortest(value);
}
