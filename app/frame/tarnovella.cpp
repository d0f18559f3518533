/*
 * Assembles the root widget from the outside in: theme, scope of state holders, toast sink, then
 * the router inside the network listener inside the overlay. The order matters because pages may
 * look up holders and raise toasts as soon as they exist. The destructor gives back the toast sink
 * and then takes the pages down before the holders.
 */
#include "frame/tarnovella.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

#include "frame/container.h"
#include "frame/app_router.h"
#include "core/services/network_connectivity_service.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/network_status_listener.h"
#include "core/widgets/toast_overlay.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "features/skeleton/presentation/bloc/skeleton_bloc.h"

namespace tarnovella {

Tarnovella::Tarnovella(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Tarnovella"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The cast gives null when no QApplication exists, and the application-wide theme is then
  // skipped; the palette below still colours this widget.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) AppTheme::apply(*app);
  setAutoFillBackground(true);
  setPalette(AppTheme::darkTheme().palette);

  blocs_ = new BlocScope(this);
  blocs_->provideFromLocator<AuthenticationBloc>();
  blocs_->provideFromLocator<SkeletonBloc>();
  blocs_->provideFromLocator<ProjectBloc>();
  blocs_->provideFromLocator<PhotoSelectionBloc>();
  blocs_->provideFromLocator<ProjectDetailBloc>();
  blocs_->provideFromLocator<DigitalAlbumBloc>();
  blocs_->provideFromLocator<PortfolioManagementBloc>();
  blocs_->provideFromLocator<DistributionBloc>();

  // State holders raise their toasts through the same overlay as the screens.
  previousToastSink_ =
      ToastSink::install([](const QString& text, const QStringList& details) { showToastMessage(text, details); });

  router_ = AppRouter::create();
  // The connectivity service comes from the locator, so container::init must have registered it
  // before this widget is made.
  listener_ = new NetworkStatusListener(router_, container::sl().get<NetworkConnectivityService>());
  overlay_ = new ToastOverlay(listener_, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(overlay_);
}

Tarnovella::~Tarnovella() {
  // Restored before anything is deleted, so a toast raised during the teardown no longer goes to
  // the overlay that is being removed.
  ToastSink::install(std::move(previousToastSink_));
  // The pages go first, while the state holders they listen to are still open; the scope then closes
  // the holders that were taken.
  delete overlay_;
  overlay_ = nullptr;
  delete blocs_;
  blocs_ = nullptr;
}

}  // namespace tarnovella
