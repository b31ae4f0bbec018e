// The file and directory actions against vsftpd, over plain FTP, FTP with
// explicit TLS and FTP over implicit TLS: ranges read, writes by rule,
// information arrays, wildcard deletes with counts, listings, directories
// made with parents and removed with force, and the refusals (command
// injection, logins, ports, certificates).
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ftp_peers.h"
#include "service_harness.h"
#include "support/file_text.h"
#include "support/loopback.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

namespace fs = std::filesystem;

// The runner records the failed result's code no second time.
std::vector<int> Failure(std::initializer_list<int> codes) { return std::vector<int>(codes); }

// One server per mode, indexed by the value of FtpMode, which must stay within 0 to 2. Tests of a
// mode share the server and its disk, so files left by one test are still there for the next; that
// is why they use different names.
VsftpdPeer* gPeers[3] = {};

class FtpFiles : public ServiceTest, public ::testing::WithParamInterface<FtpMode> {
 protected:
  // Runs once after the last test of the suite. The loop variable is a reference, so the slot
  // itself becomes null and the constructor would start a new server if the suite ran again.
  static void TearDownTestSuite() {
    for (VsftpdPeer*& peer : gPeers) {
      delete peer;
      peer = nullptr;
    }
  }

  // Runs before each test. Writing and deleting are switched on here, so the refusals tested below
  // have other causes than the switches.
  FtpFiles() {
    application_.SetSystem("fileWriteSwitch", "on");
    application_.SetSystem("fileDeleteSwitch", "on");
    // This format gives ten characters, as in 2026-01-31, which StoresInformationArrays checks by
    // length.
    application_.SetSystem("timestampFormat", "%Y-%m-%d");
    // Each mode's server starts when a test first needs it.
    VsftpdPeer*& peer = gPeers[static_cast<int>(GetParam())];
    // The slot is filled before Start() is called, and later tests of the same mode find it set
    // and skip both steps.
    if (peer == nullptr) {
      peer = new VsftpdPeer(GetParam());
      peer->Start();
    }
    // The TLS modes accept the server because its test authority is named here.
    // VerifiesTheServersCertificate replaces the value to make the same server fail.
    if (GetParam() != FtpMode::kPlain) application_.fetchHost.authorities = Peer().AuthorityFile();
  }

  // Depends on the constructor having filled the slot for this mode.
  VsftpdPeer& Peer() const { return *gPeers[static_cast<int>(GetParam())]; }

  // Each mode works in a directory of its own under /pub.
  std::string Remote(const std::string& relative) const {
    return std::string("/pub/") + VsftpdPeer::Name(GetParam()) + "/" + relative;
  }
  // The leading slash is cut off because joining a std::filesystem path with an absolute one
  // discards the left side: the result would be /pub/... on this machine and not a path below the
  // server's root.
  fs::path Local(const std::string& relative) const { return Peer().Root() / Remote(relative).substr(1); }

  // An empty port stands for the port of this mode's server. User and password enter the XML
  // unescaped, which lets a test pass character references such as &#13; through them.
  std::string Connection(const std::string& user = "anonymous", const std::string& password = "guest@example.org",
                         const std::string& port = "") const {
    const char* protocol = GetParam() == FtpMode::kPlain         ? "FTP"
                           : GetParam() == FtpMode::kExplicitTls ? "FTPSE"
                                                                 : "FTPSI";
    return std::string("<Protocol>") + protocol + "</Protocol><Connection><Host>127.0.0.1</Host><Port>" +
           (port.empty() ? Peer().Port() : port) + "</Port><Authentication><UserName>" + user +
           "</UserName><Password>" + password + "</Password></Authentication></Connection>";
  }

  // The content goes to the variable v, where ReadText() and the array checks look for it. The
  // extra text lands inside ReadFile, for options such as InfoOnly.
  std::string Read(const std::string& path, const std::string& range = "", const std::string& extra = "") const {
    return Connection() + "<ReadFile><Name>" + path + "</Name>" + (range.empty() ? "" : "<Range>" + range + "</Range>") +
           "<Variable>v</Variable>" + extra + "</ReadFile>";
  }
  // Attributes are appended directly after a closing quote, so the caller's text must begin with a
  // space.
  std::string Write(const std::string& path, const std::string& data, const std::string& rule,
                    const std::string& attributes = "") const {
    return Connection() + "<WriteFile FileExistsRule=\"" + rule + "\"" + attributes + "><Name>" + path +
           "</Name><Data>" + data + "</Data></WriteFile>";
  }

  // The value starts as "unset" and keeps it when the variable cannot be read, so a failed read
  // differs from an empty file. Assigning by length keeps zero bytes in binary content.
  std::string ReadText(const std::string& element) {
    std::string value = "unset";
    Run({{"FileAction", element, ""}}, [&](ServiceRequest& request) {
      ZoText text;
      if (ReadVariableText(&request, ZoText("v"), ZoText("request"), text) == 0)
        value.assign(text.GetTextEx(), text.GetSize());
    });
    return value;
  }

  // Files put on the server's disk directly.
  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories(Local(relative).parent_path());
    quorvel::test::WriteFile(Local(relative), content);
    // The file was created by the test process, so it is handed to the server after writing.
    // Folders and links made without Put() need this call separately.
    Peer().GiveToServer();
  }
};

TEST_P(FtpFiles, WritesAppendsRefusesAndReadsRanges) {
  // Both actions run in one request and in order: the first makes a and b on the way, the second
  // appends to the file just written.
  Run({{"FileAction", Write(Remote("a/b/x.txt"), "first", "Overwrite", " CreateParentDirs=\"true\""), ""},
       {"FileAction", Write(Remote("a/b/x.txt"), "+more", "Append"), ""}});
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(quorvel::test::ReadFile(Local("a/b/x.txt")), "first+more");

  EXPECT_EQ(ReadText(Read(Remote("a/b/x.txt"))), "first+more");
  EXPECT_TRUE(ErrorCodes().empty());
  // The range counts from 0 and gives a start and a length: position 2 of "first+more" is r, and
  // three characters make "rst".
  EXPECT_EQ(ReadText(Read(Remote("a/b/x.txt"), "%2.3")), "rst");
  // Here the start is the end of the file and the length is negative, so the range reaches back
  // over the last four characters.
  EXPECT_EQ(ReadText(Read(Remote("a\\b\\x.txt"), "%$.-4")), "more") << "native separators";

  // The rule "Error" refuses an existing file. The specific cause is recorded first, the general
  // write error second.
  Run({{"FileAction", Write(Remote("a/b/x.txt"), "gone", "Error"), ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrFileExists, actions::kErrFileWrite}));
  EXPECT_EQ(quorvel::test::ReadFile(Local("a/b/x.txt")), "first+more") << "a refused write changes nothing";

  Run({{"FileAction", Write(Remote("a/b/x.txt"), "new", "Overwrite"), ""}});
  EXPECT_EQ(quorvel::test::ReadFile(Local("a/b/x.txt")), "new");
  Run({{"FileAction", Write(Remote("none/x.txt"), "x", "Overwrite"), ""}});
  EXPECT_TRUE(HasError(actions::kErrFileServerTransfer) && HasError(actions::kErrFileWrite))
      << "without CreateParentDirs the parent must exist";

  // The length 5 is passed because a plain literal would end at its first zero byte. The read must
  // return all five bytes.
  Put("bin.dat", std::string("a\0b\0c", 5));
  EXPECT_EQ(ReadText(Read(Remote("bin.dat"))), std::string("a\0b\0c", 5));
  EXPECT_EQ(ReadText(Read(Remote("missing.txt"))), "unset");
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileRead}));
  EXPECT_EQ(ReadText(Read(Remote("a"))), "unset");
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileRead})) << "a directory";
}

TEST_P(FtpFiles, StoresInformationArrays) {
  Put("info/f.txt", "12345");
  std::vector<std::vector<std::string>> file, directory, missing;
  // Three separate requests, each copying its array in the callback before the next one runs.
  Run({{"FileAction", Read(Remote("info/f.txt"), "", "<InfoOnly>true</InfoOnly>"), ""}},
      [&](ServiceRequest& request) { file = ArrayCells(request, "v"); });
  Run({{"FileAction", Read(Remote("info"), "", "<InfoOnly>true</InfoOnly>"), ""}},
      [&](ServiceRequest& request) { directory = ArrayCells(request, "v"); });
  Run({{"FileAction", Read(Remote("info/none.txt"), "", "<InfoOnly>true</InfoOnly>"), ""}},
      [&](ServiceRequest& request) { missing = ArrayCells(request, "v"); });
  // Looks at the last request, so asking for information about a missing file is no error, unlike
  // reading it.
  EXPECT_TRUE(ErrorCodes().empty());
  ASSERT_EQ(file.size(), 2u);
  // Row 0 holds the column names and row 1 the file. Asserted because the checks below index into
  // the row.
  ASSERT_EQ(file[1].size(), 5u);
  EXPECT_EQ(file[1][0], Remote("info/f.txt"));
  EXPECT_EQ(file[1][1], "F");
  EXPECT_EQ(file[1][2], "5");
  EXPECT_EQ(file[1][3].size(), 10u) << "the date, in the timestamp format: " << file[1][3];
  ASSERT_EQ(directory.size(), 2u);
  EXPECT_EQ(directory[1][1], "D");
  ASSERT_EQ(missing.size(), 1u) << "a missing file gives an empty array";
}

TEST_P(FtpFiles, DeletesWithWildcardsAndCounts) {
  Put("d/a.tmp", "x");
  Put("d/b.tmp", "x");
  Put("d/keep.txt", "x");
  // A folder whose name matches *.tmp, to show that a wildcard delete passes over folders.
  fs::create_directories(Local("d/sub.tmp"));
  Peer().GiveToServer();

  // Without AllowWildcards the pattern is refused as a whole, and a.tmp, which it matches, stays.
  Run({{"FileAction", Connection() + "<DeleteFile><Name>" + Remote("d/*.tmp") + "</Name></DeleteFile>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrWildcardNotAllowed, actions::kErrFileDelete}));
  EXPECT_TRUE(fs::exists(Local("d/a.tmp")));
  Run({{"FileAction",
        Connection() + "<DeleteFile AllowWildcards=\"true\"><Name>" + Remote("d*/x.tmp") + "</Name></DeleteFile>",
        ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrWildcardNotAllowed, actions::kErrFileDelete}))
      << "wildcards only in the last component";

  // Starts at -1, a count that no delete gives, so a callback that did not run cannot look like a
  // result of 0.
  int affected = -1;
  Run({{"FileAction",
        Connection() + "<DeleteFile AllowWildcards=\"true\"><Name>" + Remote("d/*.tmp") + "</Name></DeleteFile>",
        ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_TRUE(ErrorCodes().empty());
  // Three names match, but sub.tmp is a folder and is neither deleted nor counted.
  EXPECT_EQ(affected, 2);
  EXPECT_FALSE(fs::exists(Local("d/a.tmp")) || fs::exists(Local("d/b.tmp")));
  EXPECT_TRUE(fs::exists(Local("d/keep.txt")) && fs::is_directory(Local("d/sub.tmp"))) << "directories stay";

  Run({{"FileAction", Connection() + "<DeleteFile><Name>" + Remote("d/keep.txt") + "</Name></DeleteFile>", ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_EQ(affected, 1);
  // Deleting the same file again gives no error and a count of 0. The next request adds
  // ErrorNotExits, which turns the same situation into kErrNoSuchFile.
  Run({{"FileAction", Connection() + "<DeleteFile><Name>" + Remote("d/keep.txt") + "</Name></DeleteFile>", ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(affected, 0);
  Run({{"FileAction",
        Connection() + "<DeleteFile ErrorNotExits=\"true\"><Name>" + Remote("d/keep.txt") + "</Name></DeleteFile>",
        ""}});
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileDelete}));
}

TEST_P(FtpFiles, DirectoriesListCreateAndDelete) {
  const std::string t = Remote("t");
  auto directory = [&](const std::string& element) { return Connection() + element; };
  // The folder t does not exist yet, so making t/a fails until CreateParentDirs is given.
  Run({{"DirectoryAction", directory("<CreateDirectory><Path>" + t + "/a</Path></CreateDirectory>"), ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrCreateDirectory}));
  Run({{"DirectoryAction",
        directory("<CreateDirectory CreateParentDirs=\"true\"><Path>" + t + "/a</Path></CreateDirectory>"), ""}});
  EXPECT_TRUE(ErrorCodes().empty());
  ASSERT_TRUE(fs::is_directory(Local("t/a")));
  Put("t/a/x", "xyz");
  Put("t/b", "1");

  std::vector<std::vector<std::string>> flat, deep, info, dirs;
  // Four listings of the same tree in one request, each with its own variable so that none
  // overwrites another. The tree is t/a, t/a/x with 3 bytes, and t/b.
  Run({{"DirectoryAction", directory("<ListDirectory><Path>" + t + "</Path><Variable>flat</Variable></ListDirectory>"),
        ""},
       {"DirectoryAction",
        directory("<ListDirectory Recursively=\"true\"><Path>" + t + "</Path><Variable>deep</Variable></ListDirectory>"),
        ""},
       {"DirectoryAction",
        directory("<ListDirectory FileInfo=\"true\"><Path>" + t + "/a</Path><Variable>info</Variable></ListDirectory>"),
        ""},
       {"DirectoryAction",
        directory("<ListDirectory DirOnly=\"true\" Recursively=\"true\"><Path>" + t +
                  "</Path><Variable>dirs</Variable></ListDirectory>"),
        ""}},
      [&](ServiceRequest& request) {
        flat = ArrayCells(request, "flat");
        deep = ArrayCells(request, "deep");
        info = ArrayCells(request, "info");
        dirs = ArrayCells(request, "dirs");
      });
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(flat, (std::vector<std::vector<std::string>>{{"Name"}, {t + "/a"}, {t + "/b"}}));
  // Also fixes the order: the entries of t come first, then the content of a.
  EXPECT_EQ(deep, (std::vector<std::vector<std::string>>{{"Name"}, {t + "/a"}, {t + "/b"}, {t + "/a/x"}}));
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], (std::vector<std::string>{"Name", "Type", "Size", "Info"}));
  EXPECT_EQ(info[1][0], t + "/a/x");
  EXPECT_EQ(info[1][1], "F");
  EXPECT_EQ(info[1][2], "3");
  EXPECT_EQ(dirs, (std::vector<std::vector<std::string>>{{"Name"}, {t + "/a"}}));

  std::vector<std::vector<std::string>> none;
  // A path that leads to a file cannot be listed and is reported as not found.
  Run({{"DirectoryAction", directory("<ListDirectory><Path>" + t + "/b</Path><Variable>none</Variable></ListDirectory>"),
        ""}},
      [&](ServiceRequest& request) { none = ArrayCells(request, "none"); });
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrListDirectory}));
  EXPECT_EQ(none, (std::vector<std::vector<std::string>>{{""}, {""}}));

  Run({{"DirectoryAction", directory("<DeleteDirectory><Path>" + t + "</Path></DeleteDirectory>"), ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrFilePermission, actions::kErrDeleteDirectory}));
  EXPECT_TRUE(fs::exists(Local("t/a/x"))) << "a directory that is not empty stays without ForceNotEmpty";

  int affected = -1;
  Run({{"DirectoryAction", directory("<DeleteDirectory ForceNotEmpty=\"true\"><Path>" + t + "</Path></DeleteDirectory>"),
        ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_TRUE(ErrorCodes().empty());
  // The forced delete removed a folder and two files below t, but the count is 1, for the
  // directory named in the action.
  EXPECT_EQ(affected, 1);
  EXPECT_FALSE(fs::exists(Local("t")));
  Run({{"DirectoryAction", directory("<DeleteDirectory ErrorNotExits=\"true\"><Path>" + t + "</Path></DeleteDirectory>"),
        ""}});
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrDeleteDirectory}));
}

// A listing by name of more entries than the client sends one command at a
// time: every file with its size and time, folders, links to a file and to
// a folder (listed as what they lead to) and a link that leads nowhere (a
// file without size or time), also below the folders.
TEST_P(FtpFiles, ListsManyEntriesWithTheirKindsSizesAndTimes) {
  // Replaces the date-only format of the fixture, so that times are compared to the second.
  application_.SetSystem("timestampFormat", "%Y-%m-%d %H:%M:%S");
  const std::string t = Remote("many");
  using Rows = std::vector<std::vector<std::string>>;
  Rows files;
  // Builds the expected text in UTC. The result of gmtime is a shared buffer, used up here before
  // another call can overwrite it.
  auto stamp = [](std::time_t when) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&when));
    return std::string(text);
  };
  // The time is set after the content, since writing would change it again. ASSERT_EQ needs a
  // function without a return value, and on failure it leaves just this lambda.
  auto put = [&](const std::string& relative, size_t size, std::time_t when) {
    Put("many/" + relative, std::string(size, 'x'));
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(Local("many/" + relative).c_str(), times), 0);
  };
  // Neighbouring files differ in size and time, so an answer matched to the wrong name shows up.
  // Sizes repeat after 53 files, as with f7 and f60, which both have 7 bytes, but their times
  // still differ: the step of 3671 seconds moves hour, minute and second.
  for (int i = 0; i < 150; ++i) {
    const std::time_t when = 1700000000 + i * 3671;
    put("f" + std::to_string(i) + ".txt", static_cast<size_t>(i % 53), when);
    files.push_back({t + "/f" + std::to_string(i) + ".txt", "F", std::to_string(i % 53), stamp(when)});
  }
  put("d1/inner.txt", 5, 1600000000);
  fs::create_directories(Local("many/d2"));
  // The targets are relative, so they resolve from the directory of the link, whatever the server
  // takes as its root.
  fs::create_symlink("f7.txt", Local("many/lf"));
  fs::create_symlink("d1", Local("many/ld"));
  fs::create_symlink("nowhere", Local("many/dangling"));
  // Needed again because d2 and the links were made after the last Put().
  Peer().GiveToServer();

  const std::string inner = stamp(1600000000);
  Rows all = files;
  // A link takes on the kind of its target: ld is a folder, and inner.txt is listed a second time
  // below it; lf has the 7 bytes and the time of f7.txt. Folders and the dangling link have size 0
  // and no time.
  all.insert(all.end(), {{t + "/d1", "D", "0", ""},
                         {t + "/d2", "D", "0", ""},
                         {t + "/ld", "D", "0", ""},
                         {t + "/lf", "F", "7", files[7][3]},
                         {t + "/dangling", "F", "0", ""},
                         {t + "/d1/inner.txt", "F", "5", inner},
                         {t + "/ld/inner.txt", "F", "5", inner}});
  // Written in sorted order already, because this list is compared as it stands.
  const Rows folders = {{t + "/d1", "D", "0", ""}, {t + "/d2", "D", "0", ""}, {t + "/ld", "D", "0", ""}};

  Rows listed, dirs;
  Run({{"DirectoryAction",
        Connection() + "<ListDirectory FileInfo=\"true\" Recursively=\"true\"><Path>" + t +
            "</Path><Variable>all</Variable></ListDirectory>",
        ""},
       {"DirectoryAction",
        Connection() + "<ListDirectory FileInfo=\"true\" DirOnly=\"true\" Recursively=\"true\"><Path>" + t +
            "</Path><Variable>dirs</Variable></ListDirectory>",
        ""}},
      [&](ServiceRequest& request) {
        listed = ArrayCells(request, "all");
        dirs = ArrayCells(request, "dirs");
      });
  EXPECT_TRUE(ErrorCodes().empty());
  // The names row is checked and removed before sorting, or it would end up somewhere among the
  // entries.
  for (Rows* rows : {&listed, &dirs}) {
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front(), (std::vector<std::string>{"Name", "Type", "Size", "Info"}));
    rows->erase(rows->begin());
    std::sort(rows->begin(), rows->end());
  }
  // The order of the listing is not part of this test, so both sides are sorted by row.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(listed, all);
  EXPECT_EQ(dirs, folders);
}

TEST_P(FtpFiles, RefusesInjectionBadLoginsAndPorts) {
  Put("keep.txt", "x");
  // A line break in a path would end the command and start another.
  Run({{"FileAction", Connection() + "<DeleteFile><Name>" + Remote("x&#13;&#10;DELE ") + Remote("keep.txt") +
                          "</Name></DeleteFile>",
        ""}});
  // The references &#13;&#10; become CR and LF when the XML is parsed. The path is refused at the
  // point of sending, so the second command never reaches the server and keep.txt survives.
  EXPECT_TRUE(HasError(actions::kErrFileServerSend));
  EXPECT_TRUE(HasError(actions::kErrFileDelete));
  EXPECT_TRUE(fs::exists(Local("keep.txt")));
  // A lone line feed is refused as well, and the file keeps its content.
  Run({{"FileAction", Write(Remote("keep.txt&#10;"), "y", "Overwrite"), ""}});
  EXPECT_TRUE(HasError(actions::kErrFileServerSend));
  EXPECT_EQ(quorvel::test::ReadFile(Local("keep.txt")), "x");

  // Only anonymous users may log in here.
  const std::string as = std::string("<ReadFile><Name>") + Remote("keep.txt") + "</Name><Variable>v</Variable></ReadFile>";
  Run({{"FileAction", Connection("bob", "secret") + as, ""}});
  // Plain FTP has a code for a failed login, while both TLS modes report kErrFtps. The connection
  // check further down splits in the same way.
  EXPECT_TRUE(HasError(GetParam() == FtpMode::kPlain ? actions::kErrFileServerLogin : actions::kErrFtps));
  EXPECT_FALSE(Mentions("secret")) << "the password is never shown";
  // The user name is sent in a command too, so a line break in it must be refused like one in a
  // path.
  Run({{"FileAction", Connection("anonymous&#13;&#10;DELE /pub/keep.txt", "x") + as, ""}});
  EXPECT_TRUE(HasError(actions::kErrFileServerSend));
  EXPECT_TRUE(fs::exists(Local("keep.txt")));

  // Must outlive the request below, which connects to its port and expects a refusal.
  quorvel::test::RefusingPort refusing;
  Run({{"FileAction", Connection("anonymous", "x", std::to_string(refusing.port())) + as, ""}});
  EXPECT_TRUE(HasError(GetParam() == FtpMode::kPlain ? actions::kErrFileServerConnect : actions::kErrFtps));
  if (GetParam() == FtpMode::kPlain) {
    // 70000 does not fit a 16-bit port number. It is reported as a connect error, with a text of
    // its own that is compared word for word.
    Run({{"FileAction", Connection("anonymous", "x", "70000") + as, ""}});
    EXPECT_EQ(Detail(actions::kErrFileServerConnect), "FTP Port must be below 65535");
  }
}

TEST_P(FtpFiles, VerifiesTheServersCertificate) {
  // Plain FTP shows no certificate, so there is nothing to verify.
  if (GetParam() == FtpMode::kPlain) GTEST_SKIP() << "no TLS";
  Put("cert.txt", "x");
  // The system's authorities do not know the test authority.
  application_.fetchHost.authorities = "/etc/ssl/certs/ca-certificates.crt";
  // "unset" shows that no content was handed over from a server whose certificate failed.
  EXPECT_EQ(ReadText(Read(Remote("cert.txt"))), "unset");
  EXPECT_TRUE(HasError(actions::kErrFtps));
  Run({{"FileAction", Write(Remote("cert.txt"), "y", "Overwrite"), ""}});
  EXPECT_TRUE(HasError(actions::kErrFtps));
  // The write must stop before the file is touched, so the "x" put there directly is still in
  // place.
  EXPECT_EQ(quorvel::test::ReadFile(Local("cert.txt")), "x");
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpFiles,
                         ::testing::Values(FtpMode::kPlain, FtpMode::kExplicitTls, FtpMode::kImplicitTls),
                         [](const ::testing::TestParamInfo<FtpMode>& info) {
                           // The mode's name becomes part of the test name. GoogleTest needs these
                           // names to be unique and made of letters, digits and underscores.
                           return std::string(VsftpdPeer::Name(info.param));
                         });

}  // namespace
}  // namespace quorvel::zaf::servicetest
