// Reading a model file one sample at a time, for files larger than memory:
// the merge of shards and the CSV export.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "features/SignSample.h"
#include "files/AtomicFile.h"

class CModelStream {
  public:
    // Opens `path` and reads and checks everything before the first sample.
    // False with "<path> ...: <reason>" otherwise.
    bool Open(const std::string& path, std::string& error);

    // Frame total, width, height, model part and sample count, as stored.
    const std::vector<unsigned char>& Header() const { return header; }
    std::int32_t FrameTotal() const;
    std::int32_t SampleCount() const;
    // True when the mean, the basis or the eigenvalues hold a non-zero byte.
    bool HasModel() const;

    // Reads the next sample record, checked, into `sample` and/or as its
    // stored bytes into `record` (either may be null). False with the reason
    // when it is not whole or there is none left.
    bool Next(CSignSample* sample, std::string* record, std::string& error);
    // Checks that nothing follows the last sample once all were read.
    bool Finish(std::string& error);

  private:
    bool Invalid(const std::string& why, std::string& error) const;

    std::string path;
    CFilePtr file;
    std::unique_ptr<CByteSource> source;
    std::vector<unsigned char> header;
    std::int32_t read = 0;
};
