#pragma once
// The text that names an object: a handler type, "://", the handler's own
// data and attributes, as in ZCF://lib/cart.zcf?Class=Cart.
#include <memory>
#include <string>
#include <vector>

namespace quorvel::meta_object {

class Identity {
 public:
  class Attribute {
   public:
    Attribute(const std::string& attributeName, const std::string& attributeValue)
        : name(attributeName), value(attributeValue) {}
    virtual ~Attribute() = default;
    std::string name;
    std::string value;
  };

  Identity() = default;
  explicit Identity(const char* text) { SetIdentity(text); }
  // From its two parts, stored as given (neither trimmed nor searched for
  // "://", "?" or "="): the text is handler://handlerData, without
  // attributes.
  Identity(const char* handler, const char* handlerData);
  Identity(const Identity& other) { SetIdentity(other.text_); }
  Identity& operator=(const Identity& other) {
    if (this != &other) SetIdentity(other.text_);
    return *this;
  }
  virtual ~Identity() = default;

  // A null text clears and gives 0; otherwise as the std::string form.
  int SetIdentity(const char* text);
  // Clears, stores the text and parses it: 1 parsed, 0 without "://" (the
  // text stays, the identity is not valid). An empty text leaves it empty.
  int SetIdentity(const std::string& text);
  // Replace one part and rebuild the text; false for a text holding "://",
  // "?" or "=".
  bool SetHandler(const std::string& handler);
  bool SetHandlerData(const std::string& data);
  void Clear();
  bool IsValid() const { return !text_.empty() && !handler_.empty() && !handlerData_.empty(); }

  const std::string& GetIdentity() const { return text_; }
  const std::string& GetHandler() const { return handler_; }
  const std::string& GetHandlerData() const { return handlerData_; }
  // The text up to its first "?": the key of the introspection cache.
  const std::string& GetCore() const { return core_; }
  size_t GetAttributeCount() const { return attributes_.size(); }
  const Attribute* GetAttribute(size_t n) const { return n < attributes_.size() ? attributes_[n].get() : nullptr; }

  // The first attribute of that name (any case), or null.
  const Attribute* FindAttribute(const std::string& name) const;
  // Its value, or a shared empty text.
  const std::string& GetAttributeAsString(const std::string& name) const;
  const char* GetAttributeAsString(const char* name) const;
  // The text without the attributes that carry credentials (Username,
  // Password, Domain, any case): what may be kept, shown and logged.
  std::string WithoutCredentials() const;

 private:
  int ParseIdentity();
  void Rebuild();

  std::string text_;
  std::string handler_;
  std::string handlerData_;
  std::string core_;
  std::vector<std::unique_ptr<Attribute>> attributes_;
};

}  // namespace quorvel::meta_object
