/* The part of the Windows interface that the host program and the UI engine call, for Linux.
 *
 * Windows are Qt widgets, wide text is UTF-16 in char16_t (wchar_t is 32 bits here), and the message loop
 * runs on Qt's event loop. On Windows the real <windows.h> is used instead of this file. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define APIENTRY
#define CALLBACK

#ifdef __cplusplus
typedef char16_t WCHAR;
/* ## pastes its operand unexpanded: TEXT("a") gives u"a", but a macro NAME passed here would give
   uNAME. Pass literals only. */
#define TEXT(quote) u##quote
#else
#include <uchar.h>
/* In C, char16_t is a typedef from <uchar.h>; in C++ it is a built-in type, so only this branch
   needs the header. */
typedef char16_t WCHAR;
#define TEXT(quote) u##quote
#endif

typedef int BOOL;
#define FALSE 0
#define TRUE 1
typedef unsigned char BYTE;
typedef uint16_t WORD;
/* Fixed at 32 bits, as on Windows; unsigned long would be 64 bits on 64-bit Linux and change
   structure layouts and value sizes. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int32_t HRESULT;
typedef LONG LSTATUS;
typedef unsigned int UINT;
/* Wide enough for a pointer, which is what lets GWLP_USERDATA hold an object's address. */
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
/* Pointer-sized because some messages pass an address in it, such as the CREATESTRUCTW of
   WM_NCCREATE or the RECT of WM_DPICHANGED. */
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;

/* Each handle points to its own incomplete struct type, so the compiler rejects a monitor passed
   where a window is expected. HANDLE is a plain void* and has no such check. */
typedef struct TvWin32Window* HWND;
typedef struct TvWin32Module* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct TvWin32Icon* HICON;
typedef HICON HCURSOR;
typedef struct TvWin32Brush* HBRUSH;
typedef struct TvWin32Menu* HMENU;
typedef struct TvWin32Monitor* HMONITOR;
typedef struct TvWin32Key* HKEY;
typedef void* HANDLE;
typedef void* HLOCAL;
/* A placeholder signature: cast the result to the function's real type before calling it. */
typedef intptr_t(WINAPI* FARPROC)(void);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

/* right and bottom lie just outside the area, so the width is right - left: 10 to 1290 is 1280
   wide. */
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

/* As in the Windows structure, cy comes before cx and y before x, so fill it by field name rather
   than by position. */
typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

/* The result is unsigned: a packed coordinate of -5 reads back as 65531 unless it is cast to a
   signed 16-bit type. */
#define LOWORD(l) ((WORD)(((UINT_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((UINT_PTR)(l)) >> 16) & 0xffff))
/* MAKELONG(96, 144) is 0x00900060. The high half becomes a DWORD before the shift, since a WORD
   would be promoted to int and could overflow it. */
#define MAKELONG(a, b) ((LONG)(((WORD)(((UINT_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((UINT_PTR)(b)) & 0xffff))) << 16))
/* Going through DWORD keeps a set top bit from being sign-extended into the upper half of a 64-bit
   WPARAM. */
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
/* Carries a 16-bit number in a pointer: 101 becomes address 0x65. IS_INTRESOURCE must rule this
   out before the pointer is read as text. */
#define MAKEINTRESOURCEW(i) ((LPWSTR)((UINT_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((UINT_PTR)(r)) >> 16) == 0)

/* Errors (GetLastError). */
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
/* SingleInstance::Take reads only this error as another copy holding the lock; after other lock
   failures the program still starts. */
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
/* Not always a failure: CreateFileW also sets it when it succeeds in opening a file that was
   already there. */
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_UNSUPPORTED_TYPE 1630L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
/* The cast to 32 bits makes the value negative, which is what FAILED tests. The low 16 bits, 0x57,
   are 87, the number of ERROR_INVALID_PARAMETER. */
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_HANDLE ((HRESULT)0x80070006L)
/* S_FALSE is 1 and so counts as success; compare with S_OK where the difference matters. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

WINAPI DWORD GetLastError(void);
/* Read the error right after the call that failed, because a later call may replace it. Take reads
   it before CloseHandle for this reason. */
WINAPI void SetLastError(DWORD error);

/* Window messages. */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define ENDSESSION_CLOSEAPP 0x00000001
#define WM_SHOWWINDOW 0x0018
#define WM_FONTCHANGE 0x001D
/* Sent before WM_CREATE; a zero result refuses the window. */
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_USER 0x0400
#define WM_DPICHANGED 0x02E0
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x0320

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

/* Class and window styles. */
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
/* Combines to 0x00CF0000, without WS_VISIBLE, so such a window starts hidden. */
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define CW_USEDEFAULT ((int)0x80000000)

#define GWLP_USERDATA (-21)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOW 5
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
/* Makes SetWindowPos ignore insertAfter, so a null there does not change the stacking order. */
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010

/* The same number as IDI_APPLICATION; whether it means a cursor or an icon depends on the function
   that loads it. */
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
/* Gives a monitor even for a point outside all of them, whereas MONITOR_DEFAULTTONULL can give
   null. */
#define MONITOR_DEFAULTTONEAREST 0x00000002

/* Window classes and windows. */
WINAPI ATOM RegisterClassW(const WNDCLASSW* windowClass);
WINAPI BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
WINAPI HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
/* Sends WM_DESTROY before it returns, so the window's procedure runs inside this call. */
WINAPI BOOL DestroyWindow(HWND window);
WINAPI BOOL IsWindow(HWND window);
WINAPI LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
WINAPI LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
WINAPI LONG_PTR GetWindowLongPtrW(HWND window, int index);
WINAPI HWND SetParent(HWND child, HWND newParent);
WINAPI HWND GetParent(HWND window);
WINAPI BOOL ShowWindow(HWND window, int command);
WINAPI BOOL IsWindowVisible(HWND window);
WINAPI BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
WINAPI BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
WINAPI BOOL GetClientRect(HWND window, RECT* rect);
WINAPI BOOL GetWindowRect(HWND window, RECT* rect);
WINAPI HWND SetFocus(HWND window);
WINAPI HWND GetFocus(void);
WINAPI HMODULE GetModuleHandleW(LPCWSTR moduleName);
WINAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR iconName);
WINAPI HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursorName);
WINAPI HMONITOR MonitorFromPoint(POINT point, DWORD flags);
WINAPI HMONITOR MonitorFromWindow(HWND window, DWORD flags);

/* Windows of other programs: a registered message broadcast to every top-level window (of this program and
 * of the other programs that registered it), and the foreground. Message ids of one name agree between
 * programs. */
#define HWND_BROADCAST ((HWND)(UINT_PTR)0xffff)
#define ASFW_ANY ((DWORD)-1)
/* Gives 0 on failure, which is why the caller checks the id before posting it. */
WINAPI UINT RegisterWindowMessageW(LPCWSTR name);
WINAPI BOOL AllowSetForegroundWindow(DWORD processId);
WINAPI BOOL SetForegroundWindow(HWND window);
WINAPI BOOL IsIconic(HWND window);

/* Message boxes. */
#define MB_OK 0x00000000L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
WINAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

/* The message loop. */
WINAPI BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
WINAPI BOOL TranslateMessage(const MSG* message);
WINAPI LRESULT DispatchMessageW(const MSG* message);
WINAPI BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
/* Runs the window procedure and returns its result, while PostMessageW only queues the message and
   returns at once. */
WINAPI LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
WINAPI void PostQuitMessage(int exitCode);

/* Files: opened as the host's lock of its data folder is (a path with backslashes or slashes), and locked
 * by ranges; a lock ends with its handle, or with the process. */
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
/* Offset and OffsetHigh give the start of a range to lock; zero the whole structure to start at
   the first byte. */
typedef struct _OVERLAPPED {
  UINT_PTR Internal;
  UINT_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
/* Failure is -1, not null, so a null test does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
/* Sharing everything lets a second copy open the lock file too; it is LockFileEx that turns it
   away. */
#define FILE_SHARE_DELETE 0x00000004
/* The one creation mode CreateFileW takes here; others fail with ERROR_INVALID_PARAMETER. */
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_NORMAL 0x00000080
/* Without this flag LockFileEx waits until the other holder lets go. */
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002
/* The handle is the file descriptor plus one, so descriptor 0 does not become a null handle. */
WINAPI HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE templateFile);
WINAPI BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       LPOVERLAPPED overlapped);
WINAPI BOOL CloseHandle(HANDLE handle);

/* Modules. */
WINAPI HMODULE LoadLibraryA(LPCSTR fileName);
WINAPI FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
WINAPI BOOL FreeLibrary(HMODULE module);

/* Command line and text. */
#define CP_UTF8 65001
#define WC_ERR_INVALID_CHARS 0x00000080
#define MB_ERR_INVALID_CHARS 0x00000008
WINAPI LPWSTR GetCommandLineW(void);
WINAPI HLOCAL LocalFree(HLOCAL memory);
/* A wideLength of -1 means null-terminated text, and the count then includes the terminator:
   "Tarnovella" needs 11 bytes in UTF-8. A multiByteSize of 0 only asks for the size. */
WINAPI int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int wideLength, LPSTR multiByteText,
                               int multiByteSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);
WINAPI int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int multiByteLength, LPWSTR wideText,
                               int wideSize);

/* Console and debugger. */
#define ATTACH_PARENT_PROCESS ((DWORD)-1)
WINAPI BOOL AttachConsole(DWORD processId);
WINAPI BOOL AllocConsole(void);
WINAPI BOOL IsDebuggerPresent(void);

/* COM. */
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0
/* S_FALSE means the thread was already initialised; that success needs its own CoUninitialize as
   well. */
WINAPI HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
WINAPI void CoUninitialize(void);

/* Registry (read-only: the per-user values the host consults). */
#define HKEY_CURRENT_USER ((HKEY)(UINT_PTR)0x80000001)
#define REG_NONE 0
#define REG_SZ 1
#define REG_DWORD 4
#define RRF_RT_REG_SZ 0x00000002
#define RRF_RT_REG_DWORD 0x00000010
#define RRF_RT_ANY 0x0000ffff
/* dataSize is in bytes and works both ways: the buffer's size going in, the data's size coming
   out. Set it before each call. */
WINAPI LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD dataSize);

/* The GUI entry point that the program defines; the platform layer's main() calls it. */
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);

#ifdef __cplusplus
}
#endif
