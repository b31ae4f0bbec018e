#pragma once
// What the tags reach through the request's application: include files.
// Without application files the tags behave as when there is nothing to
// give.

#include <memory>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zml {
class ParsedText;
}

namespace quorvel::zml::tags {

// 0 with the include file's text in contents; -2 when it cannot be had.
// form, when given, receives the text's parsed form when the file is a
// cached one that has it (it keeps the form alive while held).
int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents,
                    std::shared_ptr<const ParsedText>* form = nullptr);

}  // namespace quorvel::zml::tags

namespace quorvel::zml::tags {

// Whether the running class method (the request's method call) has a
// parameter of that name that may be read, or written when writable; false
// when no class method runs.
bool IsMethodParameter(Request& request, const ZoText& name, bool writable);

}  // namespace quorvel::zml::tags
