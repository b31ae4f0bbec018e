// The file operations on an FTP server, over the command channel that the
// plain and the TLS client provide: file tests by SIZE, directory tests by
// CWD, trees walked by machine (MLSD) or name (NLST) listings.
#include "zaf/actions/service/ftp_file_client.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "request/request.h"
#include "zaf/actions/service/file_errors.h"
#include "zaf/actions/service/service_support.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf::actions {

namespace {

constexpr char kSeparator = '/';
// How deep a tree walk goes; a server whose listings never end (a link to
// a parent listed as a directory) stops here instead of exhausting memory.
constexpr int kMaxDepth = 64;

// Makes a path absolute with forward slashes: "docs\a.txt" becomes "/docs/a.txt" and an empty path
// becomes "/".
ZoText NormalizedPath(const ZoText& path) {
  std::string text(path.GetTextEx(), path.GetSize());
  for (char& c : text) {
    if (c == '\\') c = kSeparator;
  }
  if (text.empty() || text[0] != kSeparator) text.insert(text.begin(), kSeparator);
  // Every byte is kept, a NUL too: the command check refuses such a path
  // instead of sending the name cut short.
  ZoText normalized;
  normalized.Append(text.data(), text.size());
  return normalized;
}

// Tells a listed path from a bare name. Servers answer NLST in either form, and callers join just
// the bare names to their directory.
bool HoldsSeparator(const ZoText& text) {
  return std::memchr(text.GetTextEx(), kSeparator, text.GetSize()) != nullptr;
}

// base + name, base ending in "/" when it is not empty.
ZoText Joined(const ZoText& directory, const ZoText& name) {
  ZoText path(directory);
  // An empty directory gets the separator as well: "" and "a" give "/a". With an empty name, "/x"
  // gives "/x/", the base that ListTree uses.
  if (path.GetSize() == 0 || path.GetTextEx()[path.GetSize() - 1] != kSeparator) path += "/";
  path += name;
  return path;
}

// The last component of a path names the directory itself or its parent.
bool NamesSelfOrParent(const ZoText& path) {
  // "/a/.." gives ".." and is matched, while "/a/..b" is not. Walks use this test to avoid
  // climbing out of the tree they were given.
  const std::string text(path.GetTextEx(), path.GetSize());
  const size_t slash = text.rfind(kSeparator);
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  return last == "." || last == "..";
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The reply text after its code and separator.
ZoText ReplyValue(const ZoText& reply) {
  if (reply.GetSize() <= 4) return ZoText();
  return ZoText(reply.GetTextEx() + 4, reply.GetSize() - 4);
}

// The size a SIZE reply gives, within the range of an entry's size.
int32_t ReplySize(const ZoText& reply) {
  // Sizes that do not fit are clamped, not wrapped: 3000000000 becomes 2147483647. Text without a
  // number gives 0.
  const long long value = std::strtoll(ReplyValue(reply).GetTextEx(), nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < 0 ? 0 : static_cast<int32_t>(value);
}

}  // namespace

FileAction::BaseFtpFileClient::BaseFtpFileClient(const ZoText& path, Request* request)
    : FileClient(NormalizedPath(path), request) {}

// Goes by the stored size and not by the terminator, so that a NUL inside the text is found.
bool FileAction::BaseFtpFileClient::Sendable(const ZoText& text) {
  const char* p = text.GetTextEx();
  for (size_t i = 0; i < text.GetSize(); ++i) {
    if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0') return false;
  }
  return true;
}

void FileAction::BaseFtpFileClient::RefuseUnsendable(const char* what) {
  ZoText detail;
  detail.Format("%s holds a line break or NUL character, which an FTP command cannot carry.", what);
  Record(kErrFileServerSend, detail.GetTextEx());
}

// Stays silent once the channel is broken, since Broken has already recorded the cause, and once
// the request is out of time. Callers can therefore record their general error without checking
// first.
void FileAction::BaseFtpFileClient::Record(int code, const char* detail) {
  if (fBroken || PastTimeLimit(fRequest)) return;
  ZoText answer;
  if (detail == nullptr && fLastAnswer.GetSize() != 0 &&
      (code == kErrFileServerLogin || code == kErrFileServerResponse || code == kErrFileServerTransfer)) {
    // The message names a likely cause; the answer names the real one (a
    // server that demands TLS refuses the log-in so, for one).
    ZoText line(fLastAnswer);
    line.TrimWhiteSpaces(true);
    answer.Format("The FTP server answered \"%s\".", line.GetTextEx());
    detail = answer.GetTextEx();
  }
  RecordError(fRequest, code, detail);
}

// Sends one command and returns the class of its reply. A broken channel, an argument that cannot
// be sent and a failed send all come back as '4', so callers just compare with the digit they
// need.
char FileAction::BaseFtpFileClient::Exchange(const char* verb, const ZoText* argument, ZoText* reply) {
  if (fBroken) return '4';
  ZoText command(verb);
  if (argument != nullptr) {
    if (!Sendable(*argument)) {
      RefuseUnsendable("A path");
      return '4';
    }
    command += " ";
    command += *argument;
  }
  command += "\r\n";
  if (!SendCommand(command)) return '4';
  return ReadReply(reply);
}

void FileAction::BaseFtpFileClient::ExchangeAll(std::vector<Exchanged>& batch) {
  for (Exchanged& exchanged : batch) {
    if (!ExchangeOne(exchanged)) return;
  }
}

// False means that the rest of the batch is pointless, not that this command failed. A refused
// command still returns true, with the refusal in its answer.
bool FileAction::BaseFtpFileClient::ExchangeOne(Exchanged& exchanged) {
  // Past the request's time every wait would end at once, each after a
  // try of its own.
  if (fBroken || PastTimeLimit(fRequest)) return false;
  ZoText command(exchanged.command);
  command += "\r\n";
  if (SendCommand(command)) exchanged.answer = ReadReply(&exchanged.reply);
  return true;
}

// Sends the same verb for many paths and returns results in the order of the paths. A path that
// cannot be sent keeps an empty command, by which GetEntriesInfo recognises it.
std::vector<FileAction::BaseFtpFileClient::Exchanged> FileAction::BaseFtpFileClient::ExchangeEach(
    const char* verb, const std::vector<const ZoText*>& paths) {
  std::vector<Exchanged> all(paths.size());
  std::vector<Exchanged> sendable;
  std::vector<size_t> at;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!Sendable(*paths[i])) {
      RefuseUnsendable("A path");
      continue;
    }
    Exchanged exchanged;
    exchanged.command = verb;
    exchanged.command += " ";
    exchanged.command += *paths[i];
    sendable.push_back(std::move(exchanged));
    at.push_back(i);
  }
  if (!sendable.empty() && !fBroken) ExchangeAll(sendable);
  // Puts the results back in their places: if the second of three paths was refused, at holds 0
  // and 2, and the second result sent lands at index 2.
  for (size_t i = 0; i < at.size(); ++i) all[at[i]] = std::move(sendable[i]);
  return all;
}

bool FileAction::BaseFtpFileClient::ChangeDirectory(const ZoText& path) {
  return Exchange("CWD", &path, nullptr) == '2';
}

bool FileAction::BaseFtpFileClient::GetWorkingDirectory(ZoText& out) {
  ZoText reply;
  if (Exchange("PWD", nullptr, &reply) != '2') return false;
  // A reply such as 257 "/home" is current gives /home, the text between the first two quotes.
  // Without a closing quote the directory counts as unknown.
  const std::string text(reply.GetTextEx(), reply.GetSize());
  const size_t open = text.find('"');
  const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return false;
  out = ZoText(text.data() + open + 1, close - open - 1);
  return true;
}

// Leaves size untouched on failure, so an entry keeps its initial 0.
bool FileAction::BaseFtpFileClient::GetSize(const ZoText& path, int32_t& size) {
  ZoText reply;
  if (Exchange("SIZE", &path, &reply) != '2') return false;
  size = ReplySize(reply);
  return true;
}

bool FileAction::BaseFtpFileClient::GetModificationTime(const ZoText& path, ZoText& out) {
  ZoText reply;
  out.Clear();
  if (Exchange("MDTM", &path, &reply) != '2') return false;
  FormatServerTime(fRequest, ReplyValue(reply), out);
  return true;
}

void FileAction::BaseFtpFileClient::FormatServerTime(Request* request, const ZoText& text, ZoText& out) {
  out.Clear();
  if (text.GetSize() == 0) return;
  std::tm time{};
  // Digits are read as year to second, and whatever follows them, such as a fraction, is ignored.
  // The time stays as the server gave it, with no zone conversion.
  if (strptime(text.GetTextEx(), "%Y%m%d%H%M%S", &time) == nullptr) return;
  FormatEntryTime(request, time, 254, out);
}

// Many servers refuse SIZE in text mode, hence the switch to binary and back. The answers to TYPE
// are ignored because the one to SIZE settles the question.
bool FileAction::BaseFtpFileClient::IsFile(const ZoText& path) {
  Exchange("TYPE I", nullptr, nullptr);
  const bool file = Exchange("SIZE", &path, nullptr) == '2';
  Exchange("TYPE A", nullptr, nullptr);
  return file;
}

// Tests by entering the directory, which moves the session. The starting directory must therefore
// be asked for before the first CWD, and it is remembered until the next Open. If the server did
// not tell it, the session stays in the tested directory.
bool FileAction::BaseFtpFileClient::IsDirectory(const ZoText& path) {
  if (fWorkingDirectoryKnown == Asked::kNotYet)
    fWorkingDirectoryKnown = GetWorkingDirectory(fWorkingDirectory) ? Asked::kYes : Asked::kNo;
  if (!ChangeDirectory(path)) return false;
  if (fWorkingDirectoryKnown == Asked::kYes) ChangeDirectory(fWorkingDirectory);
  return true;
}

// An existing directory counts as success. With parents, the walk goes up to the first one that
// exists and creates on the way back: for "/a/b/c" with just "/a" present, MKD is sent for "/a/b"
// and then for "/a/b/c".
bool FileAction::BaseFtpFileClient::MakeDirectory(const ZoText& path, bool withParents, int depth) {
  if (depth > kMaxDepth) return false;
  if (IsDirectory(path)) return true;
  if (withParents) {
    ZoText directory, name;
    SplitPath(path, kSeparator, directory, name);
    if (directory.GetSize() != 0 && !MakeDirectory(directory, true, depth + 1)) return false;
  }
  return Exchange("MKD", &path, nullptr) == '2';
}

// Empties the directory before removing it when recursive; otherwise the server decides whether
// RMD may succeed. The first failure ends the walk, and what was deleted until then stays deleted.
bool FileAction::BaseFtpFileClient::RemoveDirectory(const ZoText& path, bool recursive, int depth) {
  if (depth > kMaxDepth) return false;
  if (recursive) {
    std::vector<ZoText> names;
    // The result is ignored on purpose: some servers answer NLST on an empty directory with an
    // error, and RMD below gives the real outcome. The names are complete before any deletion
    // starts, so the listing does not change under the loop.
    ListNames(path, names, false);
    for (const ZoText& listed : names) {
      const ZoText name = HoldsSeparator(listed) ? listed : Joined(path, listed);
      // Never back up through the directory itself or its parent.
      if (NamesSelfOrParent(name)) continue;
      if (IsFile(name)) {
        if (Exchange("DELE", &name, nullptr) != '2') return false;
      } else if (!IsDirectory(name) || !RemoveDirectory(name, true, depth + 1)) {
        return false;
      }
    }
  }
  return Exchange("RMD", &path, nullptr) == '2';
}

// Whatever cannot be entered is reported as a file, even a path that does not exist. GetFileInfo
// therefore tests for existence before calling.
void FileAction::BaseFtpFileClient::GetEntryInfo(const ZoText& path, DirectoryEntry& entry, bool withInfo) {
  entry.path = path;
  if (IsDirectory(path)) {
    entry.type = 'D';
    return;
  }
  entry.type = 'F';
  if (!withInfo) return;
  GetSize(path, entry.size);
  GetModificationTime(path, entry.info);
}

// Asks once per session whether SIZE also succeeds for a directory. If it does, a successful SIZE
// proves nothing about the type, and ListTree must use the slower test.
bool FileAction::BaseFtpFileClient::SizesDirectories(const ZoText& directory) {
  if (fSizesDirectories == Asked::kNotYet)
    fSizesDirectories = Exchange("SIZE", &directory, nullptr) == '2' ? Asked::kYes : Asked::kNo;
  return fSizesDirectories == Asked::kYes;
}

// Uses SIZE as the type test for all entries in one batch, tries just the refused ones as
// directories, and then asks the times of the files in a second batch. Two files and one directory
// take three SIZE, one directory test and two MDTM commands. The vectors hold pointers into
// entries, which must not grow or shrink meanwhile.
void FileAction::BaseFtpFileClient::GetEntriesInfo(std::vector<DirectoryEntry>& entries, bool withInfo,
                                                   bool dirOnly) {
  std::vector<const ZoText*> paths;
  for (const DirectoryEntry& entry : entries) paths.push_back(&entry.path);
  const std::vector<Exchanged> sizes = ExchangeEach("SIZE", paths);
  std::vector<const ZoText*> files;
  std::vector<DirectoryEntry*> timed;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries not reached keep type 'U'.
    if (PastTimeLimit(fRequest)) return;
    DirectoryEntry& entry = entries[i];
    if (sizes[i].answer == '2') {
      entry.type = 'F';
      entry.size = ReplySize(sizes[i].reply);
    } else if (sizes[i].command.GetSize() == 0) {
      // Refused unsent: no command may carry its name.
      entry.type = 'F';
      continue;
    } else {
      entry.type = IsDirectory(entry.path) ? 'D' : 'F';
    }
    // With dirOnly the caller drops files anyway, so their times are not worth asking for.
    if (entry.type == 'F' && withInfo && !dirOnly) {
      files.push_back(&entry.path);
      timed.push_back(&entry);
    }
  }
  if (files.empty()) return;
  const std::vector<Exchanged> times = ExchangeEach("MDTM", files);
  for (size_t i = 0; i < timed.size(); ++i) {
    if (times[i].answer == '2') FormatServerTime(fRequest, ReplyValue(times[i].reply), timed[i]->info);
  }
}

// Returns false for a line to be skipped: the listed directory itself, its parent, or an empty
// name. "type=file;size=12; a b.txt" gives type 'F', size 12 and the name "a b.txt". A line
// without a blank is taken as a name with no facts, and its type stays 'U'.
bool FileAction::BaseFtpFileClient::ParseMachineEntry(Request* request, const ZoText& line, const ZoText& base,
                                                      DirectoryEntry& entry) {
  // "fact=value;fact=value; name": the facts end at the first blank, so a
  // name may hold ";" and blanks of its own.
  const std::string text(line.GetTextEx(), line.GetSize());
  const size_t blank = text.find(' ');
  const std::string facts = blank == std::string::npos ? "" : text.substr(0, blank);
  const std::string name = blank == std::string::npos ? text : text.substr(blank + 1);
  size_t start = 0;
  while (start < facts.size()) {
    size_t end = facts.find(';', start);
    if (end == std::string::npos) end = facts.size();
    const std::string fact = facts.substr(start, end - start);
    start = end + 1;
    const size_t equals = fact.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(fact.substr(0, equals));
    const std::string value = Trimmed(fact.substr(equals + 1));
    if (StartsWithIgnoringCase(key, "TYPE")) {
      if (StartsWithIgnoringCase(value, "cdir") || StartsWithIgnoringCase(value, "pdir")) return false;
      // Any value that does not start with "file" counts as a directory, system-specific types
      // included.
      entry.type = StartsWithIgnoringCase(value, "FILE") ? 'F' : 'D';
    } else if (StartsWithIgnoringCase(key, "SIZE")) {
      const long long size = std::strtoll(value.c_str(), nullptr, 10);
      entry.size = size > INT32_MAX ? INT32_MAX : size < 0 ? 0 : static_cast<int32_t>(size);
    } else if (StartsWithIgnoringCase(key, "MODIFY")) {
      FormatServerTime(request, ZoText(value.c_str()), entry.info);
    }
  }
  const ZoText entryName(name.data(), name.size());
  entry.path = HoldsSeparator(entryName) ? entryName : Joined(base, entryName);
  return !name.empty();
}

// Adds one level to result and then descends, so "/a" and "/b" come before "/a/x". On false,
// result may hold part of the tree, which ListDirectory discards.
bool FileAction::BaseFtpFileClient::ListTree(const ZoText& path, std::vector<DirectoryEntry>& result,
                                             unsigned flags, int depth) {
  if (depth > kMaxDepth) return false;
  std::vector<ZoText> lines;
  const bool machine = ListNames(path, lines, true);
  if (!machine) {
    // The failed machine listing may have left lines behind, which would be misread as names.
    lines.clear();
    if (!ListNames(path, lines, false)) return false;
  }
  const ZoText base = Joined(path, ZoText());
  std::vector<DirectoryEntry> entries;
  for (const ZoText& line : lines) {
    DirectoryEntry entry;
    if (machine) {
      if (!ParseMachineEntry(fRequest, line, base, entry)) continue;
    } else {
      entry.path = HoldsSeparator(line) ? line : Joined(base, line);
    }
    if (NamesSelfOrParent(entry.path)) continue;
    entries.push_back(std::move(entry));
  }
  if (!machine && SizesDirectories(path)) {
    // SIZE cannot tell files from directories here: each entry is tried
    // as a directory first.
    for (DirectoryEntry& entry : entries) {
      // A copy, because GetEntryInfo assigns its path argument to the path of this same entry.
      const ZoText entryPath = entry.path;
      GetEntryInfo(entryPath, entry, (flags & kFileInfo) != 0);
    }
  } else if (!machine) {
    GetEntriesInfo(entries, (flags & kFileInfo) != 0, (flags & kDirOnly) != 0);
  }
  std::vector<ZoText> directories;
  for (DirectoryEntry& entry : entries) {
    if ((flags & kDirOnly) != 0 && entry.type != 'D') continue;
    // The path is copied here because the next line moves the entry away.
    if ((flags & kRecursively) != 0 && entry.type == 'D') directories.push_back(entry.path);
    result.push_back(std::move(entry));
  }
  for (const ZoText& directory : directories) {
    if (!ListTree(directory, result, flags, depth + 1)) return false;
  }
  return true;
}

// Starts a session for one operation and forgets what was learned about the previous one. An
// unsendable path is refused before any connection is made. After true the caller must call
// Disconnect on every way out; after false there is nothing left to close.
bool FileAction::BaseFtpFileClient::Open() {
  fWorkingDirectoryKnown = Asked::kNotYet;
  fSizesDirectories = Asked::kNotYet;
  if (!Sendable(fPath)) {
    RefuseUnsendable("The path");
    return false;
  }
  if (Connect()) return true;
  Disconnect();
  return false;
}

// Fetches the whole file even for a small range and cuts the range out locally, after the session
// has ended. A range that names nothing, or starts past the end, gives empty content and success.
int FileAction::BaseFtpFileClient::ReadFile(const ZoText& range, ZoText& content) {
  content.Clear();
  if (!Open()) return kErrFileRead;
  if (!IsFile(fPath)) {
    Record(kErrNoSuchFile);
    Disconnect();
    return kErrFileRead;
  }
  ZoText whole;
  if (!RetrieveFile(fPath, whole)) {
    Record(kErrFileServerTransfer);
    Disconnect();
    return kErrFileRead;
  }
  Disconnect();
  // The range applies as it does to a local file.
  long start = 0, length = 0;
  const long size = static_cast<long>(whole.GetSize());
  if (!ParseRange(range, size, start, length) || length <= 0 || start >= size) return 0;
  // For 100 bytes, start 90 and length 20, this leaves 10. Comparing with the difference avoids a
  // sum that could overflow.
  if (length > size - start) length = size - start;
  content.Append(whole.GetTextEx() + start, static_cast<size_t>(length));
  return 0;
}

int FileAction::BaseFtpFileClient::GetFileInfo(DirectoryEntry& entry) {
  entry.path = fPath;
  if (!Open()) return kErrFileRead;
  // A path that is neither leaves the type as the caller set it, and the operation still succeeds.
  // Absence is reported through the entry, not as an error.
  if (IsFile(fPath) || IsDirectory(fPath)) GetEntryInfo(fPath, entry, true);
  Disconnect();
  return 0;
}

int FileAction::BaseFtpFileClient::WriteFile(const ZoText& data, char rule, bool createParents) {
  if (!Open()) return kErrFileWrite;
  int code = 0;
  // Tested before the parents are created, so an existing file under 'e' leaves the server
  // unchanged.
  if (rule == 'e' && IsFile(fPath)) {
    Record(kErrFileExists);
    code = kErrFileWrite;
  } else if (createParents) {
    ZoText directory, name;
    SplitPath(fPath, kSeparator, directory, name);
    if (!MakeDirectory(directory, true)) {
      Record(kErrCreateDirectory, directory.GetTextEx());
      code = kErrFileWrite;
    }
  }
  if (code == 0 && !StoreFile(fPath, rule, data)) {
    Record(kErrFileServerTransfer);
    code = kErrFileWrite;
  }
  Disconnect();
  return code;
}

int FileAction::BaseFtpFileClient::DeleteFiles(bool allowWildcards, bool errorIfNone) {
  ZoText directory, name;
  SplitPath(fPath, kSeparator, directory, name);
  if (HasWildcards(directory) || (HasWildcards(name) && !allowWildcards)) {
    Record(kErrWildcardNotAllowed);
    return kErrFileDelete;
  }
  if (!Open()) return kErrFileDelete;
  std::vector<ZoText> names;
  if (allowWildcards && HasWildcards(name)) {
    std::vector<ZoText> listed;
    // The server expands the pattern itself. A failed listing adds no names of its own and so can
    // end in the no-such-file case below.
    ListNames(fPath, listed, false);
    for (const ZoText& entry : listed) names.push_back(HoldsSeparator(entry) ? entry : Joined(directory, entry));
  } else {
    names.push_back(fPath);
  }
  int result = 0, tried = 0, deleted = 0;
  for (const ZoText& entry : names) {
    // Directories and missing paths are passed over and do not count as tried, which is what
    // errorIfNone looks at.
    if (NamesSelfOrParent(entry) || !IsFile(entry)) continue;
    ++tried;
    if (Exchange("DELE", &entry, nullptr) != '2') {
      Record(kErrFilePermission, entry.GetTextEx());
      // One refusal does not stop the others. With three files and one refused, two are deleted,
      // the affected rows are 2 and the result is still the error.
      result = kErrFileDelete;
      continue;
    }
    ++deleted;
  }
  Disconnect();
  if (errorIfNone && tried == 0) {
    Record(kErrNoSuchFile);
    return kErrFileDelete;
  }
  if (fRequest != nullptr) fRequest->Actions().SetRowsAffected(deleted);
  return result;
}

// The sort rule is ignored, so entries keep the server's order. The array is filled after the
// session has closed, and just for a complete listing.
int FileAction::BaseFtpFileClient::ListDirectory(int, unsigned flags, variable::Array* array) {
  if (!Open()) return kErrListDirectory;
  if (!IsDirectory(fPath)) {
    Record(kErrNoSuchFile);
    Disconnect();
    return kErrListDirectory;
  }
  std::vector<DirectoryEntry> list;
  const bool listed = ListTree(fPath, list, flags);
  Disconnect();
  if (!listed) return kErrListDirectory;
  StoreListing(list, (flags & kFileInfo) != 0, array);
  return 0;
}

int FileAction::BaseFtpFileClient::CreateDirectory(bool createParents) {
  if (!Open()) return kErrCreateDirectory;
  const bool made = MakeDirectory(fPath, createParents);
  Disconnect();
  return made ? 0 : kErrCreateDirectory;
}

// Without kForceNotEmpty a single RMD is sent and the server may refuse a directory with content.
// A missing directory is a success with 0 affected rows unless kErrorNotExists is set.
int FileAction::BaseFtpFileClient::DeleteDirectory(unsigned flags) {
  if (!Open()) return kErrDeleteDirectory;
  int code = 0;
  if (IsDirectory(fPath)) {
    if (RemoveDirectory(fPath, (flags & kForceNotEmpty) != 0)) {
      if (fRequest != nullptr) fRequest->Actions().SetRowsAffected(1);
    } else {
      Record(kErrFilePermission);
      code = kErrDeleteDirectory;
    }
  } else if ((flags & kErrorNotExists) != 0) {
    Record(kErrNoSuchFile);
    code = kErrDeleteDirectory;
  } else if (fRequest != nullptr) {
    fRequest->Actions().SetRowsAffected(0);
  }
  Disconnect();
  return code;
}

}  // namespace quorvel::zaf::actions
