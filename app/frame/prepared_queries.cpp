/*
 * Gathers the queries that the data sources declare and hands them to the document database in one
 * call. applicationQueries builds the list on the database it is given, and
 * prepareApplicationQueries passes that list to the same instance.
 */
#include "frame/prepared_queries.h"

#include <exception>
#include <iostream>

#include "core/services/service_error.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/datasources/cloud_account_document_store.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/home/data/datasources/home_remote_datasource.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"

namespace tarnovella {

std::vector<CloudQuery> applicationQueries(CloudFirestore& db) {
  std::vector<CloudQuery> all = CloudAccountDocumentStore::queriesOf(db, AuthenticationRemoteDatasource::lookups());
  // The account queries already open the list; those of the four features follow in the order
  // written here, with duplicates kept.
  for (auto queries :
       {HomeRemoteDatasource::queriesToPrepare(db), DigitalAlbumRemoteDatasource::queriesToPrepare(db),
        PortfolioRemoteDataSourceImpl::queriesToPrepare(db), DistributionRemoteDatasource::queriesToPrepare(db)})
    all.insert(all.end(), queries.begin(), queries.end());
  return all;
}

QCoro::Task<void> prepareApplicationQueries() {
  try {
    // Getting the instance and building the list stay inside the try too, so an exception there is
    // printed like a failed preparation and the task still completes normally.
    CloudFirestore& db = CloudFirestore::instance();
    std::vector<CloudQuery> queries = applicationQueries(db);
    co_await db.prepareQueries(std::move(queries));
  } catch (...) {
    std::cout << "⚠️ The document database could not prepare the application's queries: "
              << exceptionText(std::current_exception()).toStdString() << std::endl;
  }
}

}  // namespace tarnovella
