// vantrel-cli labels SEQUENCE_DIR [--json] [--set FIRST-LAST LABEL]: shows the
// runs of a sequence's label.txt, or sets a range of frames and saves the file
// the way the label editor does.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/JsonOutput.h"
#include "engine/Listing.h"
#include "labels/LabelDocument.h"

namespace {

// Registers the labels command, which either prints the label runs of a frame folder or sets one
// range of frames and saves the label file. Both ways start by listing the *.jpg frames and
// opening a label document over them, so a folder without frames is refused before any label is
// read or written. Printing then works on runs computed from the document, while setting a range
// parses and checks it, edits the document in memory and saves it. User input and output count
// frames from 1, the document from 0.
struct LabelsOptions {
    std::string dir;
    bool json = false;
    std::vector<std::string> set;
};

// Keeps two cases apart that would both print as nothing: a frame with no line has no value at
// all, while a blank line has a value that is the empty string.
std::string LabelText(const FrameLabel& label) {
    if (!label) {
        return "(no line)";
    }
    return label->empty() ? "(empty)" : *label;
}

// Each refusal prints its own message here, so the caller only has to return its exit code.
bool OpenSequence(const std::string& dir, LabelDocument& document) {
    if (!IsDirectory(dir)) {
        std::fprintf(stderr, "labels: %s is not a folder\n", dir.c_str());
        return false;
    }
    // Not const, because the names are moved into the document below; the listing must not be used
    // after that.
    CDirListing listing = ListDirectory(dir, "*.jpg");
    // A listing that broke off is reported before the test for an empty one, or a read error could
    // pass for a folder without frames.
    if (listing.failed) {
        std::fprintf(stderr, "labels: cannot list the frames of %s\n", dir.c_str());
        return false;
    }
    if (!listing.started || listing.names.empty()) {
        std::fprintf(stderr, "labels: no frames (*.jpg) in %s\n", dir.c_str());
        return false;
    }
    std::string reason;
    if (!OpenLabelDocument(dir, std::move(listing.names), document, reason)) {
        std::fprintf(stderr, "labels: %s\n", reason.c_str());
        return false;
    }
    return true;
}

void PrintRuns(const LabelDocument& document, bool json) {
    const std::vector<LabelRun> runs = ComputeLabelRuns(document.labels);
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const LabelRun& run : runs) {
            // Runs hold zero-based indexes with last included, so 1 is added for display but not
            // for looking up file names: a run from 0 to 4 shows as 1 to 5. The label is null for
            // frames without a line and "" for blank lines.
            list.push_back({{"first", run.first + 1},
                            {"last", run.last + 1},
                            {"count", run.Count()},
                            {"label", run.label ? nlohmann::ordered_json(*run.label)
                                                : nlohmann::ordered_json(nullptr)},
                            {"firstFile", document.frameNames[run.first]},
                            {"lastFile", document.frameNames[run.last]}});
        }
        PrintJson({{"runs", std::move(list)},
                   {"frames", document.FrameCount()},
                   {"lines", document.fileLineCount},
                   {"missing", document.MissingCount()}});
        return;
    }
    std::printf("%6s %6s %6s  %-20s %-16s %s\n", "first", "last", "count", "label", "first file",
                "last file");
    for (const LabelRun& run : runs) {
        std::printf("%6zu %6zu %6zu  %-20s %-16s %s\n", run.first + 1, run.last + 1, run.Count(),
                    LabelText(run.label).c_str(), document.frameNames[run.first].c_str(),
                    document.frameNames[run.last].c_str());
    }
    std::printf("%zu frames, %zu lines, %zu runs, %zu frames without a line\n",
                document.FrameCount(), document.fileLineCount, runs.size(),
                document.MissingCount());
    const std::string warning = LineCountWarning(document);
    if (!warning.empty()) {
        std::printf("%s\n", warning.c_str());
    }
}

int SetRange(LabelDocument& document, const std::string& range, const std::string& label) {
    std::size_t first = 0;
    std::size_t last = 0;
    if (!ParseFrameRange(range, first, last)) {
        std::fprintf(stderr,
                     "labels: --set takes FIRST-LAST (1-based, FIRST <= LAST), not \"%s\"\n",
                     range.c_str());
        return 1;
    }
    const std::size_t frames = document.FrameCount();
    // Testing last alone is enough, since the parser has already refused a range whose first frame
    // comes after its last.
    if (last > frames) {
        std::fprintf(stderr, "labels: frames %s are outside 1-%zu of %s\n", range.c_str(), frames,
                     document.directory.c_str());
        return 1;
    }
    LabelEdit edit;
    // The range "3-5" becomes the indexes 2 to 4, both included. The subtraction relies on first
    // being at least 1: the type is unsigned, so 0 would wrap to a huge index.
    MakeLabelEdit(document, first - 1, last - 1, label, edit);
    ApplyLabelEdit(document, edit);
    std::string reason;
    // Up to here only the document in memory has changed; a failed save returns 1 without printing
    // the success line.
    if (!SaveLabelDocument(document, reason)) {
        std::fprintf(stderr, "labels: %s\n", reason.c_str());
        if (document.MissingCount() > 0) {
            // Every frame needs its line; the operator decides which.
            std::fprintf(stderr,
                         "labels: set those frames too, for example --set 1-%zu \"\" first for "
                         "empty lines\n",
                         frames);
        }
        return 1;
    }
    std::printf("Frames %zu-%zu set to \"%s\"; wrote %s\n", first, last, label.c_str(),
                document.LabelPath().c_str());
    return 0;
}

int RunLabels(const LabelsOptions& options) {
    LabelDocument document;
    if (!OpenSequence(options.dir, document)) {
        return 1;
    }
    if (!options.set.empty()) {
        // An absent second value counts as the empty label, which asks for an empty line.
        return SetRange(document, options.set[0], options.set.size() > 1 ? options.set[1] : "");
    }
    PrintRuns(document, options.json);
    return 0;
}

const CCommandRegistrar registrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<LabelsOptions>();
    CLI::App* cmd = app.add_subcommand(
        "labels", "Show the runs of a sequence's label.txt, or set the label of a range of frames");
    cmd->add_option("SEQUENCE_DIR", options->dir, "Folder of the sequence's *.jpg frames")
        ->required();
    CLI::Option* json = cmd->add_flag("--json", options->json, "Print the runs as one JSON object");
    // The two values arrive as set[0] and set[1]. A run with --set does not look at the json flag,
    // so the parser refuses the two together.
    cmd->add_option("--set", options->set,
                    "FIRST-LAST LABEL: give frames FIRST to LAST (1-based, inclusive) the label "
                    "LABEL (coar for coarticulation, \"\" for an empty line) and save label.txt, "
                    "keeping the old one as label.txt.bak")
        ->expected(2)
        ->excludes(json);
    cmd->callback([options, &exitCode] { exitCode = RunLabels(*options); });
});

}  // namespace
