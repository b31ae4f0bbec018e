#pragma once
// The server program behind a connector under test: a private installation,
// a site with pages of the sample site, and the program listening for ZOSP
// on a free port of 127.0.0.1.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/program_process.h"
#include "server/server_test_environment.h"

namespace quorvel::test {

class ConnectorServer {
 public:
  // writeClients writes clients.ini for the server's ZOSP port before the
  // program starts; pages are the site's own pages (path, text).
  ConnectorServer(const char* what, const std::vector<std::pair<std::string, std::string>>& pages,
                  const std::function<void(const ServerTestEnvironment& env, int zosp)>& writeClients)
      : env_(false), site_(env_.dir().file("site")) {
    std::filesystem::create_directories(site_);
    for (const char* file : {"demo.zml", "visits.zaf", "footer.inc"}) {
      std::filesystem::copy_file(std::string(QUORVEL_SAMPLE_SITE) + "/" + file, site_ + "/" + file);
    }
    // A body larger than the buffers on the way.
    WriteFile(site_ + "/big.zml", "<@FOR START=1 STOP=3000>0123456789</@FOR>end");
    for (const auto& [path, text] : pages) {
      std::filesystem::create_directories(std::filesystem::path(site_ + "/" + path).parent_path());
      WriteFile(site_ + "/" + path, text);
    }

    const std::string name = ServerTestEnvironment::UniqueName(what);
    program_ = StartOnFreePorts(
        1,
        [&](const std::vector<int>& ports) {
          zosp_ = ports[0];
          WriteFile(env_.ConfigFile("server.ini"), "[Quorvel Definitions]\n" + name + "=\n\n[" + name +
                                                       "]\nLISTENERPORT=" + std::to_string(zosp_) +
                                                       "\nTHREADPOOLSIZE=4\nHTTPSWITCH=off\nHTTPSSWITCH=off\n");
          writeClients(env_, zosp_);
          return std::make_unique<ServerProgram>(QUORVEL_PROGRAM, name, env_.dir().file("stdout"));
        },
        60);
  }
  ConnectorServer(const ConnectorServer&) = delete;
  ConnectorServer& operator=(const ConnectorServer&) = delete;

  // Waits until the program takes requests.
  bool Ready() const {
    return WaitFor([this] { return program_->Out().find("User Requests: Starting processing") != std::string::npos; },
                   60);
  }
  // Stops the program as an administrator would; its exit code, or -1.
  int Stop() { return program_->Stop(); }

  const ServerTestEnvironment& env() const { return env_; }
  const std::string& site() const { return site_; }
  int zosp() const { return zosp_; }
  std::string Out() const { return program_->Out(); }

 private:
  ServerTestEnvironment env_;
  std::string site_;
  int zosp_ = 0;
  std::unique_ptr<ServerProgram> program_;
};

}  // namespace quorvel::test
