#include "features/authentication/presentation/pages/splash_page.h"

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_status.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/normal_text.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarnovella {

SplashPage::SplashPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SplashPage"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::background);
  setPalette(p);

  // The notice is made once a check of the session finds the cloud not answering: the page is otherwise empty,
  // and the start makes it before its first frame.
  auto* column = new QVBoxLayout(this);
  column->addStretch();
  middle_ = new QHBoxLayout;
  column->addLayout(middle_);
  column->addStretch();
  connect(&CloudStatus::instance(), &CloudStatus::changed, this, [this] { render(); });

  // The router makes the page before it places it; the state holders above are reachable once it is placed,
  // at the next turn of the event loop.
  QTimer::singleShot(0, this, [this] {
    try {
      auto& bloc = findBloc<AuthenticationBloc>(this);
      bloc.listen(this, [this](const AuthenticationState& state) {
        state_ = state;
        render();
      });
      bloc.add(AuthenticationEvent::Started{this});
    } catch (const BlocNotFound& error) {
      devLog(QString::fromUtf8(error.what()));
    }
  });
}

void SplashPage::makeKept() {
  middle_->addStretch();
  kept_ = new QWidget(this);
  kept_->setMaximumWidth(560);
  auto* keptColumn = new QVBoxLayout(kept_);
  keptColumn->setContentsMargins(24, 0, 24, 0);
  keptColumn->setSpacing(12);
  notice_ = new CloudOutageNotice(kept_);
  // The notice's own button signs out: the studio need not wait for the cloud to answer.
  notice_->setOnStop([this] {
    try {
      findBloc<AuthenticationBloc>(this).add(AuthenticationEvent::SignOut{this});
    } catch (const BlocNotFound& error) {
      devLog(QString::fromUtf8(error.what()));
    }
  });
  signOut_ = notice_->stopButton();
  signOut_->setText(QStringLiteral("Sign Out"));
  signOut_->setObjectName(QStringLiteral("splashSignOut"));
  keptColumn->addWidget(notice_);
  keptColumn->addWidget(new NormalText(QStringLiteral("Your saved session is kept: you are signed in once it answers."),
                                       13, QFont::Normal, AppColors::secondaryText, false, 2, kept_));
  middle_->addWidget(kept_, 1);
  middle_->addStretch();
}

void SplashPage::render() {
  std::optional<CloudOutage> outage;
  if (const auto* kept = state_.as<AuthenticationState::SessionKept>()) {
    outage.emplace();
    outage->service = QStringLiteral("database");
    outage->attempt = kept->attempt;
    outage->nextTryAtMs = kept->nextTryAtMs;
    outage->error = kept->reason;
  } else if (!state_.is<AuthenticationState::LoggedIn>()) {
    // The check still waits on the store, which tells each failed try of it: said at once, not only once the
    // check has given up.
    outage = CloudStatus::instance().outage();
  }
  if (outage && !kept_) makeKept();
  if (!kept_) return;
  kept_->setVisible(outage.has_value());
  notice_->setOutage(outage);
}

}  // namespace tarnovella
