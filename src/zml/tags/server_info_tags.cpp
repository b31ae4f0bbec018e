/*
 * Evaluates the tags that report on the server, the application, the running file or class and the
 * request's action results, and the ones that reload the configuration or purge caches. Each tag
 * body writes its text to out and returns a bool; groups of tags that differ only in the piece
 * they want share a reader in the unnamed namespace and pass it an enum value. The tags that hold
 * no state here fetch everything from the request, its application or its action run at the time
 * of the call. The configuration path, reload and purge tags go through CheckConfigPassword before
 * they do their work. RegisterServerInfoTags ties each class to the name under which the registry
 * creates it.
 */
#include "zml/tags/server_info_tags.h"

#include <sys/utsname.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "config_file/config_file.h"
#include "request/request.h"
#include "request/request_application.h"
#include "resource/version.h"
#include "system/server_statistics.h"
#include "variable/array.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zaf/action_file.h"
#include "zaf/action_run.h"
#include "zaf/execution_stack.h"
#include "zml/tag_errors.h"
#include "zml/tag_registry.h"

namespace quorvel::zml::tags {

namespace {

// Selects what ReadAppFile takes from the frame it finds, so that three tags share one search of
// the stack.
enum class AppFilePart { kPath, kName, kDirectory };

// The running application file's part: the frame nearest the top that runs
// one (a class method's frame is passed over). False, with nothing, when the
// request runs no file at all.
bool ReadAppFile(Request* request, AppFilePart part, ZoText& out) {
  // Cleared first, so that the early returns below leave empty text and not a former value.
  out.Clear();
  const zaf::ActionRun* run = zaf::ActionRun::Of(request);
  const zaf::ExecutionStack* stack = run != nullptr ? &run->GetActionStack() : nullptr;
  // No current file is the one case that returns false. AppFileTag passes that on as its own
  // result, while AppFileNameTag and AppFilePathTag ignore it and return true with empty text.
  if (stack == nullptr || !stack->HasCurrentFile()) return false;
  const zaf::ExecutionStack::Frame* frame = stack->ApplicationFileFrame();
  // A file runs but no frame counts as an application file: this is a success with empty text.
  if (frame == nullptr) return true;
  switch (part) {
    case AppFilePart::kPath:
      out = frame->Path();
      break;
    case AppFilePart::kDirectory:
      out = frame->directory;
      break;
    case AppFilePart::kName:
      out = frame->Path();
      // The name is the path with the first occurrence of the directory taken out: "/app/" removed
      // from "/app/start.zml" leaves "start.zml". An empty directory leaves nothing to remove, so
      // the whole path is the name.
      if (frame->directory.GetUsableDataSize() > 0) out.ReplaceOccurrence(frame->directory, ZoText(), 1, true);
      break;
  }
  return true;
}

// The statistics that @SERVERSTATUS knows by name: indexes 0 to 39.
constexpr int kNamedStatistics = 40;

// Writes the figures that only a reader asks for into the statistics block:
// variable stores, memory, up time and the file caches.
void RefreshStatistics(Request* request, ServerStatistics& statistics) {
  // Without a variable service the store figures are not written and keep the values they had.
  if (VariableStoreService* service = request->GetVariableService()) {
    variable::VariableStore& shared = service->GetSharedStore();
    statistics.SetValue(stats::NumUsersShared, static_cast<uint32_t>(shared.CountKeys()));
    statistics.SetValue(stats::NumVarsShared, static_cast<uint32_t>(shared.CountAllVariables()));
    // The size begins with the shared store and grows by the worker's store when there is one, so
    // the single VariableStoreSize figure covers both. Without a worker store the two local counts
    // are left as they were.
    size_t size = shared.GetMemorySize();
    if (variable::VariableStore* worker = request->GetWorkerStore()) {
      statistics.SetValue(stats::NumUsersLocal, static_cast<uint32_t>(worker->CountKeys()));
      statistics.SetValue(stats::NumVarsLocal, static_cast<uint32_t>(worker->CountAllVariables()));
      size += worker->GetMemorySize();
    }
    statistics.SetValue(stats::VariableStoreSize, static_cast<uint32_t>(size));
  }
  statistics.UpdateMemory();
  // Up time is worked out against the clock at the moment of reading, which is why it has to be
  // set again before each report.
  statistics.SetValue(stats::UpTime, statistics.GetUpTimeMinutes(std::time(nullptr)));
  RequestApplication::CacheFigures caches;
  request->GetApplication().GetCacheFigures(caches);
  // These two arrays run parallel to caches.entries and caches.bytes: slot 0 is documents, 1
  // includes, 2 WSDL. A change of order in one place must be made in the others too.
  const int counts[] = {stats::NumCachedDocs, stats::NumCachedIncl, stats::NumCachedWsdl};
  const int sizes[] = {stats::SizeCachedDocs, stats::SizeCachedIncl, stats::SizeCachedWsdl};
  for (int i = 0; i < 3; ++i) {
    statistics.SetValue(counts[i], static_cast<uint32_t>(caches.entries[i]));
    statistics.SetValue(sizes[i], static_cast<uint32_t>(caches.bytes[i]));
  }
}

// The values double as indexes into the wanted array of ReadApplication, so their order matters:
// key 0, name 1, path 2.
enum class AppPart { kKey, kName, kPath };

// Shared by the key, name and path tags. It returns true in every case, so a failed lookup shows
// up as empty text and not as a failed tag.
bool ReadApplication(Request* request, AppPart part, ZoText& out, bool* htmlContext, char* sqlState) {
  // Application names and paths are shown as they are.
  *htmlContext = false;
  sqlState[0] = 0;
  out.Clear();
  // Only the slot of the part asked for points at out, and the others stay null. For kName the
  // call below receives null, &out, null, because it takes its arguments in the order path, name,
  // key.
  ZoText* wanted[3] = {nullptr, nullptr, nullptr};
  wanted[static_cast<int>(part)] = &out;
  if (!request->GetApplication().GetApplicationInfo(request->GetApplicationKey(), wanted[2], wanted[1],
                                                    wanted[0])) {
    // Drops whatever the failed lookup may have written to out.
    out.Clear();
  }
  return true;
}

// Selects what ReadClass returns; the file and directory come from the top frame, the name from
// the frame of the method call.
enum class ClassPart { kName, kFile, kDirectory };

// The class file of the top frame (its own file, else the one it
// inherits) and the class of the method that runs; empty outside a class
// file.
bool ReadClass(Request* request, ClassPart part, ZoText& out) {
  out.Clear();
  const zaf::ActionRun* run = zaf::ActionRun::Of(request);
  // Each step may yield null (no run, no frame, no file), and each null is carried down to the one
  // test that ends in empty text and true.
  const zaf::ExecutionStack::Frame* frame = run != nullptr ? run->GetActionStack().TopFrame() : nullptr;
  const zaf::ActionFile* file = frame != nullptr ? frame->File() : nullptr;
  if (file == nullptr || !file->IsClassFile()) return true;
  switch (part) {
    case ClassPart::kFile:
      out = frame->Path();
      break;
    case ClassPart::kDirectory:
      out = frame->directory;
      break;
    case ClassPart::kName:
      // The class of the method that runs, not the file's first class.
      if (request->Actions().GetCurrentMethodCall() != nullptr) {
        // run cannot be null here: a class file was found, and that was reached through run. The
        // name stays empty when no method call is in progress or no frame for it is found.
        if (const zaf::ExecutionStack::Frame* call = run->GetActionStack().MethodCallFrame()) out = call->className;
      }
      break;
  }
  return true;
}

}  // namespace

// A request without a variable service counts as one without the password. The error is recorded
// here, so callers need only return false at once; they clear out beforehand and so reveal
// nothing.
bool CheckConfigPassword(Request* request) {
  VariableStoreService* service = request->GetVariableService();
  if (service != nullptr && service->HasConfigPassword(request)) return true;
  request->AddError(kErrInvalidPassword, "Insufficient security privileges");
  return false;
}

QUORVEL_TAG_EVALUATE(VersionTag) {
  *out = kProductVersion;
  return true;
}

// Gives the system name from uname with the word size added where the machine type is recognised,
// such as "Linux (64-bit)" for x86_64. If uname fails the answer is plain "Linux".
QUORVEL_TAG_EVALUATE(PlatformTag) {
  utsname system{};
  if (uname(&system) != 0) {
    *out = "Linux";
    return true;
  }
  *out = system.sysname;
  const char* machine = system.machine;
  // The second test accepts i386, i486, i586 and i686 alike, since it looks at the first letter
  // and at the "86" from the third character on. A machine type that fits neither test, such as
  // armv7l, gets no suffix.
  if (std::strcmp(machine, "x86_64") == 0 || std::strcmp(machine, "aarch64") == 0) {
    *out += " (64-bit)";
  } else if (machine[0] == 'i' && std::strcmp(machine + 2, "86") == 0) {
    *out += " (32-bit)";
  }
  return true;
}

QUORVEL_TAG_EVALUATE(ServerNameTag) {
  request->GetApplication().GetConfigurationName(*out);
  return true;
}

// Has two forms: with VALUE it returns one figure as text, without it an array of 40 rows that
// hold name and value.
QUORVEL_TAG_EVALUATE(ServerStatusTag) {
  if (valuesOnly) return false;
  ServerStatistics* statistics = request->GetApplication().GetStatistics();
  // Must come before the first valueOf call, since the figures set in RefreshStatistics would
  // otherwise be those of an earlier reading.
  if (statistics != nullptr) RefreshStatistics(request, *statistics);
  // Gives empty text, not "0", when the application has no statistics block.
  const auto valueOf = [statistics](int index) {
    ZoText value;
    if (statistics != nullptr) value.Format("%lu", static_cast<unsigned long>(statistics->GetValue(index)));
    return value;
  };
  ZoText name;
  if (ReadAttribute(it, "VALUE", 1, name)) {
    Substitute(request, name);
    const int index = ServerStatistics::GetIndex(name.GetTextEx());
    out->Clear();
    // An index outside 0 to 39 leaves the text empty, and the tag still succeeds.
    if (index >= 0 && index < kNamedStatistics) *out = valueOf(index);
    return true;
  }
  variable::Array array("", "", nullptr, kNamedStatistics, 2);
  for (int i = 0; i < kNamedStatistics; ++i) {
    // Array cells count from 1 and statistics from 0, so statistic 0 lands in row 1 and statistic
    // 39 in row 40.
    array.SetCell(static_cast<size_t>(i) + 1, 1, ServerStatistics::GetFieldName(i));
    array.SetCell(static_cast<size_t>(i) + 1, 2, valueOf(i));
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(WebRootPathTag) {
  request->GetWebRoot(*out);
  return true;
}

// The path is written only when the lookup reports success; otherwise the tag returns true with
// empty text.
QUORVEL_TAG_EVALUATE(ConfigPathTag) {
  out->Clear();
  if (!CheckConfigPassword(request)) return false;
  std::vector<char> buffer(1024, '\0');
  if (config_file::ConfigFile::getPlatformConfigPath(buffer.data(), static_cast<int>(buffer.size())))
    *out = buffer.data();
  return true;
}

// Produces no text. The outcome of the reload is the tag's return value.
QUORVEL_TAG_EVALUATE(ReloadConfigTag) {
  out->Clear();
  if (!CheckConfigPassword(request)) return false;
  return request->GetApplication().ReloadConfiguration(*request);
}

QUORVEL_TAG_EVALUATE(AppFileTag) { return ReadAppFile(request, AppFilePart::kPath, *out); }

QUORVEL_TAG_EVALUATE(AppFileNameTag) {
  ReadAppFile(request, AppFilePart::kName, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(AppFilePathTag) {
  ReadAppFile(request, AppFilePart::kDirectory, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(AppKeyTag) { return ReadApplication(request, AppPart::kKey, *out, htmlContext, sqlState); }

QUORVEL_TAG_EVALUATE(AppNameTag) { return ReadApplication(request, AppPart::kName, *out, htmlContext, sqlState); }

QUORVEL_TAG_EVALUATE(AppPathTag) { return ReadApplication(request, AppPart::kPath, *out, htmlContext, sqlState); }

QUORVEL_TAG_EVALUATE(ClassNameTag) { return ReadClass(request, ClassPart::kName, *out); }

QUORVEL_TAG_EVALUATE(ClassFileTag) { return ReadClass(request, ClassPart::kFile, *out); }

QUORVEL_TAG_EVALUATE(ClassPathTag) { return ReadClass(request, ClassPart::kDirectory, *out); }

QUORVEL_TAG_EVALUATE(DomainTag) {
  if (valuesOnly) return false;
  *out = request->GetDomainName();
  return true;
}

QUORVEL_TAG_EVALUATE(CurrentActionTag) {
  request->GetCurrentActionName(*out);
  return true;
}

QUORVEL_TAG_EVALUATE(ActionResultTag) {
  if (valuesOnly) return false;
  ZoText name, number;
  ReadSubstituted(request, it, "NAME", 1, name);
  ReadSubstituted(request, it, "NUM", 2, number);
  out->Clear();
  // Both NAME and NUM are required; if either is empty the tag gives empty text without an error.
  if (IsEmpty(name) || IsEmpty(number)) return true;
  VariableStoreService* service = request->GetVariableService();
  const int column = static_cast<int>(ReadUnsigned(number));
  // The format attribute is applied only to a value that was found, so a missing result stays
  // empty.
  if (service != nullptr && service->GetActionResultValue(request, name, column, *out))
    ApplyFormatAttribute(request, it, *out, "ACTIONRESULT");
  return true;
}

QUORVEL_TAG_EVALUATE(PurgeCacheTag) {
  if (valuesOnly) return false;
  out->Clear();
  // Checked before the attributes are read, so a refused request does not get as far as
  // substituting them.
  if (!CheckConfigPassword(request)) return false;
  ZoText name, path, types;
  ReadSubstituted(request, it, "NAME", 0, name);
  ReadSubstituted(request, it, "PATH", 0, path);
  ReadSubstituted(request, it, "TYPES", 0, types);
  // A NAME overrides TYPES: with NAME given, even a filled TYPES is replaced by "ALL". Without
  // either, the purge also covers "ALL".
  if (IsEmpty(types) || !IsEmpty(name)) types = "ALL";
  out->Format("%zu", request->GetApplication().PurgeCache(*request, path, types, name));
  return true;
}

QUORVEL_TAG_EVALUATE(CachedFilesTag) {
  if (valuesOnly) return false;
  ZoText path, types;
  ReadSubstituted(request, it, "PATH", 0, path);
  ReadSubstituted(request, it, "TYPES", 0, types);
  std::vector<std::vector<ZoText>> rows;
  request->GetApplication().ListCachedFiles(*request, path, types, rows);
  // The first row sets the width of the array; an empty list makes an array of 0 rows and 0
  // columns, and the test keeps front() from being called on it.
  variable::Array array("", "", nullptr, rows.size(), rows.empty() ? 0 : rows.front().size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // The second bound cuts a row that is longer than the first one. A shorter row leaves its last
    // cells unset.
    for (size_t c = 0; c < rows[r].size() && c < array.GetColumns(); ++c) array.SetCell(r + 1, c + 1, rows[r][c]);
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

// The text given to the registry is the class name, not the tag's name in a page. A new tag class
// in this group needs a line here as well.
void RegisterServerInfoTags(TagRegistry& registry) {
  registry.RegisterClass("VersionTag", &MakeTag<VersionTag>);
  registry.RegisterClass("PlatformTag", &MakeTag<PlatformTag>);
  registry.RegisterClass("ServerNameTag", &MakeTag<ServerNameTag>);
  registry.RegisterClass("ServerStatusTag", &MakeTag<ServerStatusTag>);
  registry.RegisterClass("WebRootPathTag", &MakeTag<WebRootPathTag>);
  registry.RegisterClass("ConfigPathTag", &MakeTag<ConfigPathTag>);
  registry.RegisterClass("ReloadConfigTag", &MakeTag<ReloadConfigTag>);
  registry.RegisterClass("AppFileTag", &MakeTag<AppFileTag>);
  registry.RegisterClass("AppFileNameTag", &MakeTag<AppFileNameTag>);
  registry.RegisterClass("AppFilePathTag", &MakeTag<AppFilePathTag>);
  registry.RegisterClass("AppKeyTag", &MakeTag<AppKeyTag>);
  registry.RegisterClass("AppNameTag", &MakeTag<AppNameTag>);
  registry.RegisterClass("AppPathTag", &MakeTag<AppPathTag>);
  registry.RegisterClass("ClassNameTag", &MakeTag<ClassNameTag>);
  registry.RegisterClass("ClassFileTag", &MakeTag<ClassFileTag>);
  registry.RegisterClass("ClassPathTag", &MakeTag<ClassPathTag>);
  registry.RegisterClass("DomainTag", &MakeTag<DomainTag>);
  registry.RegisterClass("CurrentActionTag", &MakeTag<CurrentActionTag>);
  registry.RegisterClass("ActionResultTag", &MakeTag<ActionResultTag>);
  registry.RegisterClass("PurgeCacheTag", &MakeTag<PurgeCacheTag>);
  registry.RegisterClass("CachedFilesTag", &MakeTag<CachedFilesTag>);
}

}  // namespace quorvel::zml::tags
