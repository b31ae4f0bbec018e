/*
 * Fills a throwaway directory with certificates, documents and a password file, then runs nginx
 * there as a child process with a configuration that names them. The constructor keeps this order
 * because the later steps refer to the earlier files, and because the configuration is written
 * anew for the ports picked at each start. The child's process id is the state that starting, the
 * readiness check and stopping share: positive while there is a child to stop and reap, -1
 * otherwise. Tests see the results through URLs, the access log and the files on disk. The child
 * is stopped before its directory is deleted.
 */
#pragma once
// A real nginx for the HTTP client's tests: private configuration and data in
// a directory under the test's working directory (the build tree), a test
// certificate authority with a server and a client certificate made by the
// openssl program, four listeners on free ports of 127.0.0.1, and the server
// stopped by its own process id when the object goes (and killed with the
// test process should that die first).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/loopback.h"

namespace quorvel::test {

class NginxServer {
 public:
  static constexpr const char* kKeyPassPhrase = "client-secret";
  // With the colon the two make 36 + 1 + 51 = 88 bytes, which Base64 turns into 120 characters.
  // MakeContent() puts both unquoted into a shell command, so they must hold no spaces or
  // characters special to the shell.
  static constexpr const char* kUser = "someone-with-a-rather-long-user-name";
  static constexpr const char* kPassword = "and-a-password-that-makes-the-base64-longer-than-76";

  NginxServer() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "nginx-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed in the working directory");
    // nginx resolves relative paths in its configuration against its prefix and not the working
    // directory, so every path is built from an absolute one.
    dir_ = std::filesystem::absolute(pattern).string();
    try {
      MakeCertificates();
      MakeContent();
      // Start() comes back with pid_ at -1 if nginx exits early, for instance because another
      // process took a port between the pick and the bind. Each new try picks four ports again.
      for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start();
      // The log's text goes into the message here, because the handler below deletes the directory
      // with the log in it.
      if (pid_ <= 0) throw std::runtime_error("nginx did not start: " + ReadFile(dir_ + "/error.log"));
    } catch (...) {
      // No destructor runs for an object whose constructor throws, so both steps of it are
      // repeated here. Stop() returns at once if no child was started.
      Stop();
      Remove();
      throw;
    }
  }

  ~NginxServer() {
    Stop();
    Remove();
  }

  // A copy would signal the same process and delete the same directory a second time.
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int HttpPort() const { return ports_[0]; }
  // Certificate of the test authority for "localhost" only (not for the
  // address 127.0.0.1, so the host-name check can be seen to fail).
  int HttpsPort() const { return ports_[1]; }
  // A self-signed certificate for "localhost".
  int SelfSignedPort() const { return ports_[2]; }
  // Asks for a client certificate of the test authority.
  int ClientCertificatePort() const { return ports_[3]; }

  // The path needs its leading slash, as it follows the port number directly.
  std::string Url(const std::string& path) const { return "http://localhost:" + std::to_string(HttpPort()) + path; }
  std::string HttpsUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(HttpsPort()) + path;
  }

  const std::string& Dir() const { return dir_; }
  std::string DocumentRoot() const { return dir_ + "/www"; }
  std::string AuthorityFile() const { return dir_ + "/ca.pem"; }
  // Gives the PEM text itself, whereas AuthorityFile() gives a path.
  std::string ClientCertificate() const { return ReadFile(dir_ + "/client.pem"); }
  // Encrypted with kKeyPassPhrase.
  std::string ClientKey() const { return ReadFile(dir_ + "/client.key"); }
  std::string AccessLog() const { return ReadFile(dir_ + "/access.log"); }

  // Waits up to ms for a line of the access log that contains text.
  bool WaitForAccess(const std::string& text, int ms = 5000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The log is read at least once, even with ms at 0. Polling is needed because nginx writes the
    // line when it finishes the request, which may be after the client has moved on.
    do {
      if (AccessLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

 private:
  // Runs a program to its end, its output into the fixture's tool log.
  void Run(const std::vector<std::string>& args) const {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      const int log = open((dir_ + "/tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      std::vector<char*> argv;
      // The pointers borrow from the child's own copy of args, which lasts until exec replaces the
      // process. exec does not write through them, so the cast is harmless.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      // Reached only if exec failed. _exit skips the exit handlers and the buffered output that
      // the child inherited from the test process; the parent sees status 127 and throws.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status means something only after a normal exit, so death by a signal is tested
    // first and counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(args[0] + " failed: " + ReadFile(dir_ + "/tools.log"));
  }

  void MakeCertificates() {
    const std::string d = dir_ + "/";
    // Added to each of the four req calls below, so every certificate gets a fresh P-256 key of
    // its own.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    // The authority comes first, since its key signs the server's and the client's certificates.
    // -nodes leaves the key unencrypted, so signing needs no pass phrase.
    Run(with({"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=Quorvel Test CA", "-keyout",
              d + "ca.key", "-out", d + "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"},
             ec));
    // The name has to stand in this file: x509 -req takes the extensions from -extfile and by
    // default does not carry over those of the request.
    WriteFile(d + "server.ext", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
    Run(with({"openssl", "req", "-new", "-nodes", "-subj", "/CN=localhost", "-keyout", d + "server.key", "-out",
              d + "server.csr"},
             ec));
    Run({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"});
    WriteFile(d + "client.ext", "extendedKeyUsage=clientAuth\n");
    // There is no -nodes here, unlike in the other req calls, so the key is written encrypted and
    // -passout sets its phrase.
    Run(with({"openssl", "req", "-new", "-subj", "/CN=Quorvel Test Client", "-passout",
              std::string("pass:") + kKeyPassPhrase, "-keyout", d + "client.key", "-out", d + "client.csr"},
             ec));
    Run({"openssl", "x509", "-req", "-in", d + "client.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", d + "client.ext", "-out", d + "client.pem"});
    // The name in it is right, so a client that refuses this certificate does so because of its
    // issuer alone.
    Run(with({"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
              "subjectAltName=DNS:localhost", "-keyout", d + "self.key", "-out", d + "self.pem"},
             ec));
  }

  void MakeContent() {
    // Makes the document root as well, which the files below need.
    std::filesystem::create_directories(DocumentRoot() + "/put");
    WriteFile(DocumentRoot() + "/hello.txt", "Hello from nginx\n");
    std::filesystem::create_directories(DocumentRoot() + "/gzipped");
    std::string words;
    // Comes to 18890 bytes: 2000 lines of 6 fixed characters and 6890 digits. The tests of size
    // limits need it to lie between 1000 and 100000.
    for (int i = 0; i < 2000; ++i) words += "word " + std::to_string(i) + "\n";
    WriteFile(DocumentRoot() + "/gzipped/words.txt", words);
    WriteFile(DocumentRoot() + "/page.html", "<html><head><title>t</title></head><body>page</body></html>\n");
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first letter.
    std::string binary("a\0b\0c", 5);
    WriteFile(DocumentRoot() + "/binary.bin", binary);
    // Basic authentication with long credentials: their Base64 passes 76
    // characters, where mail-style encoders break the line.
    Run({"sh", "-c",
         std::string("printf '%s:%s\\n' ") + kUser + " \"$(openssl passwd -5 " + kPassword + ")\" > " + dir_ +
             "/htpasswd"});
  }

  std::string Config() const {
    const std::string d = dir_ + "/";
    std::ostringstream c;
    // With daemon and master_process off, nginx stays in the very process that Start() forked, so
    // pid_ is both the one that serves and the one that gets the signals. The temporary paths
    // point into the private directory because the built-in ones may not be writable for the user
    // who runs the tests.
    c << "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << d << "nginx.pid;\nerror_log " << d << "error.log info;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  default_type text/plain;\n"
      << "  log_format quorvel '$server_port $request_method $request_uri $status \"$http_authorization\" "
         "\"$http_user_agent\" \"$http_from\"';\n"
      << "  access_log " << d << "access.log quorvel;\n"
      << "  client_body_temp_path " << d << "body;\n  proxy_temp_path " << d << "proxy;\n"
      << "  fastcgi_temp_path " << d << "fastcgi;\n  uwsgi_temp_path " << d << "uwsgi;\n"
      << "  scgi_temp_path " << d << "scgi;\n"
      << "  client_body_buffer_size 1m;\n  client_body_in_single_buffer on;\n";
    // Shared by the first three servers. ports_[0] is read here, so the ports must be chosen
    // before; names with a dollar sign are filled in by nginx at each request. The flush in
    // /chunked sends the first part before the length is known, and /slow takes 3 seconds so that
    // a time-out of 1 second passes first.
    const std::string locations =
        "    root " + DocumentRoot() + ";\n"
        "    location /echo { echo_read_request_body; echo \"method=$request_method\"; "
        "echo \"type=$content_type\"; echo \"length=$content_length\"; echo_request_body; }\n"
        "    location /headers { echo \"host=$http_host\"; echo \"authorization=$http_authorization\"; "
        "echo \"agent=$http_user_agent\"; echo \"from=$http_from\"; echo \"accept=$http_accept\"; "
        "echo \"cookie=$http_cookie\"; echo \"extra=$http_x_quorvel\"; echo \"version=$server_protocol\"; }\n"
        "    location /chunked { echo -n hello; echo_flush; echo -n ' world'; }\n"
        "    location /slow { echo_sleep 3; echo late; }\n"
        "    location = /redirect { return 302 /hello.txt; }\n"
        "    location = /to-plain { return 302 http://localhost:" + std::to_string(ports_[0]) + "/hello.txt; }\n"
        "    location = /loop { return 302 /loop; }\n"
        // A redirection of each kind to wherever the query's "to" says.
        "    location = /goto301 { return 301 $arg_to; }\n"
        "    location = /goto302 { return 302 $arg_to; }\n"
        "    location = /goto303 { return 303 $arg_to; }\n"
        "    location = /goto307 { return 307 $arg_to; }\n"
        "    location = /goto308 { return 308 $arg_to; }\n"
        "    location /put/ { dav_methods PUT DELETE; }\n"
        "    location /gzipped/ { gzip on; gzip_types text/plain; gzip_min_length 1; }\n"
        "    location /private/ { auth_basic \"test\"; auth_basic_user_file " + d + "htpasswd; "
        "echo \"user=$remote_user\"; }\n";
    c << "  server {\n    listen 127.0.0.1:" << ports_[0] << ";\n" << locations << "  }\n";
    c << "  server {\n    listen 127.0.0.1:" << ports_[1] << " ssl;\n    ssl_certificate " << d
      << "server.pem;\n    ssl_certificate_key " << d << "server.key;\n" << locations << "  }\n";
    c << "  server {\n    listen 127.0.0.1:" << ports_[2] << " ssl;\n    ssl_certificate " << d
      << "self.pem;\n    ssl_certificate_key " << d << "self.key;\n" << locations << "  }\n";
    // With verification on, a client without a certificate still completes the handshake and then
    // gets a 400 reply. With a certificate, the only location prints its subject.
    c << "  server {\n    listen 127.0.0.1:" << ports_[3] << " ssl;\n    ssl_certificate " << d
      << "server.pem;\n    ssl_certificate_key " << d << "server.key;\n    ssl_client_certificate " << d
      << "ca.pem;\n    ssl_verify_client on;\n"
      << "    location / { echo \"client=$ssl_client_s_dn\"; }\n  }\n";
    c << "}\n";
    return c.str();
  }

  void Start() {
    for (int& port : ports_) {
      // The count includes the slot just filled, so more than 1 means a duplicate. If 40001 came
      // twice, the array would be {40001, 40001, 0, 0}, the count 2, and the second slot would be
      // picked again.
      do {
        port = FreeLoopbackPort();
      } while (std::count(std::begin(ports_), std::end(ports_), port) > 1);
    }
    WriteFile(dir_ + "/nginx.conf", Config());
    // A file left by an earlier try must not be taken for this one's; if there is none, remove
    // just returns false.
    std::filesystem::remove(dir_ + "/nginx.pid");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      // Ends with the test process, whatever way that goes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal is sent only for a parent that dies after the prctl call. One that died
      // between fork and prctl shows up as a changed parent id.
      if (getppid() != parent) _exit(1);
      const int log = open((dir_ + "/nginx.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      const std::string prefix = dir_ + "/";
      const std::string conf = dir_ + "/nginx.conf";
      const std::string errors = dir_ + "/error.log";
      // -e names the error log before the configuration is read, so mistakes in the configuration
      // itself also reach the file the constructor quotes. The null is cast because a variadic
      // call does not convert it to a pointer.
      execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errors.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_ = child;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // waitpid gives 0 while the child runs. Once it returns the id, the child is reaped and the
      // system may reuse the number, so pid_ must be cleared or Stop() could signal a stranger.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // a port was taken meanwhile, or worse
        pid_ = -1;
        return;
      }
      // Another process's listener may answer on a port this nginx could not
      // bind; nginx writes its pid file only once it holds every port.
      bool all = WrotePidFile();
      for (int port : ports_) all = all && PortAccepts(port);
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Not ready within ten seconds: Stop() sets pid_ to -1, which lets the constructor's loop try
    // again.
    Stop();
  }

  bool WrotePidFile() const {
    const std::string text = ReadFile(dir_ + "/nginx.pid");
    return !text.empty() && std::atoi(text.c_str()) == pid_;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Each way out of this loop leaves no zombie behind: either waitpid has reaped the child, or
    // it is killed after five seconds and waited for without a limit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  void Remove() {
    // With an error code remove_all does not throw on file errors. This runs in the destructor,
    // and in the constructor's handler, where a new exception would replace the one being
    // reported.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  // The order is that of the server blocks in Config() and of the four port accessors: plain, TLS,
  // self-signed, client certificate.
  int ports_[4] = {};
  pid_t pid_ = -1;
};

}  // namespace quorvel::test
