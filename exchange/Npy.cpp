/*
 * Builds array headers and converts a relation feature file into an array file without changing a
 * byte of its data. WriteRelationsNpy derives the record count from the file size, has NpyHeader
 * describe it, then copies the data in blocks behind the header. The count is fixed before copying
 * starts, so exactly that many bytes must follow. ReplaceFile runs the copy as a callback, and
 * read errors are kept apart from write errors so that the message names the right file.
 */
#include "exchange/Npy.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "files/AtomicFile.h"

namespace {

constexpr std::size_t kRelationRecordBytes = 4 * 32 * 32;
// Makes the copy buffer 256 × 4096 bytes, or 1 MiB.
constexpr std::size_t kRecordsPerRun = 256;

}  // namespace

std::string NpyHeader(const std::string& descr, const std::vector<std::uint64_t>& shape) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        dict += std::to_string(shape[i]);
        // A one-element tuple keeps its comma.
        if (i + 1 < shape.size() || shape.size() == 1) {
            dict += shape.size() == 1 ? "," : ", ";
        }
    }
    dict += "), }";
    // Magic, version, length, dictionary, padding and line feed fill whole
    // 64-byte blocks, so the data that follows is aligned.
    constexpr std::size_t kPrefix = 10;
    // The extra 1 is the closing line feed. For shape {5, 32, 32} and "<f4" the dictionary has 64
    // characters, so 75 bytes round up to 128: the length field holds 118 and 53 spaces are added.
    const std::size_t unpadded = kPrefix + dict.size() + 1;
    const std::size_t total = (unpadded + 63) / 64 * 64;
    const std::size_t headerLength = total - kPrefix;
    // The length field has two bytes, so a longer header cannot be expressed.
    if (headerLength > 0xFFFF) {
        return {};
    }
    // The explicit length is needed because the version ends in a zero byte, at which a plain C
    // string would stop.
    std::string header("\x93NUMPY\x01\x00", 8);
    // The length is stored low byte first: 118 becomes 0x76 0x00.
    header.push_back(static_cast<char>(headerLength & 0xFF));
    header.push_back(static_cast<char>(headerLength >> 8));
    header += dict;
    header.append(total - unpadded, ' ');
    header.push_back('\n');
    return header;
}

bool WriteRelationsNpy(const std::string& relationPath, const std::string& output,
                       std::string& error) {
    std::uint64_t size = 0;
    std::string reason;
    CFilePtr input = OpenForReading(relationPath, size, reason);
    if (!input) {
        error = relationPath + " cannot be read: " + reason;
        return false;
    }
    if (size == CByteSource::kUnknownSize) {
        error = relationPath + " is not a regular file; its records cannot be counted.";
        return false;
    }
    // An empty file passes and gives a header with the shape (0, 32, 32) and no data.
    if (size % kRelationRecordBytes != 0) {
        error = relationPath + " is not a relation feature file: its " + std::to_string(size) +
                " bytes are not a whole number of " + std::to_string(kRelationRecordBytes) +
                "-byte records.";
        return false;
    }
    const std::uint64_t records = size / kRelationRecordBytes;
    const std::string header = NpyHeader("<f4", {records, 32, 32});
    std::string readError;
    const bool written = ReplaceFile(
        output,
        [&](std::FILE* out) {
            if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) {
                return true;  // the stream's error is found by the caller
            }
            // Records are stored as little-endian float32 already: '<f4'.
            std::unique_ptr<char[]> buffer(new char[kRelationRecordBytes * kRecordsPerRun]);
            // Copies the size measured at the start, not up to the end of the file, so data
            // appended meanwhile cannot contradict the record count in the header.
            for (std::uint64_t left = size; left > 0;) {
                const std::size_t run = static_cast<std::size_t>(
                    std::min<std::uint64_t>(left, kRelationRecordBytes * kRecordsPerRun));
                // Cleared so that a short read can be told apart: a set errno means a read error,
                // zero means the file ended early.
                errno = 0;
                if (std::fread(buffer.get(), 1, run, input.get()) != run) {
                    readError = relationPath + " could not be read whole" +
                                (errno != 0 ? std::string(": ") + std::strerror(errno)
                                            : std::string(" (it became shorter)"));
                    reason = readError;
                    return false;
                }
                if (std::fwrite(buffer.get(), 1, run, out) != run) {
                    return true;
                }
                left -= run;
            }
            return true;
        },
        reason);
    if (!written) {
        // A read error already names the input file; only other failures are reported as trouble
        // with the output.
        error = !readError.empty() ? readError : "Cannot write " + output + ": " + reason;
    }
    return written;
}
