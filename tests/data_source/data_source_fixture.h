#pragma once
// What the data-source tests share: a request over a real variable store,
// result arrays, and (support/database_peers_action.h) a data-source action
// over each peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "data_source/odbc/odbc_data_source.h"
#include "support/database_peers.h"
#include "support/database_peers_action.h"
#include "support/request_stand_ins.h"
#include "variable/array.h"

namespace quorvel::test {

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
