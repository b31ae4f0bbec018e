// XSLT on libxml2 and libxslt. The stylesheet comes from outside: it is read
// without loading external entities or DTDs, and runs under security
// preferences that forbid writing files and any network access.
#include <memory>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "xml/dom3/dom_document.h"
#include "xml/dom3/transcode.h"
#include "xml/dom3/xml_libraries.h"

namespace quorvel::xml::dom3 {

namespace {

struct FreeXmlDoc {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct FreeStylesheet {
  void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct FreeTransformContext {
  void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
struct FreeSecurityPrefs {
  void operator()(xsltSecurityPrefsPtr prefs) const { xsltFreeSecurityPrefs(prefs); }
};
struct CloseOutputBuffer {
  void operator()(xmlOutputBufferPtr buffer) const { xmlOutputBufferClose(buffer); }
};
using XmlDoc = std::unique_ptr<xmlDoc, FreeXmlDoc>;

// libxml2 reports errors per thread; this keeps them off standard error for
// the transform and gives the previous handler back afterwards.
class QuietLibxml {
public:
  QuietLibxml() : m_handler(xmlStructuredError), m_context(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
    xmlResetLastError();
  }
  ~QuietLibxml() { xmlSetStructuredErrorFunc(m_context, m_handler); }
  QuietLibxml(const QuietLibxml&) = delete;
  QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
  xmlStructuredErrorFunc m_handler;
  void* m_context;
};

// libxml2's last error, else what libxslt reported; empty when neither has one.
std::string LastMessage(const XsltMessageCollector& xslt) {
  const xmlError* error = xmlGetLastError();
  std::string message;
  if (error != nullptr && error->message != nullptr) message = error->message;
  if (message.empty()) message = xslt.GetText();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

constexpr int kReadOptions = XML_PARSE_NONET;
// Entities of the stylesheet's own internal subset are substituted; external
// ones are refused while it is read (see ExternalEntityRefusal).
constexpr int kStylesheetOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

}  // namespace

int DOMDocument::Transform(const ZoText& stylesheet, ZoData& out, std::string& message) {
  QuietLibxml quiet;
  XsltMessageCollector xsltMessages;

  // The document element is written without a declaration: tell libxml2
  // the encoding it was written in.
  const std::string source = ToString();
  const std::string encoding = OutputEncoding(m_document.get());
  XmlDoc document(xmlReadMemory(source.data(), static_cast<int>(source.size()), nullptr,
                                encoding.c_str(), kReadOptions));
  if (source.empty() || document == nullptr) return kDomNotFound;

  XmlDoc styleDocument;
  {
    ExternalEntityRefusal refusal;
    styleDocument.reset(xmlReadMemory(stylesheet.GetTextEx(),
                                      static_cast<int>(stylesheet.GetUsableDataSize()), nullptr,
                                      nullptr, kStylesheetOptions));
  }
  if (styleDocument == nullptr) {
    message = LastMessage(xsltMessages);
    return kDomNotFound;
  }
  std::unique_ptr<xsltStylesheet, FreeStylesheet> style(xsltParseStylesheetDoc(styleDocument.get()));
  if (style == nullptr) {
    message = LastMessage(xsltMessages);
    return kDomNotFound;
  }
  styleDocument.release();  // the compiled stylesheet owns it now

  std::unique_ptr<xsltTransformContext, FreeTransformContext> context(
      xsltNewTransformContext(style.get(), document.get()));
  std::unique_ptr<xsltSecurityPrefs, FreeSecurityPrefs> security(xsltNewSecurityPrefs());
  if (context == nullptr || security == nullptr) {
    message = "The XSLT transformation cannot be prepared";
    return kDomNotFound;
  }
  xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  xsltSetCtxtSecurityPrefs(security.get(), context.get());

  XmlDoc result(xsltApplyStylesheetUser(style.get(), document.get(), nullptr, nullptr, nullptr,
                                        context.get()));
  if (result == nullptr) {
    message = LastMessage(xsltMessages);
    return kDomNotFound;
  }
  std::unique_ptr<xmlOutputBuffer, CloseOutputBuffer> buffer(xmlAllocOutputBuffer(nullptr));
  // The count of bytes handed on is 0 for a memory buffer; only -1 is failure.
  if (buffer == nullptr || xsltSaveResultTo(buffer.get(), result.get(), style.get()) < 0) {
    message = LastMessage(xsltMessages);
    return kDomNotFound;
  }
  AppendBytes(out, xmlBufContent(buffer->buffer), xmlBufUse(buffer->buffer));
  return kDomOk;
}

}  // namespace quorvel::xml::dom3
