#pragma once
// The actions that call something outside the server. CommandLineAction and
// AppleEventAction run a program (the program-output data source reads its
// output as rows); ExternalDLLAction calls a user library through the
// external-library data source. Programs and libraries are taken only from
// the directories the configuration names (EXTERNALPROGRAMPATH,
// EXTERNALLIBRARYPATH), and only while externalSwitch allows it.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zaf/action.h"

namespace quorvel::data_source::stream {
class UnixStreamEvent;
}

namespace quorvel::zaf::actions {

inline constexpr TypeCode kElementCommandLine = MakeTypeCode("aevx");
inline constexpr TypeCode kElementAppleEvent = MakeTypeCode("aevt");
inline constexpr TypeCode kElementLibrary = MakeTypeCode("exev");
inline constexpr TypeCode kElementUnknown = MakeTypeCode("mac ");

class ExternalAction {
 public:
  using Parameter = std::pair<ZoText, ZoText>;

  class Specification : public SpecificationOf<Specification, kTypeAppleEvent> {
   public:
    bool Equals(const Action::Specification& other) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    uint32_t eventClass = 0x3F3F3F3F;
    uint32_t eventId = 0x3F3F3F3F;
    ZoText command;
    TypeCode elementKind = kElementUnknown;
    std::vector<Parameter> parameters;
  };
};

// Whether externalSwitch blocks the external actions: "off" and "no" do;
// for the library action any value but "on" does. Empty lets them run.
bool ExternalSwitchBlocks(Request* request, bool strict);

// The program or library a command names, inside the directory of the
// system setting directoryName; false with reason when there is none or
// the command leads outside it. error, when given, receives the system's
// error number of the cause (ENOENT for a file that is not there, EACCES
// for a command refused by the rules, EISDIR for one that is no file).
bool ResolveExternalFile(Request* request, const char* directoryName, const ZoText& command, ZoText& resolved,
                         ZoText& reason, int* error = nullptr);

class UnixExternalAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeAppleEvent, ExternalAction::Specification> {
   public:
    data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                              Request* request) const override;
    // A program-output connection serves any command-line action; none
    // (null) does not do.
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;
    // Program-output connections are made for each run, never pooled.
    bool GetPoolKey(ZoText& out) const override {
      out.Clear();
      return true;
    }
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);
    ~Generator() override;

    void Prepare() override;
    int Execute() override;
    variable::Array* FetchResults(variable::Array* results, int& code) override;
    void Describe(ZoText& out) const override;

   private:
    const Specification* fExternal;
    std::unique_ptr<data_source::stream::UnixStreamEvent> fEvent;
  };
};

class Win32ExternalAction {
 public:
  class Specification : public SpecificationOf<Specification, kTypeExternalDll, ExternalAction::Specification> {
   public:
    data_source::DataSource* CreateDataSource(const data_source::DataSourceKinds& kinds,
                                              Request* request) const override;
    // A library connection of the same library serves the action.
    bool MatchesDataSource(data_source::DataSource* connection, Request* request) const override;
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification, data_source::DataSource* connection);

    void Prepare() override;
    int Execute() override;
    variable::Array* FetchResults(variable::Array* results, int& code) override;
    void Describe(ZoText& out) const override;

   private:
    const Specification* fExternal;
    std::vector<ExternalAction::Parameter> fParameters;
    bool fPrepared = false;
  };
};

}  // namespace quorvel::zaf::actions
