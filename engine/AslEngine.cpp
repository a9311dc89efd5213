#include "engine/AslEngine.h"

#include <cstdio>
#include <opencv2/core.hpp>

#include "engine/Listing.h"

CAslEngine::CAslEngine() : progressWindow(std::make_unique<CNullProgress>()) {}

CAslEngine::~CAslEngine() = default;

bool CAslEngine::TryBeginOperation() {
    bool expected = false;
    return operationRunning.compare_exchange_strong(expected, true);
}

void CAslEngine::EndOperation() {
    operationRunning = false;
}

void CAslEngine::EnsureLabelingBuffers() {
    if (loadedFrame.empty()) {
        return;
    }
    const cv::Size size = loadedFrame.size();
    if (buffersCreated && frameDisplay.size() == size) {
        return;
    }
    std::lock_guard<std::mutex> lock(displayMutex);
    const bool panesBound = buffersCreated;
    frameWidth = size.width;
    frameHeight = size.height;
    // A buffer that already holds an image of this size and format keeps it.
    auto make = [&](cv::Mat& buffer, int type, bool zero) {
        if (buffer.size() == size && buffer.type() == type) {
            return;
        }
        buffer = zero ? cv::Mat::zeros(size, type) : cv::Mat(size, type);
    };
    make(processedFrame, CV_8UC3, true);
    make(motionImage, CV_8UC1, false);
    make(greyFrame, CV_8UC1, false);
    make(frameDisplay, CV_8UC3, false);
    make(processedDisplay, CV_8UC3, false);
    make(relationDisplay, CV_8UC3, true);
    buffersCreated = true;
    // The panes still point into the buffers just freed: they get the new ones
    // before the lock lets any of them paint again.
    if (panesBound) {
        BindDisplayBuffersLocked();
    }
}

void CAslEngine::BindViews(IPaneView* left, IPaneView* middle, IPaneView* right) {
    frameView = left;
    processedView = middle;
    relationView = right;
}

void CAslEngine::BindDisplayBuffersLocked() {
    struct Binding {
        IPaneView* view;
        cv::Mat* buffer;
        int bits;
        int flag;
    };
    const Binding bindings[] = {{frameView, &frameDisplay, 24, 0},
                                {processedView, &processedDisplay, 8, 1},
                                {relationView, &relationDisplay, 8, 1}};
    for (const Binding& b : bindings) {
        if (b.view == nullptr) {
            continue;
        }
        b.view->SetImageSize(frameDisplay.cols, frameDisplay.rows);
        b.view->SetImageFormat(b.bits, b.flag);
        b.view->SetImageData(b.buffer->data, b.buffer->step[0]);
    }
}

void CAslEngine::RefreshDisplay() {
    {
        std::lock_guard<std::mutex> lock(displayMutex);
        if (frameDisplay.empty()) {
            return;
        }
        // A frame of another size than the buffers cannot be flipped into them.
        if (loadedFrame.size() == frameDisplay.size() && loadedFrame.type() == CV_8UC3) {
            cv::flip(loadedFrame, frameDisplay, 0);
        }
        cv::flip(processedFrame, processedDisplay, 0);
        BindDisplayBuffersLocked();
    }
    // Outside the lock: a pane may block here until it has painted, and its
    // painting takes the lock.
    for (IPaneView* view : {frameView, processedView, relationView}) {
        if (view != nullptr) {
            view->Invalidate();
        }
    }
}

int CAslEngine::CountEntries(const std::string& directory, const std::string& pattern) {
    const CDirListing listing = ListDirectory(directory, pattern);
    if (!listing.started) {
        std::printf("No .TXT files found.");
        return 0;
    }
    if (listing.failed) {
        std::printf("Couldn't find next file.");
        return 0;
    }
    return static_cast<int>(listing.names.size());
}
