/*
 * Answers two start-up questions, whether a window could be shown and whether the command line
 * asks for text that needs none, the first by opening and closing a trial xcb connection.
 */
#include "app/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

bool DisplayUsable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An unset or empty variable still leads to the trial connection. The rfind from position 0 is
    // a prefix test, so "xcb" goes on to the trial while "offscreen" returns true here.
    if (platform != nullptr && *platform != '\0' &&
        std::string_view(platform).rfind("xcb", 0) != 0) {
        return true;
    }
    // The same connection Qt's X platform opens first.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect reports a failed connection through its error state, not by a null pointer, and
    // a connection in error must still be disconnected to free it.
    const bool usable = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) {
        xcb_disconnect(connection);
    }
    if (!usable && platform == nullptr) {
        // Without a choice made, Qt may still reach a Wayland compositor.
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return wayland != nullptr && *wayland != '\0';
    }
    return usable;
}

bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "--help-all" ||
            argument == "-?" || argument == "--version" || argument == "-v") {
            return true;
        }
    }
    return false;
}
