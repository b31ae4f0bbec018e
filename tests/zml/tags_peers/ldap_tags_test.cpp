// The LDAP tags against a real slapd (slapd_peer.h).

#include <cstdlib>
#include <memory>
#include <string>

#include "peer_tags_fixture.h"
#include "slapd_peer.h"
#include "support/loopback.h"
#include "zml/tags/ldap/ldap_client.h"

namespace quorvel::tagstest {
namespace {

using test::SlapdPeer;
using zml::tags::LdapClient;

// Runs all its tests against one slapd, started once for the suite. The tests therefore share one
// directory, and each must leave it as it was: several of them count on exactly three entries
// under staff.
class LdapTagsTest : public PeerTagsTest {
protected:
  static void SetUpTestSuite() {
    slapd_ = std::make_unique<SlapdPeer>();
    // libldap reads it once, at its first use in the process: every case
    // that uses LDAP belongs to this suite.
    setenv("LDAPTLS_CACERT", slapd_->AuthorityFile().c_str(), 1);
  }
  // Stops the server when the suite ends instead of leaving it to the destruction of statics at
  // program exit.
  static void TearDownTestSuite() { slapd_.reset(); }

  // A tag with the server's address and the administrator's credentials.
  static std::string Tag(const std::string& name, const std::string& attributes, bool admin = true) {
    std::string tag = "<@" + name + " SERVER=127.0.0.1 PORT=" + std::to_string(slapd_->port) + " " + attributes;
    if (admin) tag += std::string(" USERNAME='") + SlapdPeer::kAdmin + "' PASSWORD=" + SlapdPeer::kPassword;
    return tag + ">";
  }

  static std::string Staff() { return std::string("ou=staff,") + SlapdPeer::kBase; }
  static std::string People() { return std::string("ou=people,") + SlapdPeer::kBase; }

  // A document as rendered, without the blanks between its elements.
  static std::string Compact(const std::string& text) {
    std::string compact;
    // Start of the run of blanks being read, or npos outside a run. The run is judged only when
    // the next other character is known.
    size_t blanks = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (blanks == std::string::npos) blanks = i;
        continue;
      }
      if (blanks != std::string::npos && !(c == '<' && !compact.empty() && compact.back() == '>'))
        compact += text.substr(blanks, i - blanks);
      blanks = std::string::npos;
      compact += c;
    }
    return compact;
  }

  // The row names (entry DNs' first component) of an array search.
  static std::vector<std::string> Names(const Cells& cells) {
    std::vector<std::string> names;
    for (size_t row = 1; row < cells.size(); ++row) names.push_back(cells[row][0].substr(0, cells[row][0].find(',')));
    return names;
  }

  static inline std::unique_ptr<SlapdPeer> slapd_;
};

TEST_F(LdapTagsTest, SearchResultsAsDocumentsAndArrays) {
  request.Run([](TagsRequest& r) {
    // The document: one DN element per entry, one element per value; the
    // texts escaped.
    const std::string document = Compact(r.Substitute(
        Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER='(cn=Ann Zed)' ATTRIBUTES='cn,description'", false)));
    // The stored value is <Lead> & "chief". In element text the angle brackets and the ampersand
    // are escaped, while the quotes stay as they are.
    EXPECT_NE(document.find("<root><DN ID=\"cn=Ann Zed,ou=staff,dc=example,dc=com\"><cn>Ann Zed</cn>"
                            "<description>&lt;Lead&gt; &amp; \"chief\"</description></DN></root>"),
              std::string::npos)
        << document;
    // Called directly to see the step before rendering: the tag turns into a reference to a
    // temporary variable that holds the document. That reference text then serves as the name for
    // FindVariable.
    ZoText reference(Tag("LDAPSEARCH", "DN='" + Staff() + "'", false).c_str());
    SubstituteMetaTags(&r, reference, kWholeText, false, false, false, false);
    EXPECT_EQ(std::string(reference.GetTextEx()).rfind("<@__REF name=__t", 0), 0u) << reference.GetTextEx();
    variable::Variable* held = r.GetVariableService()->FindVariable(reference, ZoText(), &r);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetType(), variable::kKindDocument);
    // The variable found above is held by this test until it is released here.
    variable::ReleaseVariable(held);

    // Named attributes: one column each, values joined; others left out.
    const Cells named = ArrayOf(r, Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER=(sn=Ash) ATTRIBUTES='cn,MAIL' "
                                                     "RETURNTYPE=array VALUEDELIM=' | ' SORT=orderedName", false));
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], (std::vector<std::string>{"", "cn", "MAIL"}));
    EXPECT_EQ(named[1], (std::vector<std::string>{"cn=Bob Ash,ou=staff,dc=example,dc=com", "Bob Ash",
                                                  "bob@example.com | robert@example.com"}));
    EXPECT_EQ(named[2], (std::vector<std::string>{"cn=Cy Ash,ou=staff,dc=example,dc=com", "Cy Ash", ""}));

    // All attributes: name=values joined in one cell.
    const Cells all = ArrayOf(r, Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER='(cn=Bob Ash)' RETURNTYPE=ARRAY "
                                                   "FILTERSCOPE=one",
                                     false));
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all[1].size(), 2u);
    // Attributes are separated by ";" and values by ",". The leading ";" makes sure that the whole
    // attribute name is matched and not the end of a longer one.
    EXPECT_NE(all[1][1].find(";cn=Bob Ash;"), std::string::npos) << all[1][1];
    EXPECT_NE(all[1][1].find(";mail=bob@example.com,robert@example.com"), std::string::npos) << all[1][1];

    // Nothing found: an empty array, an empty document.
    const Cells none = ArrayOf(r, Tag("LDAPSEARCH", "DN='ou=empty,dc=example,dc=com' RETURNTYPE=array", false));
    EXPECT_EQ(none.size(), 1u);
    const std::string empty = r.Substitute(Tag("LDAPSEARCH", "DN='ou=empty,dc=example,dc=com'", false));
    EXPECT_NE(empty.find("<root/>"), std::string::npos) << empty;
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

TEST_F(LdapTagsTest, ScopesSortingAndPaging) {
  request.Run([](TagsRequest& r) {
    // Bob's entry lies two levels below the base, under staff. A subtree search finds it and gives
    // two rows with the heading; one level and base do not reach it. Without FILTERSCOPE the
    // result is the same as for one level.
    const std::string base = std::string("DN='") + SlapdPeer::kBase + "' FILTER='(cn=Bob Ash)' RETURNTYPE=array";
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", base + " FILTERSCOPE=SUB", false)).size(), 2u);
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", base + " FILTERSCOPE=one", false)).size(), 1u);
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", base, false)).size(), 1u);
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", base + " FILTERSCOPE=base", false)).size(), 1u);

    // Surnames descending put Zed before Ash. Bob and Cy share the surname Ash, so the second key,
    // ascending by default, orders them.
    EXPECT_EQ(Names(ArrayOf(r, Tag("LDAPSEARCH", "DN='" + Staff() +
                                                     "' RETURNTYPE=array SORT='orderedSurname DESC,orderedName'",
                                   false))),
              (std::vector<std::string>{"cn=Ann Zed", "cn=Bob Ash", "cn=Cy Ash"}));
    EXPECT_EQ(Names(ArrayOf(r, Tag("LDAPSEARCH", "DN='" + Staff() + "' RETURNTYPE=array SORT='orderedName desc'",
                                   false))),
              (std::vector<std::string>{"cn=Cy Ash", "cn=Bob Ash", "cn=Ann Zed"}));

    // Entries 11 to 20 of the sorted result.
    std::vector<std::string> page;
    // STARTROW counts from 1 and MAXROWS is a number of rows, so 11 and 10 select rows 11 to 20,
    // both included.
    for (int n = 11; n <= 20; ++n) page.push_back("cn=Person " + std::to_string(n));
    EXPECT_EQ(Names(ArrayOf(r, Tag("LDAPSEARCH", "DN='" + People() +
                                                     "' RETURNTYPE=array SORT=orderedName STARTROW=11 MAXROWS=10",
                                   false))),
              page);
    // People has 25 entries, so starting at 24 leaves two rows although ten are allowed: the page
    // is just shorter. Starting at 26 gives an empty document, and neither case is an error.
    const std::string xml = Compact(r.Substitute(
        Tag("LDAPSEARCH", "DN='" + People() + "' ATTRIBUTES=cn SORT=orderedName STARTROW=24 MAXROWS=10", false)));
    EXPECT_NE(xml.find("<root><DN ID=\"cn=Person 24,ou=people,dc=example,dc=com\"><cn>Person 24</cn></DN>"
                       "<DN ID=\"cn=Person 25,ou=people,dc=example,dc=com\"><cn>Person 25</cn></DN></root>"),
              std::string::npos)
        << xml;
    EXPECT_NE(r.Substitute(Tag("LDAPSEARCH", "DN='" + People() + "' STARTROW=26", false)).find("<root/>"),
              std::string::npos);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

// Takes one entry through its whole life and deletes it at the end, so the other tests of the
// suite find the directory unchanged.
TEST_F(LdapTagsTest, AddModifyAndDelete) {
  const std::string dn = "cn=New One," + Staff();
  request.Run([&](TagsRequest& r) {
    // By default ";" separates attributes and "," separates values, so ou gets the two values
    // Sales and Support.
    EXPECT_EQ(r.Substitute(Tag("LDAPADD", "DN='" + dn +
                                              "' ATTRIBUTES='objectClass=inetOrgPerson;cn=New One;sn=One;"
                                              "ou=Sales,Support;mail=one@example.com'")),
              "");
    const std::string find = "DN='" + dn + "' FILTERSCOPE=base RETURNTYPE=array ATTRIBUTES='ou,mail,description'";
    // Row 1 is the entry found. Its cells are the DN and then ou, mail and description in the
    // order of ATTRIBUTES; the description is not set yet and so is empty.
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", find, false))[1],
              (std::vector<std::string>{dn, "Sales,Support", "one@example.com", ""}));

    // With "#" and "|" as delimiters this sets two descriptions and one ou. A named attribute is
    // replaced, not added to, so Sales disappears, while mail is not named and keeps its value.
    EXPECT_EQ(r.Substitute(Tag("LDAPMODIFY", "DN='" + dn + "' ATTRIBUTES='description=First line|Second#ou=Support' "
                                                           "ATTRDELIM='#' VALUEDELIM='|'")),
              "");
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", find + " VALUEDELIM=/", false))[1],
              (std::vector<std::string>{dn, "Support", "one@example.com", "First line/Second"}));
    // A name with "=" and nothing else removes the attribute.
    EXPECT_EQ(r.Substitute(Tag("LDAPMODIFY", "DN='" + dn + "' ATTRIBUTES='mail='")), "");
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", find, false))[1][2], "");

    EXPECT_EQ(r.Substitute(Tag("LDAPDELETE", "DN='" + dn + "'")), "");
    // Searches the parent with a filter, because a search based at the deleted entry itself would
    // fail for want of its base. Just the heading row is left.
    EXPECT_EQ(ArrayOf(r, Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER='(cn=New One)' RETURNTYPE=array", false))
                  .size(),
              1u);
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

// Checks the codes and the error text for each way a tag can fail. The change tags in the table
// are all refused, so the shared directory stays as it was.
TEST_F(LdapTagsTest, Failures) {
  test::RefusingPort refusing;
  request.Run([&](TagsRequest& r) {
    const std::string refused =
        "<@LDAPSEARCH SERVER=127.0.0.1 PORT=" + std::to_string(refusing.port()) + " DN='" + Staff() + "'>";
    const std::string wrongPassword = "<@LDAPSEARCH SERVER=127.0.0.1 PORT=" + std::to_string(slapd_->port) +
                                      " DN='" + Staff() + "' USERNAME='" + SlapdPeer::kAdmin + "' PASSWORD=wrong>";
    struct Case {
      std::string page;
      std::vector<int> errors;
      // Null where the text is not checked.
      const char* detail;  // of the last error
    };
    // Code -2700 is for missing attributes, -2702 for a failed connection or log-in, -2703 for a
    // failed search and -2707 for a refused change. The last case adds two codes: sorting under
    // kPlainBase gives -2705 and the search then fails with -2703, whose text is the one compared.
    const std::vector<Case> cases = {
        // Missing parts: no connection is tried (the refusing port would say so).
        {"<@LDAPADD SERVER=127.0.0.1 PORT=" + std::to_string(refusing.port()) + " DN='cn=x," + Staff() + "'>",
         {-2700},
         nullptr},
        {"<@LDAPSEARCH SERVER=127.0.0.1>", {-2700}, nullptr},
        {"<@LDAPDELETE DN=x>", {-2700}, nullptr},
        {refused, {-2702}, "Can't contact LDAP server"},
        {wrongPassword, {-2702}, "Invalid credentials"},
        {Tag("LDAPDELETE", "DN='cn=Nobody," + Staff() + "'"), {-2707}, "No such object"},
        {Tag("LDAPADD", "DN='cn=Anon," + Staff() + "' ATTRIBUTES='objectClass=person;cn=Anon;sn=A'", false),
         {-2707},
         "Strong(er) authentication required"},
        {Tag("LDAPADD", "DN='cn=Ann Zed," + Staff() + "' ATTRIBUTES='objectClass=person;cn=Ann Zed;sn=Zed'"),
         {-2707},
         "Already exists"},
        {Tag("LDAPMODIFY", "DN='cn=Ann Zed," + Staff() + "' ATTRIBUTES='noSuchAttribute=1'"),
         {-2707},
         "Undefined attribute type"},
        {Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER='(cn='", false), {-2703}, "Bad search filter"},
        {Tag("LDAPSEARCH", std::string("DN='") + SlapdPeer::kPlainBase + "' SORT=orderedName", false),
         {-2705, -2703},
         "Critical extension is unavailable"},
    };
    for (const Case& c : cases) {
      // A failed tag leaves nothing of itself in the page: its attributes,
      // filled in, would show the bind password.
      EXPECT_EQ(r.Substitute(c.page), "") << c.page;
      // An assertion, because the lookup below uses the last expected index and needs the list to
      // have that length. Every case expects at least one error, so size() - 1 does not wrap.
      ASSERT_EQ(r.ErrorCodes(), c.errors) << c.page;
      if (c.detail != nullptr) {
        // libldap's text first; the server's diagnostic may follow it.
        const std::string detail = r.GetError(c.errors.size() - 1)->message2.GetTextEx();
        EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << c.page << "\n" << detail;
      }
      r.ClearErrors();
    }
  });
}

TEST_F(LdapTagsTest, ServerThatNeverAnswersEndsAfterTheTimeLimit) {
  // Connections are taken by the system and never answered.
  test::LoopbackSocket silent;
  request.Run([&](TagsRequest& r) {
    const std::string page = "<@LDAPSEARCH SERVER=127.0.0.1 PORT=" + std::to_string(silent.port()) +
                             " DN=dc=example TIMEOUT=1>";
    EXPECT_EQ(r.Substitute(page), "");
    ASSERT_EQ(r.ErrorCodes(), std::vector<int>{-2702});
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "Timed out");
  });
}

TEST_F(LdapTagsTest, TimeLimitsBeyondTheOptionsRangeAreTakenAsTheLargest) {
  request.Run([](TagsRequest& r) {
    // The limits are the largest signed 32-bit number, the one just above it and the largest
    // unsigned one. Cut to a signed 32-bit value, the last two would turn negative; instead each
    // search must still find its entry, giving two rows with the heading.
    for (const char* limit : {"2147483647", "2147483648", "4294967295"}) {
      const std::string page = Tag("LDAPSEARCH", "DN='" + Staff() + "' FILTER='(cn=Cy Ash)' RETURNTYPE=array TIMEOUT=" +
                                                     limit, false);
      EXPECT_EQ(ArrayOf(r, page).size(), 2u) << limit;
      EXPECT_EQ(r.ErrorCodes(), std::vector<int>{}) << limit;
      r.ClearErrors();
    }
  });
}

TEST_F(LdapTagsTest, SecureSessions) {
  request.Run([](TagsRequest& r) {
    // The tag is left without its closing ">" so that each use can add its own SERVER attribute.
    const std::string secure = "<@LDAPSEARCH PROTOCOL=LDAPS PORT=" + std::to_string(slapd_->tlsPort) + " DN='" +
                               Staff() + "' FILTER='(cn=Cy Ash)' RETURNTYPE=array";
    EXPECT_EQ(ArrayOf(r, secure + " SERVER=127.0.0.1>").size(), 2u);
    // The certificate names the address only: a session by another name
    // does not verify.
    const std::string byName = secure + " SERVER=localhost>";
    // The same server answers at this name, so only the check of the certificate's name can make
    // the difference. The failure counts as a failed connection, -2702.
    EXPECT_EQ(r.Substitute(byName), "");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-2702});
  });
  // Without a port: 636 over TLS for LDAPS, else 389.
  const LdapClient secure(nullptr, "h", "", "ldaps");
  EXPECT_EQ(secure.port(), 636);
  EXPECT_TRUE(secure.ssl());
  const LdapClient plain(nullptr, "h", "not a number", "LDAP");
  EXPECT_EQ(plain.port(), 389);
  EXPECT_FALSE(plain.ssl());
  EXPECT_EQ(LdapClient(nullptr, "h", "1389", "").port(), 1389);
}

// Under the flag, the tags that change the directory stay as written while a search still runs. An
// ordinary search at the end proves that nothing was changed.
TEST_F(LdapTagsTest, OnlySearchesRunUnderTheValuesOnlyFlag) {
  const std::string dn = "cn=Values Only," + Staff();
  request.Run([&](TagsRequest& r) {
    for (const std::string& page :
         {Tag("LDAPADD", "DN='" + dn + "' ATTRIBUTES='objectClass=person;cn=Values Only;sn=V'"),
          Tag("LDAPMODIFY", "DN='cn=Ann Zed," + Staff() + "' ATTRIBUTES='description=changed'"),
          Tag("LDAPDELETE", "DN='cn=Cy Ash," + Staff() + "'")}) {
      ZoText text(page.c_str());
      SubstituteMetaTags(&r, text, kWholeText, true, false, false, false);
      EXPECT_EQ(std::string(text.GetTextEx()), page);
    }
    ZoText search(Tag("LDAPSEARCH", "DN='" + Staff() + "' RETURNTYPE=array", false).c_str());
    // The search has run under the flag: its tag is replaced by a reference to the array it found.
    SubstituteMetaTags(&r, search, kWholeText, true, false, false, false);
    EXPECT_EQ(std::string(search.GetTextEx()).rfind("<@__REF", 0), 0u) << search.GetTextEx();
    const Cells staff = ArrayOf(
        r, Tag("LDAPSEARCH", "DN='" + Staff() + "' RETURNTYPE=array SORT=orderedName ATTRIBUTES=description", false));
    // Each of the three changes would show here: the added entry as a fourth name, the deletion as
    // a missing Cy Ash, and the modification in the description of row 1, which is Ann Zed after
    // sorting. An array cell holds the plain value, without the escaping of a document.
    EXPECT_EQ(Names(staff), (std::vector<std::string>{"cn=Ann Zed", "cn=Bob Ash", "cn=Cy Ash"}));
    EXPECT_EQ(staff[1][1], "<Lead> & \"chief\"");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{});
  });
}

}  // namespace
}  // namespace quorvel::tagstest
