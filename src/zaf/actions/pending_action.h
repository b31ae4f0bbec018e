#pragma once
// Stands for an action whose class this build does not carry yet (database,
// object and service actions): the file loads with the action in its place,
// and running the action fails instead of being skipped.
#include "zaf/action.h"

namespace quorvel::zaf::actions {

class PendingAction {
 public:
  class Specification : public Action::Specification {
   public:
    explicit Specification(TypeCode code) : fCode(code) {}

    std::unique_ptr<Action::Specification> Clone() const override {
      return std::make_unique<Specification>(*this);
    }
    size_t GetObjectSize() const override { return sizeof(*this); }
    // The code of the kind it stands for.
    TypeCode GetTypeCode() const override { return fCode; }
    // A generator whose Execute fails with -101.
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    // Actions that the tree builder gives a container accept it.
    bool ValidateStructure(ActionFile& file) override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;

   private:
    TypeCode fCode;
  };
};

}  // namespace quorvel::zaf::actions
