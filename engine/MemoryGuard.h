// The boundary of an engine operation for running out of memory: a
// std::bad_alloc, or OpenCV's own out-of-memory error, refuses the operation
// with "Not enough memory for <what>" instead of ending the program.
#pragma once

#include <new>
#include <opencv2/core.hpp>
#include <string>

inline std::string NotEnoughMemory(const std::string& what) {
    return "Not enough memory for " + what;
}

// Runs `body`, which returns a bool; false with `error` (when given) set when
// memory ran out. Other OpenCV errors pass through unchanged.
template <typename Body>
bool GuardMemory(const std::string& what, std::string* error, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) {
            throw;
        }
    }
    if (error != nullptr) {
        *error = NotEnoughMemory(what);
    }
    return false;
}
