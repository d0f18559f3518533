/* Command-line splitting of the Windows shell, for Linux (see windows.h). */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Splits by the Windows rules; the array is one allocation, released with LocalFree. */
WINAPI LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount);

#ifdef __cplusplus
}
#endif
