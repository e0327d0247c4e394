// The compiled-in endpoint; a test build's CA file is read at run time because
// the simulator writes it after the build.
#include "gateway/endpoint.h"

#include <fstream>
#include <iterator>
#include <string_view>

#ifndef KELVO_GATEWAY_URL_SETTING
#error "KELVO_GATEWAY_URL_SETTING must be defined by the build"
#endif
#ifndef KELVO_TEST_CA_FILE_SETTING
#error "KELVO_TEST_CA_FILE_SETTING must be defined by the build"
#endif

namespace kelvo {

Endpoint built_in_endpoint() {
  Endpoint endpoint;
  endpoint.base_url = KELVO_GATEWAY_URL_SETTING;
  // A test build trusts the simulator's CA. The file is read now, not at build
  // time, because the simulator creates it after the build.
  constexpr std::string_view test_ca_file = KELVO_TEST_CA_FILE_SETTING;
  if constexpr (!test_ca_file.empty()) {
    std::ifstream in{std::string(test_ca_file), std::ios::binary};
    endpoint.test_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return endpoint;
}

}  // namespace kelvo
