// Modules built and installed beside the programs, opened on first use so
// that their heavy dependencies are only loaded by the runs that need them.
#pragma once

#include <string>

// dlopen of `fileName` from the program's directory, then ../lib/vantrel,
// then the loader's search path. The handle stays open for the life of the
// process; nullptr, with the loader's reason in `error`, when none opens.
void* OpenProgramModule(const char* fileName, std::string& error);
