#pragma once
// The native classes that document, mail and object variables hold belong to
// other subsystems. The variables see them only as forward-declared types and
// reach their few operations through these bridges. Documents and mail
// messages have built-in bridges over their layers; the object model installs
// its own at start-up. Without an object bridge, object variables take no
// references and only forget their object on release.

#include <cstddef>
#include <string>

namespace quorvel::xml::dom3 {
class DOMDocument;
}
namespace quorvel::email {
class EmailMessage;
}
namespace quorvel::meta_object {
class Handler;
}

namespace quorvel::variable {

class Variable;

class DocumentBridge {
public:
  virtual ~DocumentBridge() = default;
  virtual void Delete(xml::dom3::DOMDocument* document) = 0;
  // A new document made of the nodes that path selects (XPath when isXPath,
  // else XPointer), or a deep copy for an empty path; null with status and
  // message on failure.
  virtual xml::dom3::DOMDocument* Search(xml::dom3::DOMDocument& document, const char* path,
                                         size_t length, int& status, std::string& message,
                                         bool isXPath) = 0;
  // A new document parsed from text; null with status and message on failure.
  virtual xml::dom3::DOMDocument* Parse(const char* text, size_t length, int& status,
                                        std::string& message) = 0;
};

class EmailBridge {
public:
  virtual ~EmailBridge() = default;
  virtual void Delete(email::EmailMessage* message) = 0;
  // An independent copy; null when it cannot be made.
  virtual email::EmailMessage* Copy(const email::EmailMessage& message) = 0;
};

class ObjectBridge {
public:
  virtual ~ObjectBridge() = default;
  virtual void AddRef(meta_object::Handler* object) = 0;
  virtual void Release(meta_object::Handler* object) = 0;
  // The object service's release operation that object variables get as
  // their release callback.
  virtual void OnObjectVariableReleased(Variable* variable) = 0;
};

// Not owned; null puts back the built-in bridge (none for objects). Install
// before the workers start.
void SetDocumentBridge(DocumentBridge* bridge);
void SetEmailBridge(EmailBridge* bridge);
void SetObjectBridge(ObjectBridge* bridge);
DocumentBridge* GetDocumentBridge();
EmailBridge* GetEmailBridge();
ObjectBridge* GetObjectBridge();

// The release callback of object variables: hands the variable to the
// installed object bridge.
void ReleaseObjectVariable(Variable* variable);

}  // namespace quorvel::variable
