/*
 * Loads a directory of XML package files into the three arrays of one definition set, and answers
 * lookups by tag name and object id. Load takes the files in sorted order and gives each to a
 * reader of its own, which checks the two header lines, parses the XML and appends each package,
 * then its objects, then its tags to the shared arrays. A tag is bound to its object as it is
 * read, so the object must be in place first. A definition that fails a check is logged and left
 * out, and the load goes on.
 */
#include "zml/custom_tags.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "string/ascii_compare.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "variable/scope.h"
#include "xml/dom1/element_helpers.h"
#include "xml/dom1/parser.h"

namespace quorvel::zml {

namespace {

// The two lines every package file begins with, separated by CR LF.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
constexpr char kDocumentType[] = "<!DOCTYPE TAGPACKAGES SYSTEM \"ctags.dtd\" >";
constexpr size_t kDeclarationLength = sizeof kDeclaration - 1;
// The 2 skips the CR LF after the declaration: 44 characters put the document type at offset 46.
// In a file with bare LF line ends the slice starts one character late, without its "<", and the
// file is refused.
constexpr size_t kDocumentTypeOffset = kDeclarationLength + 2;
constexpr size_t kDocumentTypeLength = sizeof kDocumentType - 1;
// The longest search pattern a directory may give.
constexpr size_t kMaxPattern = 511;

// Compared with the upper-cased word of the file, so entries must be in upper case. An empty
// encoding is accepted apart from this list.
const char* const kEncodings[] = {"JAVASCRIPT", "METAHTML", "MULTILINE", "MULTILINEHTML", "NONE", "SQL", "URL"};

std::string Text(const ZoText& text) { return std::string(text.GetTextEx(), text.GetUsableDataSize()); }

std::string Upper(std::string text) {
  // The cast keeps ISO-8859-1 letters above 127 from reaching toupper as negative values, for
  // which it is undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Without CR, LF and blanks, upper-cased: how the header lines compare.
std::string HeaderForm(const char* text, size_t length) {
  // Callers pass slices of a fixed length, so blanks are not wholly free: one extra blank in the
  // line pushes its closing ">" out of the slice and the forms differ.
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != ' ') out += c;
  }
  return Upper(out);
}

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone ends here; below, both searches are sure to find a character. For " ab "
  // they give 1 and 2, so two characters are taken.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool IsNamed(xml::dom1::Node* node, const char* name) {
  return node != nullptr && node->getNodeType() == xml::dom1::Node::ELEMENT_NODE && node->isNamed(ZoText(name));
}

// The trimmed text of the first child element of that name; false without one.
bool ChildText(xml::dom1::Element* parent, const char* name, ZoText& out) {
  // Cleared first, so that an absent child leaves an empty text and callers may ignore the result
  // for optional elements.
  out.Clear();
  xml::dom1::Element* child = xml::dom1::FindChildElement(parent, ZoText(name));
  if (child == nullptr) return false;
  ZoData text;
  xml::dom1::GetElementText(child, text);
  out = Trimmed(std::string(static_cast<const char*>(text.GetData()), text.GetUsableDataSize())).c_str();
  return true;
}

bool Attribute(xml::dom1::Element* element, const char* name, ZoText& out) {
  out.Clear();
  // Presence and content are separate questions: an attribute written as empty still gives true,
  // and callers that need a value test its size themselves.
  if (!element->hasAttribute(ZoText(name))) return false;
  element->getAttributeValue(ZoText(name), out);
  return true;
}

bool IsStandardScope(const ZoText& scope) {
  const int id = ScopeIdFromName(scope.GetTextEx(), nullptr);
  // Relies on the scope ids from SCOPE_USER to SCOPE_IMMEDIATE being one unbroken range of those a
  // package may name.
  return id >= SCOPE_USER && id <= SCOPE_IMMEDIATE;
}

// The first object definition of an id (any case).
const CustomTags::ObjectDef* FindObjectIn(const collect::ObjectPtrArray<CustomTags::ObjectDef>& objects,
                                          const char* id) {
  if (id == nullptr) return nullptr;
  // Looks through the objects of every package loaded so far, not just the package of the tag that
  // asks.
  for (size_t i = 0, n = objects.GetCount(); i < n; ++i) {
    const CustomTags::ObjectDef* object = objects.GetAt(i);
    if (_stricmp(object->id.GetTextEx(), id) == 0) return object;
  }
  return nullptr;
}

// The first tag of a name (any case) that has an object definition.
const CustomTags::TagDef* FindTagIn(const collect::ObjectPtrArray<CustomTags::TagDef>& tags, const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0, n = tags.GetCount(); i < n; ++i) {
    const CustomTags::TagDef* tag = tags.GetAt(i);
    // A tag without an object is passed over, so it neither answers a lookup nor keeps a later tag
    // of the same name from being added.
    if (tag->object != nullptr && _stricmp(tag->name.GetTextEx(), name) == 0) return tag;
  }
  return nullptr;
}

// The messages of one package file. Checks write an empty package id or
// path as "N/A".
class PackageReader {
 public:
  PackageReader(const char* path, collect::ObjectPtrArray<CustomTags::ObjectDef>& objects,
                collect::ObjectPtrArray<CustomTags::TagDef>& tags,
                collect::ObjectPtrArray<CustomTags::PackageDef>& packages)
      : path_(path), objects_(objects), tags_(tags), packages_(packages) {}

  // True when the header and the XML were sound.
  bool Read(const char* contents, size_t length);

 private:
  template <class... Args>
  static void Warn(const char* format, Args... args) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, format, args...);
  }
  const char* File() const { return path_.empty() ? "N/A" : path_.c_str(); }
  const char* Package() const { return package_.empty() ? "N/A" : package_.c_str(); }

  // False ends the reading of the whole file, not just of this package.
  bool ReadPackage(xml::dom1::Element* element);
  void ReadObject(xml::dom1::Element* element, CustomTags::PackageDef* package);
  void ReadTag(xml::dom1::Element* element, CustomTags::PackageDef* package);
  // Null when the definition is refused; the tag itself is still read without it.
  std::unique_ptr<CustomTags::AttrDef> ReadAttribute(xml::dom1::Element* element, const std::string& tag);

  std::string path_;
  // The id of the package being read, kept only for the messages.
  std::string package_;
  // The arrays belong to the set being loaded, not to the reader. What is appended outlives it,
  // and the duplicate check for tags sees the tags of earlier files too.
  collect::ObjectPtrArray<CustomTags::ObjectDef>& objects_;
  collect::ObjectPtrArray<CustomTags::TagDef>& tags_;
  collect::ObjectPtrArray<CustomTags::PackageDef>& packages_;
};

bool PackageReader::Read(const char* contents, size_t length) {
  const char* file = path_.c_str();
  // The length is tested before each comparison because HeaderForm reads a fixed number of bytes.
  // Both lines together need at least 46 + 42 = 88.
  if (length < kDeclarationLength) {
    Warn("Invalid xml document - '%s'", file);
    return false;
  }
  if (HeaderForm(contents, kDeclarationLength) != HeaderForm(kDeclaration, kDeclarationLength)) {
    Warn("Invalid xml header in document - '%s'", file);
    return false;
  }
  if (length < kDocumentTypeOffset + kDocumentTypeLength) {
    Warn("Invalid xml doctype - '%s'", file);
    return false;
  }
  if (HeaderForm(contents + kDocumentTypeOffset, kDocumentTypeLength) !=
      HeaderForm(kDocumentType, kDocumentTypeLength)) {
    Warn("Invalid xml header in document - '%s'", file);
    return false;
  }
  // The parser takes its length as an int, so a longer file is not parsed and gets the same
  // warning as broken XML.
  std::unique_ptr<xml::dom1::Document> document(
      length <= 0x7FFFFFFF ? xml::dom1::ParseDocument(contents, static_cast<int>(length), true) : nullptr);
  if (!document) {
    Warn("Invalid xml document - '%s'", file);
    return false;
  }
  ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Custom Tag: Registering %s", file);

  xml::dom1::Element* root = document->getDocumentElement();
  if (root == nullptr) {
    Warn("Xml document was empty, '%s'", file);
    // From here on a wrong structure is only warned about: the result speaks of the header and the
    // XML, and both have passed.
    return true;
  }
  if (!IsNamed(root, "tagpackages")) {
    Warn("Invalid element, expected -tagpackages-, in '%s'", file);
    return true;
  }
  xml::dom1::ElementIterator packages(root, ZoText("packagedef"));
  xml::dom1::Element* package = packages.First();
  if (package == nullptr) {
    Warn("Invalid element, expected -packagedef-, in '%s'", file);
    return true;
  }
  for (; package != nullptr; package = packages.Next()) {
    // The first package refused ends the file. Packages before it stay registered, those after it
    // are not read.
    if (!ReadPackage(package)) break;
  }
  return true;
}

bool PackageReader::ReadPackage(xml::dom1::Element* element) {
  ZoText id;
  if (!Attribute(element, "id", id)) {
    Warn("Packageid was missing in '%s'.", path_.c_str());
    return false;
  }
  package_ = Text(id);
  auto package = std::make_unique<CustomTags::PackageDef>();
  package->id = id;
  ChildText(element, "author", package->author);
  ChildText(element, "version", package->version);
  ChildText(element, "copyright", package->copyright);
  ChildText(element, "packagedesc", package->description);
  // The plain pointer is kept because the array takes ownership on the next line, while objects
  // and tags still have to refer to their package.
  CustomTags::PackageDef* added = package.get();
  packages_.Append(package.release());

  xml::dom1::Element* objects = xml::dom1::FindChildElement(element, ZoText("objects"));
  xml::dom1::Element* tags = xml::dom1::FindChildElement(element, ZoText("tags"));
  // The package is already in the array at this point and stays there, without objects or tags.
  if (objects == nullptr || tags == nullptr) {
    Warn("Document did not contain an -objects- or -tags- element, in '%s' of '%s'.", Package(), File());
    return false;
  }
  // Objects come before tags whatever their order in the file, since ReadTag looks up its object
  // at once and does not try again later.
  xml::dom1::ElementIterator objectDefs(objects, ZoText("objectdef"));
  for (xml::dom1::Element* object = objectDefs.First(); object != nullptr; object = objectDefs.Next()) {
    ReadObject(object, added);
  }
  xml::dom1::ElementIterator tagDefs(tags, ZoText("tagdef"));
  for (xml::dom1::Element* tag = tagDefs.First(); tag != nullptr; tag = tagDefs.Next()) {
    ReadTag(tag, added);
  }
  return true;
}

void PackageReader::ReadObject(xml::dom1::Element* element, CustomTags::PackageDef* package) {
  auto object = std::make_unique<CustomTags::ObjectDef>();
  if (!Attribute(element, "id", object->id)) {
    Warn("Document did not contain an -objectdef id-, in '%s' of '%s'.", Package(), File());
    return;
  }
  const std::string id = Text(object->id);
  if (!Attribute(element, "type", object->type)) {
    Warn("Object id '%s' did not contain a -type-, in '%s' of '%s'.", id.c_str(), Package(), File());
    return;
  }
  // Only a missing name element ends here; one that is present but empty is caught by the checks
  // below.
  if (!ChildText(element, "name", object->name)) {
    Warn("Object id '%s' did not contain a -name-, in '%s' of '%s'.", id.c_str(), Package(), File());
    return;
  }
  object->type = Upper(Text(object->type)).c_str();
  ZoText systemObject;
  Attribute(element, "systemobject", systemObject);
  // A missing or empty attribute counts as FALSE, any other word is kept in upper case for the
  // check below.
  object->systemObject = systemObject.GetUsableDataSize() == 0 ? "FALSE" : Upper(Text(systemObject)).c_str();
  ChildText(element, "initstring", object->initString);
  ChildText(element, "scope", object->scope);
  ChildText(element, "user", object->user);
  if (xml::dom1::Element* password = xml::dom1::FindChildElement(element, ZoText("password"))) {
    // The setting attribute wins: when it is present, the element's own text is not read as a
    // password.
    if (!Attribute(password, "setting", object->passwordSetting)) ChildText(element, "password", object->password);
  }
  ChildText(element, "varname", object->variableName);

  const std::string type = Text(object->type);
  // These fields have a meaning for COM objects only. Clearing them before the checks means that a
  // bad systemobject word on a JAVABEAN or ZCF object does not make it invalid.
  if (type != "COM") {
    object->initString.Clear();
    object->user.Clear();
    object->password.Clear();
    object->passwordSetting.Clear();
    object->systemObject = "FALSE";
  }
  bool valid = true;
  // Notes a failure without returning, so that one load reports all faults of an object. Each
  // format must have exactly three %s places.
  const auto check = [&](bool ok, const char* format) {
    if (ok) return;
    Warn(format, id.c_str(), File(), Package());
    valid = false;
  };
  check(type == "COM" || type == "JAVABEAN" || type == "ZCF",
        "Document did not contain a valid -type- for object '%s' in '%s' of '%s'.");
  const std::string system = Text(object->systemObject);
  check(type != "COM" || system == "TRUE" || system == "FALSE",
        "Document did not contain a valid -systemobject- for object '%s' in '%s' of '%s'.");
  check(object->name.GetUsableDataSize() != 0,
        "Document did not contain a valid -name- for object '%s' in '%s' of '%s'.");
  // A scope is optional, but once given it must be a standard one and come with a varname. A
  // varname without a scope passes.
  const bool scoped = object->scope.GetUsableDataSize() != 0;
  check(!scoped || IsStandardScope(object->scope),
        "Document did not contain a valid -scope- for object '%s' in '%s' of '%s'.");
  check(!scoped || object->variableName.GetUsableDataSize() != 0,
        "Document contained a valid -scope- but not a -varname- for object '%s' in '%s' of '%s'.");
  if (!valid) {
    Warn("Could not add -objectid- '%s', in '%s'.", id.c_str(), path_.c_str());
    return;
  }
  for (size_t i = 0, n = objects_.GetCount(); i < n; ++i) {
    const CustomTags::ObjectDef* other = objects_.GetAt(i);
    // Ids must differ only within one package, and packages are told apart by pointer, not by id.
    // Two packages may both define an object "cart".
    if (other->package == package && _stricmp(other->id.GetTextEx(), object->id.GetTextEx()) == 0) {
      Warn("Package contains a duplicate -objectid-, '%s' found in '%s' of '%s'.", id.c_str(), Package(), File());
      return;
    }
  }
  object->package = package;
  object->valid = true;
  objects_.Append(object.release());
}

std::unique_ptr<CustomTags::AttrDef> PackageReader::ReadAttribute(xml::dom1::Element* element,
                                                                  const std::string& tag) {
  auto attribute = std::make_unique<CustomTags::AttrDef>();
  bool valid = true;
  if (!Attribute(element, "name", attribute->name)) {
    Warn("Document has attributes but no -attribute name-, for '%s' tag in '%s' of '%s'.", tag.c_str(), Package(),
         File());
    valid = false;
  }
  ZoText required;
  Attribute(element, "required", required);
  attribute->required = required.GetUsableDataSize() == 0 ? "FALSE" : Upper(Text(required)).c_str();
  const std::string word = Text(attribute->required);
  if (word != "TRUE" && word != "FALSE") {
    Warn("Document has attributes but the -required- attribute is invalid, for '%s' tag in '%s' of '%s'.",
         tag.c_str(), Package(), File());
    valid = false;
  }
  ChildText(element, "defaultvalue", attribute->defaultValue);
  ChildText(element, "attrdefdesc", attribute->description);
  ChildText(element, "type", attribute->type);
  if (!valid) {
    Warn("Could not add -attribure- '%s', in '%s'.", Text(attribute->name).c_str(), path_.c_str());
    return nullptr;
  }
  // A required attribute has to be written in the tag, so its default is dropped: required="true"
  // with a defaultvalue of 5 ends as TRUE and an empty default.
  if (word == "TRUE") attribute->defaultValue.Clear();
  attribute->valid = true;
  return attribute;
}

void PackageReader::ReadTag(xml::dom1::Element* element, CustomTags::PackageDef* package) {
  auto tag = std::make_unique<CustomTags::TagDef>();
  if (!Attribute(element, "name", tag->name)) {
    Warn("Document did not contain a -tag name-, in '%s' of '%s'.", Package(), File());
    return;
  }
  const std::string name = Text(tag->name);
  if (!Attribute(element, "objectid", tag->objectId)) {
    Warn("Document did not contain an -objectid- for tag '%s', in '%s' of '%s'.", name.c_str(), Package(), File());
    return;
  }
  ZoText methodType;
  Attribute(element, "methodtype", methodType);
  // Without a methodtype the tag is a method call.
  tag->methodType = methodType.GetUsableDataSize() == 0 ? "INVOKE" : Upper(Text(methodType)).c_str();
  ChildText(element, "method", tag->method);
  ChildText(element, "encoding", tag->encoding);
  tag->encoding = Upper(Text(tag->encoding)).c_str();
  ChildText(element, "tagdesc", tag->description);

  // The attribute definitions follow the last of method, encoding and tagdesc.
  std::vector<xml::dom1::Element*> children;
  size_t firstAttribute = 0;
  {
    xml::dom1::ElementIterator all(element, ZoText("*"));
    for (xml::dom1::Element* child = all.First(); child != nullptr; child = all.Next()) {
      children.push_back(child);
      if (IsNamed(child, "method") || IsNamed(child, "encoding") || IsNamed(child, "tagdesc")) {
        // One past the latest of the three, so attrdef elements before it are not read. For
        // method, attrdef a, encoding, attrdef b the value ends at 3 and only b counts; with none
        // of the three it stays 0 and all count.
        firstAttribute = children.size();
      }
    }
  }
  for (size_t i = firstAttribute; i < children.size(); ++i) {
    if (!IsNamed(children[i], "attrdef")) continue;
    if (std::unique_ptr<CustomTags::AttrDef> attribute = ReadAttribute(children[i], name)) {
      tag->attributes.Append(attribute.release());
    }
  }

  bool valid = true;
  const auto check = [&](bool ok, const char* format) {
    if (ok) return;
    Warn(format, name.c_str(), Package(), File());
    valid = false;
  };
  // The empty name needs a branch of its own, as the checks below read name[0] and start at the
  // second character. "my_tag1" passes them, "2tag" and "my-tag" do not.
  if (name.empty()) {
    Warn("Document did not contain an -name- for tag in '%s' of '%s'.", Package(), File());
    valid = false;
  } else {
    check(std::isalpha(static_cast<unsigned char>(name[0])) != 0,
          "First character in -tag name- is not a letter for tag '%s' in '%s' of '%s'.");
    check(std::all_of(name.begin() + 1, name.end(),
                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }),
          "The -tag name- '%s' contains non numberic or non albethical characters in '%s' of '%s'.");
  }
  check(tag->method.GetUsableDataSize() != 0, "Document did not contain a -method- for '%s' tag in '%s' of '%s'.");
  const std::string kind = Text(tag->methodType);
  check(kind == "INVOKE" || kind == "GET" || kind == "SET",
        "Document did not contain a valid -methodtype- for '%s' tag in '%s' of '%s'.");
  const std::string encoding = Text(tag->encoding);
  check(encoding.empty() || std::any_of(std::begin(kEncodings), std::end(kEncodings),
                                        [&](const char* word) { return encoding == word; }),
        "Document did not contain a valid -encoding- attribute for '%s' tag in '%s' of '%s'.");
  if (!valid) {
    Warn("Could not add tag '%s', in '%s' of '%s'", name.c_str(), Package(), File());
    return;
  }
  // Compares with the tags of all packages and files read so far in this load. The first one bound
  // to an object wins, which is why the files are sorted.
  if (FindTagIn(tags_, tag->name.GetTextEx()) != nullptr) {
    Warn("Document contains a duplicate -tag-, '%s' found in '%s' of '%s'.", name.c_str(), Package(), File());
    return;
  }
  tag->package = package;
  // The first object of that id in the whole set is taken, so an earlier package's object comes
  // before one of the tag's own package.
  tag->object = FindObjectIn(objects_, tag->objectId.GetTextEx());
  tag->valid = true;
  // The tag is kept all the same: GetTagAt shows it, but FindTagDef does not return it.
  if (tag->object == nullptr) {
    Warn("Could not find corresponding -objectdef- for tag '%s', in package '%s' of '%s'", name.c_str(), Package(),
         File());
  }
  tags_.Append(tag.release());
}

bool EndsWithXml(const char* name) {
  const size_t n = std::strlen(name);
  // The length test keeps the pointer inside names shorter than the ending.
  return n >= 4 && _stricmp(name + n - 4, ".xml") == 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The package files of a directory, by name; false when it cannot be listed.
bool ListPackageFiles(const std::string& directory, std::vector<std::string>& files) {
  std::unique_ptr<DIR, DirCloser> listing(opendir(directory.c_str()));
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    if (!EndsWithXml(entry->d_name)) continue;
    // The directory must already end in a slash, which Load sees to.
    const std::string path = directory + entry->d_name;
    struct stat info {};
    // stat follows links, so a link to a file counts as one. Entries that cannot be examined are
    // skipped without a message.
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    files.push_back(path);
  }
  // One order on every file system, so that the first of two equal tag
  // names is always the same.
  std::sort(files.begin(), files.end());
  return true;
}

}  // namespace

CustomTags::~CustomTags() { Clear(); }

void CustomTags::Clear() {
  // Tags go first because they point at objects and packages, then objects, which point at
  // packages. Pointers handed out by the lookups end here as well.
  tags_.DeleteAll();
  objects_.DeleteAll();
  packages_.DeleteAll();
}

int CustomTags::Load(const char* directory) {
  if (directory != nullptr && *directory != 0) directory_ = directory;
  // Returns before Clear, so the definitions stay as they were. The later failures leave the set
  // empty.
  if (directory_.GetUsableDataSize() == 0) return kNoDirectory;
  Clear();

  std::string folder = Text(directory_);
  if (folder.back() != '/') folder += '/';
  std::vector<std::string> files;
  // With its slash the folder may have up to 506 characters, as 506 + 5 = 511.
  if (folder.size() + 5 > kMaxPattern || !ListPackageFiles(folder, files) || files.empty()) {
    return kNoPackageFiles;
  }
  bool opened = false;
  for (const std::string& path : files) {
    system::DataFile file;
    // A file that cannot be opened is passed over; the load fails only when this happens to every
    // file.
    if (file.Open(path.c_str(), system::DataFile::kReadWhole) != 0) continue;
    opened = true;
    PackageReader reader(path.c_str(), objects_, tags_, packages_);
    // The result is not used: a file that opens but has a bad header still counts as opened, and
    // Load returns 0.
    reader.Read(file.GetMemory(), file.GetMemoryLength());
  }
  return opened ? 0 : kNoFileOpened;
}

// The pointer belongs to the set and lasts until the next Load clears it, so callers hold the read
// lock or copy what they need.
const CustomTags::TagDef* CustomTags::FindTagDef(const char* name) const { return FindTagIn(tags_, name); }

const CustomTags::ObjectDef* CustomTags::FindObjectDef(const char* id) const { return FindObjectIn(objects_, id); }

}  // namespace quorvel::zml
