/*
 * Stores, copies and writes the header fields that carry parameters after their main value. A
 * derived field appends its own part first, then has the shared base append the parameters in
 * order, each as a quoted string or as percent-encoded bytes. Copying follows the same layers:
 * each Assign checks the class, calls the one beneath it and then copies its own members. Values
 * are checked when written, not when added, so a write can fail on a parameter that was accepted
 * earlier.
 */
#include "email/email_mime_field.h"

#include <cctype>
#include <cstring>
#include <string>

#include "email/header_words.h"
#include "email/wire_text.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

EmailMimeField::EmailMimeField(const char* fieldName) : EmailHeaderField(fieldName) {}

EmailMimeField::EmailMimeField(const EmailMimeField& other)
    : EmailHeaderField(other), parameters(other.parameters) {}

EmailMimeField::~EmailMimeField() = default;

EmailHeaderField& EmailMimeField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailHeaderField::Assign(other);
  parameters = static_cast<const EmailMimeField&>(other).parameters;
  return *this;
}

namespace {

// One parameter: a quoted string (its quotes and backslashes escaped) for
// printable US-ASCII, an RFC 2231 value for anything beyond it. Control
// bytes but the tab are refused: they would end the header line.
bool AppendParameter(ZoData& out, const ZoText& name, const ZoText& value) {
  const std::string text(value.GetTextEx(), value.GetSize());
  bool ascii = true;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The refusal comes before anything is appended, and the parameter is built in a local string,
    // so a bad value adds nothing to out.
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    if (u >= 0x80) ascii = false;
  }
  std::string written = ";";
  written.append(name.GetTextEx(), name.GetSize());
  if (ascii) {
    written += "=\"";
    for (char c : text) {
      // Without the backslash a quote inside the value would end the quoted string early: a"b is
      // written as "a\"b".
      if (c == '"' || c == '\\') written += '\\';
      written += c;
    }
    written += '"';
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    // Labelled as header texts are, so that a parameter and an encoded
    // word of the same bytes name the same character set.
    const bool utf8 = std::strcmp(CharsetOfText(text.data(), text.size()), "utf-8") == 0;
    written += utf8 ? "*=utf-8''" : "*=iso-8859-1''";
    for (char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      // strchr also matches a terminating NUL, but the first loop has already refused that byte.
      // The percent sign is left out of the set and so is encoded as %25; otherwise it would read
      // as the start of an escape.
      if (std::isalnum(u) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
        written += c;
      } else {
        written += '%';
        // High half first: byte 0xE9 gives index 14, then 9, so %E9.
        written += kHex[u >> 4];
        written += kHex[u & 15];
      }
    }
  }
  return AppendData(out, written.data(), written.size());
}

}  // namespace

bool EmailMimeField::WriteValue(ZoData& out, bool append) const {
  if (!append) ClearData(out);
  for (const auto& p : parameters) {
    // Stops at the first parameter that cannot be written; those before it stay in out.
    if (!AppendParameter(out, p.getName(), p.getValueText())) return false;
  }
  return true;
}

bool EmailMimeField::AddParameter(const char* parameterName, const char* parameterValue) {
  if (parameterName == nullptr || *parameterName == 0 || parameterValue == nullptr ||
      *parameterValue == 0)
    return false;
  // Control bytes are not looked for here: a value with a line break is stored and makes
  // WriteValue fail later.
  parameters.emplace_back(parameterName, parameterValue);
  return true;
}

const char* EmailMimeField::GetParameter(const char* parameterName) const {
  if (parameterName == nullptr || *parameterName == 0) return nullptr;
  for (const auto& p : parameters)
    if (_stricmp(p.getName().GetTextEx(), parameterName) == 0) return p.getValueText().GetTextEx();
  return nullptr;
}

void EmailMimeField::ClearParameters() { parameters.clear(); }

EmailContentTypeField::EmailContentTypeField(const char* fieldName) : EmailMimeField(fieldName) {}

EmailContentTypeField::EmailContentTypeField(const EmailContentTypeField& other)
    : EmailMimeField(other), type(other.type), subtype(other.subtype) {}

EmailContentTypeField::~EmailContentTypeField() = default;

EmailHeaderField& EmailContentTypeField::Assign(const EmailHeaderField& other) {
  // Must come before the cast below. For a field of another class nothing is copied, neither name
  // nor parameters.
  if (!SameClass(other) || &other == this) return *this;
  EmailMimeField::Assign(other);
  const auto& o = static_cast<const EmailContentTypeField&>(other);
  type = o.type;
  subtype = o.subtype;
  return *this;
}

// Never clears out, whatever append says, so the field name that WriteLine has put there stays.
// The base is called with true because false would erase the type and subtype just written. Type
// text, subtype plain and a charset of utf-8 give text/plain;charset="utf-8".
bool EmailContentTypeField::WriteValue(ZoData& out, bool /*append*/) const {
  return AppendData(out, type) && AppendData(out, "/", 1) && AppendData(out, subtype) &&
         EmailMimeField::WriteValue(out, true);
}

EmailHeaderField* EmailContentTypeField::Clone() const { return new EmailContentTypeField(*this); }

EmailContentDispositionField::EmailContentDispositionField(const char* fieldName)
    : EmailMimeField(fieldName) {}

EmailContentDispositionField::EmailContentDispositionField(
    const EmailContentDispositionField& other)
    : EmailMimeField(other), disposition(other.disposition) {}

EmailContentDispositionField::~EmailContentDispositionField() = default;

EmailHeaderField& EmailContentDispositionField::Assign(const EmailHeaderField& other) {
  if (!SameClass(other) || &other == this) return *this;
  EmailMimeField::Assign(other);
  disposition = static_cast<const EmailContentDispositionField&>(other).disposition;
  return *this;
}

// Works as the content type does: attachment with a filename of a.txt gives
// attachment;filename="a.txt".
bool EmailContentDispositionField::WriteValue(ZoData& out, bool /*append*/) const {
  return AppendData(out, disposition) && EmailMimeField::WriteValue(out, true);
}

EmailHeaderField* EmailContentDispositionField::Clone() const {
  return new EmailContentDispositionField(*this);
}

}  // namespace quorvel::email
