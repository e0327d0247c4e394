// libcurl and OpenSSL, loaded when the first request is made rather than when
// the program starts. Debian's libcurl brings some thirty-five shared
// libraries (TLS, Kerberos, LDAP, SSH, ...) whose loading and relocation cost
// more than all of `kelvo files`'s own work on a small repository, although
// that command never makes a request; the desktop window likewise starts
// without them. Only the HTTP wrapper calls into the libraries, always through
// the functions gathered here. Safe to call from several threads.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace kelvo::http {

// Each member has the exact type of the library function it is named after.
struct CurlLibrary {
  decltype(&::CRYPTO_set_mem_functions) crypto_set_mem_functions = nullptr;
  decltype(&::SSL_CTX_set_keylog_callback) ssl_ctx_set_keylog_callback = nullptr;

  decltype(&::curl_global_init_mem) global_init_mem = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
};

// The first call loads OpenSSL, installs the wiping allocators before OpenSSL
// allocates (wiping_allocators.h), then loads and initialises libcurl; every
// later call returns the same outcome. The libraries stay loaded until the
// process ends. Fails with a description (a library or one of its functions is
// missing, or an allocator was refused), in which case no request may be sent.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace kelvo::http
