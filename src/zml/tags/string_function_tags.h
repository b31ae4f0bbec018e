#pragma once
// The string function tags: length, case, trimming, cutting, padding,
// searching and replacing, character filters, URL coding, random numbers,
// character codes, literal characters, character tests, calculations and
// formatting.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(FunStrLenTag);      // @LENGTH
QUORVEL_TAG_CLASS(FunStripTag);       // @OMIT
QUORVEL_TAG_CLASS(FunFilterTag);      // @KEEP
QUORVEL_TAG_CLASS(FunUpperTag);       // @UPPER
QUORVEL_TAG_CLASS(FunLowerTag);       // @LOWER
QUORVEL_TAG_CLASS(FunLeftTag);        // @LEFT
QUORVEL_TAG_CLASS(FunRightTag);       // @RIGHT
QUORVEL_TAG_CLASS(FunSubstringTag);   // @SUBSTRING
QUORVEL_TAG_CLASS(FunReplaceTag);     // @REPLACE
QUORVEL_TAG_CLASS(FunLocateTag);      // @LOCATE, @FIND
QUORVEL_TAG_CLASS(FunTrimTag);        // @TRIM
QUORVEL_TAG_CLASS(FunLTrimTag);       // @LTRIM
QUORVEL_TAG_CLASS(FunRTrimTag);       // @RTRIM
QUORVEL_TAG_CLASS(FunPadTag);         // @PAD
QUORVEL_TAG_CLASS(FunURLEncodeTag);   // @URLENCODE
QUORVEL_TAG_CLASS(FunURLDecodeTag);   // @URLDECODE
QUORVEL_TAG_CLASS(FunHTMLEncodeTag);  // @HTML
QUORVEL_TAG_CLASS(FunRandomTag);      // @RANDOM
QUORVEL_TAG_CLASS(AsciifyTag);        // @ASCII
QUORVEL_TAG_CLASS(CharifyTag);        // @CHAR
QUORVEL_TAG_CLASS(SQTag);             // @SQ
QUORVEL_TAG_CLASS(DQTag);             // @DQ
QUORVEL_TAG_CLASS(BSTag);             // @BS
QUORVEL_TAG_CLASS(CRLFTag);           // @CRLF
QUORVEL_TAG_CLASS(CalculateTag);      // @CALC
QUORVEL_TAG_CLASS(FormatTag);         // @FORMAT
QUORVEL_TAG_CLASS(IsAlphaTag);        // @ISALPHA
QUORVEL_TAG_CLASS(AlphanumTag);       // @ISALPHANUM
QUORVEL_TAG_CLASS(IsNumTag);          // @ISNUM
QUORVEL_TAG_CLASS(IsIntTag);          // @ISINT
QUORVEL_TAG_CLASS(IsDecimalTag);      // @ISDECIMAL

void RegisterStringFunctionTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
