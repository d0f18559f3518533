#include "features/authentication/presentation/pages/splash_page.h"

#include "core/bloc/dev_log.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"

#include <QPointer>
#include <QTimer>

namespace tarnovella {

SplashPage::SplashPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SplashPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);
  // The router makes the page before it places it; the state holders above are reachable once it is placed,
  // at the next turn of the event loop.
  QTimer::singleShot(0, this, [this] {
    try {
      findBloc<AuthenticationBloc>(this).add(AuthenticationEvent::Started{this});
    } catch (const BlocNotFound& error) {
      devLog(QString::fromUtf8(error.what()));
    }
  });
}

}  // namespace tarnovella
