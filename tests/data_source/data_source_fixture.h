#pragma once
// What the data-source tests share: a data-source action (the part of one
// the service sees), a request over a real variable store, and the
// connection settings of each peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "data_source/data_source_descriptor.h"
#include "data_source/odbc/odbc_data_source.h"
#include "support/database_peers.h"
#include "support/request_stand_ins.h"
#include "variable/array.h"
#include "zaf/action.h"

namespace quorvel::test {

// A search-like action with a data-source descriptor.
class PeerAction : public zaf::Action::Specification {
 public:
  explicit PeerAction(const data_source::DataSourceDescriptor& d) : descriptor(d) {}
  std::unique_ptr<Specification> Clone() const override { return std::make_unique<PeerAction>(descriptor); }
  size_t GetObjectSize() const override { return sizeof *this; }
  zaf::TypeCode GetTypeCode() const override { return zaf::kTypeCustom; }
  data_source::DataSourceDescriptor* GetDataSourceDescriptor() const override {
    return const_cast<data_source::DataSourceDescriptor*>(&descriptor);
  }
  data_source::DataSource* CreateDataSource(Request* request) const override {
    return descriptor.CreateDataSource(request);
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

// An application that keeps the request's log lines (level 2).
class LoggingApplication : public StoreApplication {
 public:
  LoggingApplication() { loggingLevel = 2; }
  void WriteLog(const ZoData& line, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.append(line.GetData(), line.GetDataSize());
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  size_t Count(const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits up to 20 s for a line holding text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::string log_;
};

// A request with its own settings.
struct RequestFixture {
  LoggingApplication application;
  UnconnectedRequest request{application};
};

// An array for one result.
inline std::unique_ptr<variable::Array> ResultArray() {
  return std::make_unique<variable::Array>("result", "", nullptr, 0, 0);
}

inline std::string Cell(const variable::Array& array, size_t row, size_t column) {
  ZoText text;
  array.GetCellText(row, column, text);
  return text.GetTextEx();
}

// Executes and fetches all rows of sql; the code of the first failure.
inline int Query(data_source::DataSource& source, const std::string& sql, variable::Array& into) {
  const int rc = source.Execute(ZoText(sql.c_str()));
  if (rc != 0) return rc;
  source.SetResultTarget(&into);
  const int fetched = source.FetchAll();
  source.SetResultTarget(nullptr);
  return fetched;
}

}  // namespace quorvel::test
