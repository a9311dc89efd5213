// Replacing a file so that a failed write never destroys the old one, and
// reading files through a small buffered source that knows how much is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Writes the body through `write` into a temporary file beside `path`, flushes
// it to disk and renames it over `path` only when every byte is there. A
// symbolic link keeps pointing at the replaced file; a `path` that names a
// device or a pipe (such as /dev/full) is written directly. `write` returns
// false on a failure of its own and then sets `reason`; a write error of the
// stream itself is found after it returns. On failure the temporary file is
// removed and `reason` says why. A stop signal (StopSignal.h) that came
// before the rename fails the save with "stopped", the old file untouched.
bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write,
                 std::string& reason);

// Appends `text` to `path`, creating it when missing; false with the reason.
bool AppendToFile(const std::string& path, std::string_view text, std::string& reason);

struct CFileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using CFilePtr = std::unique_ptr<std::FILE, CFileCloser>;

// Bytes read one at a time or in runs, from memory or from a file, with a
// count of the bytes left when the file's size is known.
class CByteSource {
  public:
    explicit CByteSource(std::string_view bytes);
    // `size` is the file's size when known (a regular file), otherwise unknown.
    explicit CByteSource(std::FILE* file, std::uint64_t size = kUnknownSize);

    static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

    // The next byte (0 to 255) without consuming it, or -1 at the end.
    int Peek() {
        if (position == limit && !Refill()) {
            return -1;
        }
        return static_cast<unsigned char>(*position);
    }
    int Get() {
        const int c = Peek();
        if (c >= 0) {
            ++position;
            ++consumed;
        }
        return c;
    }
    // The byte after the next one, or -1 when there is none.
    int PeekSecond() {
        while (limit - position < 2) {
            if (!Refill()) {
                return -1;
            }
        }
        return static_cast<unsigned char>(position[1]);
    }
    // Copies `count` bytes; false when the source ends first.
    bool Read(void* destination, std::size_t count);
    // White space of the C locale.
    static bool IsSpace(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    // Consumes white space, adding the line feeds it passes to `lines`;
    // returns the next byte, or -1 at the end.
    int SkipSpace(std::uint64_t& lines) {
        int c = Peek();
        while (c >= 0 && IsSpace(c)) {
            if (c == '\n') {
                ++lines;
            }
            Get();
            c = Peek();
        }
        return c;
    }
    // Bytes consumed so far.
    std::uint64_t Offset() const { return consumed; }
    // Bytes left, or kUnknownSize when the size is not known.
    std::uint64_t Remaining() const;
    // True once reading failed for another reason than the end; the system's
    // error number is in Error().
    bool Failed() const { return error != 0; }
    int Error() const { return error; }

  private:
    // Reads more after the bytes not consumed yet; false when nothing came.
    bool Refill();

    std::FILE* file = nullptr;
    std::uint64_t size = kUnknownSize;
    std::unique_ptr<char[]> buffer;
    const char* position = nullptr;
    const char* limit = nullptr;
    std::uint64_t consumed = 0;
    int error = 0;
};

// Opens `path` for reading in binary mode. `size` receives the file's size for
// a regular file and kUnknownSize otherwise. A directory is refused. Null with
// the system's reason on failure.
CFilePtr OpenForReading(const std::string& path, std::uint64_t& size, std::string& reason);
