#include "server/configuration_keys.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config_file/config_file.h"
#include "resource/string_catalogue.h"

namespace quorvel {

namespace {

using config_file::ConfigFile;

// How a default is made.
enum class Kind {
  Text,          // the text itself
  ConfigPath,    // the configuration directory followed by the text
  MiscPath,      // the miscellaneous-files directory followed by the text
  Sibling,       // the sibling directory of the text
  NamedSibling,  // the sibling directory of the text and the configuration name
  Password,      // CONFIGPASSWD
  UserName,      // MAILDEFAULTFROM
  HeaderFile,    // the configuration directory and the catalogue's header file name
};

struct KeyRow {
  const char* key;
  Kind kind;
  const char* text;
};

// In catalogue order.
const KeyRow kKeys[] = {
    {"ALTUSERKEY", Kind::Text, "<@HTTPATTRIBUTE CLIENT_IP>"},
    {"APREFIX", Kind::Text, "<table border=\"1\">"},
    {"ASUFFIX", Kind::Text, "</table>"},
    {"BACKUPINCOMINGMAILSERVER", Kind::Text, ""},
    {"BACKUPMAILSERVER", Kind::Text, ""},
    {"CACHE", Kind::Text, "false"},
    {"CACHESIZE", Kind::Text, "0"},
    {"CDELIM", Kind::Text, ","},
    {"CONFIGPASSWD", Kind::Password, ""},
    {"CPREFIX", Kind::Text, "<td>"},
    {"CRONTABFILE", Kind::Text, ""},
    {"CSUFFIX", Kind::Text, "</td>"},
    {"CURRENCYCHAR", Kind::Text, "$"},
    {"DATASOURCELIFE", Kind::Text, "30"},
    {"DATEFORMAT", Kind::Text, "%m/%d/%Y"},
    {"DBDECIMALCHAR", Kind::Text, "."},
    {"DEBUGMODE", Kind::Text, "AppFileSetting"},
    {"DECIMALCHAR", Kind::Text, "."},
    {"DEFAULTERRORFILE", Kind::MiscPath, "error.zml"},
    {"DEFAULTSCOPE", Kind::Text, "request"},
    {"DOCSSWITCH", Kind::Text, "off"},
    {"DOMAINSCOPEKEY", Kind::Text, "<@CIPHER action=hash str=<@LOWER <@DOMAIN>>>"},
    // External programs and libraries stay off until an administrator
    // turns them on and names the directories they may come from
    // (EXTERNALPROGRAMPATH, EXTERNALLIBRARYPATH).
    {"EXTERNALSWITCH", Kind::Text, "off"},
    // Writing and deleting files stay off until an administrator turns
    // them on; existing configurations keep what they set.
    {"FILEDELETESWITCH", Kind::Text, "off"},
    {"FILEREADSWITCH", Kind::Text, "on"},
    {"FILEWRITESWITCH", Kind::Text, "off"},
    {"HEADERFILE", Kind::HeaderFile, ""},
    {"INCOMINGMAILSERVER", Kind::Text, ""},
    {"JAVASCRIPTSWITCH", Kind::Text, "on"},
    {"JAVASWITCH", Kind::Text, "on"},
    // The Windows defaults name a JRE under "Program Files"; no such
    // default exists here, so the VM stays off until a path is set.
    {"JAVAVIRTUALMACHINE", Kind::Text, ""},
    {"LISTENERPORT", Kind::Text, "18170"},
    {"LISTENERADDRESS", Kind::Text, ""},
    {"LOGDIR", Kind::NamedSibling, "log "},
    {"LOGGINGLEVEL", Kind::Text, "0"},
    {"LOGARGUMENTS", Kind::Text, "true"},
    {"LOGTORESULTS", Kind::Text, "false"},
    {"MAILDEFAULTFROM", Kind::UserName, ""},
    {"MAILPORT", Kind::Text, "25"},
    {"MAILSERVER", Kind::Text, "127.0.0.1"},
    {"MAILSWITCH", Kind::Text, "on"},
    {"MAXACTIONS", Kind::Text, "0"},
    {"MAXHEAPSIZE", Kind::Text, ""},
    {"MAXSESSIONS", Kind::Text, ""},
    {"NOSQLENCODING", Kind::Text, "false"},
    {"PASSTHROUGHSWITCH", Kind::Text, "on"},
    {"PERSISTENTRESTART", Kind::Text, "true"},
    {"PIDFILE", Kind::Text, ""},
    {"POSTARGFILTER", Kind::Text, ""},
    {"QUERYTIMEOUT", Kind::Text, "90"},
    {"RDELIM", Kind::Text, ";"},
    {"RETURNDEPTH", Kind::Text, "20"},
    {"RPREFIX", Kind::Text, "<tr>"},
    {"RSUFFIX", Kind::Text, "</tr>"},
    {"SHUTDOWNURL", Kind::Text, ""},
    {"STARTSTOPTIMEOUT", Kind::Text, "30"},
    {"STARTUPURL", Kind::Text, ""},
    {"STATICNUMERICCHARS", Kind::Text, "true"},
    {"STRIPCHARS", Kind::Text, "true"},
    {"THOUSANDSCHAR", Kind::Text, ","},
    {"THREADPOOLSIZE", Kind::Text, "20"},
    {"TIMEFORMAT", Kind::Text, "%H:%M:%S"},
    {"TIMEOUTHTML", Kind::MiscPath, "timeout.html"},
    {"TIMESTAMPFORMAT", Kind::Text, "%m/%d/%Y %H:%M:%S"},
    {"USERAGENT", Kind::Text, ""},
    {"USERKEY", Kind::Text, "<@USERREFERENCE>"},
    {"VALIDHOSTS", Kind::Text, "127.0.0.1"},
    {"VARCACHEPATH", Kind::NamedSibling, "variables "},
    {"VARIABLETIMEOUT", Kind::Text, "30"},
    {"LOCKCONFIG", Kind::Text, "false"},
    {"CACHEINCLUDEFILES", Kind::Text, "false"},
    {"DSCONFIGFILE", Kind::Text, ""},
    {"ZCFSEARCHPATH", Kind::Text, "<@APPFILEPATH>;<@CLASSFILEPATH>;zcf;/zcf"},
    {"OBJECTCONFIGFILE", Kind::ConfigPath, "objects.ini"},
    {"CUSTOMTAGSPATH", Kind::ConfigPath, "CustomTags"},
    {"ABSOLUTEPATHPREFIX", Kind::Text, ""},
    {"APPLICATIONSWITCH", Kind::Text, "on"},
    {"APPCONFIGFILE", Kind::ConfigPath, "applications.ini"},
    {"DOMAINCONFIGFILE", Kind::ConfigPath, "domains.ini"},
    {"CUSTOMSCOPESWITCH", Kind::Text, "off"},
    {"LIMITURLTHREADS", Kind::Text, "10"},
    {"DSCONFIG", Kind::Text, ""},
    {"VARIABLETIMEOUTTRIGGER", Kind::Text, ""},
    {"OCILIBPATH", Kind::Text, ""},
    {"ODBCDMLIBRARY", Kind::Text, ""},
    {"REQUESTQUEUELIMIT", Kind::Text, "20"},
    {"WEBSERVICES", Kind::Text, "false"},
    {"WEBSERVICESEXTNS", Kind::Text, "wws"},
    {"SENDUSERREFERENCECOOKIE", Kind::Text, "true"},
    {"ENCODEHTTPRESPONSE", Kind::Text, "false"},
    {"ENCODERESULTSHTML", Kind::Text, "false"},
    {"WEBSERVICESCACHE", Kind::Text, "false"},
    {"HTTPDOCUMENTROOT", Kind::Sibling, "webroot"},
    {"HTTPLISTENERADDRESS", Kind::Text, ""},
    {"HTTPLISTENERPORT", Kind::Text, "8080"},
    {"HTTPSUBNETS", Kind::Text, "-0.0.0.0/0,+127.0.0.1"},
    {"HTTPSWITCH", Kind::Text, "on"},
    {"HTTPSCERTIFICATEFILEPATH", Kind::Text, ""},
    {"HTTPSLISTENERADDRESS", Kind::Text, ""},
    {"HTTPSLISTENERPORT", Kind::Text, "8081"},
    {"HTTPSSWITCH", Kind::Text, "off"},
    {"ANSI99SQL", Kind::Text, "false"},
    {"HTMLENCODESQ", Kind::Text, "false"},
    {"EXTERNALPROGRAMPATH", Kind::Text, ""},
    {"EXTERNALLIBRARYPATH", Kind::Text, ""},
    // Seconds the whole stop may take; then the process ends.
    {"SHUTDOWNTIMEOUT", Kind::Text, "60"},
    // The longest field (a posted body, an attribute) and message, in
    // bytes, that the server reads from a connector.
    {"ZOSPMAXFIELDSIZE", Kind::Text, "67108864"},
    {"ZOSPMAXMESSAGESIZE", Kind::Text, "134217728"},
    // Most user keys kept; beyond it the longest idle expire first.
    {"USERKEYLIMIT", Kind::Text, "20000"},
    // Megabytes of memory one script may take before it is stopped.
    {"SCRIPTHEAPLIMIT", Kind::Text, "256"},
};

std::string Text(const ZoText& text) { return text.GetTextEx(); }

}  // namespace

std::string GenerateConfigPassword() {
  static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxy1234567890";
  static_assert(sizeof kAlphabet - 1 == 32, "32 characters: 5 random bits each");
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();  // no randomness: no password rather than a guessable one
    }
    got += static_cast<std::size_t>(n);
  }
  std::string password;
  for (const unsigned char b : bytes) password += kAlphabet[b & 31];
  return password;
}

std::string SiblingDirectoryName(const char* prefix, const char* configurationName) {
  std::string name = std::string(prefix) + (configurationName ? configurationName : "");
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

std::string GetProcessUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, &buffer[0], buffer.size(), &found) != 0 || !found || !found->pw_name)
    return std::string();
  return std::string(found->pw_name).substr(0, 255);
}

std::vector<ConfigurationDefault> BuildConfigurationDefaults(const char* configurationName) {
  std::vector<ConfigurationDefault> defaults;
  defaults.reserve(sizeof kKeys / sizeof kKeys[0]);
  for (const KeyRow& row : kKeys) {
    std::string value;
    switch (row.kind) {
      case Kind::Text: value = row.text; break;
      case Kind::ConfigPath: value = Text(ConfigFile::buildConfigPath(ZoText(row.text))); break;
      case Kind::MiscPath: value = Text(ConfigFile::buildMiscFilesPath(ZoText(row.text))); break;
      case Kind::Sibling: value = Text(ConfigFile::buildPath(ZoText(row.text))); break;
      case Kind::NamedSibling:
        value = Text(ConfigFile::buildPath(ZoText(SiblingDirectoryName(row.text, configurationName).c_str())));
        break;
      case Kind::Password: value = GenerateConfigPassword(); break;
      case Kind::UserName: value = GetProcessUserName(); break;
      case Kind::HeaderFile: {
        ZoText name;
        GetStringResource(10002, 4, name);  // "Header.htx"
        value = Text(ConfigFile::buildConfigPath(name));
        break;
      }
    }
    defaults.push_back({row.key, value});
  }
  return defaults;
}

DefaultUse GetDefaultUse(const std::string& key) {
  if (key == "MAXHEAPSIZE" || key == "MAXSESSIONS" || key == "PIDFILE") return DefaultUse::Never;
  if (key == "LOCKCONFIG") return DefaultUse::NewStanzaOnly;
  return DefaultUse::Always;
}

}  // namespace quorvel
