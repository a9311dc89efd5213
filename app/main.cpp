/*
 * Tests for a display before the application object is made, then exits with status 1 and a
 * message, goes on with Qt's offscreen platform for help and version, or runs as usual.
 */
#include <cstdio>
#include <cstdlib>

#include "app/DisplayCheck.h"
#include "ui/LabelerApp.h"

int main(int argc, char** argv) {
    if (!DisplayUsable()) {
        if (!AsksForHelpOrVersion(argc, argv)) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr,
                         "vantrel: cannot open a display (DISPLAY=%s); the command-line tool "
                         "vantrel-cli works without one.\n",
                         display != nullptr ? display : "");
            return 1;
        }
        // Help and version print and end before any window is made.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    CLabelerApp app(argc, argv);
    return app.Run();
}
