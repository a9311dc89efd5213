/*
 * Runs the program's export and import commands on small sequences and compares the files they
 * write with known text or with the source data. EAF goes both ways, so an export followed by an
 * import has to give back the label file byte for byte; labels, features and relations are only
 * exported, and their output is checked directly. Refused calls must fail with a telling message
 * and leave no output and no changed label file. Each test works in temporary folders of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/ModelFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The arguments go to the shell as one text, so paths in them have to pass through Q first.
CCommandResult Cli(const std::string& arguments) {
    return RunCommand(ShellQuote(BuiltProgram("vantrel-cli")) + " " + arguments);
}

std::string Q(const fs::path& path) {
    return ShellQuote(path.string());
}

// Each label ends with a line break, the last one too, so an empty label still counts as a line:
// {"", "A"} becomes a line break followed by "A" and another.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(ExchangeCommand, EafExportThenImportGivesTheSameLabelFile) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* fps;  // empty: the default
        std::string importJson;
    };
    // The recorded times are about 100 ms apart except for the last step, from 300.5 to 1200. An
    // import that assumed an even rate would put the last label on the wrong frame. The five files
    // match the five labels of the case that uses this text.
    const std::string irregular =
        R"({"format": "vantrel-import", "version": 1, "source": "/v/clip.mp4", "frameRate": 30,
            "width": 8, "height": 8, "every": 3,
            "frameFiles": ["0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg"],
            "frameTimesMs": [0, 100.2, 199.9, 300.5, 1200], "complete": true})";
    // The cases aim at what a trip through timed XML could lose: empty lines at either end, runs
    // of a single frame, blanks, markup characters, and rates whose frame times are not whole
    // milliseconds.
    const Case cases[] = {
        {"signs and coarticulation", {"A", "A", "coar", "coar", "B"}, "", ""},
        {"empty lines", {"", "A", "", "", "coar"}, "", ""},
        {"only empty lines", {"", "", "", "", ""}, "", ""},
        {"only coar", {"coar", "coar", "coar", "coar", "coar"}, "", ""},
        {"one frame", {"HELLO"}, "", ""},
        {"runs of one frame", {"A", "B", "coar", "A", "C"}, "", ""},
        {"non-ASCII glosses",
         {"\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89", "\xE6\x89\x8B", "na\xC3\xAFve",
          "\xF0\x9F\x91\x8B"},
         "",
         ""},
        {"markup and blanks", {"a<b>&c", "\"q\" 'r'", "  ", " x ", "tab\there"}, "", ""},
        {"a rate that does not divide 1000", {"A", "B", "B", "C", "coar"}, "29.97", ""},
        {"a slow rate", {"A", "", "B", "B", "coar"}, "0.5", ""},
        {"the fastest rate", {"A", "B", "C", "D", "E"}, "1000", ""},
        {"frame times of a video import", {"A", "coar", "B", "", "B"}, "", irregular},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        const std::string sequence = dir.MakeDir("seq");
        // One frame per label line, since an export with more lines than frames is refused.
        WriteFrames(sequence, static_cast<int>(c.lines.size()), 8, 8);
        const fs::path labelPath = fs::path(sequence) / "label.txt";
        const std::string original = Lines(c.lines);
        WriteFile(labelPath.string(), original);
        if (!c.importJson.empty()) {
            WriteFile((fs::path(sequence) / "import.json").string(), c.importJson);
        }
        // The same rate goes to export and import; with different rates the annotation times would
        // map back to other frames.
        const std::string fps = *c.fps != '\0' ? std::string(" --fps ") + c.fps : "";
        const fs::path eaf = dir.Path() / "seq.eaf";
        const CCommandResult exported = Cli("export eaf " + Q(sequence) + fps + " -o " + Q(eaf));
        ASSERT_EQ(exported.exitCode, 0) << c.name << ": " << exported.err;
        // Imported over a label file of other lines, which is kept.
        WriteFile(labelPath.string(), "other\n");
        // The label file now holds other text, so a match afterwards can only come from the EAF
        // file.
        const CCommandResult imported = Cli("import eaf " + Q(eaf) + " " + Q(sequence) + fps);
        ASSERT_EQ(imported.exitCode, 0) << c.name << ": " << imported.err;
        EXPECT_EQ(ReadFile(labelPath.string()), original) << c.name;
        // The backup holds what the import replaced, not the labels that were exported.
        EXPECT_EQ(ReadFile(labelPath.string() + ".bak"), "other\n") << c.name;
        if (!c.importJson.empty()) {
            EXPECT_NE(ReadFile(eaf.string()).find("MEDIA_URL=\"file:///v/clip.mp4\""),
                      std::string::npos)
                << c.name;
        }
    }
}

TEST(ExchangeCommand, EafImportRefusalsWriteNothing) {
    CTempDir dir;
    const std::string sequence = dir.MakeDir("seq");
    WriteFrames(sequence, 3, 8, 8);
    const fs::path labelPath = fs::path(sequence) / "label.txt";
    WriteFile(labelPath.string(), "A\nA\nB\n");
    const fs::path eaf = dir.Path() / "seq.eaf";
    ASSERT_EQ(Cli("export eaf " + Q(sequence) + " -o " + Q(eaf)).exitCode, 0);
    // A valid export serves as the base, so that the altered copy differs from a good file in one
    // place alone.
    const std::string good = ReadFile(eaf.string());

    const fs::path overlapping = dir.Path() / "overlap.eaf";
    std::string twice = good;
    // The second gloss annotation made to start where the first does.
    const std::size_t second = twice.find("TIME_SLOT_REF1=\"ts2\"");
    // If the exporter named its time slots differently, the test stops here and does not go on
    // with an unaltered file.
    ASSERT_NE(second, std::string::npos);
    // 20 is the length of the text searched for, and the new text is equally long, so the rest of
    // the XML is untouched.
    twice.replace(second, 20, "TIME_SLOT_REF1=\"ts1\"");
    WriteFile(overlapping.string(), twice);
    const fs::path notEaf = dir.Path() / "notes.eaf";
    WriteFile(notEaf.string(), "A\nA\nB\n");

    struct Case {
        const char* name;
        std::string arguments;
        const char* why;
    };
    // Apart from the fault named, each call is complete, so `why` shows that it was refused for
    // that fault and not for another.
    const Case cases[] = {
        {"not an EAF file", Q(notEaf) + " " + Q(sequence), "not well-formed XML"},
        {"missing gloss tier", Q(eaf) + " " + Q(sequence) + " --tier Signs", "no tier \"Signs\""},
        {"missing coarticulation tier", Q(eaf) + " " + Q(sequence) + " --coar-tier Co",
         "no tier \"Co\""},
        {"overlapping annotations", Q(overlapping) + " " + Q(sequence), "overlap"},
        {"missing file", Q(dir.Path() / "none.eaf") + " " + Q(sequence), "cannot be read"},
        {"folder without frames", Q(eaf) + " " + Q(dir.MakeDir("empty")), "no .jpg frames"},
    };
    // The cases share one label file, so its text and the missing backup are checked after each of
    // them.
    for (const Case& c : cases) {
        const CCommandResult run = Cli("import eaf " + c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(ReadFile(labelPath.string()), "A\nA\nB\n") << c.name;
        EXPECT_FALSE(fs::exists(labelPath.string() + ".bak")) << c.name;
    }
    // Without a coarticulation tier, when asked for none.
    const CCommandResult none = Cli("import eaf " + Q(eaf) + " " + Q(sequence) + " --coar-tier ''");
    // An empty tier name means no coarticulation tier and is accepted, while a name that is not in
    // the file was refused above. This comes after the loop because a successful import may
    // replace the label file the loop checks.
    EXPECT_EQ(none.exitCode, 0) << none.err;
}

TEST(ExchangeCommand, EafExportRefusals) {
    CTempDir dir;
    const std::string sequence = dir.MakeDir("seq");
    WriteFrames(sequence, 2, 8, 8);
    const fs::path labelPath = fs::path(sequence) / "label.txt";
    const fs::path eaf = dir.Path() / "out.eaf";
    struct Case {
        const char* name;
        const char* labels;  // null: no label file
        std::string options;
        const char* why;
    };
    // The byte E9 in the third case would have to be followed by continuation bytes in UTF-8, but
    // a line break follows. The last two cases have valid labels and fail through their options.
    const Case cases[] = {
        {"no label file", nullptr, "", "has no label.txt"},
        {"more lines than frames", "A\nA\nA\n", "", "3 lines for 2 frames"},
        {"a label that is not UTF-8", "caf\xE9\n\n", "", "UTF-8"},
        {"a rate above 1000", "A\nA\n", " --fps 1001", "fps"},
        {"both outputs", "A\nA\n", " --into " + Q(dir.Path() / "many"), "give -o"},
    };
    for (const Case& c : cases) {
        // The label file of the case before has to go, or the case without one would find it.
        fs::remove(labelPath);
        if (c.labels != nullptr) {
            WriteFile(labelPath.string(), c.labels);
        }
        // `-o` is given in each case, so adding `--into` asks for two outputs at once.
        const CCommandResult run = Cli("export eaf " + Q(sequence) + c.options + " -o " + Q(eaf));
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(eaf)) << c.name;
    }
}

TEST(ExchangeCommand, EafExportOfADatabase) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("db/one"), 2, 8, 8);
    WriteFrames(dir.MakeDir("db/two"), 1, 8, 8);
    WriteFrames(dir.MakeDir("db/unlabelled"), 1, 8, 8);
    // A folder without frames, next to one with frames but no labels: both are passed over with a
    // message and the export still succeeds.
    dir.MakeDir("db/notes");
    WriteFile((dir.Path() / "db/one/label.txt").string(), "A\ncoar\n");
    WriteFile((dir.Path() / "db/two/label.txt").string(), "B\n");
    const CCommandResult run =
        Cli("export eaf " + Q(dir.Path() / "db") + " --into " + Q(dir.Path() / "eaf"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Two of the four folders can be exported, and the count in the output has to say so.
    EXPECT_NE(run.out.find("2 EAF files written"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("unlabelled has no label.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("notes holds no .jpg frames"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(dir.Path() / "eaf/one.eaf"));
    EXPECT_TRUE(fs::exists(dir.Path() / "eaf/two.eaf"));
    EXPECT_FALSE(fs::exists(dir.Path() / "eaf/unlabelled.eaf"));
    EXPECT_NE(ReadFile((dir.Path() / "eaf/two.eaf").string()).find(">B</ANNOTATION_VALUE>"),
              std::string::npos);
}

TEST(ExchangeCommand, LabelsAsCsv) {
    CTempDir dir;
    // The comma in the folder name forces quotes around the sequence column as well.
    WriteFrames(dir.MakeDir("db/s,1"), 3, 8, 8);
    WriteFrames(dir.MakeDir("db/s2"), 1, 8, 8);
    WriteFrames(dir.MakeDir("db/s3"), 1, 8, 8);
    // Three lines for three frames, the last one empty. Fields with a comma or a quote are
    // expected in quotes with inner quotes doubled, so `say "hi"` is written as `"say ""hi"""`.
    WriteFile((dir.Path() / "db/s,1/label.txt").string(), "say \"hi\"\ncoar\n\n");
    // Two lines for a single frame, which gives a row with an empty file column.
    WriteFile((dir.Path() / "db/s2/label.txt").string(), "a,b\nextra\n");
    const fs::path csv = dir.Path() / "labels.csv";
    const CCommandResult run = Cli("export labels " + Q(dir.Path() / "db") + " -o " + Q(csv));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A sequence without labels gives a message and no rows, but does not make the export fail.
    EXPECT_NE(run.err.find("s3 has no label.txt"), std::string::npos) << run.err;
    // A line past the frames is kept, without a file name.
    EXPECT_EQ(ReadFile(csv.string()),
              "sequence,frame,file,label\r\n"
              "\"s,1\",1,0001.jpg,\"say \"\"hi\"\"\"\r\n"
              "\"s,1\",2,0002.jpg,coar\r\n"
              "\"s,1\",3,0003.jpg,\r\n"
              "s2,1,0001.jpg,\"a,b\"\r\n"
              "s2,2,,extra\r\n");
    const CCommandResult missing =
        Cli("export labels " + Q(dir.Path() / "nowhere") + " -o " + Q(csv));
    EXPECT_EQ(missing.exitCode, 1);
}

TEST(ExchangeCommand, FeaturesAndRelationsOfACollection) {
    CTempDir dir;
    WriteFrames(dir.MakeDir("db/a"), 3);
    WriteFrames(dir.MakeDir("db/b"), 1);
    const std::string cd = "cd " + ShellQuote(dir.Str()) + " && ";
    const std::string cli = ShellQuote(BuiltProgram("vantrel-cli"));
    // The collection writes both inputs of this test: m.asl for the features and relationfile.tmp
    // for the relations.
    ASSERT_EQ(RunCommand(cd + cli + " collect db -o m.asl").exitCode, 0);
    const CCommandResult features = RunCommand(cd + cli + " export features m.asl -o f.csv");
    ASSERT_EQ(features.exitCode, 0) << features.err;
    const std::string csv = ReadFile((dir.Path() / "f.csv").string());
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(csv.rfind("sample,name,frame,centroid_x,centroid_y,width,height,hu1,hu2,hu3,hu4,"
                        "hu5,hu6,hu7,motion_energy\r\n",
                        0),
              0U)
        << csv.substr(0, 200);
    // A collection holds no projections: no such columns; one row per frame.
    EXPECT_EQ(csv.find("projection"), std::string::npos);
    // Rows are counted by their line ends: one for the header and one for each of the 3 + 1 frames
    // make 5.
    std::size_t rows = 0;
    for (std::size_t at = csv.find("\r\n"); at != std::string::npos;
         at = csv.find("\r\n", at + 2)) {
        ++rows;
    }
    EXPECT_EQ(rows, 5U);
    // The line end before the row ties the match to its first column: sample 2, named b, frame 1.
    EXPECT_NE(csv.find("\r\n2,b,1,"), std::string::npos);

    const CCommandResult relations =
        RunCommand(cd + cli + " export relations relationfile.tmp -o r.npy");
    ASSERT_EQ(relations.exitCode, 0) << relations.err;
    const std::string npy = ReadFile((dir.Path() / "r.npy").string());
    const std::string raw = ReadFile((dir.Path() / "relationfile.tmp").string());
    // The array file is a 128 byte header followed by the data. Four records of 32 × 32 floats are
    // 16384 bytes, the size of the relation file.
    ASSERT_EQ(npy.size(), 128 + raw.size());
    EXPECT_NE(npy.find("'shape': (4, 32, 32)"), std::string::npos);
    // The records must be copied byte for byte, with no conversion.
    EXPECT_EQ(npy.substr(128), raw);

    // The array just written serves as a file that is no model; the export has to refuse it
    // without leaving a CSV file.
    const CCommandResult notModel = RunCommand(cd + cli + " export features r.npy -o g.csv");
    EXPECT_EQ(notModel.exitCode, 1);
    EXPECT_NE(notModel.err.find("is not a valid model file"), std::string::npos) << notModel.err;
    EXPECT_FALSE(fs::exists(dir.Path() / "g.csv"));
}

// Splits one CSV record without quoted fields.
std::vector<std::string> Fields(const std::string& record) {
    // Starting with one empty field means that n commas give n + 1 fields, so empty columns and an
    // empty last column are kept.
    std::vector<std::string> fields(1);
    for (char c : record) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

TEST(ExchangeCommand, FeaturesWithProjectionsAtFullPrecision) {
    cv::Mat mean = cv::Mat::zeros(1024, 1, CV_32FC1);
    mean.at<float>(7) = 0.5F;
    std::vector<std::unique_ptr<CSignSample>> samples;
    // Two samples share a name on purpose, so that the sample number is what tells their rows
    // apart.
    for (const char* name : {"same", "same"}) {
        auto sample = std::make_unique<CSignSample>();
        sample->name = name;
        sample->frameCount = 2;
        for (int j = 0; j < 2; ++j) {
            // The braces set all 100 values to zero, so the ones not assigned below are expected
            // as "0" in the CSV.
            CProjectionBlock projection{};
            projection[0] = 0.1F;
            // Differs by frame: -1/3 in the first and -1/3 + 1 in the second, so a row with the
            // wrong frame's projection would be noticed.
            projection[99] = -1.0F / 3.0F + static_cast<float>(j);
            sample->projections.push_back(projection);
            sample->centroids.push_back({10 + j, -1});
            sample->extents.push_back({3, 4});
            // Chosen for the number format: 1/3 has no finite decimal form, 1e-300 is far below
            // the range of a float, and the last one needs an exponent.
            sample->huMoments.push_back({1.0 / 3.0, 1e-300, -2.5e-7, 0, 0, 0, 6.02214076e23});
            sample->motionEnergy.push_back(0.2F);
        }
        samples.push_back(std::move(sample));
    }
    CModelSource source;
    // Two samples of two frames each.
    source.totalFrameCount = 4;
    source.meanVector = &mean;
    source.samples = &samples;
    CTempDir dir;
    const fs::path model = dir.Path() / "m.asl";
    std::string error;
    ASSERT_TRUE(WriteModelFile(model.string(), source, error)) << error;
    const fs::path csvPath = dir.Path() / "f.csv";
    const CCommandResult run = Cli("export features " + Q(model) + " -o " + Q(csvPath));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string csv = ReadFile(csvPath.string());
    std::vector<std::string> records;
    // A record without a line end stops the test here. Without that check `end + 2` would wrap
    // round and the loop would start over near the beginning.
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        records.push_back(csv.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(records.size(), 5U);
    const std::vector<std::string> header = Fields(records[0]);
    // 15 fixed columns and 100 projections make 115, so projection1 stands at index 15 and
    // projection100 at 114.
    ASSERT_EQ(header.size(), 115U);
    EXPECT_EQ(header[14], "motion_energy");
    EXPECT_EQ(header[15], "projection1");
    EXPECT_EQ(header[114], "projection100");
    // Samples of one name are told apart by their number.
    const std::vector<std::string> row = Fields(records[4]);
    // The fifth record is the second frame of the second sample, so its centroid is 10 + 1 = 11
    // and -1.
    ASSERT_EQ(row.size(), 115U);
    const std::vector<std::string> leading = {"2", "same", "2", "11", "-1", "3", "4"};
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 7), leading);
    // Read back and compared exactly, so the text must carry enough digits to restore the same
    // double.
    EXPECT_EQ(std::strtod(row[7].c_str(), nullptr), 1.0 / 3.0);
    EXPECT_EQ(row[8], "1e-300");
    EXPECT_EQ(row[13], "6.02214076e+23");
    // The stored value is a float. Printed as a double it would show digits such as 0.20000000298,
    // so the short form shows that it is written at float precision.
    EXPECT_EQ(row[14], "0.2");
    EXPECT_EQ(row[15], "0.1");
    // Computed with the same float steps as the stored value, which is why an exact comparison
    // holds.
    EXPECT_EQ(std::strtof(row[114].c_str(), nullptr), -1.0F / 3.0F + 1.0F);
    EXPECT_EQ(row[16], "0");

    // A model file cut inside its samples leaves no CSV behind.
    const std::string bytes = ReadFile(model.string());
    // Ten bytes off the end cut into the second and last sample, which is the one the message has
    // to name.
    WriteFile(model.string(), bytes.substr(0, bytes.size() - 10));
    const CCommandResult cut =
        Cli("export features " + Q(model) + " -o " + Q(dir.Path() / "g.csv"));
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_NE(cut.err.find("it ends inside sample 2"), std::string::npos) << cut.err;
    // Sample 1 can still be read in full, yet no CSV holding just its rows may be left.
    EXPECT_FALSE(fs::exists(dir.Path() / "g.csv"));
}

}  // namespace
