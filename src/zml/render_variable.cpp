/*
 * Turns a stored variable into the text that stands in for its tag, choosing the form by the
 * variable's kind. RenderVariable looks the variable up through the request's variable service,
 * hands arrays and documents to their own helpers and releases the variable at the end. The array
 * helper collects its markup from variables and tag attributes, while the document helper reads
 * its path from the reference text already in the output. Output and input therefore share one
 * buffer for documents, and the path must be taken before that buffer is cleared.
 */
#include "zml/render_variable.h"

#include <cstdio>
#include <cstdint>
#include <exception>
#include <string>

#include "request/request.h"
#include "variable/array.h"
#include "variable/instance_variable.h"
#include "variable/scalar.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "xml/dom3/dom_document.h"
#include "xml/dom3/result_codes.h"
#include "zml/keywords.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"

namespace quorvel {

namespace {

// One piece of the array markup: the variable of that name, replaced by the
// tag's attribute of that name, then substituted.
void Markup(Request& request, VariableStoreService& service, CTagIterator& it, const char* name,
            ZoText& out) {
  out.Clear();
  service.GetVariableText(&request, ZoText(name), ZoText(), out);
  it.GetAttribute(name, 0, out, true);
  // All flags are false, so tags inside the markup are not SQL-escaped even when the array stands
  // in an SQL statement; their own ENCODING still applies.
  SubstituteMetaTags(&request, out, kWholeText, false, false, false, false);
}

bool RenderArray(Request& request, VariableStoreService& service, CTagIterator& it,
                 const variable::Array& array, ZoText& out, bool* htmlContext) {
  ZoText rowPrefix, rowSuffix, rowSeparator, cellPrefix, cellSuffix, cellSeparator;
  Markup(request, service, it, "RPREFIX", rowPrefix);
  Markup(request, service, it, "RSUFFIX", rowSuffix);
  Markup(request, service, it, "RSEP", rowSeparator);
  Markup(request, service, it, "CPREFIX", cellPrefix);
  Markup(request, service, it, "CSUFFIX", cellSuffix);
  Markup(request, service, it, "CSEP", cellSeparator);
  ZoText rendered;
  // Substitution inside Markup restores the request's encoding after each nested tag, so the cells
  // still get the code of the tag being evaluated.
  if (array.ToDelimited(rendered, rowPrefix.GetTextEx(), rowSuffix.GetTextEx(),
                        rowSeparator.GetTextEx(), cellPrefix.GetTextEx(), cellSuffix.GetTextEx(),
                        cellSeparator.GetTextEx(), request.GetCurrentEncoding())) {
    out.Clear();
    // An array that renders to nothing gives empty text, without the outer prefix and suffix.
    if (rendered.GetUsableDataSize() != 0) {
      ZoText prefix, suffix;
      Markup(request, service, it, "APREFIX", prefix);
      Markup(request, service, it, "ASUFFIX", suffix);
      out = prefix;
      out += rendered;
      out += suffix;
    }
  }
  // Cells are encoded one by one; the markup around them stays as it is.
  request.SetResultEncoded(true);
  if (htmlContext != nullptr) *htmlContext = false;
  return true;
}

bool RenderDocument(Request& request, const variable::DOMVariable& variable, ZoText& out) {
  xml::dom3::DOMDocument* document = variable.GetDocument();
  if (document == nullptr) return false;
  ZoText path;
  bool isXPath = false;
  CTagIterator reference(&out);
  if (reference.FindTag(ZoText(zml::keywords::ReferenceTagName()))) {
    // XPTH wins over XPTR and alone sets isXPath. With XPTH="/a/b" the path is /a/b and isXPath is
    // true; with neither attribute the path stays empty.
    if (reference.GetAttribute("XPTH", 0, path, true)) {
      isXPath = true;
    } else if (!reference.GetAttribute("XPTR", 0, path, true)) {
      path.Clear();
    }
  }
  // Safe to clear only now, as the reference iterator reads from out.
  out.Clear();
  std::string message;
  int result = 0;
  try {
    result = document->GetText(path.GetTextEx(), path.GetUsableDataSize(), out, message, isXPath);
  } catch (const std::exception& error) {
    request.AddError(xml::dom3::kDomNotFound, error.what());
    return false;
  }
  if (result != 0) {
    request.AddError(result, message.empty() ? nullptr : message.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool RenderVariable(Request* request, CTagIterator& it, const ZoText& name, const ZoText& scope,
                    ZoText& out, bool* htmlContext) {
  if (request == nullptr) return false;
  VariableStoreService* service = request->GetVariableService();
  if (service == nullptr) return false;
  variable::Variable* found = service->FindVariable(name, scope, request);
  if (found == nullptr) return false;
  bool result = true;
  switch (found->GetType()) {
    case variable::kKindText: {
      const ZoData& value = static_cast<const variable::Scalar*>(found)->Value();
      out.SetEqualTo(value.GetData(), value.GetDataSize(), 0);
      break;
    }
    case variable::kKindArray:
      result = RenderArray(*request, *service, it, *static_cast<const variable::Array*>(found), out,
                           htmlContext);
      break;
    case variable::kKindObject: {
      const void* object = static_cast<const variable::MetaObjectVariable*>(found)->GetObject();
      char marker[48];
      if (object == nullptr) {
        std::snprintf(marker, sizeof marker, "[Object: NULL]");
      } else {
        // The cast keeps the low 32 bits of the address: 0x7F12345678AB gives [Object: 345678AB].
        std::snprintf(marker, sizeof marker, "[Object: %08X]",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)));
      }
      out = marker;
      if (htmlContext != nullptr) *htmlContext = false;
      break;
    }
    case variable::kKindDocument:
      result = RenderDocument(*request, *static_cast<const variable::DOMVariable*>(found), out);
      break;
    default:
      // Other kinds show as empty text and still count as success.
      out.Clear();
      break;
  }
  // The cases break instead of returning, so a failed document also gets here and its variable is
  // released.
  ReleaseVariable(found);
  return result;
}

}  // namespace quorvel
