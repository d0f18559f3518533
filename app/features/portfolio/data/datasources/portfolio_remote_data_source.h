#pragma once

namespace tarnovella {

class CloudFirestore;

class PortfolioRemoteDataSource {
 public:
  virtual ~PortfolioRemoteDataSource() = default;
};

// Stand-in until the feature's own data source is written; it does no work yet.
class PortfolioRemoteDataSourceImpl final : public PortfolioRemoteDataSource {
 public:
  explicit PortfolioRemoteDataSourceImpl(CloudFirestore* firestore) : firestore(firestore) {}

 private:
  CloudFirestore* firestore = nullptr;
};

}  // namespace tarnovella
