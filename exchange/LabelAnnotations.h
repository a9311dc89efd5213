// A sequence's label.txt as tiers of an annotation document and back: runs of
// one sign name on the gloss tier, runs of "coar" on the coarticulation tier,
// frames placed in time by the video import's frame times or a frame rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/Eaf.h"

inline constexpr const char* kImportFileName = "import.json";
inline constexpr const char* kGlossTierName = "Gloss";
inline constexpr const char* kCoarticulationTierName = "Coarticulation";
inline constexpr const char* kLabelLinguisticType = "default-lt";
inline constexpr double kDefaultFrameRate = 30.0;
// Above this rate two frames could start at the same millisecond.
inline constexpr double kMaxFrameRate = 1000.0;

// Frame i's time span [startMs, endMs); each frame ends where the next starts.
struct CFrameSpan {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const CFrameSpan&) const = default;
};

// Frame i spans [round(i × 1000 / fps), round((i + 1) × 1000 / fps)). False
// with the reason when the rate is not above 0 and at most kMaxFrameRate.
bool FrameSpansAtRate(double fps, std::size_t count, std::vector<CFrameSpan>& spans,
                      std::string& reason);

// The spans of `frameNames` (in walk order) from the text of an import.json:
// each frame from its rounded time to the next frame's, the last one to its
// time + 1000 / frameRate × every. `source` gets the video's path. False with
// the reason when the file is not such a record, a frame is not in it or the
// times do not increase.
bool FrameSpansFromImport(std::string_view json, const std::vector<std::string>& frameNames,
                          std::vector<CFrameSpan>& spans, std::string& source, std::string& reason);

// The spans of a sequence's frames: from `directory`/import.json when it
// exists (then `source` is set), else at `fps`.
bool SequenceFrameSpans(const std::string& directory, const std::vector<std::string>& frameNames,
                        double fps, std::vector<CFrameSpan>& spans,
                        std::optional<std::string>& source, std::string& reason);

// The document of `lines` (line i labels frame i; there are no more lines
// than spans): a time slot at every run boundary, the gloss and the
// coarticulation tier, one linguistic type for both, the source video as its
// media when given.
CEafDocument LabelsToEaf(const std::vector<std::string>& lines,
                         const std::vector<CFrameSpan>& spans,
                         const std::optional<std::string>& sourceVideo, const std::string& date);

// One line per span: "coar" where an annotation of `coarTier` covers the
// frame's centre, else the value of the annotation of `glossTier` that covers
// it, else empty. An empty `coarTier` reads no coarticulation tier. False
// with the reason when a tier is missing, holds annotations without times or
// overlapping ones, or a value holds a line break.
bool EafToLabels(const CEafDocument& document, const std::string& glossTier,
                 const std::string& coarTier, const std::vector<CFrameSpan>& spans,
                 std::vector<std::string>& lines, std::string& reason);

// The current time as xsd:dateTime in UTC.
std::string CurrentDateTime();
