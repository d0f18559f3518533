// The Windows layer's own rules that the host relies on: command-line splitting, strict UTF-8, the registry
// file, COM counting, the console, the message loop and the messages registered between programs.
#include "host_fixture.h"

#include <dwmapi.h>
#include <io.h>
#include <shellapi.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "tv_win32_qt.h"

namespace tarnovella::testing {
namespace {

// Copies the arguments into strings of its own before the one LocalFree, since the pointers in the
// returned array lead into memory that goes with it. The count starts at -1, so a call that fails
// without setting it gives an empty vector.
std::vector<std::u16string> split(const std::u16string& line) {
  int count = -1;
  LPWSTR* arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::u16string> result;
  for (int i = 0; i < count; ++i) result.emplace_back(arguments[i]);
  LocalFree(arguments);
  return result;
}

TEST(Win32Layer, CommandLineSplitsByTheWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> arguments;
  };
  const Case cases[] = {
      {u"prog", {u"prog"}},
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {u"prog a \"b c\" ü", {u"prog", u"a", u"b c", u"ü"}},
      {u"prog  \t a\t\tb  ", {u"prog", u"a", u"b"}},
      {u"prog \"\" x", {u"prog", u"", u"x"}},
      {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},
      {u"prog \"a\\\\\" b", {u"prog", u"a\\", u"b"}},
      {u"prog a\\b\\c", {u"prog", u"a\\b\\c"}},
      {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
      {u"prog ab\"c d\"e", {u"prog", u"abc de"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.line).toStdString());
    EXPECT_EQ(split(c.line), c.arguments);
  }
  // An empty command line names the program itself.
  EXPECT_EQ(split(u"").size(), 1u);
}

TEST(Win32Layer, Utf8ConversionIsStrictAboutUnpairedSurrogates) {
  // Converts in two calls: the first, without a buffer, returns the size and the second fills a
  // string of that size. Length -1 takes in the terminating null, so the empty text has size 1 and
  // each expected string below ends in '\0'. When sizing fails the second call is left out and the
  // last error stays for the caller to read.
  auto convert = [](const std::u16string& text, DWORD flags) -> std::pair<int, std::string> {
    const int size = WideCharToMultiByte(CP_UTF8, flags, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {size, {}};
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return {size, out};
  };
  EXPECT_EQ(convert(u"", WC_ERR_INVALID_CHARS), (std::pair<int, std::string>{1, std::string(1, '\0')}));
  EXPECT_EQ(convert(u"ü€😀", WC_ERR_INVALID_CHARS).second, std::string("ü€😀") + '\0');
  // 0xD800 opens a surrogate pair, but 'b' cannot complete it.
  const std::u16string lone{u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(convert(lone, WC_ERR_INVALID_CHARS).first, 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(convert(std::u16string{char16_t(0xDC00)}, WC_ERR_INVALID_CHARS).first, 0);
  // Without the strict flag the lone surrogate becomes U+FFFD, the bytes EF BF BD. The literal is
  // broken before "b" because b is a hex digit and would otherwise be read as part of \xBD.
  EXPECT_EQ(convert(lone, 0).second, std::string("a\xEF\xBF\xBD"
                                                 "b") +
                                         '\0');
  // With an explicit length of 3 no terminator is converted, so the result needs three bytes and a
  // buffer of two is one short.
  char small[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Win32Layer, RegistryValuesComeFromThePerUserFileByType) {
  win32::testing::resetRegistry();
  const QString path = QString::fromStdString(win32::testing::registryFilePath());
  // Asserted before the folder is made and the file truncated, so a path outside the user's
  // configuration location ends the test with nothing written.
  ASSERT_TRUE(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(R"({"HKEY_CURRENT_USER": {"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize":
               {"AppsUseLightTheme": 0, "Name": "dark", "Fraction": 0.5}}})");
  file.close();
  // Spelled in lower case while the file uses mixed case, so the lookup has to ignore case in key
  // names.
  const WCHAR* key = u"software\\microsoft\\windows\\currentversion\\themes\\personalize";
  // Starts at 99 so that the 0 read from the file cannot be mistaken for an untouched variable.
  DWORD value = 99;
  DWORD size = sizeof(value);
  DWORD type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, u"AppsUseLightTheme", RRF_RT_REG_DWORD, &type, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // The size goes in as the buffer's capacity and comes out as the bytes used, so it is set again
  // before the variable is reused.
  size = sizeof(value);
  // A value that exists but is no whole number, like this string or the 0.5 below, is reported as
  // the wrong type, which callers can tell from a value that is not there.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, u"Name", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, u"Fraction", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, u"Missing", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_FILE_NOT_FOUND);
  // The value read successfully above must now be reported as not found, so an answer may not
  // outlive the file it came from.
  file.remove();
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, u"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST(Win32Layer, ComInitialisationIsCountedPerThread) {
  // The thread may already hold initialisations, so the expectations are relative to this count.
  const int before = win32::testing::comInitializationCount();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), before == 0 ? S_OK : S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  // The thread is already apartment-threaded, so asking for the other model fails and adds nothing
  // to the count. S_FALSE is still a success, which is why two CoUninitialize calls are needed to
  // get back to the start.
  EXPECT_TRUE(FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  EXPECT_EQ(win32::testing::comInitializationCount(), before + 2);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(win32::testing::comInitializationCount(), before);
}

TEST(Win32Layer, ConsoleAttachAllocationAndItsOutput) {
  QTemporaryDir folder;
  const std::string console = folder.filePath(QStringLiteral("console.txt")).toStdString();
  // The first flag decides whether attaching to a parent console succeeds, the second whether a
  // new one can be allocated; the path names the file that receives what is written to the
  // console.
  win32::testing::setConsoleState({false, false, console});
  EXPECT_FALSE(AttachConsole(ATTACH_PARENT_PROCESS));
  EXPECT_FALSE(AllocConsole());
  FILE* stream = std::fopen(folder.filePath(QStringLiteral("other.txt")).toLocal8Bit().constData(), "w");
  FILE* reopened = nullptr;
  EXPECT_NE(freopen_s(&reopened, "CONOUT$", "w", stream), 0);  // no console yet

  win32::testing::setConsoleState({false, true, console});
  EXPECT_TRUE(AllocConsole());
  EXPECT_TRUE(win32::testing::consoleAllocated());
  EXPECT_FALSE(AllocConsole());
  // Opened afresh because a stream handed to a failed reopen may not be used again.
  stream = std::fopen(folder.filePath(QStringLiteral("other.txt")).toLocal8Bit().constData(), "w");
  ASSERT_EQ(freopen_s(&reopened, "CONOUT$", "w", stream), 0);
  std::fputs("to the console\n", reopened);
  // Closing flushes the buffered text, so it has to come before the file is read.
  std::fclose(reopened);
  QFile written(QString::fromStdString(console));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), QByteArray("to the console\n"));

  win32::testing::setConsoleState({true, false, console});
  EXPECT_TRUE(AttachConsole(ATTACH_PARENT_PROCESS));
  EXPECT_TRUE(win32::testing::consoleAttached());
  win32::testing::resetConsoleState();

  win32::testing::setDebuggerPresent(true);
  EXPECT_TRUE(IsDebuggerPresent());
  win32::testing::setDebuggerPresent(false);
  EXPECT_FALSE(IsDebuggerPresent());
  // Passes an empty optional rather than false, so that neither forced answer stays in place for
  // later tests.
  win32::testing::setDebuggerPresent(std::nullopt);
}

TEST(Win32Layer, PostedMessagesAndQuitGoThroughGetMessage) {
  // Leftovers of earlier tests would otherwise be returned by the first GetMessageW.
  win32::testing::discardPendingMessages();
  PostMessageW(nullptr, WM_USER + 1, 7, 8);
  PostQuitMessage(3);
  MSG message{};
  ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(message.wParam, 7u);
  // The quit request comes out after the message posted before it. GetMessageW returns false for
  // it, which ends a usual message loop, and still fills in the exit code 3 as wParam.
  EXPECT_FALSE(GetMessageW(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u);

  // A message posted while the loop waits wakes it.
  QTimer::singleShot(20, [] { PostMessageW(nullptr, WM_USER + 2, 0, 0); });
  // The queue is empty at this point, so the wait itself has to run Qt's events for the timer to
  // fire. It also shows that the earlier quit was used up and does not end later waits.
  ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 2));
}

TEST(Win32Layer, WindowsOfOthersSurviveTheirParentsDestruction) {
  // A view made elsewhere (the engine's) is only unparented when its window goes; its owner deletes it.
  static UINT destroyed = 0;
  WNDCLASSW windowClass{};
  // Only a lambda without captures converts to a window procedure, hence the static counter.
  windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == WM_DESTROY) ++destroyed;
    return DefWindowProcW(window, message, wparam, lparam);
  };
  windowClass.lpszClassName = u"LayerTestClass";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  EXPECT_EQ(RegisterClassW(&windowClass), 0);
  HWND window = CreateWindowExW(0, u"LayerTestClass", u"t", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  auto* foreign = new QWidget;
  HWND child = win32::windowForWidget(foreign);
  // Asking again for the same widget must give the same handle, not a second window.
  EXPECT_EQ(win32::windowForWidget(foreign), child);
  SetParent(child, window);
  EXPECT_EQ(GetParent(child), window);
  EXPECT_FALSE(UnregisterClassW(u"LayerTestClass", nullptr));  // still has a window

  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(destroyed, 1u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  // Qt deletes child widgets with their parent, so the widget must have been detached by now;
  // otherwise the delete below would free it twice.
  EXPECT_EQ(foreign->parentWidget(), nullptr);
  delete foreign;
  EXPECT_TRUE(UnregisterClassW(u"LayerTestClass", nullptr));
}

TEST(Win32Layer, AWindowShowsItsClassIconOnceItsFirstFrameIsOnTheScreen) {
  // The icon is read after the first frame, which it would otherwise hold back.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  // Asserted non-null below, so that the empty window icon before showing can only mean it has not
  // been set yet.
  windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
  ASSERT_NE(windowClass.hIcon, nullptr);
  windowClass.lpszClassName = u"IconTestClass";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  HWND window = CreateWindowExW(0, u"IconTestClass", u"t", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  QWidget* widget = win32::widgetForWindow(window);
  EXPECT_TRUE(widget->windowIcon().isNull());
  ShowWindow(window, SW_SHOW);
  EXPECT_TRUE(waitFor([&] { return !widget->windowIcon().isNull(); }));
  // An icon can be non-null and still have nothing to draw, so a pixmap is asked for as well.
  EXPECT_FALSE(widget->windowIcon().pixmap(32).isNull());
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassW(u"IconTestClass", nullptr));
}

TEST(Win32Layer, ARegisteredMessageListensWhereOnlyItsUserCanConnectAndPostsWhatArrives) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
  // The socket's folder is taken from this variable, so it points to the temporary folder just for
  // the registration.
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  const UINT id = RegisterWindowMessageW(u"Win32Layer.ListeningTest");
  // qgetenv returns an empty array both for an unset and for an empty variable, so either one is
  // left unset. The id is asserted only after this, because a failed ASSERT returns at once and
  // would leave the variable changed.
  if (before.isEmpty())
    qunsetenv("XDG_RUNTIME_DIR");
  else
    qputenv("XDG_RUNTIME_DIR", before);
  ASSERT_NE(id, 0u);

  // The program's socket is all the folder holds: nothing of its making is left beside it.
  const QDir folder(runtime.filePath(QStringLiteral("tv-win32-messages")));
  // QDir lists sockets only with the System filter, and Hidden brings in dot files that might have
  // been left behind.
  const QStringList names = folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  ASSERT_EQ(names.size(), 1) << names.join(u' ').toStdString();
  // The process id at the end keeps the sockets of programs running at the same time apart.
  EXPECT_TRUE(names.front().endsWith(QStringLiteral("-%1").arg(::getpid()))) << names.front().toStdString();
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(folder.filePath(names.front())).constData(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Connecting to a Unix socket on Linux needs write permission on it, so mode 0700 keeps other
  // ordinary users out.
  EXPECT_EQ(status.st_mode & 0777, static_cast<mode_t>(S_IRWXU));

  // Another program's broadcast: two words on the socket, posted to this program's top-level windows.
  static std::vector<std::pair<WPARAM, LPARAM>> arrived;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    // Registered messages have numbers from 0xC000 up, so this leaves out the creation and sizing
    // messages the window also gets.
    if (message >= 0xC000) arrived.emplace_back(wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
  };
  windowClass.lpszClassName = u"ListeningTestClass";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  HWND window = CreateWindowExW(0, u"ListeningTestClass", u"t", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  QLocalSocket other;
  other.connectToServer(folder.filePath(names.front()));
  ASSERT_TRUE(other.waitForConnected(5000)) << other.errorString().toStdString();
  // Two 64-bit words in the machine's own byte order, wParam and then lParam. No message number is
  // sent with them.
  const quint64 words[2] = {41, 42};
  other.write(reinterpret_cast<const char*>(words), sizeof words);
  ASSERT_TRUE(other.waitForBytesWritten(5000));
  // Each check dispatches the posted messages first, since the window procedure fills the list
  // only then.
  EXPECT_TRUE(waitFor([] { return pumpPostedMessages() && !arrived.empty(); }));
  EXPECT_EQ(arrived, (std::vector<std::pair<WPARAM, LPARAM>>{{41, 42}}));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassW(u"ListeningTestClass", nullptr));
}

}  // namespace
}  // namespace tarnovella::testing
