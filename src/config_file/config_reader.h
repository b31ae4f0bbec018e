#pragma once
// The token reader of configuration files, over the file's bytes in memory.
// A CR directly before an LF is dropped, so files edited on Windows read
// like LF files; a lone CR is an ordinary character.
#include <cstddef>
#include <string>

namespace quorvel::config_file {

class ConfigReader {
 public:
  enum Token : int {
    kEndOfFile = 1,
    kKey = 2,
    kEndOfLine = 3,
    kStanzaName = 4,
    kValue = 5,
    kEquals = 6,
  };

  static constexpr size_t kMaxValueLength = 4095;

  ConfigReader(const char* data, size_t size);

  // The next token; in value mode the rest of the line as a value. The text
  // of keys, names and values is in text() with the escapes applied.
  Token getToken(bool valueMode);
  const std::string& text() const { return m_text; }

 private:
  static constexpr int kEof = -1;
  int Get();
  void Unget() { m_pos = m_last; }
  // After a backslash: stores the character it stands for, or the backslash
  // itself and leaves the next character to be read as usual.
  void Escape();
  void SkipLine();

  const char* m_pos;
  const char* m_end;
  const char* m_last;
  std::string m_text;
};

}  // namespace quorvel::config_file
