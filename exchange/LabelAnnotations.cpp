/*
 * Turns per-frame label lines into annotation tiers and back, with a list of millisecond spans,
 * one per frame, as the link between the two. SequenceFrameSpans obtains that list first, from the
 * import record in the sequence's directory or from a constant rate. LabelsToEaf then merges runs
 * of equal labels into annotations, while EafToLabels goes the other way and samples the tiers at
 * the centre of each span. Both directions index frames by position, so lines and spans must
 * describe the same frames in the same order. Failures come back as false with a reason in words,
 * which SequenceFrameSpans extends with the record's path.
 */
#include "exchange/LabelAnnotations.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "labels/LabelFile.h"

namespace {

std::string Milliseconds(std::int64_t ms) {
    return std::to_string(ms) + " ms";
}

// The first match wins if two tiers share an id. The result points into `document` and is valid
// only while its tiers stay unchanged.
const CEafTier* FindTier(const CEafDocument& document, const std::string& id) {
    for (const CEafTier& tier : document.tiers) {
        if (tier.id == id) {
            return &tier;
        }
    }
    return nullptr;
}

// The tier's annotations by start time, checked to be timed and apart.
bool SortedAnnotations(const CEafTier& tier, std::vector<const CEafAnnotation*>& sorted,
                       std::string& reason) {
    sorted.clear();
    for (const CEafAnnotation& annotation : tier.annotations) {
        // The times of an unaligned annotation are both 0, so sorting it with the others would
        // place it at the start of the sequence instead of reporting that its position is unknown.
        if (!annotation.aligned) {
            reason = "the tier \"" + tier.id + "\" holds the annotation \"" + annotation.value +
                     "\" without times of its own";
            return false;
        }
        // The overlap test further down compares neighbours only, which finds every overlap only
        // if no annotation ends before it starts.
        if (annotation.endMs < annotation.startMs) {
            reason = "the annotation \"" + annotation.value + "\" of tier \"" + tier.id +
                     "\" ends (" + Milliseconds(annotation.endMs) + ") before it starts (" +
                     Milliseconds(annotation.startMs) + ")";
            return false;
        }
        // A value becomes the label line of each frame it covers. A line break inside it would add
        // a line to the file and shift the labels of all later frames.
        if (annotation.value.find_first_of("\r\n") != std::string::npos) {
            reason = "the annotation \"" + annotation.value + "\" of tier \"" + tier.id +
                     "\" holds a line break, which a label line cannot";
            return false;
        }
        // Pointers into the tier are kept rather than copies, so the tier must outlive `sorted`.
        sorted.push_back(&annotation);
    }
    // Annotations with the same start keep their order in the tier, so the pair named in an
    // overlap message does not vary between runs.
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const CEafAnnotation* a, const CEafAnnotation* b) { return a->startMs < b->startMs; });
    for (std::size_t k = 1; k < sorted.size(); ++k) {
        const CEafAnnotation& before = *sorted[k - 1];
        const CEafAnnotation& after = *sorted[k];
        // Annotations may touch but not overlap: 0 to 100 followed by 100 to 200 passes, as 100 is
        // not below 100, while 0 to 100 followed by 99 to 200 is refused.
        if (after.startMs < before.endMs) {
            reason = "the annotations \"" + before.value + "\" (" + std::to_string(before.startMs) +
                     " to " + Milliseconds(before.endMs) + ") and \"" + after.value + "\" (" +
                     std::to_string(after.startMs) + " to " + Milliseconds(after.endMs) +
                     ") of tier \"" + tier.id + "\" overlap";
            return false;
        }
    }
    return true;
}

// The annotation covering the time `twiceCentre` / 2, or null.
const CEafAnnotation* Covering(const std::vector<const CEafAnnotation*>& sorted,
                               std::int64_t twiceCentre) {
    // Finds the first annotation that starts after the centre; the one before it is the last to
    // start at or before the centre. As the list is sorted and free of overlaps, no other
    // annotation can cover that time. Doubling both sides keeps half milliseconds exact in
    // integers.
    auto after = std::upper_bound(
        sorted.begin(), sorted.end(), twiceCentre,
        [](std::int64_t t, const CEafAnnotation* a) { return t < 2 * a->startMs; });
    // Taken when the list is empty or its first annotation starts after the centre; stepping back
    // from here would leave the list.
    if (after == sorted.begin()) {
        return nullptr;
    }
    const CEafAnnotation* candidate = *(after - 1);
    // The end is exclusive. For a frame from 33 to 67 the doubled centre is 100, so an annotation
    // from 0 to 50 misses it (100 is not below 100) and one that starts at 50 covers it.
    return twiceCentre < 2 * candidate->endMs ? candidate : nullptr;
}

}  // namespace

bool FrameSpansAtRate(double fps, std::size_t count, std::vector<CFrameSpan>& spans,
                      std::string& reason) {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(fps > 0.0) || fps > kMaxFrameRate) {
        reason = "the frame rate must be above 0 and at most 1000 frames per second";
        return false;
    }
    spans.clear();
    spans.reserve(count);
    // Each edge is computed from the frame index instead of by adding up rounded durations, so
    // rounding errors do not accumulate. At 30 frames per second the edges are 0, 33, 67 and 100,
    // which gives frames of 33, 34 and 33 ms.
    const auto at = [fps](std::size_t i) {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(i) * 1000.0 / fps));
    };
    for (std::size_t i = 0; i < count; ++i) {
        spans.push_back({at(i), at(i + 1)});
    }
    return true;
}

bool FrameSpansFromImport(std::string_view json, const std::vector<std::string>& frameNames,
                          std::vector<CFrameSpan>& spans, std::string& source,
                          std::string& reason) {
    // Missing keys and values of the wrong type are not tested one by one: the library throws for
    // them, and the handler at the end turns that into a reason.
    try {
        const nlohmann::json record = nlohmann::json::parse(json.begin(), json.end());
        if (!record.is_object() || record.value("format", std::string()) != "vantrel-import") {
            reason = "it is not a record of a video import";
            return false;
        }
        const nlohmann::json& files = record.at("frameFiles");
        const nlohmann::json& times = record.at("frameTimesMs");
        const double rate = record.at("frameRate").get<double>();
        // `every` scales the length of the last frame. A top-level value takes precedence over the
        // one in `segmentation`, and without either it is 1.
        double every = 1.0;
        if (record.contains("every")) {
            every = record.at("every").get<double>();
        } else if (record.contains("segmentation") && record.at("segmentation").is_object() &&
                   record.at("segmentation").contains("every")) {
            every = record.at("segmentation").at("every").get<double>();
        }
        // The two lists are parallel, time i belonging to file i, so different lengths would leave
        // names without times.
        if (!files.is_array() || !times.is_array() || files.size() != times.size()) {
            reason = "its frameFiles and frameTimesMs are not lists of the same length";
            return false;
        }
        // Both values enter the last frame's end, where a zero rate would divide by zero and a NaN
        // or infinite result could not be rounded to an integer.
        if (!(rate > 0.0) || !std::isfinite(rate) || !(every >= 1.0) || !std::isfinite(every)) {
            reason = "its frameRate or every is not a positive number";
            return false;
        }
        source = record.value("source", std::string());
        std::unordered_map<std::string, double> timeOf;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const double time = times[i].get<double>();
            // The limit keeps the rounded time, and the doubled times EafToLabels works with, well
            // inside 64 bits.
            if (!std::isfinite(time) || std::fabs(time) > 1e15) {
                reason = "the time of " + files[i].get<std::string>() + " is not a number of ms";
                return false;
            }
            // If a file is listed twice, its later time replaces the earlier one.
            timeOf[files[i].get<std::string>()] = time;
        }
        std::vector<std::int64_t> starts;
        starts.reserve(frameNames.size());
        double lastTime = 0.0;
        // Times are looked up by name, so the record may list files in another order, or list more
        // files than the sequence has.
        for (const std::string& name : frameNames) {
            const auto found = timeOf.find(name);
            if (found == timeOf.end()) {
                reason = "the frame " + name + " is not in it";
                return false;
            }
            lastTime = found->second;
            starts.push_back(static_cast<std::int64_t>(std::llround(lastTime)));
            // The comparison uses rounded times, so that no span is empty: frames at 10.2 and 10.4
            // ms both round to 10 and are refused. A name given twice fails here as well.
            if (starts.size() > 1 && starts.back() <= starts[starts.size() - 2]) {
                reason = "the time of " + name + " is not after that of the frame before it";
                return false;
            }
        }
        spans.clear();
        spans.reserve(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // The last frame has no successor to end at, so its length comes from the rate. With a
            // rate of 30, `every` at 2 and a last time of 1000 ms, it ends at 1000 + 66.67,
            // rounded to 1067.
            const std::int64_t end =
                i + 1 < starts.size()
                    ? starts[i + 1]
                    : static_cast<std::int64_t>(std::llround(lastTime + 1000.0 / rate * every));
            // Only the last frame can fail here, since the starts were checked to increase. At a
            // rate of 5000 its 0.2 ms can round away to nothing.
            if (end <= starts[i]) {
                reason = "the last frame would end before it starts";
                return false;
            }
            spans.push_back({starts[i], end});
        }
        return true;
    } catch (const nlohmann::json::exception& e) {
        reason = std::string("it cannot be read (") + e.what() + ")";
        return false;
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to read it";
        return false;
    }
}

bool SequenceFrameSpans(const std::string& directory, const std::vector<std::string>& frameNames,
                        double fps, std::vector<CFrameSpan>& spans,
                        std::optional<std::string>& source, std::string& reason) {
    source.reset();
    const std::string path = directory + "/" + kImportFileName;
    std::ifstream in(path, std::ios::binary);
    // The rate applies only if the record cannot be opened. A record that opens but is invalid is
    // an error, not a reason to fall back to `fps`.
    if (!in) {
        return FrameSpansAtRate(fps, frameNames.size(), spans, reason);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The path goes into a local first, so `source` stays unset when the record is refused or
    // names no video.
    std::string video;
    if (!FrameSpansFromImport(text.str(), frameNames, spans, video, reason)) {
        reason = path + ": " + reason;
        return false;
    }
    if (!video.empty()) {
        source = video;
    }
    return true;
}

CEafDocument LabelsToEaf(const std::vector<std::string>& lines,
                         const std::vector<CFrameSpan>& spans,
                         const std::optional<std::string>& sourceVideo, const std::string& date) {
    CEafDocument document;
    document.date = date;
    if (sourceVideo) {
        document.media = CEafMedia{FileUrl(*sourceVideo), MediaMimeType(*sourceVideo)};
    }
    CEafTier gloss{kGlossTierName, kLabelLinguisticType, {}};
    CEafTier coar{kCoarticulationTierName, kLabelLinguisticType, {}};
    // `run.first` and `run.last` are both frame indices within the run, so the annotation reaches
    // from the start of the first frame to the end of the last.
    for (const LabelRun& run : ComputeLabelRuns(lines, spans.size())) {
        const CFrameSpan& first = spans[run.first];
        const CFrameSpan& last = spans[run.last];
        // Recorded before unlabelled runs are skipped, so the edges of a gap get time slots
        // although no annotation is written for it.
        document.boundaries.push_back(first.startMs);
        if (!run.label || run.label->empty()) {
            continue;
        }
        CEafAnnotation annotation{first.startMs, last.endMs, *run.label, true};
        (*run.label == kCoarticulationLabel ? coar : gloss).annotations.push_back(annotation);
    }
    if (!spans.empty()) {
        document.boundaries.push_back(spans.back().endMs);
    }
    document.tiers.push_back(std::move(gloss));
    document.tiers.push_back(std::move(coar));
    document.linguisticTypes.push_back(kLabelLinguisticType);
    return document;
}

bool EafToLabels(const CEafDocument& document, const std::string& glossTier,
                 const std::string& coarTier, const std::vector<CFrameSpan>& spans,
                 std::vector<std::string>& lines, std::string& reason) {
    // With one tier in both roles every annotation would be read as coarticulation and no gloss
    // would remain.
    if (glossTier == coarTier) {
        reason = "the gloss and the coarticulation tier must be two tiers";
        return false;
    }
    // Lists the tiers that do exist, so the caller can see which name to ask for, and returns
    // false so that it can end the function directly.
    const auto missing = [&](const std::string& id) {
        std::string names;
        for (const CEafTier& tier : document.tiers) {
            names += (names.empty() ? "\"" : ", \"") + tier.id + "\"";
        }
        reason =
            "it has no tier \"" + id + "\" (its tiers: " + (names.empty() ? "none" : names) + ")";
        return false;
    };
    const CEafTier* gloss = FindTier(document, glossTier);
    if (gloss == nullptr) {
        return missing(glossTier);
    }
    const CEafTier* coar = nullptr;
    if (!coarTier.empty()) {
        coar = FindTier(document, coarTier);
        if (coar == nullptr) {
            return missing(coarTier);
        }
    }
    std::vector<const CEafAnnotation*> glossSorted;
    std::vector<const CEafAnnotation*> coarSorted;
    if (!SortedAnnotations(*gloss, glossSorted, reason) ||
        (coar != nullptr && !SortedAnnotations(*coar, coarSorted, reason))) {
        return false;
    }
    // Reached only after both tiers passed their checks, so a refused document leaves `lines` as
    // it was.
    lines.clear();
    lines.reserve(spans.size());
    for (const CFrameSpan& span : spans) {
        const std::int64_t twiceCentre = span.startMs + span.endMs;
        // Coarticulation is asked first and wins where both tiers cover the centre. Without such a
        // tier the list is empty and Covering returns null for each frame.
        if (Covering(coarSorted, twiceCentre) != nullptr) {
            lines.emplace_back(kCoarticulationLabel);
        } else if (const CEafAnnotation* annotation = Covering(glossSorted, twiceCentre)) {
            lines.push_back(annotation->value);
        } else {
            lines.emplace_back();
        }
    }
    return true;
}

std::string CurrentDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Converts to UTC, which is what makes the fixed +00:00 offset in the format correct. The text
    // takes 25 characters and a terminator, so the buffer has room to spare.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}
