#pragma once
// Tags that transform texts with the core library's ciphers, hashes and
// encodings (@CIPHER), make and check bcrypt password hashes
// (@HASHPASSWORD, @VERIFYPASSWORD), find the matches of a POSIX regular
// expression (@REGEX) and make random UUIDs and MIME boundaries. None of
// them runs in values-only mode.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(CipherTag);          // @CIPHER
QUORVEL_TAG_CLASS(HashPasswordTag);    // @HASHPASSWORD
QUORVEL_TAG_CLASS(VerifyPasswordTag);  // @VERIFYPASSWORD
QUORVEL_TAG_CLASS(RegexTag);           // @REGEX
QUORVEL_TAG_CLASS(UuidTag);            // @UUID
QUORVEL_TAG_CLASS(MimeBoundaryTag);    // @MIMEBOUNDARY

void RegisterCipherTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
