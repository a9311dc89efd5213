// Training the eigen model: the records of every collected frame kept aside
// in frame order, their sums, the model built from them and every frame
// projected onto it; and the sums file that lets parts of a database be
// collected apart and trained as one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AslEngine.h"
#include "features/SignSample.h"
#include "files/AtomicFile.h"
#include "model/EigenModel.h"
#include "model/RelationSums.h"

// Relation records in a temporary file of their own (removed when closed),
// so that memory does not grow with the number of frames.
class CRecordSpool {
  public:
    // Records read or written at a time.
    static constexpr std::size_t kRunRecords = 512;

    bool Open(std::string& reason);
    std::uint64_t Count() const { return count; }
    bool Append(const float* records, std::size_t records_count, std::string& reason);
    // Calls `visit` with every run of records in order; false with a reason
    // when the spool cannot be read back or `visit` returns false.
    bool ForEachRun(const std::function<bool(const float*, std::size_t)>& visit,
                    std::string& reason);

  private:
    CFilePtr file;
    std::uint64_t count = 0;
};

// Everything a model is trained from: the samples, one record per frame of
// them in the same order, and the sums of the records that take part.
struct CTrainingSet {
    std::vector<std::unique_ptr<CSignSample>> samples;
    CRecordSpool records;
    CRelationSums sums;
};

// Collects `databases` in order (each a folder of categories when
// `categories`), appending the samples of every walk to `set` and the records
// of its relation file to the spool and to `builder`. `onCategory` is told
// each category before it is collected. False with the reason when a walk
// stops early; the engine keeps no sample afterwards either way.
bool CollectTrainingSet(CAslEngine& engine, const std::vector<std::string>& databases,
                        bool categories, CTrainingSet& set, CRelationSumsBuilder& builder,
                        std::string& reason,
                        const std::function<void(const std::string&)>& onCategory = {});

// Builds the model from `set.sums` and projects every frame of the samples.
bool BuildAndProject(CTrainingSet& set, CEigenModel& model, std::string& reason);

// Writes the model file: the model, every sample with its projections, and as
// frame total the frames of all samples.
bool WriteTrainedModel(const std::string& path, const CEigenModel& model,
                       const std::vector<std::unique_ptr<CSignSample>>& samples,
                       std::string& error);

// The sums file, all numbers little-endian:
//   0   8 bytes  "VTRLSUMS"
//   8   int32    version, 1
//   12  int32    values per record D, 1024
//   16  int64    N, records that take part
//   24  float64  sum, D values
//       float64  sum of outer products, D × D values, row by row
//       int64    R, relation records at the end (one per frame of the samples)
//       int64    M, bytes of the samples
//       M bytes  the samples, laid out as a model file whose model parts are zero
//       R × 4096 bytes  the relation records in frame order
bool WriteSumsFile(const std::string& path, CTrainingSet& set, std::string& error);
// Adds the file's sums to `set.sums` (set to zero first when empty) and
// appends its samples and records. False with a reason when the file is not a
// sums file or does not hold what its header says.
bool ReadSumsFile(const std::string& path, CTrainingSet& set, std::string& error);
