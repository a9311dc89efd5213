// Joining model files collected in parts (shards of one database) into one.
#pragma once

#include <string>
#include <vector>

// Writes `output` with the samples of `inputs` appended in the order given
// and the sum of their frame totals. Every input must be a whole, valid model
// file and hold the same model (mean, basis vectors and eigenvalues) as the
// first, byte for byte; a collection without one holds zeros there. Samples
// are copied as they are stored, one at a time, so the inputs need not fit
// in memory. False with the reason, naming the file, when an input is
// refused or the output cannot be written; `output` is then as it was.
bool MergeModelFiles(const std::vector<std::string>& inputs, const std::string& output,
                     std::string& error);
