// Orderly stops on SIGINT and SIGTERM. The first signal only marks the stop:
// walks end at their next frame or sign, a save in progress drops its
// temporary file, and the program then ends with 128 + the signal. A second
// signal ends the program at once, removing the temporary file of a save in
// progress first.
#pragma once

// Installs the handlers of SIGINT and SIGTERM for the whole process.
void InstallStopSignalHandlers();

// The signal that asked for a stop, or 0.
int StopSignal();

// While it lives, a second signal removes `path` before ending the program.
// Holds at most one path at a time; a second guard while one lives does
// nothing.
class CTemporaryFileGuard {
  public:
    explicit CTemporaryFileGuard(const char* path);
    ~CTemporaryFileGuard();
    CTemporaryFileGuard(const CTemporaryFileGuard&) = delete;
    CTemporaryFileGuard& operator=(const CTemporaryFileGuard&) = delete;

  private:
    bool held = false;
};
