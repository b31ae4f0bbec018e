// Reading a reply from the socket and recasting a complete reply.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_requester.h"
#include "net/http_requester_patterns.h"
#include "net/socket_error.h"
#include "string/ascii_class.h"
#include "xml/dom1/character_data.h"
#include "xml/dom1/document.h"
#include "xml/dom1/document_type.h"
#include "xml/dom1/element.h"
#include "xml/dom1/processing_instruction.h"
#include "xml/dom1/tree_alloc.h"

namespace quorvel {

namespace {

// Below this a maximum body size means no limit (as for the socket's own
// HTTP reader).
constexpr int kSmallestLimit = 512;
constexpr size_t kReadBlock = 16384;

void Assign(ZoData& out, const std::string& bytes) {
  out.Clear();
  if (!bytes.empty()) out.SetEqualTo(bytes.data(), bytes.size());
}

// Strict chunked decoding: digits, CR LF, the bytes, CR LF; a zero (or
// empty) size ends the body and is followed directly by CR LF. Extensions,
// trailers and short chunks are refused.
bool DecodeChunked(const std::string& in, std::string& out) {
  out.clear();
  size_t at = 0;
  for (;;) {
    size_t size = 0;
    bool tooBig = false;
    while (at < in.size() && AsciiHexValue(in[at]) >= 0) {
      if (size > (in.size() >> 4)) tooBig = true;  // more than could be there
      size = size * 16 + static_cast<size_t>(AsciiHexValue(in[at]));
      ++at;
    }
    if (in.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
    if (size == 0 && !tooBig) return in.compare(at, 2, "\r\n") == 0;
    if (tooBig || size > in.size() - at) return false;
    out.append(in, at, size);
    at += size;
    if (in.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
}

// Every chunked header of the head becomes "Content-Length: n".
void AnnounceLength(std::string& head, size_t length) {
  const std::string replacement = "Content-Length: " + std::to_string(length);
  size_t from = 0;
  size_t start = 0;
  size_t end = 0;
  while (from <= head.size() && http::FindChunkedHeader(head.c_str(), from, start, end)) {
    head.replace(start, end - start, replacement);
    from = start + replacement.size();
  }
}

bool IsChunked(const std::string& head) {
  size_t start = 0;
  size_t end = 0;
  return http::FindChunkedHeader(head.c_str(), 0, start, end);
}

// Where the head of a reply ends and its body starts: at the first blank
// line of whichever form comes first, so that a blank line inside the body
// never cuts it. Without any separator the whole reply is head.
void SplitHead(std::string_view data, size_t& headEnd, size_t& bodyStart) {
  headEnd = data.size();
  bodyStart = data.size();
  for (const std::string_view separator : {"\r\n\r\n", "\r\n\n", "\n\n"}) {
    const size_t at = data.find(separator);
    if (at != std::string_view::npos && at < headEnd) {
      headEnd = at;
      bodyStart = at + separator.size();
    }
  }
}

// The status line (up to the first line feed, a CR before it dropped, so a
// head written with bare line feeds ends it there too) split into code and
// reason; false when it is none.
bool ReadStatusLine(std::string_view data, ZoText& statusCode, ZoText& reasonPhrase) {
  std::string statusLine(data.substr(0, data.find('\n')));
  if (!statusLine.empty() && statusLine.back() == '\r') statusLine.pop_back();
  return statusLine.find('\0') == std::string::npos &&
         http::MatchStatusLine(statusLine.c_str(), statusCode, reasonPhrase);
}

std::string TextOf(const ZoData& data) {
  return std::string(data.GetData() != nullptr ? data.GetData() : "", data.GetUsableDataSize());
}

}  // namespace

bool HttpRequester::ReceiveBody(ZoData& body, int maxSize) {
  const size_t limit = maxSize < kSmallestLimit ? static_cast<size_t>(-1) : static_cast<size_t>(maxSize);
  std::string bytes;
  std::vector<char> block(kReadBlock);
  while (bytes.size() < limit) {
    const size_t want = std::min(kReadBlock, limit - bytes.size());
    const int n = socket_.Receive(block.data(), static_cast<unsigned>(want), 0);
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(block.data(), static_cast<size_t>(n));
  }
  Assign(body, bytes);
  return true;
}

int HttpRequester::ReadTlsReply(ZoData& output, bool keepHead, int maxSize) {
  tlsReplyPending_ = false;
  std::string head = std::move(tlsHead_);
  std::string body = std::move(tlsBody_);
  if (maxSize >= kSmallestLimit && body.size() > static_cast<size_t>(maxSize)) body.resize(static_cast<size_t>(maxSize));
  // libcurl has taken the chunks apart already; the head says so as well.
  if (IsChunked(head)) AnnounceLength(head, body.size());
  Assign(output, keepHead ? head + body : body);
  return kSuccess;
}

int HttpRequester::ReadResponse(ZoData& output, int timeout, bool keepHead, int maxSize) {
  if (!WaitForSlot()) return kNoFreeSlot;
  if (tlsReplyPending_) return ReadTlsReply(output, keepHead, maxSize);
  if (socket_.GetDescriptor() == -1) return kFailed;
  if (timeout > 0 && !socket_.IsSocketReadable(static_cast<unsigned>(timeout)))
    return socket_.GetLastError() == net::WSAETIMEDOUT ? kNothingToRead : kFailed;

  ZoText headText;
  if (socket_.ReceiveHTTP(headText, net::Socket::kReceiveHead, 0) < 0) return kFailed;
  std::string head(headText.GetTextEx(), headText.GetSize());
  const bool chunked = IsChunked(head);

  ZoData received;
  if (!ReceiveBody(received, maxSize)) return kFailed;
  std::string body = TextOf(received);
  if (chunked) {
    std::string decoded;
    if (!DecodeChunked(body, decoded)) return kBadChunkedBody;
    body.swap(decoded);
    if (keepHead) AnnounceLength(head, body.size());
  }
  Assign(output, keepHead ? head + body : body);
  return kSuccess;
}

bool HttpRequester::FormatResponse(bool xml, ZoText& baseUrl, ZoText& statusCode, ZoText& reasonPhrase,
                                   ZoData& reply) {
  if (!xml && baseUrl.GetSize() == 0) {
    // The body alone: the head is taken off in place, so a large answer is
    // never held twice.
    const std::string_view whole(reply.GetData() != nullptr ? reply.GetData() : "", reply.GetUsableDataSize());
    if (!ReadStatusLine(whole, statusCode, reasonPhrase)) {
      reply.Clear();
      return false;
    }
    size_t headEnd = 0;
    size_t bodyStart = 0;
    SplitHead(whole, headEnd, bodyStart);
    const size_t length = whole.size() - bodyStart;
    if (length > 0) std::memmove(reply.GetData(), reply.GetData() + bodyStart, length);
    reply.SetUsableDataSize(length);
    return true;
  }

  std::string data = TextOf(reply);
  reply.Clear();

  if (baseUrl.GetSize() > 0) {
    const size_t headTag = data.find("<head>");
    if (headTag != std::string::npos) {
      const char* url = baseUrl.GetTextEx();
      if (url[baseUrl.GetSize() - 1] != '/') baseUrl += "/";
      data.insert(headTag + 6, "\n<Base href=\"" + std::string(baseUrl.GetTextEx()) + "\">\n");
    }
  }

  if (!ReadStatusLine(data, statusCode, reasonPhrase)) return false;
  size_t headEnd = 0;
  size_t bodyStart = 0;
  SplitHead(data, headEnd, bodyStart);
  const std::string body = data.substr(bodyStart);
  if (!xml) {
    Assign(reply, body);
    return true;
  }

  using xml::dom1::Document;
  using xml::dom1::DocumentType;
  using xml::dom1::DOMException;
  using xml::dom1::Element;
  using xml::dom1::Node;
  using xml::dom1::NodeList;
  using xml::dom1::NewNode;
  Document document(true);
  // A new node belongs to us until the tree has taken it.
  const auto append = [](Node* parent, Node* child) {
    if (child == nullptr) throw DOMException(DOMException::NO_MEMORY_ERR);
    std::unique_ptr<Node> owned(child);
    parent->appendChild(child);
    owned.release();
  };
  const auto textElement = [&](Node* parent, const char* name, const ZoText& value) {
    Element* element = document.createElement(name);
    append(parent, element);
    append(element, document.createTextNode(value));
  };
  try {
    append(&document, document.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"ISO-8859-1\""));
    append(&document, NewNode<DocumentType>(&document, ZoText("DETAILED_RESPONSE_SYSTEM")));
    Element* root = document.createElement("HTTP_RESPONSE");
    append(&document, root);
    char version[16];
    std::snprintf(version, sizeof version, "%0#10x", 0x2000002);
    root->setAttribute("Version", version);

    Element* status = document.createElement("STATUS");
    append(root, status);
    textElement(status, "CODE", statusCode);
    textElement(status, "TEXT", reasonPhrase);

    if (baseUrl.GetSize() > 0) {
      Element* base = document.createElement("Base");
      append(root, base);
      base->setAttribute("href", baseUrl);
    }

    const std::string head = data.substr(0, headEnd);
    size_t start = 0;
    while (start < head.size()) {
      size_t end = head.find('\n', start);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = end + 1;
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      Element* header = document.createElement("HEADER");
      append(root, header);
      header->setAttribute("NAME", ZoText(line.data(), colon));
      const std::string value = line.substr(colon + 2);
      append(header, document.createCDATASection(ZoText(value.data(), value.size())));
    }

    if (!body.empty()) {
      Element* element = document.createElement("BODY");
      append(root, element);
      append(element, document.createCDATASection(ZoText(body.data(), body.size())));
    }
  } catch (const DOMException&) {
    return false;  // the tree could not be built (memory); the reply stays empty
  }

  ZoData markup;
  const NodeList top = document.getChildNodes();
  for (unsigned i = 0; i < top.getLength(); ++i) top.item(i)->serialize(markup);
  reply.Clear();
  if (markup.GetDataSize() > 0) reply.SetEqualTo(markup.GetData(), markup.GetDataSize());
  return true;
}

}  // namespace quorvel
