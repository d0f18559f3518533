/* The C run time's descriptor calls and freopen_s, for Linux (see windows.h). */
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int errno_t;

int _dup2(int sourceDescriptor, int targetDescriptor);
int _fileno(FILE* stream);
/* "CONOUT$" names the process's console, when it has one (AttachConsole or AllocConsole). */
errno_t freopen_s(FILE** result, const char* fileName, const char* mode, FILE* stream);

#ifdef __cplusplus
}
#endif
