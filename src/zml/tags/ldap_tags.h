#pragma once
// The LDAP tags: @LDAPADD adds an entry, @LDAPMODIFY replaces attributes of
// one, @LDAPDELETE deletes one and @LDAPSEARCH searches, handing back an XML
// document or an array. Each evaluation opens its own session with its own
// client (zml/tags/ldap/ldap_client.h), binds, does one operation and
// unbinds; nothing outlives the evaluation.

#include "zml/tag.h"
#include "zml/tags/ldap/ldap_client.h"

namespace quorvel {
class TagRegistry;
}  // namespace quorvel

namespace quorvel::zml::tags {

class _LdapTag : public Tag {
 public:
  using LdapClient = tags::LdapClient;

 protected:
  // @LDAPADD and @LDAPMODIFY: the entry's attributes added, or replaced.
  static bool AddOrModify(bool valuesOnly, CTagIterator* it, Request* request, bool add);
};

class LdapAddTag : public _LdapTag {
 public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                SubstitutionFlags* flags, char* sqlState, Request* request) override;
};

class LdapModifyTag : public _LdapTag {
 public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                SubstitutionFlags* flags, char* sqlState, Request* request) override;
};

class LdapDeleteTag : public _LdapTag {
 public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                SubstitutionFlags* flags, char* sqlState, Request* request) override;
};

class LdapSearchTag : public _LdapTag {
 public:
  bool Evaluate(bool valuesOnly, ZoText* out, CTagIterator* it, bool* htmlContext,
                SubstitutionFlags* flags, char* sqlState, Request* request) override;
};

void RegisterLdapTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
