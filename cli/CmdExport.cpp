// vantrel-cli export eaf|labels|features|relations: labels and features in
// the files of annotation tools, spreadsheets and NumPy.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ExchangeCommon.h"
#include "engine/Listing.h"
#include "exchange/Csv.h"
#include "exchange/Eaf.h"
#include "exchange/LabelAnnotations.h"
#include "exchange/Npy.h"
#include "files/AtomicFile.h"
#include "files/ModelFile.h"
#include "files/ModelStream.h"

namespace {

// Writes labels and measurements out as EAF, CSV or NumPy files, one subcommand per format. The
// subcommands share this options type, but each fills an instance of its own and passes it to its
// Run function, whose return value becomes the exit code. The EAF and label exports walk the
// folders of a database, report a bad sequence and carry on with the next. The feature export
// streams a model sample by sample into one CSV, and the relation export hands the whole job to
// WriteRelationsNpy.
struct ExportOptions {
    std::string input;
    std::string output;
    std::string into;
    double fps = kDefaultFrameRate;
};

// Why a sequence was not exported; `skipped` when there was nothing to
// export (no label file), not a failure.
struct CSequenceOutcome {
    // Both flags start false, which reads as a failure, so an early return that counts as one has
    // to set only the reason.
    bool written = false;
    bool skipped = false;
    std::string reason;
};

// Turns the label file of one sequence folder into one EAF file. Frames are listed first, then
// labels are read and given the time spans of the frames, and the document is encoded in memory.
// The output path is not touched until the last step, so a refused sequence leaves an existing EAF
// file as it was.
CSequenceOutcome ExportSequenceEaf(const std::string& directory, double fps,
                                   const std::string& output) {
    CSequenceOutcome outcome;
    std::vector<std::string> frames;
    if (!ListSequenceFrames(directory, frames, outcome.reason)) {
        // A folder without frames is no sequence; one whose listing failed is.
        outcome.skipped = ListDirectory(directory, "*.jpg").names.empty();
        return outcome;
    }
    LabelFileContent labels;
    const std::string labelPath = JoinPath(directory, kLabelFileName);
    if (!ReadLabelFile(labelPath, labels, outcome.reason)) {
        outcome.reason = labelPath + " cannot be read: " + outcome.reason;
        return outcome;
    }
    // ReadLabelFile also succeeds when there is no label file and says so through exists. Without
    // this test a folder that was never labelled would go on as a sequence with no lines.
    if (!labels.exists) {
        outcome.skipped = true;
        outcome.reason = directory + " has no " + kLabelFileName;
        return outcome;
    }
    // Line i belongs to frame i, and the times come from the frames. With 120 lines for 100
    // frames, the last 20 would have no place on the time axis, so the sequence is refused rather
    // than cut. Fewer lines than frames is accepted.
    if (labels.lines.size() > frames.size()) {
        outcome.reason = labelPath + " has " + std::to_string(labels.lines.size()) + " lines for " +
                         std::to_string(frames.size()) +
                         " frames; the lines past the frames have no time";
        return outcome;
    }
    std::vector<CFrameSpan> spans;
    std::optional<std::string> video;
    if (!SequenceFrameSpans(directory, frames, fps, spans, video, outcome.reason)) {
        return outcome;
    }
    const CEafDocument document = LabelsToEaf(labels.lines, spans, video, CurrentDateTime());
    std::string xml;
    if (!EncodeEaf(document, xml, outcome.reason)) {
        outcome.reason = labelPath + ": " + outcome.reason;
        return outcome;
    }
    // This is the one place where written can become true. When writing fails, reason is filled in
    // by the same call.
    outcome.written = WriteWholeFile(output, xml, outcome.reason);
    return outcome;
}

int RunExportEaf(const ExportOptions& options) {
    // The two empty() results are equal when both options are given or neither is, so this one
    // comparison rejects both cases. Exit code 2 marks wrong usage, 1 a failed export.
    if (options.output.empty() == options.into.empty()) {
        std::fprintf(stderr,
                     "export eaf: give -o OUT.eaf for one sequence or --into DIR for a "
                     "database.\n");
        return 2;
    }
    if (!options.output.empty()) {
        // With a single sequence named by the user, a skipped one counts as an error too: a
        // missing label file gives exit code 1 here, but not in the database run below.
        const CSequenceOutcome outcome =
            ExportSequenceEaf(options.input, options.fps, options.output);
        if (!outcome.written) {
            std::fprintf(stderr, "%s\n", outcome.reason.c_str());
            return 1;
        }
        return 0;
    }
    const CDirListing entries = ListDirectory(options.input, "*.*");
    // A listing that broke off midway is refused as well, since going on would leave out sequences
    // without a word.
    if (!entries.started || entries.failed) {
        std::fprintf(stderr, "The database %s cannot be listed.\n", options.input.c_str());
        return 1;
    }
    std::error_code made;
    // The error_code overload reports failure without throwing. Success is judged by whether the
    // folder is there afterwards, and the system's message is added below only if there is one.
    std::filesystem::create_directories(options.into, made);
    if (!IsDirectory(options.into)) {
        std::fprintf(stderr, "Cannot create the folder %s%s%s.\n", options.into.c_str(),
                     made ? ": " : "", made ? made.message().c_str() : "");
        return 1;
    }
    int written = 0;
    int failed = 0;
    for (const std::string& name : entries.names) {
        const std::string sequence = JoinPath(options.input, name);
        if (!IsDirectory(sequence)) {
            continue;
        }
        // The output is named after the sequence folder: a folder HELLO becomes HELLO.eaf inside
        // the target folder. One failing sequence does not stop the loop.
        const CSequenceOutcome outcome =
            ExportSequenceEaf(sequence, options.fps, JoinPath(options.into, name + ".eaf"));
        if (outcome.written) {
            ++written;
        } else {
            std::fprintf(stderr, "%s%s\n", outcome.skipped ? "Skipped: " : "",
                         outcome.reason.c_str());
            // Skipped folders are reported but not counted, so a database with some unlabelled
            // sequences still exits with 0. A single real failure makes the exit code 1, even
            // though the other files were written.
            failed += outcome.skipped ? 0 : 1;
        }
    }
    std::printf("%d EAF file%s written to %s\n", written, written == 1 ? "" : "s",
                options.into.c_str());
    return failed == 0 ? 0 : 1;
}

// Gathers the labels of all sequences into one CSV text in memory and writes it once at the end. A
// label file that cannot be read costs its own rows only: the rest is still written, and complete
// turns the exit code to 1 so that a script notices the gap.
int RunExportLabels(const ExportOptions& options) {
    const CDirListing entries = ListDirectory(options.input, "*.*");
    if (!entries.started || entries.failed) {
        std::fprintf(stderr, "The database %s cannot be listed.\n", options.input.c_str());
        return 1;
    }
    std::string csv = CsvRecord({"sequence", "frame", "file", "label"});
    std::size_t rows = 0;
    bool complete = true;
    for (const std::string& name : entries.names) {
        const std::string sequence = JoinPath(options.input, name);
        if (!IsDirectory(sequence)) {
            continue;
        }
        std::vector<std::string> frames;
        std::string reason;
        LabelFileContent labels;
        const std::string labelPath = JoinPath(sequence, kLabelFileName);
        if (!ReadLabelFile(labelPath, labels, reason)) {
            std::fprintf(stderr, "%s cannot be read: %s\n", labelPath.c_str(), reason.c_str());
            complete = false;
            continue;
        }
        if (!labels.exists) {
            std::fprintf(stderr, "Skipped: %s has no %s\n", sequence.c_str(), kLabelFileName);
            continue;
        }
        // A sequence whose frames are gone keeps its lines, without file names.
        ListSequenceFrames(sequence, frames, reason);
        // The longer of the two lists sets the row count, and the shorter one is padded with empty
        // cells. With 3 frames and 5 label lines, rows 4 and 5 have a label but no file name; with
        // 5 frames and 3 lines, they have a file name but no label.
        const std::size_t count = std::max(frames.size(), labels.lines.size());
        for (std::size_t i = 0; i < count; ++i) {
            // Frame numbers in the CSV count from 1, the indices here from 0.
            csv += CsvRecord({name, std::to_string(i + 1), i < frames.size() ? frames[i] : "",
                              i < labels.lines.size() ? labels.lines[i] : ""});
        }
        rows += count;
    }
    std::string error;
    if (!WriteWholeFile(options.output, csv, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%zu frame%s written to %s\n", rows, rows == 1 ? "" : "s", options.output.c_str());
    return complete ? 0 : 1;
}

// Writes one CSV row per frame of each sample in the model. The header and the rows are built
// separately, so a column added, removed or moved in one must be changed in the other at the same
// place.
int RunExportFeatures(const ExportOptions& options) {
    // One sample at a time: a database's model may be larger than memory.
    CModelStream model;
    std::string error;
    if (!model.Open(options.input, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A collection's own model file holds zeros for the model and the
    // projections.
    const bool projections = model.HasModel();
    std::vector<std::string> header = {"sample",     "name",  "frame", "centroid_x",
                                       "centroid_y", "width", "height"};
    // There are seven fixed columns, seven Hu columns and the motion energy, 15 in all, before any
    // projections. The row loop writes as many cells as huMoments[j] holds, so that count has to
    // stay at seven for the later columns to line up.
    for (int k = 1; k <= 7; ++k) {
        header.push_back("hu" + std::to_string(k));
    }
    header.push_back("motion_energy");
    if (projections) {
        for (int k = 1; k <= kModelBasisCount; ++k) {
            header.push_back("projection" + std::to_string(k));
        }
    }
    std::size_t rows = 0;
    std::string reason;
    // Kept apart from reason to tell the two sides of the copy apart: if it has text after a
    // failure, reading the model went wrong, otherwise writing the CSV did.
    std::string inputError;
    const bool written = ReplaceFile(
        options.output,
        [&](std::FILE* out) {
            std::string record = CsvRecord(header);
            std::fwrite(record.data(), 1, record.size(), out);
            std::vector<std::string> fields;
            // Reused for all samples, so that no more than one is held at a time.
            CSignSample sample;
            for (std::int32_t s = 0; s < model.SampleCount(); ++s) {
                if (!model.Next(&sample, nullptr, inputError)) {
                    reason = inputError;
                    return false;
                }
                for (std::int32_t j = 0; j < sample.frameCount; ++j) {
                    fields.clear();
                    fields.push_back(std::to_string(s + 1));
                    fields.push_back(sample.name);
                    fields.push_back(std::to_string(j + 1));
                    fields.push_back(std::to_string(sample.centroids[j].first));
                    fields.push_back(std::to_string(sample.centroids[j].second));
                    fields.push_back(std::to_string(sample.extents[j].first));
                    fields.push_back(std::to_string(sample.extents[j].second));
                    for (double hu : sample.huMoments[j]) {
                        // Written in the shortest form of a double, while the motion energy and
                        // projections use the float version; passing those through the double
                        // version could print digits a float does not carry.
                        fields.push_back(ShortestDouble(hu));
                    }
                    fields.push_back(ShortestFloat(sample.motionEnergy[j]));
                    if (projections) {
                        for (float value : sample.projections[j]) {
                            fields.push_back(ShortestFloat(value));
                        }
                    }
                    record = CsvRecord(fields);
                    if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) {
                        return true;  // the stream's error is found by the caller
                    }
                    ++rows;
                }
            }
            // Having read the last sample is not enough: an error reported at the end of the model
            // also makes the callback return false, and the export fails.
            if (!model.Finish(inputError)) {
                reason = inputError;
                return false;
            }
            return true;
        },
        reason);
    if (!written) {
        if (!inputError.empty()) {
            std::fprintf(stderr, "%s\n", inputError.c_str());
        } else {
            std::fprintf(stderr, "Cannot write %s: %s\n", options.output.c_str(), reason.c_str());
        }
        return 1;
    }
    std::printf("%zu frame%s written to %s\n", rows, rows == 1 ? "" : "s", options.output.c_str());
    return 0;
}

// Success is silent here: unlike the other exports, no count is printed.
int RunExportRelations(const ExportOptions& options) {
    std::string error;
    if (!WriteRelationsNpy(options.input, options.output, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    CLI::App* group = app.add_subcommand(
        "export", "Write labels and features for annotation tools, spreadsheets and NumPy");
    // Exactly one of the subcommands below must be given, so a bare "export" is refused by the
    // parser.
    group->require_subcommand(1);

    auto eaf = std::make_shared<ExportOptions>();
    CLI::App* eafCommand = group->add_subcommand(
        "eaf",
        "A sequence's label.txt as an EAF 3.0 annotation document (tiers Gloss and "
        "Coarticulation), or one per sequence of a database with --into");
    eafCommand->add_option("DIR", eaf->input, "sequence directory, or database with --into")
        ->required();
    eafCommand->add_option("-o,--output", eaf->output, "EAF file of one sequence");
    eafCommand->add_option("--into", eaf->into,
                           "folder for one EAF file per sequence of the database DIR");
    // The lower bound keeps zero and negative rates out, which could not be turned into frame
    // times.
    eafCommand
        ->add_option("--fps", eaf->fps,
                     "frames per second when the sequence has no import.json (whose frame times "
                     "are used otherwise)")
        ->capture_default_str()
        ->check(CLI::Range(0.001, kMaxFrameRate));
    eafCommand->callback([eaf, &exitCode] { exitCode = RunExportEaf(*eaf); });

    auto labels = std::make_shared<ExportOptions>();
    CLI::App* labelsCommand = group->add_subcommand(
        "labels", "Every frame's label of a database as CSV: sequence, frame, file, label");
    labelsCommand->add_option("DB", labels->input, "database directory")->required();
    labelsCommand->add_option("-o,--output", labels->output, "CSV file")->required();
    labelsCommand->callback([labels, &exitCode] { exitCode = RunExportLabels(*labels); });

    auto features = std::make_shared<ExportOptions>();
    CLI::App* featuresCommand =
        group->add_subcommand("features", "Every frame's measurements of a model file as CSV");
    featuresCommand->add_option("MODEL", features->input, "model file (.asl)")->required();
    featuresCommand->add_option("-o,--output", features->output, "CSV file")->required();
    featuresCommand->callback([features, &exitCode] { exitCode = RunExportFeatures(*features); });

    auto relations = std::make_shared<ExportOptions>();
    CLI::App* relationsCommand = group->add_subcommand(
        "relations", "A relation feature file as an N × 32 × 32 float32 NumPy array (.npy)");
    relationsCommand->add_option("RELATIONS", relations->input, "relationfile.tmp")->required();
    relationsCommand->add_option("-o,--output", relations->output, ".npy file")->required();
    relationsCommand->callback(
        [relations, &exitCode] { exitCode = RunExportRelations(*relations); });
});

}  // namespace
