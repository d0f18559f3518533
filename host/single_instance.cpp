#include "single_instance.h"

#include <shlobj.h>

#include <cstdio>
#include <iterator>

namespace tarnovella {
namespace {

// The program's data folder, made when it is not there yet; empty when the system gives none.
std::basic_string<WCHAR> DataFolder() {
  WCHAR appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, appData)))
    return {};
  std::basic_string<WCHAR> folder(appData);
  folder += TEXT("\\Tarnovella\\Tarnovella");
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return {};
  return folder;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
}

bool SingleInstance::Take() {
  const std::basic_string<WCHAR> folder = DataFolder();
  if (folder.empty()) return true;
  // One message per folder, so that only the copy of this folder answers it.
  forwardMessage = RegisterWindowMessageW((TEXT("Tarnovella.BringForward:") + folder).c_str());
  const std::basic_string<WCHAR> path = folder + TEXT("\\instance.lock");
  lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return true;
  OVERLAPPED whole = {};
  if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return true;
  const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(lock);
  lock = INVALID_HANDLE_VALUE;
  return !held;
}

void SingleInstance::HandOverToTheRunningCopy() const {
  // The running copy may take the foreground: this start is what the studio just did.
  AllowSetForegroundWindow(ASFW_ANY);
  if (forwardMessage != 0) PostMessageW(HWND_BROADCAST, forwardMessage, 0, 0);
  constexpr char kText[] = "Tarnovella is already running on this computer. Its window has been brought forward.";
  std::fprintf(stderr, "%s\n", kText);
  const std::basic_string<WCHAR> text(std::begin(kText), std::end(kText) - 1);  // ASCII
  MessageBoxW(nullptr, text.c_str(), TEXT("Tarnovella"), MB_OK | MB_ICONINFORMATION);
}

}  // namespace tarnovella
