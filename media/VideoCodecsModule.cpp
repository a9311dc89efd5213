/*
 * Wraps OpenCV's capture and writer, both tied to the FFmpeg backend, in the source and sink
 * interfaces that callers use. Two exported functions create a wrapper, open it and hand it over
 * only when opening succeeded. Exceptions are caught at each step that calls into OpenCV and
 * become a return value, mostly with a text, so that decoder and encoder failures reach the caller
 * as ordinary results.
 */
#include "media/VideoCodecsModule.h"

#include <cmath>
#include <exception>
#include <new>
#include <opencv2/videoio.hpp>

namespace {

// The text of the exception being handled, for the caller's message.
std::string CurrentFailure() {
    // Rethrows the current exception to sort it by type, so it may only be called from inside a
    // catch block; with no exception in flight the bare throw would end the process.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

class CCaptureSource final : public CVideoSource {
  public:
    bool Open(const char* path, std::string& reason) {
        try {
            // A plain false carries no text from OpenCV, hence the fixed reason; an exception
            // brings its own.
            if (capture.open(path, cv::CAP_FFMPEG)) {
                return true;
            }
            reason = "not a recording FFmpeg can decode";
        } catch (...) {
            reason = CurrentFailure();
        }
        return false;
    }

    bool Grab(std::string& error) override {
        try {
            // False with `error` untouched means the end of the recording; only a caught exception
            // sets the text. Callers tell the two apart by that.
            return capture.grab();
        } catch (...) {
            error = CurrentFailure();
            return false;
        }
    }

    bool Retrieve(cv::Mat& frame, std::string& error) override {
        try {
            // An empty image counts as no frame even if OpenCV reports success.
            return capture.retrieve(frame) && !frame.empty();
        } catch (...) {
            error = CurrentFailure();
            return false;
        }
    }

    bool Seek(int index, std::string& error) override {
        try {
            capture.set(cv::CAP_PROP_POS_FRAMES, index);
            return true;
        } catch (...) {
            error = CurrentFailure();
            return false;
        }
    }

    double FrameRate() override { return Property(cv::CAP_PROP_FPS); }
    double FrameCount() override { return Property(cv::CAP_PROP_FRAME_COUNT); }
    double PositionMs() override { return Property(cv::CAP_PROP_POS_MSEC); }

  private:
    // A failed query yields NaN, the value the interface already uses for a container that says
    // nothing, so callers need no separate error path.
    double Property(int id) {
        try {
            return capture.get(id);
        } catch (...) {
            return std::nan("");
        }
    }

    cv::VideoCapture capture;
};

class CWriterSink final : public CVideoSink {
  public:
    bool Open(const char* path, const char* fourcc, double frameRate, cv::Size size,
              std::string& reason) {
        try {
            // The last argument asks for a colour encoder, matching the B, G, R frames that are
            // written.
            if (writer.open(path, cv::CAP_FFMPEG,
                            cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                            frameRate, size, true)) {
                return true;
            }
            reason = "the encoder could not be opened";
        } catch (...) {
            reason = CurrentFailure();
        }
        return false;
    }

    bool Write(const cv::Mat& frame, std::string& error) override {
        try {
            writer.write(frame);
            return true;
        } catch (...) {
            error = CurrentFailure();
            return false;
        }
    }

    bool Finish(std::string& error) override {
        try {
            writer.release();
            return true;
        } catch (...) {
            error = CurrentFailure();
            return false;
        }
    }

  private:
    cv::VideoWriter writer;
};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, so that dlsym finds it; it
// must equal kOpenVideoSourceSymbol. The result is emptied first, so every failure leaves it null.
extern "C" __attribute__((visibility("default"))) void vantrel_open_video_source(
    const char* path, std::unique_ptr<CVideoSource>* source, std::string* reason) {
    source->reset();
    try {
        auto capture = std::make_unique<CCaptureSource>();
        if (capture->Open(path, *reason)) {
            *source = std::move(capture);
        }
    } catch (...) {
        *reason = CurrentFailure();
    }
}

// Follows the same pattern as the source function, and its name must equal kOpenVideoSinkSymbol.
// `fourcc` must have at least four characters, as Open reads that many without checking.
extern "C" __attribute__((visibility("default"))) void vantrel_open_video_sink(
    const char* path, const char* fourcc, double frameRate, int width, int height,
    std::unique_ptr<CVideoSink>* sink, std::string* reason) {
    sink->reset();
    try {
        auto writer = std::make_unique<CWriterSink>();
        if (writer->Open(path, fourcc, frameRate, cv::Size(width, height), *reason)) {
            *sink = std::move(writer);
        }
    } catch (...) {
        *reason = CurrentFailure();
    }
}
