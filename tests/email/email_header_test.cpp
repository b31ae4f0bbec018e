/*
 * Checks single header fields and the header that holds them: values are parsed into typed fields,
 * written back as lines, and looked up, merged, replaced or removed by name. Fields mostly come
 * from EmailParser::CreateHeaderField, which picks a class by field name and returns null for a
 * value it refuses. Since members can also be set directly, writing checks the values again and
 * can fail on its own. The typed classes depend on state shared by the whole process, which the
 * last test shuts down and has to set up again.
 */
#include "email/email_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "email/email_address_field.h"
#include "email/email_mime_field.h"
#include "email/email_parser.h"
#include "parsers_environment.h"

namespace quorvel::email {
namespace {

std::string Str(const ZoText& t) { return std::string(t.GetTextEx(), t.GetSize()); }

// Turns a false return into the text "<failed>", so a test can expect failure with the same
// comparison it uses for output. Text written before the failure is dropped.
std::string WriteLine(const EmailHeaderField& field) {
  ZoText out;
  if (!field.WriteLine(out, false)) return "<failed>";
  return Str(out);
}

// Returns null both when the parser refuses the value and when the field has another class; in the
// second case the unique_ptr deletes it. The pointer is released only after the cast has
// succeeded, so the field has an owner on either path.
template <class T>
std::unique_ptr<T> Create(const char* name, const char* value) {
  EmailParser parser;
  std::unique_ptr<EmailHeaderField> field(parser.CreateHeaderField(name, value));
  auto* typed = dynamic_cast<T*>(field.get());
  if (typed == nullptr) return nullptr;
  (void)field.release();
  return std::unique_ptr<T>(typed);
}

TEST(EmailHeaderField, WritesAddressesWithAndWithoutNames) {
  EmailAddressField to("To");
  to.AddAddress(new EmailAddress("Ann Lee", "mbox1"));
  to.AddAddress(new EmailAddress("", "mbox2"));
  EXPECT_EQ(WriteLine(to), "To: \"Ann Lee\" <mbox1>,<mbox2>");
  EXPECT_FALSE(to.AddAddress(nullptr));

  // One address that cannot be written fails the whole field, although the two before it were
  // written without trouble above.
  to.AddAddress(new EmailAddress("Empty", ""));
  EXPECT_EQ(WriteLine(to), "<failed>") << "an empty address cannot be written";
}

struct AddressCase {
  const char* value;
  std::vector<std::pair<std::string, std::string>> expected;  // name, address
};

TEST(EmailHeaderField, ParsesAddressLists) {
  // A display name loses its outer quotes but is otherwise kept raw: the backslash in O\"Brien
  // stays, and an encoded word is not decoded. Empty items are dropped, so " , ," gives a field
  // with no addresses, which is not the same as a refused value.
  const AddressCase cases[] = {
      {"\"Ann Lee\" <mbox1>", {{"Ann Lee", "mbox1"}}},
      {"Ann Lee <ann@example.org>, bob@example.org",
       {{"Ann Lee", "ann@example.org"}, {"", "bob@example.org"}}},
      // A comma inside a quoted display name does not split the list.
      {"\"Lee, Ann\" <mbox1>, <mbox2>", {{"Lee, Ann", "mbox1"}, {"", "mbox2"}}},
      {"\"O\\\"Brien, Pat\" <pat@example.org>", {{"O\\\"Brien, Pat", "pat@example.org"}}},
      // The comment stays in the address, as the list pattern takes it.
      {"<mbox1>, mbox2 (Bob)", {{"", "mbox1"}, {"", "mbox2 (Bob)"}}},
      // Folded lists: line ends between items belong to no address.
      {"a@example.org,\r\n b@example.org\r\n\t, c@example.org",
       {{"", "a@example.org"}, {"", "b@example.org"}, {"", "c@example.org"}}},
      {"=?UTF-8?B?w4Fubg==?= <ann@example.org>", {{"=?UTF-8?B?w4Fubg==?=", "ann@example.org"}}},
      {"", {}},
      {" , ,", {}},
  };
  for (const auto& c : cases) {
    auto field = Create<EmailAddressField>("From", c.value);
    ASSERT_NE(field, nullptr) << c.value;
    // Must stop the test on a mismatch, because the loop below indexes the parsed list by the
    // expected size.
    ASSERT_EQ(field->addresses.size(), c.expected.size()) << c.value;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(Str(field->addresses[i]->displayName), c.expected[i].first) << c.value;
      EXPECT_EQ(Str(field->addresses[i]->address), c.expected[i].second) << c.value;
    }
  }
}

TEST(EmailHeaderField, ContentTypeParsesAndWritesBack) {
  EmailParser parser;
  EXPECT_EQ(parser.CreateHeaderField("Content-Type", "text"), nullptr)
      << "a value without a slash cannot be parsed";

  // The class is chosen without regard to letter case, but the name is kept and written as given,
  // "content-TYPE". Parameter names are also looked up regardless of case, and writing drops the
  // space after the semicolon.
  auto ct = Create<EmailContentTypeField>("content-TYPE", "multipart/mixed; boundary=\"a b\"");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(Str(ct->type), "multipart");
  EXPECT_EQ(Str(ct->subtype), "mixed");
  EXPECT_STREQ(ct->GetParameter("BOUNDARY"), "a b");
  EXPECT_EQ(ct->GetParameter(""), nullptr);
  EXPECT_EQ(ct->GetParameter("charset"), nullptr);
  EXPECT_EQ(WriteLine(*ct), "content-TYPE: multipart/mixed;boundary=\"a b\"");

  // A quoted parameter further on does not hide an earlier bare one.
  ct = Create<EmailContentTypeField>("Content-Type",
                                     "text/plain; charset=utf-8; name=\"notes.txt\"");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->parameters.size(), 2u);
  EXPECT_STREQ(ct->GetParameter("charset"), "utf-8");
  EXPECT_STREQ(ct->GetParameter("name"), "notes.txt");

  // Folded parameters.
  ct = Create<EmailContentTypeField>(
      "Content-Type", "multipart/alternative;\r\n\tboundary=\"=_alt_1\";\r\n charset=us-ascii");
  ASSERT_NE(ct, nullptr);
  EXPECT_STREQ(ct->GetParameter("boundary"), "=_alt_1");
  EXPECT_STREQ(ct->GetParameter("charset"), "us-ascii");
}

TEST(EmailHeaderField, ContentDispositionParameters) {
  // The bare value "a/b" is cut to "a", and writing puts quotes around it although it had none
  // before.
  auto cd = Create<EmailContentDispositionField>(
      "Content-Disposition", "attachment; filename=\"report 1.pdf\"; size=a/b");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(Str(cd->disposition), "attachment");
  ASSERT_EQ(cd->parameters.size(), 2u);
  EXPECT_EQ(Str(cd->parameters[0].getName()), "filename");
  EXPECT_EQ(Str(cd->parameters[0].getValueText()), "report 1.pdf");
  EXPECT_EQ(Str(cd->parameters[1].getValueText()), "a") << "a bare value ends at a slash";
  EXPECT_EQ(WriteLine(*cd), "Content-Disposition: attachment;filename=\"report 1.pdf\";size=\"a\"");
  EXPECT_FALSE(cd->AddParameter("x", ""));
}

// A parameter value is one value whatever it holds: quoted strings keep
// ";", "=" and escaped quotes, RFC 2231 values (in pieces too) are decoded,
// and writing quotes and escapes printable values and encodes the others.
TEST(EmailHeaderField, ParameterValuesStayWhole) {
  struct Case {
    const char* value;
    const char* filename;  // as the field holds it
    const char* written;   // the field written again
  };
  // The third value decodes %C3%A9 and %3B into bytes, and the non-ASCII ones make the writer
  // choose the encoded form again. In the fourth the two pieces are joined in number order, and
  // the space of the second comes back as %20. In the last the encoded value wins over the plain
  // one; its charset is kept and nothing is converted, so %E9 stays the single byte E9.
  const Case cases[] = {
      {"attachment; filename=\"a;b=c.txt\"", "a;b=c.txt", "attachment;filename=\"a;b=c.txt\""},
      {"attachment; filename=\"say \\\"hi\\\" \\\\ bye\"", "say \"hi\" \\ bye",
       "attachment;filename=\"say \\\"hi\\\" \\\\ bye\""},
      {"attachment; filename*=utf-8''caf%C3%A9%3Bx.txt", "caf\xC3\xA9;x.txt",
       "attachment;filename*=utf-8''caf%C3%A9%3Bx.txt"},
      {"attachment; filename*0*=utf-8''na%C3%AFve; filename*1=\" part.txt\"", "na\xC3\xAFve part.txt",
       "attachment;filename*=utf-8''na%C3%AFve%20part.txt"},
      {"attachment; filename=\"plain.txt\"; filename*=iso-8859-1''%E9t%E9.txt", "\xE9t\xE9.txt",
       "attachment;filename*=iso-8859-1''%E9t%E9.txt"},
  };
  for (const Case& c : cases) {
    auto cd = Create<EmailContentDispositionField>("Content-Disposition", c.value);
    ASSERT_NE(cd, nullptr) << c.value;
    ASSERT_NE(cd->GetParameter("filename"), nullptr) << c.value;
    EXPECT_STREQ(cd->GetParameter("filename"), c.filename) << c.value;
    // Pieces and double forms of a name must end up as one parameter, not as several that
    // GetParameter would have to choose between.
    EXPECT_EQ(cd->parameters.size(), 1u) << c.value;
    EXPECT_EQ(WriteLine(*cd), std::string("Content-Disposition: ") + c.written) << c.value;
  }
}

TEST(EmailHeaderField, TextValuesAreTrimmedAndFoldingKept) {
  // Spaces and tabs are cut at both ends. The line end inside stays because a space follows it,
  // which makes it folding and not the start of a new field.
  auto subject = Create<EmailTextField>("Subject", " \t Hello\r\n world \t ");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(Str(subject->value), "Hello\r\n world");
  EXPECT_EQ(WriteLine(*subject), "Subject: Hello\r\n world");
}

TEST(EmailHeaderField, RefusesValuesThatWouldAddLines) {
  EmailParser parser;
  // A line end passes only as folding, with a space or tab after it. Otherwise the rest of the
  // value would become a header line of its own or, after an empty line, part of the body. A line
  // end at the very end is refused too, not trimmed away.
  const char* bad[] = {"x\r\nBcc: victim@example.org", "x\nBcc: v", "x\r", "x\r\n", "x\r\n\r\nbody"};
  for (const char* value : bad) {
    EXPECT_EQ(parser.CreateHeaderField("Subject", value), nullptr) << value;
    EXPECT_EQ(parser.CreateHeaderField("To", value), nullptr) << value;
  }
  ZoText withNul("a");
  // The length is given because the zero byte would end a plain C string before it. The size check
  // makes sure the byte really arrived, so that the refusal below is about it.
  withNul.Append("\0b", 2);
  ASSERT_EQ(withNul.GetSize(), 3u);
  EXPECT_EQ(parser.CreateHeaderField("Subject", withNul), nullptr);
  EXPECT_EQ(parser.CreateHeaderField("Bad Name", "x"), nullptr);
  EXPECT_EQ(parser.CreateHeaderField("X:Y", "x"), nullptr);
  EXPECT_EQ(parser.CreateHeaderField("", "x"), nullptr);

  // Values set directly are checked when written.
  EmailTextField subject("Subject");
  subject.value = "hi\r\nBcc: victim@example.org";
  EXPECT_EQ(WriteLine(subject), "<failed>");
  EmailAddressField to("To");
  // The line end is followed by a space and would pass as folding in a text value. Inside the
  // angle brackets it must not, and the ">" in the middle would close the address early.
  to.AddAddress(new EmailAddress("", "a@example.org>\r\n RCPT TO:<b@example.org"));
  EXPECT_EQ(WriteLine(to), "<failed>") << "an address is refused even with folding";
  EmailContentTypeField ct("Content-Type");
  ct.type = "text";
  ct.subtype = "plain";
  // The value is stored here and refused only by WriteLine; had it been dropped, the field would
  // have been written as plain "text/plain".
  ct.AddParameter("charset", "x\"\r\nX-Injected: 1");
  EXPECT_EQ(WriteLine(ct), "<failed>");
}

TEST(EmailHeader, WriteSkipsBlindCopiesAndEndsWithEmptyLine) {
  EmailHeader header;
  EmailParser parser;
  header.AddField(parser.CreateHeaderField("From", "a@example.org"));
  header.AddField(parser.CreateHeaderField("Bcc", "hidden@example.org"));
  header.AddField(parser.CreateHeaderField("Subject", "Hi"));
  // In lower case, to show that blind copy fields are recognised in any letter case. They stay in
  // the header and are left out only of the written text.
  header.AddField(parser.CreateHeaderField("resent-bcc", "hidden2@example.org"));
  header.AddField(nullptr);
  ZoText out("old");
  ASSERT_TRUE(header.Write(out, false));
  EXPECT_EQ(Str(out), "From: <a@example.org>\r\nSubject: Hi\r\n\r\n");
  // With true the block is added after the existing text. One block is 23 + 13 + 2 = 38 bytes, so
  // the text grows to 76.
  ASSERT_TRUE(header.Write(out, true));
  EXPECT_EQ(out.GetSize(), 2 * std::string("From: <a@example.org>\r\nSubject: Hi\r\n\r\n").size());

  EmailTextField nameless("");
  // AddField takes over the pointer it gets, so a field on the stack has to go in as a clone.
  header.AddField(nameless.Clone());
  EXPECT_FALSE(header.Write(out, false));
  // A failed write leaves its partial output behind, without the closing empty line. The return
  // value is the only sign that the block is incomplete.
  EXPECT_EQ(Str(out), "From: <a@example.org>\r\nSubject: Hi\r\n") << "written up to the bad field";
}

TEST(EmailHeader, SetReplaceRemoveAndCopy) {
  EmailParser parser;
  EmailHeader header;
  header.AddField(parser.CreateHeaderField("To", "a@example.org"));
  header.AddField(parser.CreateHeaderField("X-Note", "one"));
  header.AddField(parser.CreateHeaderField("x-note", "two"));

  // SetField only reads its argument, unlike AddField, so the field stays with this unique_ptr.
  std::unique_ptr<EmailHeaderField> more(parser.CreateHeaderField("to", "b@example.org"));
  EXPECT_TRUE(header.SetField("to", more.get())) << "addresses are added to the existing ones";
  auto* to = dynamic_cast<EmailAddressField*>(header.GetField("TO"));
  ASSERT_NE(to, nullptr);
  ASSERT_EQ(to->addresses.size(), 2u);
  EXPECT_EQ(Str(to->name), "To");

  EmailTextField note("X-NOTE");
  note.value = "three";
  EXPECT_TRUE(header.SetField("x-note", &note));
  auto* first = dynamic_cast<EmailTextField*>(header.GetField("X-Note"));
  EXPECT_EQ(Str(first->name), "X-Note") << "the stored letter case stays";
  EXPECT_EQ(Str(first->value), "three");
  EXPECT_FALSE(header.SetField("To", &note)) << "a text value cannot go into an address field";

  EmailTextField subject("Subject");
  subject.value = "s";
  EXPECT_TRUE(header.SetField("Subject", &subject));
  // To, the two notes and the new Subject make four: setting a field that exists changes it and
  // adds no entry.
  EXPECT_EQ(header.GetFieldCount(), 4u) << "a clone is appended; the caller keeps its field";

  // Copied before the removal, so the unchanged count further down shows that the two headers
  // share no fields. RemoveField returns how many it took out, here both spellings of the note.
  EmailHeader copy(header);
  EXPECT_EQ(header.RemoveField("x-note"), 2);
  EXPECT_EQ(header.RemoveField("x-note"), 0);
  EXPECT_EQ(copy.GetFieldCount(), 4u) << "copies are deep";

  EXPECT_TRUE(copy.ReplaceField("to", parser.CreateHeaderField("To", "c@example.org")));
  ASSERT_EQ(copy.GetFieldCount(), 4u);
  // The count is still four, but the replacement sits at the end: To moved from index 0 to index
  // 3.
  EXPECT_EQ(Str(copy.GetFieldAt(3)->name), "To");
  copy.Clear();
  EXPECT_EQ(copy.GetField("To"), nullptr);
}

TEST(EmailHeaderField, OutsideTheParserWindowOnlyTextFieldsAreMade) {
  TerminateParsers();
  EmailParser parser;
  std::unique_ptr<EmailHeaderField> field(parser.CreateHeaderField("To", "a@example.org"));
  // An EXPECT on purpose: an ASSERT would leave the test here with the parsers still shut down,
  // and later tests in the same process would get text fields for every name.
  EXPECT_NE(dynamic_cast<EmailTextField*>(field.get()), nullptr);
  ASSERT_TRUE(InitializeParsers());
  // The same parser object now gives a typed field, so the switch lies in the shared state and not
  // in the parser instance.
  field.reset(parser.CreateHeaderField("To", "a@example.org"));
  EXPECT_NE(dynamic_cast<EmailAddressField*>(field.get()), nullptr);
}

}  // namespace
}  // namespace quorvel::email
