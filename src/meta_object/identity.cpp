#include "meta_object/identity.h"

#include "string/ascii_compare.h"

namespace quorvel::meta_object {

namespace {

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // A text of blanks only has to leave here, since substr at npos would throw.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool IsPlainPart(const std::string& text) {
  // A separator inside a part would move the boundaries when Rebuild parses the text again: data
  // "x?y=1" would turn into data "x" and an attribute y.
  return text.find("://") == std::string::npos && text.find_first_of("?=") == std::string::npos;
}

}  // namespace

int Identity::SetIdentity(const char* text) {
  if (text == nullptr) {
    Clear();
    return 0;
  }
  return SetIdentity(std::string(text));
}

int Identity::SetIdentity(const std::string& text) {
  // The text may be our own.
  const std::string copy(text);
  Clear();
  if (copy.empty()) return 0;
  text_ = copy;
  return ParseIdentity();
}

void Identity::Clear() {
  text_.clear();
  handler_.clear();
  handlerData_.clear();
  core_.clear();
  attributes_.clear();
}

int Identity::ParseIdentity() {
  const size_t separator = text_.find("://");
  if (separator == std::string::npos) return 0;
  core_ = text_.substr(0, text_.find('?'));
  handler_ = text_.substr(0, separator);
  const std::string rest = text_.substr(separator + 3);
  const size_t question = rest.find('?');
  if (question == std::string::npos) {
    handlerData_ = rest;
    return 1;
  }
  handlerData_ = rest.substr(0, question);
  size_t start = question + 1;
  while (start <= rest.size()) {
    size_t end = rest.find('?', start);
    if (end == std::string::npos) end = rest.size();
    const std::string piece = rest.substr(start, end - start);
    const size_t equals = piece.find('=');
    // The first equals sign divides the piece, so "a=b=c" gives the value "b=c". Pieces without
    // one, or with a blank name, are dropped and are also absent after a Rebuild.
    if (equals != std::string::npos) {
      const std::string name = Trimmed(piece.substr(0, equals));
      if (!name.empty()) attributes_.push_back(std::make_unique<Attribute>(name, Trimmed(piece.substr(equals + 1))));
    }
    start = end + 1;
  }
  return 1;
}

void Identity::Rebuild() {
  std::string text = handler_ + "://" + handlerData_;
  for (const auto& attribute : attributes_) text += "?" + attribute->name + "=" + attribute->value;
  SetIdentity(text);
}

bool Identity::SetHandler(const std::string& handler) {
  if (!IsPlainPart(handler)) return false;
  handler_ = handler;
  Rebuild();
  return true;
}

bool Identity::SetHandlerData(const std::string& data) {
  if (!IsPlainPart(data)) return false;
  handlerData_ = data;
  Rebuild();
  return true;
}

const Identity::Attribute* Identity::FindAttribute(const std::string& name) const {
  for (const auto& attribute : attributes_) {
    if (_stricmp(attribute->name.c_str(), name.c_str()) == 0) return attribute.get();
  }
  return nullptr;
}

const std::string& Identity::GetAttributeAsString(const std::string& name) const {
  const Attribute* attribute = FindAttribute(name);
  // The shared empty text outlives the call, so the reference stays usable. An absent attribute
  // looks like an empty one here; FindAttribute tells them apart.
  return attribute ? attribute->value : EmptyText();
}

const char* Identity::GetAttributeAsString(const char* name) const {
  return GetAttributeAsString(std::string(name ? name : "")).c_str();
}

std::string Identity::WithoutCredentials() const {
  std::string text = handler_ + "://" + handlerData_;
  for (const auto& attribute : attributes_) {
    const char* name = attribute->name.c_str();
    if (_stricmp(name, "Username") == 0 || _stricmp(name, "Password") == 0 || _stricmp(name, "Domain") == 0) continue;
    text += "?" + attribute->name + "=" + attribute->value;
  }
  return text;
}

}  // namespace quorvel::meta_object
