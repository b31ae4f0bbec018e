/*
 * Parses mail text by recursive descent: a header block first, then a body whose kind the
 * Content-Type field decides. A multipart pushes its boundary on a stack and parses each part as
 * an entity of its own, which may nest further multiparts or messages. Body reads stop at a line
 * matching a stacked boundary and leave it in currentLine, while ended tells of a closing
 * delimiter or the end of input. Each multipart level looks at these two after a part to choose
 * between another part, its epilogue and a return to the level above.
 */
#include "email/email_parser.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "email/email_body_multipart.h"
#include "email/email_body_text.h"
#include "email/email_field_factory.h"
#include "email/wire_text.h"
#include "string/ascii_compare.h"

namespace quorvel::email {

namespace {

constexpr unsigned kBufferSize = 4096;

bool StartsWithLineEnd(const ZoText& line) {
  return line.GetSize() >= 2 && line.GetTextEx()[0] == '\r' && line.GetTextEx()[1] == '\n';
}

bool StartsWithHyphens(const char* p, std::size_t n) { return n >= 2 && p[0] == '-' && p[1] == '-'; }

// The CR LF before a delimiter line belongs to the delimiter (the writer
// puts it back), so a parsed and rewritten message keeps its bodies.
void DropLineEndBeforeDelimiter(ZoText& text, std::size_t end) {
  // For "Hi", CR LF and then a delimiter line, end arrives as 4 and becomes 2, which leaves "Hi".
  // With an empty body end is 0 and only the delimiter is cut off.
  if (end >= 2 && text.GetTextEx()[end - 2] == '\r' && text.GetTextEx()[end - 1] == '\n') end -= 2;
  text.SetUsableDataSize(end);
}

// Pops the boundary pushed by a multipart on every way out.
class BoundaryScope {
 public:
  BoundaryScope(std::list<ZoText>& stack, const char* boundary) : stack_(stack) {
    // The front is the innermost boundary, which ReadPartBody tests first. Scopes nest strictly,
    // so the pop in the destructor removes this same entry.
    stack_.push_front(ZoText(boundary));
  }
  ~BoundaryScope() { stack_.pop_front(); }
  BoundaryScope(const BoundaryScope&) = delete;
  BoundaryScope& operator=(const BoundaryScope&) = delete;

 private:
  std::list<ZoText>& stack_;
};

}  // namespace

EmailParser::EmailParser() = default;

EmailParser::~EmailParser() = default;

EmailEntity* EmailParser::ParseMessage(const ZoText& text, EmailEntity* into) {
  // The buffer takes a 32-bit length; a longer text would be cut short by the cast.
  if (text.GetSize() >= UINT32_MAX) return nullptr;
  MemoryTextBuffer source(text.GetTextEx(), static_cast<std::uint32_t>(text.GetSize()),
                          kBufferSize);
  return ParseMessageFrom(source, into);
}

EmailEntity* EmailParser::ParseMessageFrom(TextBuffer& source, EmailEntity* into) {
  std::unique_ptr<EmailMessage> created;
  EmailEntity* target = into;
  if (target == nullptr) {
    created = std::make_unique<EmailMessage>();
    target = created.get();
  }
  // On failure the unique_ptr deletes a message made here; a message given by the caller is left
  // alone.
  if (!ParseEntity(source, *target)) return nullptr;
  (void)created.release();
  return target;
}

bool EmailParser::ParseHeader(const ZoText& text, EmailHeader& header) {
  if (text.GetSize() >= UINT32_MAX) return false;
  MemoryTextBuffer source(text.GetTextEx(), static_cast<std::uint32_t>(text.GetSize()),
                          kBufferSize);
  return ParseHeaderBlock(source, header);
}

EmailHeaderField* EmailParser::BuildField(const ZoText& name, const ZoText& value) {
  // A name listed with a null factory yields no field, which fails the header being parsed; a name
  // that is not listed becomes a text field.
  if (const HeaderFieldFactoryEntry* entry = FindHeaderFieldFactory(name))
    return entry->factory != nullptr ? entry->factory(*this, name, value) : nullptr;
  return CreateTextField(*this, name, value);
}

EmailHeaderField* EmailParser::CreateHeaderField(const ZoText& name, const ZoText& value) {
  if (!IsSafeFieldName(name) || !IsSafeHeaderValue(value.GetTextEx(), value.GetSize()))
    return nullptr;
  return BuildField(name, value);
}

bool EmailParser::ParseHeaderBlock(TextBuffer& source, EmailHeader& header) {
  ZoText line;
  for (;;) {
    unsigned count = 0;
    // A failed read is a failed parse, never a complete header.
    if (!source.ReadLine(line, true, &count)) return false;
    if (count == 0) {
      // The header needs its empty line: input that ends before it is a failure, though fields
      // already added stay in header.
      ended = true;
      return false;
    }
    if (StartsWithLineEnd(line)) return true;
    // Whether a field is complete shows only in the next line's first character. On a fold the
    // line is kept, and the next read appends to it.
    char next = 0;
    if (!source.PeekChar(next)) return false;
    if (next == ' ' || next == '\t' || next == 0) continue;  // folded: the field goes on
    const char* p = line.GetTextEx();
    const std::size_t size = line.GetSize();
    const auto* colon = static_cast<const char*>(std::memchr(p, ':', size));
    if (colon == nullptr) continue;
    const std::size_t nameLength = static_cast<std::size_t>(colon - p);
    std::size_t valueEnd = size;
    // In "Subject: Hi" with CR LF the size is 13 and the colon is at 7, so the value runs from 8
    // to 11: " Hi", its leading space included.
    if (size >= 2 && p[size - 2] == '\r' && p[size - 1] == '\n') valueEnd -= 2;
    const std::size_t valueStart = nameLength + 1;
    const ZoText name = BytesToText(p, nameLength);
    const ZoText value =
        BytesToText(p + valueStart, valueEnd > valueStart ? valueEnd - valueStart : 0);
    EmailHeaderField* field = BuildField(name, value);
    if (field == nullptr) return false;
    header.AddField(field);
    line.Clear();
  }
}

bool EmailParser::ParseEntity(TextBuffer& source, EmailEntity& entity) {
  if (!ParseHeaderBlock(source, entity.header)) return false;
  // A missing field or one of another class gives null, and the entity is then read as a single
  // part.
  const auto* type = dynamic_cast<const EmailContentTypeField*>(entity.header.GetField("Content-Type"));
  if (type != nullptr && type->type == "multipart") return ParseMultipart(source, entity);
  if (type != nullptr && type->type == "message") return ParseEmbeddedMessage(source, entity);
  return ParseSinglePart(source, entity);
}

bool EmailParser::ParseSinglePart(TextBuffer& source, EmailEntity& entity) {
  auto* body = static_cast<EmailBodyText*>(entity.SetBody(new EmailBodyText));
  // Inside a multipart the text must stop at a delimiter; at the top level it runs to the end of
  // the input.
  if (!boundaries.empty()) {
    bool found = false;
    return ReadPartBody(source, body->text, found);
  }
  for (;;) {
    unsigned count = 0;
    if (!source.ReadLine(body->text, true, &count)) return false;
    if (count == 0) {
      ended = true;
      return true;
    }
  }
}

bool EmailParser::ParseEmbeddedMessage(TextBuffer& source, EmailEntity& entity) {
  // The message is attached before it is parsed, so it is never created by ParseMessageFrom. The
  // boundary stack stays in force, and an enclosing delimiter ends the embedded message too.
  auto* message = static_cast<EmailMessage*>(entity.SetBody(new EmailMessage));
  return ParseMessageFrom(source, message) != nullptr;
}

bool EmailParser::ParseMultipart(TextBuffer& source, EmailEntity& entity) {
  const auto* type = dynamic_cast<const EmailMimeField*>(entity.header.GetField("Content-Type"));
  const char* boundaryText = type != nullptr ? type->GetParameter("boundary") : nullptr;
  if (boundaryText == nullptr || *boundaryText == 0) return false;
  auto* body = static_cast<EmailBodyMultipart*>(entity.SetBody(new EmailBodyMultipart));
  BoundaryScope scope(boundaries, boundaryText);
  const ZoText boundary(boundaryText);

  bool found = false;
  if (!ReadPartBody(source, body->preamble, found)) return false;
  // No delimiter of this multipart came before the input or an enclosing part ended, so there are
  // no parts, which is not an error.
  if (!found) return true;

  bool ok = true;
  for (;;) {
    if (ended) break;
    auto part = std::make_unique<EmailEntity>();
    if (!ParseEntity(source, *part)) {
      // The failed part is dropped, and the parts before it stay. Reading still goes on into the
      // epilogue before false is returned.
      ok = false;
      break;
    }
    body->AddPart(part.release());
    if (ended) break;
    if (currentLine.GetSize() == 0) continue;
    // Called for its side effect too: after a nested multipart has stopped at this level's line,
    // it sets ended if that line is the closing one.
    if (IsBoundaryLine(currentLine, boundary)) continue;
    return ok;  // the part ended at an enclosing boundary: no epilogue here
  }
  if (!ReadPartBody(source, body->epilogue, found)) ok = false;
  return ok;
}

bool EmailParser::ReadPartBody(TextBuffer& source, ZoText& out, bool& found) {
  found = false;
  ended = false;
  out.Clear();
  // front() below needs at least one boundary.
  if (boundaries.empty()) return false;
  for (;;) {
    // Read straight into out; a delimiter line is cut off again.
    const std::size_t start = out.GetSize();
    unsigned count = 0;
    if (!source.ReadLine(out, true, &count)) return false;
    if (count == 0) {
      ended = true;
      return true;
    }
    // Taken after the read, since out may have moved while growing.
    const char* line = out.GetTextEx() + start;
    if (!StartsWithHyphens(line, count)) continue;
    currentLine = BytesToText(line, count);
    // The innermost goes first because only a prefix is compared: with "a" outside and "ab"
    // inside, "--ab" would match both.
    if (IsBoundaryLine(currentLine, boundaries.front())) {
      found = true;
      DropLineEndBeforeDelimiter(out, start);
      return true;
    }
    for (const ZoText& b : boundaries) {
      // count is at least 2 here, so the subtraction cannot wrap.
      if (count - 2 >= b.GetSize() && _strnicmp(line + 2, b.GetTextEx(), b.GetSize()) == 0) {
        DropLineEndBeforeDelimiter(out, start);
        return true;  // an enclosing multipart's line: it stays in currentLine
      }
    }
    currentLine.Clear();
  }
}

bool EmailParser::IsBoundaryLine(const ZoText& line, const ZoText& boundary) {
  ended = false;
  const std::size_t b = boundary.GetSize();
  const std::size_t n = line.GetSize();
  const char* p = line.GetTextEx();
  if (b == 0 || n < b + 2 || !StartsWithHyphens(p, n)) return false;
  if (std::memcmp(p + 2, boundary.GetTextEx(), b) != 0) return false;
  // For the boundary "abc" the closing line "--abc--" has its last hyphens at 5 and 6, so 7 bytes
  // are needed; "--abc" alone only separates parts.
  if (n >= b + 4 && p[b + 2] == '-' && p[b + 3] == '-') ended = true;
  return true;
}

}  // namespace quorvel::email
