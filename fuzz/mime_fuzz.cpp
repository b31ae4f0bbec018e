// The MIME message parser over any bytes: header fields of every class,
// folded lines, nested multiparts and embedded messages; a message that
// parses is written back in its wire form and parsed again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "email/email_entity.h"
#include "email/email_field_factory.h"
#include "email/email_parser.h"

using namespace quorvel;
using namespace quorvel::email;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!InitializeParsers()) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EmailParser parser;
  ZoText text;
  text.SetEqualTo(reinterpret_cast<const char*>(data), size, 0);
  std::unique_ptr<EmailEntity> message(parser.ParseMessage(text, nullptr));
  if (message == nullptr) return 0;
  ZoData wire;
  if (!message->Write(wire, false)) return 0;
  EmailParser again;
  ZoText written;
  written.SetEqualTo(wire.GetData(), wire.GetDataSize(), 0);
  std::unique_ptr<EmailEntity> reread(again.ParseMessage(written, nullptr));
  return 0;
}
