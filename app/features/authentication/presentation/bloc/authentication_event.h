#pragma once

#include "core/bloc/union.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// The sending screen appears in a text form by its class name ("LoginPage"), or "null" once it is gone.
QString tvToText(const QPointer<QWidget>& context);

namespace tarnovella {

// Requests to the session state holder. `context` is the sending screen, used only to navigate; it may be
// gone by the time a request ends.
struct AuthenticationEvent {
  struct Started {
    QPointer<QWidget> context;
    TV_CASE(Started, context)
  };
  struct Login {
    QPointer<QWidget> context;
    QString emailAddress;
    QString password;
    TV_CASE(Login, context, emailAddress, password)
  };
  struct SignUpExtended {
    QPointer<QWidget> context;
    QString displayName;
    QString emailAddress;
    QString password;
    QString mobileNumber;
    QString userType;
    QString studioName;
    QString websiteUrl;
    QString referralSource;
    TV_CASE(SignUpExtended, context, displayName, emailAddress, password, mobileNumber, userType, studioName,
            websiteUrl, referralSource)
  };
  struct ForgotPassword {
    QString emailAddress;
    TV_CASE(ForgotPassword, emailAddress)
  };
  struct SignOut {
    QPointer<QWidget> context;
    TV_CASE(SignOut, context)
  };

  TV_UNION(AuthenticationEvent, Started, Login, SignUpExtended, ForgotPassword, SignOut)
};

}  // namespace tarnovella
