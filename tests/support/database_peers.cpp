/*
 * Gives tests their databases: an SQLite file, and PostgreSQL and MariaDB servers that are either
 * found through records in a directory or started here. Each started server runs under a guard
 * process that stops it when its owner ends, and is known by pid plus start time, so that a reused
 * pid is never signalled. PeerSet holds the peers of one process under one lock, starts them on
 * first request, writes the ODBC files that name them and stops at exit the servers it started
 * itself. StartDatabasePeers and StopDatabasePeers do the same for servers that several programs
 * share, passing them on through `.peer` files. PrivatePostgres adds a server of one test's own
 * that can be stopped, restarted and frozen.
 */
#include "support/database_peers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/file_text.h"
#include "support/loopback.h"

extern char** environ;

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Names the directory where PeerSet::Get looks for `postgres.peer` and `mariadb.peer`. When it is
// unset, the process starts servers of its own.
constexpr const char* kPeersVariable = "QUORVEL_DATABASE_PEERS";
constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kOdbcDrivers = "/usr/lib/x86_64-linux-gnu/odbc";
constexpr const char* kDatabase = "quorvel";
constexpr const char* kUser = "quorvel";
// The limit for one launch. LaunchOnFreePort does not try again after a timeout, so a server that
// hangs costs this time once, not five times.
constexpr int kStartSeconds = 60;

// The key appears in data source names, directory names and `.peer` file names, and KindOfKey
// reads the two server keys back, so both functions must change together.
std::string KindKey(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kPostgres: return "postgres";
    case DatabaseKind::kMariaDb: return "mariadb";
    case DatabaseKind::kSqlite: break;
  }
  return "sqlite";
}

std::string KindName(DatabaseKind kind) {
  switch (kind) {
    case DatabaseKind::kPostgres: return "PostgreSQL";
    case DatabaseKind::kMariaDb: return "MariaDB";
    case DatabaseKind::kSqlite: break;
  }
  return "SQLite";
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// time the condition itself takes can carry the wait past the limit.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives two lower-case digits per byte, so 12 bytes make 24 characters and the byte 0xAF becomes
// "af". Passwords made this way need no escaping in SQL or in the line-based record file.
std::string RandomHex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    const int c = in.get();
    if (c < 0) throw std::runtime_error("cannot read /dev/urandom");
    out += digits[(c >> 4) & 15];
    out += digits[c & 15];
  }
  return out;
}

// The start time of a process in clock ticks since boot, or -1 when it is
// gone or a zombie; with the pid it names one process for good.
long long ProcessStart(pid_t pid) {
  // The second field is the command name in parentheses, which may itself hold spaces or a ")".
  // Only the last ")" surely ends it, so the fields are counted from there.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips ") " and so begins at field 3, the state. For "71 (a) b) S 1 ..." the stream starts at
  // "S".
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The counter follows the numbering of proc's stat fields, where 3 is the state and 22 the start
  // time. A zombie counts as gone although its pid still exists.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return -1;
    if (i == 22) return std::stoll(field);
  }
  return -1;
}

// The test for start >= 0 matters: without it a recorded -1 would match the -1 that ProcessStart
// gives for a process that is gone.
bool SameProcess(pid_t pid, long long start) { return pid > 0 && start >= 0 && ProcessStart(pid) == start; }

// The descriptor becomes readable when the process ends, which lets one poll wait for processes
// that are not children. It is -1 when the process is gone or the kernel lacks the call.
int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Account {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// PostgreSQL refuses to run as root: then it runs as the postgres user.
Account PostgresAccount() {
  // An account left at its defaults means "stay the current user"; GiveTo and PrepareChild then
  // change nothing.
  Account account;
  if (::geteuid() != 0) return account;
  const passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) throw std::runtime_error("running as root, and there is no postgres user to run PostgreSQL as");
  account.switchUser = true;
  account.uid = pw->pw_uid;
  account.gid = pw->pw_gid;
  return account;
}

void GiveTo(const fs::path& path, const Account& account) {
  if (account.switchUser && ::chown(path.c_str(), account.uid, account.gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to the postgres user: " + std::strerror(errno));
}

// Execution arguments prepared before fork, so that the child calls only
// async-signal-safe functions.
struct Argv {
  // The pointers refer to the strings held in this same object, so it must stay alive until the
  // exec, and a copy would still point into the original. The closing null is what execve needs to
  // find the end.
  explicit Argv(const std::vector<std::string>& args) : strings(args) {
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  char** get() { return pointers.data(); }
};

// In a fresh child: takes the account, sends the output to the log, closes
// every other descriptor and asks for `deathSignal` when the parent (thread)
// ends. False when one of these fails.
bool PrepareChild(const Account& account, const char* log, const char* workDir, int deathSignal) {
  // Remembered to close a gap: if the parent ends before prctl takes effect, no signal will ever
  // come, but getppid then gives another pid and the child gives up.
  const pid_t parent = ::getppid();
  // The order is fixed: once setuid has dropped root, the process may no longer change its groups.
  if (account.switchUser &&
      (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
    return false;
  // Set after the account: a change of user clears it.
  if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent) return false;
  if (workDir != nullptr && ::chdir(workDir) != 0) return false;
  // Both files are opened after the change of user, so the log must already be writable by that
  // account. StartPostgres hands its logs over for this reason.
  const int null = ::open("/dev/null", O_RDONLY);
  // Append mode lets standard output and standard error, and later runs, share one log without
  // overwriting each other.
  const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (null < 0 || out < 0) return false;
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::close_range(3, ~0U, 0);
  return true;
}

// Runs a program to its end; its output is appended to the log. Gives the
// output of this run on success and throws with it otherwise.
std::string RunToEnd(const std::vector<std::string>& args, const std::string& log, const Account& account = {},
                     const std::vector<std::string>& extraEnvironment = {}) {
  Argv argv(args);
  std::vector<std::string> envStrings;
  // The environment is copied before the fork because building strings allocates memory, which a
  // child forked from a threaded process must not do.
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
  Argv env(envStrings);
  // The log may hold earlier runs. Its size now marks where this run's output begins: with 300
  // bytes present, the result is everything from offset 300.
  const auto before = fs::exists(log) ? fs::file_size(log) : 0;
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed for " + args[0]);
  if (child == 0) {
    // The SIGKILL ends the program if the calling thread ends first. When preparation or execve
    // fails, _exit leaves without running the parent's exit handlers and destructors in the child.
    if (PrepareChild(account, log.c_str(), nullptr, SIGKILL)) ::execve(argv.get()[0], argv.get(), env.get());
    ::_exit(127);
  }
  int status = 0;
  // A signal handler may interrupt the wait. Going on without a retry would leave the child
  // unreaped and read a status that was never filled in.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string output = ReadFile(log).substr(before);
  // The message shows the raw wait status, not the exit code: exit code 1 reads as 256, and the
  // 127 of a failed exec as 32512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + "):\n" + output);
  return output;
}

// A server process under a guard process. The guard (a child of the
// starter) starts the server as its own child and waits for either to end:
// when the server ends the guard ends too; when the owner ends first the
// guard stops the server with its stop signal (SIGKILL after 15 s) and
// removes the server's directories. The server in turn gets its stop signal
// should the guard die.
struct Launched {
  pid_t server = -1;
  pid_t guard = -1;
};

// Returns as soon as the server process is forked, not when it serves. A failed execve therefore
// shows up as a server that ended at once, and callers must wait for readiness themselves.
Launched LaunchGuarded(const std::vector<std::string>& args, const std::string& log, const std::string& workDir,
                       const Account& account, int stopSignal, pid_t owner,
                       const std::vector<std::string>& removeOnOwnerDeath) {
  Argv argv(args);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.emplace_back("LC_ALL=C");
  Argv env(envStrings);
  // Prepared before the fork like the other arguments, because the guard may run it much later,
  // when the owner is gone. The "--" keeps a path from being read as an option.
  std::vector<std::string> removeArgs = {"/bin/rm", "-rf", "--"};
  removeArgs.insert(removeArgs.end(), removeOnOwnerDeath.begin(), removeOnOwnerDeath.end());
  Argv remove(removeArgs);

  // The pipe carries the server's pid from the guard back to the starter, which cannot know it
  // otherwise since the server is the guard's child. Close-on-exec keeps programs started by other
  // threads from holding an end open.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t guard = ::fork();
  if (guard < 0) throw std::runtime_error("fork failed for the guard of " + args[0]);
  if (guard == 0) {
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only the owner's death or the server's end stops the guard.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    ::close(report[0]);
    // The write end moves to descriptor 3 so that one close_range from 4 upwards can drop
    // everything else inherited. The copy made by dup2 lacks close-on-exec, so the server's branch
    // closes it by hand.
    if (report[1] != 3) {
      ::dup2(report[1], 3);
      ::close(report[1]);
    }
    ::close_range(4, ~0U, 0);
    // Whoever waits for the starter's output (ctest) must not wait for us.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // If one of 0 to 2 was closed on entry, open may have returned that very number, and it must
      // then stay open.
      if (null > 3) ::close(null);
    }
    const pid_t self = ::getpid();
    const pid_t server = ::fork();
    if (server == 0) {
      ::close(3);
      // Covers the moment before PrepareChild reads its parent: if the guard has already died, the
      // server would take the wrong process for its parent and never get the stop signal.
      if (::getppid() != self) ::_exit(127);
      if (PrepareChild(account, log.c_str(), workDir.c_str(), stopSignal))
        ::execve(argv.get()[0], argv.get(), env.get());
      ::_exit(127);
    }
    // After a failed fork the -1 is still sent, so the starter sees a pid that is not positive and
    // throws. If the write fails, the guard exits and its death sends the server the stop signal.
    if (::write(3, &server, sizeof server) != static_cast<ssize_t>(sizeof server) || server < 0) ::_exit(1);
    ::close(3);
    // The owner need not be the guard's parent, so a parent-death signal would not do; a
    // descriptor works for any process. The server can be opened even if it has already ended,
    // since it stays unreaped until the waitpid below.
    const int ownerFd = PidFd(owner);
    const int serverFd = PidFd(server);
    bool ownerGone = false;
    for (;;) {
      pollfd fds[2] = {{serverFd, POLLIN, 0}, {ownerFd, POLLIN, 0}};
      // Without an owner descriptor only the first entry is polled, with a timeout of 250 ms, and
      // the owner's pid is probed after each round. With one, the guard sleeps until something
      // happens.
      const int n = ::poll(fds, ownerFd >= 0 ? 2 : 1, ownerFd >= 0 ? -1 : 250);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if ((ownerFd >= 0 && fds[1].revents != 0) || (ownerFd < 0 && ::kill(owner, 0) != 0)) {
        ownerGone = true;
        ::kill(server, stopSignal);
        pollfd wait = {serverFd, POLLIN, 0};
        // A result of 0 means that 15 seconds passed with the server still running. The short wait
        // on the server alone gives it the chance to shut down in order first.
        if (::poll(&wait, 1, 15000) <= 0) ::kill(server, SIGKILL);
        break;
      }
    }
    int status = 0;
    while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
    }
    // The server has been reaped by now, so it no longer writes into what is removed. The guard
    // becomes rm itself and needs no further fork; with no paths given, everything stays on disk.
    if (ownerGone && removeOnOwnerDeath.size() > 0) ::execve(remove.get()[0], remove.get(), env.get());
    ::_exit(0);
  }
  ::close(report[1]);
  Launched launched;
  launched.guard = guard;
  ssize_t n;
  // If the guard dies before it writes, the read gives 0 instead of blocking, because this process
  // has closed its own write end.
  while ((n = ::read(report[0], &launched.server, sizeof launched.server)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // Both a short read and a pid of -1 mean there is no server. The guard is on its way out in
  // either case and is reaped here so that no zombie stays behind.
  if (n != static_cast<ssize_t>(sizeof launched.server) || launched.server <= 0) {
    ::waitpid(guard, nullptr, 0);
    throw std::runtime_error("the guard could not start " + args[0]);
  }
  return launched;
}

// Stops a server by its pid and waits for its guard to end; SIGKILL for
// both when that takes longer than 20 s.
void StopGuarded(pid_t server, long long serverStart, pid_t guard, long long guardStart, int stopSignal) {
  // Works for the starter and for other processes alike. The starter reaps the guard through
  // waitpid; elsewhere waitpid fails because the guard is no child, and the recorded start time
  // decides instead.
  auto guardGone = [&] {
    const pid_t r = ::waitpid(guard, nullptr, WNOHANG);
    if (r == guard) return true;
    if (r == 0) return false;  // our child, still running
    return !SameProcess(guard, guardStart);
  };
  // The identity is checked again right before each signal, since the pid may meanwhile belong to
  // another process. Only the server is signalled at first: the guard notices its end, reaps it
  // and leaves.
  if (SameProcess(server, serverStart)) ::kill(server, stopSignal);
  if (WaitUntil(guardGone, 20000)) return;
  if (SameProcess(server, serverStart)) ::kill(server, SIGKILL);
  if (SameProcess(guard, guardStart)) ::kill(guard, SIGKILL);
  // A second, shorter wait, mainly so that a guard which is our child gets reaped after the
  // SIGKILL.
  WaitUntil(guardGone, 5000);
}

// One started server as recorded for the programs that use it.
struct ServerRecord {
  DatabaseKind kind = DatabaseKind::kPostgres;
  int port = 0;
  std::string password;
  std::string socket;  // the admin socket: directory (PostgreSQL) or file (MariaDB)
  std::string directory;
  // The pids are of use only together with the start times: a record read from a file may be older
  // than the processes that now have these numbers.
  pid_t server = -1, guard = -1;
  long long serverStart = -1, guardStart = -1;
  int stopSignal = SIGTERM;

  // Writes one "key=value" line per field, so a value must not contain a line break. The kind is
  // left out because the file's name carries it and Load gets it from the caller.
  void Save(const fs::path& file) const {
    std::ostringstream out;
    out << "port=" << port << "\npassword=" << password << "\nsocket=" << socket << "\ndirectory=" << directory
        << "\nserver=" << server << "\nserverStart=" << serverStart << "\nguard=" << guard
        << "\nguardStart=" << guardStart << "\nstopSignal=" << stopSignal << "\n";
    // Written under another name, limited to the owner because it holds the password, and only
    // then renamed. A reader thus finds either no file or a complete one.
    const fs::path temp = file.string() + ".new";
    WriteFile(temp, out.str());
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(temp, file);
  }

  // False for a missing file, a missing key or a value that is not a number; the record may then
  // be half filled and must not be used. True says nothing about whether the server still runs.
  static bool Load(const fs::path& file, DatabaseKind kind, ServerRecord& record) {
    std::ifstream in(file);
    if (!in) return false;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
      // Splits at the first "=", so a value may contain more of them: "socket=/tmp/a=b" gives
      // "/tmp/a=b".
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    try {
      record.kind = kind;
      record.port = std::stoi(values.at("port"));
      record.password = values.at("password");
      record.socket = values.at("socket");
      record.directory = values.at("directory");
      record.server = static_cast<pid_t>(std::stol(values.at("server")));
      record.serverStart = std::stoll(values.at("serverStart"));
      record.guard = static_cast<pid_t>(std::stol(values.at("guard")));
      record.guardStart = std::stoll(values.at("guardStart"));
      record.stopSignal = std::stoi(values.at("stopSignal"));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Needs nothing but the recorded values, so a process that did not start the server can call it
  // too. The files go only after the wait for the guard, when the server should no longer use
  // them.
  void Stop() const {
    StopGuarded(server, serverStart, guard, guardStart, stopSignal);
    std::error_code ec;
    fs::remove_all(directory, ec);
    // For MariaDB the record names the socket file, so its parent is the directory that was made;
    // for PostgreSQL the record is that directory itself.
    if (!socket.empty()) fs::remove_all(kind == DatabaseKind::kMariaDb ? fs::path(socket).parent_path() : fs::path(socket), ec);
  }
};

// Removes the entries of `dir` named <prefix><pid>-... or <prefix><pid>
// whose process has ended: leftovers of test processes that were killed.
void SweepLeftovers(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // atol stops at the first character that is no digit: with the prefix "quorvel-db-", the name
    // "quorvel-db-4711-Ab12Cd" gives 4711. A name without a number gives 0 and is left alone.
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
    std::error_code ignored;
    // Signal 0 only asks whether the process exists. Just ESRCH means it is gone; EPERM would mean
    // that it lives under another user, whose directory must stay.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
  }
}

// A short directory for Unix sockets (their paths are limited to 107
// bytes), named after the owner.
std::string MakeSocketDirectory(const Account& account, pid_t owner) {
  SweepLeftovers(fs::temp_directory_path(), "quorvel-db-");
  std::string pattern = (fs::temp_directory_path() / ("quorvel-db-" + std::to_string(owner) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in the string itself, so `pattern` is the real path
  // afterwards. It creates the directory for its owner alone, and the mode is then widened so that
  // clients of another user can reach the socket.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  ::chmod(pattern.c_str(), 0755);
  GiveTo(pattern, account);
  return pattern;
}

// Separates a lost race for the port, which is worth another attempt, from other failures to
// start. The texts are matched as the servers write them in English.
bool PortTaken(const std::string& log) {
  return log.find("Address already in use") != std::string::npos ||
         log.find("could not bind") != std::string::npos || log.find("Bind on TCP/IP port") != std::string::npos;
}

// Launches a server on free ports until one holds its port; `ready` tells
// when it serves.
void LaunchOnFreePort(ServerRecord& record, const std::function<std::vector<std::string>(int port)>& command,
                      const std::string& log, const Account& account, pid_t owner,
                      const std::function<bool(int port)>& ready) {
  // A port found free can be taken by another process before the server binds it, so up to five
  // ports are tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    record.port = FreeLoopbackPort();
    // Attempts append to the same log. Without this offset, an "Address already in use" from the
    // first attempt would be blamed on the second.
    const auto logStart = fs::exists(log) ? fs::file_size(log) : 0;
    const Launched launched = LaunchGuarded(command(record.port), log, record.directory, account, record.stopSignal,
                                            owner, {record.directory, record.kind == DatabaseKind::kMariaDb
                                                                          ? fs::path(record.socket).parent_path().string()
                                                                          : record.socket});
    record.server = launched.server;
    record.guard = launched.guard;
    // Read at once after the launch, so that later signals can be tied to these very processes. A
    // server that has already ended gives -1, which SameProcess never matches.
    record.serverStart = ProcessStart(launched.server);
    record.guardStart = ProcessStart(launched.guard);
    bool ended = false;
    const bool up = WaitUntil(
        [&] {
          // An ended server also ends the wait, rather than using up the full time; `ended` then
          // tells this case from a server that is ready.
          if (ProcessStart(launched.server) < 0) {
            ended = true;
            return true;
          }
          return ready(record.port);
        },
        kStartSeconds * 1000);
    if (up && !ended) return;
    // Needed even when the server has ended by itself, because its guard is still to be waited
    // for.
    StopGuarded(record.server, record.serverStart, record.guard, record.guardStart, record.stopSignal);
    const std::string output = ReadFile(log).substr(logStart);
    if (!ended || !PortTaken(output))
      throw std::runtime_error(KindName(record.kind) + (ended ? " ended while starting" : " did not start in time") +
                               "; its log " + log + ":\n" + output);
  }
  throw std::runtime_error(KindName(record.kind) + " found no free port");
}

// The MariaDB settings that keep a test server small and quick; the data
// directory is made with the same InnoDB settings.
const std::vector<std::string>& MariaDbTuning() {
  // With "nosync" and a log flush setting of 0, data may be lost in a crash of the machine. That
  // is the price of speed for databases that live no longer than the tests.
  static const std::vector<std::string> tuning = {
      "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=8M", "--innodb-use-native-aio=0",
      "--skip-innodb-doublewrite", "--innodb-temp-data-file-path=ibtmp1:1M:autoextend",
      "--innodb-flush-method=nosync", "--innodb-flush-log-at-trx-commit=0",
      "--skip-innodb-buffer-pool-load-at-startup", "--skip-innodb-buffer-pool-dump-at-shutdown"};
  return tuning;
}

// Makes a fresh data directory at `target` with `make`. With
// QUORVEL_DATABASE_TEMPLATES set (the fixture's start does) it is made once
// per build tree and copied from there: that saves seconds per program.
void MakeDataDirectory(const std::string& key, const std::string& serverBinary, const fs::path& target,
                       const std::string& log, const Account& account,
                       const std::function<void(const fs::path& data)>& make) {
  const char* templates = std::getenv("QUORVEL_DATABASE_TEMPLATES");
  if (templates == nullptr) {
    make(target);
    return;
  }
  const fs::path root = fs::path(templates) / key;
  fs::create_directories(fs::path(templates));
  // Programs that start together wait here while the first one makes the template. The lock file
  // lies beside the template directory, not in it, because that directory is deleted when it is
  // made anew.
  const int lock = ::open((root.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + root.string() + ".lock");
  // Closing the descriptor releases the lock, also when an exception leaves the function. It is
  // held through the copy at the end, so nobody replaces a template that is being read.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  struct stat info {};
  if (::stat(serverBinary.c_str(), &info) != 0) throw std::runtime_error(serverBinary + " is not installed");
  // Path, size and modification time of the server program identify the template, so one made by
  // an earlier installation is thrown away and built again.
  const std::string stamp = serverBinary + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtime);
  if (ReadFile(root / "stamp") != stamp) {
    fs::remove_all(root);
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    GiveTo(root, account);
    make(root / "data");
    // Written last: if `make` throws or the process is killed before this, there is no matching
    // stamp and the next caller starts over.
    WriteFile(root / "stamp", stamp);
  }
  // The -a keeps owner and mode, which PostgreSQL checks on its data directory. It runs as the
  // current user because only root may keep a foreign owner. The target must not exist yet, or cp
  // would put "data" inside it.
  RunToEnd({"/bin/cp", "-a", (root / "data").string(), target.string()}, log);
}

// Adds quotes but escapes nothing, so it suits only text without quotes or backslashes, such as
// the hexadecimal passwords made here.
std::string SqlQuote(const std::string& text) { return "'" + text + "'"; }

// Used for the first start and for a restart, so both run with the same settings. Turning off
// fsync, synchronous commit and full page writes trades durability after a machine crash for
// speed.
std::vector<std::string> PostgresArguments(const ServerRecord& record, int port) {
  return {std::string(kPostgresBin) + "/postgres", "-D", (fs::path(record.directory) / "data").string(),
          "-p", std::to_string(port), "-h", "127.0.0.1", "-k", record.socket,
          "-c", "fsync=off", "-c", "synchronous_commit=off",
          "-c", "full_page_writes=off", "-c", "shared_buffers=16MB",
          "-c", "max_connections=200", "-c", "dynamic_shared_memory_type=mmap"};
}

// The eighth line of the pid file says "ready" once it serves.
bool PostgresServes(const ServerRecord& record, int port) {
  std::istringstream lines(ReadFile(fs::path(record.directory) / "data" / "postmaster.pid"));
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // Index 3 is the fourth line, the port. The size is tested first because the file grows during
  // start-up and may still be short, and only the beginning of the status is compared because
  // PostgreSQL pads it with blanks.
  return all.size() >= 8 && all[3] == std::to_string(port) && all[7].rfind("ready", 0) == 0;
}

// Returns a server that is running and has its user and database; the caller owns it and must call
// Stop on the record. Whatever lay in `base`/postgres is deleted first.
ServerRecord StartPostgres(const fs::path& base, pid_t owner) {
  const Account account = PostgresAccount();
  ServerRecord record;
  record.kind = DatabaseKind::kPostgres;
  record.stopSignal = SIGINT;  // fast shutdown: ends open sessions
  record.password = RandomHex(12);
  record.directory = (base / "postgres").string();
  std::error_code ec;
  fs::remove_all(record.directory, ec);
  fs::create_directories(record.directory);
  GiveTo(record.directory, account);
  record.socket = MakeSocketDirectory(account, owner);
  const fs::path dir = record.directory;
  const std::string setupLog = (dir / "setup.log").string();
  const std::string log = (dir / "server.log").string();
  // The logs are created and handed over before anything runs as the postgres user, since
  // PrepareChild opens them only after the change of user.
  WriteFile(log, "");
  GiveTo(log, account);
  WriteFile(setupLog, "");
  GiveTo(setupLog, account);
  MakeDataDirectory("postgres", std::string(kPostgresBin) + "/postgres", dir / "data", setupLog, account,
                    [&](const fs::path& data) {
                      // Host connections must give a password, while connections over the local
                      // socket are trusted. The set-up below and RunSql rely on that trust.
                      RunToEnd({std::string(kPostgresBin) + "/initdb", "-D", data.string(), "-U", kUser,
                                "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
                                "--no-sync", "--no-instructions"},
                               setupLog, account);
                    });
  // The record is captured by reference: PostgresServes and PostgresArguments need its
  // directories, and LaunchOnFreePort writes the port and the pids into the same object.
  LaunchOnFreePort(
      record, [&](int port) { return PostgresArguments(record, port); }, log, account, owner,
      [&](int port) { return PostgresServes(record, port); });
  // The password is set over the local socket (trusted), never on a command line.
  const std::string sql = std::string("ALTER USER ") + kUser + " PASSWORD " + SqlQuote(record.password) +
                          ";\nCREATE DATABASE " + kDatabase + ";\n";
  // The statements go through a file because psql then sends them one by one. Given together in
  // one -c they would form a single transaction, in which CREATE DATABASE is refused.
  WriteFile(dir / "setup.sql", sql);
  // Connects to the "postgres" database, since the tests' own does not exist yet. ON_ERROR_STOP
  // turns a failed statement into a failing exit status, which makes RunToEnd throw.
  RunToEnd({std::string(kPostgresBin) + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", record.socket, "-p",
            std::to_string(record.port), "-U", kUser, "-d", "postgres", "-f", (dir / "setup.sql").string()},
           setupLog);
  fs::remove(dir / "setup.sql");
  return record;
}

ServerRecord StartMariaDb(const fs::path& base, pid_t owner) {
  ServerRecord record;
  record.kind = DatabaseKind::kMariaDb;
  record.stopSignal = SIGTERM;
  record.password = RandomHex(12);
  record.directory = (base / "mariadb").string();
  std::error_code ec;
  fs::remove_all(record.directory, ec);
  fs::create_directories(record.directory);
  const fs::path dir = record.directory;
  // Unlike PostgreSQL's, this value is a file inside the new directory. The code that removes it
  // takes the parent path.
  record.socket = (fs::path(MakeSocketDirectory({}, owner)) / "mariadb.sock").string();
  // mariadbd refuses to run as root unless told so by --user=root. No account is switched here, so
  // the installer and the server both run as the current user.
  const bool root = ::geteuid() == 0;
  const std::string setupLog = (dir / "setup.log").string();
  // Temporary tables go to a folder of each server's own: installs that ran
  // at once in the shared /tmp failed on each other's files.
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  MakeDataDirectory("mariadb", "/usr/sbin/mariadbd", dir / "data", setupLog, {}, [&](const fs::path& data) {
    std::vector<std::string> install = {"/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + data.string(),
                                        "--tmpdir=" + tmp.string(),
                                        "--auth-root-authentication-method=normal", "--skip-test-db",
                                        "--skip-name-resolve"};
    install.insert(install.end(), MariaDbTuning().begin(), MariaDbTuning().end());
    if (root) install.push_back("--user=root");
    RunToEnd(install, setupLog);
  });
  const std::string users = "'" + std::string(kUser) + "'@'127.0.0.1', '" + kUser + "'@'localhost'";
  // The server runs this file itself while starting, so the user and the database exist without a
  // client having to connect as administrator, and the password stays off the command line.
  WriteFile(dir / "init.sql",
            std::string("CREATE DATABASE ") + kDatabase + " CHARACTER SET utf8mb4;\n" + "CREATE USER '" + kUser +
                "'@'127.0.0.1' IDENTIFIED BY " + SqlQuote(record.password) + ";\n" + "CREATE USER '" + kUser +
                "'@'localhost' IDENTIFIED BY " + SqlQuote(record.password) + ";\n" + "GRANT ALL ON *.* TO " + users +
                " WITH GRANT OPTION;\n");
  const std::string log = (dir / "server.log").string();
  LaunchOnFreePort(
      record,
      [&](int port) {
        std::vector<std::string> args = {
            "/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + (dir / "data").string(), "--tmpdir=" + tmp.string(),
            "--socket=" + record.socket, "--port=" + std::to_string(port), "--bind-address=127.0.0.1",
            "--pid-file=" + (dir / "mariadbd.pid").string(), "--log-error=" + log, "--skip-name-resolve",
            "--skip-log-bin", "--character-set-server=utf8mb4", "--collation-server=utf8mb4_unicode_ci",
            "--max-connections=200", "--init-file=" + (dir / "init.sql").string()};
        args.insert(args.end(), MariaDbTuning().begin(), MariaDbTuning().end());
        if (root) args.push_back("--user=root");
        return args;
      },
      (dir / "server.out").string(), {}, owner,
      [&](int port) { return ReadFile(log).find("ready for connections") != std::string::npos && PortAccepts(port); });
  return record;
}

// Every kind but PostgreSQL leads to MariaDB, so SQLite must not come here: PeerSet::Get handles
// it earlier and KindOfKey never returns it.
ServerRecord StartServer(DatabaseKind kind, const fs::path& base, pid_t owner) {
  return kind == DatabaseKind::kPostgres ? StartPostgres(base, owner) : StartMariaDb(base, owner);
}

// Accepts only the kinds that have a server; "sqlite" throws like any unknown key, since there is
// nothing to start for it.
DatabaseKind KindOfKey(const std::string& key) {
  if (key == "postgres") return DatabaseKind::kPostgres;
  if (key == "mariadb") return DatabaseKind::kMariaDb;
  throw std::runtime_error("unknown database peer \"" + key + "\" (postgres, mariadb)");
}

// The peers of this process: found in the fixture's directory or started
// here, the ODBC files and the SQLite database.
class PeerSet {
 public:
  // Made on first use and destroyed at normal exit, which stops the servers. If the process is
  // killed instead, the guards do that work.
  static PeerSet& Instance() {
    static PeerSet set;
    return set;
  }

  // The first call for a kind may take as long as a server start, and other threads wait on the
  // lock meanwhile. The returned reference stays valid, because a map does not move its elements
  // when others are added.
  const DatabasePeer& Get(DatabaseKind kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    PrepareOdbc();
    auto found = peers_.find(kind);
    if (found != peers_.end()) return found->second;
    DatabasePeer peer;
    peer.kind = kind;
    peer.name = KindName(kind);
    peer.dsn = "quorvel_" + KindKey(kind);
    if (kind == DatabaseKind::kSqlite) {
      peer.database = (odbcDir_ / "sqlite.db").string();
      // Creates the database file as a side effect. The WAL mode is stored in the file, so later
      // connections have it too, and readers then do not block a writer.
      RunSql(peer, "PRAGMA journal_mode=WAL");
    } else {
      ServerRecord record;
      const char* shared = std::getenv(kPeersVariable);
      const fs::path file = shared != nullptr ? fs::path(shared) / (KindKey(kind) + ".peer") : fs::path();
      // A recorded server is used only if its process is still the same one. A stale or unreadable
      // record leads to a server of this process's own instead of an error.
      if (shared == nullptr || !ServerRecord::Load(file, kind, record) || !SameProcess(record.server, record.serverStart)) {
        record = StartServer(kind, OwnDirectory(), ::getpid());
        // Only servers started here enter the list, so the destructor leaves shared ones running
        // for other programs.
        started_.push_back(record);
      }
      peer.user = kUser;
      peer.password = record.password;
      peer.database = kDatabase;
      peer.host = "127.0.0.1";
      peer.port = record.port;
      sockets_[kind] = record.socket;
    }
    // The data source is written before the peer enters the map, so a failure to write it leaves
    // no half-made peer that a later call would return.
    WriteOdbcIni(peer);
    return peers_.emplace(kind, peer).first->second;
  }

  // Throws std::out_of_range for a kind that Get has not prepared, and for SQLite, which has no
  // socket.
  std::string Socket(DatabaseKind kind) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sockets_.at(kind);
  }

  std::string OdbcDir() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    PrepareOdbc();
    return odbcDir_.string();
  }

  // A data source for a server of the caller's own.
  void AddDataSource(const DatabasePeer& peer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    PrepareOdbc();
    WriteOdbcIni(peer);
  }

 private:
  PeerSet() : owner_(::getpid()) {}

  ~PeerSet() {
    // A forked child that exits normally must not stop its parent's servers.
    if (::getpid() != owner_) return;
    // The servers stop before the directories go, since their data may lie in them.
    for (const ServerRecord& record : started_) record.Stop();
    std::error_code ec;
    if (!ownDir_.empty()) fs::remove_all(ownDir_, ec);
    if (!odbcDir_.empty()) fs::remove_all(odbcDir_, ec);
  }

  // The directory of this process's own files: under the fixture's
  // directory (the build tree) when there is one, else a temporary one.
  // Directories of processes that died are removed first.
  fs::path Base() {
    // Sweeping happens here because each directory of this process's own is made through Base, so
    // what killed runs left behind goes at the next run.
    const char* shared = std::getenv(kPeersVariable);
    const fs::path base = shared != nullptr ? fs::path(shared) : fs::temp_directory_path();
    fs::create_directories(base);
    SweepLeftovers(base, "quorvel-process-");
    return base;
  }

  fs::path OwnDirectory() {
    if (ownDir_.empty()) {
      ownDir_ = Base() / ("quorvel-process-" + std::to_string(::getpid()) + "-servers");
      fs::create_directories(ownDir_);
      // Others may read and enter, because under root the PostgreSQL server runs as another user
      // and must get through to its data directory.
      fs::permissions(ownDir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    return ownDir_;
  }

  void PrepareOdbc() {
    // A set path marks the work as done, so callers may call this as often as they like.
    if (!odbcDir_.empty()) return;
    odbcDir_ = Base() / ("quorvel-process-" + std::to_string(::getpid()) + "-odbc");
    // A dead process may have had this process's pid. The sweep keeps such a directory, since the
    // pid is now alive, so its old contents are removed here.
    fs::remove_all(odbcDir_);
    fs::create_directories(odbcDir_);
    const std::string drivers = kOdbcDrivers;
    // The section names are what WriteOdbcIni refers to in its Driver lines; a name changed in one
    // place must change in the other.
    WriteFile(odbcDir_ / "odbcinst.ini",
              "[ODBC]\nTrace=No\n\n"
              "[Quorvel SQLite]\nDriver=" + drivers + "/libsqlite3odbc.so\n\n"
              "[Quorvel PostgreSQL]\nDriver=" + drivers + "/psqlodbcw.so\n\n"
              "[Quorvel MariaDB]\nDriver=" + drivers + "/libmaodbc.so\n");
    WriteFile(odbcDir_ / "odbc.ini", "");
    ::setenv("ODBCSYSINI", odbcDir_.c_str(), 1);
    ::setenv("ODBCINI", (odbcDir_ / "odbc.ini").c_str(), 1);
    // As the server's ODBC data sources do: the SQLite driver loads and
    // unloads the installer library around each connection, and its ini
    // cache would be lost memory at each unload.
    static void* const installer = ::dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_LOCAL);
    static_cast<void>(installer);
  }

  // Adds one section to the text kept in memory and writes the whole text out again, so earlier
  // data sources stay. User and password are not in it, so whoever connects must supply them.
  void WriteOdbcIni(const DatabasePeer& peer) {
    std::string& ini = odbcIni_;
    ini += "[" + peer.dsn + "]\n";
    switch (peer.kind) {
      case DatabaseKind::kSqlite:
        ini += "Driver=Quorvel SQLite\nDatabase=" + peer.database + "\nTimeout=10000\n";
        break;
      case DatabaseKind::kPostgres:
        ini += "Driver=Quorvel PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(peer.port) +
               "\nDatabase=" + peer.database + "\n";
        break;
      case DatabaseKind::kMariaDb:
        ini += "Driver=Quorvel MariaDB\nServer=127.0.0.1\nPort=" + std::to_string(peer.port) +
               "\nDatabase=" + peer.database + "\nCharset=utf8mb4\n";
        break;
    }
    ini += "\n";
    const fs::path file = odbcDir_ / "odbc.ini";
    // Written beside the real file and renamed over it, so an ODBC connection opened at that
    // moment in another thread never reads half a file.
    WriteFile(file.string() + ".new", ini);
    fs::rename(file.string() + ".new", file);
  }

  std::recursive_mutex mutex_;  // RunSql, called while starting a peer, takes it again
  pid_t owner_;
  fs::path ownDir_;
  fs::path odbcDir_;
  std::string odbcIni_;
  std::map<DatabaseKind, DatabasePeer> peers_;
  std::map<DatabaseKind, std::string> sockets_;
  std::vector<ServerRecord> started_;
};

}  // namespace

const DatabasePeer& DatabasePeerFor(DatabaseKind kind) { return PeerSet::Instance().Get(kind); }

std::vector<DatabaseKind> AllDatabaseKinds() {
  return {DatabaseKind::kSqlite, DatabaseKind::kPostgres, DatabaseKind::kMariaDb};
}

std::string DatabaseKindName(DatabaseKind kind) { return KindName(kind); }

std::string OdbcConfigurationDirectory() { return PeerSet::Instance().OdbcDir(); }

// The pid keeps processes apart and the counter the calls within one: "run" in process 4711 gives
// "run_4711_1", then "run_4711_2". The counter is atomic, so threads need no lock.
std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Runs the SQL through the database's own command-line client and gives its output, with columns
// parted by tabs and no headings for each kind. Throws with the SQL and the client's message when
// it fails.
std::string RunSql(const DatabasePeer& peer, const std::string& sql) {
  // The client's output goes to a file of its own, read back afterwards.
  const fs::path dir = OdbcConfigurationDirectory();
  const std::string log = (dir / ("sql-" + UniqueName("run") + ".out")).string();
  std::vector<std::string> args;
  std::vector<std::string> env;
  switch (peer.kind) {
    case DatabaseKind::kSqlite:
      // -bail stops at the first error, and the ".timeout" lets sqlite3 wait up to ten seconds for
      // a lock that another connection holds.
      args = {"/usr/bin/sqlite3", "-batch", "-bail", "-noheader", "-separator", "\t", "-cmd", ".timeout 10000",
              peer.database, sql};
      break;
    case DatabaseKind::kPostgres:
      // The host is a directory, so psql uses the Unix socket, where no password is asked. Only a
      // private server fills in peer.socket; for the others PeerSet knows the directory, provided
      // that Get has been called.
      args = {std::string(kPostgresBin) + "/psql", "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
              "-h", peer.socket.empty() ? PeerSet::Instance().Socket(peer.kind) : peer.socket, "-p",
              std::to_string(peer.port), "-U", peer.user,
              "-d", peer.database, "-c", sql};
      break;
    case DatabaseKind::kMariaDb:
      args = {"/usr/bin/mariadb", "--no-defaults", "-N", "-B", "--socket=" + PeerSet::Instance().Socket(peer.kind),
              "-u", peer.user, "-D", peer.database, "-e", sql};
      // Passed in the environment because a password among the arguments would show in the process
      // list.
      env = {"MYSQL_PWD=" + peer.password};
      break;
  }
  std::string output;
  try {
    output = RunToEnd(args, log, {}, env);
  } catch (const std::runtime_error& error) {
    std::error_code ec;
    // The exception text already contains the client's output, so the log can go before the error
    // is passed on.
    fs::remove(log, ec);
    throw std::runtime_error(peer.name + " refused: " + sql + "\n" + error.what());
  }
  std::error_code ec;
  fs::remove(log, ec);
  return output;
}

struct PrivatePostgres::Server {
  fs::path base;
  ServerRecord record;
  // The processes stopped by Freeze, the postmaster first; empty whenever the server is running
  // normally.
  std::vector<pid_t> frozen;
};

PrivatePostgres::PrivatePostgres() : server_(std::make_unique<Server>()) {
  // Lies inside the ODBC directory, so it is removed with that directory at exit at the latest.
  // Asking for the path also creates the PeerSet that AddDataSource needs below.
  server_->base = fs::path(OdbcConfigurationDirectory()) / UniqueName("private");
  fs::create_directories(server_->base);
  fs::permissions(server_->base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  server_->record = StartPostgres(server_->base, ::getpid());
  peer_.kind = DatabaseKind::kPostgres;
  peer_.name = KindName(DatabaseKind::kPostgres);
  // A name of its own, so that it neither hides the shared "quorvel_postgres" nor clashes with a
  // second private server in the same process.
  peer_.dsn = UniqueName("quorvel_private");
  peer_.user = kUser;
  peer_.password = server_->record.password;
  peer_.database = kDatabase;
  peer_.host = "127.0.0.1";
  peer_.port = server_->record.port;
  // Filled in so that RunSql reaches this server and not the shared one of the same kind.
  peer_.socket = server_->record.socket;
  PeerSet::Instance().AddDataSource(peer_);
}

PrivatePostgres::~PrivatePostgres() {
  // A frozen server would not act on its stop signal, and the stop would run into the 20 second
  // limit and end in SIGKILL.
  Thaw();
  server_->record.Stop();
  std::error_code ec;
  fs::remove_all(server_->base, ec);
}

// Ends only the processes. The data, the socket directory and the record remain, which is what
// lets Start bring the same database back.
void PrivatePostgres::Stop() {
  Thaw();
  const ServerRecord& r = server_->record;
  StopGuarded(r.server, r.serverStart, r.guard, r.guardStart, r.stopSignal);
}

void PrivatePostgres::Start() {
  ServerRecord& r = server_->record;
  const fs::path log = fs::path(r.directory) / "server.log";
  // Takes the old port again, because the data source and the peer already name it; unlike the
  // first start, no other port is tried. The data directory from before the stop is used as it is.
  const Launched launched =
      LaunchGuarded(PostgresArguments(r, r.port), log.string(), r.directory, PostgresAccount(), r.stopSignal,
                    ::getpid(), {});
  r.server = launched.server;
  r.guard = launched.guard;
  r.serverStart = ProcessStart(launched.server);
  r.guardStart = ProcessStart(launched.guard);
  // The wait also ends when the server has died, so its process is looked at once more to tell the
  // two outcomes apart.
  if (!WaitUntil([&] { return ProcessStart(r.server) < 0 || PostgresServes(r, r.port); }, kStartSeconds * 1000) ||
      ProcessStart(r.server) < 0)
    throw std::runtime_error("PostgreSQL did not start again on port " + std::to_string(r.port) + "; its log " +
                             log.string() + ":\n" + ReadFile(log));
}

void PrivatePostgres::Freeze() {
  // The postmaster first, so that it starts no process meanwhile; then
  // every process below it.
  const pid_t postmaster = server_->record.server;
  // If the postmaster cannot be stopped, nothing is recorded and no other process is touched.
  if (::kill(postmaster, SIGSTOP) != 0) return;
  server_->frozen = {postmaster};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    // Entries of /proc that are not processes, such as "meminfo", give 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    // After the name come the state and the parent's pid: "4712 (postgres) S 4711 ..." is taken
    // when the postmaster is 4711. Only processes that were really stopped are recorded for Thaw.
    if (fields >> state >> parent && parent == postmaster && ::kill(pid, SIGSTOP) == 0)
      server_->frozen.push_back(pid);
  }
}

// Does nothing when no process is frozen, so Stop and the destructor can call it without asking
// first.
void PrivatePostgres::Thaw() {
  for (const pid_t pid : server_->frozen) ::kill(pid, SIGCONT);
  server_->frozen.clear();
}

// `owner` is the process whose end shuts the servers down. It may differ from the caller, which
// can exit right after this while the servers go on.
void StartDatabasePeers(const std::string& directory, const std::vector<std::string>& kinds, pid_t owner) {
  // Servers recorded here by an earlier run are stopped first: their data directories have the
  // same paths and are about to be deleted.
  StopDatabasePeers(directory);
  fs::create_directories(directory);
  fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  // The servers start side by side.
  std::vector<std::future<ServerRecord>> starting;
  for (const std::string& key : kinds) {
    const DatabaseKind kind = KindOfKey(key);
    // The guards outlive these threads, because LaunchGuarded asks for no death signal for the
    // guard itself. The values are captured by copy, as each thread needs its own.
    starting.push_back(std::async(std::launch::async, [=] { return StartServer(kind, directory, owner); }));
  }
  std::vector<ServerRecord> started;
  std::string failures;
  for (auto& start : starting) {
    // Every result is collected even after a failure, so that servers which did start are known
    // and can be stopped.
    try {
      started.push_back(start.get());
    } catch (const std::exception& error) {
      failures += std::string(error.what()) + "\n";
    }
  }
  // All or nothing: one failure stops the others as well, and the exception carries the messages
  // of all that failed.
  if (!failures.empty()) {
    for (const ServerRecord& record : started) record.Stop();
    throw std::runtime_error(failures);
  }
  // Records appear only after each server has become ready, so a program that finds one need not
  // wait for start-up.
  for (const ServerRecord& record : started)
    record.Save(fs::path(directory) / (KindKey(record.kind) + ".peer"));
}

// May be called from another process than the starter, and again when nothing runs: without a
// readable record it only removes the file, and a missing file is no error.
void StopDatabasePeers(const std::string& directory) {
  for (const DatabaseKind kind : {DatabaseKind::kPostgres, DatabaseKind::kMariaDb}) {
    const fs::path file = fs::path(directory) / (KindKey(kind) + ".peer");
    ServerRecord record;
    if (ServerRecord::Load(file, kind, record)) record.Stop();
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace quorvel::test
