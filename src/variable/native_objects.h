#pragma once
// The native classes that document and mail variables hold belong to other
// subsystems. The variables see them only as forward-declared types and
// reach their few operations through these bridges, which have built-in
// forms over their layers. Start-up hands the bridges to the variable store
// service, which passes them to its stores and they to each document and
// mail variable. Object variables call their handler objects directly.

#include <cstddef>
#include <string>

namespace quorvel::xml::dom3 {
class DOMDocument;
}
namespace quorvel::email {
class EmailMessage;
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

// The two bridges, not owned: they outlive every store and variable that
// holds them.
struct NativeObjects {
  DocumentBridge* documents = nullptr;
  EmailBridge* email = nullptr;

  // The bridges over the document and mail layers themselves.
  static NativeObjects BuiltIn();
};

}  // namespace quorvel::variable
