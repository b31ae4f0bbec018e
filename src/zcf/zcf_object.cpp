/*
 * Implements objects whose class is written in a class file. FindClass locates the file along a
 * search path, CreateObjectImp puts it to the security check, and On_Create then starts the
 * object; at the end On_Destroy runs before ReleaseObjectImp lets the class go. A method call
 * passes through OpenMethodCall, PrepareMethodCall, InvokeMethod and CloseMethodCall in that
 * order, carrying its MethodCallArguments in the context's data. A non-null class_ marks an object
 * that has its class, and file_ keeps the memory alive that class_ points into. The registration
 * at the end hands these objects to the object service.
 */
#include "zcf/zcf_object.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <new>

#include "meta_object/server.h"
#include "request/request.h"
#include "string/ascii_compare.h"
#include "variable/scope.h"
#include "variable/unique_key.h"
#include "variable/variable_store_service.h"
#include "zaf/file_provider.h"

namespace quorvel::zcf {

using meta_object::Environment;
using meta_object::TypeDesc;
namespace context = meta_object::context;
namespace info = meta_object::info;
namespace type = meta_object::type;

namespace {

constexpr char kHandlerType[] = "ZCF";
// Used when ZCFSearchPath is missing or empty. It counts as system scope, so "/zcf" is first tried
// as a directory of the machine if one exists, and then below the web root.
constexpr char kDefaultSearchPath[] = "<@APPFILEPATH>;<@CLASSFILEPATH>;zcf;/zcf";

// The environment block handed over at registration, for the security
// check and the search path of threads without a request.
Environment* g_environment = nullptr;
void* g_module = nullptr;
// From the registration until the registry cleans the handler up (the
// object service's stop): objects are created only in between.
std::atomic<bool> g_registered{false};
// Handed out by address, so it needs to live as long as the process.
const TZCFHandlerInfo g_handlerInfo;

// A null character pointer becomes an empty text, so callers can compare or copy the result
// without a test of their own.
ZoText Narrow(const WideString& text) {
  const char* narrow = text.getCharPtr();
  return ZoText(narrow != nullptr ? narrow : "");
}

// The type description of a class-file type code; false for a code that
// has none (an e-mail parameter, an unknown code).
bool DescribeType(int code, bool forReturn, TypeDesc& out) {
  // Indexed directly by the type code: the order of the rows is part of the class-file format and
  // must not change.
  static const struct {
    const wchar_t* name;
    const wchar_t* native;
  } kTypes[] = {{L"Object", L"_ANY"}, {L"Text", L"_STR"}, {L"Array", L"_ARR"},
                {L"Object Reference", L"_OBJ"}, {L"DOM", L"_DOM"}, {L"Email", L"_EML"}};
  if (code < 0 || code > 5 || (code == 5 && !forReturn)) return false;
  // A text parameter (code 1) gets the key kString. The same code asked for a return value gets
  // kVoid with the names "Text" and "_STR"; GetMethodInfo handles ordinary text returns before it
  // comes here.
  const TypeDesc::Key key = !forReturn && code == 1 ? TypeDesc::kString : TypeDesc::kVoid;
  out = TypeDesc(key, WideString(kTypes[code].name), WideString(kTypes[code].native));
  return true;
}

// Joins a search-path entry and a file name with exactly one "/".
void JoinPath(const ZoText& entry, const ZoText& file, ZoText& out) {
  // The entry is copied before the file name is read, so out must not be the same object as file.
  out = entry;
  const char* name = file.GetTextEx();
  while (*name == '/' || *name == '\\') ++name;
  // An empty entry gets the slash too. "zcf" with "/a.zcf" gives "zcf/a.zcf", "/" with "a.zcf"
  // gives "/a.zcf", and an empty entry with "a.zcf" also gives "/a.zcf".
  const size_t n = out.GetUsableDataSize();
  if (n == 0 || (out.GetTextEx()[n - 1] != '/' && out.GetTextEx()[n - 1] != '\\')) out += "/";
  out += name;
}

// One entry of the class search path. An entry that the server's own
// configuration (the system scope) writes as the absolute path of a
// directory of this machine, without metatags, names that directory; all
// others are paths below the web root. A value a page assigned, or one a
// metatag makes (<@APPFILEPATH> gives a web path), never reaches outside
// the web root.
struct SearchEntry {
  // May still hold metatags; FindClass substitutes them in a copy when the entry's turn comes.
  ZoText text;
  bool serverDirectory = false;
};

bool IsServerDirectory(const ZoText& entry) {
  const char* text = entry.GetTextEx();
  // An entry made of slashes alone is refused here, so that "/" keeps meaning the web root and not
  // the root of the machine. An empty entry fails the first test.
  if (text[0] != '/' || std::strspn(text, "/") == entry.GetUsableDataSize()) return false;
  struct stat info;
  // stat follows symbolic links, so a link to a directory counts as one.
  return stat(text, &info) == 0 && S_ISDIR(info.st_mode);
}

// The entries of a ";"-separated list, each trimmed.
std::vector<ZoText> SplitList(const ZoText& list) {
  std::vector<ZoText> entries;
  const std::string text(list.GetTextEx());
  size_t start = 0;
  // The bound includes text.size() because a list ending in ";" leaves start exactly there; substr
  // accepts that position and yields an empty entry, which is dropped. "zcf; ;/zcf;" gives "zcf"
  // and "/zcf".
  while (start <= text.size()) {
    size_t stop = text.find(';', start);
    if (stop == std::string::npos) stop = text.size();
    ZoText entry(text.substr(start, stop - start).c_str());
    entry.Trim();
    if (entry.GetUsableDataSize() > 0) entries.push_back(entry);
    start = stop + 1;
  }
  return entries;
}

// The registration's entry points.
meta_object::Handler* NewObject() { return new (std::nothrow) ZCFObject(); }
// Deletes through the base class, which relies on a virtual destructor in Handler.
void FreeObject(meta_object::Handler* object) { delete object; }
const info::HandlerInfo* HandlerInfo() { return &g_handlerInfo; }
int HandlerVersion() { return meta_object::kHandlerVersion; }
// Keeps the pointer and not a copy, so the block has to outlive the handler's use.
void KeepEnvironment(Environment* environment) { g_environment = environment; }
bool KeepModule(void* module) {
  g_module = module;
  return true;
}
// From here on CreateObjectImp answers kStatusCreate. Objects that already exist are not touched
// and can still be called and released.
void CleanUp() { g_registered.store(false); }

}  // namespace

// ---- MethodCallArguments ----

MethodCallArguments::MethodCallArguments(const zaf::ActionFile::ClassMethod& method)
    : method_(&method), arguments_(method.parameters.size(), nullptr) {
  // Keeps directions_ the same length as arguments_, which starts out with null pointers; the two
  // lookups by name rely on equal indexes. The method is held by pointer, so its class file must
  // stay loaded while the call is open.
  for (size_t i = 0; i < method.parameters.size(); ++i) directions_.push_back(method.GetParameter(i)->direction);
}

// An index out of range reads like an argument not yet set; InvokeMethod refuses to run on such a
// null.
type::Object* MethodCallArguments::GetArgument(unsigned n) const {
  return n < arguments_.size() ? arguments_[n] : nullptr;
}

void MethodCallArguments::SetArgument(unsigned n, type::Object* value) {
  if (n < arguments_.size()) arguments_[n] = value;
}

// Compares without regard to case and just over the length of the parameter's name: a parameter
// "item" accepts "ITEMS", but "ite" is too short. Empty parameter names are skipped because a
// comparison of length zero would match any name.
bool MethodCallArguments::IsReadableArgument(const ZoText& name) const {
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (arguments_[i] == nullptr || directions_[i] == zaf::ActionFile::kOut) continue;
    const ZoText parameter = Narrow(arguments_[i]->GetParamName());
    const size_t n = parameter.GetUsableDataSize();
    if (n > 0 && n <= name.GetUsableDataSize() && _strnicmp(parameter.GetTextEx(), name.GetTextEx(), n) == 0) {
      return true;
    }
  }
  return false;
}

// Unlike the readable test, this needs the whole name in the same case: "item" does not accept
// "Item". Arguments that go in one way are passed over.
bool MethodCallArguments::IsWritableArgument(const ZoText& name) const {
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (arguments_[i] == nullptr || directions_[i] == zaf::ActionFile::kIn) continue;
    if (std::strcmp(Narrow(arguments_[i]->GetParamName()).GetTextEx(), name.GetTextEx()) == 0) return true;
  }
  return false;
}

// ---- creation and release ----

bool ZCFObject::FindClass(const meta_object::Identity& identity, Request* request) {
  // On success the class, its file, path, directory and file identity are set together; on failure
  // ReleaseClass empties them again. The first entry whose file contains the class wins, so a file
  // of the right name without the class does not end the search.
  className_ = identity.GetAttributeAsString("Class");
  fileName_ = identity.GetHandlerData().c_str();
  devPath_ = identity.GetAttributeAsString("DevPath");
  if (request == nullptr) {
    // Without a request no file can be loaded.
    std::vector<ZoText> entries;
    if (g_environment != nullptr) {
      for (const ZoText& text : g_environment->texts) entries.push_back(text);
    }
    entries.push_back(devPath_);
    for (const ZoText& entry : entries) JoinPath(entry, fileName_, lastPath_);
    ReleaseClass();
    return false;
  }
  std::vector<SearchEntry> entries;
  {
    ZoText searchPath;
    // Receives the scope the variable was found in, which decides below whether an absolute entry
    // may name a directory of the machine.
    unsigned scopeId = SCOPE_NONE;
    VariableStoreService* variables = request->GetVariableService();
    ZoText name("ZCFSearchPath");
    ZoText scope;
    if (variables == nullptr || variables->GetVariableText(request, name, scope, searchPath, &scopeId) != 0 ||
        searchPath.GetUsableDataSize() == 0) {
      searchPath = kDefaultSearchPath;
      scopeId = SCOPE_SYSTEM;
    }
    for (ZoText& text : SplitList(searchPath)) {
      SearchEntry entry;
      // The order of the tests keeps the file system out of it for entries that a page assigned or
      // that hold metatags. The text must be judged before it is moved into the entry two lines
      // down.
      entry.serverDirectory =
          scopeId == SCOPE_SYSTEM && std::strstr(text.GetTextEx(), "<@") == nullptr && IsServerDirectory(text);
      entry.text = std::move(text);
      entries.push_back(std::move(entry));
    }
    // Tried after the configured entries; as a non-server entry it stands for the web root itself.
    entries.push_back({ZoText("/"), false});
  }
  const bool debug = request->GetDebugLevel() > 1;
  for (SearchEntry& entry : entries) {
    ZoText resolved;
    ZoText directory;
    if (entry.serverDirectory) {
      JoinPath(entry.text, fileName_, lastPath_);
      if (debug) {
        request->WriteDebugLogF("[Thread] Looking for class %s in %s (a directory of the server)",
                                className_.GetTextEx(), lastPath_.GetTextEx());
      }
      // The call in the first argument fills resolved and directory. TakeClass receives both by
      // reference, so it sees the filled values in whatever order the arguments are evaluated.
      if (TakeClass(zaf::ObtainDirectoryFile(request, entry.text, fileName_, resolved, directory), resolved,
                    directory)) {
        // NamesClassFile compares this text to tell whether two spellings lead to one file; the
        // prefix marks a file reached by a path of the machine.
        fileIdentity_ = "file:";
        fileIdentity_ += resolved;
        return true;
      }
      // Then as a path below the web root, as before such directories were taken.
    }
    // Metatags are resolved before the file name is joined on, so a tag written in the file name
    // of an identity is not evaluated here.
    ZoText text(entry.text);
    request->SubstituteTemplate(text);
    JoinPath(text, fileName_, lastPath_);
    if (debug) {
      request->WriteDebugLogF("[Thread] Looking for class %s in %s", className_.GetTextEx(), lastPath_.GetTextEx());
    }
    if (TakeClass(zaf::ObtainApplicationFile(request, lastPath_, resolved, directory), resolved, directory)) {
      // TakeClass has already replaced lastPath_ by the resolved path if there was one. Should no
      // identity be available, that path takes its place, so the comparison in NamesClassFile
      // still has a text to work with.
      if (!zaf::IdentifyApplicationFile(request, lastPath_, fileIdentity_)) fileIdentity_ = lastPath_;
      return true;
    }
  }
  ReleaseClass();
  return false;
}

bool ZCFObject::TakeClass(std::shared_ptr<zaf::ActionFile> file, const ZoText& resolved, const ZoText& directory) {
  if (!file) return false;
  // An identity without a Class attribute means the first class of the file. The name is kept in
  // className_, so NamesClassFile can use it later.
  if (className_.GetUsableDataSize() == 0) file->GetFirstClassName(className_);
  const zaf::ActionFile::Class* found = file->FindClass(className_);
  if (found == nullptr) return false;
  // With no resolved path the path that was tried stays in place.
  if (resolved.GetUsableDataSize() > 0) lastPath_ = resolved;
  fileDirectory_ = directory;
  // Moving the shared pointer leaves the file object where it is, so found, which points into it,
  // stays valid. The parameter owns the file until this point, and a return before it drops that
  // reference.
  file_ = std::move(file);
  class_ = found;
  return true;
}

void ZCFObject::ReleaseClass() {
  // Cleared before the file goes, as it points into it. The instance key is not part of this
  // reset; callers that have made one clear it themselves.
  class_ = nullptr;
  file_.reset();
  className_.Clear();
  fileName_.Clear();
  devPath_.Clear();
  lastPath_.Clear();
  fileDirectory_.Clear();
  fileIdentity_.Clear();
}

bool ZCFObject::NamesClassFile(const std::string& listed, Request* request) const {
  // The listed text as it is written, compared as the rules always were.
  if (_stricmp(listed.c_str(), GetIdentity().GetHandlerData().c_str()) == 0) return true;
  std::string text = "ZCF://" + listed;
  if (listed.find('?') == std::string::npos && className_.GetUsableDataSize() > 0) {
    text += "?Class=";
    text += className_.GetTextEx();
  }
  const meta_object::Identity identity(text.c_str());
  // The search overwrites the fields of the object it runs on, so a separate object does it and
  // this one keeps its class.
  ZCFObject probe;
  // An empty identity is ruled out first, since two empty texts would compare as equal.
  return identity.IsValid() && probe.FindClass(identity, request) && probe.fileIdentity_.GetUsableDataSize() > 0 &&
         std::strcmp(probe.fileIdentity_.GetTextEx(), fileIdentity_.GetTextEx()) == 0;
}

int ZCFObject::CreateObjectImp(const char* identityText, context::CreateObjectContext* context) {
  // An object carries one class at a time; it has to be released before it can be created again.
  if (class_ != nullptr) return meta_object::kStatusBadState;
  if (!g_registered.load()) return meta_object::kStatusCreate;
  meta_object::Identity identity(identityText);
  if (!identity.IsValid()) return meta_object::kStatusIdentity;
  // Without a security check nothing may be created.
  if (g_environment == nullptr || g_environment->securityCheck == nullptr) return meta_object::kStatusSecurity;
  // May be null on a thread without a request; FindClass then fails and the rules decide which
  // status comes back.
  Request* request = GetCurrentRequest();
  info::SecurityInfo question(kHandlerType, identity.GetHandlerData());
  // Must come before the security check, because NamesClassFile compares the listed names with
  // this object's identity.
  MutableIdentity().SetIdentity(identity.GetIdentity());
  if (!FindClass(identity, request)) {
    // Nothing to resolve: the rules judge the name as written, which also
    // tells a refused name from a missing file as before.
    if (g_environment->securityCheck(&question)) return meta_object::kStatusLocate;
    MutableIdentity().Clear();
    return meta_object::kStatusSecurity;
  }
  // The rules name class files, and one file has many spellings ("./a.zcf",
  // "/a.zcf", "sub/../a.zcf"): a listed name stands for the file found when
  // it leads to the same file.
  question.sameObject = [this, request](const std::string& listed) { return NamesClassFile(listed, request); };
  // The rules may call back into NamesClassFile during this check, which needs className_ and
  // fileIdentity_ from FindClass. That is why the class file is loaded first and let go again on
  // refusal.
  if (!g_environment->securityCheck(&question)) {
    ReleaseClass();
    MutableIdentity().Clear();
    return meta_object::kStatusSecurity;
  }
  // Names the scope of this object's instance variables; CallClassMethod sets it on the request
  // for the length of a call.
  GenerateUniqueKey(instanceKey_, "__", nullptr);
  if (context != nullptr) {
    context->created = 1;
    context->createdObject = this;
  }
  return 0;
}

int ZCFObject::ReleaseObjectImp() {
  if (class_ == nullptr) return meta_object::kStatusBadState;
  // OnDestructObject purges the variables stored under this key, so it has to run before the key
  // is cleared.
  instanceKey_.Clear();
  ReleaseClass();
  // The identity stays: it names what the object was until it is freed.
  return meta_object::kStatusReleased;
}

bool ZCFObject::RunOwnMethod(const char* name) {
  context::MethodCallContext call;
  // The result tells whether the class has the method, not whether it succeeded: the codes of the
  // following steps are dropped, and errors raised by the method stay on the request. The call
  // passes no arguments, so a method that declares parameters is stopped in InvokeMethod.
  if (OpenMethodCall(call, WideString(name)) != 0) return false;
  meta_object::MethodInvokeStatus status;
  std::list<type::Object*> none;
  PrepareMethodCall(call, none);
  InvokeMethod(call, status, nullptr);
  CloseMethodCall(call);
  return true;
}

int ZCFObject::OnConstructObject(const char*, context::CreateObjectContext*) {
  if (class_ == nullptr) return meta_object::kStatusBadState;
  Request* request = GetCurrentRequest();
  if (request != nullptr) {
    if (VariableStoreService* service = request->GetVariableService()) {
      // The instance scope lives as long as the object, not by the clock.
      ZoText name("variableTimeout");
      ZoText scope(instanceKey_);
      service->AssignFromText(request, name, scope, ZoText("0"));
    }
  }
  // A class without On_Create cannot be constructed. The key and class taken in CreateObjectImp
  // are given back, which returns the object to its state without a class.
  if (!RunOwnMethod("On_Create")) {
    instanceKey_.Clear();
    ReleaseClass();
    return meta_object::kStatusCreate;
  }
  return 0;
}

int ZCFObject::OnDestructObject() {
  if (class_ == nullptr) return meta_object::kStatusBadState;
  // Runs while the instance variables still exist, so the method can read them; the purge follows.
  if (!RunOwnMethod("On_Destroy")) return meta_object::kStatusUnspecified;
  if (Request* request = GetCurrentRequest()) {
    if (VariableStoreService* service = request->GetVariableService()) {
      // Names no single variable, so the purge addresses the instance scope as a whole.
      service->PurgeVariable(request, ZoText(), instanceKey_);
    }
  }
  return meta_object::kStatusReleased;
}

bool ZCFObject::IsHandlerAvailable(const char* identityText) const {
  meta_object::Identity identity(identityText);
  if (!identity.IsValid()) return false;
  // Searches with a temporary object and leaves this one as it was. The answer says that the class
  // can be found, not that the rules permit its creation.
  ZCFObject probe;
  return probe.FindClass(identity, GetCurrentRequest());
}

// ---- introspection ----

int ZCFObject::OpenIntrospect(const char* identityText) {
  // An object that already has a class keeps it and ignores the identity given here.
  if (class_ != nullptr) return 0;
  meta_object::Identity identity(identityText);
  if (!identity.IsValid()) return meta_object::kStatusIdentity;
  MutableIdentity().SetIdentity(identity.GetIdentity());
  // Loads the class without an instance key and without On_Create, which is enough to describe its
  // methods.
  return FindClass(identity, GetCurrentRequest()) ? 0 : meta_object::kStatusLocate;
}

// Releases nothing: the class stays until ReleaseObjectImp.
int ZCFObject::CloseIntrospect() { return class_ != nullptr ? 0 : meta_object::kStatusBadState; }

int ZCFObject::GetMethodIDs(std::list<WideString>*& ids) {
  ids = nullptr;
  if (class_ == nullptr) return meta_object::kStatusBadState;
  // The list is newly allocated and passes to the caller; on failure ids stays null.
  ids = new (std::nothrow) std::list<WideString>();
  if (ids == nullptr) return meta_object::kStatusMemory;
  for (const auto& method : class_->methods) ids->push_back(WideString(method->name.GetTextEx()));
  return 0;
}

int ZCFObject::GetMethodCount() {
  // Without a class the status code is returned in place of the count, so callers have to tell the
  // two apart.
  return class_ != nullptr ? static_cast<int>(class_->methods.size()) : meta_object::kStatusBadState;
}

const zaf::ActionFile::ClassMethod* ZCFObject::LookupMethod(const WideString& methodId) const {
  if (class_ == nullptr) return nullptr;
  // The result points into the class file and is valid while this object holds it.
  return class_->FindMethod(Narrow(methodId));
}

int ZCFObject::GetMethodInfo(const WideString& methodId, unsigned long flags, info::MethodInfo*& record,
                             unsigned long callerValue) {
  record = nullptr;
  if (class_ == nullptr) return meta_object::kStatusBadState;
  const zaf::ActionFile::ClassMethod* method = LookupMethod(methodId);
  if (method == nullptr) return meta_object::kStatusIntrospection;
  TypeDesc returnType;
  // The type is worked out before the record is allocated, so a type that cannot be described
  // leaves record null and nothing to free.
  if ((flags & 2) != 0) {
    // A text return has the key kString unless the method returns nothing; that case falls through
    // to DescribeType and gets kVoid.
    if (method->returnValueType == zaf::ActionFile::kText && method->returnKind != zaf::ActionFile::kReturnNull) {
      returnType = TypeDesc(TypeDesc::kString, WideString(L"Text"), WideString(L"_STR"));
    } else if (!DescribeType(method->returnValueType, true, returnType)) {
      return meta_object::kStatusIntrospection;
    }
  }
  record = new (std::nothrow) info::MethodInfo();
  if (record == nullptr) return meta_object::kStatusMemory;
  record->methodId = methodId;
  record->callerValue = static_cast<int32_t>(callerValue);
  // The bits select what is filled in: flags of 6 (2 + 4) set the return type and the parameter
  // count and leave the description alone. The method id and the caller's value are set
  // regardless.
  if ((flags & 1) != 0) record->description = WideString(method->comments.GetTextEx());
  if ((flags & 2) != 0) record->returnType = returnType;
  if ((flags & 4) != 0) record->parameterCount = static_cast<int32_t>(method->parameters.size());
  if ((flags & 8) != 0) record->flag = false;
  return 0;
}

int ZCFObject::GetParamInfo(const WideString& methodId, unsigned int index, unsigned long flags,
                            info::ParamInfo*& record, unsigned long callerValue) {
  record = nullptr;
  if (class_ == nullptr) return meta_object::kStatusBadState;
  const zaf::ActionFile::ClassMethod* method = LookupMethod(methodId);
  // An unknown method and an index without a parameter both end in a null pointer, hence in the
  // same status.
  const zaf::ActionFile::MethodParameter* parameter = method != nullptr ? method->GetParameter(index) : nullptr;
  if (parameter == nullptr) return meta_object::kStatusIntrospection;
  TypeDesc type;
  // Checked just when the type is asked for: an e-mail parameter fails with bit 1 set, but its
  // name and direction can still be read.
  if ((flags & 1) != 0 && !DescribeType(parameter->dataType, false, type)) return meta_object::kStatusIntrospection;
  // Limits the number to 0 through 2 ahead of the cast to ParamDirection below.
  if ((flags & 4) != 0 && (parameter->direction < 0 || parameter->direction > 2)) {
    return meta_object::kStatusIntrospection;
  }
  record = new (std::nothrow) info::ParamInfo();
  if (record == nullptr) return meta_object::kStatusMemory;
  record->methodId = methodId;
  record->callerValue = static_cast<int32_t>(callerValue);
  record->index = static_cast<int32_t>(index);
  if ((flags & 1) != 0) record->type = type;
  if ((flags & 2) != 0) record->name = WideString(parameter->name.GetTextEx());
  if ((flags & 4) != 0) record->direction = static_cast<meta_object::ParamDirection>(parameter->direction);
  return 0;
}

int ZCFObject::GetObjectInfo(info::ObjectInfo*& record, const char*, bool withProperties) {
  record = new (std::nothrow) info::ObjectInfo();
  if (record == nullptr) return meta_object::kStatusMemory;
  record->kind = 0;
  if (lastPath_.GetUsableDataSize() > 0) record->name = WideString(lastPath_.GetTextEx());
  record->flag = true;
  // A record is delivered even without a class; it then lacks these three properties.
  if (withProperties && class_ != nullptr) {
    ZoText count;
    record->properties.push_back(
        new meta_object::Property(WideString(L"Quorvel Class"), WideString(class_->name.GetTextEx()), true));
    count.Format("%u", static_cast<unsigned>(class_->methods.size()));
    record->properties.push_back(
        new meta_object::Property(WideString(L"Method Count"), WideString(count.GetTextEx()), true));
    count.Format("%u", static_cast<unsigned>(class_->variables.size()));
    record->properties.push_back(
        new meta_object::Property(WideString(L"Variable Count"), WideString(count.GetTextEx()), true));
  }
  return 0;
}

int ZCFObject::ParseMethodID(const WideString& methodId, WideString& name, meta_object::MethodType&, bool) const {
  // A method's id is its bare name, so parsing and building are plain copies, and LookupMethod can
  // search by the id directly.
  name = methodId;
  return 0;
}

int ZCFObject::BuildMethodID(WideString& methodId, const WideString& name, meta_object::MethodType&,
                             std::list<TypeDesc*>*, bool) {
  methodId = name;
  return 0;
}

int ZCFObject::BuildNativeType(WideString&, WideString&, bool) const { return meta_object::kStatusNotImplemented; }

// ---- method calls ----

int ZCFObject::OpenMethodCall(context::MethodCallContext& call, const WideString& methodId) {
  // Cleared first, so that CloseMethodCall finds a null pointer after a failed opening and has
  // nothing to delete.
  call.data = nullptr;
  if (class_ == nullptr) return meta_object::kStatusBadState;
  const zaf::ActionFile::ClassMethod* method = LookupMethod(methodId);
  if (method == nullptr) return meta_object::kStatusMethodCall;
  call.data = new (std::nothrow) MethodCallArguments(*method);
  return call.data != nullptr ? 0 : meta_object::kStatusMemory;
}

int ZCFObject::PrepareMethodCall(context::MethodCallContext& call, std::list<type::Object*>& arguments) {
  if (class_ == nullptr) return meta_object::kStatusBadState;
  auto* data = static_cast<MethodCallArguments*>(call.data);
  // The count must match exactly. One argument for a method of two parameters is refused before
  // any is stored, and the nulls left behind make InvokeMethod fail as well.
  if (data == nullptr || arguments.size() != data->GetCount()) return meta_object::kStatusParameters;
  unsigned n = 0;
  // The list is taken in parameter order; the position, not the name, ties a value to its
  // parameter.
  for (type::Object* value : arguments) data->SetArgument(n++, value);
  return 0;
}

// Accepts any type without effect, since the return type is fixed by the class file.
int ZCFObject::SetReturnDataType(context::MethodCallContext&, const TypeDesc&) { return 0; }

int ZCFObject::InvokeMethod(context::MethodCallContext& call, meta_object::MethodInvokeStatus& status,
                            type::Object** result) {
  Request* request = GetCurrentRequest();
  if (request == nullptr) {
    status.code = meta_object::MethodInvokeStatus::kFailure;
    return meta_object::kStatusMethodCall;
  }
  if (class_ == nullptr) return meta_object::kStatusBadState;
  auto* data = static_cast<MethodCallArguments*>(call.data);
  if (data == nullptr) return meta_object::kStatusMethodCall;
  // CallClassMethod would skip a null argument and run without it, so an incomplete call is
  // stopped here.
  for (unsigned i = 0; i < data->GetCount(); ++i) {
    if (data->GetArgument(i) == nullptr) return meta_object::kStatusMethodCall;
  }
  // The result may be null when the caller does not want it, as in RunOwnMethod. Otherwise success
  // stores a new text object there for the caller, while a failed call leaves it as it was.
  if (CallClassMethod(*request, this, data, result)) {
    status.code = meta_object::MethodInvokeStatus::kSuccess;
    return 0;
  }
  status.code = meta_object::MethodInvokeStatus::kFailure;
  return meta_object::kStatusMethodCall;
}

int ZCFObject::CloseMethodCall(context::MethodCallContext& call) {
  // The cast restores the type that OpenMethodCall allocated, which delete needs to run the right
  // destructor. With the pointer cleared afterwards, a second close does nothing.
  delete static_cast<MethodCallArguments*>(call.data);
  call.data = nullptr;
  return 0;
}

// ---- collections: class-file objects are none ----

int ZCFObject::OpenCollection(context::CollectionContext&) { return meta_object::kStatusNoCollection; }
int ZCFObject::ResetCollection(context::CollectionContext&) { return meta_object::kStatusNoCollection; }
int ZCFObject::GetNextItems(context::CollectionContext&, int, std::list<type::Object*>&, int* delivered) {
  // Set even though the call fails, so a caller that reads the count first sees no items.
  if (delivered != nullptr) *delivered = 0;
  return meta_object::kStatusNoCollection;
}
int ZCFObject::SkipItems(context::CollectionContext&, int) { return meta_object::kStatusNoCollection; }
int ZCFObject::GetCollectionSize(context::CollectionContext&, int& size) {
  size = 0;
  return meta_object::kStatusNoCollection;
}
int ZCFObject::CloseCollection(context::CollectionContext&) { return meta_object::kStatusNoCollection; }

const info::HandlerInfo* ZCFObject::GetHandlerInfo() const { return &g_handlerInfo; }

// ---- registration ----

bool RegisterZCFHandler(meta_object::Server& server) {
  info::StaticRegistrationInfo record;
  record.type = kHandlerType;
  record.name = "Quorvel Class Files";
  record.description = "Quorvel Class File Handler";
  record.supportsScanning = true;
  // Creation goes through NewObject, which returns null when memory runs out, and FreeObject is
  // its counterpart.
  record.GetHandlerObject = &NewObject;
  record.FreeHandlerObject = &FreeObject;
  record.GetHandlerInfo = &HandlerInfo;
  record.GetHandlerVersion = &HandlerVersion;
  record.SetEnvironment = &KeepEnvironment;
  record.InitHandler = &KeepModule;
  record.CleanUpHandler = &CleanUp;
  if (!server.RegisterStaticHandler(record)) return false;
  // Set after the server has accepted the record; after a failed registration CreateObjectImp
  // keeps refusing.
  g_registered.store(true);
  return true;
}

}  // namespace quorvel::zcf
