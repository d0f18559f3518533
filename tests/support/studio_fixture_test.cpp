/*
 * Checks the studio fixture from two sides: the signed-in state it hands to a test, and the
 * separation of two accounts' projects when uploads fail. The second test signs up another
 * account, sets a fault on the first project's path and uploads the same picture to both, then
 * compares the results and the stored objects.
 */
#include "support/studio_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/services/image_upload_service.h"
#include "core/widgets/bloc_scope.h"
#include "support/image_makers.h"
#include "support/project_tree.h"

namespace tarnovella::testing {
namespace {

using StudioTest = StudioFixture;

TEST_F(StudioTest, SignedInWithItsFirstProjectAndFoundFromTheScreens) {
  EXPECT_EQ(user.emailAddress, QString::fromLatin1(kEmail));
  EXPECT_EQ(project.name, QStringLiteral("Default project"));
  EXPECT_FALSE(project.id.isEmpty());
  EXPECT_EQ(findBlocOrNull<AuthenticationBloc>(context()), authentication);
  EXPECT_TRUE(savedSession.has_value());
}

TEST_F(StudioTest, AFaultForOneProjectsObjectsLeavesAnotherProjectsUploads) {
  const Studio other = signUpStudio(QStringLiteral("other@tarnovella.test"));
  // The fault below is chosen by project id, so with equal ids it would match both uploads and the
  // test would prove nothing.
  ASSERT_NE(other.project.id, project.id);
  QTemporaryDir dir;
  const QString picture = dir.filePath(QStringLiteral("page.jpg"));
  ASSERT_TRUE(writeImage(picture, gradientImage(64, 48), "JPEG"));

  faults().cutUploadsAfter(0, "unauthorized", cloud::FaultInjector::kAlways, "projects/" + project.id.toStdString());
  auto refused =
      watch(ImageUploadService::uploadImage(QStringLiteral("a1"), picture, project.id, QStringLiteral("1.jpg")));
  auto landed =
      watch(ImageUploadService::uploadImage(QStringLiteral("a1"), picture, other.project.id, QStringLiteral("1.jpg")));
  // Both uploads are started before this wait, so the fault is in place while they are under way
  // together.
  spinEventLoopUntil([&] { return refused.isDone() && landed.isDone(); }, std::chrono::seconds(30));
  ASSERT_TRUE(refused.hasError());
  EXPECT_TRUE(refused.errorText().contains(QStringLiteral("not authorized"))) << refused.errorText().toStdString();
  ASSERT_FALSE(landed.hasError()) << landed.errorText().toStdString();

  // The refused upload must leave no object behind.
  EXPECT_TRUE(ProjectTree::read({}, project.id).objects.empty());
  EXPECT_EQ(ProjectTree::read({}, other.project.id).objects.count(QStringLiteral("albums/a1/pages/1.jpg")), 1u);
}

}  // namespace
}  // namespace tarnovella::testing
