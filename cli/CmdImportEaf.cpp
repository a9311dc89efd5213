// vantrel-cli import eaf FILE.eaf SEQUENCE_DIR: a sequence's label.txt from the
// tiers of an annotation document.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ExchangeCommon.h"
#include "engine/Listing.h"
#include "exchange/Eaf.h"
#include "exchange/LabelAnnotations.h"
#include "files/AtomicFile.h"
#include "labels/LabelFile.h"

namespace {

// Replaces the label file of a sequence with labels taken from the tiers of an EAF document.
// RunImportEaf reads and decodes the document, lists the frames, works out their time spans and
// maps the annotations onto them, one step feeding the next. Saving comes last, so a failure in
// any earlier step leaves the existing labels as they were, which is what the messages tell the
// user.
struct ImportEafOptions {
    std::string eaf;
    std::string sequence;
    std::string tier = kGlossTierName;
    std::string coarTier = kCoarticulationTierName;
    double fps = kDefaultFrameRate;
};

// Appends the whole file to text, so the caller should pass an empty string. On a read error, the
// part read so far stays in text and must not be used.
bool ReadText(const std::string& path, std::string& text, std::string& reason) {
    std::uint64_t size = 0;
    CFilePtr file = OpenForReading(path, size, reason);
    if (!file) {
        return false;
    }
    char buffer[64 * 1024];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, count);
    }
    // fread returns 0 both at the end of the file and on an error. Without this test, a document
    // cut short by a read error would pass as complete.
    if (std::ferror(file.get()) != 0) {
        reason = "reading failed";
        return false;
    }
    return true;
}

int RunImportEaf(const ImportEafOptions& options) {
    std::string reason;
    std::string xml;
    if (!ReadText(options.eaf, xml, reason)) {
        std::fprintf(stderr, "%s cannot be read: %s\n", options.eaf.c_str(), reason.c_str());
        return 1;
    }
    CEafDocument document;
    if (!DecodeEaf(xml, document, reason)) {
        std::fprintf(stderr, "%s is refused: %s. Nothing was written.\n", options.eaf.c_str(),
                     reason.c_str());
        return 1;
    }
    std::vector<std::string> frames;
    // Unlike the label export, the import cannot do without the frames: their times decide which
    // annotation a label line is taken from.
    if (!ListSequenceFrames(options.sequence, frames, reason)) {
        std::fprintf(stderr, "%s. Nothing was written.\n", reason.c_str());
        return 1;
    }
    std::vector<CFrameSpan> spans;
    std::optional<std::string> video;
    // The rate from --fps is passed along for sequences that have no import.json with frame times.
    if (!SequenceFrameSpans(options.sequence, frames, options.fps, spans, video, reason)) {
        std::fprintf(stderr, "%s. Nothing was written.\n", reason.c_str());
        return 1;
    }
    std::vector<std::string> lines;
    // The document may be well formed and still not fit, so this step can refuse it too. An empty
    // coarTier means that no coarticulation tier is used.
    if (!EafToLabels(document, options.tier, options.coarTier, spans, lines, reason)) {
        std::fprintf(stderr, "%s is refused: %s. Nothing was written.\n", options.eaf.c_str(),
                     reason.c_str());
        return 1;
    }
    const std::string labelPath = JoinPath(options.sequence, kLabelFileName);
    if (!SaveLabelFile(labelPath, lines, reason)) {
        std::fprintf(stderr, "Cannot write %s: %s\n", labelPath.c_str(), reason.c_str());
        return 1;
    }
    std::printf("%zu line%s written to %s\n", lines.size(), lines.size() == 1 ? "" : "s",
                labelPath.c_str());
    return 0;
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    // The video import also hangs its subcommand under "import". Both go through CommandGroup,
    // because CLI11 throws when add_subcommand is called twice with the same name.
    CLI::App* group =
        CommandGroup(app, "import", "Bring videos and annotations into sequence directories");
    auto options = std::make_shared<ImportEafOptions>();
    CLI::App* command = group->add_subcommand(
        "eaf",
        "Write a sequence's label.txt (the old one kept as label.txt.bak) from an EAF "
        "document: each frame takes the annotation covering its centre time");
    command->add_option("EAF", options->eaf, "EAF annotation document")->required();
    command->add_option("SEQUENCE_DIR", options->sequence, "sequence directory of the frames")
        ->required();
    command->add_option("--tier", options->tier, "tier of the sign names")->capture_default_str();
    command
        ->add_option("--coar-tier", options->coarTier,
                     "tier of the coarticulation runs (\"\" for none)")
        ->capture_default_str();
    command
        ->add_option("--fps", options->fps,
                     "frames per second when the sequence has no import.json")
        ->capture_default_str()
        ->check(CLI::Range(0.001, kMaxFrameRate));
    command->callback([options, &exitCode] { exitCode = RunImportEaf(*options); });
});

}  // namespace
