/*
 * Runs external programs and libraries on behalf of an action, each confined to a configured
 * directory. ReadElement fills a specification from XML; the connection comes from
 * CreateDataSource or is an existing one that MatchesDataSource accepts; a generator then goes
 * through Prepare, Execute and FetchResults. The Unix variant collects the program and its
 * environment in an event during Prepare, while the Win32 variant binds the library to the
 * connection and prepares only parameter values. Execute depends on what Prepare stored and
 * returns kErrGeneral without it.
 */
#include "zaf/actions/service/external_action.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/secret_mask.h"
#include "data_source/data_source.h"
#include "data_source/nt/nt_data_source.h"
#include "data_source/stream/stream_data_source.h"
#include "data_source/stream/unix_stream_event.h"
#include "request/request.h"
#include "request/request_error.h"
#include "variable/array.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "zaf/actions/service/local_path.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

using xml::dom1::Element;
using xml::dom1::FindChildElement;
using xml::dom1::GetChildElementText;

namespace {

// Names of the system settings that hold the permitted directories. They also appear in the error
// text when the setting is empty.
constexpr const char* kProgramDirectory = "externalProgramPath";
constexpr const char* kLibraryDirectory = "externalLibraryPath";

// Substitution changes its argument, so it works on a copy and the constant specification keeps
// its metatags for the next run.
ZoText Evaluated(Request* request, const ZoText& text) {
  ZoText value(text);
  if (value.GetSize() != 0) SubstituteMetaTags(request, value);
  return value;
}

// An unsigned decimal number; an empty text reads as 0.
uint32_t ReadCode(const ZoText& text) { return static_cast<uint32_t>(std::strtoul(text.GetTextEx(), nullptr, 10)); }

// Lets the connection fill the action's result set with every row.
variable::Array* FetchFromConnection(data_source::DataSource* connection, variable::Array* results, int& code) {
  // The connection borrows the array only for the duration of FetchAll; clearing the target
  // afterwards keeps it from holding a pointer the caller may free. On failure the result is null
  // and code tells why. Without a connection or an array nothing is fetched, and the argument
  // comes back with code 0.
  code = 0;
  if (connection == nullptr || results == nullptr) return results;
  connection->SetResultTarget(results);
  code = connection->FetchAll();
  connection->SetResultTarget(nullptr);
  return code == 0 ? results : nullptr;
}

}  // namespace

// ---- shared rules ----

bool ExternalSwitchBlocks(Request* request, bool strict) {
  // An unset switch blocks nothing, "off" and "no" block both variants, and "on" blocks neither.
  // Another value, such as "yes", blocks only the strict caller: Win32 passes true, Unix false.
  ZoText value;
  ReadFeatureSwitch(request, "externalSwitch", value);
  if (value.GetSize() == 0) return false;
  if (value == "off" || value == "no") return true;
  return strict && !(value == "on");
}

// Maps a command to a regular file inside the directory that the named setting gives. On success
// only resolved is set; on failure reason is set and resolved stays untouched. The error pointer
// may be null, in which case a local variable takes its place, and its value means something only
// after a false return.
bool ResolveExternalFile(Request* request, const char* directoryName, const ZoText& command, ZoText& resolved,
                         ZoText& reason, int* error) {
  int refused = EACCES;
  if (error == nullptr) error = &refused;
  *error = EACCES;
  ZoText directory;
  if (request != nullptr) request->ReadSystemSetting(directoryName, directory);
  // Without a configured directory nothing can run; there is no fallback to a search path or the
  // current directory.
  if (directory.GetSize() == 0) {
    reason.Format("no %s is configured, so no external program or library may run", directoryName);
    return false;
  }
  // A command written with the directory in front is taken as its path
  // inside that directory.
  ZoText relative(command);
  std::string dir(directory.GetTextEx(), directory.GetSize());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string text(command.GetTextEx(), command.GetSize());
  // The slash test keeps the match on a whole component. With the directory "/opt/tools/", trimmed
  // to "/opt/tools", the command "/opt/tools/run" becomes "run", but "/opt/toolsbox/run" is left
  // as it is.
  if (text.size() > dir.size() + 1 && text.compare(0, dir.size(), dir) == 0 && text[dir.size()] == '/')
    relative = text.substr(dir.size() + 1).c_str();
  LocalPath path;
  // The resolver gets the directory as configured and the relative text. Its system error replaces
  // the EACCES set above only when there is one.
  if (!ResolveLocalPathIn(directory, relative, LocalPathKind::kExisting, path)) {
    reason = path.reason;
    if (path.systemError != 0) *error = path.systemError;
    return false;
  }
  struct stat info {};
  const bool found = ::stat(path.path.GetTextEx(), &info) == 0;
  // A path that exists may still be a directory or a device. The code tells the cases apart: errno
  // when stat fails, EISDIR for a directory and EACCES for anything else.
  if (!found || !S_ISREG(info.st_mode)) {
    *error = !found ? errno : S_ISDIR(info.st_mode) ? EISDIR : EACCES;
    reason.Format("\"%s\" is not a regular file", command.GetTextEx());
    return false;
  }
  resolved = path.path;
  return true;
}

// ---- ExternalAction::Specification ----

bool ExternalAction::Specification::Equals(const Action::Specification& other) const {
  if (!Action::Specification::Equals(other)) return false;
  const auto* external = dynamic_cast<const Specification*>(&other);
  if (external == nullptr) return false;
  if (elementKind != external->elementKind && elementKind == kElementAppleEvent &&
      external->elementKind != kElementUnknown)
    return false;
  if (!SameText(command, external->command)) return false;
  // The two event codes count only for this kind; ReadElement does not fill them for the others.
  if (elementKind == kElementAppleEvent && (eventClass != external->eventClass || eventId != external->eventId))
    return false;
  // Parameters are compared by position, so the same pairs in another order make a different
  // action.
  if (parameters.size() != external->parameters.size()) return false;
  for (size_t i = 0; i < parameters.size(); ++i) {
    // Library parameters are passed by position and read without names, so only their values are
    // compared.
    if (elementKind != kElementLibrary && !SameText(parameters[i].first, external->parameters[i].first)) return false;
    if (!SameText(parameters[i].second, external->parameters[i].second)) return false;
  }
  return true;
}

void ExternalAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[External Action] ";
  detail.Clear();
}

// The tag name selects the kind, and the kind decides which children are read. A null element
// gives kErrBadFormat and an unknown tag kErrCorrupt, in both cases before the command or the
// parameters are touched. The base class reads its share last, and its result is the one returned.
int ExternalAction::Specification::ReadElement(xml::dom1::Document* document, Element* action, Element* outputs,
                                               Element* dataSources, const Action::NameMangler& mangler) {
  if (action == nullptr) return kErrBadFormat;
  const ZoText& name = action->getTagName();
  if (name == "ExternalDLLAction") {
    elementKind = kElementLibrary;
  } else if (name == "AppleEventAction") {
    elementKind = kElementAppleEvent;
  } else if (name == "CommandLineAction") {
    elementKind = kElementCommandLine;
  } else {
    return kErrCorrupt;
  }
  GetChildElementText(action, elementKind == kElementCommandLine ? "Command" : "Target", command);
  if (elementKind == kElementAppleEvent) {
    ZoText text;
    GetChildElementText(action, "EventClass", text);
    eventClass = ReadCode(text);
    GetChildElementText(action, "EventCode", text);
    eventId = ReadCode(text);
  }
  // Clearing first keeps a second read into the same object from adding to the old list.
  parameters.clear();
  if (elementKind == kElementLibrary) {
    if (Element* list = FindChildElement(action, "ParameterList")) {
      xml::dom1::ElementIterator items(list, "ParameterItem");
      for (Element* item = items.First(); item != nullptr; item = items.Next()) {
        ZoText value;
        xml::dom1::GetElementText(item, value);
        // The empty name keeps one pair type for all kinds; what counts for a library is the value
        // and its place in the list.
        parameters.emplace_back(ZoText(), value);
      }
    }
  } else if (Element* list = FindChildElement(action, "VariableList")) {
    xml::dom1::ElementIterator items(list, "VariableItem");
    for (Element* item = items.First(); item != nullptr; item = items.Next()) {
      Parameter parameter;
      GetChildElementText(item, "Name", parameter.first);
      GetChildElementText(item, "Value", parameter.second);
      parameters.push_back(parameter);
    }
  }
  return Action::Specification::ReadElement(document, action, outputs, dataSources, mangler);
}

// ---- UnixExternalAction ----

// A program of its own for each run, whatever kinds the pool has.
data_source::DataSource* UnixExternalAction::Specification::CreateDataSource(const data_source::DataSourceKinds&,
                                                                            Request* request) const {
  // The program is not chosen here. Prepare puts it into the event that Execute hands to this
  // source.
  return new data_source::stream::StreamDataSource(request, "", "");
}

// Only the kind of connection is compared, not the program, since the program arrives with each
// event.
bool UnixExternalAction::Specification::MatchesDataSource(data_source::DataSource* connection, Request*) const {
  return connection != nullptr && connection->GetTypeCode() == data_source::kTypeCommandLine;
}

std::unique_ptr<Action::Generator> UnixExternalAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

UnixExternalAction::Generator::Generator(Request* request, const Specification* specification,
                                         data_source::DataSource* connection)
    : Action::Generator(request, specification, connection, nullptr), fExternal(specification) {}

UnixExternalAction::Generator::~Generator() {
  fEvent.reset();
  if (DebugLevel(fRequest) > 1) WriteDebugLine(fRequest, ZoText("[External Action] Complete"));
}

// The event is created only after the switch has been checked, so a blocked action leaves it null;
// Execute then returns kErrGeneral and Describe gives an empty text.
void UnixExternalAction::Generator::Prepare() {
  Action::Generator::Prepare();
  if (ExternalSwitchBlocks(fRequest, false)) {
    RecordError(fRequest, kErrFeatureDisabled, "External action not available");
    return;
  }
  fEvent = std::make_unique<data_source::stream::UnixStreamEvent>();
  const ZoText command = Evaluated(fRequest, fExternal->command);
  ZoText program, reason;
  int error = 0;
  if (!ResolveExternalFile(fRequest, kProgramDirectory, command, program, reason, &error)) {
    // The code is the cause's: ENOENT for a program that is not there.
    if (fRequest != nullptr)
      fRequest->AddErrorFormat(kErrCommandLine, command.GetTextEx(), error, reason.GetTextEx());
    return;
  }
  fEvent->SetCommand(program);
  for (const ExternalAction::Parameter& parameter : fExternal->parameters) {
    const ZoText& name = parameter.first;
    if (name.GetSize() == 0) {
      // A pair with neither name nor value is ignored. A value without a name is an error that
      // ends the loop, so the parameters after it are not added.
      if (parameter.second.GetSize() == 0) continue;
      RecordError(fRequest, kErrEnvironmentName, "External action environment variable has value but no name");
      break;
    }
    const ZoText value = Evaluated(fRequest, parameter.second);
    ZoText entry(name);
    entry += "=";
    // The same text serves twice, so the order counts: for the name LANG and the value C, the
    // reset entry is "LANG=" and the setting, once the value is appended, is "LANG=C".
    fEvent->AddEnvironmentReset(entry);
    entry += value;
    fEvent->AddEnvironmentSetting(entry);
    fEvent->AddEnvironmentName(name);
  }
}

int UnixExternalAction::Generator::Execute() {
  // The cast yields null for a missing connection as well as for one of another kind, so one test
  // covers both.
  auto* stream = dynamic_cast<data_source::stream::StreamDataSource*>(fConnection);
  if (stream == nullptr || !fEvent) return kErrGeneral;
  return stream->Execute(*fEvent);
}

variable::Array* UnixExternalAction::Generator::FetchResults(variable::Array* results, int& code) {
  return FetchFromConnection(fConnection, results, code);
}

void UnixExternalAction::Generator::Describe(ZoText& out) const {
  // Before Prepare, or after a blocked one, there is no event and the description stays empty.
  // Values are evaluated afresh for the log rather than taken from the event.
  out.Clear();
  if (!fEvent) return;
  out = fEvent->GetCommand();
  out += "; Parameters: ";
  for (const ExternalAction::Parameter& parameter : fExternal->parameters) {
    if (parameter.first.GetSize() == 0) continue;
    // Values of secret-looking names stay out of the request log.
    const ZoText value = codec::LooksLikeSecretName(parameter.first) ? ZoText(codec::kSecretMask)
                                                                     : Evaluated(fRequest, parameter.second);
    out.AppendFormat("%s=%s; ", parameter.first.GetTextEx(), value.GetTextEx());
  }
}

// ---- Win32ExternalAction ----

data_source::DataSource* Win32ExternalAction::Specification::CreateDataSource(const data_source::DataSourceKinds&,
                                                                             Request* request) const {
  // The member needs "this->" because the local variable of the same name is already in scope in
  // its own initialiser.
  const ZoText command = Evaluated(request, this->command);
  ZoText library, reason;
  // The library is settled when the connection is made, so a refusal shows up here as a null
  // connection. The error carries the command as evaluated and the resolver's reason.
  if (!ResolveExternalFile(request, kLibraryDirectory, command, library, reason)) {
    if (request != nullptr) {
      ZoText message;
      message.Format("Unable to load target DLL (%s)", command.GetTextEx());
      request->AddError(kErrorClassExternal, 0, 0, message.GetTextEx(), reason.GetTextEx());
    }
    return nullptr;
  }
  return new data_source::nt::NTDataSource(request, library.GetTextEx());
}

bool Win32ExternalAction::Specification::MatchesDataSource(data_source::DataSource* connection,
                                                           Request* request) const {
  auto* library = dynamic_cast<data_source::nt::NTDataSource*>(connection);
  if (library == nullptr) return false;
  ZoText path, reason;
  // A connection stays with the library it was made for, so it is reused only if the command
  // resolves to the same path now. The command is evaluated for each request because its metatags
  // may give another library each time; one that fails to resolve matches nothing.
  return ResolveExternalFile(request, kLibraryDirectory, Evaluated(request, command), path, reason) &&
         SameText(path, library->GetLibraryPath());
}

std::unique_ptr<Action::Generator> Win32ExternalAction::Specification::CreateGenerator(
    Request* request, data_source::DataSource* connection) const {
  return std::make_unique<Generator>(request, this, connection);
}

void Win32ExternalAction::Specification::GetLogLabel(ZoText& prefix, ZoText& detail) const {
  prefix = "[DLL External Action] ";
  detail.Clear();
}

Win32ExternalAction::Generator::Generator(Request* request, const Specification* specification,
                                          data_source::DataSource* connection)
    : Action::Generator(request, specification, connection, nullptr), fExternal(specification) {}

void Win32ExternalAction::Generator::Prepare() {
  Action::Generator::Prepare();
  // The strict form applies here: once the switch has a value, only "on" lets a library run.
  if (ExternalSwitchBlocks(fRequest, true)) {
    RecordError(fRequest, kErrFeatureDisabled, "External action is not available");
    return;
  }
  // Values are evaluated once and kept, so Execute and Describe use the same ones even if
  // variables change in between. Clearing first lets Prepare run again without doubling the list.
  fParameters.clear();
  for (const ExternalAction::Parameter& parameter : fExternal->parameters)
    fParameters.emplace_back(parameter.first, Evaluated(fRequest, parameter.second));
  // Set last, so a blocked action stays unprepared and Execute refuses it.
  fPrepared = true;
}

int Win32ExternalAction::Generator::Execute() {
  auto* library = dynamic_cast<data_source::nt::NTDataSource*>(fConnection);
  if (library == nullptr || !fPrepared) return kErrGeneral;
  std::vector<ZoText> values;
  // Names are dropped; the library receives the values in the order of the action's list.
  for (const ExternalAction::Parameter& parameter : fParameters) values.push_back(parameter.second);
  return library->Execute(values);
}

variable::Array* Win32ExternalAction::Generator::FetchResults(variable::Array* results, int& code) {
  return FetchFromConnection(fConnection, results, code);
}

void Win32ExternalAction::Generator::Describe(ZoText& out) const {
  out.Clear();
  // The path appears only when the connection is a library one. The parameters are listed either
  // way, and the list is empty until Prepare has filled it.
  if (auto* library = dynamic_cast<data_source::nt::NTDataSource*>(fConnection))
    out.Format("%s; ", library->GetLibraryPath().GetTextEx());
  out += "Parameters: ";
  for (const ExternalAction::Parameter& parameter : fParameters) {
    out += parameter.second;
    out += "; ";
  }
}

}  // namespace quorvel::zaf::actions
