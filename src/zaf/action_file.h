#pragma once
// One application file, class file or template page loaded into action
// trees. Loaded once, then shared read-only by every request that runs it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "request/application_file.h"
#include "string/zo_data.h"
#include "string/zo_text.h"
#include "zaf/action.h"
#include "zaf/action_node.h"

namespace quorvel::system {
class DataFile;
}
namespace quorvel::xml::dom1 {
class Document;
class Element;
}  // namespace quorvel::xml::dom1

namespace quorvel::zaf {

namespace protect {
class KeySource;
}
class ActionRegistry;

class ActionFile : public ApplicationFile {
 public:
  enum Kind : int { kNotRead = 0, kApplicationFile = 1, kClassFile = 2 };
  // Data types of class variables, parameters and return values.
  enum DataType : int { kAny = 0, kText = 1, kArray = 2, kObject = 3, kDocument = 4, kEmail = 5 };
  enum Direction : int { kIn = 0, kOut = 1, kInOut = 2 };
  enum ReturnKind : int { kReturnNull = 0, kReturnResult = 1, kReturnStatic = 2, kReturnVariable = 3 };
  enum ReturnScope : int { kScopeMethod = 0, kScopeInstance = 1 };

  static constexpr uint32_t kVersionOld = 0x02000001;
  static constexpr uint32_t kVersionCurrent = 0x02000002;

  struct MethodParameter {
    ZoText name;
    int dataType = kAny;
    int direction = kIn;
    ZoText comments;
  };

  struct ClassVariable {
    ZoText name;
    int dataType = kAny;
  };

  class ClassMethod {
   public:
    explicit ClassMethod(const ZoText& methodName) : name(methodName) {}
    // The parameter at index; null past the end.
    const MethodParameter* GetParameter(size_t index) const;
    ActionNode* GetActionTree() const { return tree.get(); }

    ZoText name;
    std::vector<MethodParameter> parameters;
    ActionTreePtr tree;
    ZoText comments;
    ZoText returnValueName{"returnValue"};
    int returnValueType = kAny;
    int returnValueScope = kScopeMethod;
    int returnKind = kReturnNull;
    ZoText returnStaticText;
  };

  class Class {
   public:
    explicit Class(const ZoText& className) : name(className) {}
    // The first method of that name (case ignored), else the creation or
    // destruction method for "On_Create" / "On_Destroy"; null otherwise.
    const ClassMethod* FindMethod(const ZoText& methodName) const;

    ZoText name;
    std::vector<ClassVariable> variables;
    ClassMethod onCreate{"On_Create"};
    ClassMethod onDestroy{"On_Destroy"};
    std::vector<std::unique_ptr<ClassMethod>> methods;
  };

  // actions: the kinds the file's element trees are read with (kept by the
  // maker, which outlives its files). keys: where enciphered files and
  // values find their keys (the built-in ones without a source).
  ActionFile(int kind, const ActionRegistry& actions, protect::KeySource* keys = nullptr);
  explicit ActionFile(const ActionRegistry& actions) : ActionFile(kNotRead, actions) {}
  ActionFile(const ActionFile&) = delete;
  ActionFile& operator=(const ActionFile&) = delete;

  ~ActionFile() override;
  virtual bool Equals(const ActionFile& other) const;
  const ActionRegistry& Actions() const { return fActions; }
  // Reads a parsed document: header, then program or class section, with
  // method trees built, without request and without the structure check.
  virtual int LoadFromDocument(xml::dom1::Document* document);
  // Reads the file behind the file object; with check set the post-load
  // check runs. 0 or a negative error number.
  virtual int Load(system::DataFile* file, Request* request, bool check, bool allowEnciphered);

  // Pre-order search of start's subtree (the whole tree when start is null)
  // for the action of that name (case ignored); the end marker when none.
  ActionNode* FindAction(const ZoText& name, ActionNode* start) const;
  // The same over the whole tree, but null when there is no such action.
  ActionNode* FindAction(const ZoText& name) const override;
  // Deletes the current tree and installs root (null allowed).
  void SetActionTree(ActionNode* root) override;
  ActionNode* GetActionTree() const { return fTree.get(); }

  // The resource cache's reading: Load with the request behind it.
  int Read(system::DataFile& file, ServiceRequest* request, bool check, bool allowEnciphered) override;
  uint64_t GetSizeFigure() const override { return fSize; }
  uint32_t GetVersionCode() const override { return fVersion; }
  bool IsCacheable() const override { return fCached; }
  const ErrorHandling& GetErrorHandling() const override;

  uint32_t GetVersion() const { return fVersion; }
  int GetKind() const override { return fKind; }
  bool IsClassFile() const { return fKind == kClassFile; }
  bool IsDebug() const { return fDebug; }
  // Why the file has no actions, when reading it found a reason: the XML
  // parser's line, column and reason, or a declaration the reader does not
  // know. Empty otherwise.
  const ZoText& GetLoadProblem() const { return fLoadProblem; }
  // Notes an action element whose name no kind of action has: it runs as a
  // result action only, and reading the file logs it once.
  void NoteUnknownAction(const ZoText& element, const ZoText& id);
  bool IsEnciphered() const { return fEnciphered; }
  bool IsCached() const { return fCached; }
  const ZoText& GetTitle() const { return fTitle; }
  const ZoText& GetAuthor() const { return fAuthor; }
  const ZoText& GetRevision() const { return fRevision; }
  const ZoText& GetComments() const { return fComments; }
  uint64_t GetSize() const { return fSize; }
  void AddSize(uint64_t bytes) { fSize += bytes; }

  // Class lookups (names compared ignoring case).
  const Class* FindClass(const ZoText& className) const;
  // The first class's name; out is left unchanged without classes.
  void GetFirstClassName(ZoText& out) const;
  size_t GetClassCount() const { return fClasses.size(); }
  const Class* GetClass(size_t index) const;

 private:
  int LoadPage(system::DataFile& file);
  // The deciphered text of a protected or run-only file after its marker;
  // empty when the key check fails, -510 when the digest differs.
  int ReadEnciphered(system::DataFile& file, bool runOnly, ZoData& plain);
  int ReadDocument(xml::dom1::Document* document, bool buildTrees, Request* request);
  int ReadProgram(xml::dom1::Element* root, xml::dom1::Document* document, Request* request);
  int ReadClasses(xml::dom1::Element* root, xml::dom1::Document* document, bool buildTrees,
                  Request* request);
  int ReadMethod(Class& owner, xml::dom1::Element* element, xml::dom1::Document* document,
                 xml::dom1::Element* actions, xml::dom1::Element* outputs,
                 xml::dom1::Element* dataSources, bool buildTrees, Request* request);

  // Keeps why the file has no actions and logs it with the file's path.
  void NoteLoadProblem(system::DataFile& file, const ZoText& problem);
  // Logs each block tag that an action's output opens and never closes,
  // once per load of the file.
  void WarnUnclosedBlocks(system::DataFile& file, bool page) const;

  uint32_t fVersion = 0;
  uint64_t fSize;
  ZoText fTitle;
  ZoText fAuthor;
  ZoText fRevision;
  ZoText fComments;
  bool fDebug = false;
  ZoText fLoadProblem;
  ZoText fUnknownActions;
  bool fEnciphered = false;
  bool fCached = true;
  const ActionRegistry& fActions;
  protect::KeySource* fKeys;
  int fKind;
  std::vector<std::unique_ptr<Class>> fClasses;
  std::unique_ptr<ErrorHandling> fErrorHandling;
  ActionTreePtr fTree;
};

// Builds the application document that stands for a template page: one
// result action whose output is the page. Null when the root element cannot
// be made. Line ends of the page become LF, as a parser would leave them.
std::unique_ptr<xml::dom1::Document> WrapPage(const char* page, size_t length);

}  // namespace quorvel::zaf
