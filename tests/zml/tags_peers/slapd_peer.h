/*
 * The constructor does all the work: it writes certificates, schema, LDIF tree and slapd.conf into
 * directory_, then starts slapd and returns once both ports are up, so a constructed object is a
 * running server. The tools that finish, openssl and slapadd, go through Run, which throws on
 * failure, while the server itself is held by process_. The ports go on slapd's command line, so
 * the configuration does not depend on them. Callers connect with port, tlsPort and AuthorityFile,
 * and bind and search with the constants.
 */
#pragma once
// A real OpenLDAP slapd for the LDAP tags: a private configuration, test
// tree and certificates under the build tree, listening for LDAP and LDAPS
// on free ports of 127.0.0.1, stopped by its process id (and with the test
// process, should that die first). Two databases: dc=example,dc=com with
// the sssvlv overlay for sorted searches, and dc=plain,dc=com without it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "email/mail_peers.h"

namespace quorvel::test {

class SlapdPeer {
public:
  static constexpr char kBase[] = "dc=example,dc=com";
  static constexpr char kPlainBase[] = "dc=plain,dc=com";
  // The rootdn of dc=example,dc=com alone: Config gives the other database
  // cn=admin,dc=plain,dc=com, with the same password. Both bind through rootpw, so the tree needs
  // no entry for them.
  static constexpr char kAdmin[] = "cn=admin,dc=example,dc=com";
  static constexpr char kPassword[] = "admin-Secret";
  // Persons 01 to 25 under ou=people.
  static constexpr int kPeople = 25;

  SlapdPeer() : directory_("slapd") {
    const std::filesystem::path root = directory_.path();
    std::filesystem::create_directories(root / "example");
    std::filesystem::create_directories(root / "plain");
    MakeCertificates();
    WriteFile(root / "ordered.schema", kOrderedSchema);
    WriteFile(root / "tree.ldif", Tree());
    // A port found free can be taken by another process before slapd binds it, so a failed start
    // is repeated with a new pair.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreeLoopbackPort();
      tlsPort = FreeLoopbackPort();
      if (port == tlsPort) continue;
      WriteFile(root / "slapd.conf", Config());
      if (attempt == 0) Run({"/usr/sbin/slapadd", "-q", "-f", (root / "slapd.conf").string(), "-b", kBase,
                             "-l", (root / "tree.ldif").string()});
      const std::filesystem::path pidFile = root / "slapd.pid";
      // A pid file left by an earlier attempt would name a process that is gone.
      std::filesystem::remove(pidFile);
      const std::string urls = "ldap://127.0.0.1:" + std::to_string(port) + "/ ldaps://127.0.0.1:" +
                               std::to_string(tlsPort) + "/";
      // With a debug level slapd stays in the foreground.
      process_.Start({"/usr/sbin/slapd", "-f", (root / "slapd.conf").string(), "-h", urls, "-d", "0"},
                     (root / "slapd.out").string());
      const std::string pid = std::to_string(process_.pid());
      // Both listeners must be up before a test may connect; with just one of them the process is
      // stopped and the next pair tried.
      if (process_.AwaitPort(port, pidFile, pid) && process_.AwaitPort(tlsPort, pidFile, pid)) return;
      process_.Stop();
    }
    // ~SlapdPeer does not run when the constructor throws, but the members are still destroyed, so
    // slapd's output is copied into the message while directory_ exists.
    throw std::runtime_error("slapd did not start: " + ReadFile(root / "slapd.out"));
  }

  ~SlapdPeer() { process_.Stop(); }
  SlapdPeer(const SlapdPeer&) = delete;
  SlapdPeer& operator=(const SlapdPeer&) = delete;

  std::string AuthorityFile() const { return (directory_.path() / "ca.pem").string(); }

  int port = 0;
  int tlsPort = 0;

private:
  // Attributes with an ordering rule, which a server-side sort needs.
  static constexpr char kOrderedSchema[] =
      "attributetype ( 2.25.171946128737302315736001293011 NAME 'orderedSurname'\n"
      "  EQUALITY caseIgnoreMatch ORDERING caseIgnoreOrderingMatch SUBSTR caseIgnoreSubstringsMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
      "attributetype ( 2.25.171946128737302315736001293012 NAME 'orderedName'\n"
      "  EQUALITY caseIgnoreMatch ORDERING caseIgnoreOrderingMatch SUBSTR caseIgnoreSubstringsMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
      "objectclass ( 2.25.171946128737302315736001293013 NAME 'orderedPerson' AUXILIARY\n"
      "  MAY ( orderedSurname $ orderedName ) )\n";

  // One LDIF record. The blank line that ends it is the newline after more, so more must be empty
  // or whole lines, each with its own newline. Names go into the DN unescaped, so a comma in cn
  // would split it.
  static std::string Person(const std::string& ou, const std::string& cn, const std::string& sn,
                            const std::string& more = "") {
    return "dn: cn=" + cn + ",ou=" + ou + "," + kBase +
           "\nobjectClass: inetOrgPerson\nobjectClass: orderedPerson\ncn: " + cn + "\nsn: " + sn +
           "\norderedSurname: " + sn + "\norderedName: " + cn + "\n" + more + "\n";
  }

  static std::string Tree() {
    std::string ldif = std::string("dn: ") + kBase +
                       "\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n";
    for (const char* ou : {"people", "staff", "empty"})
      ldif += std::string("dn: ou=") + ou + "," + kBase + "\nobjectClass: organizationalUnit\nou: " + ou + "\n\n";
    for (int n = 1; n <= kPeople; ++n) {
      char cn[16];
      std::snprintf(cn, sizeof cn, "Person %02d", n);
      ldif += Person("people", cn, n % 2 == 0 ? "Even" : "Odd",
                     "mail: person" + std::to_string(n) + "@example.com\n");
    }
    // The staff cover special values: markup characters and quotes in a description, two mail
    // values on one entry, no mail at all on another, and a surname shared by two persons.
    ldif += Person("staff", "Ann Zed", "Zed", "mail: ann@example.com\ndescription: <Lead> & \"chief\"\n");
    ldif += Person("staff", "Bob Ash", "Ash", "mail: bob@example.com\nmail: robert@example.com\n");
    ldif += Person("staff", "Cy Ash", "Ash");
    return ldif;
  }

  std::string Config() const {
    const std::string r = directory_.path().string();
    std::string c =
        "include /etc/ldap/schema/core.schema\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include /etc/ldap/schema/inetorgperson.schema\n"
        "include " + r + "/ordered.schema\n"
        "pidfile " + r + "/slapd.pid\n"
        "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload sssvlv\n"
        "TLSCACertificateFile " + r + "/ca.pem\n"
        "TLSCertificateFile " + r + "/server.pem\n"
        "TLSCertificateKeyFile " + r + "/server.key\n";
    for (const auto& [suffix, dir, overlay] :
         {std::tuple<const char*, const char*, bool>{kBase, "example", true}, {kPlainBase, "plain", false}}) {
      const std::string admin = std::string("cn=admin,") + suffix;
      // A database line opens a section that runs to the next one, so the overlay line below
      // applies to this suffix alone. Everyone but the admin, anonymous clients included, may
      // read.
      c += std::string("database mdb\nsuffix \"") + suffix + "\"\nrootdn \"" + admin + "\"\nrootpw " +
           kPassword + "\ndirectory " + r + "/" + dir + "\nmaxsize 16777216\n"
           "access to * by dn.exact=\"" + admin + "\" write by * read\n";
      if (overlay) c += "overlay sssvlv\n";
    }
    return c;
  }

  // Makes a self-signed authority, then a server key and request, then signs the request. The
  // alternative name is supplied at signing, since openssl x509 does not copy extensions from a
  // request by default. The helper adds the key type to the two commands that create a key; -nodes
  // leaves the keys unencrypted, so slapd can start without a passphrase.
  void MakeCertificates() {
    const std::string d = directory_.path().string() + "/";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    auto with = [&ec](std::vector<std::string> a) {
      a.insert(a.end(), ec.begin(), ec.end());
      return a;
    };
    Run(with({"/usr/bin/openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=Quorvel LDAP Test CA",
              "-keyout", d + "ca.key", "-out", d + "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    // Named by its address: libldap checks a session opened to "localhost"
    // against the machine's own host name.
    WriteFile(d + "server.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    Run(with({"/usr/bin/openssl", "req", "-new", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", d + "server.key",
              "-out", d + "server.csr"}));
    Run({"/usr/bin/openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
         d + "ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"});
  }

  // Runs a program to its end, its output in the directory's tool log.
  void Run(const std::vector<std::string>& argv) const {
    const std::string log = (directory_.path() / "tools.log").string();
    // Built before the fork, so the child has nothing to allocate. The pointers refer to the
    // strings in argv, which outlive the call, and execv does not write to them.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed for " + argv[0]);
    if (child == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execv(args[0], args.data());
      // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
      // test process; the parent sees 127 and throws.
      _exit(127);
    }
    int status = 0;
    // Death by a signal counts as failure too. The log is appended to, so the message also shows
    // the output of earlier tools.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(argv[0] + " failed: " + ReadFile(log));
  }

  // Declared before process_ and so destroyed after it: the files outlast the server that uses
  // them.
  email::test::PeerDirectory directory_;
  email::test::PeerProcess process_;
};

}  // namespace quorvel::test
