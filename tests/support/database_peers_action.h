#pragma once
// A data-source action over a peer's DSN, as the data-source service sees
// one: its descriptor, pool key and new connections. For the data-source
// tests and benchmarks.
#include <memory>

#include "data_source/data_source_descriptor.h"
#include "support/database_peers.h"
#include "zaf/action.h"

namespace quorvel::test {

// A direct-DBMS-like action with a data-source descriptor.
class PeerAction : public zaf::Action::Specification {
 public:
  explicit PeerAction(const data_source::DataSourceDescriptor& d) : descriptor(d) {}
  std::unique_ptr<Specification> Clone() const override { return std::make_unique<PeerAction>(descriptor); }
  size_t GetObjectSize() const override { return sizeof *this; }
  zaf::TypeCode GetTypeCode() const override { return zaf::kTypeCustom; }
  data_source::DataSourceDescriptor* GetDataSourceDescriptor() const override {
    return const_cast<data_source::DataSourceDescriptor*>(&descriptor);
  }
  data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                            Request* request) const override {
    return descriptor.CreateDataSource(kinds, request);
  }
  bool MatchesDataSource(data_source::DataSource* connection, Request*) const override {
    return connection != nullptr && descriptor.Matches(*connection);
  }
  bool GetPoolKey(ZoText& out) const override {
    descriptor.GetPoolKey(out);
    return true;
  }

  data_source::DataSourceDescriptor descriptor;
};

// The descriptor of a peer's DSN with its user and password.
inline data_source::DataSourceDescriptor PeerDescriptor(const DatabasePeer& peer) {
  data_source::DataSourceDescriptor d;
  d.fDSType = "ODBC";
  d.DeriveTypeCode();
  d.fEvaluatedHost = peer.dsn.c_str();
  d.fEvaluatedUserName = peer.user.c_str();
  d.fEvaluatedPassword = peer.password.c_str();
  return d;
}

}  // namespace quorvel::test
