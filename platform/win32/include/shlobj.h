/* The shell's folders, for Linux (see windows.h): the per-user application data folder ("AppData\\Roaming"),
 * which is the generic data folder of the desktop here (XDG_DATA_HOME, else ~/.local/share). */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_PATH 260
#define CSIDL_APPDATA 0x001a
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
WINAPI HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
/* Makes the folder and those above it; ERROR_ALREADY_EXISTS when it is there. */
WINAPI int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* security);

#ifdef __cplusplus
}
#endif
