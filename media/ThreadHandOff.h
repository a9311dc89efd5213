// What the import's pipeline stages hand each other through TBB, whose own
// synchronisation ThreadSanitizer cannot see inside the uninstrumented
// library, is announced to it here: a stage acquires what it takes over and
// releases what it leaves. Without ThreadSanitizer this is no code at all.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VANTREL_MEDIA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_MEDIA_TSAN 1
#endif
#endif
#ifdef VANTREL_MEDIA_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include <array>

// Acquires `acquire` at construction and releases `release` at destruction
// (null entries are skipped).
class CStageHandOff {
  public:
    CStageHandOff(std::array<const void*, 2> acquire, std::array<const void*, 2> release)
        : release(release) {
        for (const void* address : acquire) {
            Acquire(address);
        }
    }
    ~CStageHandOff() {
        for (const void* address : release) {
            Release(address);
        }
    }
    CStageHandOff(const CStageHandOff&) = delete;
    CStageHandOff& operator=(const CStageHandOff&) = delete;

    static void Acquire([[maybe_unused]] const void* address) {
#ifdef VANTREL_MEDIA_TSAN
        if (address != nullptr) {
            __tsan_acquire(const_cast<void*>(address));
        }
#endif
    }
    static void Release([[maybe_unused]] const void* address) {
#ifdef VANTREL_MEDIA_TSAN
        if (address != nullptr) {
            __tsan_release(const_cast<void*>(address));
        }
#endif
    }

  private:
    std::array<const void*, 2> release;
};
