// The data-source reference of the database actions: which definition an
// action names, its type, the texts resolved for each request (kept apart
// between requests that run the same action at once), and which open
// connections an action accepts.
#include <gtest/gtest.h>

#include <thread>

#include "data_source/data_source_descriptor.h"
#include "database_actions_fixture.h"
#include "support/action_kinds.h"
#include "support/data_source_kinds.h"
#include "zaf/actions/database/data_source_action.h"

namespace quorvel::test {
namespace {

using data_source::DataSourceDescriptor;

// An already open connection as far as matching is concerned: it has a name and a login but
// connects to nothing. It reports ODBC because the definitions it is matched against are of that
// type.
class Connection : public data_source::DataSource {
 public:
  Connection(const char* name, const char* user, const char* password) : DataSource(nullptr, name, "") {
    SetUserName(user);
    SetPassword(password);
  }
  zaf::TypeCode GetTypeCode() const override { return data_source::kTypeODBC; }
};

// A test loads a file with the single action A, calls BeginRun to resolve the texts of its data
// source for a request, and then looks at the resolved descriptor.
class DataSourceReferenceTest : public ::testing::Test {
 protected:
  // The returned pointer belongs to the tree in file. The next Load replaces that file, so a
  // specification from an earlier call must not be used afterwards.
  const zaf::Action::Specification* Load(const std::string& action, const std::string& sources) {
    file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kNotRead, test::ActionKinds());
    // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_EQ(LoadFile(*file, DatabaseFile("<ActionRef Ref=\"A\"/>", action, sources), &request), 0);
    return file->FindAction("A", nullptr)->Spec();
  }
  // The host goes into both DSN and Host. Nothing is escaped here, so callers have to write a tag
  // such as <@VAR host> with &lt; and &gt;.
  static std::string Source(const std::string& id, const std::string& type, const std::string& host,
                            const std::string& user = "u", const std::string& password = "p") {
    return "<DataSource ID=\"" + id + "\"><DSType>" + type + "</DSType><DSN>" + host + "</DSN><Host>" + host +
           "</Host><UserInfo><UserName>" + user + "</UserName><Password>" + password +
           "</Password></UserInfo></DataSource>";
  }

  // Must stay above request and runner, which are both built from it.
  TestApplication application;
  DatabaseRequest request{application};
  DatabaseRunner runner{application};
  std::shared_ptr<zaf::ActionFile> file;
};

// DeploymentDSID wins over DSID unless UseDevelopmentDataSource is "true". Without a deployment
// ID, DSID is used if the switch is absent, but a switch of "no" leaves the action with no
// definition: an empty host and the default type.
TEST_F(DataSourceReferenceTest, TheActionNamesItsDefinition) {
  // "live" and "odd" lie inside a Group, so the search has to go below the top level. "oracle" is
  // a known type, while "Oracle8" is not and becomes kTypeDefault.
  const std::string sources = Source("dev", "ODBC", "development") + "<Group>" + Source("live", "oracle", "production") +
                              Source("odd", "Oracle8", "other") + "</Group>";
  struct Case {
    std::string attributes;
    const char* host;
    zaf::TypeCode kind;
  } cases[] = {
      {"DSID=\"dev\" DeploymentDSID=\"live\"", "production", data_source::kTypeOCI},
      {"DSID=\"dev\" DeploymentDSID=\"live\" UseDevelopmentDataSource=\"true\"", "development",
       data_source::kTypeODBC},
      {"DSID=\"dev\"", "development", data_source::kTypeODBC},
      {"DSID=\"dev\" UseDevelopmentDataSource=\"no\"", "", data_source::kTypeDefault},
      {"DSID=\"odd\"", "other", data_source::kTypeDefault},
  };
  for (const Case& c : cases) {
    const zaf::Action::Specification* action = Load("<DirectDBMSAction ID=\"A\" " + c.attributes + "/>", sources);
    // The evaluated fields are filled for this request by BeginRun, so it has to come before the
    // descriptor is read.
    action->BeginRun(&request);
    const DataSourceDescriptor* resolved = action->GetDataSourceDescriptor();
    EXPECT_STREQ(resolved->fEvaluatedHost.GetTextEx(), c.host) << c.attributes;
    EXPECT_EQ(resolved->fTypeCode, c.kind) << c.attributes;
  }
  // A kind that no data source has is refused when a connection is made.
  const zaf::Action::Specification* odd = Load("<DirectDBMSAction ID=\"A\" DSID=\"odd\"/>", sources);
  odd->BeginRun(&request);
  // Loading and BeginRun accept the unknown type. Only here does it lead to a null pointer and
  // error -109.
  EXPECT_EQ(odd->CreateDataSource(test::BuiltInKinds(), &request), nullptr);
  EXPECT_TRUE(request.HasError(-109)) << request.ErrorText();
  // An empty type is ODBC.
  const zaf::Action::Specification* plain =
      Load("<DirectDBMSAction ID=\"A\" DSID=\"x\"/>", "<DataSource ID=\"x\"><DSType/><Host>h</Host></DataSource>");
  plain->BeginRun(&request);
  EXPECT_EQ(plain->GetDataSourceDescriptor()->fTypeCode, data_source::kTypeODBC);
}

TEST_F(DataSourceReferenceTest, TextsAreResolvedPerRequestAndThread) {
  const zaf::Action::Specification* action =
      Load("<DirectDBMSAction ID=\"A\" DSID=\"d\"/>",
           Source("d", "ODBC", "&lt;@VAR host&gt;", "&lt;@VAR user&gt;", "&lt;@VAR password&gt;"));
  // Two requests run the one shared action at the same time, each with its
  // own host and credentials.
  auto run = [&](const std::string& tag, std::string& key, std::string& password) {
    // Each thread has its own request, so the action is the only object whose run-time state could
    // mix the two.
    DatabaseRequest own(application);
    own.Set("host", "host_" + tag);
    own.Set("user", "user_" + tag);
    own.Set("password", "secret_" + tag);
    // Repeated so that the two threads have a good chance to overlap inside BeginRun and the reads
    // after it.
    for (int i = 0; i < 200; ++i) {
      action->BeginRun(&own);
      ZoText text;
      action->GetPoolKey(text);
      key = text.GetTextEx();
      password = action->GetDataSourceDescriptor()->fEvaluatedPassword.GetTextEx();
      // Leaving at the first wrong value keeps it in key and password, so the comparisons after
      // the join show it and a later correct round cannot hide it.
      if (key.find(tag) == std::string::npos || password != "secret_" + tag) return;
    }
  };
  // Each thread writes to its own strings, and they are read only after both joins, so they need
  // no lock.
  std::string keyA, keyB, passwordA, passwordB;
  std::thread a([&] { run("a", keyA, passwordA); });
  std::thread b([&] { run("b", keyB, passwordB); });
  a.join();
  b.join();
  // The pool key is the number of the type, a dot and the resolved host. The user and password are
  // not part of it, so connections with different logins can share a key.
  EXPECT_EQ(keyA, std::to_string(static_cast<int>(data_source::kTypeODBC)) + ".host_a");
  EXPECT_EQ(keyB, std::to_string(static_cast<int>(data_source::kTypeODBC)) + ".host_b");
  EXPECT_EQ(passwordA, "secret_a");
  EXPECT_EQ(passwordB, "secret_b");
  // The file's own texts stay as they were read.
  const auto* reference = dynamic_cast<const zaf::actions::DataSourceAction::Specification*>(action);
  EXPECT_STREQ(reference->GetFileDescriptor().fHost.GetTextEx(), "<@VAR host>");
  // Still empty after 400 runs at most, so the resolved texts are kept outside the descriptor that
  // all requests share.
  EXPECT_STREQ(reference->GetFileDescriptor().fEvaluatedPassword.GetTextEx(), "");

  // With the pass-through switch off the texts are taken as written.
  application.SetSystem("passThroughSwitch", "off");
  // Set so that a tag resolved by mistake would show up as "elsewhere".
  request.Set("host", "elsewhere");
  action->BeginRun(&request);
  EXPECT_STREQ(action->GetDataSourceDescriptor()->fEvaluatedHost.GetTextEx(), "<@VAR host>");
}

TEST_F(DataSourceReferenceTest, OpenConnectionsAreReusedOnlyForTheSameLogin) {
  const zaf::Action::Specification* action =
      Load("<DirectDBMSAction ID=\"A\" DSID=\"d\"/>", Source("d", "ODBC", "Sales", "Ann", "Pw"));
  action->BeginRun(&request);
  // Host and user differ from the definition only in case and are accepted. The password of the
  // next connection differs only in case and is refused.
  Connection same("sales", "ANN", "Pw");
  Connection otherPassword("Sales", "Ann", "pw");
  Connection otherHost("Stock", "Ann", "Pw");
  EXPECT_TRUE(action->MatchesDataSource(&same, &request));
  EXPECT_FALSE(action->MatchesDataSource(&otherPassword, &request));
  EXPECT_FALSE(action->MatchesDataSource(&otherHost, &request));
  EXPECT_FALSE(action->MatchesDataSource(nullptr, &request)) << "the action needs a connection";
  // This comparison leaves the password out, so it must not be used to decide whether a connection
  // may be reused.
  EXPECT_TRUE(action->IsSameDataSource(&otherPassword));

  // Credentials that come from the request share no connection unless the
  // pass-through switch is on.
  const zaf::Action::Specification* fromRequest =
      Load("<DirectDBMSAction ID=\"A\" DSID=\"d\"/>", Source("d", "ODBC", "Sales", "&lt;@VAR who&gt;", "Pw"));
  // The user resolves to Ann, the same login as in the connection above. Only the fact that it
  // comes from the request can make the match fail.
  request.Set("who", "Ann");
  application.SetSystem("passThroughSwitch", "");
  fromRequest->BeginRun(&request);
  // An empty switch counts as not on for sharing connections.
  EXPECT_FALSE(fromRequest->MatchesDataSource(&same, &request));
  application.SetSystem("passThroughSwitch", "on");
  // Run again after the switch has changed, so that the match is made with texts resolved under
  // the new setting.
  fromRequest->BeginRun(&request);
  EXPECT_TRUE(fromRequest->MatchesDataSource(&same, &request));
}

// The dependency is reported without BeginRun, so it comes from the loaded definition alone. A
// type that is not known or a definition without a DSN reports nothing.
TEST_F(DataSourceReferenceTest, TheActionReportsTheDataSourceItNeeds) {
  const std::string sources = Source("dev", "ODBC", "development") + Source("odd", "Oracle8", "other") +
                              "<DataSource ID=\"nodsn\"><DSType>ODBC</DSType><Host>h</Host></DataSource>";
  struct Case {
    const char* id;
    bool reported;
  } cases[] = {{"dev", true}, {"odd", false}, {"nodsn", false}};
  for (const Case& c : cases) {
    const zaf::Action::Specification* action =
        Load(std::string("<DirectDBMSAction ID=\"A\" DSID=\"") + c.id + "\"/>", sources);
    zaf::TDependencySet set;
    EXPECT_EQ(action->CollectDependencies(set), c.reported) << c.id;
    zaf::TDependencyList list;
    // The result is the number of entries that were added, so an action with nothing to report
    // gives 0.
    EXPECT_EQ(action->AddDependencies(list), c.reported ? 1 : 0) << c.id;
    // Without a dependency the set is empty, and reading its first entry below would be invalid.
    if (!c.reported) continue;
    ASSERT_EQ(set.size(), 1u);
    const auto* dependency = static_cast<const zaf::TDataSourceDependency*>(set.begin()->Get());
    EXPECT_TRUE(dependency->IsDataSourceDependency());
    EXPECT_EQ(dependency->GetTypeCode(), data_source::kTypeODBC);
    EXPECT_STREQ(dependency->GetKey().GetTextEx(), "development");
    // A second action on the same data source merges into the listed one.
    EXPECT_EQ(action->AddDependencies(list), 0);
    EXPECT_EQ(list.Size(), 1u);
    // Merging keeps one entry and counts its users: the first call made it with one reference, the
    // second raised that to two.
    EXPECT_EQ(list.At(0)->GetReferenceCount(), 2u);
  }
}

}  // namespace
}  // namespace quorvel::test
