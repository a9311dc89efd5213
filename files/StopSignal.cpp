#include "files/StopSignal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<int> stopSignal{0};

// The temporary file a second signal removes; only the handler reads it, and
// only while `temporaryHeld` is set.
constexpr std::size_t kPathRoom = 4096;
char temporaryPath[kPathRoom];
std::atomic<bool> temporaryClaimed{false};
std::atomic<bool> temporaryHeld{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, signal)) {
        return;
    }
    if (temporaryHeld.load()) {
        unlink(temporaryPath);
    }
    _exit(128 + signal);
}

}  // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes go on: stops are taken between frames.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() {
    return stopSignal.load();
}

CTemporaryFileGuard::CTemporaryFileGuard(const char* path) {
    if (std::strlen(path) >= kPathRoom || temporaryClaimed.exchange(true)) {
        return;
    }
    std::strcpy(temporaryPath, path);
    temporaryHeld.store(true);
    held = true;
}

CTemporaryFileGuard::~CTemporaryFileGuard() {
    if (held) {
        temporaryHeld.store(false);
        temporaryClaimed.store(false);
    }
}
