#pragma once
// Turns mail text into the message model: a whole message, a header block
// alone, or one field from a name and a value. The text comes from memory
// or straight from a mail server's socket through a TextBuffer.
#include <list>

#include "email/email_entity.h"
#include "email/text_buffer.h"

namespace quorvel::email {

class EmailParser {
 public:
  EmailParser();
  ~EmailParser();
  EmailParser(const EmailParser&) = delete;
  EmailParser& operator=(const EmailParser&) = delete;

  // Parses into into, or into a new EmailMessage when into is null. Null on
  // failure: a message made here is deleted, a given one keeps what the
  // parse built.
  EmailEntity* ParseMessage(const ZoText& text, EmailEntity* into);
  EmailEntity* ParseMessageFrom(TextBuffer& source, EmailEntity* into);
  // Adds the fields of a header block held as text.
  bool ParseHeader(const ZoText& text, EmailHeader& header);
  // A new field of the class the name selects, owned by the caller; null
  // when the value does not parse, or when name or value would break the
  // header line (outside input must not add fields of its own).
  EmailHeaderField* CreateHeaderField(const ZoText& name, const ZoText& value);

  // Set when the input ended or a closing delimiter was seen.
  bool ended = false;
  // The last line starting with "--" that ended a body read.
  ZoText currentLine;
  // The boundaries of the multiparts being parsed, innermost first.
  std::list<ZoText> boundaries;

 private:
  EmailHeaderField* BuildField(const ZoText& name, const ZoText& value);
  bool ParseHeaderBlock(TextBuffer& source, EmailHeader& header);
  bool ParseEntity(TextBuffer& source, EmailEntity& entity);
  bool ParseSinglePart(TextBuffer& source, EmailEntity& entity);
  bool ParseEmbeddedMessage(TextBuffer& source, EmailEntity& entity);
  bool ParseMultipart(TextBuffer& source, EmailEntity& entity);
  // Reads lines into out up to the end of the input or a line of a boundary
  // on the stack; found tells whether it was a delimiter of the innermost.
  bool ReadPartBody(TextBuffer& source, ZoText& out, bool& found);
  // "--" boundary at the line's start (letter case counts); sets ended for
  // the closing delimiter.
  bool IsBoundaryLine(const ZoText& line, const ZoText& boundary);
};

}  // namespace quorvel::email
