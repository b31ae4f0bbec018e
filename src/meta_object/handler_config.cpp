// handlers.ini: one stanza per object-handler plug-in.
#include <cstring>
#include <sys/stat.h>

#include "config_file/config_file.h"
#include "meta_object/handler.h"
#include "system/event_log.h"

namespace quorvel::meta_object {

namespace {

constexpr char kFileName[] = "handlers.ini";
constexpr char kDirectoryStanza[] = "Handlers";

// The size test matters: strchr also finds the terminating NUL of its list, so an empty value
// would otherwise count as yes. "Yes" and "1" give true, "0" and "on" give false.
bool IsYes(const ZoText& value) { return value.GetUsableDataSize() > 0 && std::strchr("1TtYy", value.GetTextEx()[0]); }

}  // namespace

bool IsStanzaValueTrue(config_file::ConfigFile::Stanza* stanza, const char* key) {
  if (stanza == nullptr || key == nullptr) return false;
  ZoText value;
  if (!stanza->getValue(key, value)) return false;
  return IsYes(value);
}

Handler::EnumInfo::EnumInfo(const EnumInfo& other)
    : shortName(other.shortName), type(other.type), description(other.description), serverPath(other.serverPath),
      supportsScanning(other.supportsScanning), loadHandler(other.loadHandler) {
  // The records are held by unique_ptr, so each one is duplicated and the copy outlives the
  // original.
  for (const auto& attribute : other.attributes) attributes.push_back(std::make_unique<Attribute>(*attribute));
}

void Handler::EnumInfo::AddHandlerAttribute(const char* handlerType, const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  attributes.push_back(std::make_unique<Attribute>(ZoText(handlerType ? handlerType : ""), ZoText(key), ZoText(value)));
}

void Handler::EnumInfo::ReadStanza(config_file::ConfigFile::Stanza* stanza) {
  if (stanza == nullptr) return;
  // Set before the loop, because the log lines and the attributes added below carry the type.
  type = stanza->getName();
  const size_t count = stanza->getNumberOfAttributes();
  for (size_t i = 0; i < count; ++i) {
    collect::Attribute attribute;
    if (!stanza->getAttributeIndex(i, attribute)) continue;
    ZoText key(attribute.getName());
    ZoText value(attribute.getValueText());
    // Key names are compared exactly: "loadhandler" is a plug-in attribute.
    if (std::strcmp(key.GetTextEx(), "ServerPath") == 0) {
      serverPath = value;
    } else if (std::strcmp(key.GetTextEx(), "ShortName") == 0) {
      shortName = value;
    } else if (std::strcmp(key.GetTextEx(), "Description") == 0) {
      description = value;
    } else if (std::strcmp(key.GetTextEx(), "SupportsScanning") == 0) {
      supportsScanning = IsYes(value);
    } else if (std::strcmp(key.GetTextEx(), "LoadHandler") == 0) {
      loadHandler = IsYes(value);
      // Logged only when the key is present with a value that is not yes. Without the key,
      // loadHandler keeps its default of false and no line is written.
      if (!loadHandler) {
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "%s Handler: LoadHandler in handlers.ini is set to 0",
                          type.GetTextEx());
        ReportSystemEvent(EVENT_INFO, CATEGORY_START, "%s Handler: Administratively Disabled", type.GetTextEx());
      }
    } else {
      AddHandlerAttribute(type.GetTextEx(), key.GetTextEx(), value.GetTextEx());
    }
  }
}

Handler::Enum::Enum() = default;

Handler::Enum::~Enum() = default;

bool Handler::Enum::LoadRegistryEntries() {
  // The old list goes first, so each early return leaves it empty rather than stale. Record
  // pointers handed out before this call are no longer valid.
  records_.clear();
  file_.reset();
  cursor_ = 0;
  ZoText path;
  if (!config_file::ConfigFile::buildConfigPath(kFileName, path)) return false;
  // A new installation has none: there is nothing to read.
  if (config_file::ConfigFile::IsMissing(path.GetTextEx())) return true;
  file_ = std::make_unique<config_file::ConfigFile>(path.GetTextEx(), kDirectoryStanza);
  // A file that cannot be parsed counts as success with no records; callers see the difference
  // only as an empty list.
  if (!file_->parseConfigFile()) return true;
  ZoText name;
  for (bool more = file_->getFirstStanza(name); more; more = file_->getNextStanza(name)) {
    config_file::ConfigFile::StanzaPtr stanza = file_->getStanza(name.GetTextEx());
    if (!stanza) continue;
    auto record = std::make_unique<EnumInfo>();
    record->ReadStanza(stanza.get());
    records_.push_back(std::move(record));
  }
  return true;
}

// The load result is not passed on: an unknown directory and an empty file both give null. An
// empty list is read again on each call, even without reload.
Handler::EnumInfo* Handler::Enum::GetFirst(bool reload) {
  if (records_.empty() || reload) LoadRegistryEntries();
  cursor_ = 0;
  return records_.empty() ? nullptr : records_[0].get();
}

Handler::EnumInfo* Handler::Enum::GetNext() {
  // The cursor is the index of the record last handed out, so GetFirst has to come before GetNext
  // or record 0 is missed. With two records GetNext returns record 1, then sets the cursor to 2
  // and returns null, and keeps returning null until GetFirst starts over.
  if (records_.empty() || cursor_ + 1 >= records_.size()) {
    cursor_ = records_.size();
    return nullptr;
  }
  return records_[++cursor_].get();
}

// Looks only for the file itself; the loaded records are neither used nor changed.
bool Handler::Enum::IsRegistryAvailable() const {
  ZoText path;
  if (!config_file::ConfigFile::buildConfigPath(kFileName, path)) return false;
  struct stat info {};
  return ::stat(path.GetTextEx(), &info) == 0;
}

}  // namespace quorvel::meta_object
