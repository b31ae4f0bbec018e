#pragma once
// What the object actions share: the identity of the object they work on
// and the name under which the file reports its need of that object. They
// never run on a data source, not even inside a transaction.
#include "meta_object/identity.h"
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class MetaObjectAction {
 public:
  class Specification : public Action::Specification {
   public:
    Specification() = default;
    Specification(const Specification& other) = default;

    // Accepts only the absence of a data source.
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;

    // An object dependency {identity text, ObjectName} when both are set.
    bool CollectDependencies(TDependencySet& set) const override;
    int AddDependencies(TDependencyList& list) const override;

    const meta_object::Identity& GetIdentity() const { return fIdentity; }
    const ZoText& GetObjectName() const { return fObjectName; }

   protected:
    // Reads ObjectIdentity and ObjectName; never fails.
    void ReadObjectPart(xml::dom1::Element* action);
    // A new dependency holding its creation reference; null without one.
    TDependency* MakeDependency() const;

    meta_object::Identity fIdentity;
    ZoText fObjectName;
  };
};

}  // namespace quorvel::zaf::actions
