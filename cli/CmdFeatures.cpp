// vantrel-cli features FRAME.jpg [--json]: the per-frame step on one frame,
// printed instead of written to files.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "cli/Commands.h"
#include "features/FrameFeatures.h"
#include "frames/FrameDecoder.h"

namespace {

// Runs the feature step on a single image and prints the result, either as a readable summary or
// as one JSON object. The callback at the end loads the frame, computes its features and passes
// them to ToJson or PrintSummary. Both printers only read the features, and nothing is written to
// disk.
struct FeaturesOptions {
    std::string frame;
    bool json = false;
};

// nlohmann-json writes not-a-number as null; a float widened to double prints
// with enough digits to read back to the same float.
nlohmann::json Number(double value) {
    return value;
}

// Builds the object printed by --json. Pairs become two-element arrays, and the relation becomes
// an array of rows, so the cell at row v and column u is relation[v][u].
nlohmann::json ToJson(const CFrameFeatures& f) {
    nlohmann::json hu = nlohmann::json::array();
    for (const double h : f.huMoments) {
        hu.push_back(Number(h));
    }
    nlohmann::json relation = nlohmann::json::array();
    for (int v = 0; v < f.relation.rows; ++v) {
        nlohmann::json row = nlohmann::json::array();
        for (int u = 0; u < f.relation.cols; ++u) {
            // The matrix must hold 32-bit floats: at<float> does not convert, so another element
            // type would be misread.
            row.push_back(Number(f.relation.at<float>(v, u)));
        }
        relation.push_back(std::move(row));
    }
    return {
        {"centroid", {f.centroid.first, f.centroid.second}},
        {"extents", {f.extents.first, f.extents.second}},
        {"huMoments", std::move(hu)},
        {"ellipse",
         {Number(f.ellipse.angle), Number(f.ellipse.eccentricity), Number(f.ellipse.area)}},
        {"boundaryPoints", f.boundaryPoints},
        {"relation", std::move(relation)},
    };
}

void PrintSummary(const std::string& path, cv::Size size, const CFrameFeatures& f) {
    std::printf("Frame:            %s (%d x %d)\n", path.c_str(), size.width, size.height);
    // kNoSilhouette is a marker value in the centroid field. The centroid line below is printed
    // all the same and then shows the marker, not a position.
    if (f.centroid == kNoSilhouette) {
        std::printf("Silhouette:       none (every pixel is white or pure blue)\n");
    }
    std::printf("Centroid:         (%d, %d)\n", f.centroid.first, f.centroid.second);
    std::printf("Extents:          (%d, %d)\n", f.extents.first, f.extents.second);
    std::printf("Hu moments:      ");
    for (const double h : f.huMoments) {
        // 17 significant digits are enough to read a double back exactly; the 9 digits used for
        // the ellipse do the same for its floats.
        std::printf(" %.17g", h);
    }
    std::printf("\n");
    std::printf("Ellipse:          angle %.9g, eccentricity %.9g, area %.9g\n",
                static_cast<double>(f.ellipse.angle), static_cast<double>(f.ellipse.eccentricity),
                static_cast<double>(f.ellipse.area));
    std::printf("Boundary points:  %d\n", f.boundaryPoints);
    // Cell (0, 0) stands for the whole table here. When there is no boundary and it is not a
    // number, one sentence replaces the grid.
    if (f.boundaryPoints == 0 && std::isnan(f.relation.at<float>(0, 0))) {
        std::printf("Relational distribution: not a number in every cell (no boundary)\n");
        return;
    }
    std::printf("Relational distribution (rows: vertical distance bins, columns: horizontal):\n");
    for (int v = 0; v < f.relation.rows; ++v) {
        for (int u = 0; u < f.relation.cols; ++u) {
            // The first cell of a row has no leading space, so the columns line up. Values are
            // rounded to one decimal; --json gives them in full.
            std::printf(u == 0 ? "%5.1f" : " %5.1f",
                        static_cast<double>(f.relation.at<float>(v, u)));
        }
        std::printf("\n");
    }
}

const CCommandRegistrar kRegistrar([](CLI::App& app, int& exitCode) {
    auto options = std::make_shared<FeaturesOptions>();
    CLI::App* command = app.add_subcommand(
        "features", "Run the per-frame feature step on one frame and print what it computes");
    command->add_option("FRAME", options->frame, "frame image (JPEG)")->required();
    command->add_flag("--json", options->json, "print one JSON object");
    command->callback([options, &exitCode] {
        // Keeps OpenCV's own log messages off the terminal, so a failed load shows just the line
        // printed below.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::Mat frame = LoadColourFrame(options->frame);
        // An empty matrix is how a frame that could not be loaded shows up, and it must not reach
        // the feature step.
        if (frame.empty()) {
            std::fprintf(stderr, "Couldn't load %s.\n", options->frame.c_str());
            exitCode = 1;
            return;
        }
        const cv::Size size = frame.size();
        const CFrameFeatures features = ComputeFrameFeatures(frame);
        if (options->json) {
            std::printf("%s\n", ToJson(features).dump().c_str());
        } else {
            PrintSummary(options->frame, size, features);
        }
        exitCode = 0;
    });
});

}  // namespace
