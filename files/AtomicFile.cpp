#include "files/AtomicFile.h"

#include "files/StopSignal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string ErrorText(int number) {
    return std::strerror(number != 0 ? number : EIO);
}

// The mode a file created by fopen would get: 0666 less the umask. The umask
// is read from /proc, since setting it to read it back races other threads.
mode_t NewFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// The file a path finally names, so that a symbolic link is kept and its
// target replaced.
std::string ResolveLinks(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real != nullptr ? std::string(real.get()) : path;
}

std::string ParentDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Finishes a stream written by `write`: checks its error flag, flushes, syncs
// (when asked) and closes it, closing it in every case. A body that failed
// and set no reason of its own gets the stream's error.
bool FinishStream(std::FILE* stream, bool wrote, bool sync, std::string& reason) {
    const int bodyError = errno;
    int number = 0;
    if (!wrote || std::ferror(stream) != 0) {
        number = bodyError != 0 ? bodyError : EIO;
    } else if (std::fflush(stream) != 0) {
        number = errno;
    } else if (sync && fsync(fileno(stream)) != 0) {
        number = errno;
    }
    errno = 0;
    if (std::fclose(stream) != 0 && number == 0) {
        number = errno != 0 ? errno : EIO;
    }
    if (number != 0 && reason.empty()) {
        reason = ErrorText(number);
    }
    return number == 0;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write,
                 std::string& reason) {
    reason.clear();
    const std::string target = ResolveLinks(path);
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        reason = ErrorText(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or pipe cannot be renamed over; it is written in place.
        errno = 0;
        std::FILE* stream = std::fopen(target.c_str(), "wb");
        if (stream == nullptr) {
            reason = ErrorText(errno);
            return false;
        }
        errno = 0;
        const bool wrote = write(stream);
        return FinishStream(stream, wrote, false, reason);
    }

    std::string pattern = ParentDirectory(target) + "/.vantrel-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = ErrorText(errno);
        return false;
    }
    const std::string tempPath(name.data());
    const CTemporaryFileGuard guard(tempPath.c_str());
    // The replacement keeps the old file's permissions, or gets those of a
    // newly created file.
    if (fchmod(fd, exists ? (info.st_mode & 07777) : NewFileMode()) != 0) {
        const int number = errno;
        close(fd);
        unlink(tempPath.c_str());
        reason = ErrorText(number);
        return false;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int number = errno;
        close(fd);
        unlink(tempPath.c_str());
        reason = ErrorText(number);
        return false;
    }
    errno = 0;
    const bool wrote = write(stream);
    if (!FinishStream(stream, wrote, true, reason)) {
        unlink(tempPath.c_str());
        return false;
    }
    // A stop asked for during the save keeps the old file.
    if (StopSignal() != 0) {
        unlink(tempPath.c_str());
        reason = "stopped";
        return false;
    }
    if (std::rename(tempPath.c_str(), target.c_str()) != 0) {
        const int number = errno;
        unlink(tempPath.c_str());
        reason = ErrorText(number);
        return false;
    }
    // Makes the rename itself durable; a folder that cannot be synced does not
    // undo a save that is complete.
    const int dirFd = open(ParentDirectory(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool AppendToFile(const std::string& path, std::string_view text, std::string& reason) {
    reason.clear();
    errno = 0;
    std::FILE* stream = std::fopen(path.c_str(), "ab");
    if (stream == nullptr) {
        reason = ErrorText(errno);
        return false;
    }
    errno = 0;
    const bool wrote =
        text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return FinishStream(stream, wrote, false, reason);
}

CByteSource::CByteSource(std::string_view bytes)
    : size(bytes.size()), position(bytes.data()), limit(bytes.data() + bytes.size()) {}

CByteSource::CByteSource(std::FILE* file, std::uint64_t size)
    : file(file), size(size), buffer(std::make_unique<char[]>(kBufferSize)) {}

bool CByteSource::Refill() {
    if (file == nullptr || error != 0) {
        return false;
    }
    const std::size_t kept = static_cast<std::size_t>(limit - position);
    if (kept > 0) {
        std::memmove(buffer.get(), position, kept);
    }
    errno = 0;
    const std::size_t got = std::fread(buffer.get() + kept, 1, kBufferSize - kept, file);
    position = buffer.get();
    limit = position + kept + got;
    if (got == 0) {
        if (std::ferror(file) != 0) {
            error = errno != 0 ? errno : EIO;
        }
        return false;
    }
    return true;
}

bool CByteSource::Read(void* destination, std::size_t count) {
    char* out = static_cast<char*>(destination);
    while (count > 0) {
        if (position == limit && !Refill()) {
            return false;
        }
        const std::size_t run =
            std::min<std::size_t>(count, static_cast<std::size_t>(limit - position));
        std::memcpy(out, position, run);
        out += run;
        position += run;
        consumed += run;
        count -= run;
    }
    return true;
}

std::uint64_t CByteSource::Remaining() const {
    if (size == kUnknownSize) {
        return kUnknownSize;
    }
    return consumed < size ? size - consumed : 0;
}

CFilePtr OpenForReading(const std::string& path, std::uint64_t& size, std::string& reason) {
    size = CByteSource::kUnknownSize;
    errno = 0;
    CFilePtr file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        reason = ErrorText(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0) {
        reason = ErrorText(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        reason = ErrorText(EISDIR);
        return nullptr;
    }
    if (S_ISREG(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    return file;
}
