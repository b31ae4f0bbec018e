#pragma once
// Stand-ins for the native classes behind document, mail and object
// variables: the bridges count what they free, copy and parse.

#include <atomic>
#include <string>

#include "variable/native_objects.h"

namespace quorvel::variable::testing {

// The test objects are plain records reached through the forward-declared
// pointer types; only the fake bridges look inside them.
struct FakeObject {
  std::string text;
};

template <class T>
T* As(FakeObject* object) {
  return reinterpret_cast<T*>(object);
}
template <class T>
FakeObject* Fake(T* object) {
  return reinterpret_cast<FakeObject*>(object);
}

class FakeDocuments : public DocumentBridge {
public:
  void Delete(xml::dom3::DOMDocument* document) override {
    ++deleted;
    delete Fake(document);
  }
  xml::dom3::DOMDocument* Search(xml::dom3::DOMDocument& document, const char* path, size_t,
                                 int& status, std::string& message, bool isXPath) override {
    lastPath = path;
    lastIsXPath = isXPath;
    if (lastPath == "bad") {
      status = -903;
      message = "The specified element can not be found";
      return nullptr;
    }
    return As<xml::dom3::DOMDocument>(new FakeObject{Fake(&document)->text + "|" + lastPath});
  }
  xml::dom3::DOMDocument* Parse(const char* text, size_t, int& status, std::string&) override {
    if (text[0] != '<') {
      status = -902;
      return nullptr;
    }
    return As<xml::dom3::DOMDocument>(new FakeObject{text});
  }
  std::atomic<int> deleted{0};
  std::string lastPath;
  bool lastIsXPath = false;
};

class FakeEmail : public EmailBridge {
public:
  void Delete(email::EmailMessage* message) override {
    ++deleted;
    delete Fake(message);
  }
  email::EmailMessage* Copy(const email::EmailMessage& message) override {
    ++copies;
    return As<email::EmailMessage>(
        new FakeObject{reinterpret_cast<const FakeObject&>(message).text});
  }
  std::atomic<int> deleted{0};
  std::atomic<int> copies{0};
};

inline xml::dom3::DOMDocument* NewDocument(const char* text) {
  return As<xml::dom3::DOMDocument>(new FakeObject{text});
}
inline email::EmailMessage* NewMessage(const char* text) {
  return As<email::EmailMessage>(new FakeObject{text});
}

}  // namespace quorvel::variable::testing
