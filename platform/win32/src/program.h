// The program entry's side of the command line.
#pragma once

#include <windows.h>

namespace tarnovella::win32 {

// Builds the UTF-16 command line from the process's arguments, quoted so that CommandLineToArgvW splits
// it back into the same arguments.
void setProgramArguments(int argc, char** argv);
// The command line after the program name, as wWinMain receives it.
LPWSTR commandLineTail();

}  // namespace tarnovella::win32
