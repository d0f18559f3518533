// The compiled outside addresses, their test seam, and the form addresses take in log lines; the hold on the
// engine's first frame.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QWidget>

#include <chrono>
#include <vector>

#include "core/async/clock.h"
#include "core/config/app_config.h"
#include "core/config/after_first_paint.h"
#include "core/config/app_context.h"
#include "core/utils/log_address.h"

namespace tarnovella {
namespace {

TEST(CoreConfig, ShareLinksAndTheLegacyDomain) {
  for (const QString& address : {AppConfig::webAppBaseUrl(), AppConfig::faceRecognitionBaseUrl()}) {
    EXPECT_TRUE(address.startsWith("https://")) << address.toStdString();
    EXPECT_FALSE(address.endsWith('/')) << address.toStdString();
  }
  EXPECT_EQ(AppConfig::generateDistributionShareUrl("d-1"), AppConfig::webAppBaseUrl() + "/app/distributions/d-1");
  ASSERT_FALSE(AppConfig::legacyShareDomain().isEmpty());
  // A link written now never asks to be rewritten; one under the older domain does.
  EXPECT_FALSE(AppConfig::isLegacyShareUrl(AppConfig::generateDistributionShareUrl("d-1")));
  EXPECT_TRUE(AppConfig::isLegacyShareUrl("https://" + AppConfig::legacyShareDomain() + "/app/distributions/d-1"));
}

TEST(CoreConfig, OverridesNestAndEndWithTheirScope) {
  const QString compiledBase = AppConfig::webAppBaseUrl();
  const QString compiledFaces = AppConfig::faceRecognitionBaseUrl();
  {
    AppConfig::ScopedOverride outer(
        {.webAppBaseUrl = "http://127.0.0.1:9", .faceRecognitionBaseUrl = "http://127.0.0.1:7"});
    {
      AppConfig::ScopedOverride inner({.webAppBaseUrl = "http://127.0.0.1:8", .legacyShareDomain = ""});
      EXPECT_EQ(AppConfig::generateShareUrl("1234"), "http://127.0.0.1:8/app/albums/1234");
      EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), "http://127.0.0.1:7");  // from the outer one
      EXPECT_FALSE(AppConfig::isLegacyShareUrl("https://anything"));         // an empty domain matches nothing
    }
    EXPECT_EQ(AppConfig::webAppBaseUrl(), "http://127.0.0.1:9");
  }
  EXPECT_EQ(AppConfig::webAppBaseUrl(), compiledBase);
  EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), compiledFaces);
}

TEST(CoreConfig, AddressesInLogLinesLoseTokensAndCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8123/projects%2Fp1%2Fa.jpg?token=secret", "http://127.0.0.1:8123/projects%2Fp1%2Fa.jpg"},
      {"https://host/o/a.jpg?alt=media&token=t#frag", "https://host/o/a.jpg"},
      {"https://host/page#section?x=1", "https://host/page"},
      {"https://user:pass@host:443/x?y", "https://host:443/x"},
      {"https://host/a@b/c", "https://host/a@b/c"},  // an "@" in the path is not user information
      {"https://host", "https://host"},
      {"/local/path/photo.jpg", "/local/path/photo.jpg"},
      {"not an address?really", "not an address"},
      {"", ""},
  };
  for (const auto& [address, logged] : cases) EXPECT_EQ(addressForLog(address), logged) << address;
}

TEST(CoreConfig, AHoldOnTheFirstFrameEndsOnceWhenReleasedGoneOrAtItsLimit) {
  using namespace std::chrono_literals;
  VirtualClock clock;
  ScopedClock useClock{clock};
  int held = 0;  // holds the engine counts, as it counts them
  AppContext::setFirstFrameCalls([&] { ++held; }, [&] { --held; });
  {
    FirstFrameHold hold;
    EXPECT_EQ(held, 1);
    hold.release();
    EXPECT_EQ(held, 0);
    hold.release();
    clock.advance(FirstFrameHold::kLimit);
  }
  EXPECT_EQ(held, 0);
  {
    FirstFrameHold hold;
    EXPECT_EQ(held, 1);
  }
  EXPECT_EQ(held, 0);
  {
    // A page that never goes on holds the window back no longer than the limit.
    FirstFrameHold hold(500ms);
    clock.advance(499ms);
    EXPECT_EQ(held, 1);
    clock.advance(1ms);
    EXPECT_EQ(held, 0);
  }
  EXPECT_EQ(held, 0);
  AppContext::setFirstFrameCalls({}, {});
  FirstFrameHold withoutEngine;  // an engine without holds: nothing to do
}

// Work of the start that need not come before the first frame waits for the watched window's first paint, or for
// the limit when it never comes, and then runs in the order given; with no window watched, or once the frame is
// there, it runs at once.
TEST(CoreConfig, WorkAfterTheFirstPaintWaitsForTheWatchedWindowsFirstPaintOrItsLimit) {
  using namespace std::chrono_literals;
  VirtualClock clock;
  ScopedClock useClock{clock};
  std::vector<int> ran;
  AfterFirstPaint::run([&] { ran.push_back(0); });
  EXPECT_EQ(ran, std::vector<int>{0}) << "nothing watched";

  struct Painted : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
  };
  QWidget window;
  window.resize(200, 100);
  auto* page = new Painted;
  page->setParent(&window);
  page->resize(200, 100);
  AfterFirstPaint::watch(&window);
  int paintsSeen = -1;
  QEventLoop afterPaint;
  AfterFirstPaint::run([&] { ran.push_back(1); });
  AfterFirstPaint::run([&] {
    ran.push_back(2);
    paintsSeen = page->paints;
    afterPaint.quit();
  });
  clock.advance(AfterFirstPaint::kLimit - 1ms);
  EXPECT_EQ(ran, std::vector<int>{0}) << "before the window was shown";
  window.show();
  afterPaint.exec();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(paintsSeen, 1) << "the work ran before the first paint";
  AfterFirstPaint::run([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3})) << "the frame is there";

  // A window that never paints keeps the work no longer than the limit.
  QWidget hidden;
  AfterFirstPaint::watch(&hidden, 500ms);
  AfterFirstPaint::run([&] { ran.push_back(4); });
  clock.advance(499ms);
  EXPECT_TRUE(AfterFirstPaint::waiting());
  clock.advance(1ms);
  EXPECT_EQ(ran.back(), 4);
  EXPECT_FALSE(AfterFirstPaint::waiting());

  // Nor one that goes away unpainted, or that a later start's window takes the place of.
  {
    QWidget gone;
    AfterFirstPaint::watch(&gone);
    AfterFirstPaint::run([&] { ran.push_back(5); });
  }
  EXPECT_EQ(ran.back(), 5);
  AfterFirstPaint::watch(&hidden);
  AfterFirstPaint::run([&] { ran.push_back(6); });
  QWidget next;
  AfterFirstPaint::watch(&next);
  EXPECT_EQ(ran.back(), 6);
  clock.advance(AfterFirstPaint::kLimit);
  EXPECT_FALSE(AfterFirstPaint::waiting());
}

}  // namespace
}  // namespace tarnovella
