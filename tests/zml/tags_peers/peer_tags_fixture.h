#pragma once
// Pages evaluated in requests of an application that has an e-mail
// service, for the tags that talk to real servers.

#include <string>
#include <vector>

#include "email/email_service.h"
#include "variable/array.h"
#include "variable/variable_store.h"
#include "variable/variable_store_service.h"
#include "zml/tags/tags_fixture.h"

namespace quorvel::tagstest {

class PeerTagsApplication : public TagsApplication {
public:
  PeerTagsApplication() { mail.Initialize(); }
  ~PeerTagsApplication() override { mail.Deinitialize(); }
  email::EmailService* GetEmailService() override { return &mail; }

  // Every application-log line so far.
  std::string LogText() const {
    std::string text;
    for (const std::string& line : log) text += line;
    return text;
  }

  email::EmailService mail;
};

using Cells = std::vector<std::vector<std::string>>;

class PeerTagsTest : public ::testing::Test {
protected:
  void SetUp() override { StartTags(); }

  // The array a page's tag refers to, header row and row names included.
  static Cells ArrayOf(TagsRequest& r, const std::string& page) {
    ZoText reference(page.c_str());
    SubstituteMetaTags(&r, reference, kWholeText, false, false, false, false);
    Cells cells;
    variable::Variable* found = r.GetVariableService()->FindVariable(reference, ZoText(), &r);
    if (found == nullptr || found->GetType() != variable::kKindArray) {
      variable::ReleaseVariable(found);
      ADD_FAILURE() << "no array from " << page << ": " << reference.GetTextEx();
      return cells;
    }
    const auto& array = static_cast<const variable::Array&>(*found);
    for (size_t row = 0; row <= array.GetRows(); ++row) {
      cells.emplace_back();
      for (size_t column = 0; column <= array.GetColumns(); ++column) {
        ZoText cell;
        array.GetCellText(row, column, cell);
        cells.back().emplace_back(cell.GetTextEx(), cell.GetUsableDataSize());
      }
    }
    variable::ReleaseVariable(found);
    return cells;
  }

  PeerTagsApplication application;
  TagsRequest request{application};
};

}  // namespace quorvel::tagstest
