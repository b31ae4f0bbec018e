#pragma once

#include <string>

namespace quorvel::xml::dom3 {

// Starts libxml2, libxslt, Xerces-C and the XPath evaluator before any
// document exists; false when Xerces or the XPath evaluator cannot start.
// A call while they are started only counts and gives the first call's answer.
bool InitializeXMLLibraries();
// Stops them at the call that matches the first start, after the last
// document is gone; false when Xerces or the XPath evaluator reported a
// failure (libxml2 and libxslt are always cleaned up).
bool TerminateXMLLibraries();

// While one of these lives, libxml2 on this thread loads no external entity
// or DTD: texts from outside are parsed under it.
class ExternalEntityRefusal {
public:
  ExternalEntityRefusal();
  ~ExternalEntityRefusal();
  ExternalEntityRefusal(const ExternalEntityRefusal&) = delete;
  ExternalEntityRefusal& operator=(const ExternalEntityRefusal&) = delete;

private:
  bool m_previous;
};

// Collects the messages libxslt reports on this thread while it lives (they
// would otherwise go to standard error).
class XsltMessageCollector {
public:
  XsltMessageCollector();
  ~XsltMessageCollector();
  XsltMessageCollector(const XsltMessageCollector&) = delete;
  XsltMessageCollector& operator=(const XsltMessageCollector&) = delete;
  const std::string& GetText() const { return m_text; }
  void Append(const char* text) { m_text += text; }

private:
  std::string m_text;
  XsltMessageCollector* m_previous;
};

}  // namespace quorvel::xml::dom3
