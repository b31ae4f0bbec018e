#pragma once
// The begin- and end-transaction actions. The request keeps one transaction
// connection between the two (it refuses a second begin with -16 and an end
// without a begin with -17); the connection keeps the transaction's state.
#include <memory>

#include "zaf/actions/database/data_source_action.h"

namespace quorvel::zaf::actions {

class OpenTransactionAction {
 public:
  enum Isolation : int32_t { kUncommitted = 1, kExclusive = 2 };

  class Specification : public SpecificationOf<Specification, kTypeBeginTransaction, DataSourceAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    // A new connection that begins the transaction when it opens.
    data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                              Request* request) const override;
    // An open connection that fits and supports transactions begins the
    // transaction (and is then accepted); any other is left as it is.
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // Isolation: "Exclusive" or empty, or "Uncommitted"; any other -510.
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    void SetIsolation(int32_t isolation) { fIsolation = isolation; }
    int32_t GetIsolation() const { return fIsolation; }
    void SetBeginFlag(int32_t flag) { fBeginFlag = flag; }
    int32_t GetBeginFlag() const { return fBeginFlag; }

   private:
    int32_t fIsolation = kExclusive;
    int32_t fBeginFlag = 1;
  };
};

class CloseTransactionAction {
 public:
  enum EndType : int32_t { kCommit = 1, kRollback = 2 };

  class Specification : public SpecificationOf<Specification, kTypeEndTransaction, DataSourceAction::Specification> {
   public:
    bool Equals(const Action::Specification& other) const override;
    // A generator on the request's transaction connection, whatever
    // connection it is given.
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    // EndType: "Commit" or empty, or "Rollback"; any other -510.
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    bool IsCommit() const { return fEndType == kCommit; }
    void SetEndType(int32_t type) { fEndType = type; }

   private:
    int32_t fEndType = kCommit;
  };
};

class TransactionAction {
 public:
  class Generator : public DataSourceAction::Generator {
   public:
    Generator(Request* request, const DataSourceAction::Specification* specification,
              data_source::DataSource* connection, bool commit);
    bool ProducesResults() const override { return false; }
    // The begin action's work is done when its connection is chosen.
    int Execute() override { return 0; }

   protected:
    bool fCommit;
  };
};

// Ends the transaction on its connection, committing or rolling back, and
// takes the request out of transaction mode.
class CloseTransactionGenerator : public TransactionAction::Generator {
 public:
  using TransactionAction::Generator::Generator;
  int Execute() override;
};

}  // namespace quorvel::zaf::actions
