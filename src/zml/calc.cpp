// The scanner and the recursive-descent evaluator of calculation expressions.

#include "zml/calc.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "string/ascii_class.h"
#include "string/case_tables.h"
#include "variable/array.h"

namespace quorvel {

namespace {

// Evaluates calculation expressions directly from their characters: no tree is built, and the
// grammar methods return the double they have just computed. Evaluate runs a Parser over the
// caller's text and writes the result back into it, while IsNumber uses the same scanner without
// writing. Control goes down from Run through Statement, Logical, Comparison, Additive and Term to
// Factor, which calls Statement again for a bracket. These methods share one scan position, 26
// variables and the first error recorded, so a caller must test error_ before it uses a returned
// value. Tokens are scanned on demand, and an unwanted one is put back by rewinding the position.
inline bool IsAlnum(unsigned char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// Bytes from 128 up count here but not in IsAlnum, so a bare word may hold non-ASCII characters
// while a function name may not.
inline bool IsWordChar(unsigned char c) { return IsAlnum(c) || c == '_' || c >= 128; }
// The cast keeps the table index from going negative where char is signed.
inline int Upper(char c) { return i18n::k2upper[static_cast<unsigned char>(c)]; }

// Token kinds. Operator words keep one of these values in their table row, so "and" and "&&" reach
// the grammar as the same kind.
enum Kind {
  kEnd,
  kNumber,
  kString,
  kArray,
  kVariable,
  kFunction,
  kAggregate,
  kNotEqual,
  kNot,
  kMod,
  kMul,
  kPlus,
  kMinus,
  kDiv,
  kPow,
  kLParen,
  kRParen,
  kLBrace,
  kRBrace,
  kSemicolon,
  kQuestion,
  kAnd,
  kOr,
  kAssign,
  kColon,
  kLessEqual,
  kLess,
  kGreaterEqual,
  kGreater,
  kEqual,
  kContains,
  kBeginsWith,
  kEndsWith,
  kForeach,
  kError,
};

// Tells NameOrWord how to turn a table row into a token, and which meaning the row's code has.
enum RowKind { kOneArgument, kOperatorWord, kConstant, kRawText, kAggregateRow };
enum Aggregate { kMax, kMean, kMin, kProd, kSum, kVar };
enum RawText { kIsTrue, kLen, kNum };

// The fraction is dropped, so 3.7 gives 3! = 6; 0 and 1 skip the loop and give 1.
double Factorial(double x) {
  double result = 1;
  for (double i = 2; i <= std::trunc(x); ++i) {
    result *= i;
    // 171! is already beyond a double, so an argument such as 1e300 stops there instead of looping
    // on.
    if (std::isinf(result)) break;
  }
  return result;
}

struct FunctionRow {
  const char* name;
  RowKind kind;
  double (*function)(double);
  int code;  // token kind, constant value, raw form or aggregate
  // Inclusive bounds that OneArgument tests before it calls the function; rows of other kinds
  // don't use them.
  double low;
  double high;
};

// Sorted by name, ignoring case.
const FunctionRow kFunctions[] = {
    {"abs", kOneArgument, [](double x) { return std::fabs(x); }, 0, -DBL_MAX, DBL_MAX},
    {"acos", kOneArgument, [](double x) { return std::acos(x); }, 0, -1, 1},
    {"and", kOperatorWord, nullptr, kAnd, 0, 0},
    {"asin", kOneArgument, [](double x) { return std::asin(x); }, 0, -1, 1},
    {"atan", kOneArgument, [](double x) { return std::atan(x); }, 0, -DBL_MAX, DBL_MAX},
    {"beginswith", kOperatorWord, nullptr, kBeginsWith, 0, 0},
    {"ceil", kOneArgument, [](double x) { return std::ceil(x); }, 0, -DBL_MAX, DBL_MAX},
    {"contains", kOperatorWord, nullptr, kContains, 0, 0},
    {"cos", kOneArgument, [](double x) { return std::cos(x); }, 0, -DBL_MAX, DBL_MAX},
    {"endswith", kOperatorWord, nullptr, kEndsWith, 0, 0},
    {"exp", kOneArgument, [](double x) { return std::exp(x); }, 0, -DBL_MAX, DBL_MAX},
    {"fac", kOneArgument, Factorial, 0, 0, DBL_MAX},
    {"false", kConstant, nullptr, 0, 0, 0},
    {"floor", kOneArgument, [](double x) { return std::floor(x); }, 0, -DBL_MAX, DBL_MAX},
    {"foreach", kOperatorWord, nullptr, kForeach, 0, 0},
    {"istrue", kRawText, nullptr, kIsTrue, 0, 0},
    {"len", kRawText, nullptr, kLen, 0, 0},
    {"log", kOneArgument, [](double x) { return std::log(x); }, 0, 0, DBL_MAX},
    {"log10", kOneArgument, [](double x) { return std::log10(x); }, 0, 0, DBL_MAX},
    {"max", kAggregateRow, nullptr, kMax, 0, 0},
    {"mean", kAggregateRow, nullptr, kMean, 0, 0},
    {"min", kAggregateRow, nullptr, kMin, 0, 0},
    {"not", kOperatorWord, nullptr, kNot, 0, 0},
    {"num", kRawText, nullptr, kNum, 0, 0},
    {"or", kOperatorWord, nullptr, kOr, 0, 0},
    {"prod", kAggregateRow, nullptr, kProd, 0, 0},
    {"sin", kOneArgument, [](double x) { return std::sin(x); }, 0, -DBL_MAX, DBL_MAX},
    {"sqrt", kOneArgument, [](double x) { return std::sqrt(x); }, 0, 0, DBL_MAX},
    {"sum", kAggregateRow, nullptr, kSum, 0, 0},
    {"tan", kOneArgument, [](double x) { return std::tan(x); }, 0, -DBL_MAX, DBL_MAX},
    {"true", kConstant, nullptr, 1, 0, 0},
    {"var", kAggregateRow, nullptr, kVar, 0, 0},
};
constexpr int kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Name of n letters and digits, compared ignoring case.
const FunctionRow* FindFunction(const char* name, size_t n) {
  // Binary search with inclusive bounds. It relies on the table order under Upper: a row added out
  // of place could not be found reliably.
  int low = 0;
  int high = kFunctionCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const char* candidate = kFunctions[mid].name;
    int order = 0;
    size_t i = 0;
    for (; i < n && candidate[i] != 0; ++i) {
      order = Upper(name[i]) - Upper(candidate[i]);
      if (order != 0) break;
    }
    // All shared characters are equal, so length decides. For "log10" against the row "log", i
    // stops at 3 of 5, the order is 1 and the search moves right; only names that end together
    // match.
    if (order == 0) order = i < n ? 1 : candidate[i] != 0 ? -1 : 0;
    if (order == 0) return &kFunctions[mid];
    if (order < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  return nullptr;
}

// Case-insensitive search of needle inside hay.
bool ContainsNoCase(const char* hay, size_t hayLength, const char* needle, size_t needleLength) {
  // An empty needle is found in any text, even an empty one.
  if (needleLength == 0) return true;
  // Written as a sum because hayLength - needleLength would wrap around for a needle longer than
  // the text.
  for (size_t i = 0; i + needleLength <= hayLength; ++i) {
    size_t k = 0;
    while (k < needleLength && Upper(hay[i + k]) == Upper(needle[k])) ++k;
    if (k == needleLength) return true;
  }
  return false;
}

// Both sides must hold at least n characters; callers compare the lengths first.
bool EqualsNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Deep nesting of brackets or unary operators ends the evaluation instead
// of the stack.
constexpr int kMaxDepth = 256;

}  // namespace

// One scanned token. Its text points into the parsed buffer and is not a copy, so a token must not
// outlive that buffer.
struct FCalc::Token {
  int kind = kEnd;
  int message = 0;  // kError: the message number
  double number = 0;
  const char* text = nullptr;  // number and string tokens; array reference text
  size_t length = 0;
  bool emptyFence = false;  // the empty fenced operand (a number 0 that compares as "")
  // Index into variables_, 0 for A to 25 for Z; upper and lower case name the same variable.
  int variable = 0;
  const FunctionRow* function = nullptr;
};

// State of a single evaluation over a borrowed buffer. The first error stays recorded and makes
// the grammar methods unwind.
class FCalc::Parser {
public:
  // With writable false the parser changes no character of the text, which IsNumber depends on
  // when it casts away const.
  Parser(FCalc& calc, char* text, size_t length, bool writable)
      : calc_(calc), end_(text + length), pos_(text), writable_(writable) {}

  // Runs statements separated by semicolons and returns the value of the last: "a:=3; a*2" gives
  // 6. A semicolon at the end is accepted, and text with no token gives 0.
  double Run() {
    ResetVariables();
    double value = 0;
    for (;;) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind == kEnd) break;
      Back(t);
      // Taken after Back, so it marks the statement's first token, past any spaces. Evaluate
      // quotes the failing statement from here.
      statementStart_ = pos_;
      value = Statement();
      if (error_ != 0) return 0;
      t = Next();
      if (error_ != 0) return 0;
      if (t.kind == kEnd) break;
      if (t.kind != kSemicolon) return Fail(kStatementEndMissing);
    }
    return value;
  }

  // Optional sign, one number token and the end.
  bool ReadsAsNumber() {
    // Works with Quiet, so a scan error only means "not a number". The test is on the token kind,
    // so a number between fences or the word "true" passes too.
    Token t = Quiet();
    if (t.kind == kPlus || t.kind == kMinus) t = Quiet();
    if (t.kind != kNumber) return false;
    return Quiet().kind == kEnd;
  }

  int error() const { return error_; }
  const char* statementStart() const { return statementStart_; }
  const char* end() const { return end_; }

private:
  // Keeps the first error, since failures met while unwinding would hide the cause. It returns 0
  // so that callers can fail and return in one statement.
  double Fail(int message) {
    if (error_ == 0) error_ = message;
    return 0;
  }

  // Variables start at 0 apart from five preset letters. Those are ordinary variables too: an
  // assignment replaces them for the rest of the run.
  void ResetVariables() {
    for (double& v : variables_) v = 0;
    variables_['E' - 'A'] = 2.718281828459045;
    variables_['G' - 'A'] = 0.381966011250105;
    variables_['L' - 'A'] = 0.434294481903252;
    variables_['P' - 'A'] = 3.141592653589793;
    variables_['Q' - 'A'] = 1.414213562373095;
  }

  // ---- scanner ---------------------------------------------------------------

  // Reads a token; a scanner error is recorded.
  Token Next() {
    Token t = Quiet();
    if (t.kind == kError) Fail(t.message);
    return t;
  }

  // Puts a token back: scanning resumes where it began.
  void Back(const Token&) { pos_ = tokenStart_; }

  // Scans one token without recording an error, so the grammar can look ahead, restore pos_ and
  // try another reading.
  Token Quiet() {
    while (pos_ < end_ && IsAsciiSpace(static_cast<unsigned char>(*pos_))) ++pos_;
    // Back returns to this point, so just the latest token can be put back. Code that looks two
    // tokens ahead saves pos_ itself.
    tokenStart_ = pos_;
    Token t;
    if (pos_ >= end_) {
      t.kind = kEnd;
      return t;
    }
    const char c = *pos_;
    // 0 means there is no further character, which lets the two-character operators be tested
    // without a bounds check.
    const char next = pos_ + 1 < end_ ? pos_[1] : 0;
    auto symbol = [&](int kind, int length) {
      t.kind = kind;
      pos_ += length;
      return t;
    };
    // Operators come before numbers, so a sign is a token of its own and "3-2" is read as a
    // subtraction.
    switch (c) {
      case kFence:
        return Fenced();
      case '!':
        return next == '=' ? symbol(kNotEqual, 2) : symbol(kNot, 1);
      case '%':
        return symbol(kMod, 1);
      case '*':
        return symbol(kMul, 1);
      case '+':
        return symbol(kPlus, 1);
      case '-':
        return symbol(kMinus, 1);
      case '/':
        return symbol(kDiv, 1);
      case '^':
        return symbol(kPow, 1);
      case '(':
        return symbol(kLParen, 1);
      case ')':
        return symbol(kRParen, 1);
      case '{':
        return symbol(kLBrace, 1);
      case '}':
        return symbol(kRBrace, 1);
      case ';':
        return symbol(kSemicolon, 1);
      case '?':
        return symbol(kQuestion, 1);
      case '&':
        if (next == '&') return symbol(kAnd, 2);
        return Error(kMalformedOperator, 1);
      case '|':
        if (next == '|') return symbol(kOr, 2);
        return Error(kMalformedOperator, 1);
      case ':':
        return next == '=' ? symbol(kAssign, 2) : symbol(kColon, 1);
      case '<':
        if (next == '=') return symbol(kLessEqual, 2);
        // Only the three characters "<@_" open an array reference; any other "<" is a comparison.
        if (next == '@' && pos_ + 2 < end_ && pos_[2] == '_') return ArrayReference();
        return symbol(kLess, 1);
      case '>':
        return next == '=' ? symbol(kGreaterEqual, 2) : symbol(kGreater, 1);
      case '=':
        return symbol(kEqual, 1);
      default:
        break;
    }
    // Numbers are tried before words because digits are word characters as well.
    if (NumberAt(t)) return t;
    const unsigned char u = static_cast<unsigned char>(c);
    // A letter with no letter or digit after it is a variable: "x*2" reads X, while "xy" goes on
    // to NameOrWord.
    if (IsAsciiLetter(u) && (pos_ + 1 >= end_ || !IsAlnum(static_cast<unsigned char>(next)))) {
      t.kind = kVariable;
      t.variable = Upper(c) - 'A';
      ++pos_;
      return t;
    }
    if (IsWordChar(u)) return NameOrWord();
    return Error(kIllegalSymbol, 1);
  }

  // Looks past spaces with its own pointer, so the scan position does not move.
  bool AtEnd() {
    char* p = pos_;
    while (p < end_ && IsAsciiSpace(static_cast<unsigned char>(*p))) ++p;
    return p >= end_;
  }

  // Builds the error token but records nothing; Next does that. The skip is compared with what is
  // left, so pos_ cannot pass end_.
  Token Error(int message, size_t skip) {
    Token t;
    t.kind = kError;
    t.message = message;
    pos_ = skip > static_cast<size_t>(end_ - pos_) ? end_ : pos_ + skip;
    return t;
  }

  // A number of the parser's rules ending within the text.
  bool NumberAt(Token& t) {
    // The parser reports where it stopped; if it did not move, there is no number here and t is
    // left untouched for the next test.
    char* after;
    const double value = ParseBounded(pos_, &after);
    if (after == pos_) return false;
    t.kind = kNumber;
    t.number = value;
    // The characters are kept beside the value because "contains" and relations with a string
    // compare a number by its text.
    t.text = pos_;
    t.length = static_cast<size_t>(after - pos_);
    pos_ = after;
    return true;
  }

  // ParseNumber kept inside the text, which need not end in a terminator
  // right here.
  double ParseBounded(char* from, char** after) {
    // A zero at end_ stops the number parser by itself, so the text is parsed in place. The byte
    // at end_ must therefore be readable.
    if (*end_ == 0) return calc_.ParseNumber(from, after);
    // Otherwise the rest is copied to gain a terminator, and the distance read in the copy is
    // carried back to the original text.
    std::string copy(from, static_cast<size_t>(end_ - from));
    char* copyEnd;
    const double value = calc_.ParseNumber(copy.c_str(), &copyEnd);
    *after = from + (copyEnd - copy.c_str());
    return value;
  }

  // Takes everything up to and including ">", or to the end of the text when there is none. The
  // name is not checked here; that happens when an ArrayHold resolves it.
  Token ArrayReference() {
    Token t;
    t.kind = kArray;
    t.text = pos_;
    const char* close = static_cast<const char*>(std::memchr(pos_, '>', end_ - pos_));
    pos_ = close != nullptr ? const_cast<char*>(close) + 1 : end_;
    t.length = static_cast<size_t>(pos_ - t.text);
    return t;
  }

  // Yields an array reference, a number or a string. The content is a number only if it is read to
  // the closing fence: 12 between fences is one, 12a is a string.
  Token Fenced() {
    char* start = pos_ + 1;
    char* close = static_cast<char*>(std::memchr(start, kFence, end_ - start));
    if (start + 2 < end_ && start[0] == '<' && start[1] == '@' && start[2] == '_') {
      pos_ = start;
      Token t = ArrayReference();
      // The closing fence must directly follow the reference.
      if (pos_ >= end_ || *pos_ != kFence) return Error(kUnexpectedEnd, 0);
      ++pos_;
      return t;
    }
    if (close == nullptr) return Error(kMissingQuote, static_cast<size_t>(end_ - pos_));
    Token t;
    char* after = start;
    // With nothing between the fences, after already equals close, so the token becomes the number
    // 0 marked as emptyFence.
    const double value = close == start ? 0 : ParseBounded(start, &after);
    if (after == close) {
      t.kind = kNumber;
      t.number = value;
      t.emptyFence = close == start;
    } else {
      t.kind = kString;
      // Bytes 2, 3 and 4 become a single quote, a double quote and a backslash. The change is one
      // for one, so the length and all later positions stay valid.
      if (writable_) {
        for (char* p = start; p < close; ++p) {
          if (*p == '\x02')
            *p = '\'';
          else if (*p == '\x03')
            *p = '"';
          else if (*p == '\x04')
            *p = '\\';
        }
      }
    }
    t.text = start;
    t.length = static_cast<size_t>(close - start);
    pos_ = close + 1;
    return t;
  }

  // Reads letters and digits first and looks them up as a function name. If that finds nothing,
  // the word is extended by underscores and bytes from 128 up and becomes a string without fences.
  Token NameOrWord() {
    char* start = pos_;
    char* p = start;
    while (p < end_ && IsAlnum(static_cast<unsigned char>(*p))) ++p;
    const FunctionRow* row = nullptr;
    if (p > start && IsAsciiLetter(static_cast<unsigned char>(*start)))
      row = FindFunction(start, static_cast<size_t>(p - start));
    if (row == nullptr) {
      while (p < end_ && IsWordChar(static_cast<unsigned char>(*p))) ++p;
      // A star directly after the word belongs to it and is not read as a multiplication.
      if (p < end_ && *p == '*') ++p;
      Token t;
      t.kind = kString;
      t.text = start;
      t.length = static_cast<size_t>(p - start);
      pos_ = p;
      return t;
    }
    pos_ = p;
    Token t;
    t.function = row;
    t.text = start;
    switch (row->kind) {
      case kOneArgument:
        t.kind = kFunction;
        break;
      case kAggregateRow:
        t.kind = kAggregate;
        break;
      case kOperatorWord:
        // For these rows the code is itself a token kind.
        t.kind = row->code;
        break;
      case kConstant:
        t.kind = kNumber;
        t.number = row->code;
        t.length = static_cast<size_t>(p - start);
        break;
      case kRawText:
        return RawForm(row, start);
    }
    return t;
  }

  // Handles the functions that take their argument as raw characters. It is not evaluated:
  // len(1+2) is 3, the number of characters. The result is known while scanning, so the grammar
  // sees a plain number.
  Token RawForm(const FunctionRow* row, char* start) {
    if (pos_ >= end_ || *pos_ != '(') return Error(kIllegalSymbol, 0);
    char* arg = pos_ + 1;
    char* argEnd;
    char* after;
    // A fenced argument runs to the closing fence and may contain ")"; an unfenced one ends at the
    // first ")".
    if (arg < end_ && *arg == kFence) {
      char* close = static_cast<char*>(std::memchr(arg + 1, kFence, end_ - arg - 1));
      if (close == nullptr) return Error(kMissingQuote, static_cast<size_t>(end_ - pos_));
      if (close + 1 >= end_ || close[1] != ')') return Error(kClosingBracketMissing, 0);
      if (writable_) {
        for (char* p = arg + 1; p < close; ++p) {
          if (*p == '\x02')
            *p = '\'';
          else if (*p == '\x03')
            *p = '"';
          else if (*p == '\x04')
            *p = '\\';
        }
      }
      argEnd = close;
      ++arg;
      after = close + 2;
    } else {
      char* close = static_cast<char*>(std::memchr(arg, ')', end_ - arg));
      if (close == nullptr) return Error(kClosingBracketMissing, static_cast<size_t>(end_ - pos_));
      argEnd = close;
      after = close + 1;
    }
    // Both branches leave arg to argEnd as the argument without fences, and after just past the
    // closing bracket.
    const size_t n = static_cast<size_t>(argEnd - arg);
    Token t;
    t.kind = kNumber;
    t.text = start;
    t.length = static_cast<size_t>(after - start);
    switch (row->code) {
      case kLen:
        t.number = static_cast<double>(n);
        break;
      case kIsTrue: {
        // The copy puts a terminator at the end of the argument, so the number parser cannot read
        // on into the bracket.
        std::string text(arg, n);
        char* numberEnd;
        const double value = calc_.ParseNumber(text.c_str(), &numberEnd);
        const bool isNumber = n > 0 && numberEnd == text.c_str() + n;
        const bool isFalse = n == 5 && EqualsNoCase(arg, "false", 5);
        // Empty text, a number not above 0 and "false" in any case give 0; everything else gives
        // 1. Text that is only partly a number, such as 0abc, counts as other text and gives 1.
        t.number = n == 0 || (isNumber && !(value > 0)) || isFalse ? 0 : 1;
        break;
      }
      // The prefix chooses the base: 0x means 16, another leading 0 means 8, otherwise 2. So 101
      // gives 5, 017 gives 15, and 0x1F goes from 1 to 1*16+15 = 31.
      case kNum: {
        uint32_t value = 0;
        size_t i = 0;
        int base = 2;
        if (n >= 2 && arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) {
          base = 16;
          i = 2;
        } else if (n >= 1 && arg[0] == '0') {
          base = 8;
          i = 1;
        }
        for (; i < n; ++i) {
          const unsigned char c = static_cast<unsigned char>(arg[i]);
          int digit = IsAsciiDigit(c) ? c - '0' : IsAsciiLetter(c) ? (Upper(arg[i]) - 'A' + 10) : -1;
          if (digit < 0 || digit >= base) break;
          value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        }
        // A letter or digit outside the base is an error, such as the 2 in 102; any other
        // character just ends the number.
        if (i < n && IsAlnum(static_cast<unsigned char>(arg[i])))
          return Error(kInvalidDigit, static_cast<size_t>(after - pos_));
        // The digits are gathered unsigned, wrapping at 32 bits, and then read as signed:
        // 0xFFFFFFFF gives -1.
        t.number = static_cast<int32_t>(value);
        break;
      }
      default:
        break;
    }
    pos_ = after;
    return t;
  }

  // ---- arrays ----------------------------------------------------------------

  // The array variable of a reference token, given back when this goes.
  class ArrayHold {
  public:
    // array_ is null both when nothing was resolved and when the variable is not an array.
    // variable_ is kept apart because it has to be released in the second case too.
    ArrayHold(FCalc& calc, const Token& t)
        : variable_(calc.ResolveArray(t.text, t.length)),
          array_(dynamic_cast<variable::Array*>(variable_)) {}
    ~ArrayHold() {
      if (variable_ != nullptr) FCalc::ReleaseArray(variable_);
    }
    // A copy would release the same variable twice.
    ArrayHold(const ArrayHold&) = delete;
    ArrayHold& operator=(const ArrayHold&) = delete;
    const variable::Array* get() const { return array_; }

  private:
    variable::Variable* variable_;
    variable::Array* array_;
  };

  // The first 20 characters of a cell as the parser reads a number; false
  // when no digit is read, complete when it reads them all.
  bool CellNumber(const variable::Array& array, size_t row, size_t column, double* value,
                  bool* complete) {
    // Room for 20 characters and the terminator. A longer cell is judged by its first 20
    // characters alone, and a cell without data reads as empty.
    char buffer[21];
    const char* data = array.GetCellData(row, column);
    size_t n = data == nullptr ? 0 : array.GetCellLength(row, column);
    if (n > 20) n = 20;
    if (n > 0) std::memcpy(buffer, data, n);
    buffer[n] = 0;
    char* after;
    *value = calc_.ParseNumber(buffer, &after);
    *complete = after == buffer + n && after != buffer;
    return after != buffer;
  }

  // ---- grammar ---------------------------------------------------------------

  double Statement() {
    // Shares its depth count with Factor, so one bracket level costs two of the 256. The count is
    // not lowered on failure, as the error ends the run anyway.
    if (++depth_ > kMaxDepth) return Fail(kIllegalSymbol);
    const double value = StatementBody();
    --depth_;
    return value;
  }

  // Looks two tokens ahead for an array with "foreach" or a variable with ":=". Anything else is
  // rewound and read as an ordinary expression, and a scan error met on the way is left for that
  // second reading to report.
  double StatementBody() {
    char* save = pos_;
    Token t1 = Quiet();
    if (t1.kind == kArray) {
      Token t2 = Quiet();
      if (t2.kind == kForeach) return Foreach(t1);
    } else if (t1.kind == kVariable) {
      Token t2 = Quiet();
      if (t2.kind == kAssign) {
        // The right side is a statement itself, so "a:=b:=2" sets both. The variable changes only
        // once that side has succeeded.
        const double value = Statement();
        if (error_ != 0) return 0;
        variables_[t1.variable] = value;
        return value;
      }
    }
    pos_ = save;
    return Logical();
  }

  // "And" and "or" have equal rank and go left to right: "1 || 0 && 0" is (1 || 0) && 0 = 0. Both
  // sides are always evaluated, so "0 && 1/0" fails with the division.
  double Logical() {
    double value = Comparison();
    while (error_ == 0) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind != kAnd && t.kind != kOr) {
        Back(t);
        break;
      }
      const double right = Comparison();
      if (error_ != 0) return 0;
      value = t.kind == kAnd ? (value != 0 && right != 0) : (value != 0 || right != 0);
    }
    return error_ != 0 ? 0 : value;
  }

  static bool IsRelation(int kind) {
    return kind == kEqual || kind == kNotEqual || kind == kLess || kind == kLessEqual ||
           kind == kGreater || kind == kGreaterEqual;
  }

  // Turns a text comparison, given as below 0, 0 or above 0, into 1 or 0.
  static double Relation(int kind, int order) {
    switch (kind) {
      case kEqual:
        return order == 0;
      case kNotEqual:
        return order != 0;
      case kLess:
        return order < 0;
      case kLessEqual:
        return order <= 0;
      case kGreater:
        return order > 0;
      case kGreaterEqual:
        return order >= 0;
      default:
        return 0;
    }
  }

  // Compares the doubles directly, since an order below, equal or above 0 could not express NaN,
  // for which only "not equal" holds.
  static double NumericRelation(int kind, double a, double b) {
    switch (kind) {
      case kEqual:
        return a == b;
      case kNotEqual:
        return a != b;
      case kLess:
        return a < b;
      case kLessEqual:
        return a <= b;
      case kGreater:
        return a > b;
      case kGreaterEqual:
        return a >= b;
      default:
        return 0;
    }
  }

  // Cuts the fraction and clamps to the range, because casting a double that does not fit is
  // undefined. NaN becomes 0.
  static int32_t ToInt32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
  }

  static bool IsOperand(const Token& t) { return t.kind == kNumber || t.kind == kString; }
  // The empty fenced operand is a number for arithmetic but is compared as text.
  static bool IsStringLike(const Token& t) {
    return t.kind == kString || (t.kind == kNumber && t.emptyFence);
  }

  // The string forms; true when one applied (its value in *value).
  bool StringForm(double* value) {
    // Tried before arithmetic because strings have no value as operands. If no form fits, the
    // position is restored and Comparison reads the same tokens again. A failure also returns
    // true, so the caller has to test error_.
    char* save = pos_;
    Token t1 = Quiet();
    // An error or the end is left for Additive to meet again and report.
    if (t1.kind == kError || t1.kind == kEnd) {
      pos_ = save;
      return false;
    }
    Token t2 = Quiet();
    if (t2.kind == kBeginsWith || t2.kind == kEndsWith) {
      if (t1.kind == kArray) return Fail(kArrayNotAllowed), true;
      Token x = Next();
      if (error_ != 0) return true;
      if (x.kind == kArray) return Fail(kArrayNotAllowed), true;
      if (!IsOperand(x) || !IsOperand(t1)) return Fail(kStringExpected), true;
      *value = Affix(t1, x, t2.kind == kBeginsWith);
      return true;
    }
    if (t1.kind == kArray && t2.kind == kContains) {
      Token x = Next();
      if (error_ != 0) return true;
      if (!IsOperand(x)) return Fail(kContainsArgumentMissing), true;
      *value = ArrayContains(t1, x);
      return true;
    }
    if (IsStringLike(t1)) {
      if (IsRelation(t2.kind) || t2.kind == kContains) {
        Token x = Next();
        if (error_ != 0) return true;
        if (!IsOperand(x)) return Fail(kStringExpected), true;
        *value = TextRelation(t1, t2.kind, x);
        return true;
      }
      // A string with no comparison after it has no value. Unknown names arrive as strings too, so
      // an opening bracket here means an unknown function.
      if (t1.kind == kString) {
        if (t2.kind == kError) return Fail(t2.message), true;
        return Fail(t2.kind == kLParen ? kNoSuchFunction : kComparisonExpected), true;
      }
    } else if (t1.kind == kNumber) {
      if (t2.kind == kContains) {
        Token x = Next();
        if (error_ != 0) return true;
        if (!IsOperand(x)) return Fail(kStringExpected), true;
        *value = ContainsNoCase(t1.text, t1.length, x.text, x.length);
        return true;
      }
      if (IsRelation(t2.kind)) {
        // With a number on the left the right side decides: "5 < abc" compares text, while "5 <
        // 10" is rewound and compared as numbers.
        Token x = Quiet();
        if (IsStringLike(x)) {
          *value = TextRelation(t1, t2.kind, x);
          return true;
        }
      }
    }
    pos_ = save;
    return false;
  }

  double TextRelation(const Token& s, int kind, const Token& x) {
    if (kind == kContains) return ContainsNoCase(s.text, s.length, x.text, x.length);
    return Relation(kind, FCalc::CompareText(s.text, s.length, x.text, x.length));
  }

  // The length test comes first, or the start for "endswith" would lie before the text. For
  // "report" ending with "port" the comparison starts at 6 - 4 = 2.
  double Affix(const Token& y, const Token& x, bool begins) {
    if (x.length > y.length) return 0;
    const char* at = begins ? y.text : y.text + (y.length - x.length);
    return EqualsNoCase(at, x.text, x.length);
  }

  // Returns 1 at the first matching cell. The whole cell has to match, unlike "contains" on text,
  // where a part is enough. Rows and columns count from 1.
  double ArrayContains(const Token& reference, const Token& x) {
    ArrayHold hold(calc_, reference);
    const variable::Array* array = hold.get();
    if (array == nullptr) return Fail(kArrayExpected);
    for (size_t r = 1; r <= array->GetRows(); ++r) {
      for (size_t c = 1; c <= array->GetColumns(); ++c) {
        // A number matches by value, and only cells read completely as a number take part; other
        // operands are compared as text.
        if (x.kind == kNumber && !x.emptyFence) {
          double value;
          bool complete;
          if (CellNumber(*array, r, c, &value, &complete) && complete && value == x.number) return 1;
        } else {
          const char* data = array->GetCellData(r, c);
          const size_t n = data == nullptr ? 0 : array->GetCellLength(r, c);
          if (FCalc::CompareText(data != nullptr ? data : "", n, x.text, x.length) == 0) return 1;
        }
      }
    }
    return 0;
  }

  // Tries the string forms, then applies relations and "? :" from left to right. "3 > 2 > 1"
  // becomes 1 > 1, which is 0.
  double Comparison() {
    double value = 0;
    if (StringForm(&value)) return error_ != 0 ? 0 : value;
    if (error_ != 0) return 0;
    value = Additive();
    while (error_ == 0) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (IsRelation(t.kind)) {
        const double right = Additive();
        if (error_ != 0) return 0;
        value = NumericRelation(t.kind, value, right);
      } else if (t.kind == kQuestion) {
        // Both branches are evaluated before one is chosen, so an error in the other one still
        // fails. A branch is an Additive, so a comparison inside it needs brackets.
        const double a = Additive();
        if (error_ != 0) return 0;
        Token colon = Next();
        if (error_ != 0) return 0;
        if (colon.kind != kColon) return Fail(kMalformedOperator);
        const double b = Additive();
        if (error_ != 0) return 0;
        value = value != 0 ? a : b;
      } else {
        Back(t);
        break;
      }
    }
    return error_ != 0 ? 0 : value;
  }

  // Works from left to right, so 10-4-3 is 3. A token that is neither sign goes back for
  // Comparison to judge.
  double Additive() {
    double value = Term();
    while (error_ == 0) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind != kPlus && t.kind != kMinus) {
        Back(t);
        break;
      }
      const double right = Term();
      if (error_ != 0) return 0;
      value = t.kind == kPlus ? value + right : value - right;
    }
    return error_ != 0 ? 0 : value;
  }

  // The four operators, "^" included, have one rank and go left to right: 2*3^2 is 6^2 = 36.
  double Term() {
    double value = Factor();
    while (error_ == 0) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind != kMul && t.kind != kDiv && t.kind != kMod && t.kind != kPow) {
        Back(t);
        break;
      }
      const double right = Factor();
      if (error_ != 0) return 0;
      switch (t.kind) {
        case kMul:
          value *= right;
          break;
        case kDiv:
          if (right == 0) return Fail(kDivisionByZero);
          value /= right;
          break;
        case kMod: {
          // The remainder works on whole numbers: 7.9 % 3 is 7 % 3 = 1, and the sign follows the
          // left side.
          const int32_t left = ToInt32(value);
          const int32_t divisor = ToInt32(right);
          // Tested after the cut, so a divisor of 0.5 fails as 0. It also excludes negative
          // divisors.
          if (divisor < 1) return Fail(kDivisionByZero);
          value = left % divisor;
          break;
        }
        case kPow:
          // pow would return NaN for a negative base with a fractional exponent, so this becomes
          // an error instead.
          if (value < 0 && right != std::trunc(right)) return Fail(kFractionalPower);
          value = std::pow(value, right);
          break;
        default:
          break;
      }
    }
    return error_ != 0 ? 0 : value;
  }

  // Counts the depth for chains of signs and "not" as well, which recurse here without passing
  // through Statement.
  double Factor() {
    if (++depth_ > kMaxDepth) return Fail(kIllegalSymbol);
    const double value = FactorBody();
    --depth_;
    return value;
  }

  double FactorBody() {
    Token t = Next();
    if (error_ != 0) return 0;
    switch (t.kind) {
      case kNumber:
        return t.number;
      // An array used as an operand stands for its number of rows.
      case kArray: {
        ArrayHold hold(calc_, t);
        if (hold.get() == nullptr) return Fail(kArrayExpected);
        return static_cast<double>(hold.get()->GetRows());
      }
      case kVariable:
        return variables_[t.variable];
      case kFunction:
        return OneArgument(*t.function);
      case kAggregate:
        return AggregateOf(*t.function);
      case kLParen: {
        // The bracket holds a full statement, so an assignment may stand inside: "(a:=2)*a" sets A
        // first and gives 4.
        const double value = Statement();
        if (error_ != 0) return 0;
        Token close = Next();
        if (error_ != 0) return 0;
        if (close.kind != kRParen) return Fail(kClosingBracketMissing);
        return value;
      }
      case kMinus:
        // The sign takes only the next factor, so it binds tighter than "^": -2^2 is (-2)^2 = 4.
        return -Factor();
      case kPlus:
        return Factor();
      case kNot:
        return Factor() == 0 ? 1 : 0;
      case kString:
        // Strings get here when they stand where no string form applies, as in "1+abc".
        return Fail(kStringNotAllowed);
      case kRParen:
        return Fail(kBracketsDontMatch);
      default:
        return Fail(kRightOperandMissing);
    }
  }

  double OneArgument(const FunctionRow& row) {
    Token open = Next();
    if (error_ != 0) return 0;
    if (open.kind != kLParen) return 0;
    // The argument is an Additive; a comparison or assignment needs brackets of its own.
    const double x = Additive();
    if (error_ != 0) return 0;
    // Written as a negated range test so that NaN fails too. Infinity lies beyond DBL_MAX and
    // fails as well.
    if (!(x >= row.low && x <= row.high)) return Fail(kArgumentOutOfRange);
    Token close = Next();
    if (error_ != 0) return 0;
    if (close.kind != kRParen) return Fail(kArgumentCount);
    return row.function(x);
  }

  // Collects all arguments into one list before computing, as the variance needs the mean first.
  // Arrays and single values may be mixed.
  double AggregateOf(const FunctionRow& row) {
    Token open = Next();
    if (error_ != 0) return 0;
    if (open.kind != kLParen) return 0;
    std::vector<double> values;
    values.reserve(10);
    // Arguments follow one another without a separator token, each read as far as Additive can go.
    // So sum(1 2) has two values, but sum(1 -2) has one, 1-2 = -1.
    for (;;) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind == kRParen) break;
      if (t.kind == kEnd) return Fail(kClosingBracketMissing);
      if (t.kind == kArray) {
        ArrayHold hold(calc_, t);
        const variable::Array* array = hold.get();
        if (array == nullptr) return Fail(kArrayExpected);
        values.reserve(values.size() + array->GetRows() * array->GetColumns());
        for (size_t r = 1; r <= array->GetRows(); ++r) {
          for (size_t c = 1; c <= array->GetColumns(); ++c) {
            double value;
            bool complete;
            // Cells that are not completely a number are left out and not counted as 0: the mean
            // of 1, x and 3 is 2.
            if (CellNumber(*array, r, c, &value, &complete) && complete) values.push_back(value);
          }
        }
        continue;
      }
      Back(t);
      const double value = Additive();
      if (error_ != 0) {
        // Running out of text inside the arguments is a missing bracket.
        if (error_ == kRightOperandMissing && AtEnd()) error_ = kClosingBracketMissing;
        return 0;
      }
      values.push_back(value);
    }
    // Also reached when the arrays given contain no numeric cell.
    if (values.empty()) return Fail(kArgumentsExpected);
    switch (row.code) {
      case kMax: {
        double m = -DBL_MAX;
        for (double v : values) m = v > m ? v : m;
        return m;
      }
      case kMin: {
        double m = DBL_MAX;
        for (double v : values) m = v < m ? v : m;
        return m;
      }
      case kProd: {
        double p = 1;
        for (double v : values) p *= v;
        return p;
      }
      // These three share the sum. For 2, 4 and 6 the sum is 12, the mean 4 and the squared
      // distances 8, so the variance is 8/2 = 4.
      case kSum:
      case kMean:
      case kVar: {
        double sum = 0;
        for (double v : values) sum += v;
        if (row.code == kSum) return sum;
        const double mean = sum / static_cast<double>(values.size());
        if (row.code == kMean) return mean;
        double squares = 0;
        for (double v : values) squares += (v - mean) * (v - mean);
        return squares / static_cast<double>(values.size() - 1);
      }
      default:
        return 0;
    }
  }

  // Runs the body once per cell, row by row, by scanning its text again each time. The result is
  // that of the last pass. Other variables keep their values between passes: over 1, 2 and 3 the
  // body "s:=s+x" takes S through 1, 3 and 6.
  double Foreach(const Token& reference) {
    Token open = Next();
    if (error_ != 0) return 0;
    if (open.kind != kLBrace) return Fail(kOpeningBraceExpected);
    // The first character after the brace; each pass restarts here.
    char* const body = pos_;
    ArrayHold hold(calc_, reference);
    const variable::Array* array = hold.get();
    if (array == nullptr) return Fail(kArrayExpected);
    const double saved[3] = {variables_['X' - 'A'], variables_['I' - 'A'], variables_['J' - 'A']};
    double value = 0;
    char* after = nullptr;
    for (size_t r = 1; r <= array->GetRows() && error_ == 0; ++r) {
      for (size_t c = 1; c <= array->GetColumns() && error_ == 0; ++c) {
        double x = 0;
        bool complete;
        // A cell without a number counts as 0, and one that only starts with a number gives that
        // number. Aggregates leave both out.
        if (!CellNumber(*array, r, c, &x, &complete)) x = 0;
        variables_['X' - 'A'] = x;
        variables_['I' - 'A'] = static_cast<double>(r);
        variables_['J' - 'A'] = static_cast<double>(c);
        pos_ = body;
        value = Body();
        after = pos_;
      }
    }
    // An array without cells ran no pass, so the end of the body is still unknown and has to be
    // found.
    if (after == nullptr && error_ == 0) {
      pos_ = body;
      SkipBody();
      after = pos_;
    }
    // Restored on failure as well, before the error test.
    variables_['X' - 'A'] = saved[0];
    variables_['I' - 'A'] = saved[1];
    variables_['J' - 'A'] = saved[2];
    if (error_ != 0) return 0;
    pos_ = after;
    return value;
  }

  // Works like Run but ends at the closing brace, and running out of text is an error. An empty
  // body gives 0, and a semicolon before the brace is accepted.
  double Body() {
    double value = 0;
    for (;;) {
      Token t = Next();
      if (error_ != 0) return 0;
      if (t.kind == kRBrace) return value;
      if (t.kind == kEnd) return Fail(kClosingBraceExpected);
      Back(t);
      // Moved along inside the body, so a message quotes the failing inner statement and not the
      // whole loop.
      statementStart_ = pos_;
      value = Statement();
      if (error_ != 0) return 0;
      t = Next();
      if (error_ != 0) return 0;
      if (t.kind == kRBrace) return value;
      if (t.kind == kEnd) return Fail(kClosingBraceExpected);
      if (t.kind != kSemicolon) return Fail(kStatementEndMissing);
    }
  }

  // Moves past the closing brace of a body that runs no statement.
  void SkipBody() {
    // Starts at 1 for the brace already read. Whole tokens are counted, so a brace inside fenced
    // text does not matter, and scan errors in the skipped body are ignored.
    int depth = 1;
    for (;;) {
      Token t = Quiet();
      if (t.kind == kEnd) {
        Fail(kClosingBraceExpected);
        return;
      }
      if (t.kind == kLBrace) ++depth;
      if (t.kind == kRBrace && --depth == 0) return;
    }
  }

  FCalc& calc_;
  // One past the last character; the text need not be terminated there.
  char* end_;
  // Points to non-const characters because fenced text is converted in place.
  char* pos_;
  char* tokenStart_ = nullptr;
  // Null until a first statement begins.
  char* statementStart_ = nullptr;
  bool writable_;
  // 0 while all is well, otherwise the number of the first message.
  int error_ = 0;
  int depth_ = 0;
  // One slot per letter, living as long as the parser; nothing carries over to the next
  // evaluation.
  double variables_[26] = {};
};

// The text is both input and output: it ends up holding the formatted result, or "0" after an
// error. Returns 0 or the message number.
int FCalc::Evaluate(ZoText& text) {
  const size_t length = text.GetUsableDataSize();
  // Empty text counts as the value 0 and is no error.
  if (length == 0) {
    FormatResult(0, text);
    return 0;
  }
  Parser parser(*this, text.GetData(), length, true);
  const double value = parser.Run();
  const int error = parser.error();
  if (error == 0) {
    FormatResult(value, text);
    return 0;
  }
  const char* start = parser.statementStart();
  // Null when the very first token could not be scanned; the quote then starts at the beginning.
  if (start == nullptr) start = text.GetData();
  // The quote ends at the next semicolon, or at the end of the text if none follows.
  const char* stop = static_cast<const char*>(std::memchr(start, ';', parser.end() - start));
  if (stop == nullptr) stop = parser.end();
  // Must come before the text is overwritten, since start and stop point into its buffer.
  RecordError(FormatMessage(error, start, static_cast<size_t>(stop - start)));
  text = "0";
  return error;
}

// Tells whether the text is a single, optionally signed number. Empty text is not one, although
// Evaluate gives 0 for it.
bool FCalc::IsNumber(const ZoText& text) {
  const size_t length = text.GetUsableDataSize();
  if (length == 0) return false;
  // A parser that does not write leaves the text as it is.
  Parser parser(*this, const_cast<char*>(text.GetTextEx()), length, false);
  return parser.ReadsAsNumber();
}

}  // namespace quorvel
