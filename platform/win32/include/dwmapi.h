/* The desktop window manager's window attributes, for Linux (see windows.h). */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Attribute 20 (dark title bar) is kept on the window and given to the X11 window manager as the
 * window's dark theme variant; other attributes are kept only. */
WINAPI HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD valueSize);

#ifdef __cplusplus
}
#endif
