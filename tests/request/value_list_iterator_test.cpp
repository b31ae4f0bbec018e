/*
 * Feeds CValueListIterator url-encoded lists and multipart form bodies and compares the name,
 * value and file triples it yields with expected ones. Walk carries these tests: it can switch the
 * iterator to multipart first, then calls Next until it returns false. Body builds a three-part
 * message that several tests share, and Bytes and Str go by length so that NUL bytes survive the
 * round trip.
 */
#include "request/value_list_iterator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Item {
  std::string name;
  std::string value;
  std::string file;
  bool operator==(const Item& o) const { return name == o.name && value == o.value && file == o.file; }
};

std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << "(" << item.name << ", " << item.value << ", " << item.file << ")";
}

// Keeps NUL bytes, which the (pointer, length) constructor stops at.
ZoText Bytes(const std::string& bytes) {
  ZoText text;
  text.Append(bytes.data(), bytes.size());
  return text;
}

std::string Str(const ZoText& text) { return std::string(text.GetTextEx(), text.GetSize()); }

std::vector<Item> Walk(const ZoText& list, const char* contentType = nullptr, bool* multipart = nullptr) {
  CValueListIterator it(list);
  if (contentType != nullptr) {
    ZoText type(contentType);
    const bool switched = it.InitMultipart(type);
    if (multipart != nullptr) *multipart = switched;
  }
  std::vector<Item> items;
  // The three texts are reused from call to call, so a Next that left an old value behind would
  // show up in the following item.
  ZoText name, value, file;
  while (it.Next(name, value, file)) items.push_back({Str(name), Str(value), Str(file)});
  return items;
}

TEST(ValueListIteratorTest, UrlEncodedLists) {
  const struct {
    const char* list;
    std::vector<Item> items;
  } cases[] = {
      {"a=1&b=2", {{"a", "1", ""}, {"b", "2", ""}}},
      {"a=1&&b=2", {{"a", "1", ""}, {"", "", ""}, {"b", "2", ""}}},
      {"a=1&b", {{"a", "1", ""}}},
      {"x&a=1", {{"", "", ""}, {"a", "1", ""}}},
      {"a=&=2", {{"a", "", ""}, {"", "2", ""}}},
      {"a=x%20y+z", {{"a", "x%20y+z", ""}}},  // not decoded here
      {"", {}},
      {"novalue", {}},
  };
  // A piece without '=' gives an empty item when '&' follows it, but nothing at the end of the
  // list: "x&a=1" yields two items, "a=1&b" yields one.
  for (const auto& c : cases) EXPECT_EQ(Walk(ZoText(c.list)), c.items) << c.list;
}

// The line end before a delimiter belongs to the delimiter: the value of upload is line1, eol,
// line2, and the part named empty has a value of length 0.
std::string Body(const std::string& eol) {
  return "--XyZ" + eol + "Content-Disposition: form-data; name=\"first\"" + eol + eol + "one" + eol +
         "--XyZ" + eol + "Content-Disposition: form-data; name=\"upload\"; filename=\"f.txt\"" + eol +
         "Content-Type: text/plain" + eol + eol + "line1" + eol + "line2" + eol + "--XyZ" + eol +
         "Content-Disposition: form-data; name=\"empty\"" + eol + eol + eol + "--XyZ--" + eol;
}

TEST(ValueListIteratorTest, MultipartWithEitherLineEnd) {
  for (const std::string eol : {"\r\n", "\n"}) {
    const std::string body = Body(eol);
    bool multipart = false;
    const auto items = Walk(ZoText(body.data(), body.size()), "multipart/form-data; boundary=XyZ; charset=x",
                            &multipart);
    EXPECT_TRUE(multipart);
    const std::vector<Item> expected = {
        {"first", "one", ""}, {"upload", "line1" + eol + "line2", "f.txt"}, {"empty", "", ""}};
    EXPECT_EQ(items, expected) << (eol == "\n" ? "LF" : "CRLF");
  }
}

TEST(ValueListIteratorTest, MultipartKeepsNulBytes) {
  // The length is given because the plain constructor would stop at the first NUL and keep just
  // "a".
  std::string content("a\0b\0", 4);
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"x.bin\"\r\n\r\n" + content +
                     "\r\n--B--\r\n";
  const auto items = Walk(Bytes(body), "multipart/form-data; boundary=B");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].value, content);
  EXPECT_EQ(items[0].file, "x.bin");
}

TEST(ValueListIteratorTest, InitMultipartRefusals) {
  const std::string body = Body("\r\n");
  const ZoText list(body.data(), body.size());
  for (const char* type : {"", "text/plain; boundary=XyZ", "multipart/form-data", "Multipart/form-data; Boundary=XyZ"}) {
    // Starts true so that a false must come from InitMultipart. The last type differs from a valid
    // one just in its capitals, which is enough to be refused.
    bool multipart = true;
    Walk(list, type, &multipart);
    EXPECT_FALSE(multipart) << type;
  }
  bool multipart = true;
  Walk(ZoText("a=1"), "multipart/form-data; boundary=XyZ", &multipart);
  EXPECT_FALSE(multipart) << "no Content-Disposition in the list";
}

TEST(ValueListIteratorTest, CutMultipartBodiesEndCleanly) {
  const std::string body = Body("\r\n");
  // Tries each proper prefix of the body. The items are not compared; the walk just has to end
  // without a crash or an endless loop.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    const std::string part = body.substr(0, cut);
    Walk(ZoText(part.data(), part.size()), "multipart/form-data; boundary=XyZ");
  }
  // A part whose header runs into the next delimiter has no body.
  const std::string bare = "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n--B\r\n\r\nv\r\n--B--\r\n";
  const auto items = Walk(ZoText(bare.data(), bare.size()), "multipart/form-data; boundary=B");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0], (Item{"", "", ""}));
}

TEST(ValueListIteratorTest, FindBytes) {
  const char buffer[] = {'a', 0, 'b', 'c', 0, 'b', 'c', 'd'};
  EXPECT_EQ(FindBytes(buffer, sizeof buffer, "bcd", 3), buffer + 5);
  EXPECT_EQ(FindBytes(buffer, sizeof buffer, "\0b", 2), buffer + 1);
  // With length 7 the final 'd' lies outside the buffer, so the match at offset 5 is incomplete;
  // the "bc" at offset 2 is followed by a NUL.
  EXPECT_EQ(FindBytes(buffer, 7, "bcd", 3), nullptr);
  EXPECT_EQ(FindBytes(buffer, sizeof buffer, "", 0), nullptr);
}

}  // namespace
}  // namespace quorvel
