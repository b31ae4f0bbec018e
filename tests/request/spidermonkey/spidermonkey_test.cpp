// The script tag and the request's scripts on SpiderMonkey: contexts kept
// per scope, the "server" object's variables and conversions, script
// errors, the time limit, and scripts of several workers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "request/request_error.h"
#include "request/spidermonkey/js_runtime.h"
#include "system/exceptions.h"
#include "system/tick_clock.h"
#include "zml/tags/tags_fixture.h"

namespace quorvel::tagstest {
namespace {

class SpiderMonkeyTest : public TagsTest {
 protected:
  void SetUp() override {
    TagsTest::SetUp();
    application.SetSystem("javaScriptSwitch", "on");
    application.SetSystem("queryTimeout", "60");
  }

  // The script's value in a request of its own (errors in errors).
  std::string Run(const std::string& page, std::vector<int>* errors = nullptr) {
    std::string result;
    request.Run([&](TagsRequest& r) {
      result = r.Substitute(page);
      if (errors != nullptr) *errors = r.ErrorCodes();
    });
    return result;
  }
};

TEST_F(SpiderMonkeyTest, ScriptsGiveTheirValues) {
  CheckPages({
      {"[<@SCRIPT EXPR='1+2' SCOPE=immediate>]", "[3]", {}},
      {"[<@SCRIPT EXPR=\"'a' + 'b'\" SCOPE=IMMED>]", "[ab]", {}},
      {"[<@SCRIPT SCOPE=request>var n = <@VAR x>; n * 2</@SCRIPT>]", "[42]", {}},
      // Page text in the page's charset: ISO-8859-1 by default.
      {"[<@SCRIPT EXPR='\"\\u00e9t\\u00e9\"' SCOPE=immediate>]", "[\xe9t\xe9]", {}},
      {"[<@SCRIPT EXPR='[1, [2, 3]]'>]", "[1,2,3]", {}},
      {"[<@SCRIPT EXPR='undefined'>]", "[undefined]", {}},
      {"[<@SCRIPT EXPR='var s = 1; s' SCOPE=system>,<@SCRIPT EXPR='typeof s' SCOPE=system>]",
       "[1,undefined]", {}},
  },
             [](TagsRequest& r) { r.SetVariable("x", "21"); });
}

TEST_F(SpiderMonkeyTest, AnEmptyScriptLeavesTheOutputAlone) {
  request.Run([](TagsRequest& r) {
    ZoText output("kept");
    EXPECT_EQ(r.RunJavaScript(ZoText(), ZoText("immediate"), output), 0);
    EXPECT_STREQ(output.GetTextEx(), "kept");
    EXPECT_EQ(r.GetErrorCount(), 0u);
  });
}

TEST_F(SpiderMonkeyTest, ScriptErrorsAreRecordedWithTheEngineMessage) {
  struct Case {
    const char* script;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"nosuch + 1", "ReferenceError: nosuch is not defined"},
           {"1 +", "SyntaxError"},
           {"throw new Error('boom')", "Error: boom"},
       }) {
    request.Run([&](TagsRequest& r) {
      ZoText output;
      EXPECT_EQ(r.RunJavaScript(ZoText(c.script), ZoText("immediate"), output), -51) << c.script;
      EXPECT_EQ(output.GetUsableDataSize(), 0u);
      ASSERT_EQ(r.ErrorCodes(), (std::vector<int>{0, -51})) << c.script;
      EXPECT_EQ(r.GetError(0)->errorClass, kErrorClassJavaScript);
      EXPECT_NE(std::string(r.GetError(0)->message1.GetTextEx()).find(c.message), std::string::npos)
          << r.GetError(0)->message1.GetTextEx();
      EXPECT_EQ(r.GetError(1)->errorClass, kErrorClassJavaScript);
    });
  }
  // A syntax error's detail is its source line.
  request.Run([](TagsRequest& r) {
    ZoText output;
    r.RunJavaScript(ZoText("var a = 1;\nvar b = ;"), ZoText("immediate"), output);
    ASSERT_GE(r.GetErrorCount(), 1u);
    EXPECT_STREQ(r.GetError(0)->message2.GetTextEx(), "var b = ;");
  });
}

TEST_F(SpiderMonkeyTest, GlobalsAreKeptPerScope) {
  // The same scope of the same user sees the globals of earlier scripts,
  // in later requests too.
  EXPECT_EQ(Run("<@SCRIPT EXPR='var g = 5; g' SCOPE=user>"), "5");
  EXPECT_EQ(Run("<@SCRIPT EXPR='g + 1' SCOPE=user>"), "6");
  // Another scope has globals of its own; the request scope ends with its
  // request.
  EXPECT_EQ(Run("[<@SCRIPT EXPR='typeof g' SCOPE=request>,<@SCRIPT EXPR='var h = 1; h' "
                "SCOPE=request>,<@SCRIPT EXPR='h + 1' SCOPE=request>]"),
            "[undefined,1,2]");
  EXPECT_EQ(Run("<@SCRIPT EXPR='typeof h' SCOPE=request>"), "undefined");
  EXPECT_EQ(Run("<@SCRIPT EXPR='g * 10' SCOPE=user>"), "50");
  // The context's variable cannot be replaced by a page or a script.
  std::vector<int> errors;
  Run("<@ASSIGN NAME=__javaScriptContext VALUE=1 SCOPE=user>"
      "<@SCRIPT EXPR=\"server.setVariable('__javaScriptContext', 1, 'user')\">",
      &errors);
  EXPECT_EQ(errors, (std::vector<int>{-10, -10}));
  EXPECT_EQ(Run("<@SCRIPT EXPR='g' SCOPE=user>"), "5");
}

TEST_F(SpiderMonkeyTest, ImmediateScriptsGiveTheirContextBack) {
  JavaScriptContextPool& pool = JavaScriptContextPool::Get();
  EXPECT_EQ(Run("<@SCRIPT EXPR='var left = 7; left' SCOPE=immediate>"), "7");
  const size_t idle = pool.GetIdleCount();
  EXPECT_GE(idle, 1u);
  // The most recent idle context is taken first, globals and all.
  EXPECT_EQ(Run("<@SCRIPT EXPR='typeof left' SCOPE=immediate>"), "number");
  EXPECT_EQ(pool.GetIdleCount(), idle);
}

TEST_F(SpiderMonkeyTest, TextsAndTablesBecomeScriptValues) {
  request.Run([](TagsRequest& r) {
    r.SetVariable("x", "forty-two");
    r.SetVariable("u", "user text", "user");
    r.SetArray("t", {{"a", "b"}, {"1", "2"}, {"3", "4"}}, true);
    variable::Array named("n", "", nullptr, 2, 1);
    named.SetCell(1, 0, "first");
    named.SetCell(1, 1, "one");
    named.SetCell(2, 1, "two");
    r.GetVariableService()->StoreVariable(&r, ZoText("n"), ZoText("request"), &named);
    const auto run = [&r](const char* script) {
      ZoText output;
      EXPECT_EQ(r.RunJavaScript(ZoText(script), ZoText("immediate"), output), 0) << script;
      return std::string(output.GetTextEx(), output.GetUsableDataSize());
    };
    EXPECT_EQ(run("server.getVariable('x')"), "forty-two");
    EXPECT_EQ(run("server.getVariable('x', 'request')"), "forty-two");
    EXPECT_EQ(run("server.getVariable('user$u')"), "user text");
    EXPECT_EQ(run("server.getVariable('u', 'user')"), "user text");
    EXPECT_EQ(run("var t = server.getVariable('t'); "
                  "[Array.isArray(t), t.length, t[0].length, t[0][0], t[0].b, t[1].a, t[1][1]].join()"),
              "true,2,2,1,2,3,4");
    EXPECT_EQ(run("var n = server.getVariable('n'); [n.length, n.first[0], n[1][0]].join()"),
              "2,one,two");
    // Missing variables and kinds without a script form give empty strings.
    EXPECT_EQ(run("'[' + server.getVariable('nosuch') + ']'"), "[]");
    EXPECT_EQ(run("'[' + server.getVariable('') + ']'"), "[]");
    EXPECT_EQ(r.GetErrorCount(), 0u);
  });
}

TEST_F(SpiderMonkeyTest, ScriptValuesBecomeTextsAndTables) {
  request.Run([](TagsRequest& r) {
    ZoText output;
    const auto run = [&](const char* script) {
      EXPECT_EQ(r.RunJavaScript(ZoText(script), ZoText("immediate"), output), 0) << script;
    };
    run("server.setVariable('s', 6 * 7); server.setVariable('o', {}, 'request')");
    EXPECT_EQ(output.GetUsableDataSize(), 0u);  // the function's value is an empty string
    EXPECT_EQ(r.GetVariable("s"), "42");
    EXPECT_EQ(r.GetVariable("o"), "[object Object]");
    run("server.setVariable('m', [[1, 2], [3]], 'request')");
    EXPECT_EQ(r.ArrayText("m"), "1,2;3,undefined");
    run("server.setVariable('c', ['a', 'b'])");
    EXPECT_EQ(r.ArrayText("c"), "a;b");
    run("server.setVariable('e', [])");
    EXPECT_EQ(r.ArrayText("e"), "");
    run("server.setVariable('w', ['\\u00e9', '\\ud83d\\ude00'])");
    EXPECT_EQ(r.ArrayText("w"), "\xe9;&#128512;");
    // A row longer than the first keeps the first's width.
    run("server.setVariable('l', [[1], [2, 3]])");
    EXPECT_EQ(r.ArrayText("l"), "1;2");
    // What a script writes it reads back.
    run("server.setVariable('back', [['p', 'q']]); server.getVariable('back')[0][1]");
    EXPECT_STREQ(output.GetTextEx(), "q");
    EXPECT_EQ(r.GetErrorCount(), 0u);
    // A row that is no array where the first had no columns is out of range.
    run("server.setVariable('bad', [[], 'x'])");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-603});
    EXPECT_EQ(r.ArrayText("bad"), "(none)");
  });
}

TEST_F(SpiderMonkeyTest, AHugeSparseArrayIsRefused) {
  request.Run([](TagsRequest& r) {
    ZoText output;
    EXPECT_EQ(r.RunJavaScript(ZoText("var a = []; a[4000000000] = 1; server.setVariable('big', a); 'on'"),
                              ZoText("immediate"), output),
              0);
    EXPECT_STREQ(output.GetTextEx(), "on");
    EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-603});
    EXPECT_EQ(r.ArrayText("big"), "(none)");
  });
}

TEST_F(SpiderMonkeyTest, TheConfigurationPasswordIsNeverRead) {
  application.SetSystem("configPasswd", "secret");
  for (const char* call : {"'configPasswd', 'system'", "'CONFIGPASSWD', 'System'", "'configPasswd'",
                           "'system$configPasswd'", "'configpasswd', 'user'"}) {
    request.Run([&](TagsRequest& r) {
      ZoText output;
      const std::string script = std::string("'[' + server.getVariable(") + call + ") + ']'";
      EXPECT_EQ(r.RunJavaScript(ZoText(script.c_str()), ZoText("immediate"), output), 0);
      EXPECT_STREQ(output.GetTextEx(), "[]") << call;
      EXPECT_EQ(r.ErrorCodes(), std::vector<int>{-607}) << call;
    });
  }
}

TEST_F(SpiderMonkeyTest, TheServerObjectNeedsItsArgumentsAndItsRequest) {
  request.Run([](TagsRequest& r) {
    ZoText output;
    EXPECT_EQ(r.RunJavaScript(ZoText("server.getVariable()"), ZoText("immediate"), output), -51);
    EXPECT_EQ(r.ErrorCodes(), (std::vector<int>{0, -51}));
  });
  // A function kept from an earlier request finds no request to reach.
  EXPECT_EQ(Run("<@SCRIPT EXPR='var keep = server; 1' SCOPE=user>"), "1");
  std::vector<int> errors;
  EXPECT_EQ(Run("<@SCRIPT EXPR=\"keep.getVariable('x')\" SCOPE=user>", &errors), "");
  EXPECT_EQ(errors, (std::vector<int>{0, -51}));
  EXPECT_EQ(Run("<@SCRIPT EXPR=\"typeof server.getVariable('x')\" SCOPE=user>"), "string");
}

TEST_F(SpiderMonkeyTest, AnEndlessScriptStopsAtTheTimeLimit) {
  application.SetSystem("queryTimeout", "1");
  for (const char* scope : {"immediate", "user"}) {
    request.Run([&](TagsRequest& r) {
      r.SetStartTime(GetTickCountEx());
      const std::string page = std::string("<@SCRIPT EXPR='while (true) {}' SCOPE=") + scope + ">";
      bool stopped = false;
      try {
        r.Substitute(page);
      } catch (ExError* error) {
        stopped = dynamic_cast<ExTimeoutError*>(error) != nullptr;
        delete error;
      }
      EXPECT_TRUE(stopped) << scope;
      EXPECT_EQ(r.ErrorCodes(), (std::vector<int>{-15, -28})) << scope;
      EXPECT_STREQ(r.GetError(0)->message1.GetTextEx(), "Script execution timeout.");
    });
  }
  // The contexts and their runtimes go on serving.
  application.SetSystem("queryTimeout", "60");
  EXPECT_EQ(Run("<@SCRIPT EXPR='6 * 7' SCOPE=immediate>"), "42");
  EXPECT_EQ(Run("<@SCRIPT EXPR='6 * 7' SCOPE=user>"), "42");
}

TEST_F(SpiderMonkeyTest, AMarkedRequestStopsItsScript) {
  request.Run([](TagsRequest& r) {
    r.SetStartTime(GetTickCountEx());
    std::thread checker([&r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      r.MarkTimedOut();  // as the server's time-limit check does
    });
    ZoText output;
    bool stopped = false;
    try {
      r.RunJavaScript(ZoText("for (;;) {}"), ZoText("immediate"), output);
    } catch (ExError* error) {
      stopped = dynamic_cast<ExTimeoutError*>(error) != nullptr;
      delete error;
    }
    checker.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(r.ErrorCodes(), (std::vector<int>{-15, -28}));
  });
}

TEST_F(SpiderMonkeyTest, WorkersRunScriptsAtOnce) {
  // One script waits for a setting that the test makes only after another
  // worker's script has finished: that can only end when the two run at
  // once (otherwise the first is stopped at its time limit).
  application.SetSystem("goAhead", "no");
  TagsRequest waiting{application};
  std::string waited;
  std::vector<int> waitedErrors;
  std::atomic<bool> started{false};
  std::thread first([&] {
    waiting.Run([&](TagsRequest& r) {
      r.SetStartTime(GetTickCountEx());
      started = true;
      waited = r.Substitute(
          "<@SCRIPT SCOPE=immediate>var n = 0; "
          "while (server.getVariable('goAhead', 'system') != 'yes') ++n; 'went'</@SCRIPT>");
      waitedErrors = r.ErrorCodes();
    });
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Run("<@SCRIPT EXPR='6 * 7' SCOPE=immediate>"), "42");
  application.SetSystem("goAhead", "yes");
  first.join();
  EXPECT_EQ(waited, "went");
  EXPECT_TRUE(waitedErrors.empty());
  EXPECT_GE(JavaScriptContextPool::Get().GetRuntimeCount(), 2u);

  // Several workers, each with globals of its own request scope.
  constexpr int kWorkers = 4;
  constexpr int kScripts = 25;
  std::vector<std::unique_ptr<TagsRequest>> requests;
  for (int i = 0; i < kWorkers; ++i) requests.push_back(std::make_unique<TagsRequest>(application));
  std::vector<std::string> results(kWorkers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back([&, i] {
      requests[i]->Run([&](TagsRequest& r) {
        for (int s = 0; s < kScripts; ++s)
          results[i] = r.Substitute(
              "<@SCRIPT SCOPE=request>var count = (typeof count == 'number') ? count + 1 : 1; "
              "server.setVariable('mine', count, 'request'); count</@SCRIPT>");
        results[i] += "/" + r.GetVariable("mine");
      });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(results[i], "25/25") << i;
}

}  // namespace
}  // namespace quorvel::tagstest
