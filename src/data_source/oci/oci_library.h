#pragma once
// The process's Oracle client library: loaded from the configured path, its
// entry points looked up by name (all are required), and the one client
// environment the sessions share. Set up at start-up before the workers
// run (or by the first connection) and torn down after they end.
#include "data_source/oci/oci_client.h"
#include "string/zo_text.h"

namespace quorvel::data_source::oci {

struct EntryPoints {
  client::EnvCreate OCIEnvCreate = nullptr;
  client::EnvNlsCreate OCIEnvNlsCreate = nullptr;
  client::NlsEnvironmentVariableGet OCINlsEnvironmentVariableGet = nullptr;
  client::Terminate OCITerminate = nullptr;
  client::Logon OCILogon = nullptr;
  client::Logoff OCILogoff = nullptr;
  client::HandleAlloc OCIHandleAlloc = nullptr;
  client::HandleFree OCIHandleFree = nullptr;
  client::AttrGet OCIAttrGet = nullptr;
  client::AttrSet OCIAttrSet = nullptr;
  client::StmtPrepare2 OCIStmtPrepare2 = nullptr;
  client::StmtRelease OCIStmtRelease = nullptr;
  client::BindByName OCIBindByName = nullptr;
  client::StmtExecute OCIStmtExecute = nullptr;
  client::StmtFetch OCIStmtFetch = nullptr;
  client::StmtFetch2 OCIStmtFetch2 = nullptr;
  client::StmtGetPieceInfo OCIStmtGetPieceInfo = nullptr;
  client::StmtSetPieceInfo OCIStmtSetPieceInfo = nullptr;
  client::ParamGet OCIParamGet = nullptr;
  client::DescriptorFree OCIDescriptorFree = nullptr;
  client::DefineByPos OCIDefineByPos = nullptr;
  client::DefineDynamic OCIDefineDynamic = nullptr;
  client::TransCommit OCITransCommit = nullptr;
  client::TransRollback OCITransRollback = nullptr;
  client::ErrorGet OCIErrorGet = nullptr;
  client::Break OCIBreak = nullptr;
};

class ClientLibrary {
 public:
  // Loads the library that the configured path names when none is loaded;
  // false with the reason when it cannot be.
  static bool Load(const ZoText& path, ZoText* reason);
  // Creates the environment when there is none; false when the library is
  // not loaded or refuses.
  static bool CreateEnvironment();
  // Terminates the environment and unloads the library.
  static void Unload();
  static bool IsLoaded();
  // Valid while IsLoaded() is true.
  static const EntryPoints& Calls();
  static client::Handle* Environment();
  // The library file a configured path names: the path itself, or
  // libclntsh.so in the directory it names. False with the reason for a
  // path that is empty or not absolute.
  static bool ResolvePath(const ZoText& configured, ZoText& library, ZoText& reason);
};

}  // namespace quorvel::data_source::oci
