#pragma once
// What the resource service and the results generator need of application
// files and their actions. The application-file object derives from
// ApplicationFile and is made by an ApplicationFileFactory; without a
// factory no application file can be made, so none is loaded.
#include <cstdint>
#include <memory>

#include "string/zo_text.h"

namespace quorvel::system {
class DataFile;
}
namespace quorvel::zaf {
class ActionNode;
}

namespace quorvel {

class ParsedTextForm;
class ServiceRequest;

// Kinds of application-file objects.
inline constexpr int kPlainApplicationFile = 0;
inline constexpr int kApplicationFile = 1;
inline constexpr int kClassFile = 2;

// Error handling of a file or an action.
struct ErrorHandling {
  enum Kind : int { kNotSet = 0, kShowText = 1, kGoToAction = 2, kShowNothing = 3 };
  int kind = kNotSet;
  ZoText text;
};

class ApplicationFile {
 public:
  // A format version that the resource service refuses.
  static constexpr std::uint32_t kRefusedVersion = 0x01000001;

  virtual ~ApplicationFile() = default;
  // Reads the file's XML into the action tree: 0, -6 without data, -510
  // when the structure is corrupt, other negative catalogue codes.
  virtual int Read(system::DataFile& file, ServiceRequest* request, bool flag1, bool flag2) = 0;
  virtual std::uint64_t GetSizeFigure() const = 0;
  virtual std::uint32_t GetVersionCode() const = 0;
  virtual bool IsCacheable() const = 0;
  virtual int GetKind() const = 0;
  virtual const ErrorHandling& GetErrorHandling() const = 0;
  // Deletes the current tree and installs root (null: an empty tree).
  virtual void SetActionTree(zaf::ActionNode* root) = 0;
  // The action of that name; null when there is none.
  virtual zaf::ActionNode* FindAction(const ZoText& name) const = 0;
};

class ActionSpecification {
 public:
  virtual ~ActionSpecification() = default;
  virtual const ErrorHandling& GetErrorHandling() const = 0;
  virtual void GetErrorOutput(ZoText& out) const = 0;
  // The parsed form of the action's output text; null when there is none
  // (yet).
  virtual const ParsedTextForm* GetParsedOutput() const { return nullptr; }
};

// Makes the application-file objects that the resource service reads files
// into; the layer that implements application files provides it and the
// server's start-up hands it to the resource service.
class ApplicationFileFactory {
 public:
  virtual ~ApplicationFileFactory() = default;
  // A new empty application-file object of the kind; null when none can be made.
  virtual std::shared_ptr<ApplicationFile> Create(int kind) = 0;
};

}  // namespace quorvel
