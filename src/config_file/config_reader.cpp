/*
 * Turns the bytes of a configuration file into the tokens that ParseContent pulls one at a time.
 * Get notes in m_last where its step began, so Unget can take back that one step and no more; a CR
 * LF pair counts as one step. getToken clears the previous token's text, so callers copy it first.
 */
#include "config_file/config_reader.h"

#include "config_file/config_escape.h"

namespace quorvel::config_file {

ConfigReader::ConfigReader(const char* data, size_t size)
    : m_pos(data), m_end(data + size), m_last(data) {}

int ConfigReader::Get() {
  m_last = m_pos;
  if (m_pos == m_end) return kEof;
  const char c = *m_pos++;
  if (c == '\r' && m_pos != m_end && *m_pos == '\n') {
    ++m_pos;
    return '\n';
  }
  return static_cast<unsigned char>(c);
}

void ConfigReader::Escape() {
  const int next = Get();
  const char meant = next == kEof ? 0 : UnescapeChar(next);
  if (meant != 0) {
    m_text += meant;
    return;
  }
  m_text += '\\';
  Unget();
}

void ConfigReader::SkipLine() {
  for (int c = Get(); c != kEof && c != '\n'; c = Get()) {
  }
}

ConfigReader::Token ConfigReader::getToken(bool valueMode) {
  m_text.clear();
  if (valueMode) {
    // The limit counts characters after escapes are applied. The line end is consumed with the
    // value, so a kEndOfLine right after it means an empty or comment line.
    while (m_text.size() < kMaxValueLength) {
      const int c = Get();
      if (c == kEof || c == '\n') return kValue;
      if (c == '\\')
        Escape();
      else
        m_text += static_cast<char>(c);
    }
    SkipLine();  // the value is full: the rest of a longer line is dropped
    return kValue;
  }

  int c = Get();
  if (c == kEof) return kEndOfFile;
  if (c == '\n') return kEndOfLine;
  // Only an '=' at the very start is kEquals; " =x" gives an empty kKey first, then kEquals.
  if (c == '=') return kEquals;
  while (c == ' ' || c == '\t') c = Get();
  Unget();
  if (c == ';') {
    SkipLine();
    return kEndOfLine;
  }

  c = Get();
  if (c == '[') {
    for (c = Get(); c != kEof && c != ']'; c = Get()) {
      if (c == '\\')
        Escape();
      else
        m_text += static_cast<char>(c);
    }
    return kStanzaName;
  }
  Unget();
  for (c = Get(); c != kEof; c = Get()) {
    if (c == '\n' || c == ';' || c == '=' || c == '[') {
      Unget();
      return kKey;
    }
    if (c == '\\')
      Escape();
    else
      m_text += static_cast<char>(c);
  }
  return kEndOfFile;
}

}  // namespace quorvel::config_file
