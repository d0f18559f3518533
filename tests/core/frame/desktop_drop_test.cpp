// The application's end of the drop plug-in's channel: which target a drag is over, and what a drop delivers.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "core/async/worker_pools.h"
#include "core/widgets/desktop_drop.h"
#include "desktop_drop_plugin.h"
#include "support/cloud_channel_fixture.h"
#include "tv_win32_qt.h"

namespace tarnovella {
namespace {

using engine::EncodableList;
using engine::EncodableValue;
using engine::MethodCall;

MethodCall at(const char* method, double x, double y) {
  return MethodCall{method, EncodableValue(EncodableList{EncodableValue(x), EncodableValue(y)})};
}

MethodCall dropOf(const QStringList& paths) {
  EncodableList list;
  for (const QString& p : paths) list.emplace_back(p.toStdString());
  return MethodCall{"performOperation", EncodableValue(std::move(list))};
}

// A view with three drop targets (the left half, a target inside it, the top right quarter) and a bottom right
// quarter that takes nothing; every callback writes a line to `log`.
struct Screen {
  // In the engine's view the areas lie on a page that fills it, as the root screen does.
  explicit Screen(DesktopDrop& drop, QWidget* host = nullptr) : view(host ? host : &own), drop(drop) {
    view->resize(600, 400);
    QWidget* page = host ? new QWidget(host) : view;
    page->setMinimumSize(600, 400);
    left = area(QRect(0, 0, 300, 400), page);
    inner = area(QRect(50, 50, 100, 100), left);
    topRight = area(QRect(300, 0, 300, 200), page);
    area(QRect(300, 200, 300, 200), page);
    overlay = area(QRect(0, 300, 300, 100), left);  // a child over the left target counts as that target
    view->show();
    for (auto [widget, name] : {std::pair{left, "left"}, std::pair{inner, "inner"}, std::pair{topRight, "right"}})
      watch(widget, name);
  }
  static QWidget* area(const QRect& geometry, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setGeometry(geometry);
    return w;
  }
  void watch(QWidget* widget, const QString& name) {
    drop.registerTarget(widget, {[this, name] { log << name + " in"; }, [this, name] { log << name + " out"; },
                                 [this, name](std::vector<LocalObjectEntity> nodes) {
                                   QStringList types;
                                   for (const auto& n : nodes) types << n.name + n.type;
                                   log << name + " dropped " + types.join(',');
                                 }});
  }
  // The lines written since the last call.
  QStringList take() { return std::exchange(log, {}); }
  bool waitForLine() {
    return QTest::qWaitFor([&] { return !log.isEmpty(); }, 5000);
  }

  QWidget own;
  QWidget* view;
  DesktopDrop& drop;
  QWidget* left;
  QWidget* inner;
  QWidget* topRight;
  QWidget* overlay;
  QStringList log;
};

class DropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.JPG", "notes.txt"}) {
      QFile f(dir.filePath(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("x");
    }
  }
  QTemporaryDir dir;
};

TEST_F(DropFiles, DispatcherDeliversToTheTargetUnderThePositionAndToNoOther) {
  DesktopDrop drop;
  Screen screen(drop);
  drop.attach({}, screen.view);

  const std::pair<std::vector<MethodCall>, QStringList> steps[] = {
      {{at("entered", 10, 10), at("updated", 20, 20)}, {"left in"}},
      {{at("updated", 60, 60)}, {"left out", "inner in"}},  // the innermost target wins
      {{at("updated", 400, 100)}, {"inner out", "right in"}},
      {{at("updated", 400, 300)}, {"right out"}},  // over no target
      {{at("updated", 10, 350)}, {"left in"}},     // over a child of the left target
      {{MethodCall{"exited", {}}}, {"left out"}},
      {{at("entered", 700, 10)}, {}},  // outside the view
      {{at("updated", 10, 10), MethodCall{"updated", EncodableValue("nowhere")}}, {"left in", "left out"}},
  };
  for (const auto& [calls, expected] : steps) {
    for (const MethodCall& call : calls) EXPECT_TRUE(drop.handle(call)) << call.method;
    EXPECT_EQ(screen.take(), expected) << expected.join('|').toStdString();
  }

  // The drop goes to the target the drag is over, through the drop import, and ends the drag without an exit.
  drop.handle(at("entered", 400, 100));
  EXPECT_EQ(screen.take(), QStringList{"right in"});
  drop.handle(dropOf({dir.filePath("a.JPG"), dir.filePath("notes.txt"), dir.filePath("gone.jpg")}));
  ASSERT_TRUE(screen.waitForLine());
  EXPECT_EQ(screen.take(), QStringList{"right dropped a.JPG.jpg"});
  EXPECT_EQ(drop.currentTarget(), nullptr);
  drop.handle(at("entered", 10, 10));
  drop.handle(dropOf({dir.filePath("notes.txt")}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.log.size() == 2; }, 5000));
  EXPECT_EQ(screen.take(), (QStringList{"left in", "left dropped "}));  // nothing importable: an empty list

  // Hidden or unregistered targets take nothing, and a drop over no target reads nothing.
  screen.topRight->hide();
  drop.unregisterTarget(screen.left);
  for (const auto& [x, y] : {std::pair{400.0, 100.0}, std::pair{10.0, 10.0}}) {
    drop.handle(at("entered", x, y));
    drop.handle(dropOf({dir.filePath("a.JPG")}));
  }
  EXPECT_EQ(drop.handle(MethodCall{"somethingElse", {}}), false);
  QTest::qWait(50);
  EXPECT_EQ(screen.take(), QStringList{});
}

TEST_F(DropFiles, ADropWhoseTargetGoesWhileItIsReadDeliversNothing) {
  // The readers' threads held busy until everything is gone, so that both reads are still waiting then: a read
  // that ended first would rightly be delivered while its target and the dispatcher were still there.
  QThreadPool& readers = WorkerPools::background();
  QSemaphore hold;
  const int threads = readers.maxThreadCount();
  for (int i = 0; i < threads; ++i) readers.start([&hold] { hold.acquire(); });
  auto drop = std::make_unique<DesktopDrop>();
  Screen screen(*drop);
  drop->attach({}, screen.view);
  drop->handle(at("entered", 10, 10));
  drop->handle(dropOf({dir.filePath("a.JPG")}));
  delete screen.left;  // the section is left before the files are read
  drop->handle(at("entered", 400, 100));
  drop->handle(dropOf({dir.filePath("a.JPG")}));
  drop.reset();  // and the dispatcher itself goes
  hold.release(threads);
  readers.waitForDone();
  QTest::qWait(200);
  EXPECT_EQ(screen.take(), (QStringList{"left in", "right in"}));
}

// The whole way: drag events on the engine's view, the drop plug-in, its channel, the dispatcher, the target.
class DropChannel : public testing::CloudChannelFixture {};

TEST_F(DropChannel, DragEventsOnTheViewReachTheTargetUnderThem) {
  QWidget* view = win32::widgetForWindow(TvViewGetHWND(TvViewControllerGetView(controller)));
  ASSERT_NE(view, nullptr);
  DesktopDropPluginRegisterWithRegistrar(TvEngineGetPluginRegistrar(engine, "DesktopDropPlugin"));
  DesktopDrop drop;
  Screen screen(drop, view);
  drop.attach(messenger, view);

  QTemporaryDir dir;
  QFile photo(dir.filePath("shoot.jpg"));
  ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
  photo.write("x");
  photo.close();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(photo.fileName())});
  QDragEnterEvent enter(QPoint(400, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &enter);
  ASSERT_TRUE(screen.waitForLine());
  EXPECT_EQ(screen.take(), QStringList{"right in"});
  QDragMoveEvent move(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &move);
  QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &dropped);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.log.size() == 3; }, 5000));
  EXPECT_EQ(screen.take(), (QStringList{"right out", "inner in", "inner dropped shoot.jpg.jpg"}));
  drop.detach();
}

}  // namespace
}  // namespace tarnovella
