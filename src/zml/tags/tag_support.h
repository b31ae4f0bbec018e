#pragma once
// What the built-in tags share: the declaration of a tag class, attribute
// reading and substitution in the ways the tags use them, warnings, number
// readings, and the request's time limit (TimeLimit).

#include <cstddef>

#include "request/time_limit.h"
#include "string/zo_text.h"
#include "zml/tag.h"

namespace quorvel {
class CTagIterator;
class Request;
class TagRegistry;
}  // namespace quorvel

// Declares one stateless tag class with its evaluation.
#define QUORVEL_TAG_CLASS(Name)                                                              \
  class Name : public ::quorvel::zml::Tag {                                                  \
  public:                                                                                    \
    bool Evaluate(bool valuesOnly, ::quorvel::ZoText* out, ::quorvel::CTagIterator* it,      \
                  bool* htmlContext, ::quorvel::zml::SubstitutionFlags* flags, char* sqlState, \
                  ::quorvel::Request* request) override;                                     \
  }

// The head of a tag class's evaluation; parameters a tag does not use are
// allowed to stay unused.
#define QUORVEL_TAG_EVALUATE(Name)                                                              \
  bool Name::Evaluate([[maybe_unused]] bool valuesOnly, [[maybe_unused]] ::quorvel::ZoText* out, \
                      [[maybe_unused]] ::quorvel::CTagIterator* it,                             \
                      [[maybe_unused]] bool* htmlContext,                                       \
                      [[maybe_unused]] ::quorvel::zml::SubstitutionFlags* flags,                \
                      [[maybe_unused]] char* sqlState, [[maybe_unused]] ::quorvel::Request* request)

namespace quorvel::zml::tags {

// Reads an attribute by name, or by position (0: by name only), with one
// pair of enclosing quotes removed; false (out empty) when it is absent.
bool ReadAttribute(CTagIterator* it, const char* name, int position, ZoText& out);
// The same, then a second pair of quotes removed ("unquoted twice").
bool ReadAttributeTwice(CTagIterator* it, const char* name, int position, ZoText& out);

// Substitutes the metatags of an attribute value: whole text, HTML caller,
// render-as-text and SQL off; values-only as given.
void Substitute(Request* request, ZoText& text, bool valuesOnly = false);
// ReadAttribute, then Substitute.
void ReadSubstituted(Request* request, CTagIterator* it, const char* name, int position,
                     ZoText& out, bool valuesOnly = false);
// The same with the render-as-text flag set, so that variables that are no
// text come out rendered.
void SubstituteRendered(Request* request, ZoText& text, bool valuesOnly = false);

// Whether the current tag's name is the catalogue keyword of an ordinal.
bool TagIs(CTagIterator* it, int ordinal);
// The current tag's name as written.
const ZoText& TagName(CTagIterator* it);

// A warning line in the request's debug log (level 1, not forced).
void Warn(Request* request, const ZoText& line);

// The leading decimal number with an optional sign as atoi reads it.
long ReadInteger(const ZoText& text);
// The leading unsigned number as "%u" reads it; 0 without one.
unsigned long ReadUnsigned(const ZoText& text);

// Reads FORMAT, substitutes it and applies it to text with the label; no
// FORMAT leaves text as it is.
void ApplyFormatAttribute(Request* request, CTagIterator* it, ZoText& text, const char* label);

inline bool IsEmpty(const ZoText& text) { return text.GetUsableDataSize() == 0; }

}  // namespace quorvel::zml::tags
