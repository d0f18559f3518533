// A studio signed in on the real cloud stand-in: an account made by sign-up, so that it has its first project
// ("Default project") and the access record to it, and the session state holder in its signed-in state, as
// the features find it above their screens.
//
// In a test area's CMakeLists.txt:  tv_use_cloud_backend(test_<area>) and tv_test_studio in its LIBS.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/authentication/data/models/user_model.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/domain/entities/project_entity.h"
#include "support/cloud_channel_fixture.h"

namespace tarnovella {
class AuthenticationRemoteDatasource;
}

namespace tarnovella::testing {

class StudioFixture : public CloudChannelFixture {
 protected:
  static constexpr const char* kEmail = "studio@tarnovella.test";
  static constexpr const char* kPassword = "pass-word-1";

  struct Studio {
    UserModel user;
    ProjectEntity project;  // the account's first project
  };

  void SetUp() override;
  void TearDown() override;

  // Another account with its first project, signed up but not signed in.
  Studio signUpStudio(const QString& email);
  // The first project of `userId`, read back from its access record.
  ProjectEntity firstProjectOf(const QString& userId);
  // A widget under which screens find the session state holder, as under the root screen.
  QWidget* context() const { return scope_.get(); }

  std::shared_ptr<AuthenticationBloc> authentication;
  UserModel user;
  ProjectEntity project;  // the signed-in studio's first project
  // What the session state holder saved of the session (in memory, never the user's real store).
  std::optional<QString> savedSession;

 private:
  std::shared_ptr<AuthenticationRemoteDatasource> datasource_;
  std::unique_ptr<QWidget> scope_;
};

}  // namespace tarnovella::testing
