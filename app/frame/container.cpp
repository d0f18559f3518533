/*
 * Wires the application together: init() tells the service locator how to make each data source,
 * repository, use case, bloc and the network monitor, and the objects are made at their first
 * request. A request for a bloc pulls in its use cases, their repository and its data source, each
 * a single shared instance. The cloud app must be initialised and its options set before anything
 * is requested. settleUnrecordedUploads() needs the registrations of init(), and disposeServices()
 * stops the network monitor and then empties the locator.
 */
#include "frame/container.h"

#include <exception>
#include <iostream>
#include <tuple>

#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/config/cloud_options.h"
#include "core/services/app_functions.h"
#include "core/services/network_connectivity_service.h"
#include "core/services/unrecorded_uploads.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/datasources/cloud_account_document_store.h"
#include "features/authentication/data/repositories/authentication_repo_impl.h"
#include "features/authentication/domain/usecases/forgot_password_usecase.h"
#include "features/authentication/domain/usecases/get_user_usercase.h"
#include "features/authentication/domain/usecases/login_usecase.h"
#include "features/authentication/domain/usecases/signup_usecase.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/digital_album/data/repositories/digital_album_repository_impl.h"
#include "features/digital_album/domain/usecases/add_page_to_album_usecase.h"
#include "features/digital_album/domain/usecases/create_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/generate_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/get_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/share_digital_album_usecase.h"
#include "features/digital_album/presentation/bloc/album_page_unrecorded.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/distribution/data/repositories/distribution_repository_impl.h"
#include "features/distribution/data/repositories/distribution_unrecorded.h"
#include "features/distribution/domain/usecases/get_distribution_usecase.h"
#include "features/distribution/domain/usecases/publish_distribution_usecase.h"
#include "features/distribution/domain/usecases/update_distribution_usecase.h"
#include "features/distribution/domain/usecases/upload_photos_usecase.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "features/home/data/datasources/home_remote_datasource.h"
#include "features/home/data/repositories/home_repository_impl.h"
#include "features/home/domain/usecases/create_project_usecase.h"
#include "features/home/domain/usecases/get_projects_usecase.h"
#include "features/home/domain/usecases/update_project_usecase.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/domain/usecases/create_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/usecases/upload_raw_file_usecase.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/domain/services/photo_selection_unrecorded.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "features/portfolio/data/repositories/portfolio_repository_impl.h"
#include "features/portfolio/domain/usecases/archive_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/create_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/delete_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/duplicate_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/get_portfolios_usecase.h"
#include "features/portfolio/domain/usecases/publish_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/update_portfolio_usecase.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "features/skeleton/presentation/bloc/skeleton_bloc.h"

namespace tarnovella::container {
namespace {

// The document database and file store clients of the default cloud app, which main initialised before
// init() runs. Fetching them does no input or output.
CloudFirestore* defaultFirestore() { return &CloudFirestore::instance(); }
CloudStorage* defaultStorage() { return &CloudStorage::instance(); }

// The account documents on that client.
std::shared_ptr<AccountDocumentStore> defaultAccountDocumentStore() {
  // The store is built on the same client that the other data sources use, so accounts and
  // projects go through one database connection object.
  return makeCloudAccountDocumentStore(defaultFirestore());
}

// Registers Instance under Key, with Deps as its constructor arguments in order.
// lazy<HomeRepository, HomeRepositoryImpl, HomeRemoteDatasource>() makes a HomeRepositoryImpl from
// the shared data source and hands it out as a HomeRepository. Instance must be written out
// whenever there are Deps, even when it equals Key: in lazy<CreateProjectUseCase,
// HomeRepository>() the repository would be taken for Instance and no dependency would be passed.
template <class Key, class Instance = Key, class... Deps>
void lazy() {
  // The dependencies are looked up when the factory runs, not when it is registered. Registrations
  // may therefore stand in any order, as long as all are in place before the first request, but
  // they must not depend on each other in a circle.
  sl().registerLazySingleton<Key>([]() -> std::shared_ptr<Key> {
    // Braced initialisation asks for the arguments left to right, in the constructor's order.
    std::tuple<std::shared_ptr<Deps>...> args{sl().get<Deps>()...};
    // Unpacks the tuple into constructor arguments. The pointers are moved, so the new object
    // takes over these references without extra counting.
    return std::apply([](auto&&... arg) { return std::make_shared<Instance>(std::move(arg)...); }, std::move(args));
  });
}

}  // namespace

// Only registers factories, so it is quick and touches no client. runApplication() calls it after
// the cloud app is initialised; when that fails, it is never called and the locator stays without
// these services.
void init() {
  ServiceLocator& locator = sl();
  // Data sources.
  locator.registerLazySingleton<HomeRemoteDatasource>(
      [] { return std::make_shared<HomeRemoteDatasource>(defaultFirestore()); });
  // Needs the file store besides the database, as the album and distribution data sources do; the
  // home, account and portfolio ones work with documents alone.
  locator.registerLazySingleton<PhotoSelectionRemoteDatasource>(
      [] { return std::make_shared<PhotoSelectionRemoteDatasource>(defaultFirestore(), defaultStorage()); });
  locator.registerLazySingleton<AuthenticationRemoteDatasource>(
      [] { return std::make_shared<AuthenticationRemoteDatasource>(defaultAccountDocumentStore()); });
  locator.registerLazySingleton<DigitalAlbumRemoteDatasource>(
      [] { return std::make_shared<DigitalAlbumRemoteDatasource>(defaultFirestore(), defaultStorage()); });
  // Registered under its abstract type, unlike the other data sources, so PortfolioRepositoryImpl
  // is given a PortfolioRemoteDataSource and the concrete class is named only here.
  locator.registerLazySingleton<PortfolioRemoteDataSource>(
      [] { return std::make_shared<PortfolioRemoteDataSourceImpl>(defaultFirestore()); });
  locator.registerLazySingleton<DistributionRemoteDatasource>([] {
    // The bucket name is read when the data source is first made and isn't looked up again here.
    // CloudProjectOptions::setCurrent() must have run by then, which runApplication() does before
    // init().
    return std::make_shared<DistributionRemoteDatasource>(defaultFirestore(), &CloudStorage::instance(),
                                                          CloudProjectOptions::current().storageBucket);
  });

  // Repositories, under their abstract keys.
  lazy<HomeRepository, HomeRepositoryImpl, HomeRemoteDatasource>();
  // Callers ask for the abstract type; a request for AuthenticationRepoImpl itself would find no
  // registration. To swap an implementation, change the second argument and leave the first.
  lazy<AuthenticationRepo, AuthenticationRepoImpl, AuthenticationRemoteDatasource>();
  lazy<PhotoSelectionRepo, PhotoSelectionRepoImpl, PhotoSelectionRemoteDatasource>();
  lazy<DigitalAlbumRepository, DigitalAlbumRepositoryImpl, DigitalAlbumRemoteDatasource>();
  lazy<PortfolioRepository, PortfolioRepositoryImpl, PortfolioRemoteDataSource>();
  lazy<DistributionRepository, DistributionRepositoryImpl, DistributionRemoteDatasource>();

  // Use cases.
  lazy<CreateProjectUseCase, CreateProjectUseCase, HomeRepository>();
  // The use cases of one feature share its single repository, so anything the repository keeps
  // between calls is common to all of them.
  lazy<GetProjectsUseCase, GetProjectsUseCase, HomeRepository>();
  lazy<UpdateProjectUseCase, UpdateProjectUseCase, HomeRepository>();

  lazy<CreateRawFileReferencesUsecase, CreateRawFileReferencesUsecase, PhotoSelectionRepo>();
  lazy<DeleteRawFileReferencesUsecase, DeleteRawFileReferencesUsecase, PhotoSelectionRepo>();
  lazy<GetPhotoSelectionProjectUsecase, GetPhotoSelectionProjectUsecase, PhotoSelectionRepo>();
  lazy<UploadRawFileUsecase, UploadRawFileUsecase, PhotoSelectionRepo>();
  lazy<CreateRemoteFilesUsecase, CreateRemoteFilesUsecase, PhotoSelectionRepo>();
  lazy<DeleteRemoteFilesUsecase, DeleteRemoteFilesUsecase, PhotoSelectionRepo>();

  lazy<LoginUsecase, LoginUsecase, AuthenticationRepo>();
  lazy<SignupUsecase, SignupUsecase, AuthenticationRepo>();
  lazy<ForgotPasswordUsecase, ForgotPasswordUsecase, AuthenticationRepo>();
  lazy<GetUserUsercase, GetUserUsercase, AuthenticationRepo>();

  // A new use case needs a line here before a bloc can ask for it: the dependency is looked up at
  // run time, so a missing registration shows only when the bloc is first requested, not when the
  // program is built.
  lazy<CreateDigitalAlbumUsecase, CreateDigitalAlbumUsecase, DigitalAlbumRepository>();
  lazy<GetDigitalAlbumUsecase, GetDigitalAlbumUsecase, DigitalAlbumRepository>();
  lazy<AddPageToAlbumUsecase, AddPageToAlbumUsecase, DigitalAlbumRepository>();
  lazy<GenerateDigitalAlbumUsecase, GenerateDigitalAlbumUsecase, DigitalAlbumRepository>();
  lazy<ShareDigitalAlbumUsecase, ShareDigitalAlbumUsecase, DigitalAlbumRepository>();

  lazy<CreatePortfolioUseCase, CreatePortfolioUseCase, PortfolioRepository>();
  lazy<UpdatePortfolioUseCase, UpdatePortfolioUseCase, PortfolioRepository>();
  lazy<GetPortfoliosUseCase, GetPortfoliosUseCase, PortfolioRepository>();
  lazy<DeletePortfolioUseCase, DeletePortfolioUseCase, PortfolioRepository>();
  lazy<PublishPortfolioUseCase, PublishPortfolioUseCase, PortfolioRepository>();
  lazy<ArchivePortfolioUseCase, ArchivePortfolioUseCase, PortfolioRepository>();
  lazy<DuplicatePortfolioUseCase, DuplicatePortfolioUseCase, PortfolioRepository>();

  lazy<GetDistributionUseCase, GetDistributionUseCase, DistributionRepository>();
  lazy<UpdateDistributionUseCase, UpdateDistributionUseCase, DistributionRepository>();
  lazy<PublishDistributionUseCase, PublishDistributionUseCase, DistributionRepository>();
  lazy<UploadPhotosUseCase, UploadPhotosUseCase, DistributionRepository>();

  // Application-wide state holders.
  lazy<SkeletonBloc>();
  // The arguments follow the order of the bloc's constructor, so a new constructor parameter needs
  // its type at the same place here. The first request for ProjectBloc makes CreateProjectUseCase,
  // which makes HomeRepositoryImpl, which makes HomeRemoteDatasource; GetProjectsUseCase and
  // UpdateProjectUseCase then reuse that repository.
  lazy<ProjectBloc, ProjectBloc, CreateProjectUseCase, GetProjectsUseCase, UpdateProjectUseCase>();
  lazy<AuthenticationBloc, AuthenticationBloc, LoginUsecase, SignupUsecase, ForgotPasswordUsecase, GetUserUsercase>();
  lazy<PhotoSelectionBloc, PhotoSelectionBloc, CreateRawFileReferencesUsecase, DeleteRawFileReferencesUsecase,
       GetPhotoSelectionProjectUsecase, UploadRawFileUsecase, CreateRemoteFilesUsecase, DeleteRemoteFilesUsecase>();
  // Takes the repository as well as the use cases built on it. Both lead to the same instance, so
  // what the bloc does directly and what it does through a use case meet in one place.
  lazy<DigitalAlbumBloc, DigitalAlbumBloc, DigitalAlbumRepository, CreateDigitalAlbumUsecase, GetDigitalAlbumUsecase,
       AddPageToAlbumUsecase, GenerateDigitalAlbumUsecase, ShareDigitalAlbumUsecase>();
  // The same AuthenticationBloc that the root screen offers, so it sees the signed-in user.
  lazy<ProjectDetailBloc, ProjectDetailBloc, GetProjectsUseCase, AuthenticationBloc>();
  // Depends on the repository itself, so a change to a distribution use case doesn't alter what
  // this bloc is given.
  lazy<DistributionBloc, DistributionBloc, DistributionRepository>();
  lazy<PortfolioManagementBloc, PortfolioManagementBloc, GetPortfoliosUseCase, CreatePortfolioUseCase,
       UpdatePortfolioUseCase, DeletePortfolioUseCase, PublishPortfolioUseCase, ArchivePortfolioUseCase,
       DuplicatePortfolioUseCase>();

  // The network monitor.
  lazy<NetworkConnectivityService>();
}

// Tells UnrecordedUploads how to settle each of the three kinds of upload note, then settles what
// earlier runs left and reports the outcome. The settlers have to be set before settleLeftOver()
// is called, since that is what needs them. runApplication() starts it after the first frame
// without waiting for it, so its results reach the user only through the log and the toast.
QCoro::Task<void> settleUnrecordedUploads() {
  try {
    // Made at the first note to settle: a start with none makes nothing.
    UnrecordedUploads::instance().setSettler(
        QString::fromLatin1(photo_selection::kUnrecordedKind),
        [](std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how) {
          // The use cases are fetched when there are notes to settle, not when the settler is set,
          // so this lambda holds no service and needs init() to have run by the time it is called.
          return UnrecordedUploads::settleWith(
              std::make_shared<photo_selection::UnrecordedRawUploads>(sl().get<GetPhotoSelectionProjectUsecase>(),
                                                                      sl().get<CreateRemoteFilesUsecase>(),
                                                                      sl().get<DeleteRemoteFilesUsecase>()),
              std::move(uploads), how);
        });
    UnrecordedUploads::instance().setSettler(
        QString::fromLatin1(distribution::kUnrecordedKind),
        [](std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how) {
          // Works on the data source directly, so settling leftover photos creates neither the
          // distribution repository nor its bloc.
          return UnrecordedUploads::settleWith(
              std::make_shared<distribution::UnrecordedPhotoUploads>(sl().get<DistributionRemoteDatasource>()),
              std::move(uploads), how);
        });
    UnrecordedUploads::instance().setSettler(
        QString::fromLatin1(digital_album::kUnrecordedKind),
        [](std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how) {
          // Goes through the album repository, the same instance that DigitalAlbumBloc uses, and
          // so needs no bloc to be made.
          return UnrecordedUploads::settleWith(
              std::make_shared<digital_album::UnrecordedPageUploads>(sl().get<DigitalAlbumRepository>()),
              std::move(uploads), how);
        });
    auto settling = UnrecordedUploads::instance().settleLeftOver();
    const UploadSettlement settled = co_await std::move(settling);
    // Nothing was left over, which ends the work without a log line or a toast.
    if (settled.uploads.empty()) co_return;
    // With three uploads of which two were recorded and one removed, this prints "2 recorded, 1
    // removed, 0 kept for the next try", and the toast below uses its singular text.
    std::cout << "Uploads an earlier run left unrecorded: " << settled.recorded << " recorded, " << settled.removed
              << " removed, " << settled.kept << " kept for the next try" << std::endl;
    // Only removed uploads concern the user, who has to sync them again. Recorded ones are
    // complete and kept ones are tried again later, so both appear in the log alone.
    if (settled.removed > 0) {
      AppFunctions::showToast(
          settled.removed == 1
              ? QStringLiteral("1 upload that an earlier run could not record was removed: sync it again.")
              : QStringLiteral("%1 uploads that an earlier run could not record were removed: sync them again.")
                    .arg(settled.removed));
    }
  } catch (const std::exception& error) {
    // A failure to settle is logged and goes no further, so the running application is not
    // disturbed by it.
    std::cout << "Error settling unrecorded uploads: " << error.what() << std::endl;
  }
}

// Stops the network monitor before the locator lets go of the services. It is awaited when the
// application is detached, and it logs its errors instead of passing them on, so its caller
// continues normally.
QCoro::Task<void> disposeServices() {
  try {
    // The check keeps a call before init(), or a second one after the reset, from asking for a
    // service that isn't registered.
    if (sl().isRegistered<NetworkConnectivityService>()) {
      auto service = sl().get<NetworkConnectivityService>();
      // The local pointer keeps the monitor alive until its disposal has finished, whatever
      // happens to the locator during the wait.
      co_await service->dispose();
    }
    // Comes last, because the monitor is found through the locator and must be stopped while its
    // registration still exists.
    co_await sl().reset();
  } catch (const std::exception& error) {
    std::cout << "Error disposing services: " << error.what() << std::endl;
  } catch (...) {
    std::cout << "Error disposing services: unknown error" << std::endl;
  }
}

}  // namespace tarnovella::container
