// The installed tree: `cmake --install` into a private prefix gives the
// programs, plug-ins, Java archives, Apache module, configuration, service
// unit and Apache snippets, and every runtime file the build makes; nothing
// in it finds its libraries in the build tree; the installed server, started as its systemd unit would start it,
// serves the sample site over HTTP and HTTPS, loads the plug-ins and the Java
// VM, answers through a real Apache that loads the installed snippets, and
// stops in order; installing again keeps the administrator's files. The
// documents' examples of an installation (prefix /opt/quorvel) are what it
// runs: the install command, the installed files they show, and the files
// they show an administrator writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "documented_examples.h"
#include "server/program_process.h"
#include "support/apache_peer.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The exit status a command ended with, and what it wrote.
int RunStatus(const std::string& command, std::string& output) {
  output = test::RunCommand("(" + command + ") 2>&1; echo \"[status=$?]\"");
  const size_t at = output.rfind("[status=");
  const int status = at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 8);
  output.erase(at == std::string::npos ? output.size() : at);
  return status;
}

bool IsElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string(magic, 4) ==
                                  "\x7f"
                                  "ELF";
}

// key=value in the file: the line of that key replaced, or added at its end
// (the server's stanza is the file's last).
void SetKey(const std::string& file, const std::string& key, const std::string& value) {
  std::string text = test::ReadFile(file);
  const std::regex line("\n" + key + "=[^\n]*");
  if (std::regex_search(text, line)) {
    text = std::regex_replace(text, line, "\n" + key + "=" + value, std::regex_constants::format_first_only);
  } else {
    text += key + "=" + value + "\n";
  }
  test::WriteFile(file, text);
}

void Replace(const std::string& file, const std::string& from, const std::string& to) {
  std::string text = test::ReadFile(file);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  test::WriteFile(file, text);
}

// The documents' examples of an installation, with its prefix for theirs.
std::vector<test::DocumentedExample> InstallationExamples(const std::string& kind, const std::string& prefix) {
  std::vector<std::string> problems;
  std::vector<test::DocumentedExample> examples;
  for (test::DocumentedExample& example : test::MarkedExamples(QUORVEL_SOURCE_DIR, problems)) {
    if (!example.Has(kind)) continue;
    example.block = test::Replaced(example.block, "/opt/quorvel", prefix);
    examples.push_back(example);
  }
  return examples;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Apache's children (www-data, when the tests run as root) read the tree.
    chmod(dir_.str().c_str(), 0755);
    // The documents' command, from a folder whose build is the build tree.
    const std::vector<test::DocumentedExample> commands = InstallationExamples("install", prefix_);
    ASSERT_EQ(commands.size(), 1u) << "one block of the documents installs";
    install_ = commands[0].block;
    const std::string checkout = dir_.file("checkout");
    fs::create_directories(checkout);
    fs::create_symlink(QUORVEL_BUILD_DIR, checkout + "/build");
    install_ = "cd " + test::ShellQuoted(checkout) + " && PATH=" +
               test::ShellQuoted(fs::path(QUORVEL_CMAKE).parent_path().string()) + ":\"$PATH\" && " + install_;
    ASSERT_EQ(Install(), 0) << commands[0].Where() << "\n" << installLog_;
  }
  int Install() { return RunStatus(install_, installLog_); }
  std::string Path(const std::string& relative) const { return prefix_ + "/" + relative; }
  std::string Config(const std::string& name) const { return Path("etc/quorvel/" + name); }

  // NAME=value settings and the command line of the installed unit.
  void ReadUnit(std::vector<std::string>& environment, std::string& command) const {
    const std::string unit = test::ReadFile(Path("lib/systemd/system/quorvel.service"));
    const std::regex setting("\nEnvironment=([^\n]*)");
    for (std::sregex_iterator it(unit.begin(), unit.end(), setting), end; it != end; ++it)
      environment.push_back((*it)[1]);
    std::smatch start;
    if (std::regex_search(unit, start, std::regex("\nExecStart=([^\n]*)"))) command = start[1];
  }

  test::TempDir dir_;
  const std::string prefix_ = dir_.file("prefix");
  std::string install_, installLog_;
};

TEST_F(InstalledTree, EverythingIsInPlaceAndNothingNamesTheBuildTree) {
  for (const char* file : {"bin/quorvel",
                           "bin/quorvel-protect",
                           "lib/quorvel/quorvel",
                           "lib/quorvel/quorvel-protect",
                           "lib/quorvel/libzbn7.so",
                           "lib/quorvel/libzcm7.so",
                           "lib/quorvel/libquorvel_com_runtime.so",
                           "lib/quorvel/zbn7.jar",
                           "lib/quorvel/zjdbc7.jar",
                           "lib/quorvel/zxpath2.jar",
                           "lib/apache2/modules/mod_quorvel.so",
                           "etc/apache2/mods-available/quorvel.load",
                           "etc/apache2/mods-available/quorvel.conf",
                           "etc/quorvel/registry.ini",
                           "etc/quorvel/server.ini",
                           "etc/quorvel/clients.ini",
                           "etc/quorvel/objects.ini",
                           "etc/quorvel/handlers.ini",
                           "etc/quorvel/webservices.ini",
                           "etc/quorvel/odbc.ini",
                           "etc/quorvel/odbcinst.ini",
                           "lib/systemd/system/quorvel.service",
                           "lib/sysusers.d/quorvel.conf",
                           "lib/tmpfiles.d/quorvel.conf",
                           "share/quorvel/sample/site/index.zml",
                           "share/quorvel/sample/data/catalogue.sql",
                           "var/lib/quorvel/sample.db",
                           "var/lib/quorvel/variables",
                           "var/log/quorvel"}) {
    EXPECT_TRUE(fs::exists(Path(file))) << file << "\n" << installLog_;
  }
  // The programs on the path are links to the program's own folder, where
  // it looks for its Java archives.
  EXPECT_EQ(fs::canonical(Path("bin/quorvel")), fs::canonical(Path("lib/quorvel/quorvel")));
  EXPECT_EQ(fs::status(Config("server.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Every program and library finds what it needs beside itself or on the
  // system, never in the build or source tree; no text names them either.
  int elves = 0;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string file = entry.path().string();
    if (!IsElf(entry.path())) {
      const std::string text = test::ReadFile(entry.path());
      EXPECT_EQ(text.find(QUORVEL_BUILD_DIR), std::string::npos) << file;
      EXPECT_EQ(text.find(QUORVEL_SOURCE_DIR "/"), std::string::npos) << file;
      continue;
    }
    ++elves;
    std::string dynamic, libraries;
    ASSERT_EQ(RunStatus("readelf -d " + test::ShellQuoted(file), dynamic), 0) << dynamic;
    const std::regex path("\\((RPATH|RUNPATH)\\)[^\\[]*\\[([^\\]]*)\\]");
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), path), end; it != end; ++it)
      EXPECT_EQ((*it)[2], "$ORIGIN") << file;
    EXPECT_EQ(RunStatus("ldd " + test::ShellQuoted(file), libraries), 0) << file << "\n" << libraries;
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << file << "\n" << libraries;
    EXPECT_EQ(libraries.find(QUORVEL_BUILD_DIR), std::string::npos) << file << "\n" << libraries;
    EXPECT_EQ(libraries.find(QUORVEL_SOURCE_DIR "/"), std::string::npos) << file << "\n" << libraries;
  }
  EXPECT_GE(elves, 7);

  // What the build makes for the running server (the programs, the plug-ins,
  // the connectors and the Java archives below src/) is installed: a file
  // the build adds and the installation forgets fails here. The IIS
  // extension is loaded by the tests' host only.
  std::vector<std::string> installedNames;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_))
    if (entry.is_regular_file()) installedNames.push_back(entry.path().filename().string());
  int runtimeFiles = 0;
  for (auto it = fs::recursive_directory_iterator(QUORVEL_BUILD_DIR "/src"); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == "CMakeFiles" || (name.size() > 8 && name.substr(name.size() - 8) == "_classes"))) {
      it.disable_recursion_pending();
      continue;
    }
    const bool jar = it->path().extension() == ".jar";
    if (!it->is_regular_file() || (!jar && !IsElf(it->path())) || name == "iis_quorvel.so") continue;
    ++runtimeFiles;
    EXPECT_NE(std::find(installedNames.begin(), installedNames.end(), name), installedNames.end())
        << it->path() << " is built but not installed\n" << installLog_;
  }
  EXPECT_GE(runtimeFiles, 9);
  // The sample site and its database script, as they are in the source tree.
  for (const char* folder : {"site", "data"}) {
    for (const auto& entry : fs::recursive_directory_iterator(QUORVEL_SOURCE_DIR "/sample/" + std::string(folder))) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), QUORVEL_SOURCE_DIR "/sample").string();
      EXPECT_EQ(test::ReadFile(Path("share/quorvel/sample/" + relative)), test::ReadFile(entry.path())) << relative;
    }
  }

  // The service unit: systemd reads it (its program exists), it runs as its
  // own user, restarts after a failure, and stops by SIGTERM with more time
  // than the server's own shutdown time.
  std::string verified;
  EXPECT_EQ(
      RunStatus("systemd-analyze verify " + test::ShellQuoted(Path("lib/systemd/system/quorvel.service")), verified), 0)
      << verified;
  const std::string unit = test::ReadFile(Path("lib/systemd/system/quorvel.service"));
  for (const char* line : {"\nUser=quorvel\n", "\nRestart=on-failure\n", "\nKillSignal=SIGTERM\n",
                           "\nExecStart=", "\nEnvironment=QUORVEL_REGISTRY=", "\nWantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
  std::smatch stop, shutdown;
  const std::string server = test::ReadFile(Config("server.ini"));
  ASSERT_TRUE(std::regex_search(unit, stop, std::regex("\nTimeoutStopSec=([0-9]+)\n"))) << unit;
  ASSERT_TRUE(std::regex_search(server, shutdown, std::regex("\nSHUTDOWNTIMEOUT=([0-9]+)\n"))) << server;
  EXPECT_GT(std::stoi(stop[1]), std::stoi(shutdown[1]));
  EXPECT_NE(test::ReadFile(Path("lib/sysusers.d/quorvel.conf")).find("\nu quorvel "), std::string::npos);

  // The installed files the documents show are the files installed.
  const std::vector<test::DocumentedExample> shown = InstallationExamples("installed", prefix_);
  EXPECT_GE(shown.size(), 5u);
  for (const test::DocumentedExample& example : shown) {
    const std::string installed = test::ReadFile(Path(example.Option("installed")));
    EXPECT_TRUE(test::ShowsText(example, example.block, installed))
        << example.Where() << ": the document shows\n"
        << test::ComparedText(example.block) << "but " << example.Option("installed") << " is\n"
        << test::ComparedText(installed);
  }

  // Installing again keeps what the administrator changed.
  test::WriteFile(Config("objects.ini"), "[Objects]\nZCF=\n\n[ZCF]\nRule=None\n");
  const std::string clients = test::ReadFile(Config("clients.ini"));
  fs::remove(Config("clients.ini"));
  ASSERT_EQ(Install(), 0) << installLog_;
  EXPECT_EQ(test::ReadFile(Config("objects.ini")), "[Objects]\nZCF=\n\n[ZCF]\nRule=None\n");
  EXPECT_EQ(test::ReadFile(Config("clients.ini")), clients) << "a missing file comes back";
}

TEST_F(InstalledTree, TheInstalledServerServesOverHttpHttpsAndApache) {
  // A test certificate; the plug-ins and the Java VM switched on, with one
  // class they may create.
  const std::string pem = Config("test.pem");
  std::string made;
  ASSERT_EQ(RunStatus("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                          test::ShellQuoted(pem + ".key") + " -out " + test::ShellQuoted(pem + ".crt") + " && cat " +
                          test::ShellQuoted(pem + ".key") + " " + test::ShellQuoted(pem + ".crt") + " > " +
                          test::ShellQuoted(pem),
                      made),
            0)
      << made;
  // The documents' handlers.ini turns both plug-ins on.
  const std::vector<test::DocumentedExample> edits = InstallationExamples("edit", prefix_);
  ASSERT_FALSE(edits.empty());
  for (const test::DocumentedExample& example : edits) test::WriteFile(Path(example.Option("edit")), example.block);
  Replace(Config("objects.ini"), "[JAVABEAN]\nRule=None", "[JAVABEAN]\nRule=Only\nObject=java.util.ArrayList");
  const std::string site = Path("share/quorvel/sample/site");
  test::WriteFile(site + "/beans.zml",
                  "<@ASSIGN NAME=list VALUE='<@CREATEOBJECT TYPE=JavaBean OBJECTID=java.util.ArrayList>'>"
                  "[<@CALLMETHOD list size>][<@ROWS ARRAY=<@METAOBJECTHANDLERS>><@COL 2>;</@ROWS>]"
                  // XPath 2, evaluated by the installed zxpath2.jar.
                  "<@ASSIGN NAME=doc VALUE=<@DOM VALUE='<a><i c=\"ab\">pen</i><i c=\"Cd\">ink</i></a>'>>"
                  "[<@ELEMENTVALUE doc XPATH=\"//i[upper-case(@c) = 'CD']\">]");

  // Started as quorvel.service starts it: its environment, its command line
  // (a service: the event log is events.log of the configuration directory).
  std::vector<std::string> environment;
  std::string command;
  ReadUnit(environment, command);
  ASSERT_FALSE(command.empty());
  const std::string events = Config("events.log");
  std::unique_ptr<test::ServerProgram> server;
  int zosp = 0, http = 0, https = 0;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::vector<int> ports = test::FreeLoopbackPorts(3);
    zosp = ports[0];
    http = ports[1];
    https = ports[2];
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"LISTENERPORT", std::to_string(zosp)},
                                                          {"HTTPLISTENERADDRESS", "127.0.0.1"},
                                                          {"HTTPLISTENERPORT", std::to_string(http)},
                                                          {"HTTPSSWITCH", "on"},
                                                          {"HTTPSLISTENERADDRESS", "127.0.0.1"},
                                                          {"HTTPSLISTENERPORT", std::to_string(https)},
                                                          {"HTTPSCERTIFICATEFILEPATH", pem},
                                                          {"JAVAVIRTUALMACHINE", QUORVEL_JVM_LIBRARY}})
      SetKey(Config("server.ini"), key, value);
    const std::string clients =
        std::regex_replace(test::ReadFile(Config("clients.ini")), std::regex("QUORVEL_SERVER=127\\.0\\.0\\.1,[0-9]+"),
                           "QUORVEL_SERVER=127.0.0.1," + std::to_string(zosp));
    test::WriteFile(Config("clients.ini"), clients);
    fs::remove(events);
    server = std::make_unique<test::ServerProgram>("/bin/sh", std::vector<std::string>{"-c", "exec " + command},
                                                   dir_.file("out"), dir_.file("err"), environment);
    test::WaitFor(
        [&] {
          return test::ReadFile(events).find("User Requests: Starting processing") != std::string::npos ||
                 server->Ended();
        },
        90);
    const std::string log = test::ReadFile(events);
    if (log.find("Cannot use port") == std::string::npos &&
        log.find("in use by another program") == std::string::npos && log.find("cannot listen on") == std::string::npos)
      break;
    server->Stop();
  }
  ASSERT_NE(test::ReadFile(events).find("User Requests: Starting processing"), std::string::npos)
      << test::ReadFile(events) << server->Err();
  const std::string log = test::ReadFile(events);
  EXPECT_TRUE(std::regex_search(log, std::regex("HTTP Listener: listening on [^\n]*:" + std::to_string(https)))) << log;
  EXPECT_NE(log.find("Java Virtual Machine: Enabled"), std::string::npos) << log;

  const auto fetch = [&](const std::string& url) {
    return test::RunCommand("curl -s -k -i --max-time 60 " + test::ShellQuoted(url));
  };
  const std::string plain = "http://127.0.0.1:" + std::to_string(http);
  const std::string secure = "https://127.0.0.1:" + std::to_string(https);
  for (const std::string& base : {plain, secure}) {
    const std::string index = fetch(base + "/index.zml");
    EXPECT_EQ(index.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << base << "\n" << index;
    EXPECT_NE(index.find("<h1>Quorvel sample site</h1>"), std::string::npos) << index;
    EXPECT_NE(fetch(base + "/catalogue.zaf").find("Products 1 to 3 of 8."), std::string::npos) << base;
  }
  // The plug-ins loaded from the installed tree, the bean handler's and the
  // XPath 2 evaluator's archives found beside the program.
  EXPECT_NE(fetch(plain + "/beans.zml").find("[0][COM;JavaBean;ZCF;][ink]"), std::string::npos)
      << fetch(plain + "/beans.zml");
  std::string enciphered;
  EXPECT_EQ(RunStatus("echo secret | " + test::ShellQuoted(Path("bin/quorvel-protect")) + " --value", enciphered), 0)
      << enciphered;
  EXPECT_FALSE(enciphered.empty());

  // Apache with the installed snippets in front of the installed server;
  // Apache finds the registry file as its envvars would name it.
  setenv("QUORVEL_REGISTRY", Config("registry.ini").c_str(), 1);
  const std::string apacheDir = dir_.file("apache");
  fs::create_directories(apacheDir);
  test::ApachePeer apache(apacheDir, "Include " + Path("etc/apache2/mods-available/quorvel.load") + "\nInclude " +
                                         Path("etc/apache2/mods-available/quorvel.conf") + "\nDocumentRoot \"" + site +
                                         "\"\n<Directory \"" + site + "\">\n  Require all granted\n</Directory>\n");
  ASSERT_TRUE(apache.Start()) << apache.ErrorLog() << apache.Err();
  const std::string viaApache = fetch(apache.Url("/catalogue.zaf?q=o&category=Kitchen"));
  EXPECT_EQ(viaApache.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << viaApache << apache.ErrorLog();
  EXPECT_NE(viaApache.find("Products 1 to 3 of 3."), std::string::npos) << viaApache;
  // Include files are not sent as they are, whatever the case of their extension.
  test::WriteFile(site + "/Upper.INC", "<p>included</p>");
  for (const char* file : {"/footer.inc", "/Upper.INC"}) {
    EXPECT_EQ(fetch(apache.Url(file)).rfind("HTTP/1.1 403 ", 0), 0u) << file;
  }
  EXPECT_EQ(fetch(apache.Url("/style.css")).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(apache.Stop(), 0);

  EXPECT_EQ(server->Stop(), 0) << test::ReadFile(events);
  EXPECT_NE(test::ReadFile(events).find("Shutdown: Quorvel Server Process stopped"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
