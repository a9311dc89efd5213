// Recognising signs with the eigen model: classes of samples, dynamic time
// warping of projected frames, ranking of classes, and leave-one-out
// evaluation over a model's samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/SignSample.h"
#include "model/EigenModel.h"

inline constexpr int kDefaultComponents = 20;
inline constexpr int kDefaultTop = 5;

// A sample's name without a trailing run of digits and the one separator
// ('_', '-', '.' or space) before it: "HELLO_03" and "HELLO-1" are "HELLO",
// "sign01" is "sign". A name of digits only is its own class.
std::string ClassOfSample(const std::string& name);

// The frames of a sequence as their first `components` projections, frames
// with any value that is not finite left out.
struct CProjectedSequence {
    int components = 0;
    int frames = 0;
    std::vector<float> values;  // frames × components
};
CProjectedSequence SelectFrames(const std::vector<CProjectionBlock>& projections, int components);

// Dynamic time warping with steps along either sequence or both, Euclidean
// distance between frames; the least total divided by the length of its
// path. Infinity when either sequence has no frame.
double DtwDistance(const CProjectedSequence& a, const CProjectedSequence& b);

// The samples recognition compares with: those whose projections are there
// for every frame and that have at least one frame with a boundary.
struct CGallery {
    std::vector<std::string> names;
    std::vector<std::string> classes;
    std::vector<CProjectedSequence> sequences;
    // Classes in the order of their first sample.
    std::vector<std::string> classOrder;
};
CGallery MakeGallery(const std::vector<std::unique_ptr<CSignSample>>& samples, int components);

struct CClassMatch {
    std::string className;
    double distance = 0;
    std::string sample;
};

// Every class of the gallery by its nearest sample, nearest first (ties in
// class order); at most `top`. `leftOut` (an index of the gallery, or -1) is
// not compared with. Samples are compared on the task arena's threads.
std::vector<CClassMatch> RankClasses(const CGallery& gallery, const CProjectedSequence& query,
                                     int top, int leftOut = -1);

struct CEvaluation {
    int samples = 0;  // samples evaluated: those of classes with two or more
    double top1 = 0;
    double top5 = 0;
    // Classes evaluated, in gallery order, with their top-1 accuracy.
    std::vector<std::string> classes;
    std::vector<double> perClass;
    // Rows: true class, columns: class ranked first, both over `classes`
    // followed by any other class that came first (whose rows stay zero).
    std::vector<std::string> confusionClasses;
    std::vector<std::vector<int>> confusion;
};
// Leave-one-out: each sample of a class with at least two samples against
// all the others.
CEvaluation EvaluateLeaveOneOut(const CGallery& gallery);

// The message for a model that cannot recognise, or empty when it can.
std::string RecognitionUnavailable(const CEigenModel& model, const CGallery& gallery);

// Reads a model file for recognition: its model (which may hold no basis)
// and its samples. False with the reader's message.
bool ReadEigenModelFile(const std::string& path, CEigenModel& model,
                        std::vector<std::unique_ptr<CSignSample>>& samples, std::string& error);
