#pragma once
// The base of every action that works on a database connection: the
// specification holds the data-source reference that the application file
// declares once (in DataSources) and the action names by identifier; the
// generator runs one statement on the connection that the request lends it.
//
// A specification is shared by every request that runs the file, so the
// texts it resolves for a request (host, database, user name and password
// after metatag substitution) are never written back into it: they are kept
// per thread for the action being run (see Resolve).
#include "data_source/data_source_descriptor.h"
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class DataSourceAction {
 public:
  class Specification : public Action::Specification {
   public:
    Specification() = default;
    Specification(const Specification& other);

    bool Equals(const Action::Specification& other) const override;
    // A new unopened connection of the resolved kind with the resolved
    // texts, or null with the error recorded (-116, -109, ...).
    data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                              Request* request) const override;
    // The connection's kind is the resolved one and its name the resolved
    // host (any case).
    bool IsSameDataSource(data_source::DataSource* connection) const override;
    // Whether an open connection may serve this action for request
    // (CanReuseDataSource): same kind, host and user name (any case) and
    // the same password (exactly). Null never does: the action needs one.
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;
    // The connection switches to the resolved Database (its own when that
    // is empty); a failure is recorded with the database as its detail.
    void SelectDatabase(data_source::DataSource* connection, Request* request) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // The descriptor as resolved for the current request.
    data_source::DataSourceDescriptor* GetDataSourceDescriptor() const override;
    // Resolves the data-source texts for the request (ResolveDataSource).
    void BeginRun(Request* request) const override;
    // "<kind>.<resolved host>" (GetDataSourceKey).
    bool GetPoolKey(ZoText& out) const override;
    // The data source the file names (its kind and DSN), unless the kind is
    // the default one or the DSN is empty.
    bool CollectDependencies(TDependencySet& set) const override;
    int AddDependencies(TDependencyList& list) const override;
    // Reads the data-source reference, then the common fields.
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    // The texts as the file gives them.
    const data_source::DataSourceDescriptor& GetFileDescriptor() const { return fDescriptor; }
    // The texts resolved for request (null: the thread's current request):
    // kept for this thread until another action is resolved on it.
    const data_source::DataSourceDescriptor& Resolve(Request* request) const;

   protected:
    void AppendHost(ZoText& detail) const;
    TDependency* MakeDependency() const;

    data_source::DataSourceDescriptor fDescriptor;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    // Copies the connection's bound values to the request, then runs the
    // statement; -101 without a connection.
    int Execute() override;
    // Empties the statement and the row limit.
    void Prepare() override;
    // The rows of the statement's result.
    variable::Array* FetchResults(variable::Array* results, int& code) override;
    void Describe(ZoText& out) const override { out = fStatement; }

   protected:
    ZoText fMaxRows;
  };
};

}  // namespace quorvel::zaf::actions
