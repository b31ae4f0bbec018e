#pragma once
// Tags that tell a page where it runs. For now the application file that is
// running: @APPFILE (its path), @APPFILEPATH (its directory) and
// @APPFILENAME (the path without the directory).

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(AppFileTag);      // @APPFILE
QUORVEL_TAG_CLASS(AppFileNameTag);  // @APPFILENAME
QUORVEL_TAG_CLASS(AppFilePathTag);  // @APPFILEPATH

void RegisterServerInfoTags();

}  // namespace quorvel::zml::tags
