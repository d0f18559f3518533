// The portfolio screens in a router shaped like the program's, over the real state holder and store, for a
// studio signed in on the cloud stand-in.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/routes/router.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/snack_bars.h"
#include "features/portfolio/presentation/pages/portfolio_dashboard_page.h"
#include "features/portfolio/presentation/pages/portfolio_editor_page.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"
#include "support/portfolio_bloc_fixture.h"

namespace tarnovella::testing {

// Types a text into a portfolio field, one line or many.
inline void fill(portfolio_ui::Field* field, const QString& text) {
  if (field->lineEdit()) {
    field->lineEdit()->setText(text);
  } else {
    field->textArea()->setPlainText(text);
  }
}

class PortfolioScreenFixture : public PortfolioBlocFixture {
 protected:
  class Blank final : public QWidget {
   public:
    explicit Blank(QString name) { setObjectName(std::move(name)); }
  };

  void SetUp() override {
    PortfolioBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    NetworkImageLoader::setFetching(false);
    AppTheme::apply(*qApp);
    wallScope.emplace(wall);
    root = std::make_unique<QWidget>();
    root->resize(1280, 800);
    auto* scope = new BlocScope(root.get());
    scope->provideValue<AuthenticationBloc>(authentication);
    scope->provideValue<PortfolioManagementBloc>(bloc);
    RouterConfig config;
    config.initialLocation = "/home";
    config.routes = {
        {"/home", [](const RouteState&) -> QWidget* { return new Blank("HomePage"); }, nullptr},
        {"/portfolio/dashboard", [](const RouteState&) -> QWidget* { return new PortfolioDashboardPage; }, nullptr},
        {"/portfolio/editor",
         [](const RouteState& state) -> QWidget* {
           std::optional<PortfolioEntity> portfolio;
           if (const auto* given = state.payloadAs<PortfolioEntity>()) portfolio = *given;
           return new PortfolioEditorPage(portfolio);
         },
         nullptr},
    };
    router = new Router(std::move(config), root.get());
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router);
    root->show();
    router->go("/home");
    ui();
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) w->close();
    }
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wallScope.reset();
    PortfolioBlocFixture::TearDown();
  }

  // Lets the screens and the state holder finish what they started.
  void ui(int stillRunning = 0) {
    settle(stillRunning);
    for (int i = 0; i < 5; ++i) {
      clock.flush();
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Lets held-back calls go until the holder is idle again. A call that reaches the backend only after a
  // release would wait for the next one, so the release repeats until every handler has ended.
  void releaseHeld() {
    spinEventLoopUntil(
        [this] {
          faults().releaseHung();
          clock.flush();
          return bloc->eventsInFlight() == 0;
        },
        std::chrono::seconds(30));
    ui();
  }

  PortfolioDashboardPage* dashboard() const { return qobject_cast<PortfolioDashboardPage*>(router->currentPage()); }
  PortfolioEditorPage* editor() const { return qobject_cast<PortfolioEditorPage*>(router->currentPage()); }

  PortfolioDashboardPage* openDashboard() {
    router->go("/portfolio/dashboard");
    ui();
    return dashboard();
  }
  PortfolioEditorPage* openEditor(std::optional<PortfolioEntity> portfolio) {
    if (portfolio) {
      router->go("/portfolio/editor", *portfolio);
    } else {
      router->go("/portfolio/editor");
    }
    ui();
    return editor();
  }

  template <class D>
  D* openDialog() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
  }
  SnackBar* snack() const { return SnackBars::current(root.get()); }
  QString snackText() const { return snack() ? snack()->message() : QString(); }
  // Takes the snack bar away; waits for nothing else (a held-back request may be under way).
  void dismissSnack() {
    if (SnackBar* bar = snack()) bar->dismiss();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static QPushButton* button(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisibleTo(in->window())) return b;
    }
    return nullptr;
  }
  // Saves a picture of the window when TV_PORTFOLIO_SHOTS names a folder.
  void shot(const QString& name, QWidget* of = nullptr) {
    const QByteArray dir = qgetenv("TV_PORTFOLIO_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    (of ? of : root.get())->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  std::optional<PortfolioEntity> cached(const QString& id) const {
    for (const PortfolioEntity& p : bloc->portfolios()) {
      if (p.id == id) return p;
    }
    return std::nullopt;
  }
  static QString clipboard() { return QGuiApplication::clipboard()->text(); }

  VirtualWallClock wall{QDateTime(QDate(2024, 6, 1), QTime(12, 0))};
  std::optional<ScopedWallClock> wallScope;
  std::unique_ptr<QWidget> root;
  Router* router = nullptr;
};

}  // namespace tarnovella::testing
