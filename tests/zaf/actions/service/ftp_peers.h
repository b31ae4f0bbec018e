#pragma once
// vsftpd as the FTP peer of the file and directory actions: one server per
// mode (plain FTP, FTP with explicit TLS, FTP over implicit TLS) on free
// ports of 127.0.0.1, with a private configuration and a test authority
// made with the openssl program. Anonymous users may write under /pub (the
// root itself is not writable, as vsftpd demands). Passive replies name
// 192.0.2.1, an address nobody answers on: transfers work only when the
// client ignores it and uses the control connection's peer.
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail_peers.h"
#include "support/file_text.h"
#include "support/loopback.h"

namespace quorvel::zaf::servicetest {

enum class FtpMode { kPlain, kExplicitTls, kImplicitTls };

// Runs a program to its end; throws when it fails.
inline void RunTool(const std::vector<std::string>& args, const std::string& log) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed: " + quorvel::test::ReadFile(log));
}

// A test authority (ca.pem) and a server certificate for 127.0.0.1 and
// localhost (server.pem, server.key) in directory.
inline void MakeTestAuthority(const std::filesystem::path& directory) {
  const std::string d = directory.string() + "/";
  const std::string log = d + "tools.log";
  RunTool({"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=Quorvel FTP Test CA", "-newkey", "ec",
           "-pkeyopt", "ec_paramgen_curve:prime256v1", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          log);
  quorvel::test::WriteFile(d + "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  RunTool({"openssl", "req", "-new", "-nodes", "-subj", "/CN=localhost", "-newkey", "ec", "-pkeyopt",
           "ec_paramgen_curve:prime256v1", "-keyout", d + "server.key", "-out", d + "server.csr"},
          log);
  RunTool({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
           "-CAcreateserial", "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"},
          log);
}

class VsftpdPeer {
 public:
  explicit VsftpdPeer(FtpMode mode) : mode_(mode), directory_(std::string("vsftpd-") + Name(mode)) {
    const passwd* ftp = ::getpwnam("ftp");
    uid_ = ftp != nullptr ? ftp->pw_uid : 65534;
    gid_ = ftp != nullptr ? ftp->pw_gid : 65534;
    std::filesystem::create_directories(Root() / "pub");
    std::filesystem::create_directories(directory_.path() / "empty");
    ::chown((Root() / "pub").c_str(), uid_, gid_);
    if (mode_ != FtpMode::kPlain) MakeTestAuthority(directory_.path());
  }

  static const char* Name(FtpMode mode) {
    return mode == FtpMode::kPlain ? "plain" : mode == FtpMode::kExplicitTls ? "explicit" : "implicit";
  }

  void Start() {
    const auto& d = directory_.path();
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = quorvel::test::FreeLoopbackPort();
      quorvel::test::WriteFile(d / "vsftpd.conf", Config());
      std::filesystem::remove(d / "vsftpd.log");
      process_.Start({"/usr/sbin/vsftpd", (d / "vsftpd.conf").string()}, (d / "vsftpd.out").string());
      // vsftpd logs each connection it takes: the sign that it holds the port.
      if (process_.AwaitPort(port_, d / "vsftpd.log", "CONNECT")) return;
      process_.Stop();
    }
    throw std::runtime_error("vsftpd did not start; see " + (d / "vsftpd.out").string());
  }

  // The served tree on disk; "/pub/x" on the server is Root()/pub/x.
  std::filesystem::path Root() const { return directory_.path() / "ftp"; }
  std::string Port() const { return std::to_string(port_); }
  std::string AuthorityFile() const { return (directory_.path() / "ca.pem").string(); }

  // Makes the server's user own what the test put under /pub.
  void GiveToServer() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root() / "pub"))
      ::lchown(entry.path().c_str(), uid_, gid_);
  }

 private:
  std::string Config() const {
    const auto& d = directory_.path();
    std::ostringstream c;
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_ << "\n"
      << "background=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
      << "anon_root=" << Root().string() << "\n"
      << "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
      << "anon_world_readable_only=NO\nanon_umask=022\nno_anon_password=NO\n"
      << "ftp_username=ftp\nnopriv_user=ftp\nsecure_chroot_dir=" << (d / "empty").string() << "\n"
      << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
      << "pasv_enable=YES\npasv_address=192.0.2.1\npasv_addr_resolve=NO\n"
      << "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" << (d / "vsftpd.log").string() << "\n"
      << "use_localtime=NO\nftpd_banner=Quorvel test server\n";
    if (mode_ != FtpMode::kPlain) {
      c << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
        << "rsa_cert_file=" << (d / "server.pem").string() << "\n"
        << "rsa_private_key_file=" << (d / "server.key").string() << "\n"
        << "require_ssl_reuse=NO\nssl_ciphers=HIGH\n";
      if (mode_ == FtpMode::kImplicitTls) c << "implicit_ssl=YES\n";
    }
    return c.str();
  }

  FtpMode mode_;
  email::test::PeerDirectory directory_;
  email::test::PeerProcess process_;
  int port_ = 0;
  uid_t uid_ = 65534;
  gid_t gid_ = 65534;
};

}  // namespace quorvel::zaf::servicetest
