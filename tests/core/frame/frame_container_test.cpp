/*
 * Checks the wiring of the process-wide service locator: which keys are registered and in what
 * order, which instances a single request brings into being, and what disposal leaves behind. The
 * fixture empties the shared locator and registers everything anew before each test, so
 * createdKeys starts out empty and then tells what the test's own get calls made. Tests compare it
 * as a set where only membership counts and as a list where order or repetition does. The last
 * test builds a locator of its own to try registration errors without touching the shared one.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <algorithm>
#include <set>

#include "frame/container.h"
#include "core/services/network_connectivity_service.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/data/repositories/home_repository_impl.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "frame_test_support.h"

namespace tarnovella {
namespace {

using Keys = std::set<std::string>;

// Drops the order and would also hide a key that was created twice, so checks that care about
// either read the createdKeys list itself.
Keys asSet(const std::vector<std::string>& keys) { return Keys(keys.begin(), keys.end()); }

class FrameContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locator outlives a single test. Anything still registered has to go before init, because
    // registering a type a second time throws, as the last test shows.
    container::sl().resetNow();
    container::init();
  }
  // Also runs after tests that have already emptied the locator through disposeServices, so
  // resetNow has to cope with having nothing left to remove.
  void TearDown() override { container::sl().resetNow(); }
  ServiceLocator& sl() { return container::sl(); }
};

TEST_F(FrameContainer, RegistersTheFiftyKeysInOrderAndMakesNothing) {
  // Vectors are compared position by position, so a registration added to the container needs its
  // key at the same place here. The list runs by layer: data sources, repositories, use cases,
  // blocs and finally the connectivity service. Keys must match to the letter, including uneven
  // spellings such as RemoteDatasource beside RemoteDataSource.
  const std::vector<std::string> expected = {"HomeRemoteDatasource",
                                             "PhotoSelectionRemoteDatasource",
                                             "AuthenticationRemoteDatasource",
                                             "DigitalAlbumRemoteDatasource",
                                             "PortfolioRemoteDataSource",
                                             "DistributionRemoteDatasource",
                                             "HomeRepository",
                                             "AuthenticationRepo",
                                             "PhotoSelectionRepo",
                                             "DigitalAlbumRepository",
                                             "PortfolioRepository",
                                             "DistributionRepository",
                                             "CreateProjectUseCase",
                                             "GetProjectsUseCase",
                                             "UpdateProjectUseCase",
                                             "CreateRawFileReferencesUsecase",
                                             "DeleteRawFileReferencesUsecase",
                                             "GetPhotoSelectionProjectUsecase",
                                             "UploadRawFileUsecase",
                                             "CreateRemoteFilesUsecase",
                                             "DeleteRemoteFilesUsecase",
                                             "LoginUsecase",
                                             "SignupUsecase",
                                             "ForgotPasswordUsecase",
                                             "GetUserUsercase",
                                             "CreateDigitalAlbumUsecase",
                                             "GetDigitalAlbumUsecase",
                                             "AddPageToAlbumUsecase",
                                             "GenerateDigitalAlbumUsecase",
                                             "ShareDigitalAlbumUsecase",
                                             "CreatePortfolioUseCase",
                                             "UpdatePortfolioUseCase",
                                             "GetPortfoliosUseCase",
                                             "DeletePortfolioUseCase",
                                             "PublishPortfolioUseCase",
                                             "ArchivePortfolioUseCase",
                                             "DuplicatePortfolioUseCase",
                                             "GetDistributionUseCase",
                                             "UpdateDistributionUseCase",
                                             "PublishDistributionUseCase",
                                             "UploadPhotosUseCase",
                                             "SkeletonBloc",
                                             "ProjectBloc",
                                             "AuthenticationBloc",
                                             "PhotoSelectionBloc",
                                             "DigitalAlbumBloc",
                                             "ProjectDetailBloc",
                                             "DistributionBloc",
                                             "PortfolioManagementBloc",
                                             "NetworkConnectivityService"};
  EXPECT_EQ(sl().registeredKeys(), expected);
  // Registering must run no factory. The tests below depend on it, since they read createdKeys as
  // the result of their own requests.
  EXPECT_TRUE(sl().createdKeys().empty());
}

TEST_F(FrameContainer, FirstPhotoSelectionBlocMakesItsOwnChainOnly) {
  auto bloc = sl().get<PhotoSelectionBloc>();
  ASSERT_TRUE(bloc);
  // Nine keys: one data source, one repository, six use cases and the bloc. A key from another
  // feature would mean that opening photo selection also builds services it does not need.
  EXPECT_EQ(asSet(sl().createdKeys()),
            (Keys{"PhotoSelectionRemoteDatasource", "PhotoSelectionRepo", "CreateRawFileReferencesUsecase",
                  "DeleteRawFileReferencesUsecase", "GetPhotoSelectionProjectUsecase", "UploadRawFileUsecase",
                  "CreateRemoteFilesUsecase", "DeleteRemoteFilesUsecase", "PhotoSelectionBloc"}));
  // The arguments are asked for in the constructor's order, so the chain is made in that order.
  const auto made = sl().createdKeys();
  // A key is listed after the things it depends on, so the innermost one, the data source, comes
  // first and the requested bloc last.
  EXPECT_EQ(made.front(), "PhotoSelectionRemoteDatasource");
  EXPECT_EQ(made.back(), "PhotoSelectionBloc");
  // Comparing shared pointers compares addresses, so this asks for the very same object and not
  // for an equal one.
  EXPECT_EQ(sl().get<PhotoSelectionBloc>(), bloc);
}

TEST_F(FrameContainer, FirstProjectDetailBlocAlsoMakesTheAuthenticationChain) {
  auto detail = sl().get<ProjectDetailBloc>();
  ASSERT_TRUE(detail);
  // Eleven keys: three from the home chain, seven from the authentication chain and the bloc
  // itself. Of the project use cases only GetProjectsUseCase is made; those for creating and
  // updating stay unmade.
  EXPECT_EQ(asSet(sl().createdKeys()),
            (Keys{"HomeRemoteDatasource", "HomeRepository", "GetProjectsUseCase", "AuthenticationRemoteDatasource",
                  "AuthenticationRepo", "LoginUsecase", "SignupUsecase", "ForgotPasswordUsecase", "GetUserUsercase",
                  "AuthenticationBloc", "ProjectDetailBloc"}));
  // A copy taken before the next request and compared as a list, so a second AuthenticationBloc
  // would show up as an extra entry.
  const auto before = sl().createdKeys();
  auto authentication = sl().get<AuthenticationBloc>();
  EXPECT_EQ(sl().createdKeys(), before) << "a later request must return the instance made for ProjectDetailBloc";
  EXPECT_EQ(sl().get<AuthenticationBloc>(), authentication);
}

TEST_F(FrameContainer, OneHomeRepositoryForEveryone) {
  auto first = sl().get<HomeRepository>();
  // Requested between the two repository lookups to give the bloc's own chain a chance to make
  // another repository. The count of 1 below shows that none was added.
  auto project = sl().get<ProjectBloc>();
  EXPECT_EQ(sl().get<HomeRepository>(), first);
  // The key stands for the interface, so the cast is what verifies which implementation the
  // container put behind it.
  EXPECT_NE(std::dynamic_pointer_cast<HomeRepositoryImpl>(first), nullptr);
  const auto made = sl().createdKeys();
  EXPECT_EQ(std::count(made.begin(), made.end(), "HomeRepository"), 1);
}

TEST_F(FrameContainer, DisposeServicesDisposesTheMonitorAndUnregistersEverything) {
  // Holding both pointers keeps the objects alive after the locator lets go of them, so their
  // state can still be read below.
  auto monitor = sl().get<NetworkConnectivityService>();
  auto bloc = sl().get<PhotoSelectionBloc>();
  // Disposal is a coroutine. waitFor runs the event loop until it has finished, so the checks
  // below see its final state.
  QCoro::waitFor(container::disposeServices());
  EXPECT_TRUE(monitor->isDisposed());
  EXPECT_TRUE(sl().registeredKeys().empty());
  EXPECT_FALSE(sl().isRegistered<NetworkConnectivityService>());
  EXPECT_FALSE(sl().isRegistered<PhotoSelectionBloc>());
  EXPECT_FALSE(sl().isRegistered<HomeRepository>());
  EXPECT_FALSE(bloc->isClosed()) << "the reset calls nothing on the instances";
  // Once unregistered, a type is an error to ask for; get neither returns the earlier instance nor
  // makes a new one.
  EXPECT_THROW(sl().get<HomeRepository>(), ServiceLocatorError);
}

TEST_F(FrameContainer, DisposeServicesMakesTheMonitorWhenNobodyHadAskedForIt) {
  // Establishes the starting point: init alone has not made the monitor, so disposal meets a
  // service that is registered but not yet created.
  EXPECT_FALSE(sl().isCreated<NetworkConnectivityService>());
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(container::disposeServices());
  // A monitor made merely to be disposed must not leave messages on standard output.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(sl().registeredKeys().empty());
}

TEST(FrameServiceLocator, RefusesADoubleRegistrationAndACycle) {
  struct A {};
  struct B {};
  ServiceLocator locator;
  locator.registerLazySingleton<A>([] { return std::make_shared<A>(); });
  // The second registration fails by itself, before anything is requested, even though its factory
  // does the same as the first.
  EXPECT_THROW(locator.registerLazySingleton<A>([] { return std::make_shared<A>(); }), ServiceLocatorError);
  // The factory asks for the type it is in the middle of making, which is the shortest possible
  // cycle. The inner get must throw, as otherwise the two would call each other until the stack
  // runs out.
  locator.registerLazySingleton<B>([&locator]() -> std::shared_ptr<B> {
    locator.get<B>();
    return std::make_shared<B>();
  });
  EXPECT_THROW(locator.get<B>(), ServiceLocatorError);
  // A factory that ended in an exception must not leave its key marked as created.
  EXPECT_FALSE(locator.isCreated<B>());
}

}  // namespace
}  // namespace tarnovella
