#pragma once
// A test suite around one real nginx (see nginx_fixture.h), started before
// its first case and stopped after its last, with libcurl set up and the
// HTTP client trusting the server's test authority meanwhile.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "net/http/nginx_fixture.h"
#include "net/http_requester.h"

namespace quorvel::test {

class NginxSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    server_ = std::make_unique<NginxServer>();
    HttpRequester::SetCertificateAuthorities(server_->AuthorityFile());
  }
  static void TearDownTestSuite() {
    HttpRequester::SetCertificateAuthorities("");
    server_.reset();
    curl_global_cleanup();
  }

  static inline std::unique_ptr<NginxServer> server_;
};

}  // namespace quorvel::test
