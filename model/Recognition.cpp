/*
 * Turns projected frames into a ranked list of classes and measures how often that ranking is
 * right. MakeGallery filters a model's samples through SelectFrames and names their classes with
 * ClassOfSample; RankClasses then warps a query against the gallery's sequences with DtwDistance
 * and keeps the nearest sample of each class. EvaluateLeaveOneOut runs the same ranking with each
 * eligible gallery sequence as the query and that sequence left out. The vectors names, classes
 * and sequences of a gallery run in parallel, so one index means the same sample in all three.
 */
#include "model/Recognition.h"
#include "model/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "files/ModelFile.h"

std::string ClassOfSample(const std::string& name) {
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') {
        --end;
    }
    if (end == name.size() || end == 0) {
        return name;
    }
    const char separator = name[end - 1];
    // With end > 1 the class cannot become empty: "_7" stops at end 1 and gives "_", whereas "A_7"
    // drops the separator and gives "A".
    if ((separator == '_' || separator == '-' || separator == '.' || separator == ' ') && end > 1) {
        --end;
    }
    return name.substr(0, end);
}

CProjectedSequence SelectFrames(const std::vector<CProjectionBlock>& projections, int components) {
    CProjectedSequence sequence;
    // Keeps the indices into each block below kModelComponents; a request of 0 becomes 1.
    sequence.components = std::clamp(components, 1, kModelComponents);
    sequence.values.reserve(projections.size() * static_cast<std::size_t>(sequence.components));
    for (const CProjectionBlock& block : projections) {
        bool finite = true;
        for (int j = 0; j < sequence.components; ++j) {
            finite = finite && std::isfinite(block[j]);
        }
        // A dropped frame leaves no gap: later frames close up, and frames counts only those kept,
        // so values holds exactly frames × components floats.
        if (!finite) {
            continue;
        }
        sequence.values.insert(sequence.values.end(), block.begin(),
                               block.begin() + sequence.components);
        ++sequence.frames;
    }
    return sequence;
}

// Fills the table of least totals row by row, keeping the length of the path behind each total.
// The division comes only after the total has been minimised, so the result is the mean cost along
// the cheapest path, not the least possible mean. For one-component frames {0, 1} against {0, 3}
// the rows are 0, 3 and then 1, 2; the last cell was reached diagonally with length 2, giving 2 /
// 2 = 1.
double DtwDistance(const CProjectedSequence& a, const CProjectedSequence& b) {
    const int n = a.frames;
    const int m = b.frames;
    const int c = std::min(a.components, b.components);
    if (n == 0 || m == 0 || c == 0) {
        return std::numeric_limits<double>::infinity();
    }
    // Two rows of totals and path lengths.
    std::vector<double> previous(static_cast<std::size_t>(m));
    std::vector<double> current(static_cast<std::size_t>(m));
    std::vector<int> previousLength(static_cast<std::size_t>(m));
    std::vector<int> currentLength(static_cast<std::size_t>(m));
    auto cost = [&](int i, int j) {
        // Each sequence is stepped by its own component count, though only the c values both have
        // are compared.
        const float* x = a.values.data() + static_cast<std::size_t>(i) * a.components;
        const float* y = b.values.data() + static_cast<std::size_t>(j) * b.components;
        double sum = 0;
        for (int k = 0; k < c; ++k) {
            const double d = static_cast<double>(x[k]) - y[k];
            sum += d * d;
        }
        return std::sqrt(sum);
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double here = cost(i, j);
            if (i == 0 && j == 0) {
                current[0] = here;
                currentLength[0] = 1;
                continue;
            }
            // Diagonal first, so a tie takes the shorter path.
            double best = std::numeric_limits<double>::infinity();
            int length = 0;
            if (i > 0 && j > 0) {
                best = previous[j - 1];
                length = previousLength[j - 1];
            }
            if (i > 0 && previous[j] < best) {
                best = previous[j];
                length = previousLength[j];
            }
            // current[j - 1] already belongs to row i, as the row is filled from left to right,
            // while previous still holds row i - 1.
            if (j > 0 && current[j - 1] < best) {
                best = current[j - 1];
                length = currentLength[j - 1];
            }
            current[j] = best + here;
            currentLength[j] = length + 1;
        }
        std::swap(previous, current);
        std::swap(previousLength, currentLength);
    }
    // The last swap moved the finished row into previous, which is why the final cell is read from
    // there.
    return previous[m - 1] / previousLength[m - 1];
}

CGallery MakeGallery(const std::vector<std::unique_ptr<CSignSample>>& samples, int components) {
    CGallery gallery;
    for (const auto& sample : samples) {
        if (sample->frameCount <= 0 ||
            sample->projections.size() != static_cast<std::size_t>(sample->frameCount)) {
            continue;
        }
        CProjectedSequence sequence = SelectFrames(sample->projections, components);
        if (sequence.frames == 0) {
            continue;
        }
        gallery.names.push_back(sample->name);
        gallery.classes.push_back(ClassOfSample(sample->name));
        gallery.sequences.push_back(std::move(sequence));
        if (std::find(gallery.classOrder.begin(), gallery.classOrder.end(),
                      gallery.classes.back()) == gallery.classOrder.end()) {
            gallery.classOrder.push_back(gallery.classes.back());
        }
    }
    return gallery;
}

std::vector<CClassMatch> RankClasses(const CGallery& gallery, const CProjectedSequence& query,
                                     int top, int leftOut) {
    const std::size_t count = gallery.sequences.size();
    std::vector<double> distances(count, std::numeric_limits<double>::infinity());
    ParallelFor(count, [&](std::size_t i) {
        // The left-out entry keeps its infinite distance, and each task writes only its own
        // element, so no locking is needed.
        if (static_cast<int>(i) != leftOut) {
            distances[i] = DtwDistance(query, gallery.sequences[i]);
        }
    });
    std::vector<CClassMatch> best(gallery.classOrder.size());
    std::vector<bool> seen(gallery.classOrder.size(), false);
    std::map<std::string, std::size_t> classIndex;
    for (std::size_t k = 0; k < gallery.classOrder.size(); ++k) {
        classIndex[gallery.classOrder[k]] = k;
        best[k].className = gallery.classOrder[k];
    }
    for (std::size_t i = 0; i < count; ++i) {
        // An infinite distance also comes from a query without frames; then no class is seen and
        // the ranking is empty.
        if (static_cast<int>(i) == leftOut || !std::isfinite(distances[i])) {
            continue;
        }
        const std::size_t k = classIndex[gallery.classes[i]];
        // Strictly less, so of two equally near samples the one earlier in the gallery is named.
        if (!seen[k] || distances[i] < best[k].distance) {
            seen[k] = true;
            best[k].distance = distances[i];
            best[k].sample = gallery.names[i];
        }
    }
    std::vector<CClassMatch> ranked;
    for (std::size_t k = 0; k < best.size(); ++k) {
        if (seen[k]) {
            ranked.push_back(best[k]);
        }
    }
    // The entries arrive in classOrder, and a stable sort keeps that order among equal distances.
    std::stable_sort(ranked.begin(), ranked.end(), [](const CClassMatch& x, const CClassMatch& y) {
        return x.distance < y.distance;
    });
    // A negative top means no limit.
    if (top >= 0 && ranked.size() > static_cast<std::size_t>(top)) {
        ranked.resize(static_cast<std::size_t>(top));
    }
    return ranked;
}

CEvaluation EvaluateLeaveOneOut(const CGallery& gallery) {
    CEvaluation result;
    std::map<std::string, int> members;
    for (const std::string& name : gallery.classes) {
        ++members[name];
    }
    for (const std::string& name : gallery.classOrder) {
        // A lone sample would have nothing of its class left to match once it is held out. Its
        // class is not evaluated, but the sample stays in the gallery and can still come first for
        // others.
        if (members[name] >= 2) {
            result.classes.push_back(name);
        }
    }
    result.confusionClasses = result.classes;
    std::map<std::string, std::size_t> index;
    for (std::size_t k = 0; k < result.classes.size(); ++k) {
        index[result.classes[k]] = k;
    }
    std::vector<int> correct(result.classes.size(), 0);
    std::vector<int> total(result.classes.size(), 0);
    std::vector<std::pair<std::size_t, std::string>> firsts;
    int top1 = 0;
    int top5 = 0;
    for (std::size_t i = 0; i < gallery.sequences.size(); ++i) {
        const auto own = index.find(gallery.classes[i]);
        if (own == index.end()) {
            continue;
        }
        // kDefaultTop is also the depth of the top5 count: a hit anywhere in this list is counted,
        // so changing it changes what top5 measures.
        const std::vector<CClassMatch> ranked =
            RankClasses(gallery, gallery.sequences[i], kDefaultTop, static_cast<int>(i));
        ++result.samples;
        ++total[own->second];
        if (!ranked.empty() && ranked.front().className == gallery.classes[i]) {
            ++top1;
            ++correct[own->second];
        }
        for (const CClassMatch& match : ranked) {
            if (match.className == gallery.classes[i]) {
                ++top5;
                break;
            }
        }
        firsts.emplace_back(own->second, ranked.empty() ? std::string() : ranked.front().className);
    }
    // Classes that came first without being evaluated are appended before the matrix is sized, so
    // the rows already stored in firsts stay valid. With A and B evaluated and a lone C ranked
    // first for a sample of A, C gets index 2, the matrix is 3 × 3 and the hit lands in row 0,
    // column 2.
    for (const auto& [row, first] : firsts) {
        if (!first.empty() && index.find(first) == index.end()) {
            index[first] = result.confusionClasses.size();
            result.confusionClasses.push_back(first);
        }
    }
    const std::size_t k = result.confusionClasses.size();
    result.confusion.assign(k, std::vector<int>(k, 0));
    for (const auto& [row, first] : firsts) {
        if (!first.empty()) {
            ++result.confusion[row][index[first]];
        }
    }
    // Without an eligible sample the rates keep their default of 0 instead of being divided by
    // zero.
    if (result.samples > 0) {
        result.top1 = static_cast<double>(top1) / result.samples;
        result.top5 = static_cast<double>(top5) / result.samples;
    }
    for (std::size_t c = 0; c < result.classes.size(); ++c) {
        result.perClass.push_back(total[c] > 0 ? static_cast<double>(correct[c]) / total[c] : 0.0);
    }
    return result;
}

std::string RecognitionUnavailable(const CEigenModel& model, const CGallery& gallery) {
    if (model.Empty() || !model.HasBasis()) {
        return "the model holds no eigen model (it was saved by a collection); build one with "
               "\"vantrel-cli train\" or \"Train the eigen model...\" first";
    }
    if (gallery.sequences.empty()) {
        return "the model holds no sample with projections to compare with; train it with "
               "\"vantrel-cli train\" or \"Train the eigen model...\" first";
    }
    return {};
}

bool ReadEigenModelFile(const std::string& path, CEigenModel& model,
                        std::vector<std::unique_ptr<CSignSample>>& samples, std::string& error) {
    CModelContents contents;
    if (!ReadModelFile(path, contents, error)) {
        return false;
    }
    std::string reason;
    if (!EigenModelFromMatrices(contents.meanVector, contents.eigenVectors, contents.eigenValues,
                                model, reason)) {
        error = path + ": " + reason;
        return false;
    }
    // Samples are handed over only once the model has been accepted, so a failure leaves the
    // caller's vector as it was.
    samples = std::move(contents.samples);
    return true;
}
