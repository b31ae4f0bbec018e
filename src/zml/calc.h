#pragma once
// The expression evaluator of the tag language: double arithmetic,
// comparisons, logic, a ternary, variables A to Z, a function table, string
// comparisons with a trailing wildcard and loops over array variables. Built
// on the stack for one evaluation; evaluates the expression text in place.

#include <cstddef>
#include <string>

#include "string/zo_text.h"

namespace quorvel {

class Request;

namespace variable {
class Variable;
class Array;
}  // namespace variable

class FCalc {
public:
  // Message numbers of Evaluate (the rows of the message table).
  enum Message : int {
    kIllegalSymbol = 1,
    kArgumentsExpected = 3,
    kNoSuchFunction = 4,
    kComparisonExpected = 5,
    kStringExpected = 6,
    kStatementEndMissing = 7,
    kClosingBracketMissing = 8,
    kStringNotAllowed = 9,
    kMalformedOperator = 10,
    kUnexpectedEnd = 11,
    kInvalidDigit = 12,
    kArrayExpected = 13,
    kArrayNotAllowed = 14,
    kBracketsDontMatch = 15,
    kContainsArgumentMissing = 16,
    kOpeningBraceExpected = 17,
    kClosingBraceExpected = 18,
    kArgumentCount = 19,
    kMissingQuote = 20,
    kRightOperandMissing = 21,
    kDivisionByZero = 22,
    kArgumentOutOfRange = 23,
    kFractionalPower = 24,
  };
  // Error recorded on the request for a failed evaluation.
  static constexpr int kEvaluationError = -18;
  static constexpr char kFence = '\x01';

  FCalc(Request* request, const ZoText& decimal, const ZoText& currency, const ZoText& thousands);
  FCalc(Request* request, const ZoText& precision, const ZoText& decimal, const ZoText& currency,
        const ZoText& thousands);
  ~FCalc();
  FCalc(const FCalc&) = delete;
  FCalc& operator=(const FCalc&) = delete;

  void SetPrecision(const ZoText& precision);
  void SetCurrencyChars(const ZoText& currency);

  // Fences every metatag, @@ shortcut and quoted string as one operand
  // before the text's metatags are substituted.
  static void PrepareExpression(ZoText& text);
  // 0 with the text replaced by the formatted result; else the message
  // number, the text "0" and error -18 recorded on the request.
  int Evaluate(ZoText& text);
  int Compare(const ZoText& a, const ZoText& b);
  bool IsNumber(const ZoText& text);
  double ParseNumber(const char* text, char** end) const;
  static int CompareNoCase(const char* a, const char* b, int n);
  // Texts compared through the Latin-1 upper-case map; a '*' ending either
  // text matches any rest. -1, 0 or 1.
  static int CompareText(const char* a, size_t aLength, const char* b, size_t bLength);

  // The message of an error number with the statement filled in (fences
  // shown as double quotes).
  static std::string FormatMessage(int message, const char* statement, size_t length);

private:
  struct Token;
  struct Scan;
  class Parser;
  friend class Parser;

  // Seams to the request and the variable store (calc_request.cpp).
  variable::Variable* ResolveArray(const char* reference, size_t length);
  static void ReleaseArray(variable::Variable* array);
  void RecordError(const std::string& message);

  void FormatResult(double value, ZoText& out) const;

  Request* request_;
  int precision_ = -1;
  char thousands_ = 0;
  char decimal_ = '.';
  std::string currency_;
};

}  // namespace quorvel
