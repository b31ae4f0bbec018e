#pragma once
// The two halves of every action: the specification (read once from the
// action's element, owned by the file's action tree, read-only while the
// file is shared) and the generator (one per run of the action, owned by the
// request that runs it).
#include <cstddef>
#include <memory>
#include <vector>

#include "request/application_file.h"
#include "request/request_data_sources.h"
#include "string/zo_text.h"
#include "zaf/dependency.h"
#include "zaf/type_code.h"
#include "zml/parsed_text.h"

namespace quorvel {
class Request;
}
namespace quorvel::data_source {
class DataSource;
class DataSourceDescriptor;
}  // namespace quorvel::data_source
namespace quorvel::variable {
class Array;
}
namespace quorvel::xml::dom1 {
class Document;
class Element;
}  // namespace quorvel::xml::dom1

namespace quorvel::zaf {

class ActionFile;
class ActionNode;

// Byte-for-byte equality of two texts (an empty text equals any other).
bool SameText(const ZoText& a, const ZoText& b);
// Byte-for-byte equality with a string.
bool SameText(const ZoText& a, const char* b);

// What an action or a file does when an action fails.
using ErrorHandling = quorvel::ErrorHandling;

class Action {
 public:
  // Turns action IDs into names and back (files and class methods differ).
  class NameMangler {
   public:
    virtual ~NameMangler() = default;
    virtual void Mangle(const ZoText& name, ZoText& out) const = 0;
    virtual void Unmangle(const ZoText& id, ZoText& out) const = 0;
  };

  class Generator;

  class Specification : public ActionSpecification, public DataSourceUse {
   public:
    struct GlobalAssignment {
      ZoText name;
      ZoText value;
    };
    using GlobalAssignmentArray = std::vector<GlobalAssignment>;

    Specification() = default;
    // fKey, fResultSetName and fResultSetType start empty in the copy.
    Specification(const Specification& other);
    Specification& operator=(const Specification&) = delete;

    ~Specification() override;
    virtual std::unique_ptr<Specification> Clone() const = 0;
    virtual bool KeepsGenerator() const { return false; }
    virtual size_t GetObjectSize() const = 0;
    virtual bool Equals(const Specification& other) const;
    // A new connection for the action, or null when it needs none.
    data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                              Request* request) const override;
    virtual bool IsSameDataSource(data_source::DataSource* connection) const;
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;
    // Switches the connection the action runs on to the database the
    // action names (back to the connection's own when it names none);
    // a failure is recorded on the request. Nothing here.
    virtual void SelectDatabase(data_source::DataSource* connection, Request* request) const;
    // Null: the action runs without a generator.
    virtual std::unique_ptr<Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const;
    // The node to go to after this action ran, previous being the node run
    // before. A branch reports its jump through the three outputs.
    virtual ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn,
                                    ZoText& documentName, ZoText& actionName) const;
    // Checks (and completes) the action's place in the tree after loading.
    virtual bool ValidateStructure(ActionFile& file);
    virtual bool IsContainer() const { return false; }
    virtual bool IsGroup() const { return false; }
    virtual bool IsLoop() const { return false; }
    virtual void GetLogLabel(ZoText& prefix, ZoText& detail) const;
    virtual TypeCode GetTypeCode() const = 0;
    // The action's output template for the request.
    virtual ZoText& GetOutputText(ZoText& out, Request* request) const;
    data_source::DataSourceDescriptor* GetDataSourceDescriptor() const override { return nullptr; }
    virtual void BeginRun(Request* request) const;
    // Writes the type code as a decimal number.
    bool GetPoolKey(ZoText& out) const override;
    // What the action needs outside its file (a data source, an object):
    // inserts a handle into the set (an equal one already there stays);
    // true when the action made a dependency.
    virtual bool CollectDependencies(TDependencySet& /*set*/) const { return false; }
    // Adds its dependency to the list: the list's answer, 0 when none.
    virtual int AddDependencies(TDependencyList& /*list*/) const { return 0; }
    // The MaxRows text of a search or direct-DBMS action (it may hold
    // metatags); empty for the other kinds (@MAXROWS).
    virtual void GetMaxRows(ZoText& out) const { out.Clear(); }
    // Reads the fields common to all actions; 0, or -510 when an output
    // reference names no output.
    virtual int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action,
                            xml::dom1::Element* outputs, xml::dom1::Element* dataSources,
                            const NameMangler& mangler);

    void GetName(ZoText& out) const { out = fName; }
    const ZoText& Name() const { return fName; }
    void SetName(const ZoText& name) { fName = name; }
    void GetErrorOutput(ZoText& out) const override { out = fErrorOutput; }
    // The form of the results output, for the pages of a cached file.
    const zml::ParsedText* GetParsedOutput() const override {
      return fParsedOutput.Get(fResultsOutput.GetData(), fResultsOutput.GetUsableDataSize());
    }
    void GetNoResultsOutput(ZoText& out) const { out = fNoResultsOutput; }
    // The results output as the file holds it.
    const ZoText& ResultsOutput() const { return fResultsOutput; }
    const ZoText& GetContainerName() const { return fContainerName; }
    void SetContainerName(const ZoText& name) { fContainerName = name; }
    ActionNode* GetNode() const { return fNode; }
    void SetNode(ActionNode* node) { fNode = node; }
    const ZoText& GetKey() const { return fKey; }
    void SetKey(const ZoText& key) { fKey = key; }
    const ZoText& GetResultSetName() const { return fResultSetName; }
    const ZoText& GetResultSetType() const { return fResultSetType; }
    const ZoText& GetComments() const { return fComments; }
    bool GetPushResults() const { return fPushResults; }
    bool GetExpanded() const { return fExpanded; }
    const GlobalAssignmentArray& GetAssignments() const { return fAssignments; }
    // A record of kind "not set" unless something set the action's own.
    const ErrorHandling& GetErrorHandling() const override;
    void SetErrorHandling(std::unique_ptr<ErrorHandling> handling) { fErrorHandling = std::move(handling); }

   protected:
    ZoText fResultsOutput;
    zml::ParsedFormHolder fParsedOutput;
    ZoText fNoResultsOutput;
    ZoText fErrorOutput;
    ZoText fComments;
    ZoText fKey;
    GlobalAssignmentArray fAssignments;
    ZoText fResultSetName;
    ZoText fResultSetType;
    ZoText fName;
    bool fPushResults = false;
    ZoText fContainerName;
    bool fExpanded = false;
    ActionNode* fNode = nullptr;
    std::unique_ptr<ErrorHandling> fErrorHandling;
  };

  class Generator {
   public:
    Generator(Request* request, const Specification* specification,
              data_source::DataSource* connection, const char* statement);
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    virtual ~Generator();
    virtual bool ProducesResults() const { return true; }
    virtual int Execute();
    virtual void Prepare();
    // Fills results from the connection; code gets 0 or an error number.
    virtual variable::Array* FetchResults(variable::Array* results, int& code);
    virtual void Describe(ZoText& out) const;
    virtual bool IsKept() const { return false; }
    // The 1-based position of a column (parts in lower case; qualifier and
    // table may be null; name the whole name) in a search's own column
    // list, 0 when it is not there; -1 for a generator without one, whose
    // columns are the data source's (@COLUMN).
    virtual int FindColumnIndex(const char* /*qualifier*/, const char* /*table*/,
                                const char* /*column*/, const char* /*name*/) const {
      return -1;
    }
    virtual int Restart() { return 0; }

    const ZoText& GetResultSetName() const { return fResultSetName; }
    const ZoText& GetResultSetType() const { return fResultSetType; }
    const ZoText& GetStatement() const { return fStatement; }
    Request* GetRequest() const { return fRequest; }
    const Specification* GetSpecification() const { return fSpecification; }
    data_source::DataSource* GetConnection() const { return fConnection; }

   protected:
    Request* fRequest;
    data_source::DataSource* fConnection;
    const Specification* fSpecification;
    ZoText fStatement;
    ZoText fResultSetName;
    ZoText fResultSetType;
  };
};

// The overrides every concrete specification shares: a copy of the right
// class, its size and its type code. A kind derives as
//   class Specification : public SpecificationOf<Specification, kTypeMail> {...};
// (with a third argument for a base other than Action::Specification).
template <class Derived, TypeCode kCode, class Base = Action::Specification>
class SpecificationOf : public Base {
 public:
  static constexpr TypeCode kTypeCode = kCode;

  using Base::Base;

  std::unique_ptr<Action::Specification> Clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  size_t GetObjectSize() const override { return sizeof(Derived); }
  TypeCode GetTypeCode() const override { return kCode; }
};

}  // namespace quorvel::zaf
