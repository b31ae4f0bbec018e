// The token reader of configuration files over any bytes: keys, stanza
// names and values (a value after each equals sign, as the file parser
// reads them), escapes, CR LF pairs and over-long texts.
#include <cstddef>
#include <cstdint>

#include "config_file/config_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel::config_file::ConfigReader;
  ConfigReader reader(reinterpret_cast<const char*>(data), size);
  bool valueMode = false;
  // Every token takes at least one byte, but an end of file may repeat.
  for (size_t tokens = 0; tokens <= size + 1; ++tokens) {
    const ConfigReader::Token token = reader.getToken(valueMode);
    if (token == ConfigReader::kEndOfFile) break;
    if (reader.text().size() > ConfigReader::kMaxValueLength + 1) __builtin_trap();
    valueMode = token == ConfigReader::kEquals;
  }
  return 0;
}
