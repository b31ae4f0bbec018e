#pragma once
// The small LDAP client of the LDAP tags, on OpenLDAP's libldap: one per
// tag evaluation, on the evaluating thread. It opens a session with a
// directory server, binds, then adds, modifies, deletes or searches entries
// (sorted on the server when asked), and writes the search result as XML
// text or into an array. Failures are recorded on the request with
// libldap's error text as detail; the destructor ends the session.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "string/zo_text.h"

struct ldap;
struct ldapmsg;

namespace quorvel {
class Request;
namespace variable {
class Array;
}
}  // namespace quorvel

namespace quorvel::zml::tags {

class LdapClient {
 public:
  static constexpr unsigned short kLdapPort = 389;
  static constexpr unsigned short kLdapsPort = 636;
  // Seconds the server may spend on one operation when the page sets none.
  static constexpr unsigned kDefaultTimeLimit = 5;
  // What the client waits beyond that for an answer that does not come.
  static constexpr unsigned kAnswerGrace = 5;
  static constexpr char kDefaultAttributeDelimiter = ';';
  static constexpr char kDefaultValueDelimiter = ',';
  static constexpr char kDefaultFilter[] = "objectclass=*";

  // Walks a text of items separated by one delimiter character: items in
  // order, each up to the next delimiter or the end, as written (an empty
  // item between two delimiters is an empty text).
  class CEntryListIterator {
   public:
    // The delimiter is the first character of delimiters; ";" when empty.
    CEntryListIterator(const ZoText& text, const ZoText& delimiters);
    virtual ~CEntryListIterator();
    // 0 for an empty text, else the number of delimiters plus one; the walk
    // starts again at the first item.
    virtual size_t Count();
    // The next item; false after the last.
    bool Next(ZoText& item);

   protected:
    CEntryListIterator(const ZoText& text, const ZoText& delimiters, char fallback);

   private:
    std::string text_;
    char delimiter_;
    size_t position_ = 0;
    bool done_ = false;
  };

  // Value lists, attribute-name lists and sort texts: "," when the
  // delimiter text is empty.
  class CAttrValueListIterator : public CEntryListIterator {
   public:
    CAttrValueListIterator(const ZoText& text, const ZoText& delimiters);
    ~CAttrValueListIterator() override;
  };

  // The port text is read as an unsigned decimal; 0 (empty, or no number)
  // means 636 for "ldaps" (any case) and 389 for any other protocol.
  LdapClient(Request* request, const ZoText& host, const ZoText& port, const ZoText& protocol);
  ~LdapClient();
  LdapClient(const LdapClient&) = delete;
  LdapClient& operator=(const LdapClient&) = delete;

  // Creates the session with the server's time limit in seconds (0 means
  // kDefaultTimeLimit); -2701 on failure.
  bool Connect(unsigned timeLimit);
  // A simple bind; empty texts bind anonymously. -2702 on failure (the
  // server is first reached here).
  bool Bind(const ZoText& user, const ZoText& password);
  // Entries "name=values" separated by the attribute delimiter, values by
  // the value delimiter; each becomes one add (or, for a modify, replace)
  // of the entry. -2707 on failure.
  bool AddOrModify(const ZoText& dn, const ZoText& attributes, const ZoText& attributeDelimiter,
                   const ZoText& valueDelimiter, bool add);
  bool Delete(const ZoText& dn);  // -2707 on failure
  // Scope "base", "sub" or anything else one level; attributes separated
  // by "," (empty or "*": all); sort keys "name [DESC]" separated by ",".
  // -2705 or -2704 for a sort the server refuses, then -2703.
  bool Search(const ZoText& base, const ZoText& filter, const ZoText& scope,
              const ZoText& attributes, const ZoText& sort);

  // The entries numbered startRow onward (from 1; 0 counts as 1), at most
  // maxRows of them (0: all). -2706 when the result ends early.
  bool WriteResultXml(ZoText& out, unsigned startRow, unsigned maxRows);
  bool FillResultArray(variable::Array& array, const ZoText& attributeDelimiter,
                       const ZoText& valueDelimiter, unsigned startRow, unsigned maxRows);

  unsigned short port() const { return port_; }
  bool ssl() const { return ssl_; }

 private:
  struct Attribute {
    std::string name;
    std::vector<std::string> values;
  };
  struct Entry {
    std::string dn;
    std::vector<Attribute> attributes;
  };
  using EntryVisitor = std::function<void(const Entry&)>;

  // Reads each entry the page asked for, in the server's order.
  bool VisitEntries(unsigned startRow, unsigned maxRows, const EntryVisitor& visit);
  bool Fail(int code, int ldapCode);

  Request* request_;
  std::string host_;
  unsigned short port_;
  bool ssl_;
  ldap* session_ = nullptr;
  ldapmsg* result_ = nullptr;
  // The names a search asked for; empty when it asked for all.
  std::vector<std::string> attributeNames_;
};

}  // namespace quorvel::zml::tags
