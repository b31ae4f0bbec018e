#pragma once
// A connection to a user library (see external_source.h): loaded by path,
// its entry points looked up by name and called through one dispatcher.
// Connect loads (counting the opens that hold the library) and calls
// ExtSrcConnect; an execution hands the action's parameter values to
// ExtSrcExecuteQuery; rows and columns come from ExtSrcFetchNextRow and
// ExtSrcGetNextColumn. Failures reach the request as errors of class
// External through the next-error operation.
#include <cstdint>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/nt/external_source.h"

namespace quorvel::data_source::nt {

class NTDataSource : public DataSource {
 public:
  NTDataSource(Request* request, const char* libraryPath);
  // Unloads until no open holds the library.
  ~NTDataSource() override;

  // Runs the library's query with the parameter values.
  int Execute(const std::vector<ZoText>& parameters);
  using DataSource::Execute;

  const ZoText& GetLibraryPath() const { return fLibraryPath; }
  int GetLoadCount() const { return fLoadCount; }
  const ExtSrcBlock& GetBlock() const { return fBlock; }

  void GetDBMSIdentification(ZoText& out) override { out.Clear(); }
  int GetNextError(TError& out) override;
  void GetTypeName(ZoText& out) override { out = "DLL"; }
  TypeCode GetTypeCode() const override { return kTypeDLL; }
  int DoConnect(bool inTransaction) override;
  int DoDisconnect(bool force) override;
  int DoExecute(const ZoText& sql) override;
  bool IsEndOfRow() override { return fColumn >= fColumnCount; }
  int FetchRow() override;
  int PollStillExecuting() override { return fState; }
  int GetColumnData(size_t& length) override;

 private:
  enum Function : int { kConnect = 0, kDisconnect = 1, kExecute = 2, kNextRow = 3, kNextColumn = 4, kErrorCode = 5 };

  // Loads (or holds once more) the library; false with the error text set.
  bool Load();
  void UnloadOne();
  bool HasEntryPoints() const;
  // The error text "External Action Error in <function>. Error Code: <code>".
  void SetCallError(const char* function);
  void HandErrorToRequest();

  ZoText fLibraryPath;
  void* fModule = nullptr;
  int fLoadCount = 0;
  ExtSrcConnectFunction fConnect = nullptr;
  ExtSrcDisconnectFunction fDisconnect = nullptr;
  ExtSrcExecuteQueryFunction fExecuteQuery = nullptr;
  ExtSrcFetchNextRowFunction fFetchNextRow = nullptr;
  ExtSrcGetNextColumnFunction fGetNextColumn = nullptr;
  ExtSrcErrorCodeFunction fErrorCode = nullptr;
  ExtSrcBlock fBlock{};
  ZoText fErrorText;
  ZoText fErrorDetail;
  const std::vector<ZoText>* fPendingParameters = nullptr;
  int fState = 0;
  int32_t fRow = 0;
  int32_t fColumn = 0;
  int32_t fColumnCount = 6;
};

}  // namespace quorvel::data_source::nt
