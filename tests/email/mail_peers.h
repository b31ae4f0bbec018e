#pragma once
// The real mail servers of the peer tests: Dovecot for IMAP4 and POP3 and an
// aiosmtpd sink for SMTP, started on 127.0.0.1 with free ports and private
// configuration under the build tree, stopped by their own process ids. A
// server also goes when the test process dies (parent-death signal).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/loopback.h"

namespace quorvel::email::test {

namespace fs = std::filesystem;
using quorvel::test::FreeLoopbackPort;
using quorvel::test::PortAccepts;
using quorvel::test::ReadFile;
using quorvel::test::WriteFile;

// One server process: its output goes to a log file; Stop (or the
// destructor) ends it with SIGTERM, and SIGKILL after 10 s.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  void Start(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed for " + argv[0]);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::close(log);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Waits up to 10 s, while the process runs, for the port to accept
  // connections and for the file to hold the text: the server's own sign
  // that it holds its ports, since a listener of another process may
  // answer on a port this one failed to take.
  bool AwaitPort(int port, const fs::path& sign, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (!Running()) return false;
      if (PortAccepts(port) && ReadFile(sign).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A private directory under the build tree, removed at the end.
class PeerDirectory {
 public:
  explicit PeerDirectory(const std::string& name)
      : path_(fs::path(QUORVEL_EMAIL_PEER_ROOT) / (name + "-" + std::to_string(::getpid()))) {
    RemoveLeftovers();
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~PeerDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  PeerDirectory(const PeerDirectory&) = delete;
  PeerDirectory& operator=(const PeerDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  // Directories of test processes that were killed before they could
  // clean up (the name ends in the process id).
  static void RemoveLeftovers() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(QUORVEL_EMAIL_PEER_ROOT, ec)) {
      const std::string name = entry.path().filename().string();
      const auto dash = name.rfind('-');
      if (dash == std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + dash + 1));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
    }
  }

  fs::path path_;
};

// Dovecot serving IMAP4 and POP3 for the users given (name -> password)
// from a passwd-file, with maildirs under the build tree.
class DovecotPeer {
 public:
  // With implicitTls Dovecot also listens for IMAPS and POP3S (TLS from the
  // first byte) on ports of their own, with a self-signed certificate.
  explicit DovecotPeer(std::map<std::string, std::string> users, bool implicitTls = false)
      : directory_("dovecot"), users_(std::move(users)), implicitTls_(implicitTls) {
    // Mail processes never run as root: the mailboxes belong to nobody.
    const passwd* nobody = ::getpwnam("nobody");
    uid_ = nobody != nullptr ? nobody->pw_uid : 65534;
    gid_ = nobody != nullptr ? nobody->pw_gid : 65534;
    const fs::path root = directory_.path();
    fs::create_directories(root / "mail");
    std::string passwd;
    for (const auto& [user, password] : users_) {
      const fs::path home = root / "mail" / user;
      for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(home / "Maildir" / sub);
      passwd += user + ":{PLAIN}" + password + ":" + std::to_string(uid_) + ":" +
                std::to_string(gid_) + "::" + home.string() + "::\n";
    }
    WriteFile(root / "users", passwd);
    if (implicitTls_) {
      const std::string command = "openssl req -x509 -nodes -days 2 -subj /CN=localhost -newkey ec -pkeyopt "
                                  "ec_paramgen_curve:prime256v1 -keyout '" + (root / "key.pem").string() +
                                  "' -out '" + (root / "cert.pem").string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make Dovecot's certificate");
    }
  }

  ~DovecotPeer() { Stop(); }

  // Puts a message into a user's inbox before the server starts.
  void Deliver(const std::string& user, const std::string& message) {
    const fs::path file = directory_.path() / "mail" / user / "Maildir" / "cur" /
                          ("17000000" + std::to_string(10 + delivered_++) + ".M1P1.quorvel:2,");
    WriteFile(file, message);
  }

  void Start() {
    const fs::path root = directory_.path();
    for (const auto& entry : fs::recursive_directory_iterator(root / "mail"))
      ::chown(entry.path().c_str(), uid_, gid_);
    ::chown((root / "mail").c_str(), uid_, gid_);
    for (int attempt = 0; attempt < 3; ++attempt) {
      imapPort = FreeLoopbackPort();
      popPort = FreeLoopbackPort();
      if (popPort == imapPort) continue;
      if (implicitTls_) {
        const std::vector<int> more = quorvel::test::FreeLoopbackPorts(2);
        imapsPort = more[0];
        popsPort = more[1];
        if (imapsPort == imapPort || imapsPort == popPort || popsPort == imapPort || popsPort == popPort) continue;
      }
      WriteFile(root / "dovecot.conf", Config(root));
      // Written once the listeners are up.
      const fs::path pidFile = root / "run" / "master.pid";
      fs::remove(pidFile);
      process_.Start({QUORVEL_DOVECOT, "-c", (root / "dovecot.conf").string(), "-F"},
                     (root / "dovecot.out").string());
      const std::string pid = std::to_string(process_.pid());
      if (process_.AwaitPort(imapPort, pidFile, pid) && process_.AwaitPort(popPort, pidFile, pid) &&
          (!implicitTls_ || (process_.AwaitPort(imapsPort, pidFile, pid) && process_.AwaitPort(popsPort, pidFile, pid))))
        return;
      process_.Stop();
    }
    throw std::runtime_error("Dovecot did not start; see " + (root / "dovecot.log").string());
  }

  void Stop() { process_.Stop(); }

  // A user's maildir, whose folders are the mailboxes beside the inbox.
  fs::path Maildir(const std::string& user) const { return directory_.path() / "mail" / user / "Maildir"; }

  std::string imapPortText() const { return std::to_string(imapPort); }
  std::string popPortText() const { return std::to_string(popPort); }

  int imapPort = 0;
  int popPort = 0;
  int imapsPort = 0;  // with implicitTls
  int popsPort = 0;

 private:
  std::string Config(const fs::path& root) const {
    const std::string r = root.string();
    return "base_dir = " + r + "/run\n"
           "state_dir = " + r + "/state\n"
           "log_path = " + r + "/dovecot.log\n"
           "protocols = imap pop3\n"
           "listen = 127.0.0.1\n"
           + (implicitTls_ ? "ssl = yes\nssl_cert = <" + r + "/cert.pem\nssl_key = <" + r + "/key.pem\n"
                           : std::string("ssl = no\n")) +
           "disable_plaintext_auth = no\n"
           "auth_mechanisms = plain login\n"
           "auth_failure_delay = 0\n"
           "first_valid_uid = " + std::to_string(uid_) + "\n"
           "first_valid_gid = " + std::to_string(gid_) + "\n"
           "mail_location = maildir:~/Maildir\n"
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + r + "/users\n}\n"
           "userdb {\n  driver = passwd-file\n  args = username_format=%u " + r + "/users\n}\n"
           "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
           std::to_string(imapPort) + "\n  }\n  inet_listener imaps {\n    address = 127.0.0.1\n    port = " +
           std::to_string(implicitTls_ ? imapsPort : 0) + "\n    ssl = yes\n  }\n}\n"
           "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
           std::to_string(popPort) + "\n  }\n  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " +
           std::to_string(implicitTls_ ? popsPort : 0) + "\n    ssl = yes\n  }\n}\n";
  }

  PeerDirectory directory_;
  std::map<std::string, std::string> users_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int delivered_ = 0;
  bool implicitTls_ = false;
  PeerProcess process_;
};

// The aiosmtpd sink of smtp_sink.py.
class SmtpSinkPeer {
 public:
  // With credentials ("user:password") the sink asks for AUTH; with
  // startTls it offers STARTTLS (a self-signed certificate) and AUTH only
  // after it.
  explicit SmtpSinkPeer(std::string credentials = std::string(), bool startTls = false)
      : directory_("smtp"), credentials_(std::move(credentials)), startTls_(startTls) {
    fs::create_directories(directory_.path() / "messages");
    if (startTls_) {
      const std::string command = "openssl req -x509 -nodes -days 2 -subj /CN=localhost -newkey ec -pkeyopt "
                                  "ec_paramgen_curve:prime256v1 -keyout '" + (directory_.path() / "key.pem").string() +
                                  "' -out '" + (directory_.path() / "cert.pem").string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make the sink's certificate");
    }
  }
  ~SmtpSinkPeer() { Stop(); }

  void Start() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreeLoopbackPort();
      // The sink says "ready" once it listens.
      const fs::path log = directory_.path() / "sink.log";
      fs::remove(log);
      std::vector<std::string> argv = {"/usr/bin/python3", QUORVEL_SMTP_SINK, std::to_string(port),
                                       (directory_.path() / "messages").string()};
      if (!credentials_.empty()) argv.push_back(credentials_);
      if (!credentials_.empty() && startTls_) {
        argv.push_back((directory_.path() / "cert.pem").string());
        argv.push_back((directory_.path() / "key.pem").string());
      }
      process_.Start(argv, log.string());
      if (process_.AwaitPort(port, log, "ready")) return;
      process_.Stop();
    }
    throw std::runtime_error("the SMTP sink did not start; see " +
                             (directory_.path() / "sink.log").string());
  }

  void Stop() { process_.Stop(); }

  // Data and envelope of message n (from 1), waiting up to 10 s for it.
  bool Received(int n, std::string& data, std::string& envelope) {
    const fs::path dir = directory_.path() / "messages";
    const fs::path env = dir / (std::to_string(n) + ".env");
    for (int i = 0; i < 200 && !fs::exists(env); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(env)) return false;
    data = ReadFile(dir / (std::to_string(n) + ".eml"));
    envelope = ReadFile(env);
    return true;
  }

  std::string portText() const { return std::to_string(port); }
  // Where the messages are stored.
  fs::path MessagesDirectory() const { return directory_.path() / "messages"; }

  int port = 0;

 private:
  PeerDirectory directory_;
  std::string credentials_;
  bool startTls_ = false;
  PeerProcess process_;
};

}  // namespace quorvel::email::test
