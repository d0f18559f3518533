#pragma once

#include <QWidget>

#include "core/bloc/subscription.h"
#include "core/config/app_context.h"
#include "features/authentication/presentation/bloc/authentication_state.h"

class QHBoxLayout;
class QPushButton;

namespace tarnovella {

class CloudOutageNotice;

// The first screen, at "/": an empty dark page while the session state holder restores the saved session
// and navigates on to "/home" or "/login". It holds the window's first frame back while it stands, so that the
// window first shows the page it goes on to. While the cloud does not answer the check of a saved session, it
// says so within seconds (each failed try the store tells, then each later check), with the next try, that
// the session is kept, and Sign Out.
class SplashPage final : public QWidget {
  Q_OBJECT
 public:
  explicit SplashPage(QWidget* parent = nullptr);

  // What it shows, for the tests (none before the cloud failed to answer a check of the session).
  CloudOutageNotice* outageNotice() const { return notice_; }
  QPushButton* signOutButton() const { return signOut_; }

 private:
  void makeKept();
  void render();

  FirstFrameHold firstFrame_;
  AuthenticationState state_;
  QHBoxLayout* middle_ = nullptr;
  QWidget* kept_ = nullptr;
  CloudOutageNotice* notice_ = nullptr;
  QPushButton* signOut_ = nullptr;
};

}  // namespace tarnovella
