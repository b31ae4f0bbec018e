#pragma once
// A URL-fetch host for tests: the defaults, with the authorities HTTPS
// peers are checked against (the system's when empty) set by the test.
#include <string>

#include "net/url_fetch_host.h"

namespace quorvel::test {

class FetchHost : public net::UrlFetchHost {
 public:
  std::string GetCertificateAuthorities() override { return authorities; }
  std::string authorities;
};

}  // namespace quorvel::test
