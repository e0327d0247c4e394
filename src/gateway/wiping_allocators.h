// Allocators for libcurl and OpenSSL that overwrite every block with zeros
// before it is freed: their request, header and TLS record buffers hold
// "Authorization: Bearer <code>", and a freed block keeps its bytes until it
// is reused. Called once by the HTTP wrapper before either library allocates
// anything; safe to call from several threads (the first call decides).
#pragma once

#include <expected>
#include <string>

namespace kelvo::http {

// Installs the allocators and initialises libcurl with them. Fails with a
// description when either library refuses (OpenSSL accepts new allocators
// only before its first allocation), so that no request is sent unprotected.
std::expected<void, std::string> install_wiping_allocators();

}  // namespace kelvo::http
