// The picture of `render confusion`: the leave-one-out confusion matrix of a
// trained model with its class names.
#pragma once

#include <string>

// Evaluates `modelPath` with `components` basis vectors and writes the PNG;
// returns the exit status, having printed any failure.
int RenderConfusionPicture(const std::string& modelPath, const std::string& output, int components);
