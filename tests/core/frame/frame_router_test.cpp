/*
 * Drives the application's router through real widgets and checks which page, shell frame and
 * transition each navigation produces. The fixture builds a router in a visible host, and its go
 * helper navigates and lets the transition settle, while tests about transitions call the router
 * directly to catch the animation in flight. Later tests wrap the route builders to record where
 * pages are built, and check the transition formulas as plain numbers. The last test covers the
 * menu bar's delayed entries on a virtual clock.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "frame/app_router.h"
#include "features/authentication/presentation/pages/forgot_password_page.h"
#include "features/authentication/presentation/pages/login_page.h"
#include "features/authentication/presentation/pages/reset_password_dialog.h"
#include "features/authentication/presentation/pages/signup_page.h"
#include "features/authentication/presentation/pages/splash_page.h"
#include "features/home/presentation/pages/home_page.h"
#include "features/portfolio/presentation/pages/portfolio_dashboard_page.h"
#include "features/portfolio/presentation/pages/portfolio_editor_page.h"
#include "features/settings/presentation/pages/performance_settings_page.h"
#include "features/skeleton/presentation/pages/project_detail_skeleton_page.h"
#include "features/skeleton/presentation/pages/skeleton_page.h"
#include "frame_test_support.h"
#include "core/async/clock.h"
#include "core/config/after_first_paint.h"

namespace tarnovella {
namespace {

// Each test gets a fresh host and router, so every one starts at "/" with no history from another
// test.
class FrameRouter : public ::testing::Test {
 protected:
  // The host is shown and its events run before any test body, because a navigation in a hidden
  // window starts no transition and the tests that look for an animation would find none.
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(900, 600);
    router = AppRouter::create(host.get());
    router->resize(host->size());
    host->show();
    QCoreApplication::processEvents();
  }
  // Navigates and ends the transition at once, so callers can inspect the settled page without
  // waiting out the animation. Tests that examine the transition itself must call router->go
  // instead, since nothing is left running after this returns.
  void go(const QString& path, std::any payload = {}) {
    router->go(path, std::move(payload));
    router->finishTransitions();
    QCoreApplication::processEvents();
  }

  // The host is the owner here: the router is created with it as parent, and the fixture keeps
  // just a plain pointer that it does not delete.
  std::unique_ptr<QWidget> host;
  Router* router = nullptr;
};

TEST_F(FrameRouter, AWindowNotShownYetGetsItsPagesWholeWithoutTransitions) {
  // As at the start, before the window is first shown: the page after the splash is the first thing seen.
  host->hide();
  router->go("/login");
  EXPECT_EQ(router->runningTransition(), nullptr);
  router->go("/home");
  EXPECT_EQ(router->runningTransition(), nullptr);
  EXPECT_EQ(router->location(), "/home");
  host->show();
  // The counterpart to the hidden moves: once the host is visible the same call does start a
  // transition, so the null results above come from the window being hidden.
  router->go("/login");
  EXPECT_NE(router->runningTransition(), nullptr);
}

// Tests the current page by its dynamic type; a missing page gives false, not a crash. Each
// instantiation is an ordinary function, which lets the case table below store it as its check.
template <class Page>
bool shows(Router* router) {
  return dynamic_cast<Page*>(router->currentPage()) != nullptr;
}

TEST_F(FrameRouter, StartsAtTheSplashScreen) {
  EXPECT_EQ(router->location(), "/");
  EXPECT_TRUE(shows<SplashPage>(router));
  EXPECT_EQ(router->shellFrame(), nullptr);
}

TEST_F(FrameRouter, EveryPathShowsItsScreenInsideOrOutsideTheShell) {
  struct Case {
    const char* path;
    std::function<bool(Router*)> shown;
    bool inShell;
  };
  // The order matters: the router already stands at "/", so that path comes last, where reaching
  // it is a real navigation. The list also enters the shell from outside and leaves it again.
  const Case cases[] = {
      {"/login", shows<LoginPage>, false},
      {"/signup", shows<SignupPage>, false},
      {"/forgot-password", shows<ForgotPasswordPage>, false},
      {"/home", shows<HomePage>, true},
      {"/project-detail", shows<ProjectDetailSkeletonPage>, true},
      {"/performance-settings", shows<PerformanceSettingsPage>, true},
      {"/portfolio/dashboard", shows<PortfolioDashboardPage>, true},
      {"/portfolio/editor", shows<PortfolioEditorPage>, true},
      {"/", shows<SplashPage>, false},
  };
  for (const Case& c : cases) {
    std::any payload;
    // This route cannot be built without a project and would show the error page, so it alone gets
    // a payload.
    if (QString(c.path) == "/project-detail") payload = ProjectEntity{"p1", "Wedding", {}, {}, {}};
    go(c.path, payload);
    EXPECT_EQ(router->location(), c.path);
    EXPECT_TRUE(c.shown(router)) << c.path;
    EXPECT_EQ(router->shellFrame() != nullptr, c.inShell) << c.path;
    if (c.inShell) {
      EXPECT_NE(dynamic_cast<SkeletonPage*>(router->shellFrame()), nullptr);
    }
    EXPECT_TRUE(router->currentPage()->isVisible()) << c.path;
  }
}

TEST_F(FrameRouter, TheShellFrameIsOneWidgetAcrossInnerRoutes) {
  go("/home");
  QPointer<QWidget> frame = router->shellFrame();
  ASSERT_TRUE(frame);
  QPointer<QWidget> home = router->currentPage();
  go("/performance-settings");
  go("/portfolio/dashboard");
  go("/project-detail", ProjectEntity{"p2", "Studio", {}, {}, {}});
  EXPECT_EQ(router->shellFrame(), frame.data());
  // Replaced widgets are destroyed through deferred deletion, which processEvents does not carry
  // out when no event loop is running. Without this explicit dispatch the home page could still
  // exist and the check on its QPointer would fail.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame);
  EXPECT_FALSE(home) << "go replaces the location: the earlier page is gone";
  EXPECT_TRUE(frame->isAncestorOf(router->currentPage()));
  go("/login");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(frame) << "leaving the shell takes its frame down";
}

TEST_F(FrameRouter, PayloadsArrive) {
  const ProjectEntity project{"p42", "Autumn wedding", "http://127.0.0.1/p.jpg", {}, {}};
  go("/project-detail", project);
  auto* detail = dynamic_cast<ProjectDetailSkeletonPage*>(router->currentPage());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->project(), project);

  go("/portfolio/editor", PortfolioEntity{"f7", "Portraits"});
  auto* editor = dynamic_cast<PortfolioEditorPage*>(router->currentPage());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->portfolio().has_value());
  EXPECT_EQ(editor->portfolio()->id, "f7");

  // The editor is left before it is opened again, so the second visit has to build a new page and
  // cannot pass or fail on the one still holding "f7".
  go("/portfolio/dashboard");
  go("/portfolio/editor");
  editor = dynamic_cast<PortfolioEditorPage*>(router->currentPage());
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->portfolio().has_value()) << "no payload opens the editor for a new portfolio";
}

TEST_F(FrameRouter, GoingWhereWeAreKeepsThePageUnlessANewPayloadComes) {
  go("/home");
  QWidget* home = router->currentPage();
  go("/home");
  EXPECT_EQ(router->currentPage(), home);
  // Same path twice, but the second call brings another project: the page must be rebuilt for "b",
  // unlike the repeated /home above, which keeps the same widget.
  go("/project-detail", ProjectEntity{"a", "A", {}, {}, {}});
  go("/project-detail", ProjectEntity{"b", "B", {}, {}, {}});
  auto* detail = dynamic_cast<ProjectDetailSkeletonPage*>(router->currentPage());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->project().id, "b") << "a page made for one project never shows another";
}

TEST_F(FrameRouter, UnknownPathsAndAMissingProjectShowTheErrorPage) {
  go("/nowhere");
  auto* error = dynamic_cast<RouterErrorPage*>(router->currentPage());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->path(), "/nowhere");
  EXPECT_EQ(router->shellFrame(), nullptr);
  // The path is known this time; it is the absent project that leads to the error page.
  go("/project-detail");
  EXPECT_NE(dynamic_cast<RouterErrorPage*>(router->currentPage()), nullptr);
  // Its button leads back to the start.
  go("/nowhere");
  auto* button = router->currentPage()->findChild<QPushButton*>("routerErrorHome");
  ASSERT_NE(button, nullptr);
  button->click();
  // The click navigates by itself, outside the go helper, so its transition has to be finished
  // here.
  router->finishTransitions();
  EXPECT_EQ(router->location(), "/");
}

TEST_F(FrameRouter, TransitionsRunWithTheirDurationsAndCurve) {
  struct Case {
    const char* path;
    const char* transition;
    int forwardMs;
  };
  // Each row names the transition and forward time of the page being entered, whatever page is
  // being left. Consecutive rows differ in path, so each go has something to animate.
  const Case cases[] = {
      {"/login", "sharedAxisX", 260},
      {"/home", "fadeThrough", 220},
      {"/performance-settings", "sharedAxisX", 260},
      {"/portfolio/dashboard", "fadeThrough", 220},
      {"/portfolio/editor", "sharedAxisX", 260},
      {"/signup", "sharedAxisX", 260},
  };
  const QEasingCurve expectedCurve = easeOutCubic();
  for (const Case& c : cases) {
    // Called without the helper, which would finish the animation before it could be read.
    // Finishing it at the end of each round keeps one row's animation from being taken for the
    // next one's.
    router->go(c.path);
    PageTransitionAnimation* animation = router->runningTransition();
    ASSERT_NE(animation, nullptr) << c.path;
    EXPECT_EQ(animation->transition().name, c.transition) << c.path;
    EXPECT_EQ(animation->duration(), c.forwardMs) << c.path;
    EXPECT_FALSE(animation->isReverse());
    EXPECT_EQ(animation->curve(), expectedCurve);
    router->finishTransitions();
    EXPECT_EQ(router->runningTransition(), nullptr);
  }
}

TEST_F(FrameRouter, PoppingRunsTheReverseTransitionOverTheBackDuration) {
  go("/home");
  router->push("/performance-settings");
  router->finishTransitions();
  ASSERT_TRUE(shows<PerformanceSettingsPage>(router));
  EXPECT_TRUE(router->pop());
  PageTransitionAnimation* animation = router->runningTransition();
  ASSERT_NE(animation, nullptr);
  EXPECT_TRUE(animation->isReverse());
  // Going back takes the transition's own back time of 300 ms, not the 260 ms it ran forward. The
  // name checked next shows that the popped page's transition is reversed, since /home would have
  // given fadeThrough.
  EXPECT_EQ(animation->duration(), 300);
  EXPECT_EQ(animation->transition().name, "sharedAxisX");
  router->finishTransitions();
  EXPECT_TRUE(shows<HomePage>(router));
  EXPECT_EQ(router->location(), "/home");
  EXPECT_FALSE(router->pop()) << "one page left: nothing to pop";
}

TEST_F(FrameRouter, PopClosesADialogFirst) {
  go("/home");
  auto* dialog = new QDialog(router->currentPage());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::activeModalWidget(), dialog);
  // Only one page is on the stack, where pop otherwise returns false, so a true result here means
  // the dialog took the pop.
  EXPECT_TRUE(router->pop());
  EXPECT_TRUE(shows<HomePage>(router));
}

// Counts the times a widget is moved to another parent once it is built.
class ParentChanges final : public QObject {
 public:
  // Only counts and passes the event on. The filter is installed after a page's builder returns,
  // so the parent given during construction is not counted.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ParentChange) ++count;
    return QObject::eventFilter(watched, event);
  }
  int count = 0;
};

// Every page, the shell's frame too, is built in the navigator that shows it: a page moved in after it is built
// is styled a second time, every widget of it, as it is placed.
TEST(FrameRouterPlacing, EveryPageIsBuiltWhereItIsShownAndNeverMoved) {
  // One record per built widget. The widget is a QPointer because most pages are gone by the time
  // the records are checked; the two parents are compared by address and not dereferenced. The
  // record holds the counter alive, as installing an event filter does not take ownership of it.
  struct Built {
    QString what;
    QPointer<QWidget> widget;
    QWidget* givenParent = nullptr;
    QWidget* parentWhenBuilt = nullptr;
    std::shared_ptr<ParentChanges> moves;
  };
  std::vector<Built> built;
  auto note = [&built](const QString& what, QWidget* widget, QWidget* givenParent) {
    auto moves = std::make_shared<ParentChanges>();
    widget->installEventFilter(moves.get());
    built.push_back({what, widget, givenParent, widget->parentWidget(), moves});
  };
  RouterConfig config = AppRouter::config();
  auto watch = [&note](std::vector<GoRoute>& routes) {
    for (GoRoute& route : routes) {
      // The path and the original builder are copied into the lambda before the assignment
      // replaces route.builder. Held by reference, the builder would end up calling itself, and
      // would dangle once the config is moved into the router.
      route.builder = [&note, path = route.path, build = route.builder](const RouteState& state) {
        QWidget* page = build(state);
        note(path, page, state.parent);
        return page;
      };
    }
  };
  watch(config.routes);
  watch(config.shell->routes);
  // The frame has its own builder signature, so it is wrapped separately; the parent recorded is
  // the one the frame is given, not the inner navigator it wraps.
  config.shell->builder = [&note, build = config.shell->builder](QWidget* navigator, QWidget* parent) {
    QWidget* frame = build(navigator, parent);
    note(QStringLiteral("shell"), frame, parent);
    return frame;
  };
  QWidget host;
  host.resize(900, 600);
  auto* router = new Router(std::move(config), &host);
  router->resize(host.size());
  host.show();
  const ProjectEntity project{"p1", "Wedding", {}, {}, {}};
  // With the splash built at creation, these nine paths make ten pages. The four shell paths from
  // /home to /portfolio/editor share one frame, and /project-detail needs a second because /signup
  // left the shell.
  for (const char* path : {"/login", "/home", "/performance-settings", "/portfolio/dashboard", "/portfolio/editor",
                           "/signup", "/project-detail", "/forgot-password", "/"}) {
    router->go(path, QString(path) == "/project-detail" ? std::any(project) : std::any());
    router->finishTransitions();
    QCoreApplication::processEvents();
  }
  // Coming from "/", this builds /home again and a third frame. With the two pushes that makes
  // thirteen pages and three frames, sixteen records.
  router->go("/home");
  router->push("/performance-settings");  // pushed onto the shell's navigator
  router->finishTransitions();
  router->push("/login");  // pushed over the shell
  router->finishTransitions();
  // The splash twice, the frame three times, every other page once and the two pushed.
  EXPECT_EQ(built.size(), 16u);
  for (const Built& b : built) {
    EXPECT_NE(b.givenParent, nullptr) << b.what.toStdString() << ": built without the navigator that shows it";
    EXPECT_EQ(b.parentWhenBuilt, b.givenParent) << b.what.toStdString() << ": not built in the parent given";
    EXPECT_EQ(b.moves->count, 0) << b.what.toStdString() << ": moved after it was built";
    // Destroyed pages have a null pointer here and are skipped. The frame is left out because it
    // is not required to sit directly in a Navigator.
    if (b.widget && b.what != "shell") {
      EXPECT_NE(qobject_cast<Navigator*>(b.widget->parentWidget()), nullptr) << b.what.toStdString();
    }
  }
  // Deleted while the recorder its builders refer to is still alive. Deleting a QObject also
  // removes it from its parent, so the host does not delete it a second time.
  delete router;
}

TEST(FrameTransitions, CurveAndEffectsFollowTheirFormulas) {
  const QEasingCurve curve = easeOutCubic();
  EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
  const QList<QPointF> points = curve.toCubicSpline();
  // The spline lists two control points and the end point; the start at (0, 0) is implied. At half
  // time this curve gives about 0.875, hence the bound of 0.8 below.
  ASSERT_EQ(points.size(), 3);
  EXPECT_EQ(points[0], QPointF(0.215, 0.61));
  EXPECT_EQ(points[1], QPointF(0.355, 1.0));
  EXPECT_EQ(points[2], QPointF(1.0, 1.0));
  EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-6);
  EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);
  EXPECT_GT(curve.valueForProgress(0.5), 0.8) << "ease-out: most of the way by half time";

  const PageTransition& slide = sharedAxisX();
  EXPECT_EQ(slide.backMs, 300);
  // The two transitions differ in what they change: this one moves the page from 80 to 0 and keeps
  // its scale at 1, while fadeThrough grows it from 0.985 to 1 and does not move it.
  EXPECT_DOUBLE_EQ(slide.offsetX(0.0, 1000), 80.0);
  EXPECT_DOUBLE_EQ(slide.offsetX(1.0, 1000), 0.0);
  EXPECT_DOUBLE_EQ(slide.scale(0.3), 1.0);
  const PageTransition& fade = fadeThrough();
  EXPECT_EQ(fade.backMs, 300);
  EXPECT_DOUBLE_EQ(fade.scale(0.0), 0.985);
  EXPECT_DOUBLE_EQ(fade.scale(1.0), 1.0);
  EXPECT_DOUBLE_EQ(fade.offsetX(0.0, 1000), 0.0);
  EXPECT_DOUBLE_EQ(fade.opacity(0.4), 0.4);

  // Going back, the same curve is applied to the route's value running from 1 to 0.
  PageTransitionAnimation back(fade, true);
  // Halfway through the 300 ms, the value has run from 1 down to 0.5, and the curve turns that
  // into about 0.875. Applying the curve to the elapsed time and then reversing it would give
  // about 0.125 instead.
  back.setCurrentTime(150);
  EXPECT_NEAR(back.controllerValue(), 0.5, 1e-9);
  EXPECT_NEAR(back.curvedValue(), curve.valueForProgress(0.5), 1e-9);
}

// The bar's entries are made when a menu first opens, or once the window has painted its first frame: a menu
// opened with the mouse before then shows every entry, and the entries are made once.
TEST(FrameMenuBar, AMenuOpenedBeforeItsEntriesWereMadeShowsThemAll) {
  VirtualClock clock;
  // Declared after the clock it refers to, so it is destroyed first and does not outlive it.
  ScopedClock useClock{clock};
  QWidget unpainted;  // the window whose first frame is not painted yet
  AfterFirstPaint::watch(&unpainted);
  int made = 0;
  // The callback refers to the item being constructed, which works because it runs later, when the
  // entries are wanted; the count of 0 after show confirms that.
  MenuBarItem item(QStringLiteral("File"), [&] {
    ++made;
    return QList<QAction*>{new QAction(QStringLiteral("New project"), &item),
                           new QAction(QStringLiteral("Quit"), &item)};
  });
  item.resize(60, 24);
  item.show();
  EXPECT_EQ(made, 0);
  QStringList shown;
  // Queued before the click because it has to run while the menu is open: the list is compared as
  // soon as mouseClick returns. Closing the menu lets the click finish.
  QTimer::singleShot(0, &item, [&] {
    for (QAction* action : item.menu()->actions()) shown << action->text();
    item.menu()->close();
  });
  QTest::mouseClick(&item, Qt::LeftButton);
  EXPECT_EQ(shown, (QStringList{"New project", "Quit"}));
  // The watched widget is never shown, so no first frame can arrive; reaching the time limit is
  // what releases the waiting work.
  clock.advance(AfterFirstPaint::kLimit);  // what waited for the first frame runs: nothing is made twice
  EXPECT_FALSE(AfterFirstPaint::waiting());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(item.entriesMenu()->actions().size(), 2);
}

}  // namespace
}  // namespace tarnovella
