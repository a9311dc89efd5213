// The application object: owns the QApplication and runs the main dialog from
// start-up to exit.
#pragma once

#include <QApplication>

class CLabelerDlg;

// Shows `dialog` and runs the event loop until it closes; the process's exit
// status (0). The loop ends whatever other top-level windows are still open.
int RunMainDialog(CLabelerDlg& dialog);

class CLabelerApp {
  public:
    CLabelerApp(int& argc, char** argv);
    // Runs the dialog; the process's exit status.
    int Run();

  private:
    // Shows the main dialog modally until it closes; false ends the program.
    bool InitInstance();

    QApplication application;
    // Closes the dialog after this many milliseconds (for tests); < 0: never.
    int quitAfterMs = -1;
    // Folder given with --review, empty when none.
    QString reviewDir;
    int exitStatus = 0;
};
