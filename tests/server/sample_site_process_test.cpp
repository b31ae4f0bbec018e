// The sample site as scripts/run serves it: the script makes what its
// installation lacks (registry file, database, data source, objects and
// web-service files) and keeps what the administrator wrote; every page the
// index links answers; the forms insert, update and search with paging; the
// counter follows its cookie; the class file answers as an object and as a
// SOAP service (to zeep, an independent client); the error pages keep their
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/greeting_texts.h"
#include "server/program_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

const std::string kSample = QUORVEL_SOURCE_DIR "/sample/site";

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// The text between the quotes of every href="..." of a page, in order.
std::vector<std::string> Links(const std::string& page) {
  std::vector<std::string> links;
  const std::regex href("href=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), href), end; it != end; ++it) links.push_back((*it)[1]);
  return links;
}

// HTML's escapes of an attribute value undone (the sample writes only these).
std::string Unescape(std::string text) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"&amp;", "&"}, {"&quot;", "\""}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

class SampleSite : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Writes the administrator's server.ini (the ports of this test, and
  // lines of its own), unless one is there, and starts scripts/run with
  // the arguments before the program's own.
  void Start(const std::vector<std::string>& arguments = {}, const std::string& lines = "") {
    std::filesystem::create_directories(config_);
    const bool written = std::filesystem::exists(config_ + "/server.ini");
    server_ = test::StartOnFreePorts(
        2,
        [&](const std::vector<int>& ports) {
          if (!written) {
            zosp_ = ports[0];
            http_ = ports[1];
            test::WriteFile(config_ + "/server.ini",
                            "[Quorvel Definitions]\n" + name_ + "=\n\n[" + name_ +
                                "]\nLISTENERPORT=" + std::to_string(zosp_) +
                                "\nHTTPLISTENERADDRESS=127.0.0.1\nHTTPLISTENERPORT=" + std::to_string(http_) +
                                "\nHTTPSSWITCH=off\nTHREADPOOLSIZE=4\nLOGGINGLEVEL=2\nWEBSERVICES=true\n" + lines);
            // The script writes the listener's client stanza for these ports.
            std::filesystem::remove(config_ + "/clients.ini");
          }
          std::vector<std::string> all = arguments;
          all.insert(all.begin(), "--no-build");
          all.insert(all.end(), {"--", "-c", name_});
          return std::make_unique<test::ServerProgram>(
              QUORVEL_SOURCE_DIR "/scripts/run", all, dir_.file("out" + std::to_string(++starts_)), "",
              std::vector<std::string>{"QUORVEL_RUN_DIR=" + run_, "QUORVEL_BUILD_DIR=" QUORVEL_BUILD_DIR});
        },
        90);
    ASSERT_TRUE(server_->Started());
    ASSERT_NE(server_->Out().find("User Requests: Starting processing"), std::string::npos) << server_->Out();
    base_ = "http://127.0.0.1:" + std::to_string(http_);
  }
  void Stop() {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Out();
    }
    server_.reset();
  }

  Answer Fetch(const std::string& path, const std::string& options = "") {
    const std::string raw =
        test::RunCommand("curl -s -i --max-time 60 " + options + " " + test::ShellQuoted(base_ + "/" + path));
    Answer answer;
    const size_t end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end);
    answer.body = end == std::string::npos ? "" : raw.substr(end + 4);
    if (raw.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(raw.c_str() + 9);
    return answer;
  }
  // A form sent with POST, its fields URL-encoded by curl.
  Answer Post(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string options;
    for (const auto& [name, value] : fields) options += " --data-urlencode " + test::ShellQuoted(name + "=" + value);
    return Fetch(path, options);
  }
  std::string Sql(const std::string& statement) {
    return test::RunCommand("sqlite3 " + test::ShellQuoted(run_ + "/sample.db") + " " + test::ShellQuoted(statement));
  }
  std::string Setting(const std::string& key) {
    const std::string ini = test::ReadFile(config_ + "/server.ini");
    std::smatch value;
    return std::regex_search(ini, value, std::regex("\n" + key + "=([^\n]*)")) ? value[1].str() : "";
  }

  test::TempDir dir_;
  const std::string run_ = dir_.file("run");
  const std::string config_ = run_ + "/configuration";
  const std::string name_ = "Sample Site " + std::to_string(getpid());
  std::unique_ptr<test::ServerProgram> server_;
  int starts_ = 0, zosp_ = 0, http_ = 0;
  std::string base_;
};

TEST_F(SampleSite, EveryPageOfTheIndexAnswers) {
  Start();
  // The script filled in what the administrator's file lacked, and said
  // where the site and the logs are.
  EXPECT_EQ(Setting("HTTPDOCUMENTROOT"), kSample);
  EXPECT_EQ(Setting("HTTPLISTENERPORT"), std::to_string(http_));
  const std::string out = server_->Out();
  EXPECT_NE(out.find("run: serving " + kSample + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("event log: this console, copied to " + config_ + "/events.log"), std::string::npos) << out;
  const std::string logs = run_ + "/log_" + std::regex_replace(name_, std::regex(" "), "_");
  EXPECT_NE(out.find("application log: " + logs + "/"), std::string::npos) << out;
  for (const char* file : {"registry.ini", "sample.db", "configuration/odbc.ini", "configuration/odbcinst.ini",
                           "configuration/objects.ini", "configuration/webservices.ini"})
    EXPECT_TRUE(std::filesystem::exists(run_ + "/" + file)) << file;

  // Each page the index links, with a text that shows it ran.
  const std::map<std::string, std::pair<int, std::string>> expected = {
      {"demo.zml?name=you", {200, "Hello, you!"}},
      {"catalogue.zaf", {200, "Products 1 to 3 of 8."}},
      {"add.zaf", {200, "<form method=\"post\" action=\"add.zaf\">"}},
      {"edit.zaf?id=1", {200, "<h1>Change Copper kettle</h1>"}},
      {"products.zaf", {200, "<p>8 products.</p>"}},
      {"visits.zaf", {200, "Visit number 1 of a guest,"}},
      {"greetings.zaf", {200, "No greetings yet."}},
      {"object.zml", {200, "The catalogue holds 3 kitchen, 2 home and 3 garden products."}},
      {"soap.html", {200, "Catalogue.wws"}},
      {"error.zaf", {500, "<h1>Something went wrong</h1>"}},
      {"slow.zml", {500, "Request timeout."}},
      {"hello.txt", {200, "static text of the sample site"}},
  };
  const Answer index = Fetch("index.zml");
  ASSERT_EQ(index.status, 200) << index.head;
  std::vector<std::string> links = Links(index.body);
  links.erase(std::remove(links.begin(), links.end(), "style.css"), links.end());
  std::vector<std::string> listed;
  for (const auto& [path, outcome] : expected) listed.push_back(path);
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, listed) << index.body;
  for (const std::string& link : links) {
    const Answer page = Fetch(link);
    const auto& [status, text] = expected.at(link);
    EXPECT_EQ(page.status, status) << link << "\n" << page.head;
    EXPECT_NE(page.body.find(text), std::string::npos) << link << "\n" << page.body;
    EXPECT_EQ(page.body.find("<@"), std::string::npos) << link << "\n" << page.body;
    // Every page of the site leads back to the index.
    if (link != "hello.txt" && link != "slow.zml") {
      EXPECT_NE(page.body.find("href=\"index.zml\""), std::string::npos) << link;
    }
  }
  EXPECT_EQ(Fetch("style.css").status, 200);
  // The server's own files are never sent raw.
  EXPECT_EQ(Fetch("add-form.inc").status, 403);

  // The console is the event log, and its copy is kept; the application
  // log holds the failing statement's message for the administrator, the
  // visitor saw only its number.
  EXPECT_NE(test::ReadFile(config_ + "/events.log").find("User Requests: Starting processing"), std::string::npos);
  EXPECT_TRUE(test::WaitFor(
      [&] { return test::ReadTree(logs).find("no such table: discontinued_products") != std::string::npos; }, 10));
  EXPECT_EQ(Fetch("error.zaf").body.find("discontinued_products"), std::string::npos);
}

TEST_F(SampleSite, FormsInsertUpdateAndSearchWithPaging) {
  Start();
  // Page by page through the Next links: every product once, by name.
  std::vector<std::string> names;
  std::string next = "catalogue.zaf";
  for (int pages = 0; !next.empty() && pages < 10; ++pages) {
    const Answer page = Fetch(next);
    ASSERT_EQ(page.status, 200) << next << "\n" << page.body;
    const std::regex row("<tr><td>([^<]*)</td><td>[^<]*</td><td>[^<]*</td><td><a href=\"edit.zaf\\?id=[0-9]+\">");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), row), end; it != end; ++it)
      names.push_back((*it)[1]);
    const std::smatch link = [&] {
      std::smatch found;
      std::regex_search(page.body, found, std::regex("<a href=\"([^\"]*)\">Next</a>"));
      return found;
    }();
    next = link.empty() ? "" : Unescape(link[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Clay planter", "Copper kettle", "Linen apron", "Oak cutting board",
                                             "Pruning shears", "Reading lamp", "Watering can", "Wool blanket"}));
  const Answer last = Fetch("catalogue.zaf?q=&category=&start=7");
  EXPECT_NE(last.body.find("Products 7 to 8 of 8."), std::string::npos) << last.body;
  EXPECT_NE(last.body.find(">Previous</a>"), std::string::npos) << last.body;
  EXPECT_EQ(last.body.find(">Next</a>"), std::string::npos) << last.body;
  // Name and category together; the chosen category stays chosen.
  const Answer kitchen = Fetch("catalogue.zaf?q=o&category=Kitchen");
  EXPECT_NE(kitchen.body.find("Products 1 to 3 of 3."), std::string::npos) << kitchen.body;
  EXPECT_NE(kitchen.body.find("<option selected>Kitchen</option>"), std::string::npos) << kitchen.body;
  // A search for text that would change the statement finds nothing, and
  // the text comes back encoded.
  const Answer hostile = Fetch("catalogue.zaf?q=%27%20OR%20%271%27%3D%271%22%3E%3Cb%3E");
  EXPECT_NE(hostile.body.find("No product matches."), std::string::npos) << hostile.body;
  EXPECT_NE(hostile.body.find("value=\"' OR '1'='1&quot;&gt;&lt;b&gt;\""), std::string::npos) << hostile.body;

  // Insert: a name with quotes and markup is stored as it is and shown encoded.
  const std::string odd = "Tin cup's \"<b>\"; DROP TABLE products; --";
  const Answer added = Post("add.zaf", {{"name", odd}, {"category", "Kitchen"}, {"price", "3.5"}});
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_NE(added.body.find("Added <b>Tin cup's &quot;&lt;b&gt;&quot;; DROP TABLE products; --</b>"), std::string::npos)
      << added.body;
  EXPECT_EQ(Sql("SELECT name, category, price FROM products WHERE id = 9"), odd + "|Kitchen|3.5\n");
  EXPECT_NE(Fetch("catalogue.zaf?q=Tin%20cup").body.find("Products 1 to 1 of 1."), std::string::npos);
  // The same name again: the action's own error page, with the status of an error.
  const Answer twice = Post("add.zaf", {{"name", odd}, {"category", "Kitchen"}, {"price", "4"}});
  EXPECT_EQ(twice.status, 500) << twice.head;
  EXPECT_NE(twice.body.find("each product needs a name of its own"), std::string::npos) << twice.body;
  // Values the check refuses bring the form back with them, and add nothing.
  for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"name", ""}, {"category", "Home"}, {"price", "3"}},
           {{"name", "Cup"}, {"category", "Home"}, {"price", "cheap"}},
           {{"name", "Cup"}, {"category", "Home"}, {"price", "-1"}},
           {{"name", std::string(61, 'x')}, {"category", "Home"}, {"price", "1"}}}) {
    const Answer refused = Post("add.zaf", fields);
    EXPECT_NE(refused.body.find("class=\"problem\""), std::string::npos) << fields[0].second << fields[2].second;
    EXPECT_NE(refused.body.find("value=\"" + fields[2].second + "\""), std::string::npos) << refused.body;
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM products"), "9\n");

  // Update: the form reads the row, the post changes that row only.
  const Answer form = Fetch("edit.zaf?id=5");
  EXPECT_NE(form.body.find("<h1>Change Reading lamp</h1>"), std::string::npos) << form.body;
  EXPECT_NE(form.body.find("name=\"price\" value=\"45.00\""), std::string::npos) << form.body;
  const Answer saved = Post("edit.zaf", {{"id", "5"}, {"category", "Garden"}, {"price", "50"}});
  EXPECT_NE(saved.body.find("<h1>Saved</h1>"), std::string::npos) << saved.body;
  EXPECT_NE(Fetch("edit.zaf?id=5").body.find("name=\"price\" value=\"50.00\""), std::string::npos);
  EXPECT_NE(Post("edit.zaf", {{"id", "99"}, {"category", "Home"}, {"price", "1"}}).body.find("no product 99"),
            std::string::npos);
  for (const char* id : {"5 OR 1=1", ""}) {
    const Answer refused = Post("edit.zaf", {{"id", id}, {"category", "Home"}, {"price", "1"}});
    EXPECT_NE(refused.body.find("<h1>Not saved</h1>"), std::string::npos) << id << "\n" << refused.body;
  }
  EXPECT_EQ(Fetch("edit.zaf?id=5%20OR%201%3D1").body.find("<h1>Change"), std::string::npos);
  EXPECT_EQ(Sql("SELECT id, category, price FROM products WHERE price = 1 OR category = 'Garden' ORDER BY id"),
            "5|Garden|50\n6|Garden|12.75\n7|Garden|22.4\n8|Garden|16.95\n");
}

// The greetings page is sent in UTF-8 while the other pages keep the
// server's ISO-8859-1; what its form sends is stored as those bytes and
// shown as it was typed, counted and upper-cased by character.
TEST_F(SampleSite, TheGreetingsPageKeepsAnyTextInUtf8) {
  Start();
  const Answer empty = Fetch("greetings.zaf");
  EXPECT_NE(empty.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << empty.head;
  EXPECT_NE(empty.body.find("<meta charset=\"utf-8\">"), std::string::npos) << empty.body;
  EXPECT_NE(empty.body.find("accept-charset=\"UTF-8\""), std::string::npos) << empty.body;
  const Answer index = Fetch("index.zml");
  EXPECT_NE(index.head.find("\r\nContent-Type: text/html; charset=iso-8859-1\r\n"), std::string::npos) << index.head;

  std::string stored;
  for (const test::GreetingText& c : test::kGreetingTexts) {
    const Answer added = Post("greetings.zaf", {{"message", c.typed}});
    EXPECT_EQ(added.status, 200) << c.typed << "\n" << added.body;
    EXPECT_NE(added.body.find(c.shown), std::string::npos) << added.body;
    stored += std::string(c.hex) + "\n";
  }
  EXPECT_EQ(Sql("SELECT hex(message) FROM greetings ORDER BY rowid"), stored);
}

TEST_F(SampleSite, CounterObjectAndSoapService) {
  Start();
  // The counter follows the browser's cookie; another browser starts at 1.
  const std::string jar = dir_.file("cookies");
  EXPECT_NE(Fetch("visits.zaf?name=Ann", "-c " + jar).body.find("Visit number 1 of Ann,"), std::string::npos);
  EXPECT_NE(Fetch("visits.zaf", "-b " + jar + " -c " + jar).body.find("Visit number 2 of Ann,"), std::string::npos);
  EXPECT_NE(Fetch("visits.zaf").body.find("Visit number 1 of a guest,"), std::string::npos);

  // The class file as an object of a page.
  const Answer lamp = Fetch("object.zml?name=Wool%20blanket");
  EXPECT_NE(lamp.body.find("The price of Wool blanket is 64.90."), std::string::npos) << lamp.body;
  const Answer none = Fetch("object.zml?name=x%27)%2C%20%3Cb%3E");
  EXPECT_NE(none.body.find("There is no product named x'), &lt;b&gt;."), std::string::npos) << none.body;
  // A name beyond ASCII, as a browser sends it from the site's ISO-8859-1
  // pages, reaches the class's search as it was stored.
  ASSERT_EQ(Post("add.zaf", {{"name", "Zo\xEBs lamp"}, {"category", "Home"}, {"price", "7.25"}}).status, 200);
  const Answer named = Fetch("object.zml?name=Zo%EBs%20lamp");
  EXPECT_NE(named.body.find("The price of Zo\xEBs lamp is 7.25."), std::string::npos) << named.body;

  // The same class as a SOAP service: zeep reads the served WSDL.
  const std::string script = dir_.file("client.py");
  test::WriteFile(script,
                  "import sys, zeep\n"
                  "base = sys.argv[1]\n"
                  "client = zeep.Client(base + '/catalogue.wsdl')\n"
                  "service = client.create_service('{urn:quorvel:sample:catalogue}CatalogueBinding',"
                  " base + '/Catalogue.wws')\n"
                  "print('PRICE=' + service.PriceOf(name='Reading lamp'))\n"
                  "print('COUNT=' + service.CountIn(category='Garden'))\n"
                  "print('NONE=' + repr(service.PriceOf(name=\"x' OR '1'='1\")))\n");
  const std::string zeep =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(script) + " " + test::ShellQuoted(base_) + " 2>&1");
  EXPECT_NE(zeep.find("PRICE=45.00\nCOUNT=3\nNONE=None\n"), std::string::npos) << zeep;
  // A plain POST of an envelope, as the sample's own page shows.
  const Answer plain =
      Fetch("Catalogue.wws",
            "-H 'Content-Type: text/xml; charset=utf-8' --data-binary " +
                test::ShellQuoted(
                    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:c=\"urn:quorvel:sample:catalogue\"><soap:Body><c:CountIn><category>Kitchen</category>"
                    "</c:CountIn></soap:Body></soap:Envelope>"));
  EXPECT_EQ(plain.status, 200) << plain.head;
  EXPECT_NE(plain.body.find("<count>3</count>"), std::string::npos) << plain.body;
}

TEST_F(SampleSite, AnEditedConfigurationIsKeptAndAFolderCanBeNamed) {
  Start();
  Stop();
  // The administrator's own changes after the first start.
  const std::string site = dir_.file("mine");
  std::filesystem::create_directories(site);
  test::WriteFile(site + "/hello.zml", "<p>my own site: <@CALC 6*7></p>");
  test::WriteFile(config_ + "/objects.ini", "[Objects]\nZCF=\n\n[ZCF]\nRule=None\n");
  test::WriteFile(config_ + "/server.ini",
                  std::regex_replace(test::ReadFile(config_ + "/server.ini"), std::regex("\nCURRENCYCHAR=[^\n]*"),
                                     "\nCURRENCYCHAR=EUR"));
  Start({site});
  EXPECT_EQ(Setting("HTTPDOCUMENTROOT"), site);
  EXPECT_NE(Fetch("hello.zml").body.find("my own site: 42"), std::string::npos);
  Stop();
  // Without a folder the script serves the one server.ini names.
  Start();
  EXPECT_EQ(Setting("HTTPDOCUMENTROOT"), site);
  EXPECT_EQ(Setting("CURRENCYCHAR"), "EUR");
  EXPECT_EQ(Setting("HTTPLISTENERPORT"), std::to_string(http_));
  EXPECT_EQ(test::ReadFile(config_ + "/objects.ini"), "[Objects]\nZCF=\n\n[ZCF]\nRule=None\n");
  EXPECT_NE(Fetch("hello.zml").body.find("my own site: 42"), std::string::npos);
  EXPECT_NE(server_->Out().find("run: serving " + site + "\n"), std::string::npos) << server_->Out();
}

}  // namespace
}  // namespace quorvel
