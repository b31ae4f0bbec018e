// Texts beyond ASCII in messages: their character set, and mailbox names in
// IMAP's modified UTF-7.
#include "email/header_words.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::email {
namespace {

TEST(HeaderWords, CharsetOfTheBytes) {
  struct Case {
    const char* bytes;
    const char* label;
  };
  for (const Case& c : {Case{"plain", "us-ascii"}, Case{"caf\xC3\xA9", "utf-8"}, Case{"caf\xE9", "iso-8859-1"},
                        Case{"\xE6\x97\xA5\xE6\x9C\xAC", "utf-8"}, Case{"\xF0\x9F\x98\x80", "utf-8"},
                        Case{"\xC3", "iso-8859-1"}, Case{"\xED\xA0\x80x", "utf-8"}}) {
    EXPECT_STREQ(CharsetOfText(ZoText(c.bytes)), c.label) << c.bytes;
  }
}

TEST(HeaderWords, MailboxNamesInModifiedUtf7) {
  struct Case {
    const char* name;
    const char* wire;
  };
  for (const Case& c : {
           Case{"INBOX", "INBOX"},
           Case{"Ablage \xC3\x9C", "Ablage &ANw-"},  // UTF-8
           Case{"Ablage \xDC", "Ablage &ANw-"},      // ISO-8859-1, the same letter
           Case{"Archiv \xE6\x97\xA5\xE6\x9C\xAC", "Archiv &ZeVnLA-"},
           Case{"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
           Case{"\xF0\x9F\x98\x80", "&2D3eAA-"},  // beyond the BMP: a surrogate pair
           Case{"caf\xC3\xA9 & more", "caf&AOk- &- more"},
           Case{"R&D", "R&-D"},
           Case{"Ablage &ANw-", "Ablage &ANw-"},  // encoded already
           Case{"Archiv &#26085;", "Archiv &-#26085;"},
       }) {
    EXPECT_EQ(ImapMailboxName(c.name), c.wire) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::email
