/*
 * Turns the Cookie and AssignItem children of an action element into one text of @ASSIGN tags.
 * ReadElement collects the items, BuildAssignmentText writes a tag for each named one with
 * QuoteForTag quoting name and value, and the text goes into fResultsOutput before the base reader
 * runs. No variable is set here; that happens when the text is evaluated. Items added after the
 * read do not reach fResultsOutput unless the text is built again.
 */
#include "zaf/actions/assign_action.h"

#include <cstring>

#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;

namespace {

// Longer text is cut silently: with a limit of 255, 300 characters become the first 255, while
// exactly 255 stay whole.
void ReadLimited(Element* parent, const char* name, size_t limit, ZoText& out) {
  xml::dom1::GetChildElementText(parent, name, out);
  if (out.GetUsableDataSize() > limit) out.Truncate(0, limit);
}

bool IsQuoteChar(char c) { return c == '\'' || c == '"'; }

// Two characters are the minimum, so that a lone quote is not taken for both ends of a pair. The
// two ends must also be the same kind of quote.
bool IsQuotedText(const ZoText& text) {
  const size_t n = text.GetUsableDataSize();
  const char* s = text.GetTextEx();
  return n >= 2 && IsQuoteChar(s[0]) && s[0] == s[n - 1];
}

// Apostrophes and double quotes written as the tags that stand for them.
void EscapeQuotes(const char* s, size_t n, ZoText& out) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '\'') {
      out += "<@SQ>";
    } else if (s[i] == '"') {
      out += "<@DQ>";
    } else {
      out.Append(s + i, 1);
    }
  }
}

}  // namespace

// Strips one outer pair of quotes before adding its own, so text that arrives quoted is not quoted
// twice: a"b and 'a"b' both become 'a<@DQ>b'.
void QuoteForTag(const ZoText& text, ZoText& out) {
  if (text.GetUsableDataSize() == 0) {
    out = "''";
    return;
  }
  ZoText inner(text);
  if (IsQuotedText(inner)) inner.Truncate(1, inner.GetUsableDataSize() - 2);

  ZoText result("'");
  const char* s = inner.GetTextEx();
  const size_t n = inner.GetUsableDataSize();
  const bool hasTag = std::strstr(s, "<@") || std::strstr(s, "</@") || std::strstr(s, "@@");
  // Text holding a metatag or @@ is copied as it stands, because escaping would also rewrite the
  // quotes around the tag's own attributes.
  if (hasTag) {
    result += inner;
  } else if (IsQuotedText(inner)) {
    // A second pair left after the first strip is kept and only the text between is escaped, so
    // "'x'" becomes ''x''.
    result.Append(s, 1);
    EscapeQuotes(s + 1, n - 2, result);
    result.Append(s + n - 1, 1);
  } else {
    EscapeQuotes(s, n, result);
  }
  result += "'";
  out = result;
}

AssignAction::Specification::Specification(const Specification& other) : SpecificationOf(other) {
  // The items are held by unique_ptr, so each is cloned and the two specifications share none.
  for (const auto& item : other.fItems) fItems.push_back(std::make_unique<Item>(*item));
}

bool AssignAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* assign = dynamic_cast<const Specification*>(&other);
  if (!assign || fItems.size() != assign->fItems.size()) return false;
  // Items are compared by position: the same items in another order are not equal.
  for (size_t i = 0; i < fItems.size(); ++i) {
    const Item& a = *fItems[i];
    const Item& b = *assign->fItems[i];
    if (!SameText(a.name, b.name) || !SameText(a.value, b.value) || !SameText(a.scope, b.scope)) {
      return false;
    }
    if (a.scope == "cookie") {
      if (!SameText(a.expiry, b.expiry) || !SameText(a.path, b.path) || !SameText(a.domain, b.domain) ||
          a.secure != b.secure) {
        return false;
      }
    }
  }
  return true;
}

void AssignAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[Assign Action] ";
  detail.Clear();
}

void AssignAction::Specification::BuildAssignmentText(ZoText& out) const {
  ZoText text;
  for (const auto& item : fItems) {
    if (item->name.GetUsableDataSize() == 0) continue;
    ZoText name;
    ZoText value;
    QuoteForTag(item->name, name);
    QuoteForTag(item->value, value);
    // The Default scope takes the short positional form, as in <@ASSIGN 'x' '5'>; other scopes
    // name each attribute.
    if (SameText(item->scope, "Default")) {
      text += "<@ASSIGN ";
      text += name;
      text += " ";
      text += value;
      text += ">";
      continue;
    }
    text += "<@ASSIGN SCOPE=";
    text += item->scope;
    text += " NAME=";
    text += name;
    text += " VALUE=";
    text += value;
    if (SameText(item->scope, "Cookie")) {
      text += " ";
      if (item->expiry.GetUsableDataSize() > 0) {
        // Expiry is in minutes but the tag adds seconds to the current time, so 30 gives +1800. An
        // empty expiry writes no EXPIRES.
        const long seconds = static_cast<long>(static_cast<int>(item->expiry.GetTextAsULong())) * 60;
        text.AppendFormat(
            " EXPIRES=\"<@TOGMT <@SECSTOTS <@CALC EXPR=\"<@TSTOSECS <@CURRENTTIMESTAMP>>+%ld\" >> "
            "FORMAT=datetime:http>\"",
            seconds);
      }
      if (item->domain.GetUsableDataSize() > 0) text.AppendFormat(" DOMAIN=\"%s\" ", item->domain.GetTextEx());
      text.AppendFormat(" PATH=\"%s\" ", item->path.GetTextEx());
      text.AppendFormat(" SECURE=\"%s\" ", item->secure ? "yes" : "no");
    }
    text += ">";
  }
  out = text;
}

int AssignAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                             Element* dataSources, const Action::NameMangler& mangler) {
  if (!action) return kErrBadFormat;
  fItems.clear();
  // A single pass over all children keeps cookies and plain items in document order, which becomes
  // the order of the tags.
  xml::dom1::ElementIterator children(action, "*");
  for (Element* child = children.First(); child; child = children.Next()) {
    const bool cookie = child->isNamed("Cookie");
    if (!cookie && !child->isNamed("AssignItem")) continue;
    auto item = std::make_unique<Item>();
    ReadLimited(child, "Name", 255, item->name);
    xml::dom1::GetChildElementText(child, "Value", item->value);
    if (cookie) {
      item->scope = "Cookie";
      ReadLimited(child, "Expiry", 127, item->expiry);
      ReadLimited(child, "Path", 255, item->path);
      ReadLimited(child, "Domain", 255, item->domain);
      item->secure = child->getAttribute("Secure", "True");
    } else {
      ReadLimited(child, "Scope", 127, item->scope);
    }
    fItems.push_back(std::move(item));
  }
  BuildAssignmentText(fResultsOutput);
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

}  // namespace quorvel::zaf::actions
