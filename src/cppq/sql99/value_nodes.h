#pragma once
// The lower layers of a statement tree: value expressions, column
// references, literals, identifiers and the special-character tokens.
//
// A number used as a value is the chain NumericValueExpression::FromTerm,
// Term::FromFactor, Factor, ValueExpressionPrimary::FromNonparenthesized...,
// NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification,
// UnsignedLiteral::FromUnsignedNumericLiteral, ExactNumericLiteral; a column
// used as a value is a ReferenceValueExpression over the same primaries down
// to NonparenthesizedValueExpressionPrimary::FromColumnReference and its
// identifier chain. ConstructFactory builds these chains.
#include <string>

#include "cppq/sql99/construct.h"

namespace quorvel::cppq::sql99 {

// ---------------------------------------------------------------- categories

class Identifier : public Construct {
 public:
  // The bare name, without delimiters.
  virtual const std::string& GetName() const { return name_; }

 protected:
  explicit Identifier(const std::string& name) : name_(name) {}

 private:
  std::string name_;
};

class Literal : public Construct {
 protected:
  Literal() = default;
};

class GeneralLiteral : public Literal {
 protected:
  GeneralLiteral() = default;
};

class UnsignedLiteral : public Construct {
 public:
  class FromGeneralLiteral;
  class FromUnsignedNumericLiteral;

 protected:
  UnsignedLiteral() = default;
};

class ValueExpression : public Construct {
 protected:
  ValueExpression() = default;
};

class RowValueExpression : public ValueExpression {
 public:
  class FromRowValueSpecialCase;

 protected:
  RowValueExpression() = default;
};

class NumericValueExpression : public ValueExpression {
 public:
  class FromTerm;

 protected:
  NumericValueExpression() = default;
};

class StringValueExpression : public ValueExpression {
 public:
  class FromCharacterValueExpression;

 protected:
  StringValueExpression() = default;
};

class RowValueSpecialCase : public Construct {
 public:
  class FromValueExpression;

 protected:
  RowValueSpecialCase() = default;
};

class Term : public Construct {
 public:
  class FromFactor;
  class Multiplication;

 protected:
  Term() = default;
};

class ValueExpressionPrimary : public Construct {
 public:
  class FromNonparenthesizedValueExpressionPrimary;

 protected:
  ValueExpressionPrimary() = default;
};

class NonparenthesizedValueExpressionPrimary : public Construct {
 public:
  class FromColumnReference;
  class FromSetFunctionSpecification;
  class FromUnsignedValueSpecification;

 protected:
  NonparenthesizedValueExpressionPrimary() = default;
};

class SetFunctionSpecification : public Construct {
 public:
  class CountAsterisk;

 protected:
  SetFunctionSpecification() = default;
};

// ------------------------------------------------------------------- leaves

// A name printed without delimiters. Only names made of letters, digits and
// underscores (not starting with a digit) are accepted; any other text is
// refused with an ExError, since it would be printed as SQL, not as a name.
class RegularIdentifier : public Identifier {
 public:
  static constexpr int kKindId = 840;

  explicit RegularIdentifier(const std::string& name);

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<RegularIdentifier>(*this); }
  int GetKindId() const override { return kKindId; }
};

// Whether name is accepted as a regular identifier.
bool IsRegularIdentifier(const std::string& name);

// A name printed between the dialect's delimiters, any embedded delimiter
// doubled. Any name without a NUL character is accepted, the empty one too.
class DelimitedIdentifier : public Identifier {
 public:
  static constexpr int kKindId = 880;

  explicit DelimitedIdentifier(const std::string& name);

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<DelimitedIdentifier>(*this); }
  int GetKindId() const override { return kKindId; }
};

// An exact number printed as given: digits with an optional decimal point
// and an optional leading sign ("12", "-0.5", ".5", "3."). Any other text is
// refused with an ExError.
class ExactNumericLiteral : public Construct {
 public:
  static constexpr int kKindId = 1890;

  explicit ExactNumericLiteral(const std::string& text);

  const std::string& GetText() const { return text_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<ExactNumericLiteral>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  std::string text_;
};

// Whether text is accepted as an exact numeric literal.
bool IsExactNumericLiteral(const std::string& text);

// A character string. The body is stored ready to go between single quotes:
// one pair of enclosing single quotes is dropped from the given text, then
// every single quote is doubled (abc and 'abc' give abc, O'Brien gives
// O''Brien).
class CharacterStringLiteral : public GeneralLiteral {
 public:
  static constexpr int kKindId = 1950;

  explicit CharacterStringLiteral(const std::string& text);

  const std::string& GetBody() const { return body_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<CharacterStringLiteral>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  std::string body_;
};

// Special-character tokens; each has one program-wide constant.
#define QUORVEL_CPPQ_TOKEN(Name, Kind)                                                          \
  class Name : public Construct {                                                               \
   public:                                                                                      \
    static constexpr int kKindId = Kind;                                                        \
    static const Name kConstant;                                                                \
    Name() = default;                                                                           \
    void Accept(Visitor& visitor) const override;                                               \
    std::unique_ptr<Construct> Clone() const override { return std::make_unique<Name>(*this); } \
    int GetKindId() const override { return kKindId; }                                          \
  };
QUORVEL_CPPQ_TOKEN(Asterisk, 600)
QUORVEL_CPPQ_TOKEN(PlusSign, 610)
QUORVEL_CPPQ_TOKEN(MinusSign, 630)
QUORVEL_CPPQ_TOKEN(Solidus, 650)
#undef QUORVEL_CPPQ_TOKEN

// A column reference: one identifier, or qualifiers followed by the column
// name. The dialect prints the dots.
using IdentifierChain = ConstructList<Identifier, 2840>;

// ------------------------------------------------------------ alternatives

class UnsignedLiteral::FromGeneralLiteral
    : public Construct::From<GeneralLiteral, UnsignedLiteral, UnsignedLiteral::FromGeneralLiteral, 2941> {
 public:
  explicit FromGeneralLiteral(const GeneralLiteral& literal) : From(literal) {}
};

class UnsignedLiteral::FromUnsignedNumericLiteral
    : public Construct::From<ExactNumericLiteral, UnsignedLiteral, UnsignedLiteral::FromUnsignedNumericLiteral, 2942> {
 public:
  explicit FromUnsignedNumericLiteral(const ExactNumericLiteral& literal) : From(literal) {}
};

// COUNT(*): printed from its class alone.
class SetFunctionSpecification::CountAsterisk
    : public Construct::Alternative<SetFunctionSpecification, SetFunctionSpecification::CountAsterisk, 2961> {
 public:
  static const CountAsterisk kConstant;
  CountAsterisk() = default;
  void Accept(Visitor& visitor) const override;
};

class NonparenthesizedValueExpressionPrimary::FromColumnReference
    : public Construct::From<IdentifierChain, NonparenthesizedValueExpressionPrimary,
                             NonparenthesizedValueExpressionPrimary::FromColumnReference, 2921> {
 public:
  explicit FromColumnReference(const IdentifierChain& column) : From(column) {}
};

class NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification
    : public Construct::From<SetFunctionSpecification, NonparenthesizedValueExpressionPrimary,
                             NonparenthesizedValueExpressionPrimary::FromSetFunctionSpecification, 2922> {
 public:
  explicit FromSetFunctionSpecification(const SetFunctionSpecification& function) : From(function) {}
};

class NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification
    : public Construct::From<UnsignedLiteral, NonparenthesizedValueExpressionPrimary,
                             NonparenthesizedValueExpressionPrimary::FromUnsignedValueSpecification, 2923> {
 public:
  explicit FromUnsignedValueSpecification(const UnsignedLiteral& literal) : From(literal) {}
};

// Finished SQL text that the program itself made or the application's
// author wrote (a statement parameter's placeholder, NULL, a date literal in
// the data source's form, an expression of the author's select list),
// printed exactly as given in every dialect. Never give it text that came
// with a request: such values are bound, or go into the checked leaves
// above. A text with a NUL character is refused.
class VerbatimValue : public NonparenthesizedValueExpressionPrimary {
 public:
  static constexpr int kKindId = 9900;

  explicit VerbatimValue(const std::string& text);

  const std::string& GetText() const { return text_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<VerbatimValue>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  std::string text_;
};

class ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary
    : public Construct::From<NonparenthesizedValueExpressionPrimary, ValueExpressionPrimary,
                             ValueExpressionPrimary::FromNonparenthesizedValueExpressionPrimary, 2901> {
 public:
  explicit FromNonparenthesizedValueExpressionPrimary(const NonparenthesizedValueExpressionPrimary& primary)
      : From(primary) {}
};

// A factor (the grammar's optional sign has no member).
class Factor : public Construct {
 public:
  static constexpr int kKindId = 2880;

  explicit Factor(const ValueExpressionPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<ValueExpressionPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<Factor>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<ValueExpressionPrimary> primary_;
};

class Term::FromFactor : public Construct::From<Factor, Term, Term::FromFactor, 2872> {
 public:
  explicit FromFactor(const Factor& factor) : From(factor) {}
};

// left * right: visits the Asterisk token between the operands.
class Term::Multiplication : public Construct::BinaryExpression<Term, Term, Factor, Term::Multiplication, 2873> {
 public:
  Multiplication(const Term& left, const Factor& right) : BinaryExpression(left, right) {}
  void Accept(Visitor& visitor) const override;
};

class NumericValueExpression::FromTerm
    : public Construct::From<Term, NumericValueExpression, NumericValueExpression::FromTerm, 2862> {
 public:
  explicit FromTerm(const Term& term) : From(term) {}
};

class StringValueExpression::FromCharacterValueExpression
    : public Construct::From<ValueExpressionPrimary, StringValueExpression,
                             StringValueExpression::FromCharacterValueExpression, 4381> {
 public:
  explicit FromCharacterValueExpression(const ValueExpressionPrimary& primary) : From(primary) {}
};

// A value that refers to a column (or to another primary, such as COUNT(*)).
class ReferenceValueExpression : public ValueExpression {
 public:
  static constexpr int kKindId = 4120;

  explicit ReferenceValueExpression(const ValueExpressionPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<ValueExpressionPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;
  std::unique_ptr<Construct> Clone() const override { return std::make_unique<ReferenceValueExpression>(*this); }
  int GetKindId() const override { return kKindId; }

 private:
  Ptr<ValueExpressionPrimary> primary_;
};

class RowValueSpecialCase::FromValueExpression
    : public Construct::From<ValueExpression, RowValueSpecialCase, RowValueSpecialCase::FromValueExpression, 2761> {
 public:
  explicit FromValueExpression(const ValueExpression& value) : From(value) {}
};

class RowValueExpression::FromRowValueSpecialCase
    : public Construct::From<RowValueSpecialCase, RowValueExpression, RowValueExpression::FromRowValueSpecialCase,
                             2752> {
 public:
  explicit FromRowValueSpecialCase(const RowValueSpecialCase& value) : From(value) {}
};

}  // namespace quorvel::cppq::sql99
