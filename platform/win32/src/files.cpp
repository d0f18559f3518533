// Files and the shell's folders, for the host's lock of its data folder. A handle is an open file
// descriptor; LockFileEx takes a whole-file lock of the open file (flock), which conflicts with any other
// handle's, in this process or another, and ends with its handle or with the process (a kill included).
// Windows paths are taken with backslashes or slashes.
#include "internal.h"

#include <shlobj.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tarnovella::win32 {
namespace {

QString localPath(LPCWSTR path) { return detail::toQString(path).replace(u'\\', u'/'); }

DWORD errorOf(int error) {
  switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
    default: return ERROR_INVALID_PARAMETER;
  }
}

int descriptorOf(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? -1
                                                             : static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

}  // namespace
}  // namespace tarnovella::win32

using namespace tarnovella::win32;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
  if (!fileName || creation != OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool writing = (access & GENERIC_WRITE) != 0;
  const int mode = writing ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  const bool existed = QFile::exists(localPath(fileName));
  const int fd = ::open(QFile::encodeName(localPath(fileName)).constData(), mode | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  // As on Windows, OPEN_ALWAYS tells whether the file was there.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD, DWORD, LPOVERLAPPED) {
  const int fd = descriptorOf(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int operation = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
  if (flags & LOCKFILE_FAIL_IMMEDIATELY) operation |= LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    SetLastError(errorOf(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  const int fd = descriptorOf(handle);
  if (fd < 0 || ::close(fd) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path || (folder & ~CSIDL_FLAG_CREATE) != CSIDL_APPDATA) return E_INVALIDARG;
  const QString found = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (found.isEmpty() || found.size() >= MAX_PATH) return E_INVALIDARG;
  if ((folder & CSIDL_FLAG_CREATE) && !QDir().mkpath(found)) return E_INVALIDARG;
  const std::u16string text = found.toStdU16String();
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = u'\0';
  return S_OK;
}

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path) return ERROR_INVALID_PARAMETER;
  const QString folder = localPath(path);
  if (QDir(folder).exists()) return ERROR_ALREADY_EXISTS;
  return QDir().mkpath(folder) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
