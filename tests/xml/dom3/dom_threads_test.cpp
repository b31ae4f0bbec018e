/*
 * Runs four threads of forty rounds, each of which parses a text, selects by XPath and by XPointer
 * and applies a stylesheet. Thread t builds t + 1 elements and expects that number from every
 * step, so a result that leaks in from another thread shows as a wrong count. The threads share
 * only the stylesheet text, which they read, and the failure counter, which is atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xml/dom3/dom3_test_support.h"
#include "xml/dom3/dom_document.h"

namespace quorvel::xml::dom3 {
namespace {

// Each request's documents are its own: threads parse, select and transform
// side by side through the libraries' shared state.
TEST(DomThreads, DocumentsOfDifferentThreadsAreIndependent) {
  const std::string stylesheet =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output omit-xml-declaration='yes'/>"
      "<xsl:template match='/'><n><xsl:value-of select='count(//i)'/></n></xsl:template>"
      "</xsl:stylesheet>";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value, since it goes on changing while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        std::string text = "<r>";
        for (int k = 0; k <= t; ++k) text += "<i k='" + std::to_string(k) + "'/>";
        text += "</r>";
        int code = 0;
        std::string message;
        auto document = DOMDocument::Parse(text.data(), static_cast<int>(text.size()), code, message);
        NodeSelection selection;
        ZoData out;
        // The chain stops at the first step that fails, so a null document is not used and a round
        // counts once at most. For t = 2 the output has to be "<n>3</n>" and a line break.
        if (document == nullptr ||
            document->SelectXPath("//i[@k]", 7, message, selection) != kDomOk ||
            selection.nodes.size() != static_cast<size_t>(t + 1) ||
            document->SelectXPointer("descendant(all,i)", 17, selection) != kDomOk ||
            selection.nodes.size() != static_cast<size_t>(t + 1) ||
            document->Transform(ZoText(stylesheet.c_str()), out, message) != kDomOk ||
            test::Bytes(out) != "<n>" + std::to_string(t + 1) + "</n>\n")
          ++failures;
      }
    });
  }
  // The threads hold references to locals of this function, so they must end before it returns and
  // before the counter is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quorvel::xml::dom3
