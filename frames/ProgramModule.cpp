/*
 * Looks for a shared library beside the running executable, then in the installed library folder,
 * then through the loader's own search, and gives back the first handle that dlopen returns.
 */
#include "frames/ProgramModule.h"

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The directory of the running program.
std::string ProgramDirectory() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    // readlink writes no terminating NUL, so the count it returns sets the length.
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void* OpenProgramModule(const char* fileName, std::string& error) {
    const std::string dir = ProgramDirectory();
    const std::string name(fileName);
    std::string firstError;
    for (const std::string& candidate : {dir + "/" + name, dir + "/../lib/vantrel/" + name, name}) {
        // An absent file is passed over, so that it does not supply the reported error.
        if (candidate.front() == '/' && ::access(candidate.c_str(), F_OK) != 0) {
            continue;
        }
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            return handle;
        }
        // The first failure is kept, since later candidates would hide why a module that is
        // present did not load.
        if (firstError.empty()) {
            const char* reason = ::dlerror();
            firstError = reason != nullptr ? reason : candidate;
        }
    }
    error = firstError.empty() ? name + " not found" : firstError;
    return nullptr;
}
