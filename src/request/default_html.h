#pragma once
// Turns a processed request's output text into the HTML sent back: its
// metatags evaluated by the tag engine or, when the request collected
// errors, the error output that the action or the application file asks
// for.
#include "string/zo_text.h"

namespace quorvel {

class ActionSpecification;
class ServiceRequest;

// Text that came from the request, made safe for a page that will be
// evaluated again: HTML-encoded, with every '@' written as "&#64;" so that
// no metatag ("<@", "</@", "@@") can open in it. The page shows the
// original text.
void NeutraliseRequestText(ZoText& text);

class HTMLResultsGenerator {
 public:
  // Result of Generate when the request's error output was produced.
  static constexpr int kErrorOutput = 155;

  // Keeps the three references; owns none of them. The result list is kept
  // for the request's output code and not used here.
  HTMLResultsGenerator(ServiceRequest* request, const ActionSpecification* action,
                       const void* results);
  virtual ~HTMLResultsGenerator();

  int Generate(ZoText& text);
  void GenerateErrorOutput(ZoText& text);

 private:
  // ENCODERESULTSHTML, except for a class file's output.
  bool EncodeResults();

  const void* results_;
  const ActionSpecification* action_;
  ServiceRequest* request_;
};

}  // namespace quorvel
