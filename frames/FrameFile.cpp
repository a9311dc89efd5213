#include "frames/FrameFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

class CFileDescriptor {
  public:
    explicit CFileDescriptor(int fd) : fd(fd) {}
    ~CFileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return fd; }

  private:
    int fd;
};

bool Acceptable(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_size > 0 &&
           static_cast<unsigned long long>(info.st_size) <= kMaxFrameFileBytes;
}

}  // namespace

bool ReadFrameFile(const std::string& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    // The type is known before anything is opened: opening a FIFO for reading
    // would wait for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !Acceptable(info)) {
        return false;
    }
    // Non-blocking, in case the name was replaced meanwhile; the open file is
    // checked again.
    const CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !Acceptable(info)) {
        return false;
    }
    // One byte more than the size read: a file that grew beyond the limit
    // meanwhile is refused as well.
    const std::size_t expected = static_cast<std::size_t>(info.st_size);
    bytes.resize(expected + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            bytes.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        if (got > kMaxFrameFileBytes) {
            bytes.clear();
            return false;
        }
        if (got == bytes.size()) {
            bytes.resize(std::min(bytes.size() * 2, kMaxFrameFileBytes + 1));
        }
    }
    bytes.resize(got);
    return got > 0;
}
