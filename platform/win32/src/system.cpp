// Process-level calls: errors, modules, console, debugger, COM, the per-user registry and window attributes.
#include "internal.h"

#include "tv_win32_testing.h"

#include <dwmapi.h>
#include <io.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace tarnovella::win32 {
namespace {

// Backs a set of Windows calls with Linux facilities and keeps the state they share. Registry
// reads go through registryValue, which asks the in-memory overlay first and a JSON file second,
// and RegGetValueW then packs the result into the caller's buffer. AttachConsole and AllocConsole
// only set flags; consoleOutputPath turns those into a path, and freopen_s opens it, so a console
// has to be attached or allocated before "CONOUT$" can be opened. Module calls wrap dlopen and
// dlsym. The last error and the COM count are kept per thread, while the console, overlay and call
// log are shared by the whole process.
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local int comCount = 0;
thread_local DWORD comModel = 0;

// Guards logLines(), since calls that log may come from several threads; log, callLog and
// clearCallLog take it before touching the list.
std::mutex logLock;
std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

// At most one of attached and allocated is set, because AttachConsole and AllocConsole both refuse
// once either is. While forced holds a value, it replaces what the system would say about a parent
// console.
struct Console {
  std::optional<testing::ConsoleState> forced;
  bool attached = false;
  bool allocated = false;
};
Console& console() {
  static Console state;
  return state;
}

// Empty means IsDebuggerPresent asks the kernel; a value, true or false, is the answer in its
// place.
std::optional<bool> forcedDebugger;

// In-memory values over the file; nullopt marks a value a test removed.
std::map<std::pair<std::u16string, std::u16string>, std::optional<testing::RegistryValue>>& registryOverlay() {
  static std::map<std::pair<std::u16string, std::u16string>, std::optional<testing::RegistryValue>> overlay;
  return overlay;
}

// Reads and parses the file anew on every call, so an edit is seen by the next read without any
// cache to clear. A file that is missing, unreadable or not a JSON object counts as having no
// values, which RegGetValueW reports as ERROR_FILE_NOT_FOUND.
std::optional<testing::RegistryValue> registryFileValue(const std::u16string& key, const std::u16string& name) {
  QFile file(QString::fromStdString(testing::registryFilePath()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject hive = document.object().value(QStringLiteral("HKEY_CURRENT_USER")).toObject();
  const QString wantedKey = QString::fromStdU16String(key);
  const QString wantedName = QString::fromStdU16String(name);
  for (auto keyIt = hive.begin(); keyIt != hive.end(); ++keyIt) {
    if (keyIt.key().compare(wantedKey, Qt::CaseInsensitive) != 0) continue;
    const QJsonObject values = keyIt.value().toObject();
    for (auto valueIt = values.begin(); valueIt != values.end(); ++valueIt) {
      if (valueIt.key().compare(wantedName, Qt::CaseInsensitive) != 0) continue;
      const QJsonValue value = valueIt.value();
      if (value.isString()) return testing::RegistryValue(value.toString().toStdU16String());
      if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is tested before the cast because converting a double outside uint32_t's range
        // is undefined. The comparison after it rejects fractions: 1 becomes a DWORD, while 1.5
        // casts to 1, differs from it, and falls through to the bytes below, as -1 does.
        if (number >= 0 && number <= 4294967295.0 && number == static_cast<double>(static_cast<uint32_t>(number))) {
          return testing::RegistryValue(static_cast<uint32_t>(number));
        }
      }
      // Any other JSON value becomes binary data holding its compact text, wrapped in an object
      // because a QJsonDocument cannot hold a bare value: true gives the ten bytes of {"v":true}.
      const QByteArray raw = QJsonDocument(QJsonObject{{QStringLiteral("v"), value}}).toJson(QJsonDocument::Compact);
      return testing::RegistryValue(testing::RegistryBytes{std::vector<uint8_t>(raw.begin(), raw.end())});
    }
  }
  return std::nullopt;
}

std::optional<testing::RegistryValue> registryValue(const std::u16string& key, const std::u16string& name) {
  auto it = registryOverlay().find({detail::foldCase(key), detail::foldCase(name)});
  // An overlay entry decides even when it holds nullopt: the value then counts as missing and the
  // file is not asked.
  if (it != registryOverlay().end()) return it->second;
  return registryFileValue(key, name);
}

// Sets the window property by which X11 window managers that know it pick a dark or light frame.
// On other platforms, or before the window has a widget, it does nothing.
void setX11ThemeVariant(HWND window, const char* variant) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb") || !window->widget) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  // winId() makes the native window if the widget has none yet, so this call can create it earlier
  // than showing the widget would.
  const auto native = static_cast<xcb_window_t>(window->widget->winId());
  auto atomOf = [connection](const char* name) -> xcb_atom_t {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // xcb hands over replies allocated with malloc, so they are the caller's to free; free accepts
    // the null of a failed request.
    std::free(reply);
    return atom;
  };
  const xcb_atom_t property = atomOf("_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = atomOf("UTF8_STRING");
  if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  // Format 8 means the length counts bytes: 4 for "dark", without the terminating zero.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, native, property, utf8, 8, std::strlen(variant), variant);
  // xcb only queues the request; without the flush the title bar could keep its old colour until
  // something else is sent.
  xcb_flush(connection);
}

}  // namespace

namespace detail {

std::u16string foldCase(std::u16string text) {
  for (auto& unit : text) {
    // Only A to Z change, whatever the locale: "Software" becomes "software", while a letter such
    // as É stays as it is.
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return text;
}

void log(const std::string& line) {
  std::lock_guard guard(logLock);
  logLines().push_back(line);
}

// Converts to UTF-8, with null giving an empty string, so callers can log optional arguments
// without a check of their own.
std::string narrow(LPCWSTR text) {
  if (!text) return std::string();
  return QString::fromUtf16(text).toStdString();
}

QString toQString(LPCWSTR text) { return text ? QString::fromUtf16(text) : QString(); }

// One static object stands for the program itself. It never came from new, which is why
// FreeLibrary has to refuse it.
HMODULE mainModule() {
  static TvWin32Module module{nullptr, true, "main"};
  return &module;
}

std::optional<std::string> consoleOutputPath() {
  const Console& state = console();
  if (!state.attached && !state.allocated) return std::nullopt;
  if (state.forced && !state.forced->outputPath.empty()) return state.forced->outputPath;
  return std::string("/dev/tty");
}

void watchRegistryFile() {
  static QFileSystemWatcher* watcher = nullptr;
  // Runs its setup once. If the application object or the folder is not there yet, watcher stays
  // null and a later call tries again.
  if (watcher || !qGuiApp) return;
  const QString path = QString::fromStdString(testing::registryFilePath());
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo::exists(folder)) return;
  watcher = new QFileSystemWatcher(qGuiApp);
  // The folder is watched as well as the file, so that a file created later, or replaced by
  // renaming another over it, is noticed.
  watcher->addPath(folder);
  if (QFileInfo::exists(path)) watcher->addPath(path);
  // A changed theme value re-colours the title bars, as a change of the Windows colours does.
  auto changed = [path] {
    // QFileSystemWatcher drops a file that is removed or renamed away, as happens when an editor
    // saves by replacing it. It is added again here, or later changes would go unseen.
    if (QFileInfo::exists(path) && !watcher->files().contains(path)) watcher->addPath(path);
    testing::notifyColorizationChanged();
  };
  QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, changed);
  // Acts only when the file exists but is not being watched. A plain edit of a watched file is
  // left to fileChanged, and other files in the folder cause no notification.
  QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, [path, changed] {
    if (QFileInfo::exists(path) && !watcher->files().contains(path)) changed();
  });
}

}  // namespace detail

namespace testing {

void setRegistryValue(const std::u16string& key, const std::u16string& name, const RegistryValue& value) {
  // The next RegGetValueW sees the value; nothing here tells the windows of the change.
  registryOverlay()[{detail::foldCase(key), detail::foldCase(name)}] = value;
}

void removeRegistryValue(const std::u16string& key, const std::u16string& name) {
  // Stores an empty entry rather than erasing one, since erasing would let the file's value show
  // through again.
  registryOverlay()[{detail::foldCase(key), detail::foldCase(name)}] = std::nullopt;
}

void resetRegistry() { registryOverlay().clear(); }

std::string registryFilePath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (folder + QStringLiteral("/tarnovella/win32-registry.json")).toStdString();
}

void setConsoleState(const ConsoleState& state) {
  // Both flags are cleared too, so the next AttachConsole or AllocConsole is judged by the new
  // state instead of being refused as a second console.
  console().forced = state;
  console().attached = false;
  console().allocated = false;
}

void resetConsoleState() { console() = Console{}; }
bool consoleAttached() { return console().attached; }
bool consoleAllocated() { return console().allocated; }

void setDebuggerPresent(std::optional<bool> present) { forcedDebugger = present; }

namespace {
std::atomic_bool hooksAllowed = false;
}  // namespace

void allowTestHooks() { hooksAllowed = true; }
bool testHooksAllowed() { return hooksAllowed; }

// Counts the calling thread only, as comCount is per thread.
int comInitializationCount() { return comCount; }

std::vector<std::string> callLog() {
  std::lock_guard guard(logLock);
  // The copy is made while the lock is held, so the caller can walk it while other threads go on
  // logging.
  return logLines();
}

void clearCallLog() {
  std::lock_guard guard(logLock);
  logLines().clear();
}

}  // namespace testing
}  // namespace tarnovella::win32

using namespace tarnovella::win32;
using tarnovella::win32::detail::log;

extern "C" {

// The calls here set the error when they fail and do not clear it on success, so it means
// something only straight after a failure.
DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return detail::mainModule();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  log(std::string("LoadLibraryA(") + (fileName ? fileName : "") + ")");
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The system's own libraries exist here as modules without exports.
  if (QString::fromUtf8(fileName).compare(QStringLiteral("User32.dll"), Qt::CaseInsensitive) == 0) {
    // With no library behind it, each GetProcAddress on this module fails with
    // ERROR_PROC_NOT_FOUND. The object is the caller's to release through FreeLibrary, like the
    // one made for a real library below.
    return new TvWin32Module{nullptr, true, fileName};
  }
  // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call.
  // RTLD_LOCAL keeps its symbols out of the search that GetProcAddress makes for the main module.
  void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return new TvWin32Module{library, false, fileName};
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = nullptr;
  // RTLD_DEFAULT searches the program and the libraries loaded with it, but finds the program's
  // own functions only if they are in its dynamic symbol table.
  if (module == detail::mainModule())
    symbol = dlsym(RTLD_DEFAULT, procName);
  else if (module->library)
    symbol = dlsym(module->library, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  log("FreeLibrary");
  if (!module || module == detail::mainModule()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // dlopen counts its openings, so loading a library twice gives two modules, and the library
  // stays loaded until both are freed.
  if (module->library) dlclose(module->library);
  delete module;
  return TRUE;
}

BOOL AttachConsole(DWORD processId) {
  log("AttachConsole");
  Console& state = console();
  if (state.attached || state.allocated) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (processId != ATTACH_PARENT_PROCESS) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool parentConsole = false;
  if (state.forced) {
    parentConsole = state.forced->parentConsole;
  } else {
    // A parent console is the controlling terminal of the process.
    const int terminal = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    // Opening /dev/tty fails when the process has no controlling terminal, so success is the whole
    // test. The descriptor is closed again because freopen_s opens the path for itself.
    parentConsole = terminal >= 0;
    if (terminal >= 0) close(terminal);
  }
  if (!parentConsole) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state.attached = true;
  return TRUE;
}

BOOL AllocConsole(void) {
  log("AllocConsole");
  Console& state = console();
  if (state.attached || state.allocated) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // No terminal can be opened for the process here; only a test provides a console to allocate.
  if (!state.forced || !state.forced->canAllocate) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  state.allocated = true;
  return TRUE;
}

BOOL IsDebuggerPresent(void) {
  if (forcedDebugger) return *forcedDebugger ? TRUE : FALSE;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0 ? TRUE : FALSE;
  }
  return FALSE;
}

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  log("CoInitializeEx(" + std::to_string(coInit) + ")");
  // A refused call is not counted, so it must not be paired with CoUninitialize. Once the count is
  // back at 0, the thread may choose another model.
  if (comCount > 0 && comModel != coInit) return static_cast<HRESULT>(0x80010106L); /* RPC_E_CHANGED_MODE */
  comModel = coInit;
  // The count before the increment decides: the first call gives S_OK, and further ones with the
  // same model give S_FALSE but still need their own CoUninitialize.
  return comCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize(void) {
  log("CoUninitialize");
  if (comCount > 0) --comCount;
}

// Returns its error directly and leaves the last error alone. A caller can ask for the size with
// null data, then call again with a buffer that large.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                     LPDWORD dataSize) {
  log("RegGetValueW(" + detail::narrow(valueName) + ")");
  if (key != HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  const auto value = registryValue(subKey ? subKey : u"", valueName ? valueName : u"");
  if (!value) return ERROR_FILE_NOT_FOUND;
  DWORD valueType = REG_NONE;
  std::vector<uint8_t> bytes;
  if (const auto* number = std::get_if<uint32_t>(&*value)) {
    valueType = REG_DWORD;
    bytes.resize(sizeof(uint32_t));
    std::memcpy(bytes.data(), number, sizeof(uint32_t));
  } else if (const auto* text = std::get_if<std::u16string>(&*value)) {
    valueType = REG_SZ;
    // The size includes the terminating zero: "dark" takes (4 + 1) * 2 = 10 bytes.
    bytes.resize((text->size() + 1) * sizeof(char16_t));
    std::memcpy(bytes.data(), text->c_str(), bytes.size());
  } else {
    valueType = 3; /* REG_BINARY */
    bytes = std::get<testing::RegistryBytes>(*value).bytes;
  }
  // Binary values pass only when the caller accepts every type, as no flag for them alone is
  // tested.
  const bool allowed = (valueType == REG_DWORD && (flags & RRF_RT_REG_DWORD)) ||
                       (valueType == REG_SZ && (flags & RRF_RT_REG_SZ)) || (flags & RRF_RT_ANY) == RRF_RT_ANY;
  if (!allowed) return ERROR_UNSUPPORTED_TYPE;
  if (type) *type = valueType;
  if (!dataSize) return ERROR_SUCCESS;
  // The buffer's size is saved before dataSize is overwritten with the size needed. On
  // ERROR_MORE_DATA the caller therefore learns how much to provide, and nothing has been copied.
  const DWORD available = *dataSize;
  *dataSize = static_cast<DWORD>(bytes.size());
  if (!data) return ERROR_SUCCESS;
  if (available < bytes.size()) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD valueSize) {
  if (!detail::isLive(window)) return E_HANDLE;
  if (!value) return E_INVALIDARG;
  if (attribute == 20) {
    if (valueSize != sizeof(BOOL)) return E_INVALIDARG;
    BOOL dark = FALSE;
    // Copied rather than read through a cast, because the untyped pointer need not be aligned for
    // a BOOL.
    std::memcpy(&dark, value, sizeof(BOOL));
    log(std::string("DwmSetWindowAttribute(20, ") + (dark ? "1" : "0") + ")");
    // The choice is recorded on the window on every platform, even where setX11ThemeVariant has
    // nothing to set.
    window->darkTitleBar = dark != FALSE;
    window->themeVariant = dark ? "dark" : "light";
    setX11ThemeVariant(window, window->themeVariant.c_str());
    return S_OK;
  }
  // Other attributes are logged and reported as done, but change nothing.
  log("DwmSetWindowAttribute(" + std::to_string(attribute) + ")");
  return S_OK;
}

// dup2 returns the new descriptor, for instance 1 when standard output is the target, whereas
// _dup2 reports success as 0.
int _dup2(int sourceDescriptor, int targetDescriptor) { return dup2(sourceDescriptor, targetDescriptor) < 0 ? -1 : 0; }

int _fileno(FILE* stream) { return fileno(stream); }

errno_t freopen_s(FILE** result, const char* fileName, const char* mode, FILE* stream) {
  if (!result || !mode || !stream) return EINVAL;
  std::string path = fileName ? fileName : "";
  if (path == "CONOUT$") {
    const auto console = detail::consoleOutputPath();
    if (!console) {
      *result = nullptr;
      return ENOENT;
    }
    path = *console;
    // A console is a device: opening it never truncates what the other stream wrote there.
    if (mode[0] == 'w') {
      // In append mode each write goes to the file's current end, so standard output and standard
      // error opened on the same output file do not overwrite each other.
      FILE* reopened = std::freopen(path.c_str(), "a", stream);
      *result = reopened;
      return reopened ? 0 : errno;
    }
  }
  FILE* reopened = std::freopen(path.c_str(), mode, stream);
  *result = reopened;
  return reopened ? 0 : errno;
}

}  // extern "C"
