// Allocators for libcurl and OpenSSL that overwrite every block with zeros
// before it is freed: their request, header and TLS record buffers hold
// "Authorization: Bearer <code>", and a freed block keeps its bytes until it
// is reused. Called once each, by the loader of the libraries (curl_library.h),
// before the library concerned allocates anything.
#pragma once

#include <expected>
#include <string>

#include "gateway/curl_library.h"

namespace kelvo::http {

// Installs OpenSSL's allocators. Fails with a description when OpenSSL refuses
// (it accepts new allocators only before its first allocation), so that no
// request is sent unprotected.
std::expected<void, std::string> install_openssl_wiping_allocators(const CurlLibrary& lib);

// Initialises libcurl with its allocators; fails with libcurl's description.
std::expected<void, std::string> init_curl_with_wiping_allocators(const CurlLibrary& lib);

}  // namespace kelvo::http
