#pragma once

namespace quorvel::xml::dom3 {

// Result codes of the DOM layer; their texts stand in the error catalogue.
constexpr int kDomOk = 0;
constexpr int kDomParseError = -902;
constexpr int kDomNotFound = -903;
constexpr int kDomUpdateError = -904;
constexpr int kDomCreateError = -906;
constexpr int kXPointerInvalid = -930;
constexpr int kXPointerNotSupported = -931;
constexpr int kXPathError = -950;

}  // namespace quorvel::xml::dom3
