// TLS secrets never reach the file named by SSLKEYLOGFILE. Its own executable:
// libcurl reads the variable once, at its global initialisation, so it must be
// set before this process makes its first request.
#include <stdlib.h>

#include <filesystem>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "gateway/gateway.h"
#include "support/gateway_sim.h"
#include "support/temp_repo.h"

namespace kelvo {
namespace {

std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

TEST(KeyLog, ClientWritesNoTlsSecretsEvenWhenSslKeyLogFileIsSet) {
  testing::TempDir dir;
  const auto key_log = dir / "keys.log";
  ASSERT_EQ(::setenv("SSLKEYLOGFILE", key_log.c_str(), 1), 0);
  testing::GatewaySim sim;

  ASSERT_TRUE(fetch_models(sim.endpoint(), testing::GatewaySim::kAccessCode));
  EXPECT_EQ(size_of(key_log), 0u);

  // The same request through a plain libcurl handle does log its secrets, so
  // the variable was in force for this process and the check above means something.
  CURL* plain = curl_easy_init();
  ASSERT_NE(plain, nullptr);
  const std::string url = sim.base_url() + "/v1/status";
  curl_blob ca{const_cast<char*>(sim.ca_pem().data()), sim.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
  curl_easy_setopt(plain, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, &discard);
  EXPECT_EQ(curl_easy_perform(plain), CURLE_OK);
  curl_easy_cleanup(plain);
  EXPECT_GT(size_of(key_log), 0u);
}

}  // namespace
}  // namespace kelvo
