#pragma once
// The table that maps a field name to the routine building its field from a
// value text, and the header patterns those routines use. Filled by
// InitializeParsers at the e-mail service's start and emptied at its stop;
// read-only (and so shared without a lock) in between.
#include <cstddef>

#include "email/email_header_field.h"
#include "email/email_mime_field.h"

namespace quorvel::email {

class EmailParser;

using HeaderFieldFactory = EmailHeaderField* (*)(EmailParser& parser, const ZoText& name,
                                                 const ZoText& value);

struct HeaderFieldFactoryEntry {
  ZoText name;
  HeaderFieldFactory factory = nullptr;
};

// Registers the address, Content-Type and Content-Disposition factories and
// compiles the header patterns; false when a pattern does not compile.
bool InitializeParsers();
bool TerminateParsers();

// The entry for a name (letter case ignored), or null.
const HeaderFieldFactoryEntry* FindHeaderFieldFactory(const ZoText& name);

// The field makers. Each returns a new field owned by the caller, or null
// when the value cannot be parsed.
EmailHeaderField* CreateTextField(EmailParser& parser, const ZoText& name, const ZoText& value);
EmailHeaderField* CreateAddressField(EmailParser& parser, const ZoText& name, const ZoText& value);
EmailHeaderField* CreateContentTypeField(EmailParser& parser, const ZoText& name,
                                         const ZoText& value);
EmailHeaderField* CreateContentDispositionField(EmailParser& parser, const ZoText& name,
                                                const ZoText& value);

// Adds the ";name=value" parameters found in text[0, length) to field
// (replacing the present ones unless append); returns how many were found.
int ParseParameters(EmailMimeField& field, const char* text, std::size_t length, bool append);

}  // namespace quorvel::email
