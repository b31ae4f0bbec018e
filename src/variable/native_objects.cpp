/*
 * Supplies the default bridges through which document and mail variables free, copy, search and
 * parse their native objects. Objects handed out are plain owning pointers, which the receiver
 * gives back through the same bridge's Delete.
 */
#include "variable/native_objects.h"

#include <memory>
#include <new>

#include "email/email_entity.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/result_codes.h"

namespace quorvel::variable {

namespace {

class BuiltInDocuments : public DocumentBridge {
public:
  void Delete(xml::dom3::DOMDocument* document) override { delete document; }
  xml::dom3::DOMDocument* Search(xml::dom3::DOMDocument& document, const char* path,
                                 size_t length, int& status, std::string& message,
                                 bool isXPath) override {
    // release() gives up the smart pointer's ownership; otherwise the result would be destroyed on
    // return.
    return document.Search(path, length, status, message, isXPath).release();
  }
  xml::dom3::DOMDocument* Parse(const char* text, size_t length, int& status,
                                std::string& message) override {
    // Longer texts than an int can count are refused rather than cut.
    if (length > 0x7FFFFFFF) {
      // 2147483647 bytes still pass; one more would not fit the int cast below. Status and message
      // are set because the parser never runs.
      status = xml::dom3::kDomParseError;
      message = "The document text is too long.";
      return nullptr;
    }
    return xml::dom3::DOMDocument::Parse(text, static_cast<int>(length), status, message).release();
  }
};

class BuiltInEmail : public EmailBridge {
public:
  void Delete(email::EmailMessage* message) override { delete message; }
  email::EmailMessage* Copy(const email::EmailMessage& message) override {
    // Null when the memory for the message itself cannot be had, so callers must check.
    return new (std::nothrow) email::EmailMessage(message);
  }
};

}  // namespace

NativeObjects NativeObjects::BuiltIn() {
  // Stateless, so one of each serves every store.
  static BuiltInDocuments documents;
  static BuiltInEmail email;
  return NativeObjects{&documents, &email};
}

}  // namespace quorvel::variable
