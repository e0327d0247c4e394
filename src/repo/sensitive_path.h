// The sensitive-path rule: which repository paths are never offered, read or
// sent because a name in them suggests credentials or keys. The rule's tables
// live here and nowhere else; inspection, context selection and the fuzz
// target's slow reference all read them. Pure; callable from any thread.
#pragma once

#include <array>
#include <string_view>

namespace kelvo {

// A path component, lower-cased for ASCII only, is sensitive when it is one of
// the names, starts with one of the prefixes, ends with one of the suffixes or
// contains one of the words.
inline constexpr std::array<std::string_view, 9> kSensitiveNames = {
    ".env", ".ssh", ".aws", ".npmrc", ".netrc", ".envrc", ".pgpass", ".pypirc", ".git-credentials"};
inline constexpr std::array<std::string_view, 2> kSensitivePrefixes = {".env.", "id_"};
inline constexpr std::array<std::string_view, 7> kSensitiveSuffixes = {".pem", ".key", ".p12", ".pfx",
                                                                       ".jks", ".keystore", ".ppk"};
inline constexpr std::array<std::string_view, 3> kSensitiveWords = {"secret", "token", "credential"};

// True when a repository-relative path must never be offered, read or sent
// (credential and key names, in any component, ASCII case-insensitively).
bool sensitive_path(std::string_view path);

// The same rule for one component (a name without "/"); false for "".
bool sensitive_component(std::string_view component);

}  // namespace kelvo
