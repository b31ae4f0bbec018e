/*
 * Answers which scopes a configuration setting may be set in and where it is read-only. The fixed
 * rows hold only an ordinal and two scope lists. On first use Table() joins each row with its name
 * from the string catalogue, sorts the result by name and keeps it for the rest of the run.
 * Lookups by name or by index then read that one table and hand out pointers or references into
 * it, so callers share its entries and must not free them.
 */
#include "variable/config_variables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "resource/string_catalogue.h"
#include "string/ascii_compare.h"
#include "variable/scope.h"

namespace quorvel {

namespace {

// Catalogue group of the upper-case setting names.
constexpr unsigned kSettingNamesGroup = 12903;

// Up to four scope ids, with unused places left 0. A list that fills all four, such as
// kReqAppDomSys, has no ending 0, so code that reads it must also stop at the array's end.
// CopyList does; ScopeListHas does not, and is meant for the lists CopyList has ended.
struct ScopeList {
  int ids[4];
};

// kNone and kAny hold the same empty list, and the column decides its meaning: as read-only scopes
// it means nowhere, as allowed scopes it means everywhere. Swapping a row's columns therefore
// changes its effect.
constexpr ScopeList kNone = {{0}};
constexpr ScopeList kAny = {{0}};
constexpr ScopeList kSys = {{SCOPE_SYSTEM, 0}};
constexpr ScopeList kApp = {{SCOPE_APPLICATION, 0}};
constexpr ScopeList kAppSys = {{SCOPE_APPLICATION, SCOPE_SYSTEM, 0}};
constexpr ScopeList kReqAppSys = {{SCOPE_REQUEST, SCOPE_APPLICATION, SCOPE_SYSTEM, 0}};
constexpr ScopeList kReqSys = {{SCOPE_REQUEST, SCOPE_SYSTEM, 0}};
constexpr ScopeList kReqAppDomSys = {{SCOPE_REQUEST, SCOPE_APPLICATION, SCOPE_DOMAIN, SCOPE_SYSTEM}};
constexpr ScopeList kUserAppSys = {{SCOPE_USER, SCOPE_APPLICATION, SCOPE_SYSTEM, 0}};
constexpr ScopeList kUserCusSys = {{SCOPE_USER, SCOPE_CUSTOM, SCOPE_SYSTEM, 0}};
constexpr ScopeList kUserCus = {{SCOPE_USER, SCOPE_CUSTOM, 0}};

// The ordinal alone ties a row to its setting; the names beside the rows are comments that the
// program doesn't read. The order of the rows is free because Table() sorts them, but a wrong
// ordinal gives the scopes to another setting.
struct Row {
  int ordinal;
  ScopeList readOnly;
  ScopeList allowed;
};

// Ordinal, read-only scopes, allowed scopes.
const Row kRows[] = {
    {1, kNone, kAny},  // APREFIX
    {2, kNone, kAny},  // ASUFFIX
    {7, kNone, kAny},  // CDELIM
    {9, kNone, kAny},  // CPREFIX
    {11, kNone, kAny},  // CSUFFIX
    {12, kNone, kAny},  // CURRENCYCHAR
    {14, kNone, kAny},  // DATEFORMAT
    {15, kNone, kAny},  // DBDECIMALCHAR
    {16, kNone, kAny},  // DEBUGMODE
    {17, kNone, kAny},  // DECIMALCHAR
    {37, kNone, kAny},  // LOGTORESULTS
    {38, kNone, kAny},  // MAILDEFAULTFROM
    {45, kNone, kAny},  // NOSQLENCODING
    {49, kNone, kAny},  // POSTARGFILTER
    {51, kNone, kAny},  // RDELIM
    {53, kNone, kAny},  // RPREFIX
    {54, kNone, kAny},  // RSUFFIX
    {59, kNone, kAny},  // STRIPCHARS
    {60, kNone, kAny},  // THOUSANDSCHAR
    {62, kNone, kAny},  // TIMEFORMAT
    {64, kNone, kAny},  // TIMESTAMPFORMAT
    {65, kNone, kAny},  // USERAGENT
    {78, kNone, kAny},  // APPCONFIGFILE
    {79, kNone, kAny},  // DOMAINCONFIGFILE
    {90, kNone, kAny},  // SENDUSERREFERENCECOOKIE
    {91, kNone, kAny},  // ENCODEHTTPRESPONSE
    {92, kNone, kAny},  // ENCODERESULTSHTML
    {103, kNone, kAny},  // ANSI99SQL
    {104, kNone, kAny},  // HTMLENCODESQ
    {73, kNone, kAny},  // ZCFSEARCHPATH
    {74, kNone, kAny},  // OBJECTCONFIGFILE
    {5, kNone, kSys},  // CACHE
    {6, kNone, kSys},  // CACHESIZE
    {10, kNone, kSys},  // CRONTABFILE
    {13, kNone, kSys},  // DATASOURCELIFE
    {21, kNone, kSys},  // DOMAINSCOPEKEY
    {30, kNone, kSys},  // JAVAVIRTUALMACHINE
    {32, kNone, kSys},  // LISTENERPORT
    {33, kNone, kSys},  // LISTENERADDRESS
    {34, kNone, kSys},  // LOGDIR
    {35, kNone, kSys},  // LOGGINGLEVEL
    {36, kNone, kSys},  // LOGARGUMENTS
    {42, kNone, kSys},  // MAXACTIONS
    {44, kNone, kSys},  // MAXSESSIONS
    {43, kNone, kSys},  // MAXHEAPSIZE
    {47, kNone, kSys},  // PERSISTENTRESTART
    {48, kNone, kSys},  // PIDFILE
    {52, kNone, kSys},  // RETURNDEPTH
    {55, kNone, kSys},  // SHUTDOWNURL
    {56, kNone, kSys},  // STARTSTOPTIMEOUT
    {58, kNone, kSys},  // STATICNUMERICCHARS
    {61, kNone, kSys},  // THREADPOOLSIZE
    {63, kNone, kSys},  // TIMEOUTHTML
    {67, kNone, kSys},  // VALIDHOSTS
    {68, kNone, kSys},  // VARCACHEPATH
    {70, kNone, kSys},  // LOCKCONFIG
    {71, kNone, kSys},  // CACHEINCLUDEFILES
    {72, kNone, kSys},  // DSCONFIGFILE
    {77, kNone, kSys},  // APPLICATIONSWITCH
    {83, kNone, kSys},  // DSCONFIG
    {87, kNone, kSys},  // REQUESTQUEUELIMIT
    {88, kNone, kSys},  // WEBSERVICES
    {89, kNone, kSys},  // WEBSERVICESEXTNS
    {93, kNone, kSys},  // WEBSERVICESCACHE
    {94, kNone, kSys},  // HTTPDOCUMENTROOT
    {95, kNone, kSys},  // HTTPLISTENERADDRESS
    {96, kNone, kSys},  // HTTPLISTENERPORT
    {97, kNone, kSys},  // HTTPSUBNETS
    {98, kNone, kSys},  // HTTPSWITCH
    {99, kNone, kSys},  // HTTPSCERTIFICATEFILEPATH
    {100, kNone, kSys},  // HTTPSLISTENERADDRESS
    {101, kNone, kSys},  // HTTPSLISTENERPORT
    {102, kNone, kSys},  // HTTPSSWITCH
    {107, kNone, kSys},  // SHUTDOWNTIMEOUT
    {108, kNone, kSys},  // ZOSPMAXFIELDSIZE
    {109, kNone, kSys},  // ZOSPMAXMESSAGESIZE
    {110, kNone, kSys},  // USERKEYLIMIT
    {111, kNone, kSys},  // SCRIPTHEAPLIMIT
    {85, kSys, kSys},  // OCILIBPATH
    {86, kSys, kSys},  // ODBCDMLIBRARY
    {105, kSys, kSys},  // EXTERNALPROGRAMPATH
    {106, kSys, kSys},  // EXTERNALLIBRARYPATH
    {18, kNone, kAppSys},  // DEFAULTERRORFILE
    {26, kNone, kAppSys},  // HEADERFILE
    {39, kNone, kAppSys},  // MAILPORT
    {40, kNone, kAppSys},  // MAILSERVER
    {57, kNone, kAppSys},  // STARTUPURL
    {20, kApp, kAppSys},  // DOCSSWITCH
    {22, kApp, kAppSys},  // EXTERNALSWITCH
    {23, kApp, kAppSys},  // FILEDELETESWITCH
    {24, kApp, kAppSys},  // FILEREADSWITCH
    {25, kApp, kAppSys},  // FILEWRITESWITCH
    {28, kApp, kAppSys},  // JAVASCRIPTSWITCH
    {29, kApp, kAppSys},  // JAVASWITCH
    {41, kApp, kAppSys},  // MAILSWITCH
    {46, kApp, kAppSys},  // PASSTHROUGHSWITCH
    {75, kApp, kAppSys},  // CUSTOMTAGSPATH
    {80, kApp, kAppSys},  // CUSTOMSCOPESWITCH
    {76, kApp, kReqAppSys},  // ABSOLUTEPATHPREFIX
    {19, kNone, kReqSys},  // DEFAULTSCOPE
    {50, kNone, kReqSys},  // QUERYTIMEOUT
    {0, kNone, kReqAppDomSys},  // ALTUSERKEY
    {66, kNone, kReqAppDomSys},  // USERKEY
    {8, kNone, kUserAppSys},  // CONFIGPASSWD
    {69, kNone, kUserCusSys},  // VARIABLETIMEOUT
    {84, kNone, kUserCus},  // VARIABLETIMEOUTTRIGGER
};

// Copies up to the first 0 or the end of the four ids, then adds the ending 0 itself. The target
// thus needs room for five ints: kReqAppDomSys becomes request, application, domain, system, 0.
void CopyList(const ScopeList& from, int* to) {
  int n = 0;
  for (int id : from.ids) {
    if (id == 0) break;
    to[n++] = id;
  }
  to[n] = 0;
}

const std::vector<ConfigVariableInfo>& Table() {
  // A function-local static is built once, on the first call, and C++ makes other threads wait
  // until that is done. The vector doesn't change afterwards, so pointers to its elements stay
  // valid.
  static const std::vector<ConfigVariableInfo> table = [] {
    std::vector<ConfigVariableInfo> made;
    for (const Row& row : kRows) {
      ConfigVariableInfo info{};
      // Ordinals count from 0 but the catalogue's strings from 1, so ordinal 66 asks for string
      // 67. Only the pointer is kept, which means the catalogue text must outlive the table.
      info.name = GetStringResource(kSettingNamesGroup, row.ordinal + 1);
      // A row without a catalogue name is left out, since the sort and the lookups compare names
      // without checking for null. The count can therefore be lower than the number of rows.
      if (info.name == nullptr) continue;
      info.ordinal = row.ordinal;
      CopyList(row.readOnly, info.readOnlyScopes);
      CopyList(row.allowed, info.allowedScopes);
      made.push_back(info);
    }
    // The binary search in FindConfigVariableInfo relies on this order. Both must go on using
    // _stricmp, or names that are in the table could be missed.
    std::sort(made.begin(), made.end(), [](const ConfigVariableInfo& a, const ConfigVariableInfo& b) {
      return _stricmp(a.name, b.name) < 0;
    });
    return made;
  }();
  return table;
}

}  // namespace

int GetConfigVariableCount() { return static_cast<int>(Table().size()); }

// The index isn't checked: it must be from 0 to GetConfigVariableCount() - 1.
const ConfigVariableInfo& GetConfigVariableAt(int index) { return Table()[static_cast<size_t>(index)]; }

// An empty list gives false for every id. For allowed scopes, where empty means every scope, the
// caller has to test for an empty list before relying on this answer.
bool ScopeListHas(const int* list, int scopeId) {
  for (; *list != 0; ++list) {
    if (*list == scopeId) return true;
  }
  return false;
}

const ConfigVariableInfo* FindConfigVariableInfo(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  const std::vector<ConfigVariableInfo>& table = Table();
  const char* bracket = std::strchr(name, '[');
  // A name without a bracket, or one that starts with it and so has no stem, is searched for as it
  // stands.
  if (bracket == nullptr || bracket == name) {
    size_t low = 0;
    size_t high = table.size();
    // The match, if there is one, lies in low up to but not including high. Each round halves that
    // range, and the search ends without a match once it is empty.
    while (low < high) {
      const size_t middle = (low + high) / 2;
      const int order = _stricmp(table[middle].name, name);
      if (order == 0) return &table[middle];
      if (order < 0)
        low = middle + 1;
      else
        high = middle;
    }
    return nullptr;
  }
  const size_t stem = static_cast<size_t>(bracket - name);
  for (const ConfigVariableInfo& info : table) {
    // The lengths must agree as well as the letters: for "CACHE[1]" the stem is 5 long, and
    // without the length test CACHESIZE would match too. The second comparison accepts a catalogue
    // name that equals the whole text, bracket included.
    if ((std::strlen(info.name) == stem && _strnicmp(info.name, name, stem) == 0) ||
        _stricmp(info.name, name) == 0)
      return &info;
  }
  return nullptr;
}

}  // namespace quorvel
