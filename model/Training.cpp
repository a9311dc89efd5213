/*
 * Gathers one relation record per frame, from engine walks or saved sums files, into a training
 * set, and turns that set into an eigen model with projected frames. Records go to a
 * temporary-file spool and to running sums, while the samples are appended in the same order. That
 * shared order is the one link between them: record k belongs to the k-th frame counted across the
 * samples. The model has to be built from the sums before the spool can be read back and
 * projected, and the projections have to be there before the trained model is written. Failures
 * come back as false with a reason text.
 */
#include "model/Training.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "features/FeatureFiles.h"
#include "files/ModelFile.h"

// Numbers go to and from the sums file through fwrite and fread without byte swapping, so a
// big-endian build would give files that do not match the little-endian layout.
static_assert(std::endian::native == std::endian::little,
              "relation records and sums are read and written as they lie in memory");

namespace {

constexpr char kSumsMagic[8] = {'V', 'T', 'R', 'L', 'S', 'U', 'M', 'S'};
constexpr std::int32_t kSumsVersion = 1;
// The fixed part ahead of the sums: 8 bytes of magic, 4 of version, 4 of values per record and 8
// of count make 24.
constexpr std::size_t kSumsHeaderBytes = 24;

// A short read or write can leave errno at 0, which would put a success text into an error
// message; EIO stands in for it.
std::string ErrnoText(int error) {
    return std::strerror(error != 0 ? error : EIO);
}

// Counting from `from` lets a caller total just the samples a walk has added. The total is kept in
// 64 bits, and it is 0 when `from` is the end of the list.
std::int64_t FramesOf(const std::vector<std::unique_ptr<CSignSample>>& samples, std::size_t from) {
    std::int64_t frames = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        frames += samples[i]->frameCount;
    }
    return frames;
}

// Size of an open file, or -1.
long long FileSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long long size = std::ftell(file);
    // Going back to the start lets the caller read the header straight after asking for the size.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return size;
}

// Feeds `records` records of `file` (from its current position) to the
// builder and the spool; `takingPart` counts those that take part.
bool TakeRecords(std::FILE* file, std::uint64_t records, const std::string& name, CTrainingSet& set,
                 CRelationSumsBuilder* builder, std::int64_t* takingPart, std::string& reason) {
    std::vector<float> run(CRecordSpool::kRunRecords * kRelationValues);
    std::uint64_t left = records;
    while (left > 0) {
        // The last run is cut to what is left: 1200 records are taken as 512, 512 and 176.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, CRecordSpool::kRunRecords));
        // The count is in whole records, so a record cut off in the middle makes the read short
        // and is reported, not passed on half filled.
        if (std::fread(run.data(), kRelationRecordBytes, n, file) != n) {
            reason = "Cannot read " + name + ": " +
                     (std::ferror(file) ? ErrnoText(errno) : std::string("it ends early"));
            return false;
        }
        // Null for a sums file, which brings its sums ready-made; adding its records to a builder
        // too would count them twice.
        if (builder != nullptr) {
            builder->Add(run.data(), n);
        }
        if (takingPart != nullptr) {
            for (std::size_t r = 0; r < n; ++r) {
                *takingPart += RecordTakesPart(run.data() + r * kRelationValues) ? 1 : 0;
            }
        }
        if (!set.records.Append(run.data(), n, reason)) {
            return false;
        }
        left -= n;
    }
    return true;
}

// Takes the relation records on the walk's thread as the walk writes them:
// runs of them go to the builder and the spool, and each walk's count is
// checked against the frames of the samples it added.
class CWalkRecordTaker {
  public:
    CWalkRecordTaker(CAslEngine& engine, CTrainingSet& set, CRelationSumsBuilder& builder)
        : engine(engine), set(set), builder(builder) {
        // The buffer gets its full size once, so a lack of memory for it shows when the object is
        // made, where CollectTrainingSet catches it, and not in the middle of a walk.
        run.resize(CRecordSpool::kRunRecords * kRelationValues);
        engine.relationRecordHook = [this](const float* record) { Take(record); };
    }
    // The hook captures this object's address. It has to be cleared before the object goes, or a
    // later walk would call into a destroyed taker; copying is deleted for the same reason.
    ~CWalkRecordTaker() { engine.relationRecordHook = nullptr; }
    CWalkRecordTaker(const CWalkRecordTaker&) = delete;
    CWalkRecordTaker& operator=(const CWalkRecordTaker&) = delete;

    // What the walk since the last call gave, for `frames` frames of samples.
    bool EndWalk(std::int64_t frames, std::string& reason) {
        // The last run of a walk is rarely full, so it is pushed out first; otherwise its records
        // would stay in the buffer and a failure to store them would be missed.
        Flush();
        if (failed) {
            reason = failure;
            return false;
        }
        const std::int64_t records = taken;
        // The next walk counts from zero again. `failed` is not reset, so after one failed append
        // later calls return the same reason.
        taken = 0;
        if (records != frames) {
            reason = "the walk gave " + std::to_string(records) + " relation records for " +
                     std::to_string(frames) + " frames";
            return false;
        }
        return true;
    }

  private:
    void Take(const float* record) {
        // Counting comes first, but after a failure the record itself is dropped: Take returns
        // nothing and cannot stop the walk, so the failure waits for EndWalk.
        ++taken;
        if (failed) {
            return;
        }
        // `filled` is the next free slot in records, not floats: with 1024 values per record and
        // two records waiting, the third starts at float 2048.
        std::copy(record, record + kRelationValues, run.begin() + filled * kRelationValues);
        if (++filled == CRecordSpool::kRunRecords) {
            Flush();
        }
    }
    void Flush() {
        if (filled == 0 || failed) {
            filled = 0;
            return;
        }
        // The builder takes the run before the spool does. If the spool then fails, the builder
        // holds more than was stored, which does no harm because CollectTrainingSet calls Finish
        // on success alone.
        builder.Add(run.data(), filled);
        failed = !set.records.Append(run.data(), filled, failure);
        filled = 0;
    }

    CAslEngine& engine;
    CTrainingSet& set;
    CRelationSumsBuilder& builder;
    std::vector<float> run;
    std::size_t filled = 0;
    std::int64_t taken = 0;
    bool failed = false;
    std::string failure;
};

// The type of `value` decides how many bytes are written, so callers pass fixed-width integers to
// keep the file layout the same on each platform.
template <typename T>
bool Put(std::FILE* file, const T& value) {
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

// Reads exactly as many bytes as T has, so T must match the type that was given to Put for the
// same field.
template <typename T>
bool Get(std::FILE* file, T& value) {
    return std::fread(&value, sizeof value, 1, file) == 1;
}

}  // namespace

// --- The spool ---------------------------------------------------------------------

bool CRecordSpool::Open(std::string& reason) {
    // Opening again closes the earlier temporary file and loses its records, which is why the
    // count restarts as well.
    file.reset(std::tmpfile());
    count = 0;
    if (!file) {
        reason = "Cannot create a temporary file for the relation records: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool CRecordSpool::Append(const float* records, std::size_t records_count, std::string& reason) {
    // The file is made on the first append, so callers need not call Open, and a spool that gets
    // no records creates no file.
    if (!file && !Open(reason)) {
        return false;
    }
    // ForEachRun leaves the position wherever its reading stopped, so each append seeks to the end
    // first. The C library also requires such a seek when a stream turns from reading to writing.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 ||
        std::fwrite(records, kRelationRecordBytes, records_count, file.get()) != records_count) {
        reason = "Cannot keep the relation records aside: " + ErrnoText(errno);
        return false;
    }
    count += records_count;
    return true;
}

bool CRecordSpool::ForEachRun(const std::function<bool(const float*, std::size_t)>& visit,
                              std::string& reason) {
    // An empty spool may have no file at all, so this return has to come before the stream is
    // touched. `visit` is then not called, and that counts as success.
    if (count == 0) {
        return true;
    }
    // Writes may still sit in the stream's buffer. Flushing brings out a late write error, such as
    // a full disk, before the reading starts, and the seek allows the switch from writing to
    // reading.
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        reason = "Cannot read the relation records back: " + ErrnoText(errno);
        return false;
    }
    std::vector<float> run(kRunRecords * kRelationValues);
    std::uint64_t left = count;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kRunRecords));
        if (std::fread(run.data(), kRelationRecordBytes, n, file.get()) != n) {
            reason = "Cannot read the relation records back: " + ErrnoText(errno);
            return false;
        }
        // `reason` is left alone here, so a visitor that returns false has to set it itself, as
        // the one in WriteSumsFile does.
        if (!visit(run.data(), n)) {
            return false;
        }
        left -= n;
    }
    return true;
}

// --- Collection --------------------------------------------------------------------

bool CollectTrainingSet(CAslEngine& engine, const std::vector<std::string>& databases,
                        bool categories, CTrainingSet& set, CRelationSumsBuilder& builder,
                        std::string& reason,
                        const std::function<void(const std::string&)>& onCategory) {
    // Samples the engine held before this call are neither counted nor moved; those from `start`
    // on belong to this collection.
    const std::size_t start = engine.signSamples.size();
    // Marks the end of the samples whose records have already been checked, and moves forward
    // after each walk.
    std::size_t absorbed = start;
    bool ok = builder.Ready();
    if (!ok) {
        reason = "Not enough memory for the sums of the model";
    }
    // Held by pointer so that it can be made inside the try block and still live through the walks
    // below; its destructor unhooks the engine when the function ends.
    std::unique_ptr<CWalkRecordTaker> taker;
    try {
        taker = std::make_unique<CWalkRecordTaker>(engine, set, builder);
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory for the relation records";
        ok = false;
    }
    // Has to run after each walk and before the next one, since it compares the new samples with
    // the records taken meanwhile. If a walk adds two samples of 2 and 5 frames, the taker must
    // have seen 7 records.
    auto absorbWalk = [&] {
        const std::int64_t frames = FramesOf(engine.signSamples, absorbed);
        absorbed = engine.signSamples.size();
        return taker->EndWalk(frames, reason);
    };
    for (const std::string& database : databases) {
        if (!ok) {
            break;
        }
        if (categories) {
            engine.CollectCategories(
                database,
                [&](const std::string& categoryPath) {
                    if (onCategory) {
                        onCategory(categoryPath);
                    }
                },
                [&](const std::string& categoryPath, const std::string& why) {
                    // After the first failure later callbacks change nothing, so the first reason
                    // is the one reported.
                    if (!ok) {
                        return;
                    }
                    // An empty `why` means that the category finished, and its records can then be
                    // checked.
                    if (!why.empty()) {
                        reason = categoryPath + ": " + why;
                        ok = false;
                        return;
                    }
                    ok = absorbWalk();
                });
        } else {
            std::string why;
            if (!engine.CollectDatabase(database, &why)) {
                reason = database + ": " + why;
                ok = false;
            } else {
                ok = absorbWalk();
            }
        }
    }
    // The samples move over after a failure too, while the sums join the set on success alone, so
    // a set is complete only when this returns true.
    try {
        for (std::size_t i = start; i < engine.signSamples.size(); ++i) {
            set.samples.push_back(std::move(engine.signSamples[i]));
        }
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory for the samples";
        ok = false;
    }
    // Moving left null pointers behind; cutting the list back to `start` removes them, together
    // with samples that could not be moved.
    engine.signSamples.resize(start);
    if (ok) {
        // Sums of separate collections simply add up, so the result is the same as if the records
        // had been taken in one go.
        CRelationSums sums = builder.Finish();
        if (set.sums.Empty()) {
            set.sums = std::move(sums);
        } else {
            set.sums.Add(sums);
        }
    }
    return ok;
}

bool BuildAndProject(CTrainingSet& set, CEigenModel& model, std::string& reason) {
    // Records and samples are matched by position alone. Equal totals also make sure that the loop
    // below finds a sample for each record, as it indexes the samples without a check of its own.
    if (static_cast<std::int64_t>(set.records.Count()) != FramesOf(set.samples, 0)) {
        reason = "the relation records do not match the frames of the samples";
        return false;
    }
    if (!BuildEigenModel(set.sums, model, reason)) {
        return false;
    }
    // Sample and frame are kept outside the visitor because a run of 512 records can end in the
    // middle of a sample, and the next run has to go on from there.
    std::size_t sample = 0;
    std::int32_t frame = 0;
    std::vector<CProjectionBlock> projected;
    try {
        for (auto& s : set.samples) {
            // Projections are appended below, so those of an earlier model must go first or a
            // sample would end up with more projections than frames.
            s->projections.clear();
            s->projections.reserve(static_cast<std::size_t>(std::max(0, s->frameCount)));
        }
        return set.records.ForEachRun(
            [&](const float* records, std::size_t count) {
                projected.resize(count);
                ProjectRecords(model, records, count, projected.data());
                for (std::size_t r = 0; r < count; ++r) {
                    // A loop and not a single step, so that samples without frames are passed
                    // over. With frame counts 2, 0 and 3, records 0 and 1 go to the first sample
                    // and record 2 becomes the first frame of the third.
                    while (sample < set.samples.size() &&
                           frame >= set.samples[sample]->frameCount) {
                        ++sample;
                        frame = 0;
                    }
                    set.samples[sample]->projections.push_back(projected[r]);
                    ++frame;
                }
                return true;
            },
            reason);
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory for the projections";
        return false;
    }
}

bool WriteTrainedModel(const std::string& path, const CEigenModel& model,
                       const std::vector<std::unique_ptr<CSignSample>>& samples,
                       std::string& error) {
    cv::Mat mean;
    std::vector<cv::Mat> vectors;
    cv::Mat values;
    EigenModelToMatrices(model, mean, vectors, values);
    CModelSource source;
    source.totalFrameCount = static_cast<std::int32_t>(FramesOf(samples, 0));
    // The source takes addresses of these local matrices, so they have to stay alive until
    // WriteModelFile returns.
    source.meanVector = &mean;
    source.eigenVectors = &vectors;
    source.eigenValues = &values;
    source.samples = &samples;
    return WriteModelFile(path, source, error);
}

// --- The sums file -----------------------------------------------------------------

bool WriteSumsFile(const std::string& path, CTrainingSet& set, std::string& error) {
    // A set that has taken nothing has no sum arrays yet; Reset provides them as zeros, so that
    // the full block of values can be written.
    if (set.sums.Empty() && !set.sums.Reset()) {
        error = "Cannot write " + path + ": not enough memory";
        return false;
    }
    std::string samples;
    std::string reason;
    CModelSource source;
    source.totalFrameCount = static_cast<std::int32_t>(FramesOf(set.samples, 0));
    source.samples = &set.samples;
    // The samples are encoded in memory first because their length stands ahead of them in the
    // file. It also means that an encoding error is found before the target file is touched. The
    // matrices are left unset, as there is no model yet.
    if (!EncodeModel(source, samples, reason)) {
        error = "Cannot write " + path + ": " + reason;
        return false;
    }
    const bool written = ReplaceFile(
        path,
        [&](std::FILE* file) {
            const std::int64_t records = static_cast<std::int64_t>(set.records.Count());
            const std::int64_t sampleBytes = static_cast<std::int64_t>(samples.size());
            const std::size_t values = static_cast<std::size_t>(kRelationValues);
            // The order of this chain is the file layout, and ReadSumsFile reads in the same
            // order. It stops at the first failed write, so errno still belongs to that write.
            bool ok = std::fwrite(kSumsMagic, 1, sizeof kSumsMagic, file) == sizeof kSumsMagic &&
                      Put(file, kSumsVersion) && Put(file, std::int32_t{kRelationValues}) &&
                      Put(file, set.sums.count) &&
                      std::fwrite(set.sums.sum.data(), sizeof(double), values, file) == values &&
                      std::fwrite(set.sums.outer.data(), sizeof(double), values * values, file) ==
                          values * values &&
                      Put(file, records) && Put(file, sampleBytes) &&
                      std::fwrite(samples.data(), 1, samples.size(), file) == samples.size();
            if (!ok) {
                reason = ErrnoText(errno);
                return false;
            }
            // The records come last and are copied run by run from the spool, so they are not all
            // in memory at once.
            return set.records.ForEachRun(
                [&](const float* run, std::size_t count) {
                    if (std::fwrite(run, kRelationRecordBytes, count, file) != count) {
                        reason = ErrnoText(errno);
                        return false;
                    }
                    return true;
                },
                reason);
        },
        reason);
    if (!written) {
        error = "Cannot write " + path + ": " + reason;
    }
    return written;
}

bool ReadSumsFile(const std::string& path, CTrainingSet& set, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = path + " is not a valid sums file: " + why;
        return false;
    };
    CFilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "Cannot read " + path + ": " + ErrnoText(errno);
        return false;
    }
    const long long size = FileSize(file.get());
    // The smallest valid size: the header, the sum and the outer products as doubles, and 16 bytes
    // for the two lengths after them. With 1024 values that is 24 + 8 × 1024 × 1025 + 16 = 8396840
    // bytes. A size of -1 from FileSize fails the comparison too.
    const long long sumsBytes = static_cast<long long>(kSumsHeaderBytes) +
                                8LL * kRelationValues * (1 + kRelationValues) + 16;
    if (size < sumsBytes) {
        return fail("it is too short");
    }
    char magic[8];
    std::int32_t version = 0;
    std::int32_t values = 0;
    std::int64_t count = 0;
    if (std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic ||
        std::memcmp(magic, kSumsMagic, sizeof magic) != 0) {
        return fail("it does not start with VTRLSUMS");
    }
    if (!Get(file.get(), version) || version != kSumsVersion) {
        return fail("version " + std::to_string(version) + " is not known");
    }
    if (!Get(file.get(), values) || values != kRelationValues) {
        return fail("records of " + std::to_string(values) + " values, not 1024");
    }
    if (!Get(file.get(), count) || count < 0) {
        return fail("a negative count");
    }
    try {
        CRelationSums sums;
        // Reset gives the arrays their full size, and the reads below fill them in place.
        if (!sums.Reset()) {
            error = "Cannot read " + path + ": not enough memory";
            return false;
        }
        sums.count = count;
        const std::size_t n = static_cast<std::size_t>(kRelationValues);
        if (std::fread(sums.sum.data(), sizeof(double), n, file.get()) != n ||
            std::fread(sums.outer.data(), sizeof(double), n * n, file.get()) != n * n) {
            return fail("it ends early");
        }
        std::int64_t records = 0;
        std::int64_t sampleBytes = 0;
        // The lengths are checked before memory is taken for them. `sampleBytes` is bounded first
        // so that the remainder cannot be negative, and dividing the remainder avoids the overflow
        // that multiplying `records` could cause. With 100 sample bytes and 8292 bytes left after
        // the sums, 8192 remain, which is exactly 2 records; one more byte would leave a remainder
        // and be refused.
        if (!Get(file.get(), records) || !Get(file.get(), sampleBytes) || records < 0 ||
            sampleBytes < 0 || sampleBytes > size - sumsBytes ||
            records !=
                (size - sumsBytes - sampleBytes) / static_cast<long long>(kRelationRecordBytes) ||
            (size - sumsBytes - sampleBytes) % static_cast<long long>(kRelationRecordBytes) != 0) {
            return fail("its sizes do not add up to its length");
        }
        if (count > records) {
            return fail("more records take part than it holds");
        }
        std::string samples(static_cast<std::size_t>(sampleBytes), '\0');
        if (std::fread(samples.data(), 1, samples.size(), file.get()) != samples.size()) {
            return fail("it ends early");
        }
        CModelContents contents;
        std::string reason;
        if (!DecodeModel(std::string_view(samples), contents, reason)) {
            return fail("its samples: " + reason);
        }
        // There must be one record per frame, or projections would later be given to the wrong
        // frames.
        if (FramesOf(contents.samples, 0) != records) {
            return fail("its samples have " + std::to_string(FramesOf(contents.samples, 0)) +
                        " frames for " + std::to_string(records) + " records");
        }
        std::int64_t takingPart = 0;
        // The file position is now at the first record. No builder is passed, but the records that
        // take part are counted to compare with the header.
        if (!TakeRecords(file.get(), static_cast<std::uint64_t>(records), path, set, nullptr,
                         &takingPart, reason)) {
            error = reason;
            return false;
        }
        if (takingPart != count) {
            return fail(std::to_string(takingPart) + " of its records take part, not " +
                        std::to_string(count));
        }
        for (auto& sample : contents.samples) {
            // Projections belong to a particular model, and the model for this set is still to be
            // built; BuildAndProject fills them in.
            sample->projections.clear();
            set.samples.push_back(std::move(sample));
        }
        // Samples and sums join the set after the last check. Several files can be read one after
        // another into the same set, their samples keeping the order of the calls.
        if (set.sums.Empty()) {
            set.sums = std::move(sums);
        } else {
            set.sums.Add(sums);
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "Cannot read " + path + ": not enough memory";
        return false;
    }
}
