// The eight plug-ins: their order, and the channels of the five libraries as the application sees them.
#include "host_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "connection_kinds.h"
#include "connectivity_plugin.h"
#include "desktop_drop_plugin.h"
#include "file_selector_plugin.h"
#include "host_plugins.h"
#include "host_window.h"
#include "plugins/cloud_app_core_plugin.h"
#include "plugins/cloud_document_database_plugin.h"
#include "plugins/cloud_file_store_plugin.h"
#include "share_plugin.h"
#include "tarnovella/engine/channels.h"
#include "tv_win32_qt.h"
#include "url_launcher_plugin.h"

namespace tarnovella::testing {
namespace {

using engine::EncodableList;
using engine::EncodableValue;

TEST(HostPlugins, RegisteredInTheFixedOrderEachWithItsOwnRegisterOperation) {
  // Each name is paired with the function expected to register it. Comparing the function pointer
  // as well as the name catches an entry whose name is right but which registers another plug-in.
  const std::vector<std::pair<std::string, void (*)(TvPluginRegistrarRef)>> expected{
      {"CloudDocumentDatabasePlugin", CloudDocumentDatabasePluginRegisterWithRegistrar},
      {"ConnectivityPlugin", ConnectivityPluginRegisterWithRegistrar},
      {"DesktopDropPlugin", DesktopDropPluginRegisterWithRegistrar},
      {"FileSelectorPlugin", FileSelectorPluginRegisterWithRegistrar},
      {"CloudAppCorePlugin", CloudAppCorePluginRegisterWithRegistrar},
      {"CloudFileStorePlugin", CloudFileStorePluginRegisterWithRegistrar},
      {"SharePlugin", SharePluginRegisterWithRegistrar},
      {"UrlLauncherPlugin", UrlLauncherPluginRegisterWithRegistrar},
  };
  const auto& plugins = HostPlugins();
  // The sizes are asserted, not just expected, because the loop below indexes the host's list by
  // the length of this one.
  ASSERT_EQ(plugins.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plugins[i].name, expected[i].first);
    EXPECT_EQ(plugins[i].registerWithRegistrar, expected[i].second);
  }
}

TEST(HostPlugins, RegistrationWithoutARunningEngineIsRefusedByTheEngine) {
  ::testing::internal::CaptureStderr();
  // A null engine reference stands for an engine that is not running. The call has to return
  // normally, and the refusal is read from the captured stderr.
  RegisterHostPlugins(nullptr);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Cannot get plugin registrar on an engine that isn't running; call Run first."),
            std::string::npos);
}

// A running host window whose application side the test speaks for.
class PluginChannelsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A failed ASSERT in the base set-up leaves only that function, so without this check the
    // window would be opened on a half-prepared project.
    if (HasFatalFailure()) return;
    window = std::make_unique<HostWindow>(project);
    ASSERT_TRUE(window->Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
    // RTLD_NOLOAD gives a handle only if the library is already in the process, as it is once the
    // window has opened with it. The test therefore reaches the running application's own state
    // and does not load a fresh copy.
    void* app = dlopen(TV_HOST_TEST_APP_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(app, nullptr);
    auto appMessengerOf = reinterpret_cast<TvMessengerRef (*)()>(dlsym(app, "tv_host_test_app_messenger"));
    ASSERT_NE(appMessengerOf, nullptr);
    // The window stays hidden until the first frame, so its becoming visible shows that the
    // application is running before its messenger is asked for.
    ASSERT_TRUE(waitFor([&] { return IsWindowVisible(window->GetHandle()) != FALSE; }));
    appMessenger = engine::Messenger(appMessengerOf());
    // This gives back only the reference taken by the dlopen above; the library stays loaded for
    // the engine, and the messenger can still be used.
    dlclose(app);
    ASSERT_TRUE(appMessenger.isAvailable());
  }

  // The order is the reverse of the set-up: the messenger is let go while its engine still exists,
  // then the window and engine go, and the base clears last so that messages posted by the closing
  // window are discarded too.
  void TearDown() override {
    appMessenger = engine::Messenger();
    window.reset();
    HostTest::TearDown();
  }

  // Sends one request and runs the event loop until the reply arrives. The outcome has three
  // forms: an empty optional when nothing came within waitFor's five seconds, a result without a
  // value when the plug-in replied with an error, and a result holding the value otherwise.
  // Callers check the optional first.
  std::optional<engine::ChannelResult> request(const std::string& channel, const EncodableList& arguments) {
    std::optional<engine::ChannelResult> outcome;
    engine::RequestChannel(appMessenger, channel).send(arguments, [&](engine::ChannelResult result) {
      outcome = std::move(result);
    });
    waitFor([&] { return outcome.has_value(); });
    return outcome;
  }

  QWidget* view() const { return win32::widgetForWindow(TvViewGetHWND(window->ViewController()->view())); }

  std::unique_ptr<HostWindow> window;
  engine::Messenger appMessenger;
};

TEST_F(PluginChannelsTest, UrlLauncherOpensOnlyWebAddresses) {
  QTemporaryDir logFolder;
  const QString logPath = logFolder.filePath(QStringLiteral("opened.txt"));
  qputenv("TV_URL_LAUNCHER_LOG", logPath.toLocal8Bit());
  // Without the test hooks (the shipped program) the variable is not read: the platform is asked, which
  // opens nothing here (offscreen) and says so, and no log is written.
  ASSERT_FALSE(win32::testing::testHooksAllowed());
  const auto shipped = request("tarnovella/url_launcher/launch", {EncodableValue(std::string("https://example.com/"))});
  ASSERT_TRUE(shipped.has_value() && shipped->has_value());
  EXPECT_EQ(shipped->value(), EncodableValue(false));
  EXPECT_FALSE(QFile::exists(logPath));
  // From here on the launcher writes to the log named by the variable. The part above needs the
  // hooks still off, so it must stay ahead of this call.
  win32::testing::allowTestHooks();
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/privacy-policy/", true},
      {"http://example.com/a?b=c", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https://", false},
      {"not an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = request("tarnovella/url_launcher/launch", {EncodableValue(c.url)});
    ASSERT_TRUE(result.has_value());
    // An address that is turned down is still a successful reply, with false as its value; errors
    // are kept for malformed arguments, as the integer below shows.
    ASSERT_TRUE(result->has_value()) << result->error().toString();
    EXPECT_EQ(result->value(), EncodableValue(c.opened));
  }
  const auto wrong = request("tarnovella/url_launcher/launch", {EncodableValue(int32_t{3})});
  ASSERT_TRUE(wrong.has_value());
  ASSERT_FALSE(wrong->has_value());
  EXPECT_EQ(wrong->error().code, "argument_error");
  qunsetenv("TV_URL_LAUNCHER_LOG");

  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // One line for each opened address, in the order of the requests. The exact comparison also
  // proves that the refused addresses and the request made before the hooks were on left nothing
  // here.
  EXPECT_EQ(log.readAll(), QByteArray("https://example.com/privacy-policy/\nhttp://example.com/a?b=c\n"));
}

TEST_F(PluginChannelsTest, FileSelectorAndShareAnswerNotImplemented) {
  for (const std::string channel :
       {"tarnovella/file_selector/openFile", "tarnovella/file_selector/getDirectoryPath", "tarnovella/share/share"}) {
    SCOPED_TRACE(channel);
    const auto result = request(channel, {});
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().code, "unimplemented");
  }
}

TEST_F(PluginChannelsTest, ConnectivityReportsTheKindsAndPushesChangesAsTheKernelTellsOfThem) {
  QTemporaryDir net;
  // Builds one interface in the layout of /sys/class/net: a folder holding operstate, plus a
  // wireless subfolder for a wireless one. Calling it again for the same name replaces the state,
  // which is how eth0 goes down and up later.
  auto makeInterface = [&](const QString& name, const QString& state, bool wireless) {
    QDir(net.path()).mkpath(name + (wireless ? QStringLiteral("/wireless") : QString()));
    QFile file(net.filePath(name + QStringLiteral("/operstate")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(state.toLatin1() + '\n');
  };
  // The test's end of the socket stands for the kernel: each message is a notice of an interface change.
  int kernel[2] = {-1, -1};
  // Datagram sockets keep message boundaries, so three sends arrive as three separate notices and
  // do not run together into one.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, kernel), 0);
  auto notify = [&] { ASSERT_EQ(send(kernel[1], "link", 4, 0), 4); };
  makeInterface(QStringLiteral("eth0"), QStringLiteral("up"), false);
  // The folder and the socket are both set before listening starts, since the first event already
  // reports what the folder holds.
  plugins::setInterfaceFolderForTesting(net.path());
  plugins::setNoticeSocketForTesting(kernel[0]);

  std::vector<EncodableValue> events;
  engine::EventSubscription subscription =
      engine::EventChannel(appMessenger, "tarnovella/connectivity_status")
          .listen(EncodableValue(), [&](const EncodableValue& event) { events.push_back(event); });
  ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0], EncodableValue(EncodableList{EncodableValue("ethernet")}));

  // A change is looked at when its notice comes, not before: the list is not read on a timer.
  makeInterface(QStringLiteral("wlan0"), QStringLiteral("up"), true);
  auto check = [&] {
    std::optional<engine::ChannelResult> checked;
    engine::MethodChannel(appMessenger, "tarnovella/connectivity")
        .invokeMethod("check", EncodableValue(), [&](engine::ChannelResult result) { checked = std::move(result); });
    EXPECT_TRUE(waitFor([&] { return checked.has_value(); }));
    return checked && checked->has_value() ? checked->value() : EncodableValue();
  };
  // Wifi comes first although eth0 was made first and also sorts first by name: the list is
  // ordered by kind, not by interface.
  const EncodableValue both(EncodableList{EncodableValue("wifi"), EncodableValue("ethernet")});
  // The check reads the folder afresh and sees wlan0, while the event count below stays at one
  // because no notice has been sent yet.
  EXPECT_EQ(check(), both);
  EXPECT_EQ(events.size(), 1u);
  // Notices come in bursts; the burst is one look and one event.
  notify();
  notify();
  notify();
  ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], both);

  // A notice that changes nothing the list shows sends nothing; the next real change is sent.
  notify();
  // Waiting for this answer runs the event loop between the notice and the next change to the
  // folder.
  EXPECT_EQ(check(), both);
  makeInterface(QStringLiteral("eth0"), QStringLiteral("down"), false);
  notify();
  // Waiting for at least three lets a surplus event show up as a wrong count on the next line
  // instead of as a timeout.
  ASSERT_TRUE(waitFor([&] { return events.size() >= 3; }));
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], EncodableValue(EncodableList{EncodableValue("wifi")}));

  // Listening again starts afresh: the list at once, then changes as they are told.
  subscription.cancel();
  events.clear();
  subscription = engine::EventChannel(appMessenger, "tarnovella/connectivity_status")
                     .listen(EncodableValue(), [&](const EncodableValue& event) { events.push_back(event); });
  ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0], EncodableValue(EncodableList{EncodableValue("wifi")}));
  makeInterface(QStringLiteral("eth0"), QStringLiteral("up"), false);
  notify();
  ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
  EXPECT_EQ(events[1], both);

  // These settings outlive the test, so they are put back for later ones. The socket is taken from
  // the plug-in before it is closed; otherwise the plug-in would be left with a descriptor number
  // the system may hand out again.
  subscription.cancel();
  plugins::setInterfaceFolderForTesting(QStringLiteral("/sys/class/net"));
  plugins::setNoticeSocketForTesting(-1);
  close(kernel[0]);
  close(kernel[1]);
}

TEST_F(PluginChannelsTest, DropOnTheViewBecomesMethodCallsWithLocalPaths) {
  std::vector<engine::MethodCall> calls;
  engine::MethodChannel(appMessenger, "tarnovella/desktop_drop")
      .setMethodCallHandler([&](const engine::MethodCall& call, engine::Reply reply) {
        calls.push_back(call);
        reply.success();
      });

  QMimeData data;
  // Two local paths with a web address between them: the drop must pass on both paths in order,
  // with the space in "a b.jpg" unescaped, and leave the web address out.
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/photos/a b.jpg")),
                QUrl(QStringLiteral("https://example.com/x.jpg")), QUrl::fromLocalFile(QStringLiteral("/photos/raw"))});
  QWidget* target = view();
  QDragEnterEvent enter(QPoint(12, 34), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(50, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(50, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  // A second drag after the drop shows that the drop ended the first one: the next call is a new
  // "entered", with no "exited" in between.
  QDragEnterEvent again(QPoint(1, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &again);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(target, &leave);

  ASSERT_TRUE(waitFor([&] { return calls.size() == 5; }));
  EXPECT_EQ(calls[0].method, "entered");
  // The integer position (12, 34) reaches the application as doubles, x before y.
  EXPECT_EQ(calls[0].arguments, EncodableValue(EncodableList{EncodableValue(12.0), EncodableValue(34.0)}));
  EXPECT_EQ(calls[1].method, "updated");
  EXPECT_EQ(calls[1].arguments, EncodableValue(EncodableList{EncodableValue(50.0), EncodableValue(60.0)}));
  EXPECT_EQ(calls[2].method, "performOperation");
  EXPECT_EQ(calls[2].arguments,
            EncodableValue(EncodableList{EncodableValue("/photos/a b.jpg"), EncodableValue("/photos/raw")}));
  EXPECT_EQ(calls[3].method, "entered");
  EXPECT_EQ(calls[4].method, "exited");
  EXPECT_EQ(calls[4].arguments, EncodableValue());

  // A drag that carries no local file is not taken.
  QMimeData remote;
  remote.setUrls({QUrl(QStringLiteral("https://example.com/x.jpg"))});
  QDragEnterEvent refused(QPoint(1, 1), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &refused);
  EXPECT_FALSE(refused.isAccepted());
  // Calls reach the application through the event loop, so it is given time to run; counting at
  // once would miss a call still on its way.
  QTest::qWait(20);
  EXPECT_EQ(calls.size(), 5u);
}

TEST(ConnectionKinds, FromTheInterfaceList) {
  QTemporaryDir net;
  // Creates the parent folders as needed and replaces an existing file's text, so enp3s0 can first
  // be down and later up. An empty text is enough to make the wireless folder exist.
  auto write = [&](const QString& path, const QByteArray& text) {
    QDir(net.path()).mkpath(QFileInfo(net.filePath(path)).path());
    QFile file(net.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  // With no interfaces at all the answer is the single entry "none", not an empty list.
  EXPECT_EQ(plugins::connectionKinds(net.path()), std::vector<std::string>{"none"});

  write(QStringLiteral("lo/operstate"), "unknown\n");
  write(QStringLiteral("lo/flags"), "0x9\n");
  write(QStringLiteral("enp3s0/operstate"), "down\n");
  write(QStringLiteral("enp3s0/type"), "1\n");
  // Still "none": an interface that is down does not count, and the loopback's "unknown" state
  // does not make it a connection.
  EXPECT_EQ(plugins::connectionKinds(net.path()), std::vector<std::string>{"none"});

  write(QStringLiteral("wg0/operstate"), "unknown\n");
  write(QStringLiteral("wg0/flags"), "0x10d1\n");
  write(QStringLiteral("tun1/operstate"), "unknown\n");
  write(QStringLiteral("tun1/flags"), "0x1090\n");  // up, not running: no traffic
  write(QStringLiteral("wlp2s0/operstate"), "up\n");
  write(QStringLiteral("wlp2s0/wireless/.keep"), "");
  write(QStringLiteral("enp3s0/operstate"), "up\n");
  // This interface has nothing but its state, so "mobile" can only come from its name.
  write(QStringLiteral("wwan0/operstate"), "up\n");
  write(QStringLiteral("ib0/operstate"), "up\n");
  write(QStringLiteral("ib0/type"), "32\n");
  // Each kind appears once, in a fixed order unrelated to the order of creation: wlp2s0 gives
  // wifi, enp3s0 ethernet now that it is up, wwan0 mobile, wg0 vpn, and ib0, which fits none of
  // these, other.
  EXPECT_EQ(plugins::connectionKinds(net.path()),
            (std::vector<std::string>{"wifi", "ethernet", "mobile", "vpn", "other"}));
}

}  // namespace
}  // namespace tarnovella::testing
