// The program entry's side of the command line.
#pragma once

#include <windows.h>

namespace tarnovella::win32 {

// Builds the UTF-16 command line from the process's arguments, quoted so that CommandLineToArgvW splits
// it back into the same arguments.
void setProgramArguments(int argc, char** argv);
// The command line after the program name, as wWinMain receives it.
LPWSTR commandLineTail();
// From then on SIGTERM reaches the top-level windows as the end of the session (WM_ENDSESSION); needs the
// application object.
void endSessionOnTerminationSignal();

}  // namespace tarnovella::win32
