#pragma once
// Runs its body once for each item of a collection that an object (held
// in a script variable) exposes through its handler, from a Start to a
// Stop position (1-based; empty: from the first, to the last). Each item
// is stored into the item variable before the body runs. The position
// lives in the generator, which the request keeps from one run of the
// loop to the next while a collection is open.
#include <cstdint>

#include "meta_object/handler.h"
#include "meta_object/info.h"
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class MetaObjectLoopAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeObjectLoop> {
   public:
    bool KeepsGenerator() const override { return true; }
    bool Equals(const Action::Specification& other) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    // The body while a collection is open; the parent after a Break or
    // when the loop is over.
    ActionNode* GetNextNode(ActionNode* previous, Request* request, bool& isReturn, ZoText& documentName,
                            ZoText& actionName) const override;
    // Wants the body container.
    bool ValidateStructure(ActionFile& file) override;
    bool IsLoop() const override { return true; }
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    const ZoText& GetObjectName() const { return fObjectName; }
    const ZoText& GetObjectScope() const { return fObjectScope; }
    const ZoText& GetItemName() const { return fItemName; }
    const ZoText& GetItemScope() const { return fItemScope; }
    const ZoText& GetStart() const { return fStart; }
    const ZoText& GetStop() const { return fStop; }

   private:
    ZoText fObjectName;
    ZoText fObjectScope;
    ZoText fItemName;
    ZoText fItemScope;
    ZoText fStart;
    ZoText fStop;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);
    ~Generator() override;

    // The base FetchResults leaves the result set empty.
    bool ProducesResults() const override { return true; }
    // Opens the collection unless it is open already.
    void Prepare() override;
    // Stores the next item (0: the body runs) or ends the loop.
    int Execute() override;
    void Describe(ZoText& out) const override;
    bool IsKept() const override { return fObject != nullptr; }
    // Closes the collection and gives the object back.
    int Restart() override;

   private:
    // The handler status recorded with the detail; the error number.
    int RecordStatus(int status, const char* detail) const;

    const Specification* fLoopSpecification;
    meta_object::context::CollectionContext fContext;
    int32_t fPosition = 0;
    int32_t fStart = 0;
    int32_t fStop = 0;
    int fSize = 0;
    meta_object::Handler* fObject = nullptr;
    // The handler opened the collection (a refused open is not closed).
    bool fOpen = false;
  };
};

}  // namespace quorvel::zaf::actions
