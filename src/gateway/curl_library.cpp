// Loading libcurl and OpenSSL on first use: resolves every function the HTTP
// wrapper calls, once per process, and installs the wiping allocators first.
#include "gateway/curl_library.h"

#include <dlfcn.h>

#include "gateway/wiping_allocators.h"
#include "util/utf8.h"

// The names the dynamic loader knows the libraries by: libcurl's has stayed
// libcurl.so.4 since 2006, OpenSSL's follows its major version.
#define KELVO_STRINGIFY_(x) #x
#define KELVO_STRINGIFY(x) KELVO_STRINGIFY_(x)
#define KELVO_OPENSSL_SONAME(name) "lib" name ".so." KELVO_STRINGIFY(OPENSSL_VERSION_MAJOR)

namespace kelvo::http {
namespace {

constexpr const char* kCurlName = "libcurl.so.4";
constexpr const char* kCryptoName = KELVO_OPENSSL_SONAME("crypto");
constexpr const char* kSslName = KELVO_OPENSSL_SONAME("ssl");

std::string loader_error(const char* what) {
  const char* detail = dlerror();
  return lossy_utf8(detail != nullptr ? detail : what);
}

// Resolves the functions of one library, stopping at the first
// that is missing. The handle is deliberately never closed.
class Loader {
 public:
  bool open(const char* name) {
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = loader_error(name);
    return handle_ != nullptr;
  }

  template <typename Function>
  bool find(Function& slot, const char* symbol) {
    if (!error_.empty()) return false;
    void* found = dlsym(handle_, symbol);
    if (found == nullptr) {
      error_ = loader_error(symbol);
      return false;
    }
    slot = reinterpret_cast<Function>(found);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

std::expected<CurlLibrary, std::string> load() {
  CurlLibrary lib;
  // OpenSSL first, and its allocators in place before libssl and libcurl load:
  // nothing may allocate through OpenSSL's default allocator before then.
  Loader crypto;
  if (!crypto.open(kCryptoName) || !crypto.find(lib.crypto_set_mem_functions, "CRYPTO_set_mem_functions")) {
    return std::unexpected(crypto.error());
  }
  if (auto installed = install_openssl_wiping_allocators(lib); !installed) return std::unexpected(installed.error());

  Loader ssl;
  if (!ssl.open(kSslName) || !ssl.find(lib.ssl_ctx_set_keylog_callback, "SSL_CTX_set_keylog_callback")) {
    return std::unexpected(ssl.error());
  }

  Loader curl;
  const bool found = curl.open(kCurlName) && curl.find(lib.global_init_mem, "curl_global_init_mem") &&
                     curl.find(lib.easy_strerror, "curl_easy_strerror") && curl.find(lib.easy_init, "curl_easy_init") &&
                     curl.find(lib.easy_cleanup, "curl_easy_cleanup") && curl.find(lib.easy_setopt, "curl_easy_setopt") &&
                     curl.find(lib.easy_perform, "curl_easy_perform") && curl.find(lib.easy_getinfo, "curl_easy_getinfo") &&
                     curl.find(lib.slist_append, "curl_slist_append") &&
                     curl.find(lib.slist_free_all, "curl_slist_free_all") && curl.find(lib.multi_init, "curl_multi_init") &&
                     curl.find(lib.multi_cleanup, "curl_multi_cleanup") &&
                     curl.find(lib.multi_add_handle, "curl_multi_add_handle") &&
                     curl.find(lib.multi_remove_handle, "curl_multi_remove_handle") &&
                     curl.find(lib.multi_perform, "curl_multi_perform") &&
                     curl.find(lib.multi_info_read, "curl_multi_info_read") &&
                     curl.find(lib.multi_poll, "curl_multi_poll") && curl.find(lib.multi_wakeup, "curl_multi_wakeup");
  if (!found) return std::unexpected(curl.error());
  if (auto initialised = init_curl_with_wiping_allocators(lib); !initialised) {
    return std::unexpected(initialised.error());
  }
  return lib;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  static const std::expected<CurlLibrary, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kelvo::http
