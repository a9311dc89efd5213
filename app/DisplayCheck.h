// Whether the desktop program can show its windows, asked before Qt starts:
// Qt ends the process with an abort when its platform cannot connect.
#pragma once

// False when the X display the program would use cannot be opened. A
// platform chosen through QT_QPA_PLATFORM other than X (offscreen, Wayland)
// is left to Qt.
bool DisplayUsable();

// True when the command line asks only for --help or --version, which need
// no display.
bool AsksForHelpOrVersion(int argc, char** argv);
