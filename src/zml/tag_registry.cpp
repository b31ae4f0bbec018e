#include "zml/tag_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "string/case_tables.h"
#include "zml/keywords.h"
#include "zml/tag.h"

namespace quorvel {

namespace {

struct KeywordClass {
  int ordinal;
  const char* className;
};

// Which tag class serves which keyword of catalogue group 12900.
const KeywordClass kKeywordClasses[] = {
    {1, nullptr},  // FORM
    {2, "ColTag"},  // @COL
    {3, "VarTag"},  // @VAR
    {4, "CGIParamTag"},  // @CGIPARAM
    {5, "CGIParamTag"},  // @HTTPATTRIBUTE
    {6, "NumRowsTag"},  // @NUMROWS
    {7, "CurRowTag"},  // @CURROW
    {8, "SearchArgTag"},  // @SEARCHARG
    {9, "PostArgTag"},  // @POSTARG
    {10, "PostArgFileNameTag"},  // @POSTARGFILENAME
    {11, "ErrorsTag"},  // @ERRORS
    {12, nullptr},  // /@ERRORS
    {13, "ErrorTag"},  // @ERROR
    {14, nullptr},  // CLASS
    {15, nullptr},  // APPFILENAME
    {16, nullptr},  // APPFILEPATH
    {17, nullptr},  // POSITION
    {18, nullptr},  // NUMBER1
    {19, nullptr},  // NUMBER2
    {20, nullptr},  // MESSAGE1
    {21, nullptr},  // MESSAGE2
    {22, nullptr},  // 0
    {23, nullptr},  // HTML
    {24, nullptr},  // URL
    {25, nullptr},  // MULTILINE
    {26, "IfOrIfEqualOrIfEmptyTag"},  // @IF
    {27, "IfOrIfEqualOrIfEmptyTag"},  // @IFEQUAL
    {28, "IfOrIfEqualOrIfEmptyTag"},  // @IFEMPTY
    {29, "IfOrIfEqualOrIfEmptyTag"},  // @IFNOTEMPTY
    {30, nullptr},  // @ELSE
    {31, nullptr},  // /@IF
    {32, nullptr},  // @ENDIF
    {33, nullptr},  // /@IFEQUAL
    {34, "IncludeTag"},  // @INCLUDE
    {35, "CurrentResultsTag"},  // @RESULTS
    {36, "PurgeResultsTag"},  // @PURGERESULTS
    {37, "CurrentDateTag"},  // @CURRENTDATE
    {38, "CurrentTimeTag"},  // @CURRENTTIME
    {39, "CurrentTimestampTag"},  // @CURRENTTIMESTAMP
    {40, "DateDifferenceTag"},  // @DATEDIFF
    {41, "DaysOperatorTag"},  // @DAYS
    {42, "DateToSecondsTag"},  // @DATETOSECS
    {43, "TimeToSecondsTag"},  // @TIMETOSECS
    {44, "TimestampToSecondsTag"},  // @TSTOSECS
    {45, "RowsTag"},  // @ROWS
    {46, nullptr},  // /@ROWS
    {47, "ActionResultTag"},  // @ACTIONRESULT
    {48, "CGIPathTag"},  // @CGIPATH
    {49, "CGINameTag"},  // @CGINAME
    {50, "CGIReferenceTag"},  // @CGI
    {51, "ReferenceIDTag"},  // @USERREFERENCE
    {52, "CookieScopeContentsTag"},  // @SETCOOKIES
    {53, nullptr},  // Quorvel_UserReference
    {54, nullptr},  // _UserReference
    {55, "ReferenceShortcutTag"},  // @USERREFERENCEARGUMENT
    {56, "CookieShortcutTag"},  // @USERREFERENCECOOKIE
    {57, "CalculateTag"},  // @CALC
    {58, "VersionTag"},  // @VERSION
    {59, "DBMSIDTag"},  // @DBMS
    {60, "DSTypeTag"},  // @DSTYPE
    {61, "DSDateTag"},  // @DSDATE
    {62, "DSTimeTag"},  // @DSTIME
    {63, "DSTimestampTag"},  // @DSTIMESTAMP
    {64, "PlatformTag"},  // @PLATFORM
    {66, "CurrentActionTag"},  // @CURRENTACTION
    {67, "FunStrLenTag"},  // @LENGTH
    {68, "FunStripTag"},  // @OMIT
    {69, "FunFilterTag"},  // @KEEP
    {70, "FunUpperTag"},  // @UPPER
    {71, "FunLowerTag"},  // @LOWER
    {72, "FunLeftTag"},  // @LEFT
    {73, "FunRightTag"},  // @RIGHT
    {74, "FunSubstringTag"},  // @SUBSTRING
    {75, "FunReplaceTag"},  // @REPLACE
    {76, nullptr},  // @REPLACEALL
    {77, "FunLocateTag"},  // @LOCATE
    {78, "FunTrimTag"},  // @TRIM
    {79, "FunRTrimTag"},  // @RTRIM
    {80, "FunLTrimTag"},  // @LTRIM
    {81, "FunURLEncodeTag"},  // @URLENCODE
    {82, "FunHTMLEncodeTag"},  // @HTML
    {83, "FunRandomTag"},  // @RANDOM
    {84, "AssignTag"},  // @ASSIGN
    {85, "AssignTag"},  // @SET
    {86, "TotalRowsTag"},  // @TOTALROWS
    {87, "MaxRowsTag"},  // @MAXROWS
    {88, "StartRowTag"},  // @STARTROW
    {89, "AbsRowTag"},  // @ABSROW
    {90, "AsciifyTag"},  // @ASCII
    {91, "CharifyTag"},  // @CHAR
    {92, "DSNUMTag"},  // @DSNUM
    {93, nullptr},  // MULTILINEHTML
    {94, nullptr},  // META
    {95, nullptr},  // METAHTML
    {96, nullptr},  // JSON
    {97, "ColumnTag"},  // @COLUMN
    {98, "ArrayTag"},  // @ARRAY
    {99, "ArgNamesTag"},  // @ARGNAMES
    {100, "ColsTag"},  // @COLS
    {101, nullptr},  // /@COLS
    {102, "CommentTag"},  // @COMMENT
    {103, nullptr},  // /@COMMENT
    {104, "ConnectionsTag"},  // @CONNECTIONS
    {105, "CookieNamesTag"},  // @COOKIENAMES
    {106, "CurColTag"},  // @CURCOL
    {107, "DebugTag"},  // @DEBUG
    {108, nullptr},  // /@DEBUG
    {109, "DocsTag"},  // @DOCS
    {110, "ExitTag"},  // @EXIT
    {111, "ExpireTag"},  // @EXPIRE
    {112, "IsDateTag"},  // @ISDATE
    {113, "IsNumTag"},  // @ISNUM
    {114, "IsTimeTag"},  // @ISTIME
    {115, "IsTimestampTag"},  // @ISTIMESTAMP
    {116, "JavaTag"},  // @JAVA
    {117, nullptr},  // /@JAVA
    {118, "NextValTag"},  // @NEXTVAL
    {119, "NumColsTag"},  // @NUMCOLS
    {120, "ArgNamesTag"},  // @POSTARGNAMES
    {121, "ScriptTag"},  // @SCRIPT
    {122, nullptr},  // /@SCRIPT
    {123, "ArgNamesTag"},  // @SEARCHARGNAMES
    {124, "VarInfoTag"},  // @VARINFO
    {125, "VarNamesTag"},  // @VARNAMES
    {126, nullptr},  // @ELSEIF
    {127, nullptr},  // @ELSEIFEMPTY
    {128, nullptr},  // @ELSEIFNOTEMPTY
    {129, nullptr},  // @ELSEIFEQUAL
    {130, "ServerStatusTag"},  // @SERVERSTATUS
    {131, "URLTag"},  // @URL
    {132, "TimerTag"},  // @TIMER
    {133, "RegexTag"},  // @REGEX
    {134, "PurgeTag"},  // @PURGE
    {135, "TokenizeTag"},  // @TOKENIZE
    {136, "TmpfilenameTag"},  // @TMPFILENAME
    {137, "NextTag"},  // @NEXT
    {138, "PrevTag"},  // @PREV
    {139, "ArgTag"},  // @ARG
    {140, "ForLoopTag"},  // @FOR
    {141, nullptr},  // /@FOR
    {142, "CipherTag"},  // @CIPHER
    {143, "SQLTag"},  // @SQL
    {144, "LiteralTag"},  // @LITERAL
    {145, "DumpDebugTag"},  // @DUMPDEBUG
    {146, "FormatTag"},  // @FORMAT
    {147, "AppFileTag"},  // @APPFILE
    {148, "AppFileNameTag"},  // @APPFILENAME
    {149, "AppFilePathTag"},  // @APPFILEPATH
    {150, "ToGMTTag"},  // @TOGMT
    {151, "ToGMTTag"},  // @TOUTC
    {152, "SecsToDateTag"},  // @SECSTODATE
    {153, "SecsToTimeTag"},  // @SECSTOTIME
    {154, "SecsToTimeStampTag"},  // @SECSTOTS
    {155, nullptr},  // JAVASCRIPT
    {156, nullptr},  // NONE
    {157, nullptr},  // SQL
    {158, "SQTag"},  // @SQ
    {159, "DQTag"},  // @DQ
    {160, "BSTag"},  // @BS
    {161, "SortTag"},  // @SORT
    {162, "DistinctTag"},  // @DISTINCT
    {163, "TransposeTag"},  // @TRANSPOSE
    {164, "UnionTag"},  // @UNION
    {165, "IntersectTag"},  // @INTERSECT
    {166, "FilterTag"},  // @FILTER
    {167, "MapTag"},  // @MAP
    {168, "CRLFTag"},  // @CRLF
    {170, "CommentShortcutTag"},  // @!
    {171, "NumAffectedTag"},  // @NUMAFFECTED
    {172, "BreakTag"},  // @BREAK
    {173, "ContinueTag"},  // @CONTINUE
    {174, "ExcludeTag"},  // @EXCLUDE
    {175, nullptr},  // /@EXCLUDE
    {176, "AddRowsTag"},  // @ADDROWS
    {177, "DelRowsTag"},  // @DELROWS
    {178, "MetaObjectHandlersTag"},  // @METAOBJECTHANDLERS
    {179, "BindTag"},  // @BIND
    {180, "DOMInsertTag"},  // @DOMINSERT
    {181, nullptr},  // /@DOMINSERT
    {182, "DOMReplaceTag"},  // @DOMREPLACE
    {183, nullptr},  // /@DOMREPLACE
    {184, "DOMSearchTag"},  // @DOMSEARCH
    {185, "DOMDeleteTag"},  // @DOMDELETE
    {186, "ElementNameTag"},  // @ELEMENTNAME
    {187, "ElementAttributeTag"},  // @ELEMENTATTRIBUTE
    {188, "ElementAttributesTag"},  // @ELEMENTATTRIBUTES
    {189, "ElementValueTag"},  // @ELEMENTVALUE
    {190, "AppPathTag"},  // @APPPATH
    {191, "AppNameTag"},  // @APPNAME
    {192, "AppKeyTag"},  // @APPKEY
    {193, "DataSourceStatusTag"},  // @DATASOURCESTATUS
    {194, nullptr},  // quorvel_CGIIP
    {195, nullptr},  // QuorvelClient
    {196, "PurgeCacheTag"},  // @PURGECACHE
    {197, "ChoiceListTag"},  // @CHOICELIST
    {198, "ClassNameTag"},  // @CLASSNAME
    {199, "ClassFileTag"},  // @CLASSFILE
    {200, "ClassPathTag"},  // @CLASSFILEPATH
    {201, "VarTag"},  // @GETPARAM
    {202, "AssignTag"},  // @SETPARAM
    {203, "IsAlphaTag"},  // @ISALPHA
    {204, "DOMTag"},  // @DOM
    {205, "DomainTag"},  // @DOMAIN
    {206, "ObjectsTag"},  // @OBJECTS
    {207, nullptr},  // /@OBJECTS
    {208, "NullObjectTag"},  // @NULLOBJECT
    {209, "IsNullObjectTag"},  // @ISNULLOBJECT
    {210, "CreateObjectTag"},  // @CREATEOBJECT
    {211, "NumObjectsTag"},  // @NUMOBJECTS
    {212, "ObjectAtTag"},  // @OBJECTAT
    {213, "CallMethodTag"},  // @CALLMETHOD
    {214, "VarParamTag"},  // @VARPARAM
    {215, "ReloadCustomTagsTag"},  // @RELOADCUSTOMTAGS
    {216, "CustomTag"},  // @CUSTOMTAGS
    {217, "ConfigPathTag"},  // @CONFIGPATH
    {218, "ReloadConfigTag"},  // @RELOADCONFIG
    {219, "WebRootPathTag"},  // @WEBROOT
    {220, "ClearErrorsTag"},  // @CLEARERRORS
    {221, "ThrowErrorTag"},  // @THROWERROR
    {222, "FunURLDecodeTag"},  // @URLDECODE
    {223, "LogMessageTag"},  // @LOGMESSAGE
    {224, "ServerNameTag"},  // @SERVERNAME
    {225, nullptr},  // CDATA
    {226, "FunPadTag"},  // @PAD
    {227, nullptr},  // ERRORMESSAGE
    {228, nullptr},  // HELPMESSAGE
    {229, "HttpStatusCodeTag"},  // @HTTPSTATUSCODE
    {230, "HttpReasonPhraseTag"},  // @HTTPREASONPHRASE
    {231, "IsMetaStackTraceTag"},  // @ISMETASTACKTRACE
    {232, "MetaStackTraceTag"},  // @METASTACKTRACE
    {233, "DefineTag"},  // @DEFINE
    {234, "EmailTag"},  // @EMAIL
    {235, "EmailSessionTag"},  // @EMAILSESSION
    {236, "MimeBoundaryTag"},  // @MIMEBOUNDARY
    {237, "MakePathTag"},  // @MAKEPATH
    {238, "XsltTag"},  // @XSLT
    {239, "WhileLoopTag"},  // @WHILE
    {240, "LdapAddTag"},  // @LDAPADD
    {241, "LdapDeleteTag"},  // @LDAPDELETE
    {242, "LdapModifyTag"},  // @LDAPMODIFY
    {243, "LdapSearchTag"},  // @LDAPSEARCH
    {244, "SessionIDTag"},  // @SESSIONID
    {245, "SleepTag"},  // @SLEEP
    {246, "ArrayToDomTag"},  // @ARRAYTODOM
    {247, "UuidTag"},  // @UUID
    {248, "PurgeDebugTag"},  // @PURGEDEBUG
    {249, "DatasourceAdminTag"},  // @DATASOURCEADMIN
    {250, "FunLocateTag"},  // @FIND
    {251, "RowsTag"},  // @FOREACH
    {252, "IsIntTag"},  // @ISINT
    {253, "IsDecimalTag"},  // @ISDECIMAL
    {254, "AlphanumTag"},  // @ISALPHANUM
    {255, "SerializeTag"},  // @SERIALIZE
    {256, "DeserializeTag"},  // @UNSERIALIZE
    {257, "StopTag"},  // @STOP
    {258, "IncrementTag"},  // @++
    {259, "IncrementTag"},  // @--
    {260, "TrueTag"},  // @TRUE
    {261, "FalseTag"},  // @FALSE
    {262, "CachedFilesTag"},  // @CACHEDFILES
    {264, "AppendTag"},  // @APPEND
    {265, "WhoisTag"},  // @WHOIS
    {266, "NSLookupTag"},  // @NSLOOKUP
    {267, "SwitchTag"},  // @SWITCH
    {268, nullptr},  // /@SWITCH
    {269, nullptr},  // @CASE
    {270, nullptr},  // /@CASE
    {271, nullptr},  // UNHTML
    {272, "BoundvalsTag"},  // @BOUNDVALS
    {273, "AssertEmptyTag"},  // @ASSERTEMPTY
    {274, "AssertEqualsTag"},  // @ASSERTEQUALS
    {275, "AssertFalseTag"},  // @ASSERTFALSE
    {276, "AssertNotEmptyTag"},  // @ASSERTNOTEMPTY
    {277, "AssertNotEqualsTag"},  // @ASSERTNOTEQUALS
    {278, "AssertTrueTag"},  // @ASSERTTRUE
    {279, "HashPasswordTag"},  // @HASHPASSWORD
    {280, "VerifyPasswordTag"},  // @VERIFYPASSWORD
};

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Keys are upper case; look-ups compare through the same mapping, so a name
// needs no copy to be found.
struct UpperLess {
  using is_transparent = void;
  static int Order(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
      const unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  bool operator()(std::string_view a, std::string_view b) const { return Order(a, b) < 0; }
  bool operator()(const std::string& a, const std::string& b) const { return Order(a, b) < 0; }
  bool operator()(const std::string& a, std::string_view b) const { return Order(a, b) < 0; }
  bool operator()(std::string_view a, const std::string& b) const { return Order(a, b) < 0; }
};

// The slot of each keyword text (upper case), the first entry of the table
// with that text; the catalogue's texts do not change while the process runs.
const std::map<std::string, int, UpperLess>& SlotIndex() {
  static const std::map<std::string, int, UpperLess> index = [] {
    std::map<std::string, int, UpperLess> slots;
    int slot = 0;
    for (const auto& entry : kKeywordClasses) {
      std::string key = zml::keywords::Text(entry.ordinal);
      for (char& c : key) c = UpperAscii(c);
      slots.emplace(std::move(key), slot++);
    }
    return slots;
  }();
  return index;
}

bool NamedByTable(const char* className) {
  for (const auto& entry : kKeywordClasses) {
    if (entry.className != nullptr && std::string_view(entry.className) == className) return true;
  }
  return false;
}

}  // namespace

TagRegistry::TagRegistry() = default;

TagRegistry::~TagRegistry() = default;

bool TagRegistry::RegisterClass(const char* className, Factory factory) {
  if (className == nullptr || factory == nullptr || !NamedByTable(className)) return false;
  std::lock_guard<std::mutex> lock(registerLock_);
  if (built_) return false;
  return factories_.emplace(className, factory).second;
}

void TagRegistry::Build() {
  std::lock_guard<std::mutex> lock(registerLock_);
  if (built_) return;
  // Slots run in table order; a text that two entries share keeps the
  // first entry's object, as the index finds it.
  const auto& index = SlotIndex();
  tags_.resize(sizeof(kKeywordClasses) / sizeof(kKeywordClasses[0]));
  int slot = 0;
  for (const auto& entry : kKeywordClasses) {
    const int at = slot++;
    if (entry.className == nullptr) continue;
    const auto found = index.find(std::string_view(zml::keywords::Text(entry.ordinal)));
    if (found == index.end() || found->second != at) continue;
    const auto factory = factories_.find(entry.className);
    if (factory != factories_.end()) tags_[static_cast<size_t>(at)].reset(factory->second());
  }
  built_ = true;
}

int TagRegistry::SlotOf(const char* name, size_t length) {
  if (name == nullptr) return kNoSlot;
  const auto& index = SlotIndex();
  const auto found = index.find(std::string_view(name, length));
  return found == index.end() ? kNoSlot : found->second;
}

void TagRegistry::Release() {
  std::lock_guard<std::mutex> lock(registerLock_);
  tags_.clear();
}

const char* TagRegistry::ClassOfKeyword(int ordinal) {
  for (const auto& entry : kKeywordClasses) {
    if (entry.ordinal == ordinal) return entry.className;
  }
  return nullptr;
}

}  // namespace quorvel
