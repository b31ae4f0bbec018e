#pragma once
// Texts typed into the form of the sample's page in UTF-8
// (sample/site/greetings.zaf): ASCII, Latin-1, CJK, an emoji with markup;
// their bytes in hexadecimal and the line the page shows for each.
namespace quorvel::test {

struct GreetingText {
  const char* typed;
  const char* hex;
  const char* shown;
};

inline constexpr GreetingText kGreetingTexts[] = {
    {"hello", "68656C6C6F", "<li>hello (5 characters, HELLO)</li>"},
    {"Zo\xC3\xAB caf\xC3\xA9", "5A6FC3AB20636166C3A9",
     "<li>Zo\xC3\xAB caf\xC3\xA9 (8 characters, ZO\xC3\x8B CAF\xC3\x89)</li>"},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "E697A5E69CACE8AA9E",
     "<li>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E (3 characters, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E)</li>"},
    {"\xF0\x9F\x98\x80 <b>\"hi\"", "F09F9880203C623E22686922",
     "<li>\xF0\x9F\x98\x80 &lt;b&gt;&quot;hi&quot; (9 characters, \xF0\x9F\x98\x80 &lt;B&gt;&quot;HI&quot;)</li>"},
};

}  // namespace quorvel::test
