// tbb::parallel_for over [0, count). Under the thread sanitizer the bodies run
// one after another on the calling thread: the library is not built with the
// sanitizer, which then cannot see how it hands work over and reports its
// own header code. The bodies here write disjoint parts of their outputs.
#pragma once

#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#define VANTREL_SERIAL_PARALLEL_FOR 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTREL_SERIAL_PARALLEL_FOR 1
#endif
#endif

template <typename Index, typename Body>
void ParallelFor(Index count, const Body& body) {
#if defined(VANTREL_SERIAL_PARALLEL_FOR)
    for (Index i = 0; i < count; ++i) {
        body(i);
    }
#else
    tbb::parallel_for(Index{0}, count, body);
#endif
}
