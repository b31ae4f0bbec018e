/*
 * Checks how raw text becomes a tree of entities, first with short messages written in place, then
 * with message files read by LoadFixture. The main tool is the round trip: parse, write, parse
 * again, then compare the trees and both written texts, since the writer may change the form of
 * the original. A failed parse returns null and must leave the parser's boundary list empty,
 * because one parser object may be used for many messages. The helpers turn missing parts or
 * fields into marker strings, so a test shows a mismatch instead of following a null pointer.
 */
#include "email/email_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "email/email_address_field.h"
#include "email/email_body_multipart.h"
#include "email/email_body_text.h"
#include "email/email_mime_field.h"
#include "fixture_messages.h"
#include "parsers_environment.h"

namespace quorvel::email {
namespace {

std::string Str(const ZoData& d) {
  return std::string(d.GetData() != nullptr ? d.GetData() : "", d.GetUsableDataSize());
}

// Appends by length so that zero bytes reach the parser, which DamagedInputs depends on.
ZoText Text(const std::string& s) {
  ZoText t;
  t.Append(s.data(), s.size());
  return t;
}

// With a null target the parser creates the entity and the caller owns it. Each call uses a fresh
// parser, so nothing carries over from one message to the next.
std::unique_ptr<EmailEntity> Parse(const std::string& text) {
  EmailParser parser;
  return std::unique_ptr<EmailEntity>(parser.ParseMessage(Text(text), nullptr));
}

// Accepts null. The marker keeps a missing or multipart body apart from an empty text body, which
// gives "".
std::string BodyText(EmailEntity* entity) {
  auto* body = entity != nullptr ? dynamic_cast<EmailBodyText*>(entity->body.get()) : nullptr;
  return body != nullptr ? Str(body->text) : "<no text body>";
}

std::string FieldValue(EmailEntity* entity, const char* name) {
  const EmailHeaderField* field = entity->header.GetField(name);
  ZoText out;
  if (field == nullptr || !field->WriteValue(out, false)) return "<none>";
  return Str(out);
}

TEST(EmailParser, HeaderBlocks) {
  EXPECT_EQ(Parse(""), nullptr);
  EXPECT_EQ(Parse("Subject: no blank line\r\n"), nullptr) << "the header must be closed";
  EXPECT_EQ(Parse("Content-Type: text\r\n\r\n"), nullptr) << "a factory refusal fails the parse";

  EmailParser parser;
  EXPECT_EQ(parser.ParseMessage("", nullptr), nullptr);
  EXPECT_TRUE(parser.ended);

  auto message = Parse("Subject: only a header\r\n\r\n");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(BodyText(message.get()), "");
  EXPECT_NE(dynamic_cast<EmailMessage*>(message.get()), nullptr);

  // "Garbage line" has no colon, so the name runs on to the colon of the next line, which leaves
  // three fields in all. The continuation line keeps its line end and both spaces. The lone "." is
  // ordinary body text and does not end the message.
  message = Parse(
      "Subject: folded\r\n  second line\r\n"
      "Garbage line\r\nX-After: v\r\n"
      "To: a@example.org\r\n"
      "\r\nbody\r\n.\r\n");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(FieldValue(message.get(), "Subject"), "folded\r\n  second line");
  ASSERT_EQ(message->header.GetFieldCount(), 3u);
  EXPECT_EQ(Str(message->header.GetFieldAt(1)->name), "Garbage line\r\nX-After")
      << "a line without a colon joins the next one";
  EXPECT_EQ(FieldValue(message.get(), "to"), "<a@example.org>");
  EXPECT_EQ(BodyText(message.get()), "body\r\n.\r\n") << "a top-level body runs to the end";

  EmailHeader header;
  EXPECT_TRUE(parser.ParseHeader("From: x@example.org\r\nSubject: s\r\n\r\n", header));
  EXPECT_EQ(header.GetFieldCount(), 2u);
  EXPECT_NE(dynamic_cast<EmailAddressField*>(header.GetField("from")), nullptr);
}

TEST(EmailParser, IntoAGivenEntity) {
  EmailParser parser;
  EmailMessage target;
  // A given entity is filled in place and returned, so the result is the stack object itself and
  // must not go into a unique_ptr.
  EXPECT_EQ(parser.ParseMessage("A: 1\r\n\r\nx", &target), &target);
  EXPECT_EQ(BodyText(&target), "x");
  EmailMessage partial;
  EXPECT_EQ(parser.ParseMessage("A: 1\r\nB: 2\r\n", &partial), nullptr);
  // The header is cut off before its empty line, so the call fails. Field A, which another line
  // follows, is already stored; B, at the end of the input, is not.
  EXPECT_EQ(partial.header.GetFieldCount(), 1u) << "a given entity keeps what was parsed";
}

const char kMultipart[] =
    "Content-Type: multipart/mixed; boundary=b1\r\n"
    "\r\n"
    "preamble\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "first\r\n"
    "-- \r\n"
    "signature\r\n"
    "--b1\r\n"
    "\r\n"
    "second without header\r\n"
    "--b1--\r\n"
    "epilogue\r\n";

TEST(EmailParser, MultipartBodies) {
  auto message = Parse(kMultipart);
  ASSERT_NE(message, nullptr);
  auto* body = dynamic_cast<EmailBodyMultipart*>(message->body.get());
  ASSERT_NE(body, nullptr);
  // The line end before a delimiter belongs to the delimiter, so the preamble loses it. The
  // epilogue has no delimiter after it and keeps its own.
  EXPECT_EQ(Str(body->preamble), "preamble");
  ASSERT_EQ(body->parts.size(), 2u);
  EXPECT_EQ(BodyText(body->parts[0].get()), "first\r\n-- \r\nsignature")
      << "a signature separator is content; the line end before a delimiter is not";
  // The empty line right after the delimiter stands for an empty header block, and a part without
  // Content-Type gets a text body.
  EXPECT_EQ(BodyText(body->parts[1].get()), "second without header");
  EXPECT_EQ(Str(body->epilogue), "epilogue\r\n");

  // Written back, the parse gives the same bodies again.
  ZoText written;
  ASSERT_TRUE(message->Write(written, false));
  auto again = Parse(Str(written));
  ASSERT_NE(again, nullptr);
  ZoText rewritten;
  ASSERT_TRUE(again->Write(rewritten, false));
  EXPECT_EQ(Str(rewritten), Str(written));
}

TEST(EmailParser, BoundaryCaseAndMissingClose) {
  // A delimiter in other letter case ends the part through the enclosing
  // test, and the multipart then ends without an epilogue.
  auto message = Parse(
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
      "--b1\r\n\r\none\r\n--B1\r\n\r\ntwo\r\n--b1--\r\n");
  ASSERT_NE(message, nullptr);
  auto* body = dynamic_cast<EmailBodyMultipart*>(message->body.get());
  ASSERT_EQ(body->parts.size(), 1u);
  EXPECT_EQ(BodyText(body->parts[0].get()), "one");

  // An inner multipart without its closing delimiter ends at the outer one.
  message = Parse(
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
      "--b1\r\n"
      "Content-Type: multipart/alternative; boundary=b2\r\n\r\n"
      "--b2\r\n\r\ninner one\r\n"
      "--b2\r\n\r\ninner two\r\n"
      "--b1\r\n\r\nouter two\r\n"
      "--b1--\r\n");
  ASSERT_NE(message, nullptr);
  body = dynamic_cast<EmailBodyMultipart*>(message->body.get());
  // The single "--b1" line does three things: it ends "inner two", closes the b2 multipart and
  // starts the next outer part. The parser therefore has to test the delimiters of enclosing
  // multiparts as well as the innermost one.
  ASSERT_EQ(body->parts.size(), 2u);
  auto* inner = dynamic_cast<EmailBodyMultipart*>(body->parts[0]->body.get());
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->parts.size(), 2u);
  EXPECT_EQ(BodyText(inner->parts[1].get()), "inner two");
  EXPECT_EQ(BodyText(body->parts[1].get()), "outer two");

  // No boundary parameter: the parse fails, and the parser can be used again.
  EmailParser parser;
  EXPECT_EQ(parser.ParseMessage(
                "Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\nbody\r\n--x--\r\n", nullptr),
            nullptr);
  // Fails inside a part, while the boundary "b" is in use. The check below shows that this way out
  // also empties the list; a boundary left behind could end a part of the next message too early.
  EXPECT_EQ(parser.ParseMessage(
                "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nA: 1\r\nB: 2", nullptr),
            nullptr)
      << "a part whose header is cut off fails";
  EXPECT_TRUE(parser.boundaries.empty());
  std::unique_ptr<EmailEntity> ok(parser.ParseMessage(Text(kMultipart), nullptr));
  EXPECT_NE(ok, nullptr);
}

TEST(EmailParser, EmbeddedMessagePart) {
  auto message = Parse(
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\n"
      "Content-Type: message/rfc822\r\n\r\n"
      "From: inner@example.org\r\nSubject: inner\r\n\r\ninner body\r\n"
      "--b1--\r\n");
  ASSERT_NE(message, nullptr);
  // "1.1" is the part that carries the message and "1.1.1" is the message itself, which is the
  // body object of that part.
  EmailEntity* part = message->FindPart("1.1");
  ASSERT_NE(part, nullptr);
  auto* embedded = dynamic_cast<EmailMessage*>(part->body.get());
  ASSERT_NE(embedded, nullptr);
  EXPECT_EQ(FieldValue(embedded, "Subject"), "inner");
  EXPECT_EQ(BodyText(embedded), "inner body");
  EXPECT_EQ(message->FindPart("1.1.1"), embedded);
}

// ---- fixtures of real-world messages ------------------------------------------

using test::LoadFixture;

// Every part with its header block and stored body, for tree comparisons.
struct Dump : ZoData {
  std::string text;
};

// Ignores leaving calls, so each entity is dumped once. An embedded message adds nothing under its
// carrier, because the walk visits it under its own id. Always returning true keeps the walk from
// being cut short.
bool DumpPart(const ZoText& id, EmailEntity* entity, int phase, ZoData* context) {
  if (phase != 0) return true;
  auto* dump = static_cast<Dump*>(context);
  ZoText header;
  entity->header.Write(header, false);
  dump->text += "[" + std::string(id.GetTextEx()) + "]\n" + Str(header);
  if (auto* text = dynamic_cast<EmailBodyText*>(entity->body.get())) dump->text += Str(text->text);
  if (auto* multi = dynamic_cast<EmailBodyMultipart*>(entity->body.get()))
    dump->text += "<pre>" + Str(multi->preamble) + "<epi>" + Str(multi->epilogue);
  return true;
}

std::string DumpTree(EmailEntity& entity) {
  Dump dump;
  entity.EnumerateParts(DumpPart, &dump);
  return dump.text;
}

// The marker covers a path that finds nothing as well as a body that cannot be decoded. The result
// may be binary and hold zero bytes, which Str keeps.
std::string Decoded(EmailEntity* message, const char* path) {
  EmailEntity* part = message->FindPart(path);
  ZoData out;
  if (part == nullptr || !part->GetDecodedBody(out)) return "<failed>";
  return Str(out);
}

// "<no part>" means that the path is wrong, while an empty string means that the part exists but
// has no Content-Type field.
std::string ContentType(EmailEntity* message, const char* path) {
  EmailEntity* part = message->FindPart(path);
  if (part == nullptr) return "<no part>";
  auto* ct = dynamic_cast<EmailContentTypeField*>(part->header.GetField("Content-Type"));
  return ct == nullptr ? "" : Str(ct->type) + "/" + Str(ct->subtype);
}

struct FixtureCase {
  const char* file;
  // Only the listed paths are checked; further parts in a file would not fail the test.
  std::vector<std::pair<const char*, const char*>> types;  // part path, content type
};

TEST(EmailParserFixtures, ParseAndWriteBack) {
  const FixtureCase cases[] = {
      {"nested_alternative.eml",
       {{"1", "multipart/mixed"}, {"1.1", "multipart/alternative"}, {"1.1.1", "text/plain"},
        {"1.1.2", "text/html"}, {"1.2", "application/pdf"}}},
      {"encoded_words.eml", {{"1", "text/plain"}}},
      {"forwarded_rfc822.eml",
       {{"1", "multipart/mixed"}, {"1.1", "text/plain"}, {"1.2", "message/rfc822"},
        {"1.2.1", "multipart/alternative"}, {"1.2.1.1", "text/plain"}, {"1.2.1.2", "text/html"}}},
      {"related_inline.eml", {{"1", "multipart/related"}, {"1.1", "text/html"}, {"1.2", "image/png"}}},
      {"signed_plain.eml",
       {{"1", "multipart/signed"}, {"1.1", "text/plain"}, {"1.2", "application/pgp-signature"}}},
      {"plain_8bit.eml", {{"1", "text/plain"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string original = LoadFixture(c.file);
    // Empty text also parses to null, so this check keeps a fixture that did not load apart from a
    // parser failure.
    ASSERT_FALSE(original.empty());
    auto message = Parse(original);
    ASSERT_NE(message, nullptr);
    for (const auto& [path, type] : c.types) EXPECT_EQ(ContentType(message.get(), path), type) << path;

    // The first write may change the form of the original text, the second must not change
    // anything. Comparing the trees as well catches a loss that both written texts would share.
    ZoText written;
    ASSERT_TRUE(message->Write(written, false));
    auto reparsed = Parse(Str(written));
    ASSERT_NE(reparsed, nullptr);
    EXPECT_EQ(DumpTree(*reparsed), DumpTree(*message)) << "the written message parses into the same tree";
    ZoText rewritten;
    ASSERT_TRUE(reparsed->Write(rewritten, false));
    EXPECT_EQ(Str(rewritten), Str(written)) << "writing is stable";
  }
}

TEST(EmailParserFixtures, DecodedContent) {
  auto nested = Parse(LoadFixture("nested_alternative.eml"));
  ASSERT_NE(nested, nullptr);
  const std::string plain = Decoded(nested.get(), "1.1.1");
  EXPECT_NE(plain.find("grew by 12 % \xE2\x80\x93 see page 3 for the details."), std::string::npos) << plain;
  // Lines that begin with a dot or consist of the signature separator must come through as
  // content, neither altered nor taken for an end mark.
  EXPECT_NE(plain.find("\r\n. and an encoded dot"), std::string::npos);
  EXPECT_NE(plain.find("\r\n-- \r\nAnn Lee"), std::string::npos);
  const std::string pdf = Decoded(nested.get(), "1.2");
  // Stops the test on a wrong size, because the lines below index byte 270 and count back six
  // bytes from the end.
  ASSERT_EQ(pdf.size(), 790u);
  EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  // The cast matters where char is signed: byte 255 would otherwise compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(pdf[15 + 255]), 255u);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  // FindPart is used without a null check because Decoded has just returned 790 bytes from the
  // same path.
  auto* disposition = dynamic_cast<EmailContentDispositionField*>(
      nested->FindPart("1.2")->header.GetField("Content-Disposition"));
  ASSERT_NE(disposition, nullptr);
  EXPECT_STREQ(disposition->GetParameter("filename"), "Q1 report.pdf");
  auto* to = dynamic_cast<EmailAddressField*>(nested->header.GetField("To"));
  ASSERT_NE(to, nullptr);
  ASSERT_EQ(to->addresses.size(), 2u);
  EXPECT_EQ(Str(to->addresses[1]->displayName), "Carla, Team Lead");

  auto words = Parse(LoadFixture("encoded_words.eml"));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(FieldValue(words.get(), "Subject"),
            "=?UTF-8?Q?R=C3=A9union_de_d=C3=A9cembre?=\r\n =?UTF-8?B?IOKAkyBvcmRyZSBkdSBqb3Vy?=")
      << "encoded words are kept as they are";
  EXPECT_NE(Decoded(words.get(), "1").find("Cette ligne est tr\xC3\xA8s longue et a"), std::string::npos);

  auto related = Parse(LoadFixture("related_inline.eml"));
  ASSERT_NE(related, nullptr);
  // A failed decode would give "<failed>", which is longer than four characters, so substr still
  // works and the comparison reports the marker.
  EXPECT_EQ(Decoded(related.get(), "1.2").substr(0, 4), "\x89PNG");
  EXPECT_EQ(Decoded(related.get(), "1.2").size(), 69u);
  // Decoding undoes the transfer encoding only and leaves the charset alone, so FC and DF remain
  // single bytes. The literal is split because "e" is a hex digit and would otherwise be read as
  // part of the \xDF escape.
  EXPECT_NE(Decoded(related.get(), "1.1").find("Gr\xFC\xDF" "e!"), std::string::npos);

  auto forwarded = Parse(LoadFixture("forwarded_rfc822.eml"));
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(Decoded(forwarded.get(), "1.2.1.1"), "Draft attached in the shared folder.\r\n");
}

// Cut and damaged messages give a result or a clean failure, never a crash
// or a hang; whatever parses can be written.
TEST(EmailParserFixtures, DamagedInputs) {
  // The fixed seed gives the same sequence on every run, so a failing input can be produced again.
  std::mt19937 random(7);
  // One parser serves all the inputs, so anything a damaged message left behind would carry over
  // into the next parse.
  EmailParser parser;
  for (const char* name : {"nested_alternative.eml", "forwarded_rfc822.eml", "signed_plain.eml"}) {
    const std::string original = LoadFixture(name);
    std::vector<std::string> inputs;
    // Cuts after 0, 13, 26 and so on bytes, so the first input is empty and the others end at
    // arbitrary points in headers, delimiters and encoded bodies.
    for (size_t cut = 0; cut < original.size(); cut += 13) inputs.push_back(original.substr(0, cut));
    for (int i = 0; i < 200; ++i) {
      std::string damaged = original;
      for (int k = 0; k < 4; ++k) {
        // These are mostly characters the format gives a meaning to: delimiter dashes, line ends,
        // colons, quotes and semicolons. Overwriting with them breaks the structure more often
        // than random bytes would. The same position can be hit twice, so up to four bytes change.
        const char bytes[] = {'-', '\r', '\n', ':', '"', ';', '\0', ' '};
        damaged[random() % damaged.size()] = bytes[random() % sizeof bytes];
      }
      inputs.push_back(damaged);
    }
    for (const auto& input : inputs) {
      std::unique_ptr<EmailEntity> message(parser.ParseMessage(Text(input), nullptr));
      ASSERT_TRUE(parser.boundaries.empty());
      // Null is an accepted outcome here; what counts is that the parser returned and its boundary
      // list is empty.
      if (message == nullptr) continue;
      ZoText written;
      (void)message->Write(written, false);
      Dump dump;
      // The dump itself is not compared. The walk reads the headers and bodies of the damaged
      // tree, which would bring out a bad pointer left by the parser.
      message->EnumerateParts(DumpPart, &dump);
    }
  }
}

}  // namespace
}  // namespace quorvel::email
