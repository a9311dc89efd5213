/*
 * Checks the two export formats: CSV text and NumPy's .npy arrays. On the CSV side, fields are
 * quoted only where needed and numbers are written in a short form that reads back to the same
 * value. On the .npy side, NpyHeader builds the padded header, and WriteRelationsNpy puts it
 * before the unchanged bytes of a relation file, with one 32x32 array of floats per 4096-byte
 * record. A refused conversion must give a reason and leave an existing output file as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "exchange/Csv.h"
#include "exchange/Npy.h"
#include "support/TestSupport.h"

namespace {

TEST(Csv, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string text;
        std::string field;
    };
    // Commas, quotes, line breaks and blanks at either end call for quoting; blanks inside a field
    // and UTF-8 letters do not. A quote within a field is doubled, so a lone quote becomes four
    // characters.
    const Case cases[] = {
        {"HELLO", "HELLO"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" lead", "\" lead\""},
        {"trail\t", "\"trail\t\""},
        {"in side", "in side"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
    }
    EXPECT_EQ(CsvRecord({"a", "b,c", ""}), "a,\"b,c\",\r\n");
    EXPECT_EQ(CsvRecord({""}), "\r\n");
}

TEST(Csv, NumbersReadBackExactly) {
    // Covers both zeros and the ends of the range. 16777217 is 2^24 + 1, which a float cannot
    // hold, so the value tested is its rounded neighbour 16777216.
    const float floats[] = {0.1F,
                            1.0F / 3.0F,
                            -0.0F,
                            0.0F,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max(),
                            16777217.0F,
                            123456.789F};
    for (float value : floats) {
        const std::string text = ShortestFloat(value);
        const float back = std::strtof(text.c_str(), nullptr);
        // Compares the bits, because == would take -0.0 and 0.0 for the same number.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        // Never longer than the nine digits a float can need.
        EXPECT_LE(text.size(), 15U) << text;
    }
    EXPECT_EQ(ShortestFloat(0.1F), "0.1");
    EXPECT_EQ(ShortestFloat(1.0F / 3.0F), "0.33333334");
    const double doubles[] = {0.1, 1.0 / 3.0, 1e-300, -2.5e-7, 6.02214076e23};
    for (double value : doubles) {
        const std::string text = ShortestDouble(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
    EXPECT_EQ(ShortestDouble(0.1), "0.1");
    EXPECT_EQ(ShortestFloat(std::numeric_limits<float>::quiet_NaN()), "nan");
    EXPECT_EQ(ShortestFloat(-std::numeric_limits<float>::infinity()), "-inf");
}

TEST(Npy, HeaderOfFormatOne) {
    const std::string header = NpyHeader("<f4", {3, 32, 32});
    const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 32, 32), }";
    ASSERT_EQ(header.size(), 128U);
    // The length is given explicitly because the text ends in a zero byte, where a plain C string
    // would stop.
    EXPECT_EQ(header.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // Little-endian length of what follows the first ten bytes.
    EXPECT_EQ(static_cast<unsigned char>(header[8]), 118);
    EXPECT_EQ(header[9], 0);
    EXPECT_EQ(header.substr(10, dict.size()), dict);
    // Spaces fill the gap between the dictionary and the final newline. The 11 stands for the ten
    // leading bytes and that newline: with a dictionary of 64 characters, 53 spaces remain.
    EXPECT_EQ(header.substr(10 + dict.size(), 128 - 11 - dict.size()),
              std::string(128 - 11 - dict.size(), ' '));
    EXPECT_EQ(header.back(), '\n');

    EXPECT_NE(NpyHeader("<f4", {0, 32, 32}).find("'shape': (0, 32, 32), }"), std::string::npos);
    // A shape with one dimension keeps its comma, since Python reads (5,) as a tuple but (5) as a
    // number.
    EXPECT_NE(NpyHeader("<i4", {5}).find("'shape': (5,), }"), std::string::npos);
    // The padding has to absorb the growing number of digits, so that the data after the header
    // still starts at a multiple of 64.
    for (std::uint64_t n : {0ULL, 1ULL, 99999ULL, 12345678901ULL}) {
        EXPECT_EQ(NpyHeader("<f4", {n, 32, 32}).size() % 64, 0U) << n;
    }
}

TEST(Npy, RelationFileAsArrayBytes) {
    CTempDir dir;
    std::string records(2 * 4096, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide 4096, so the two records
        // differ and a swap or shift would be noticed.
        records[i] = static_cast<char>(i * 7 % 251);
    }
    const std::string input = (dir.Path() / "relationfile.tmp").string();
    WriteFile(input, records);
    const std::string output = (dir.Path() / "relations.npy").string();
    std::string error;
    ASSERT_TRUE(WriteRelationsNpy(input, output, error)) << error;
    const std::string bytes = ReadFile(output);
    const std::string header = NpyHeader("<f4", {2, 32, 32});
    ASSERT_EQ(bytes.size(), header.size() + records.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size()), records);

    // An empty relation file is an array of no frames.
    WriteFile(input, "");
    ASSERT_TRUE(WriteRelationsNpy(input, output, error)) << error;
    EXPECT_EQ(ReadFile(output), NpyHeader("<f4", {0, 32, 32}));
}

TEST(Npy, RefusalsLeaveTheOutputAsItWas) {
    CTempDir dir;
    const std::string input = (dir.Path() / "relationfile.tmp").string();
    const std::string output = (dir.Path() / "relations.npy").string();
    WriteFile(output, "old");
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        const char* why;
    };
    // One byte more than a whole record, so the size is no multiple of 4096.
    WriteFile(input, std::string(4097, 'x'));
    const Case cases[] = {
        {"part of a record", input, output, "not a whole number"},
        {"missing input", (dir.Path() / "none.tmp").string(), output, "cannot be read"},
        {"a folder as input", dir.Str(), output, "cannot be read"},
        {"output under a file", input, (dir.Path() / "relations.npy/x.npy").string(), ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(WriteRelationsNpy(c.input, c.output, error)) << c.name;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
        // `output` here is the file written above, not c.output, so each refusal is checked
        // against the same old contents.
        EXPECT_EQ(ReadFile(output), "old") << c.name;
    }
    // The input is now one whole record, which leaves the output as the only cause of failure. On
    // Linux, /dev/full can be opened, but writing to it fails as on a full disk.
    WriteFile(input, std::string(4096, 'x'));
    std::string error;
    EXPECT_FALSE(WriteRelationsNpy(input, "/dev/full", error));
    EXPECT_NE(error.find("Cannot write /dev/full"), std::string::npos) << error;
}

}  // namespace
