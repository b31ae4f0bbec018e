/*
 * Names the codes by which action types are told apart, built as compile-time constants from
 * four-character texts, and brings the code type and its helpers into this namespace. The text is
 * the identity of a type, so two constants must not share one.
 */
#pragma once
// The four-character type codes of actions.
#include "string/four_char_code.h"

namespace quorvel::zaf {

using quorvel::MakeTypeCode;
using quorvel::TypeCode;
using quorvel::TypeCodeText;

inline constexpr TypeCode kTypeAppleEvent = MakeTypeCode("aevt");
inline constexpr TypeCode kTypeAssign = MakeTypeCode("asgn");
inline constexpr TypeCode kTypeBeginTransaction = MakeTypeCode("bgnt");
inline constexpr TypeCode kTypeBranch = MakeTypeCode("bran");
inline constexpr TypeCode kTypeBreak = MakeTypeCode("brek");
inline constexpr TypeCode kTypeCallMethod = MakeTypeCode("calm");
inline constexpr TypeCode kTypeContainer = MakeTypeCode("cntr");
inline constexpr TypeCode kTypeCreateObject = MakeTypeCode("cobj");
inline constexpr TypeCode kTypeCustom = MakeTypeCode("cust");
inline constexpr TypeCode kTypeDelete = MakeTypeCode("dele");
// The text does not follow from the constant's name, here "tdir" and further down "flvt" for
// kTypeFile, so look a code up by its text.
inline constexpr TypeCode kTypeDirectory = MakeTypeCode("tdir");
inline constexpr TypeCode kTypeElse = MakeTypeCode("else");
inline constexpr TypeCode kTypeElseIf = MakeTypeCode("elif");
inline constexpr TypeCode kTypeEndTransaction = MakeTypeCode("endt");
inline constexpr TypeCode kTypeExternalDll = MakeTypeCode("adll");
inline constexpr TypeCode kTypeFile = MakeTypeCode("flvt");
inline constexpr TypeCode kTypeFor = MakeTypeCode("forl");
inline constexpr TypeCode kTypeGroup = MakeTypeCode("grop");
// Two trailing blanks fill the text up to four characters; a comparison with a bare "if" has to
// pad it the same way.
inline constexpr TypeCode kTypeIf = MakeTypeCode("if  ");
inline constexpr TypeCode kTypeInsert = MakeTypeCode("insr");
inline constexpr TypeCode kTypeMail = MakeTypeCode("mail");
inline constexpr TypeCode kTypeObjectLoop = MakeTypeCode("oblp");
inline constexpr TypeCode kTypeInsertGroup = MakeTypeCode("igrp");
inline constexpr TypeCode kTypePresentation = MakeTypeCode("pres");
// A code spelled out in four letters like its neighbours, not a zero value that means "no type".
inline constexpr TypeCode kTypeNull = MakeTypeCode("null");
inline constexpr TypeCode kTypeStop = MakeTypeCode("stop");
inline constexpr TypeCode kTypeScript = MakeTypeCode("scrp");
inline constexpr TypeCode kTypeSearch = MakeTypeCode("srch");
inline constexpr TypeCode kTypeSearchGroup = MakeTypeCode("sgrp");
inline constexpr TypeCode kTypeUpdate = MakeTypeCode("updt");
inline constexpr TypeCode kTypeWebCall = MakeTypeCode("wbcl");
inline constexpr TypeCode kTypeWhile = MakeTypeCode("whil");

}  // namespace quorvel::zaf
