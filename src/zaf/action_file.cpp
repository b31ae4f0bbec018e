/*
 * Loads an application or class file into an ActionFile, and compares and searches the action tree
 * that results. Load sends a plain HTML page through WrapPage, which builds the same kind of
 * document that an XML file parses to, so both end in ReadDocument. Enciphered files are first
 * recognised by a marker and turned into plain text by ReadEnciphered. A load can succeed and
 * still leave no tree, for instance when the XML declaration is not recognised, so a zero result
 * does not promise actions. Problems met on the way are gathered in fields and written to the
 * event log.
 */
#include "zaf/action_file.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "request/request.h"
#include "crypto/md5.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "xml/dom1/character_data.h"
#include "xml/dom1/document.h"
#include "xml/dom1/document_type.h"
#include "xml/dom1/element.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom1/parser.h"
#include "xml/dom1/processing_instruction.h"
#include "zaf/action_tree.h"
#include "zaf/name_mangler.h"
#include "zaf/protect/protection.h"
#include "zaf/zaf_errors.h"
#include "zml/unclosed_blocks.h"

namespace quorvel::zaf {

using xml::dom1::Document;
using xml::dom1::Element;

namespace {

// Used both to write the declaration in WrapPage and to recognise it in IsDeclaration, so a change
// here affects both.
constexpr const char* kDeclarationData = "version=\"1.0\" encoding=\"ISO-8859-1\"";
// Counts "<?xml " (6) plus the declaration data (35), which is 41; the closing "?>" is left out.
// It must change together with the text above.
constexpr size_t kDeclarationLength = 41;
// Files that the program's own XML writer produces declare UTF-8.
constexpr const char* kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Stops at a NUL even before length is reached. Of the white space, spaces are dropped, line ends
// only on request, and tabs are kept.
std::string WithoutBlanks(const char* text, size_t length, bool lineEndsToo) {
  std::string out;
  for (size_t i = 0; i < length && text[i]; ++i) {
    const char c = text[i];
    if (c == ' ' || (lineEndsToo && (c == '\r' || c == '\n'))) continue;
    out += c;
  }
  return out;
}

// The sizes are compared first because strncasecmp over a.size() characters alone would accept a
// longer b that begins with a.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool StartsIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Compares the first 41 characters of a file with the two accepted declarations, both sides
// without blanks. The ISO-8859-1 form must match in full. The UTF-8 form is only 38 characters
// long with its "?>", so the head may already hold three characters of what follows, and a prefix
// match is enough.
bool IsDeclaration(const ZoText& head) {
  const std::string seen = WithoutBlanks(head.GetTextEx(), head.GetUsableDataSize(), true);
  std::string expected = "<?xml ";
  expected += kDeclarationData;
  if (SameIgnoringCase(seen, WithoutBlanks(expected.c_str(), expected.size(), false))) return true;
  return StartsIgnoringCase(seen, WithoutBlanks(kUtf8Declaration, std::strlen(kUtf8Declaration), false));
}

// Files with these extensions are loaded as pages, which skips the marker, declaration and
// decipher steps of Load.
bool IsPageExtension(const ZoText& extension) {
  return extension == "ZML" || extension == "ZHTML" || extension == "HTML" || extension == "HTM";
}

// Walks two trees in pre-order side by side.
bool SameTrees(ActionNode* a, ActionNode* b) {
  ActionNode* x = a;
  ActionNode* y = b;
  while (x && y) {
    // A node without a specification matches only another such node. Otherwise the type codes are
    // compared first, so Equals is called just on specifications of the same type.
    if (!x->Spec() || !y->Spec()) {
      if (x->Spec() || y->Spec()) return false;
    } else if (x->Spec()->GetTypeCode() != y->Spec()->GetTypeCode() || !x->Spec()->Equals(*y->Spec())) {
      return false;
    }
    // Each walk is bounded by its own root, so it does not run on into nodes outside that tree.
    x = x->NextInPreOrder(a);
    y = y->NextInPreOrder(b);
  }
  // Both walks must end together; a tree with nodes left over is different. Two null trees are
  // equal.
  return x == nullptr && y == nullptr;
}

}  // namespace

// ---- page wrapping ----

std::unique_ptr<Document> WrapPage(const char* page, size_t length) {
  // Builds a document with one result action whose only output is the page. The Ref values link
  // the parts: ActionRef "ZHTML" names the action's ID, and ResultsOutput "ZHTML.ZHTML" names the
  // output's ID, so each pair must stay the same. Any node that cannot be created ends the build
  // with null, and the document frees what it already holds.
  std::unique_ptr<Document> document(xml::dom1::CreateDocument(false));
  if (!document) return nullptr;

  // A parser would have turned CR LF and lone CRs into LF; element text gives
  // them back as CR LF, so a page kept with CRs would gain doubled ones.
  std::string text;
  // Normalising never lengthens the text, so this one reservation is enough.
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    if (page[i] == '\r') {
      text += '\n';
      // Skips the LF of a CR LF pair, so that the pair counts as one line end: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < length && page[i + 1] == '\n') ++i;
    } else {
      text += page[i];
    }
  }

  // Hands a new node to its parent. Until appendChild returns, held owns the child and frees it if
  // the call throws; after release it belongs to the tree, and the raw pointers used below stay
  // valid as long as the document does.
  auto append = [](xml::dom1::Node* parent, xml::dom1::Node* child) -> bool {
    if (!child) return false;
    std::unique_ptr<xml::dom1::Node> held(child);
    parent->appendChild(child);
    held.release();
    return true;
  };

  if (!append(document.get(), document->createProcessingInstruction("xml", kDeclarationData))) return nullptr;
  if (!append(document.get(), new (std::nothrow) xml::dom1::DocumentType(document.get(), "ZHTML SYSTEM \"zelto.dtd\""))) {
    return nullptr;
  }
  Element* root = document->createElement("ZHTML");
  if (!append(document.get(), root)) return nullptr;
  ZoText version;
  // Writes "0x" and zero padding to ten characters, so a value of 1 would read 0x00000001.
  // ReadDocument parses it back in base 16, which accepts that prefix.
  version.Format("%0#10x", ActionFile::kVersionCurrent);
  root->setAttribute("Version", version);

  Element* program = document->createElement("Program");
  if (!append(root, program)) return nullptr;
  Element* ref = document->createElement("ActionRef");
  if (!append(program, ref)) return nullptr;
  // Attributes are set after append because append has by then ruled out a null element.
  ref->setAttribute("Ref", "ZHTML");

  Element* actions = document->createElement("Actions");
  if (!append(root, actions)) return nullptr;
  Element* result = document->createElement("ResultAction");
  if (!append(actions, result)) return nullptr;
  result->setAttribute("ID", "ZHTML");
  result->setAttribute("Sig", "null");
  Element* output = document->createElement("ResultsOutput");
  if (!append(result, output)) return nullptr;
  output->setAttribute("Ref", "ZHTML.ZHTML");

  Element* outputs = document->createElement("Outputs");
  if (!append(root, outputs)) return nullptr;
  Element* body = document->createElement("Output");
  if (!append(outputs, body)) return nullptr;
  body->setAttribute("ID", "ZHTML.ZHTML");
  body->setAttribute("Type", "HTML");
  if (!append(body, document->createCDATASection(ZoText(text.data(), text.size())))) return nullptr;
  return document;
}

// ---- ActionFile ----

ActionFile::ActionFile(int kind, const ActionRegistry& actions, protect::KeySource* keys)
    : fSize(sizeof(ActionFile)), fActions(actions), fKeys(keys), fKind(kind) {}

ActionFile::~ActionFile() = default;

// Compares the debug flag, four descriptive texts and the tree. Kind, version and the caching flag
// are not compared, so files that differ just in those count as equal.
bool ActionFile::Equals(const ActionFile& other) const {
  if (fDebug != other.fDebug) return false;
  if (!SameText(fAuthor, other.fAuthor) || !SameText(fComments, other.fComments) ||
      !SameText(fTitle, other.fTitle) || !SameText(fRevision, other.fRevision)) {
    return false;
  }
  return SameTrees(fTree.get(), other.fTree.get());
}

// Runs no CheckActionFile and has no request to pass on; true asks for the trees of a class file
// as well.
int ActionFile::LoadFromDocument(Document* document) { return ReadDocument(document, true, nullptr); }

// Returns 0 or an error code. With check set, CheckActionFile has the last word on a load that
// otherwise succeeded, including one that ended without a tree.
int ActionFile::Load(system::DataFile* file, Request* request, bool check, bool allowEnciphered) {
  if (!file) return kErrNoData;

  ZoText extension;
  int result;
  if (file->GetExtension(extension) > 0 && IsPageExtension(extension)) {
    result = LoadPage(*file);
    if (result == 0) WarnUnclosedBlocks(*file, true);
  } else {
    bool runOnly = false;
    ZoText head;
    if (file->ReadText(0, 0, 20, &head) == 0) {
      // The run-only marker is 19 bytes long and the other one 20, so each comparison first makes
      // sure that enough bytes were read. If the head cannot be read at all, the file goes on as a
      // plain one.
      if (head.GetUsableDataSize() >= 19 && std::memcmp(head.GetTextEx(), protect::kRunOnlyMarker, 19) == 0) {
        fEnciphered = true;
        runOnly = true;
      } else if (head.GetUsableDataSize() == 20 && std::memcmp(head.GetTextEx(), protect::kProtectedMarker, 20) == 0) {
        fEnciphered = true;
      }
    }
    // Refused before the contents are read, so a caller that does not allow enciphered files
    // causes no deciphering.
    if (fEnciphered && !allowEnciphered) return kErrEnciphered;
    ZoData contents;
    if (fEnciphered) {
      result = ReadEnciphered(*file, runOnly, contents);
      if (result != 0) return result;
      // ReadEnciphered reports a key that does not fit as success with no data; the file then
      // loads without a tree.
      if (contents.GetDataSize() == 0) return check ? CheckActionFile(*this, request) : 0;
    } else {
      const size_t size = file->GetSize();
      ZoText declaration;
      // A file of 40 bytes or fewer cannot hold the declaration. It counts as loaded without a
      // tree, and no problem is noted.
      if (size < kDeclarationLength) return check ? CheckActionFile(*this, request) : 0;
      result = file->ReadText(0, 0, kDeclarationLength, &declaration);
      if (result != 0) return result;
      if (!IsDeclaration(declaration)) {
        NoteLoadProblem(*file, ZoText("it does not begin with the declaration <?xml version=\"1.0\" "
                                      "encoding=\"ISO-8859-1\"?> (or encoding=\"UTF-8\"), in double quotes"));
        return check ? CheckActionFile(*this, request) : 0;
      }
      // The parser takes its length as an int, so a larger size must be turned away before the
      // cast below.
      if (size > static_cast<size_t>(INT32_MAX)) return kErrCorrupt;
      result = file->ReadData(0, 0, size, &contents);
      if (result != 0) return result;
    }
    xml::dom1::ParseFailure failure;
    std::unique_ptr<Document> document(
        xml::dom1::ParseDocument(contents.GetData(), static_cast<int>(contents.GetDataSize()), false, &failure));
    if (!document) {
      ZoText problem;
      problem.Format("line %lu, column %lu: %s", failure.line, failure.column, failure.reason.c_str());
      NoteLoadProblem(*file, problem);
      return kErrCorrupt;
    }
    // check is passed on as buildTrees, which matters for class files alone; an application file
    // gets its tree either way.
    result = ReadDocument(document.get(), check, request);
    // These warnings quote tags and line numbers from the output, so they are left out for
    // enciphered files.
    if (result == 0 && !fEnciphered) WarnUnclosedBlocks(*file, false);
    // Reported even when ReadDocument failed, since names may have been collected before the
    // error.
    if (fUnknownActions.GetSize() != 0) {
      ZoText path;
      file->GetPath(path);
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Application file %s: action elements of no known kind, run as result actions only: %s",
                        path.GetTextEx(), fUnknownActions.GetTextEx());
    }
  }
  if (result != 0 || !check) return result;
  return CheckActionFile(*this, request);
}

// Extends one comma-separated list, such as "<FooAction> (action A), <BarAction> (action B)",
// which Load writes as a single event.
void ActionFile::NoteUnknownAction(const ZoText& element, const ZoText& id) {
  if (fUnknownActions.GetSize() != 0) fUnknownActions += ", ";
  fUnknownActions.AppendFormat("<%s> (action %s)", element.GetTextEx(), id.GetTextEx());
}

// Keeps the reason in fLoadProblem as well as logging it, so it outlasts the load. The log line
// uses the field and not the parameter, because the field may have been replaced by the neutral
// wording.
void ActionFile::NoteLoadProblem(system::DataFile& file, const ZoText& problem) {
  fLoadProblem = problem;
  // The reason is never shown of a file whose text is to stay hidden.
  if (fEnciphered) fLoadProblem = "its deciphered text is not well-formed XML";
  ZoText path;
  file.GetPath(path);
  ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Application file %s has no actions: %s", path.GetTextEx(),
                    fLoadProblem.GetTextEx());
}

void ActionFile::WarnUnclosedBlocks(system::DataFile& file, bool page) const {
  const ActionNode* root = fTree.get();
  if (root == nullptr) return;
  // Ten lines name one output's mistakes; a flood of them would bury the log.
  constexpr size_t kShown = 10;
  ZoText path;
  // The path is fetched once, at the first output with a mistake; a file without mistakes never
  // asks for it.
  bool named = false;
  for (const ActionNode* node = root; node != nullptr; node = node->NextInPreOrder(root)) {
    const Action::Specification* spec = node->Spec();
    if (spec == nullptr) continue;
    // Asks for eleven so that the count can tell "more than ten" from exactly ten; at most ten are
    // then listed.
    const std::vector<zml::UnclosedBlock> blocks = zml::FindUnclosedBlocks(spec->ResultsOutput(), kShown + 1);
    if (!blocks.empty() && !named) {
      file.GetPath(path);
      named = true;
    }
    if (blocks.size() > kShown) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "%s %s: more than %zu block tags have no closing tag; the first %zu follow",
                        page ? "Page" : "Application file", path.GetTextEx(), kShown, kShown);
    }
    for (size_t i = 0; i < blocks.size() && i < kShown; ++i) {
      const zml::UnclosedBlock& block = blocks[i];
      // The messages write "<@" themselves, so a leading @ is skipped: "@IF" is shown as <@IF>,
      // not <@@IF>.
      const char* tag = block.tag.c_str() + (block.tag[0] == '@' ? 1 : 0);
      // A page has a single action made by WrapPage, so no action name is given. WrapPage keeps
      // one line end for each one in the page, so line numbers in the output fit the page itself.
      if (page) {
        ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                          "Page %s: <@%s> on line %u has no closing </@%s>", path.GetTextEx(), tag, block.line, tag);
      } else {
        ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                          "Application file %s, output of action %s: <@%s> on line %u of the output has no closing "
                          "</@%s>",
                          path.GetTextEx(), spec->Name().GetTextEx(), tag, block.line, tag);
      }
    }
  }
}

// Expects a marker, an optional line end, a vector, an MD5 digest of the plain text, then
// enciphered blocks of 8 bytes. plain is assigned only after the digest has matched; on an error
// or a key that does not fit it stays as the caller passed it.
int ActionFile::ReadEnciphered(system::DataFile& file, bool runOnly, ZoData& plain) {
  const size_t size = file.GetSize();
  const size_t marker = runOnly ? 19 : 20;
  size_t offset = marker;
  // One optional CR, LF or CR LF after the marker.
  ZoText lineEnd;
  // Looks at two bytes to step over the line end: with a 20-byte marker, CR LF puts offset at 22
  // and a lone LF at 21.
  if (file.ReadText(0, offset, 2, &lineEnd) == 0 && lineEnd.GetUsableDataSize() > 0) {
    const char* end = lineEnd.GetTextEx();
    if (end[0] == '\r' || end[0] == '\n') {
      ++offset;
      if (end[0] == '\r' && lineEnd.GetUsableDataSize() > 1 && end[1] == '\n') ++offset;
    }
  }
  const std::string passPhrase = protect::ProtectionKeys::Read(fKeys).filePassPhrase;
  constexpr size_t kHeaderSize = protect::kVectorSize + protect::kDigestSize;
  // The key check: the first whole blocks after the vector and digest at
  // `at` must decipher to the declaration (1; 0 when they do not, else the
  // error that kept them from being read or deciphered).
  constexpr size_t kCheckLength = (kDeclarationLength + 7) / 8 * 8;
  // kCheckLength is 41 rounded up to whole blocks, (41 + 7) / 8 * 8 = 48. The test deciphers a
  // copy of those bytes, so it can be tried at several offsets without touching the data read
  // later.
  const auto keyCheck = [&](size_t at) -> int {
    if (size < at + kHeaderSize + kCheckLength) return kErrCorrupt;
    ZoData head;
    const int read = file.ReadData(0, at, kHeaderSize + kCheckLength, &head);
    if (read != 0) return read;
    if (head.GetDataSize() != kHeaderSize + kCheckLength) return kErrCorrupt;
    unsigned char check[kCheckLength];
    std::memcpy(check, head.GetData() + kHeaderSize, kCheckLength);
    const auto* vector = reinterpret_cast<const unsigned char*>(head.GetData());
    if (!protect::DecipherFileText(check, kCheckLength, vector, passPhrase, runOnly)) return kErrCorrupt;
    return IsDeclaration(ZoText(reinterpret_cast<const char*>(check), kDeclarationLength)) ? 1 : 0;
  };
  // The vector is random bytes and may itself begin with a CR or LF: when
  // the line end read above leaves no whole blocks, a shorter one that does
  // and passes the key check is the file's.
  const auto wholeBlocks = [&](size_t at) { return size >= at + kHeaderSize && (size - at - kHeaderSize) % 8 == 0; };
  // Example: the marker is 20 bytes, no line end follows, the vector begins with LF and 480
  // enciphered bytes follow it. offset is then 21 and leaves 479 bytes, which is not a multiple of
  // 8. Going back to 20 leaves 480, and the key check confirms it. After CR LF the loop tries 21
  // and then 20, never going below the marker.
  if (!wholeBlocks(offset)) {
    for (size_t shorter = offset; shorter-- > marker;) {
      if (wholeBlocks(shorter) && keyCheck(shorter) == 1) {
        offset = shorter;
        break;
      }
    }
  }
  // Must come before rest is computed, because the unsigned subtraction would wrap round for a
  // shorter file.
  if (size < offset + kHeaderSize) return kErrCorrupt;
  ZoData header;
  int result = file.ReadData(0, offset, kHeaderSize, &header);
  if (result != 0) return result;
  if (header.GetDataSize() != kHeaderSize) return kErrCorrupt;
  unsigned char vector[protect::kVectorSize];
  unsigned char digest[protect::kDigestSize];
  std::memcpy(vector, header.GetData(), sizeof vector);
  std::memcpy(digest, header.GetData() + sizeof vector, sizeof digest);
  const size_t rest = size - offset - kHeaderSize;
  // Keeps the length within the unsigned cast for MD5Update and the int cast that Load makes for
  // the parser.
  if (rest > static_cast<size_t>(INT32_MAX)) return kErrCorrupt;
  // A wrong key (or a wrong marker) loads the file without a tree.
  if (rest < kCheckLength) return kErrCorrupt;  // too short to hold a declaration
  // Tests the key on 48 bytes before the whole file is read. A result of 0 is returned as it
  // stands, with plain untouched, and that is how Load learns that the key did not fit.
  const int checked = keyCheck(offset);
  if (checked != 1) return checked;
  ZoData data;
  result = file.ReadData(0, offset + kHeaderSize, rest, &data);
  if (result != 0) return result;
  if (data.GetDataSize() != rest) return kErrCorrupt;

  // Whole blocks only; a cut file cannot be deciphered.
  if (rest % 8 != 0) return kErrCorrupt;
  auto* bytes = reinterpret_cast<unsigned char*>(data.GetData());
  // Deciphers in place, so data holds the plain text from here on.
  if (!protect::DecipherFileText(bytes, rest, vector, passPhrase, runOnly)) return kErrCorrupt;
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, bytes, static_cast<unsigned>(rest));
  MD5Final(&context);
  // The key check covered just the first 48 bytes; the digest covers all of rest, so damage
  // further on is found here.
  if (std::memcmp(context.digest, digest, sizeof digest) != 0) return kErrCorrupt;
  plain = data;
  return 0;
}

// An empty page is an error, unlike an application file too short for its declaration, which loads
// without a tree.
int ActionFile::LoadPage(system::DataFile& file) {
  const size_t size = file.GetSize();
  if (size == 0) return kErrNoData;
  ZoData contents;
  const int read = file.ReadData(0, 0, size, &contents);
  if (read != 0) return read;
  std::unique_ptr<Document> document = WrapPage(contents.GetData(), contents.GetDataSize());
  if (!document) return kErrCorrupt;
  return ReadDocument(document.get(), true, nullptr);
}

// Reads the root element's attributes, then lets its tag decide between program and classes. The
// keys object must live until ReadProgram or ReadClasses returns, so it has to remain a named
// local of this method.
int ActionFile::ReadDocument(Document* document, bool buildTrees, Request* request) {
  // The actions decipher their values with this file's keys.
  const protect::ReadingKeys keys(fKeys);
  Element* root = document ? document->getDocumentElement() : nullptr;
  if (!root || !root->hasAttribute("Version")) return kErrBadFormat;
  ZoText versionText;
  root->getAttributeValue("Version", versionText);
  // Text that is not a hexadecimal number gives 0, and the next test accepts nothing but the two
  // known versions.
  const unsigned long version = std::strtoul(versionText.GetTextEx(), nullptr, 16);
  if (version != kVersionOld && version != kVersionCurrent) return kErrBadFormat;
  fVersion = static_cast<uint32_t>(version);

  // These fields are filled before the root tag is tested, so they can change even when the result
  // is kErrBadFormat.
  root->getAttributeValue("Title", fTitle);
  root->getAttributeValue("Author", fAuthor);
  root->getAttributeValue("Revision", fRevision);
  // The two flags have opposite defaults: debugging needs "True" to be on, while caching stays on
  // unless "False" is given.
  fDebug = root->getAttribute("Debug", "True");
  fCached = !root->getAttribute("Cache", "False");
  xml::dom1::GetChildElementText(root, "Comments", fComments);

  const ZoText& tag = root->getTagName();
  // The root tag replaces the kind given to the constructor. ZHTML is also the root that WrapPage
  // creates.
  if (tag == "ZAF" || tag == "ZHTML") {
    fKind = kApplicationFile;
    return ReadProgram(root, document, request);
  }
  if (tag == "ZCF") {
    fKind = kClassFile;
    return ReadClasses(root, document, buildTrees, request);
  }
  return kErrBadFormat;
}

// Program and Actions are required; Outputs and DataSources may be missing and are then passed on
// as null.
int ActionFile::ReadProgram(Element* root, Document* document, Request* request) {
  Element* program = xml::dom1::FindChildElement(root, "Program");
  Element* actions = xml::dom1::FindChildElement(root, "Actions");
  if (!program || !actions) return kErrBadFormat;
  Element* outputs = xml::dom1::FindChildElement(root, "Outputs");
  Element* dataSources = xml::dom1::FindChildElement(root, "DataSources");
  // Built in a local first, so a failed build leaves the tree already in fTree as it was.
  ActionTreePtr tree;
  const int result = BuildActionTree(*this, tree, program, actions, outputs, dataSources, document,
                                     ApplicationMangler(), request);
  if (result != 0) return result;
  fTree = std::move(tree);
  return 0;
}

// Turns the end marker of the two-argument search into null. That search never returns null, so
// the result can be used without a test.
ActionNode* ActionFile::FindAction(const ZoText& name) const {
  ActionNode* found = FindAction(name, nullptr);
  return found->IsEndMarker() ? nullptr : found;
}

int ActionFile::Read(system::DataFile& file, ServiceRequest* request, bool check, bool allowEnciphered) {
  return Load(&file, RequestOf(request), check, allowEnciphered);
}

// Files without their own settings share one constant default object. It is static, so the
// returned reference stays valid after the call.
const ErrorHandling& ActionFile::GetErrorHandling() const {
  static const ErrorHandling kNone;
  return fErrorHandling ? *fErrorHandling : kNone;
}

// Searches start and the nodes below it, or the whole tree when start is null. Names need not be
// unique: the first match in pre-order is returned.
ActionNode* ActionFile::FindAction(const ZoText& name, ActionNode* start) const {
  ActionNode* top = start ? start : fTree.get();
  // An end marker is accepted as start, so the result of a failed search can be passed in again
  // and gives the end marker back.
  if (!top || top->IsEndMarker()) return ActionNode::EndMarker();
  for (ActionNode* node = top; node; node = node->NextInPreOrder(top)) {
    if (node->Spec() && node->Spec()->Name() == name) return node;
  }
  return ActionNode::EndMarker();
}

// Takes ownership of root and frees the tree held before, so nodes found earlier become invalid.
// Null leaves the file without a tree.
void ActionFile::SetActionTree(ActionNode* root) { fTree.reset(root); }

}  // namespace quorvel::zaf
