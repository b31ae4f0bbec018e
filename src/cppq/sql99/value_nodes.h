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

class Literal : public Construct {};

class GeneralLiteral : public Literal {};

class UnsignedLiteral : public Construct {
 public:
  class FromGeneralLiteral;
  class FromUnsignedNumericLiteral;
};

class ValueExpression : public Construct {};

class RowValueExpression : public ValueExpression {
 public:
  class FromRowValueSpecialCase;
};

class NumericValueExpression : public ValueExpression {
 public:
  class FromTerm;
};

class StringValueExpression : public ValueExpression {
 public:
  class FromCharacterValueExpression;
};

class RowValueSpecialCase : public Construct {
 public:
  class FromValueExpression;
};

class Term : public Construct {
 public:
  class FromFactor;
  class Multiplication;
};

class ValueExpressionPrimary : public Construct {
 public:
  class FromNonparenthesizedValueExpressionPrimary;
};

class NonparenthesizedValueExpressionPrimary : public Construct {
 public:
  class FromColumnReference;
  class FromSetFunctionSpecification;
  class FromUnsignedValueSpecification;
};

class SetFunctionSpecification : public Construct {
 public:
  class CountAsterisk;
};

// ------------------------------------------------------------------- leaves

// A name printed without delimiters. Only names made of letters (of any
// script), digits and underscores, not starting with a digit, are accepted;
// any other text is refused with an ExError, since it would be printed as
// SQL, not as a name.
class RegularIdentifier : public Node<Identifier, RegularIdentifier, 840> {
 public:
  explicit RegularIdentifier(const std::string& name);

  void Accept(Visitor& visitor) const override;
};

// Whether name is accepted as a regular identifier.
bool IsRegularIdentifier(const std::string& name);

// A name printed between the dialect's delimiters, any embedded delimiter
// doubled. Any name without a NUL character is accepted, the empty one too.
class DelimitedIdentifier : public Node<Identifier, DelimitedIdentifier, 880> {
 public:
  explicit DelimitedIdentifier(const std::string& name);

  void Accept(Visitor& visitor) const override;
};

// An exact number printed as given: digits with an optional decimal point
// and an optional leading sign ("12", "-0.5", ".5", "3."). Any other text is
// refused with an ExError.
class ExactNumericLiteral : public Node<Construct, ExactNumericLiteral, 1890> {
 public:
  explicit ExactNumericLiteral(const std::string& text);

  const std::string& GetText() const { return text_; }

  void Accept(Visitor& visitor) const override;

 private:
  std::string text_;
};

// Whether text is accepted as an exact numeric literal.
bool IsExactNumericLiteral(const std::string& text);

// A character string. The body is stored ready to go between single quotes:
// one pair of enclosing single quotes is dropped from the given text, then
// every single quote is doubled (abc and 'abc' give abc, O'Brien gives
// O''Brien).
class CharacterStringLiteral : public Node<GeneralLiteral, CharacterStringLiteral, 1950> {
 public:
  explicit CharacterStringLiteral(const std::string& text);

  const std::string& GetBody() const { return body_; }

  void Accept(Visitor& visitor) const override;

 private:
  std::string body_;
};

// Special-character tokens; each has one program-wide constant.
class Asterisk : public Node<Construct, Asterisk, 600> {
 public:
  static const Asterisk kConstant;
  void Accept(Visitor& visitor) const override;
};

class PlusSign : public Node<Construct, PlusSign, 610> {
 public:
  static const PlusSign kConstant;
  void Accept(Visitor& visitor) const override;
};

class MinusSign : public Node<Construct, MinusSign, 630> {
 public:
  static const MinusSign kConstant;
  void Accept(Visitor& visitor) const override;
};

class Solidus : public Node<Construct, Solidus, 650> {
 public:
  static const Solidus kConstant;
  void Accept(Visitor& visitor) const override;
};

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
class VerbatimValue : public Node<NonparenthesizedValueExpressionPrimary, VerbatimValue, 9900> {
 public:
  explicit VerbatimValue(const std::string& text);

  const std::string& GetText() const { return text_; }

  void Accept(Visitor& visitor) const override;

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
class Factor : public Node<Construct, Factor, 2880> {
 public:
  explicit Factor(const ValueExpressionPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<ValueExpressionPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;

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
class ReferenceValueExpression : public Node<ValueExpression, ReferenceValueExpression, 4120> {
 public:
  explicit ReferenceValueExpression(const ValueExpressionPrimary& primary) : primary_(CloneOf(primary)) {}

  const Ptr<ValueExpressionPrimary>& GetPrimary() const { return primary_; }

  void Accept(Visitor& visitor) const override;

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
