// The file and directory actions on the local disk: what they read from
// the application file, ranges, writes with their rules, information
// arrays, deletes with wildcards, listings, directory creation and
// removal, and every refusal (switches, wildcards, paths leaving the
// application's directory).
#include "support/action_kinds.h"
#include "zaf/actions/service/file_action.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_peer.h"
#include "service_harness.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/ftp_file_client.h"
#include "zaf/actions/service/service_errors.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::servicetest {
namespace {

namespace fs = std::filesystem;
using actions::DirectoryAction;
using actions::FileAction;

// Builds a ReadFile element. An empty range leaves the Range element out entirely, while Variable
// is written even when its name is empty. The extra text goes in verbatim before the closing tag,
// and nothing is escaped, so arguments must hold no XML markup characters except in extra.
std::string ReadElement(const std::string& name, const std::string& range = "", const std::string& variable = "v",
                        const std::string& extra = "") {
  return "<ReadFile><Name>" + name + "</Name>" + (range.empty() ? "" : "<Range>" + range + "</Range>") +
         "<Variable>" + variable + "</Variable>" + extra + "</ReadFile>";
}

// The attributes text is pasted directly after the rule's closing quote, so it has to start with a
// blank, as in " CreateParentDirs=...".
std::string WriteElement(const std::string& name, const std::string& data, const std::string& rule,
                         const std::string& attributes = "") {
  return "<WriteFile FileExistsRule=\"" + rule + "\"" + attributes + "><Name>" + name + "</Name><Data>" + data +
         "</Data></WriteFile>";
}

// Loads nine actions from one application file and inspects the parsed specifications; none of
// them is run.
TEST(FileActionReader, ElementsOperationsAndEquality) {
  ActionFile file{test::ActionKinds()};
  ASSERT_EQ(LoadFile(file, MakeFile({
                               {"FileAction", ReadElement("a.txt", "", "v"), ""},
                               {"FileAction", ReadElement("a.txt", "%0.$", "v"), ""},
                               {"FileAction", ReadElement("a.txt", "", "w"), ""},
                               {"FileAction", ReadElement("a.txt", "", "v", "<InfoOnly>TRUE</InfoOnly>"), ""},
                               {"FileAction", WriteElement("b.txt", "x", "error", " CreateParentDirs=\"True\""), ""},
                               {"FileAction", WriteElement("b.txt", "x", "APPEND"), ""},
                               {"FileAction",
                                "<Protocol>ftpsi</Protocol><Connection><Host>h</Host><Port>990</Port>"
                                "<Authentication><UserName>u</UserName><Password>p</Password></Authentication>"
                                "</Connection><DeleteFile AllowWildcards=\"true\" ErrorNotExits=\"TRUE\">"
                                "<Name>*.tmp</Name></DeleteFile>",
                                ""},
                               {"DirectoryAction",
                                "<ListDirectory Recursively=\"true\" FileInfo=\"true\"><Path>d</Path>"
                                "<SortRule>size</SortRule><Variable>files</Variable></ListDirectory>",
                                ""},
                               {"DirectoryAction",
                                "<DeleteDirectory ForceNotEmpty=\"true\" ErrorNotExits=\"true\"><Path>d</Path>"
                                "</DeleteDirectory>",
                                ""},
                           })),
            0);
  // Positions count from 1 in the order of the list above. The cast yields null when the action at
  // that position is of the other kind.
  auto fileAt = [&](int n) { return dynamic_cast<const FileAction::Specification*>(ActionOf(file, n)); };
  auto directoryAt = [&](int n) { return dynamic_cast<const DirectoryAction::Specification*>(ActionOf(file, n)); };
  ASSERT_NE(fileAt(1), nullptr);
  EXPECT_EQ(fileAt(1)->operation, 'r');
  EXPECT_STREQ(fileAt(1)->content.GetTextEx(), "%0.$") << "no Range reads the whole file";
  EXPECT_EQ(fileAt(1)->GetTypeCode(), kTypeFile);
  // The first action has no Range and the second spells out "%0.$". They are equal because the
  // default is stored in content at load time.
  EXPECT_TRUE(fileAt(1)->Equals(*fileAt(2)));
  EXPECT_FALSE(fileAt(1)->Equals(*fileAt(3))) << "another Variable";
  // InfoOnly is still a ReadFile element, but it turns the operation from 'r' into 'i'.
  EXPECT_EQ(fileAt(4)->operation, 'i');
  // The rules were written "error" and "APPEND", so the match ignores case.
  EXPECT_EQ(fileAt(5)->operation, 'e');
  EXPECT_TRUE(fileAt(5)->createParentDirs);
  EXPECT_EQ(fileAt(6)->operation, 'a');
  const auto* remote = fileAt(7);
  EXPECT_EQ(remote->protocol, actions::kFtpsImplicit);
  EXPECT_EQ(remote->operation, 'd');
  // The application file spells the attribute ErrorNotExits, while the member is errorNotExists.
  // Existing files depend on the spelling in the markup.
  EXPECT_TRUE(remote->allowWildcards && remote->errorNotExists);
  EXPECT_STREQ(remote->server.host.GetTextEx(), "h");
  EXPECT_STREQ(remote->server.password.GetTextEx(), "p");
  // Compared on the action with a server, a wildcard name and both delete flags set, so the clone
  // has more than default values to carry over.
  EXPECT_TRUE(remote->Clone()->Equals(*remote));

  const auto* list = directoryAt(8);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTypeCode(), kTypeDirectory);
  EXPECT_EQ(list->sortRule, DirectoryAction::kSortSize);
  // An exact comparison, so the flags for hidden files and for directories only must stay clear
  // when their attributes are absent.
  EXPECT_EQ(list->listFlags, (FileAction::kRecursively | FileAction::kFileInfo));
  EXPECT_EQ(directoryAt(9)->deleteFlags, (FileAction::kForceNotEmpty | FileAction::kErrorNotExists));
  EXPECT_FALSE(list->Equals(*directoryAt(9)));

  // Files that must not load.
  for (const std::string& content : {
           // In order: an unknown rule, an empty rule, a Name with no operation element around it,
           // and an Authentication marked Encrypted whose UserName is the plain text "u".
           WriteElement("b.txt", "x", "Replace"),
           WriteElement("b.txt", "x", ""),
           std::string("<Name>a</Name>"),
           std::string("<Protocol>FTP</Protocol><Connection><Authentication Encrypted=\"True\"><UserName>u"
                       "</UserName></Authentication></Connection>") + ReadElement("a"),
       }) {
    // Each case loads into a fresh ActionFile, so a failed load leaves nothing behind for the next
    // one.
    ActionFile broken{test::ActionKinds()};
    EXPECT_NE(LoadFile(broken, MakeFile({{"FileAction", content, ""}})), 0) << content;
  }
  ActionFile noDirectoryOperation{test::ActionKinds()};
  EXPECT_NE(LoadFile(noDirectoryOperation, MakeFile({{"DirectoryAction", "<Path>d</Path>", ""}})), 0);
}

TEST(LocalPathHelpers, RootPrefixAndSplit) {
  struct Case {
    const char* path;
    char separator;
    size_t root;
    const char* directory;
    const char* name;
  };
  // The root prefix keeps its separator when it is the whole directory: "D:\b.txt" has a root of 3
  // and splits into "D:\" and "b.txt". Below the root the separator is dropped, so "D:\a\b.txt"
  // gives "D:\a". A path without a separator has root 0 and an empty directory.
  const Case cases[] = {
      {"D:\\a\\b.txt", '\\', 3, "D:\\a", "b.txt"}, {"D:\\b.txt", '\\', 3, "D:\\", "b.txt"},
      {"\\\\server", '\\', 2, "\\\\", "server"},   {"/a/b", '/', 1, "/a", "b"},
      {"/b", '/', 1, "/", "b"},                     {"b", '/', 0, "", "b"},
      {"", '/', 0, "", ""},
  };
  for (const Case& c : cases) {
    ZoText directory, name;
    EXPECT_EQ(actions::RootPrefixLength(ZoText(c.path), c.separator), c.root) << c.path;
    actions::SplitPath(ZoText(c.path), c.separator, directory, name);
    EXPECT_STREQ(directory.GetTextEx(), c.directory) << c.path;
    EXPECT_STREQ(name.GetTextEx(), c.name) << c.path;
  }
}

// A failed action's codes: the client's and the action's with the path;
// the runner records the failed result's code no second time.
std::vector<int> Failure(std::initializer_list<int> codes) { return std::vector<int>(codes); }

// Gives each test an application directory inside a temporary one. The level between root_ and
// app_ lets tests put files next to the application, where its actions must not reach.
class LocalFiles : public ServiceTest {
 protected:
  LocalFiles() {
    // Canonical, because the tests compare paths reported by the actions with paths built by At().
    // A temporary directory reached through a symbolic link would otherwise make the two differ.
    root_ = fs::canonical(dir_.path()).string();
    app_ = root_ + "/app";
    fs::create_directories(app_);
    application_.SetSystem("absolutePathPrefix", app_.c_str());
    // Writing and deleting are switched on for the tests here. The read switch is left as it is,
    // though the reading tests need it to allow reads.
    application_.SetSystem("fileWriteSwitch", "on");
    application_.SetSystem("fileDeleteSwitch", "on");
  }

  // Expects a path without a leading slash and gives the absolute form that the actions report.
  std::string At(const std::string& relative) const { return app_ + "/" + relative; }

  // Holds the temporary directory for the life of the fixture; root_ and app_ are plain text
  // pointing into it.
  test::TempDir dir_;
  std::string root_;
  std::string app_;
};

TEST_F(LocalFiles, ReadsRanges) {
  test::WriteFile(At("ten.txt"), "0123456789");
  test::WriteFile(At("two.txt"), "ab");
  // The length is passed explicitly because building the string from the literal alone would stop
  // at the first zero byte.
  test::WriteFile(At("binary.dat"), std::string("a\0b\0c", 5));
  struct Case {
    const char* file;
    const char* range;
    std::string expected;
  };
  // "%5.3" starts at offset 5 and takes three bytes, "567"; "%5.10" is cut at the end of the file,
  // "56789". "%$.-4" takes the last four bytes, or the whole of a shorter file, so "ab" stays
  // "ab". A start past the end, or text without a percent sign, gives an empty value and no error.
  // In "x%2.$" the text before the percent sign is skipped.
  const Case cases[] = {
      {"ten.txt", "", "0123456789"},   {"ten.txt", "%5.3", "567"},      {"ten.txt", "%5.10", "56789"},
      {"ten.txt", "%$.-4", "6789"},     {"two.txt", "%$.-4", "ab"},       {"two.txt", "%3.$", ""},
      {"ten.txt", "%$.4", ""},          {"ten.txt", "abc", ""},          {"ten.txt", "%1000.10", ""},
      {"ten.txt", "x%2.$", "23456789"}, {"binary.dat", "", std::string("a\0b\0c", 5)},
  };
  for (const Case& c : cases) {
    // Tells a variable that was never set from one set to empty text. The cases that expect ""
    // therefore also prove that the variable exists.
    std::string value = "unset";
    Run({{"FileAction", ReadElement(c.file, c.range), ""}}, [&](ServiceRequest& request) {
      ZoText text;
      // Copies by size, so the zero bytes in binary.dat survive the way out of the request.
      if (ReadVariableText(&request, ZoText("v"), ZoText("request"), text) == 0)
        value.assign(text.GetTextEx(), text.GetSize());
    });
    EXPECT_TRUE(ErrorCodes().empty()) << c.range;
    EXPECT_EQ(value, c.expected) << c.file << " " << c.range;
  }

  // Without a Variable the file is still read and its errors reported.
  Run({{"FileAction", ReadElement("missing.txt", "", ""), ""}});
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileRead}));
  // The detail is the resolved absolute path, not the name as written in the element.
  EXPECT_EQ(Detail(actions::kErrFileRead), At("missing.txt"));
}

TEST_F(LocalFiles, WritesAppendsAndRefusesByRule) {
  std::string named;
  // Both actions run in one request and in order: the first creates a, b and c along with the
  // file, and the second relies on that when it appends.
  Run({{"FileAction",
        "<WriteFile FileExistsRule=\"Overwrite\" CreateParentDirs=\"true\"><Name>a/b/c/x.txt</Name>"
        "<Data>first</Data><FilenameVariable>where</FilenameVariable></WriteFile>",
        "<@VAR where>"},
       {"FileAction", WriteElement("a/b/c/x.txt", "+more", "Append"), ""}},
      [&](ServiceRequest& request) {
        ZoText text;
        // Variables belong to the request, so they are read inside the callback and copied into
        // plain strings for the checks after the run.
        ReadVariableText(&request, ZoText("where"), ZoText("request"), text);
        named = text.GetTextEx();
      });
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(test::ReadFile(At("a/b/c/x.txt")), "first+more");
  EXPECT_EQ(named, At("a/b/c/x.txt")) << "the resolved path";

  Run({{"FileAction", WriteElement("a/b/c/x.txt", "gone", "Error"), ""}});
  // The client's code comes first and the action's second; Failure lists them in that order
  // throughout.
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrFileExists, actions::kErrFileWrite}));
  EXPECT_EQ(test::ReadFile(At("a/b/c/x.txt")), "first+more") << "a refused write changes nothing";

  Run({{"FileAction", WriteElement("a/b/c/x.txt", "new", "Overwrite"), ""}});
  EXPECT_EQ(test::ReadFile(At("a/b/c/x.txt")), "new") << "overwrite truncates";

  Run({{"FileAction", WriteElement("a/b", "x", "Overwrite"), ""}});
  // The path exists, but Overwrite does not replace a directory, and the client reports it as no
  // such file.
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileWrite})) << "a directory";

  Run({{"FileAction", WriteElement("none/x.txt", "x", "Overwrite"), ""}});
  // A missing parent is reported as a failed open, which keeps it distinct from the directory case
  // above.
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrFileOpen, actions::kErrFileWrite}))
      << "without CreateParentDirs the parent must exist";
}

TEST_F(LocalFiles, StoresInformationArrays) {
  test::WriteFile(At("info.txt"), "12345");
  // Reduces the timestamp to the year, so its length can be checked without knowing when the file
  // was written.
  application_.SetSystem("timestampFormat", "%Y");
  std::vector<std::vector<std::string>> found, missing;
  Run({{"FileAction", ReadElement("info.txt", "", "found", "<InfoOnly>true</InfoOnly>"), ""},
       {"FileAction", ReadElement("nothing.txt", "", "missing", "<InfoOnly>true</InfoOnly>"), ""}},
      [&](ServiceRequest& request) {
        found = ArrayCells(request, "found");
        missing = ArrayCells(request, "missing");
      });
  EXPECT_TRUE(ErrorCodes().empty());
  // Row 0 holds the headings and row 1 the file, so one file makes two rows.
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[1].size(), 5u);
  EXPECT_EQ(found[1][0], At("info.txt"));
  EXPECT_EQ(found[1][1], "F");
  EXPECT_EQ(found[1][2], "5");
  EXPECT_EQ(found[1][3].size(), 4u) << "the year, in the timestamp format";
  EXPECT_EQ(found[1][4], "0");
  // Asking for information on a missing file is no error, unlike reading its contents. The array
  // is then a single row with no cells, not even headings.
  ASSERT_EQ(missing.size(), 1u) << "a missing file gives an empty array";
  EXPECT_TRUE(missing[0].empty());
}

TEST_F(LocalFiles, DeletesWithWildcardsAndCounts) {
  // This directory's name matches *.tmp on purpose: the wildcard delete below has to pass over it.
  fs::create_directories(At("d/sub.tmp"));
  for (const char* name : {"a.tmp", "b.tmp", "keep.txt"}) test::WriteFile(At(std::string("d/") + name), "x");
  Run({{"FileAction", "<DeleteFile><Name>d/*.tmp</Name></DeleteFile>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrWildcardNotAllowed, actions::kErrFileDelete}));
  // The refusal comes before the matching files are touched.
  EXPECT_TRUE(fs::exists(At("d/a.tmp")));

  std::string affected;
  Run({{"FileAction", "<DeleteFile AllowWildcards=\"true\"><Name>d/*.tmp</Name></DeleteFile>", "<@NUMAFFECTED>"}},
      [&](ServiceRequest& request) { affected = std::to_string(request.Actions().GetRowsAffected()); });
  EXPECT_TRUE(ErrorCodes().empty());
  // Three entries match the pattern, but the directory is neither removed nor counted, which
  // leaves 2.
  EXPECT_EQ(affected, "2");
  EXPECT_FALSE(fs::exists(At("d/a.tmp")) || fs::exists(At("d/b.tmp")));
  EXPECT_TRUE(fs::exists(At("d/keep.txt")) && fs::is_directory(At("d/sub.tmp"))) << "directories stay";

  // By default a missing file is a success with a count of 0; ErrorNotExits turns the same delete
  // into an error.
  Run({{"FileAction", "<DeleteFile><Name>d/missing.txt</Name></DeleteFile>", ""}},
      [&](ServiceRequest& request) { affected = std::to_string(request.Actions().GetRowsAffected()); });
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(affected, "0");
  Run({{"FileAction", "<DeleteFile ErrorNotExits=\"true\"><Name>d/missing.txt</Name></DeleteFile>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrFileDelete}));
  // Wildcards are allowed here and d/keep.txt would match, yet the action is refused because the
  // star stands in the directory part.
  Run({{"FileAction", "<DeleteFile AllowWildcards=\"true\"><Name>*/keep.txt</Name></DeleteFile>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrWildcardNotAllowed, actions::kErrFileDelete}))
      << "wildcards only in the last component";
}

TEST_F(LocalFiles, PathsStayInsideTheApplication) {
  test::WriteFile(root_ + "/outside.txt", "secret");
  fs::create_symlink(root_ + "/outside.txt", At("link.txt"));
  fs::create_symlink(root_, At("linkdir"));
  // Two of these paths leave the application by spelling, through a parent step and an absolute
  // path. The other two look local and leave through links, so comparing the text of the path is
  // not enough; links must be resolved first.
  const std::string cases[] = {"../outside.txt", root_ + "/outside.txt", "link.txt", "linkdir/outside.txt"};
  for (const std::string& path : cases) {
    Run({{"FileAction", ReadElement(path), ""}});
    // A single code, not the usual pair of client and action codes. The same holds for the write
    // and the delete below.
    EXPECT_EQ(ErrorCodes(), std::vector<int>{actions::kErrFilePermission}) << path;
    Run({{"FileAction", WriteElement(path, "x", "Overwrite"), ""}});
    EXPECT_EQ(ErrorCodes(), std::vector<int>{actions::kErrFilePermission}) << path;
    Run({{"FileAction", "<DeleteFile><Name>" + path + "</Name></DeleteFile>", ""}});
    EXPECT_EQ(ErrorCodes(), std::vector<int>{actions::kErrFilePermission}) << path;
  }
  EXPECT_EQ(test::ReadFile(root_ + "/outside.txt"), "secret");

  // A forced delete removes links inside the tree as links.
  fs::create_directories(At("tree/inner"));
  // The link leads above the application. A recursive delete that followed it would remove
  // outside.txt and the application directory itself.
  fs::create_symlink(root_, At("tree/inner/up"));
  Run({{"DirectoryAction", "<DeleteDirectory ForceNotEmpty=\"true\"><Path>tree</Path></DeleteDirectory>", ""}});
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_FALSE(fs::exists(At("tree")));
  EXPECT_EQ(test::ReadFile(root_ + "/outside.txt"), "secret");

  // An empty name has its own error; it is not taken to mean the application directory.
  Run({{"FileAction", ReadElement(""), ""}});
  EXPECT_EQ(ErrorCodes(), std::vector<int>{actions::kErrNoFileName});
}

TEST_F(LocalFiles, FeatureSwitchesRefuse) {
  test::WriteFile(At("s.txt"), "x");
  struct Case {
    const char* switchName;
    std::string element;
    const char* detail;
  };
  // The first case would fail with a file-exists error if the rule were looked at, so the lone
  // feature code shows that the switch is checked earlier. The third shows that asking for
  // information counts as reading.
  const Case cases[] = {
      {"fileWriteSwitch", WriteElement("s.txt", "y", "Error"), "File Write feature is not available"},
      {"fileWriteSwitch", WriteElement("s.txt", "y", "Append"), "File Write feature is not available"},
      {"fileReadSwitch", ReadElement("s.txt", "", "v", "<InfoOnly>true</InfoOnly>"),
       "File Read feature is not available"},
      {"fileDeleteSwitch", "<DeleteFile><Name>s.txt</Name></DeleteFile>", "File Delete feature is not available"},
  };
  for (const Case& c : cases) {
    application_.SetSystem(c.switchName, "off");
    Run({{"FileAction", c.element, ""}});
    EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrFeatureDisabled}) << c.element;
    EXPECT_EQ(Detail(kErrFeatureDisabled), c.detail);
    // Switched back on so that the next case meets just its own switch.
    application_.SetSystem(c.switchName, "on");
  }
  // Creating a directory is governed by the write switch; there is no separate one in play.
  application_.SetSystem("fileWriteSwitch", "off");
  Run({{"DirectoryAction", "<CreateDirectory><Path>made</Path></CreateDirectory>", ""}});
  EXPECT_EQ(ErrorCodes(), std::vector<int>{kErrFeatureDisabled});
  EXPECT_FALSE(fs::exists(At("made")));
  EXPECT_EQ(test::ReadFile(At("s.txt")), "x");
}

TEST_F(LocalFiles, ConcurrentWritesAndReadsSeeWholeFiles) {
  // The two versions differ in letter and in length, so a cut or mixed read equals neither.
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  const std::string path = At("shared.txt");
  // Written before the threads start, so that the first reader already finds a whole version.
  test::WriteFile(path, a);
  // Clients driven directly from several threads: every read sees one
  // whole version, never a truncated or mixed file.
  std::vector<std::thread> threads;
  // Atomic because two reader threads may count at the same time. The result is checked once,
  // after the joins.
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference and stays alive until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // A new client for each operation, with no request. The threads share no client object, so
        // whole reads cannot depend on state kept inside one.
        FileAction::LocalFileClient client(ZoText(path.c_str()), nullptr);
        if (t % 2 == 0) {
          // Writers are threads 0 and 2, so the choice follows i alone: a on even rounds, b on odd
          // ones. Each writer keeps switching between the short and the long version.
          const std::string& data = (i + t) % 2 == 0 ? a : b;
          client.WriteFile(ZoText(data.c_str()), 'w', false);
        } else {
          ZoText content;
          client.ReadFile(ZoText("%0.$"), content);
          const std::string seen(content.GetTextEx(), content.GetSize());
          if (seen != a && seen != b) ++torn;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(LocalFiles, DirectoriesListCreateAndDelete) {
  Run({{"DirectoryAction", "<CreateDirectory><Path>t/a</Path></CreateDirectory>", ""}});
  // Fails because t does not exist yet and CreateParentDirs is not given.
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrCreateDirectory}));
  Run({{"DirectoryAction", "<CreateDirectory CreateParentDirs=\"true\"><Path>t/a</Path></CreateDirectory>", ""}});
  EXPECT_TRUE(ErrorCodes().empty());
  ASSERT_TRUE(fs::is_directory(At("t/a")));
  test::WriteFile(At("t/a/x"), "xyz");
  test::WriteFile(At("t/b"), "1");
  test::WriteFile(At("t/.hidden"), "1");

  std::vector<std::vector<std::string>> flat, deep, info, dirs;
  Run({{"DirectoryAction", "<ListDirectory><Path>t/</Path><Variable>flat</Variable></ListDirectory>", ""},
       {"DirectoryAction",
        "<ListDirectory Recursively=\"true\" HiddenFiles=\"true\"><Path>t</Path><Variable>deep</Variable>"
        "</ListDirectory>",
        ""},
       {"DirectoryAction",
        "<ListDirectory FileInfo=\"true\"><Path>t/a</Path><SortRule>Size</SortRule><Variable>info</Variable>"
        "</ListDirectory>",
        ""},
       {"DirectoryAction",
        "<ListDirectory DirOnly=\"true\" Recursively=\"true\"><Path>t</Path><Variable>dirs</Variable>"
        "</ListDirectory>",
        ""}},
      [&](ServiceRequest& request) {
        flat = ArrayCells(request, "flat");
        deep = ArrayCells(request, "deep");
        info = ArrayCells(request, "info");
        dirs = ArrayCells(request, "dirs");
      });
  EXPECT_TRUE(ErrorCodes().empty());
  const std::string t = At("t");
  // The path was given as "t/", yet the entries carry one slash, and .hidden is left out without
  // HiddenFiles.
  EXPECT_EQ(flat, (std::vector<std::vector<std::string>>{{"Name"}, {t + "/a"}, {t + "/b"}}));
  // A directory's own entries come first, sorted by name, and the contents of subdirectories
  // follow: t/a/x stands after t/b.
  EXPECT_EQ(deep, (std::vector<std::vector<std::string>>{
                      {"Name"}, {t + "/.hidden"}, {t + "/a"}, {t + "/b"}, {t + "/a/x"}}));
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], (std::vector<std::string>{"Name", "Type", "Size", "Info"}));
  EXPECT_EQ(info[1][0], t + "/a/x");
  EXPECT_EQ(info[1][1], "F");
  EXPECT_EQ(info[1][2], "3");
  // DirOnly drops the files, so the recursion into t/a adds nothing.
  EXPECT_EQ(dirs, (std::vector<std::vector<std::string>>{{"Name"}, {t + "/a"}}));

  // A missing path still leaves the array, with its one empty cell.
  std::vector<std::vector<std::string>> none;
  // At this point t/b is a file, not a directory, and listing it fails.
  Run({{"DirectoryAction", "<ListDirectory><Path>t/b</Path><Variable>none</Variable></ListDirectory>", ""}},
      [&](ServiceRequest& request) { none = ArrayCells(request, "none"); });
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrListDirectory}));
  EXPECT_EQ(Detail(actions::kErrListDirectory), t + "/b");
  // A failed listing leaves two rows of one empty cell each, unlike the single cell-less row of a
  // missing file's information.
  EXPECT_EQ(none, (std::vector<std::vector<std::string>>{{""}, {""}}));

  Run({{"DirectoryAction", "<DeleteDirectory><Path>t</Path></DeleteDirectory>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrDirectoryNotRemoved, actions::kErrDeleteDirectory}));
  EXPECT_TRUE(fs::exists(At("t/a/x"))) << "a directory that is not empty stays without ForceNotEmpty";

  // Starts at -1 so that a callback that never ran cannot pass for a count.
  int affected = -1;
  Run({{"DirectoryAction", "<DeleteDirectory ForceNotEmpty=\"true\"><Path>t</Path></DeleteDirectory>", ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_TRUE(ErrorCodes().empty());
  // The whole tree counts as one, although t also held a, a/x, b and the hidden file.
  EXPECT_EQ(affected, 1);
  EXPECT_FALSE(fs::exists(At("t")));

  Run({{"DirectoryAction", "<DeleteDirectory><Path>t</Path></DeleteDirectory>", ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  EXPECT_TRUE(ErrorCodes().empty());
  EXPECT_EQ(affected, 0);
  Run({{"DirectoryAction", "<DeleteDirectory ErrorNotExits=\"true\"><Path>t</Path></DeleteDirectory>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({kErrNoSuchFile, actions::kErrDeleteDirectory}));

  fs::create_directories(At("w/one"));
  fs::create_directories(At("w/two"));
  Run({{"DirectoryAction", "<DeleteDirectory><Path>w/*</Path></DeleteDirectory>", ""}});
  EXPECT_EQ(ErrorCodes(), Failure({actions::kErrWildcardNotAllowed, actions::kErrDeleteDirectory}));
  Run({{"DirectoryAction", "<DeleteDirectory AllowWildcards=\"true\"><Path>w/*</Path></DeleteDirectory>", ""}},
      [&](ServiceRequest& request) { affected = request.Actions().GetRowsAffected(); });
  // Each matching directory counts once, and w itself stays.
  EXPECT_EQ(affected, 2);
  EXPECT_TRUE(fs::is_empty(At("w")));
}

TEST(FtpClients, PathsUrlsAndCommandArguments) {
  using Ftps = FileAction::FtpsFileClient;
  using Plain = FileAction::FTPFileClient;
  actions::FileServer server;
  // Backslashes become slashes and the path is made absolute; an empty path becomes the root.
  EXPECT_STREQ(Plain(ZoText("dir\\sub\\f.txt"), server, nullptr).GetPath().GetTextEx(), "/dir/sub/f.txt");
  EXPECT_STREQ(Plain(ZoText(""), server, nullptr).GetPath().GetTextEx(), "/");

  server.host = "h";
  server.port = "990";
  // The first argument selects explicit TLS. False means implicit TLS, which shows in the ftps
  // scheme.
  Ftps implicit(false, ZoText("/pub"), server, nullptr);
  EXPECT_EQ(implicit.GetBaseUrl(), "ftps://h:990");
  // Cleared before the next client is built, so that its base URL has no colon and port.
  server.port.Clear();
  // Explicit TLS starts on an ordinary FTP connection and is negotiated there, hence the plain ftp
  // scheme.
  Ftps explicitTls(true, ZoText("/pub"), server, nullptr);
  EXPECT_EQ(explicitTls.GetBaseUrl(), "ftp://h");
  // Absolute on the server, each segment percent-encoded.
  EXPECT_EQ(explicitTls.UrlOf(ZoText("/pub"), true), "ftp://h/%2Fpub/");
  // The first slash of a URL merely separates host and path. The server's root needs an encoded
  // slash of its own, so "/" becomes "/%2F".
  EXPECT_EQ(explicitTls.UrlOf(ZoText("/"), true), "ftp://h/%2F");
  // False marks a file, so no slash is added at the end. Unencoded, "#" would begin a fragment and
  // "?" a query, and the name would be cut short.
  EXPECT_EQ(explicitTls.UrlOf(ZoText("/a b/c#1?.txt"), false), "ftp://h/%2Fa%20b/c%231%3F.txt");

  EXPECT_TRUE(FileAction::BaseFtpFileClient::Sendable(ZoText("/a b/c.txt")));
  // FTP commands end at a line break, so the second text would reach the server as two commands,
  // the other being DELE b.
  for (const std::string& bad : {std::string("a\r"), std::string("a\nDELE b"), std::string("a\0b", 3)}) {
    ZoText text;
    // Appended with its size, since the zero byte would end a C string early.
    text.Append(bad.data(), bad.size());
    EXPECT_FALSE(FileAction::BaseFtpFileClient::Sendable(text));
  }
}

// An FTP server that answers SIZE for a folder too (4096, its size on
// disk), as some do: SIZE tells no files apart there, so a listing by name
// tries every entry as a folder first and asks sizes of files only.
TEST_F(LocalFiles, AListingOnAServerThatSizesFoldersStillTellsThemApart) {
  application_.SetSystem("timestampFormat", "%Y-%m-%d %H:%M:%S");
  email::test::ScriptedPeer peer([](email::test::PeerConnection& c) {
    const std::vector<std::string> folders = {"/", "/d", "/d/sub"};
    // The listening data socket. PASV opens it and NLST uses it up, so it must outlive a single
    // pass of the loop.
    std::unique_ptr<quorvel::test::LoopbackSocket> data;
    c.Send("220 ready\r\n");
    for (;;) {
      const std::string line = c.ReadLine();
      // An empty line ends the conversation; it also guards the removal of the two line-end bytes
      // below.
      if (line.empty()) return;
      const std::string command = line.substr(0, line.size() - 2);
      const size_t blank = command.find(' ');
      const std::string verb = command.substr(0, blank);
      const std::string argument = blank == std::string::npos ? "" : command.substr(blank + 1);
      // An exact match on absolute paths, so a client that sent relative names would get 550 from
      // CWD.
      const bool folder = std::find(folders.begin(), folders.end(), argument) != folders.end();
      if (verb == "USER") {
        c.Send("331 password\r\n");
      } else if (verb == "PASS") {
        c.Send("230 in\r\n");
      } else if (verb == "PWD") {
        c.Send("257 \"/\"\r\n");
      } else if (verb == "CWD") {
        c.Send(folder ? "250 changed\r\n" : "550 no folder\r\n");
      } else if (verb == "TYPE") {
        c.Send("200 type\r\n");
      } else if (verb == "PASV") {
        data = std::make_unique<quorvel::test::LoopbackSocket>(1);
        // PASV gives the port as two bytes, high then low: port 50000 is sent as 195,80, since 195
        // * 256 + 80 = 50000.
        c.Send("227 Passive (127,0,0,1," + std::to_string(data->port() >> 8) + "," +
               std::to_string(data->port() & 0xFF) + ")\r\n");
      } else if (verb == "NLST" && data != nullptr) {
        c.Send("150 here\r\n");
        const int fd = ::accept(data->fd(), nullptr, nullptr);
        // Bare names, which the client has to join to /d itself. The listing of /d/sub is empty,
        // which ends the recursion.
        const std::string names = argument == "/d" ? "sub\r\nf.txt\r\n" : "";
        if (fd >= 0) {
          // MSG_NOSIGNAL turns a connection closed early by the client into a failed send; the
          // signal would otherwise end the test process.
          if (!names.empty()) (void)::send(fd, names.data(), names.size(), MSG_NOSIGNAL);
          ::close(fd);
        }
        // Each listing needs a PASV of its own; a second NLST without one falls through to the 502
        // reply.
        data.reset();
        c.Send("226 sent\r\n");
      } else if (verb == "SIZE") {
        c.Send(folder ? "213 4096\r\n" : argument == "/d/f.txt" ? "213 3\r\n" : "550 none\r\n");
      } else if (verb == "MDTM") {
        // Folders have a modification time here as well, so neither SIZE nor MDTM tells them from
        // files; CWD does.
        c.Send(folder || argument == "/d/f.txt" ? "213 20240102030405\r\n" : "550 none\r\n");
      } else if (verb == "QUIT") {
        c.Send("221 bye\r\n");
        return;
      } else {
        // Machine listings (MLSD) end up here too, which leaves the client to list by name.
        c.Send("502 not here\r\n");
      }
    }
  });
  std::vector<std::vector<std::string>> listed;
  Run({{"DirectoryAction",
        std::string("<Protocol>FTP</Protocol><Connection><Host>127.0.0.1</Host><Port>") + peer.port() +
            "</Port><Authentication><UserName>u</UserName><Password>p</Password></Authentication></Connection>"
            "<ListDirectory FileInfo=\"true\" Recursively=\"true\"><Path>/d</Path><Variable>l</Variable>"
            "</ListDirectory>",
        ""}},
      [&](ServiceRequest& request) { listed = ArrayCells(request, "l"); });
  EXPECT_TRUE(ErrorCodes().empty());
  // The folder's row has size 0 and no time although the server would answer 4096 and a date. The
  // file's row has both, with the time put into timestampFormat.
  EXPECT_EQ(listed, (std::vector<std::vector<std::string>>{{"Name", "Type", "Size", "Info"},
                                                           {"/d/sub", "D", "0", ""},
                                                           {"/d/f.txt", "F", "3", "2024-01-02 03:04:05"}}))
      << peer.Received();
}

TEST_F(LocalFiles, MachineListingLines) {
  application_.SetSystem("timestampFormat", "%Y-%m-%d %H:%M:%S");
  struct Case {
    const char* line;
    bool listed;
    const char* path;
    char type;
    int32_t size;
    const char* info;
  };
  // Facts end at the first blank and the rest is the name, so "odd;name" and "sub dir" stay whole.
  // Fact names match in any case. A relative name is joined to /pub/, an absolute one is kept. The
  // modify time 20240102030405 becomes 2024-01-02 03:04:05, a missing one leaves info empty, and a
  // link is listed as 'D'. The entries for the directory itself and its parent are not listed.
  const Case cases[] = {
      {"type=file;size=120;modify=20240102030405; a.txt", true, "/pub/a.txt", 'F', 120, "2024-01-02 03:04:05"},
      {"Type=dir;Modify=20231231235959; sub dir", true, "/pub/sub dir", 'D', 0, "2023-12-31 23:59:59"},
      {"type=file;size=1; odd;name", true, "/pub/odd;name", 'F', 1, ""},
      {"type=OS.unix=slink:/x; /abs/link", true, "/abs/link", 'D', 0, ""},
      {"type=cdir; .", false, "", 'U', 0, ""},
      {"type=pdir; ..", false, "", 'U', 0, ""},
  };
  for (const Case& c : cases) {
    // The read of a missing file serves just to get a request for the parser, which takes the
    // timestamp format through it. The read's own error is not checked.
    Run({{"FileAction", ReadElement("none.txt"), ""}}, [&](ServiceRequest& request) {
      FileAction::DirectoryEntry entry;
      EXPECT_EQ(FileAction::BaseFtpFileClient::ParseMachineEntry(&request, ZoText(c.line), ZoText("/pub/"), entry),
                c.listed)
          << c.line;
      // For a line that is not listed the return value is the whole result; the entry is not
      // examined.
      if (!c.listed) return;
      EXPECT_STREQ(entry.path.GetTextEx(), c.path) << c.line;
      EXPECT_EQ(entry.type, c.type) << c.line;
      EXPECT_EQ(entry.size, c.size) << c.line;
      EXPECT_STREQ(entry.info.GetTextEx(), c.info) << c.line;
    });
  }
}

}  // namespace
}  // namespace quorvel::zaf::servicetest
