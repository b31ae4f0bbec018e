#pragma once
// A test suite around one real nginx (see nginx_fixture.h), started before
// its first case and stopped after its last, with libcurl set up and a
// fetch host whose requesters trust the server's test authority.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "net/http/nginx_fixture.h"
#include "net/http_requester.h"
#include "support/fetch_host.h"

namespace quorvel::test {

class NginxSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server_ = std::make_unique<NginxServer>();
    trusting_.authorities = server_->AuthorityFile();
  }
  static void TearDownTestSuite() {
    trusting_.authorities.clear();
    server_.reset();
    curl_global_cleanup();
  }

  static inline std::unique_ptr<NginxServer> server_;
  static inline FetchHost trusting_;
};

}  // namespace quorvel::test
