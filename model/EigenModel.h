// The principal-component model of the relational feature: mean, basis
// vectors in descending order of eigenvalue and the eigenvalues, built from
// the sums of the records, and the projections of records onto it.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "features/SignSample.h"
#include "model/RelationSums.h"

// Basis vectors a model holds.
inline constexpr int kModelComponents = 100;
// Eigenvalues at or below this fraction of the largest give zero vectors.
inline constexpr double kEigenvalueFloor = 1e-9;
inline constexpr const char* kNoFrameForModel = "No frame with a boundary to build a model from";

// Every value as the model file stores it (float), held in double.
struct CEigenModel {
    Eigen::VectorXd mean;         // kRelationValues
    Eigen::MatrixXd basis;        // kRelationValues × kModelComponents, one vector per column
    Eigen::VectorXd eigenValues;  // kModelComponents

    bool Empty() const { return mean.size() == 0; }
    // True when at least one eigenvalue is positive: a model that was built,
    // not the zeros a collection saves.
    bool HasBasis() const;
};

// Mean μ = sum / N, covariance C = outer / N − μμᵀ and its largest
// eigenpairs: each vector of unit length with its component of largest
// magnitude positive (the first one on a tie). False with a reason when N is
// 0 or the memory cannot be had.
bool BuildEigenModel(const CRelationSums& sums, CEigenModel& model, std::string& reason);

// The model as the engine and the model file keep it.
void EigenModelToMatrices(const CEigenModel& model, cv::Mat& meanVector,
                          std::vector<cv::Mat>& eigenVectors, cv::Mat& eigenValues);
// False with a reason when a matrix is missing or of the wrong size.
bool EigenModelFromMatrices(const cv::Mat& meanVector, const std::vector<cv::Mat>& eigenVectors,
                            const cv::Mat& eigenValues, CEigenModel& model, std::string& reason);

// pⱼ = eⱼᵀ(x − μ) for `count` records, in double, stored as float; a record
// that takes no part gets 100 not-a-numbers. Blocks of records are projected
// on the task arena's threads.
void ProjectRecords(const CEigenModel& model, const float* records, std::size_t count,
                    CProjectionBlock* projections);
