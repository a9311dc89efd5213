// The label.txt reader on any bytes: see LabelFuzzChecks.h for what must hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/LabelFuzzChecks.h"

namespace {

// One folder of this process's own, in memory where the system has one,
// removed when the run ends.
class CFuzzFolder {
  public:
    CFuzzFolder() {
        path = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vantrel-fuzz-XXXXXX"
                                             : "/tmp/vantrel-fuzz-XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~CFuzzFolder() {
        for (const char* name : {"label.txt", "label.txt.bak"}) {
            std::remove((path + "/" + name).c_str());
        }
        rmdir(path.c_str());
    }
    std::string path;
};

const std::string& Folder() {
    static const CFuzzFolder folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault =
        fuzz::CheckLabelFile(std::string_view(reinterpret_cast<const char*>(data), size), Folder());
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
