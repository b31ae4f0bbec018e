// The configuration reference: every key of the server's table with its
// default, from the table itself, and its meaning, from the list below.
#include "configuration_keys_doc.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "server/configuration_keys.h"

namespace quorvel::docs {

namespace {

// Where the defaults that are paths pretend the installation lies; the page
// shows it as <installation>.
constexpr const char* kInstallation = "/QUORVEL-INSTALLATION";
constexpr const char* kConfigurationName = "Quorvel Server 7";

struct Meaning {
  const char* key;
  const char* text;
};

// One line per key; "on"/"off" and "true"/"false" are the values the
// server compares with.
const Meaning kMeanings[] = {
    {"ABSOLUTEPATHPREFIX", "The folder that every local file an action names must lie in (links and `..` cannot lead out). Empty: any path the server may read is accepted; set one before turning on file writes."},
    {"ALTUSERKEY", "Template of the user key taken when `USERKEY` gives none (by default the client's address)."},
    {"ANSI99SQL", "`true`: search, insert, update and delete elements of application files are built as SQL-99 statement trees and printed in the connection's dialect."},
    {"APPCONFIGFILE", "The applications file (`applications.ini`): named applications, their folders and start-up URLs."},
    {"APPLICATIONSWITCH", "`on`: the applications file is read and applications get their own scope."},
    {"APREFIX", "Text written before an array that a page shows without a format of its own."},
    {"ASUFFIX", "Text written after such an array."},
    {"BACKUPINCOMINGMAILSERVER", "POP3 or IMAP4 server tried when `INCOMINGMAILSERVER` does not answer."},
    {"BACKUPMAILSERVER", "SMTP server tried when `MAILSERVER` does not answer."},
    {"CACHE", "`true`: application and class files are kept parsed in the resource cache."},
    {"CACHEINCLUDEFILES", "`true`: include files are kept in the resource cache too."},
    {"CACHESIZE", "Limit of the resource cache; a whole number above 0 when set."},
    {"CDELIM", "Column delimiter of arrays written as delimited text."},
    {"CONFIGPASSWD", "The configuration password: the tags that reveal or change the configuration (`@CONFIGPATH`, `@RELOADCONFIG`, `@PURGECACHE`, closing pooled connections) need it. Drawn at random for a new `server.ini`."},
    {"CPREFIX", "Text written before each cell of such an array."},
    {"CRONTABFILE", "The scheduler's file of URLs to request at given times. Empty: no scheduler."},
    {"CSUFFIX", "Text written after each cell."},
    {"CURRENCYCHAR", "Currency sign of number formats (at most 3 characters)."},
    {"CUSTOMSCOPESWITCH", "`on`: pages may use custom scopes."},
    {"CUSTOMTAGSPATH", "Folder of the custom tag packages (`*.xml`) loaded at start."},
    {"DATASOURCELIFE", "Minutes an idle pooled database connection is kept (0: closed when given back)."},
    {"DATEFORMAT", "Format of dates (`@CURRENTDATE` and date formats), in `strftime` notation."},
    {"DBDECIMALCHAR", "Decimal character of numbers as the databases give them."},
    {"DEBUGMODE", "Debug output: `AppFileSetting` lets each application file's own setting decide."},
    {"DECIMALCHAR", "Decimal character of number formats."},
    {"DEFAULTERRORFILE", "Template page for errors that the application does not show itself."},
    {"DEFAULTSCOPE", "Scope of a variable that a tag assigns without naming one."},
    {"DOCSSWITCH", "Kept for older configurations; this server does not act on it."},
    {"DOMAINCONFIGFILE", "The domains file (`domains.ini`)."},
    {"DOMAINSCOPEKEY", "Template whose value keys the domain scope (a hash of the request's domain)."},
    {"DSCONFIG", "The data sources' limits as the system array `dsConfig` (read from `DSCONFIGFILE`); not set in `server.ini`."},
    {"DSCONFIGFILE", "File of per-data-source limits. Empty: `dsconfig.ini` of the configuration directory."},
    {"ENCODEHTTPRESPONSE", "`true`: every byte above 127 of a response becomes a character reference (`&#233;`)."},
    {"ENCODERESULTSHTML", "`true`: the metatags of application files' outputs are HTML-encoded unless they say otherwise."},
    {"EXTERNALLIBRARYPATH", "The folder user libraries of `ExternalDLLAction` are loaded from. Empty: none."},
    {"EXTERNALPROGRAMPATH", "The folder programs of `CommandLineAction` and `AppleEventAction` run from. Empty: none."},
    {"EXTERNALSWITCH", "`on` lets the external actions run (with the folders above); `off` and `no` block them. Off in a new configuration."},
    {"FILEDELETESWITCH", "`on` lets file and directory actions delete. Off in a new configuration."},
    {"FILEREADSWITCH", "`on` lets file and directory actions read."},
    {"FILEWRITESWITCH", "`on` lets file and directory actions write. Off in a new configuration."},
    {"HEADERFILE", "File whose text is the default head of responses (the `Header.htx` of the configuration directory)."},
    {"HTMLENCODESQ", "`true`: HTML encoding also turns `'` into `&#39;` (without it a value is safe in double-quoted attributes only)."},
    {"HTTPDOCUMENTROOT", "The folder the embedded HTTP listener serves. Empty: no embedded listener."},
    {"HTTPLISTENERADDRESS", "Address (IPv4, IPv6 or host name) of the embedded HTTP listener. Empty: every address."},
    {"HTTPLISTENERPORT", "Port of the embedded HTTP listener."},
    {"HTTPSCERTIFICATEFILEPATH", "PEM file with the HTTPS listener's unencrypted key followed by its certificate."},
    {"HTTPSLISTENERADDRESS", "Address of the HTTPS listener. Empty: every address."},
    {"HTTPSLISTENERPORT", "Port of the HTTPS listener (not the HTTP one)."},
    {"HTTPSSWITCH", "`on`: the embedded listener also serves HTTPS."},
    {"HTTPSUBNETS", "Which clients the embedded listener admits: `-` refuses and `+` admits an address or subnet, in order. By default only this machine (an IPv6 client needs an entry such as `+::1`)."},
    {"HTTPSWITCH", "`on`: the embedded HTTP listener runs (with a document root)."},
    {"INCOMINGMAILSERVER", "Default POP3 or IMAP4 server of the mail actions."},
    {"JAVASCRIPTSWITCH", "`on`: `@SCRIPT` runs JavaScript."},
    {"JAVASWITCH", "Kept for older configurations; this server does not act on it."},
    {"JAVAVIRTUALMACHINE", "Path of the Java VM's `libjvm.so`. The VM runs JDBC data sources, JavaBean objects and XPath 2. Empty: no VM."},
    {"LIMITURLTHREADS", "`true`: requests to other servers (`@URL`, web calls) wait while 10 are under way."},
    {"LISTENERADDRESS", "Address (IPv4 or host name) of the ZOSP listener for connectors. Empty: every address."},
    {"LISTENERPORT", "Port of the ZOSP listener; `clients.ini` must name it for the embedded listener and the connectors."},
    {"LOCKCONFIG", "`true`: settings changed by pages are not written back to `server.ini`."},
    {"LOGARGUMENTS", "`true`: the application log records each request's arguments (values of secret-looking names left out)."},
    {"LOGDIR", "Folder of the application logs (one file a day)."},
    {"LOGGINGLEVEL", "Detail of the application log: 0 writes none; each level above adds more (2 records requests' errors with their messages)."},
    {"LOGTORESULTS", "`true`: a request's log lines are added to its page."},
    {"MAILDEFAULTFROM", "Sender of mail that names none."},
    {"MAILPORT", "Port of `MAILSERVER`."},
    {"MAILSERVER", "Default SMTP server of the mail action and `@EMAILSESSION`."},
    {"MAILSWITCH", "`on` lets the mail action and `@EMAILSESSION` open and send; anything else refuses them."},
    {"MAXACTIONS", "Most actions one request runs before it ends with an error (0: no limit)."},
    {"MAXHEAPSIZE", "Kept for older configurations; never written as a default, and not acted on."},
    {"MAXSESSIONS", "Kept for older configurations; never written as a default, and not acted on."},
    {"NOSQLENCODING", "Kept for older configurations; this server does not act on it (direct statements use each action's EncodeSQL)."},
    {"OBJECTCONFIGFILE", "The objects file (`objects.ini`): which objects pages may create."},
    {"OCILIBPATH", "Path of the Oracle client library for OCI data sources. Empty: OCI is off."},
    {"ODBCDMLIBRARY", "Kept for older configurations; the server uses unixODBC as linked."},
    {"PASSTHROUGHSWITCH", "`on` lets direct SQL actions (`DirectDBMSAction`) run."},
    {"PERSISTENTRESTART", "`true`: the variables of the shared scopes saved at the last stop are read back at start."},
    {"PIDFILE", "Accepted from older configurations; never written as a default, and not acted on."},
    {"POSTARGFILTER", "Characters removed from posted form values (not from multipart bodies)."},
    {"QUERYTIMEOUT", "A request's time limit in seconds; beyond it the request ends with \"Request timeout.\" (-28) and a running statement is cancelled."},
    {"RDELIM", "Row delimiter of arrays written as delimited text."},
    {"REQUESTQUEUELIMIT", "Requests that wait for a worker beyond `THREADPOOLSIZE` (0: no limit); more are refused with 503."},
    {"RETURNDEPTH", "Deepest nesting of calls and returns in a request before it ends with an error."},
    {"RPREFIX", "Text written before each row of an array shown without a format."},
    {"RSUFFIX", "Text written after each row."},
    {"SCRIPTHEAPLIMIT", "Megabytes of memory one `@SCRIPT` may hold (at least 16); a script that needs more is stopped with -51, and the server and later scripts go on."},
    {"SENDUSERREFERENCECOOKIE", "`true`: a browser without one gets the user-reference cookie that keys its user scope."},
    {"SHUTDOWNTIMEOUT", "Seconds a stop may take in all; then the process ends (give systemd's `TimeoutStopSec=` more)."},
    {"SHUTDOWNURL", "URL requested when the server stops."},
    {"STARTSTOPTIMEOUT", "Seconds to wait for `STARTUPURL` and `SHUTDOWNURL`."},
    {"STARTUPURL", "URL requested once the server has started."},
    {"STATICNUMERICCHARS", "Kept for older configurations; this server does not act on it."},
    {"STRIPCHARS", "`true`: blanks at the end of database character cells are removed."},
    {"THOUSANDSCHAR", "Thousands separator of number formats."},
    {"THREADPOOLSIZE", "Workers, that is requests run at once (empty: 5; at most 256)."},
    {"TIMEFORMAT", "Format of times, in `strftime` notation."},
    {"TIMEOUTHTML", "Kept for older configurations; the time-out page is the error page."},
    {"TIMESTAMPFORMAT", "Format of timestamps, in `strftime` notation."},
    {"USERAGENT", "`User-Agent` of the server's own HTTP requests. Empty: the product name and version."},
    {"USERKEY", "Template whose value keys the user scope (the user-reference cookie)."},
    {"USERKEYLIMIT", "Most user keys (the variables of one user each, about 5 KB when empty) kept at once; beyond it the longest idle expire first, before `VARIABLETIMEOUT`. 0: no limit. See [operations.md](operations.md#memory-of-user-keys)."},
    {"VALIDHOSTS", "Addresses allowed to connect to the ZOSP listener; must not be empty."},
    {"VARCACHEPATH", "Folder of the dump of the shared scopes' variables written at each stop."},
    {"VARIABLETIMEOUT", "Minutes an idle user (and custom or domain scope key) keeps its variables."},
    {"VARIABLETIMEOUTTRIGGER", "URL called once when a user's variables expire, as that user."},
    {"WEBSERVICES", "`true`: class files named in `webservices.ini` answer SOAP calls."},
    {"WEBSERVICESCACHE", "`true`: WSDL files read are kept in the resource cache."},
    {"WEBSERVICESEXTNS", "Extensions of web-service documents, separated by `;`."},
    {"ZCFSEARCHPATH", "Where class files are searched, entries separated by `;`: absolute folders of this machine, or paths below the web root."},
    {"ZOSPMAXFIELDSIZE", "Longest field of a request (a posted body, an attribute) read from a connector, in bytes; a longer body gets 413."},
    {"ZOSPMAXMESSAGESIZE", "Longest whole request message read from a connector, in bytes."},
};

// A registry file that names <installation>/configuration as the
// configuration directory, so that the defaults built from it read alike on
// every machine; removed again at the end.
class PretendInstallation {
 public:
  PretendInstallation() {
    char pattern[] = "/tmp/quorvel-keys-doc-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    file_ = pattern;
    std::ofstream out(file_);
    out << "[SOFTWARE\\Nobrant Software\\Quorvel Server 7\\Configuration]\nPath=" << kInstallation
        << "/configuration\n";
    const char* was = getenv("QUORVEL_REGISTRY");
    if (was) previous_ = was, hadPrevious_ = true;
    setenv("QUORVEL_REGISTRY", file_.c_str(), 1);
    unsetenv("QUORVEL_PATH");
  }
  ~PretendInstallation() {
    std::remove(file_.c_str());
    if (hadPrevious_) setenv("QUORVEL_REGISTRY", previous_.c_str(), 1);
    else unsetenv("QUORVEL_REGISTRY");
  }

 private:
  std::string file_, previous_;
  bool hadPrevious_ = false;
};

std::string Shown(const std::string& key, std::string value) {
  if (key == "CONFIGPASSWD") return "16 random characters";
  if (key == "MAILDEFAULTFROM") return "the login name the server runs as";
  if (value.empty()) return "(empty)";
  for (size_t at = value.find(kInstallation); at != std::string::npos; at = value.find(kInstallation))
    value.replace(at, std::char_traits<char>::length(kInstallation), "<installation>");
  if (value.size() > 1 && value.back() == '/') value.pop_back();
  // A value in a table cell: the bar would end the cell.
  std::string cell = "`";
  for (const char c : value) cell += c == '|' ? std::string("\\|") : std::string(1, c);
  return cell + "`";
}

}  // namespace

std::string ConfigurationKeysPage(std::vector<std::string>& problems) {
  std::vector<ConfigurationDefault> defaults;
  {
    PretendInstallation installation;
    defaults = BuildConfigurationDefaults(kConfigurationName);
  }
  std::map<std::string, std::string> meanings;
  for (const Meaning& m : kMeanings) meanings[m.key] = m.text;

  std::string page =
      "<!-- Written by build/tests/docs/configuration_keys_doc from the server's key table; do not edit.\n"
      "     After a change of the table or of a meaning: build/tests/docs/configuration_keys_doc > "
      "docs/configuration-keys.md -->\n"
      "# server.ini keys\n\n"
      "Every key of the server's stanza in `server.ini`, with the default the server writes into a new\n"
      "stanza (and adds to an old one that lacks the key) and what it does. `<installation>` is the folder\n"
      "that holds the configuration directory (`run/` under `scripts/run`); the configuration name is\n"
      "\"Quorvel Server 7\". Key names compare without regard to case. How the file is written, and the\n"
      "settings that have no default here, are in [configuration.md](configuration.md).\n\n"
      "| key | default | meaning |\n|---|---|---|\n";
  std::set<std::string> seen;
  for (const ConfigurationDefault& entry : defaults) {
    seen.insert(entry.key);
    std::string meaning;
    const auto found = meanings.find(entry.key);
    if (found == meanings.end()) {
      problems.push_back("no meaning for the key " + entry.key);
      meaning = "(not described yet)";
    } else {
      meaning = found->second;
    }
    switch (GetDefaultUse(entry.key)) {
      case DefaultUse::Never: break;
      case DefaultUse::NewStanzaOnly: meaning += " Written into a new stanza only."; break;
      case DefaultUse::Always: break;
    }
    page += "| `" + entry.key + "` | " + (GetDefaultUse(entry.key) == DefaultUse::Never ? std::string("(none)")
                                                                                        : Shown(entry.key, entry.value)) +
            " | " + meaning + " |\n";
  }
  for (const Meaning& m : kMeanings)
    if (!seen.count(m.key)) problems.push_back(std::string("a meaning for ") + m.key + ", which the table lacks");
  return page;
}

}  // namespace quorvel::docs
