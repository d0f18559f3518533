/*
 * Declares which page each path opens and with which transition, and makes the router from that
 * table. Paths in config.routes stand alone, while those in the shell appear under the menu bar of
 * SkeletonPage. Most builders need only the parent widget; the project page and the portfolio
 * editor also read the payload of the navigation.
 */
#include "frame/app_router.h"

#include "features/authentication/presentation/pages/forgot_password_page.h"
#include "features/authentication/presentation/pages/login_page.h"
#include "features/authentication/presentation/pages/reset_password_dialog.h"
#include "features/authentication/presentation/pages/signup_page.h"
#include "features/authentication/presentation/pages/splash_page.h"
#include "features/home/domain/entities/project_entity.h"
#include "features/home/presentation/pages/home_page.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"
#include "features/portfolio/presentation/pages/portfolio_dashboard_page.h"
#include "features/portfolio/presentation/pages/portfolio_editor_page.h"
#include "features/settings/presentation/pages/performance_settings_page.h"
#include "features/skeleton/presentation/pages/project_detail_skeleton_page.h"
#include "features/skeleton/presentation/pages/skeleton_page.h"

namespace tarnovella {
namespace {

// Makes a builder for a page whose constructor needs nothing but its parent. A page that takes a
// payload needs its own lambda, as the two below have.
template <class Page>
PageBuilder plain() {
  return [](const RouteState& state) -> QWidget* { return new Page(state.parent); };
}

}  // namespace

RouterConfig AppRouter::config() {
  RouterConfig config;
  config.initialLocation = QStringLiteral("/");
  config.routes = {
      {QStringLiteral("/"), plain<SplashPage>(), &sharedAxisX()},
      {QStringLiteral("/login"), plain<LoginPage>(), &sharedAxisX()},
      {QStringLiteral("/signup"), plain<SignupPage>(), &sharedAxisX()},
      {QStringLiteral("/forgot-password"), plain<ForgotPasswordPage>(), &sharedAxisX()},
  };
  ShellRoute shell;
  // The frame is built around the navigator widget, which becomes SkeletonPage's child and takes
  // the space under the bar.
  shell.builder = [](QWidget* navigator, QWidget* parent) -> QWidget* { return new SkeletonPage(navigator, parent); };
  shell.routes = {
      {QStringLiteral("/home"), plain<HomePage>(), &fadeThrough()},
      {QStringLiteral("/project-detail"),
       [](const RouteState& state) -> QWidget* {
         // The page copies the project out of the payload, so it doesn't depend on the payload
         // afterwards.
         if (const ProjectEntity* project = state.payloadAs<ProjectEntity>()) {
           return new ProjectDetailSkeletonPage(*project, state.parent);
         }
         // Every caller passes the project; without one there is nothing to show.
         return new RouterErrorPage(state.path, state.parent);
       },
       &fadeThrough()},
      {QStringLiteral("/performance-settings"), plain<PerformanceSettingsPage>(), &sharedAxisX()},
      {QStringLiteral("/portfolio/dashboard"), plain<PortfolioDashboardPage>(), &fadeThrough()},
      {QStringLiteral("/portfolio/editor"),
       [](const RouteState& state) -> QWidget* {
         // The payload may be a portfolio or an optional one, and both forms are accepted. A
         // missing payload and an empty optional both end as nullopt, so the editor opens without
         // a portfolio.
         std::optional<PortfolioEntity> portfolio;
         if (const auto* given = state.payloadAs<PortfolioEntity>()) portfolio = *given;
         if (const auto* maybe = state.payloadAs<std::optional<PortfolioEntity>>()) portfolio = *maybe;
         return new PortfolioEditorPage(portfolio, state.parent);
       },
       &sharedAxisX()},
  };
  config.shell = std::move(shell);
  return config;
}

// Each call builds a fresh table and a new router; with a null parent the caller has to delete it.
Router* AppRouter::create(QWidget* parent) { return new Router(config(), parent); }

}  // namespace tarnovella
