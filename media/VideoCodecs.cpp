/*
 * Loads the codecs module at the first request to open a recording and passes each request on to
 * the function found in it. The outcome of that one load, good or bad, is kept for the whole
 * process and shared by both open functions.
 */
#include "media/VideoCodecs.h"

#include <dlfcn.h>

#include "frames/ProgramModule.h"
#include "media/VideoCodecsModule.h"
#include "media/VideoReader.h"

namespace {

// Either both functions are set, or both are null and `reason` says why.
struct CVideoCodecs {
    VantrelOpenVideoSource openSource = nullptr;
    VantrelOpenVideoSink openSink = nullptr;
    std::string reason;
};

CVideoCodecs LoadVideoCodecs() {
    // The backend reads its log level when it starts.
    QuietVideoDecoders();
    CVideoCodecs codecs;
    std::string error;
    void* handle = OpenProgramModule(kVideoCodecsModule, error);
    if (handle == nullptr) {
        codecs.reason = "cannot load the video codecs (" + error + ")";
        return codecs;
    }
    codecs.openSource =
        reinterpret_cast<VantrelOpenVideoSource>(::dlsym(handle, kOpenVideoSourceSymbol));
    codecs.openSink = reinterpret_cast<VantrelOpenVideoSink>(::dlsym(handle, kOpenVideoSinkSymbol));
    if (codecs.openSource == nullptr || codecs.openSink == nullptr) {
        codecs.reason = std::string("cannot load the video codecs (") + kVideoCodecsModule +
                        " lacks its functions)";
        // Each open function tests only its own pointer, so one found without the other must not
        // remain.
        codecs.openSource = nullptr;
        codecs.openSink = nullptr;
    }
    // The module stays loaded for the life of the process: the sources and
    // sinks it made run its code until they are destroyed.
    return codecs;
}

// The static is initialised once, even when several threads arrive together, and a failed load is
// not tried again.
const CVideoCodecs& VideoCodecs() {
    static const CVideoCodecs codecs = LoadVideoCodecs();
    return codecs;
}

}  // namespace

std::unique_ptr<CVideoSource> OpenVideoSource(const std::string& path, std::string& reason) {
    const CVideoCodecs& codecs = VideoCodecs();
    std::unique_ptr<CVideoSource> source;
    if (codecs.openSource == nullptr) {
        reason = codecs.reason;
        return source;
    }
    codecs.openSource(path.c_str(), &source, &reason);
    return source;
}

std::unique_ptr<CVideoSink> OpenVideoSink(const std::string& path, const std::string& fourcc,
                                          double frameRate, cv::Size size, std::string& reason) {
    std::unique_ptr<CVideoSink> sink;
    // The module reads exactly four characters of the code, so the length is checked before it is
    // called.
    if (fourcc.size() != 4) {
        reason = "no codec is named " + fourcc;
        return sink;
    }
    const CVideoCodecs& codecs = VideoCodecs();
    if (codecs.openSink == nullptr) {
        reason = codecs.reason;
        return sink;
    }
    codecs.openSink(path.c_str(), fourcc.c_str(), frameRate, size.width, size.height, &sink,
                    &reason);
    return sink;
}
