/*
 * Exercises the message tree: writing it out, decoding part bodies, copying, finding parts by
 * path, walking them and collecting envelope addresses. Several tests start from TwoPartMessage,
 * which builds a tree by hand out of fields made by EmailParser and bodies handed to SetBody and
 * AddPart, so no message text is parsed here. The results are compared with exact bytes, pointers
 * or visit orders. Objects passed as raw pointers to SetBody, AddPart and AddHeaderField belong to
 * the tree from then on and must not be deleted by the test.
 */
#include "email/email_entity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "email/email_address_field.h"
#include "email/email_body_multipart.h"
#include "email/email_body_text.h"
#include "email/email_mime_field.h"
#include "email/email_parser.h"
#include "parsers_environment.h"

namespace quorvel::email {
namespace {

// Copies by size, not up to a terminating zero, so zero bytes inside the data survive. A null data
// pointer is replaced by "" to give the string constructor a valid pointer, which relies on the
// usable size being 0 in that case.
std::string Str(const ZoData& d) {
  return std::string(d.GetData() != nullptr ? d.GetData() : "", d.GetUsableDataSize());
}

// Returns a new entity that the caller must give an owner, through AddPart or a unique_ptr. The
// text is stored as it stands, still in its transfer encoding. A null encoding adds no field at
// all, which DecodesByTransferEncoding tests as a case of its own.
EmailEntity* TextPart(const char* type, const char* encoding, const char* text) {
  EmailParser parser;
  auto* part = new EmailEntity;
  part->AddHeaderField(parser.CreateHeaderField("Content-Type", type));
  if (encoding != nullptr)
    part->AddHeaderField(parser.CreateHeaderField("Content-Transfer-Encoding", encoding));
  auto* body = new EmailBodyText;
  body->text = text;
  part->SetBody(body);
  return part;
}

// From, To (two), Cc, Subject; multipart/mixed with a text and a base64 part.
std::unique_ptr<EmailMessage> TwoPartMessage() {
  EmailParser parser;
  auto message = std::make_unique<EmailMessage>();
  message->AddHeaderField(parser.CreateHeaderField("From", "\"Ann\" <ann@example.org>"));
  message->AddHeaderField(parser.CreateHeaderField("To", "b@example.org, c@example.org"));
  message->AddHeaderField(parser.CreateHeaderField("Cc", "d@example.org"));
  message->AddHeaderField(parser.CreateHeaderField("Subject", "Parts"));
  message->AddHeaderField(
      parser.CreateHeaderField("Content-Type", "multipart/mixed; boundary=\"xyz\""));
  auto* body = new EmailBodyMultipart;
  body->preamble = "pre";
  body->AddPart(TextPart("text/plain", nullptr, "Hello\r\n"));
  body->AddPart(TextPart("application/octet-stream", "BASE64", "AAEC\r\n"));
  // A null part must leave no trace: the written layout shows two parts, and FindsPartsByPath
  // finds the next part it adds at "1.3", not "1.4".
  body->AddPart(nullptr);
  body->epilogue = "post";
  message->SetBody(body);
  return message;
}

TEST(EmailEntity, WritesMultipartLayout) {
  auto message = TwoPartMessage();
  ZoText out;
  ASSERT_TRUE(message->Write(out, false));
  EXPECT_EQ(Str(out),
            "From: \"Ann\" <ann@example.org>\r\n"
            "To: <b@example.org>,<c@example.org>\r\n"
            "Cc: <d@example.org>\r\n"
            "Subject: Parts\r\n"
            "Content-Type: multipart/mixed;boundary=\"xyz\"\r\n"
            "\r\n"
            "pre"
            "\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
            "\r\n--xyz\r\nContent-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: BASE64\r\n\r\nAAEC\r\n"
            "\r\n--xyz--\r\npost");
}

TEST(EmailEntity, MultipartNeedsABoundary) {
  EmailParser parser;
  EmailMessage message;
  message.AddHeaderField(parser.CreateHeaderField("Content-Type", "multipart/mixed"));
  message.SetBody(new EmailBodyMultipart);
  ZoText out;
  EXPECT_FALSE(message.Write(out, false));
  EXPECT_EQ(Str(out), "Content-Type: multipart/mixed\r\n\r\n") << "the header block is written first";

  // The field is changed in place inside the header, and the next Write must pick the new boundary
  // up. The lookup ignores letter case, so "content-type" finds "Content-Type".
  static_cast<EmailMimeField*>(message.header.GetField("content-type"))->AddParameter("boundary", "b");
  ASSERT_TRUE(message.Write(out, false));
  EXPECT_EQ(Str(out), "Content-Type: multipart/mixed;boundary=\"b\"\r\n\r\n\r\n--b--\r\n")
      << "no parts: the closing delimiter only";
}

TEST(EmailEntity, DecodesByTransferEncoding) {
  struct Case {
    const char* encoding;  // null: no field
    const char* text;
    bool ok;
    const char* decoded;
  };
  // Without an encoding field "=41" stays as it is, where quoted-printable would turn it into "A".
  // In the BASE64 case the line end between the groups is skipped: "SGVs" gives "Hel" and "bG8="
  // gives "lo". An encoding the decoder does not know is a failure, not a plain copy.
  const Case cases[] = {
      {nullptr, "as =41 is", true, "as =41 is"},
      {"BASE64", "SGVs\r\nbG8=\r\n", true, "Hello"},
      {"Quoted-Printable", "caf=C3=A9 =\r\nau lait", true, "caf\xC3\xA9 au lait"},
      {"8bit", "d\xC3\xA9j\xC3\xA0", true, "d\xC3\xA9j\xC3\xA0"},
      {"binary", "x", true, "x"},
      {"x-uuencode", "begin 644 x", false, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<EmailEntity> part(TextPart("text/plain", c.encoding, c.text));
    // Starting with "junk" shows that the output is replaced even on failure: the x-uuencode case
    // expects an empty result.
    ZoText out("junk");
    EXPECT_EQ(part->GetDecodedBody(out), c.ok) << c.text;
    EXPECT_EQ(Str(out), c.decoded) << c.text;
    ASSERT_TRUE(part->GetBody(out));
    EXPECT_EQ(Str(out), c.text) << "the stored body is never changed";
  }

  // An entity without a body fails in both calls, while the multipart below succeeds with an empty
  // result. Callers can tell "no body" from "nothing to decode" by the return value.
  EmailEntity empty;
  ZoText out;
  EXPECT_FALSE(empty.GetBody(out));
  EXPECT_FALSE(empty.GetDecodedBody(out));
  auto message = TwoPartMessage();
  out = "junk";
  EXPECT_TRUE(message->GetDecodedBody(out)) << "a multipart body decodes to nothing";
  EXPECT_EQ(out.GetSize(), 0u);
}

TEST(EmailEntity, CopiesAreDeepAndStayMessages) {
  auto message = TwoPartMessage();
  ZoText original;
  ASSERT_TRUE(message->Write(original, false));

  EmailMessage copy(*message);
  // Clone returns the body base class, so the cast below is what proves that the copy is still an
  // EmailMessage and not just an EmailEntity.
  std::unique_ptr<EmailEntityBody> clone(message->Clone());
  ASSERT_NE(dynamic_cast<EmailMessage*>(clone.get()), nullptr);
  for (EmailEntity* e : {static_cast<EmailEntity*>(&copy), static_cast<EmailEntity*>(clone.get())}) {
    ZoText written;
    ASSERT_TRUE(e->Write(written, false));
    EXPECT_EQ(Str(written), Str(original));
  }

  // Changes a text body, the header and the part list of the copy. If any of these were shared,
  // the original would write different text afterwards.
  static_cast<EmailBodyText*>(copy.FindPart("1.1")->body.get())->text = "changed";
  copy.header.RemoveField("Subject");
  static_cast<EmailBodyMultipart*>(copy.body.get())->parts.pop_back();
  ZoText after;
  ASSERT_TRUE(message->Write(after, false));
  EXPECT_EQ(Str(after), Str(original));

  // Assign copies between the same classes only.
  EmailEntity entity;
  entity.Assign(*message);
  EXPECT_EQ(entity.header.GetFieldCount(), 0u);
  // The copy has lost its subject and a part by now, so equal output shows that Assign replaces
  // the old content and does not merge into it.
  copy.Assign(*message);
  ZoText assigned;
  ASSERT_TRUE(copy.Write(assigned, false));
  EXPECT_EQ(Str(assigned), Str(original));
  // Assigning an object to itself must not clear the content before it is copied.
  copy.Assign(copy);
  ASSERT_TRUE(copy.Write(assigned, false));
  EXPECT_EQ(Str(assigned), Str(original));
}

TEST(EmailEntity, FindsPartsByPath) {
  auto message = TwoPartMessage();
  auto* body = static_cast<EmailBodyMultipart*>(message->body.get());
  // An embedded message as a third part.
  auto* wrapper = TextPart("message/rfc822", nullptr, "");
  auto* inner = TwoPartMessage().release();
  // Replaces the text body that TextPart installed. The tree owns the inner message from here on,
  // and "inner" stays valid only as long as "message" lives.
  wrapper->SetBody(inner);
  body->AddPart(wrapper);

  // The first number stands for the message itself, so "2" finds nothing. Later numbers count from
  // 1: "1.2" is parts[1], while "1.0" and "1.4" fall outside the three parts.
  EXPECT_EQ(message->FindPart("1"), message.get());
  EXPECT_EQ(message->FindPart("2"), nullptr);
  EXPECT_EQ(message->FindPart(""), nullptr);
  EXPECT_EQ(message->FindPart("1.2"), body->parts[1].get());
  EXPECT_EQ(message->FindPart("1.0"), nullptr);
  EXPECT_EQ(message->FindPart("1.4"), nullptr);
  EXPECT_EQ(message->FindPart("1.3"), wrapper);
  EXPECT_EQ(message->FindPart("1.3.1"), inner);
  EXPECT_EQ(message->FindPart("1.3.2"), nullptr);
  EXPECT_EQ(message->FindPart("1.3.1.2"), static_cast<EmailBodyMultipart*>(inner->body.get())->parts[1].get());
  EXPECT_EQ(message->FindPart("1.1.1"), nullptr) << "a text part has no children";
}

struct Visit {
  std::string id;
  int phase;
};

// Derives from ZoData so that it can travel through the context pointer of EnumerateParts. Record
// casts it back unchecked, so it must be given exactly this type.
struct WalkContext : ZoData {
  std::vector<Visit> visits;
  std::string refuse;  // the id whose entering call returns false
};

// Logs the call before deciding, so a refused part still shows up in the trace. Only the entering
// call, phase 0, can refuse.
bool Record(const ZoText& id, EmailEntity*, int phase, ZoData* context) {
  auto* walk = static_cast<WalkContext*>(context);
  walk->visits.push_back({id.GetTextEx(), phase});
  return !(phase == 0 && walk->refuse == id.GetTextEx());
}

std::string Trace(const std::vector<Visit>& visits) {
  std::string s;
  for (const auto& v : visits) s += v.id + (v.phase == 0 ? "+ " : "- ");
  return s;
}

TEST(EmailEntity, EnumeratesPartsDepthFirst) {
  auto message = TwoPartMessage();
  auto* wrapper = TextPart("message/rfc822", nullptr, "");
  wrapper->SetBody(TwoPartMessage().release());
  static_cast<EmailBodyMultipart*>(message->body.get())->AddPart(wrapper);

  WalkContext walk;
  EXPECT_TRUE(message->EnumerateParts(Record, &walk));
  EXPECT_EQ(Trace(walk.visits),
            "1+ 1.1+ 1.1- 1.2+ 1.2- 1.3+ 1.3.1+ 1.3.1.1+ 1.3.1.1- 1.3.1.2+ 1.3.1.2- 1.3.1- 1.3- 1- ");

  // Refusing part 1.1 skips the later parts; the top still gets its call.
  WalkContext refused;
  refused.refuse = "1.1";
  EXPECT_TRUE(message->EnumerateParts(Record, &refused));
  // A refused part gets no leaving call and 1.2 is not entered, yet the walk returns true.
  // Refusing the top part, as below, makes it return false.
  EXPECT_EQ(Trace(refused.visits), "1+ 1.1+ 1- ");

  refused.visits.clear();
  refused.refuse = "1";
  EXPECT_FALSE(message->EnumerateParts(Record, &refused));
  EXPECT_FALSE(message->EnumerateParts(nullptr, &refused));
}

TEST(EmailEntity, EnvelopeAddresses) {
  EmailParser parser;
  EmailMessage message;
  ZoText sender;
  std::list<ZoText> recipients;
  EXPECT_FALSE(message.GetSender(sender));
  EXPECT_FALSE(message.CollectRecipients(recipients));

  message.AddHeaderField(parser.CreateHeaderField("Sender", "s@example.org"));
  ASSERT_TRUE(message.GetSender(sender));
  EXPECT_STREQ(sender.GetTextEx(), "<s@example.org>");
  // Only the first address of From is taken, without its display name and in angle brackets.
  message.AddHeaderField(parser.CreateHeaderField("From", "Ann <f@example.org>, g@example.org"));
  ASSERT_TRUE(message.GetSender(sender));
  EXPECT_STREQ(sender.GetTextEx(), "<f@example.org>") << "From wins over Sender";

  // The fields are added out of order on purpose. The result runs To, Cc, Bcc, Resent-Cc whatever
  // their place in the header, and a second To field is not read.
  message.AddHeaderField(parser.CreateHeaderField("Resent-Cc", "rc@example.org"));
  message.AddHeaderField(parser.CreateHeaderField("Bcc", "bcc@example.org"));
  message.AddHeaderField(parser.CreateHeaderField("To", "t1@example.org, t2@example.org"));
  message.AddHeaderField(parser.CreateHeaderField("To", "ignored@example.org"));
  message.AddHeaderField(parser.CreateHeaderField("Cc", "c@example.org"));
  ASSERT_TRUE(message.CollectRecipients(recipients));
  std::string all;
  for (const auto& r : recipients) all += std::string(r.GetTextEx()) + " ";
  EXPECT_EQ(all, "<t1@example.org> <t2@example.org> <c@example.org> <bcc@example.org> <rc@example.org> ");

  EmailMessage noAddresses;
  noAddresses.AddHeaderField(parser.CreateHeaderField("From", ""));
  EXPECT_FALSE(noAddresses.GetSender(sender));
}

}  // namespace
}  // namespace quorvel::email
