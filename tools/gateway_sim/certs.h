// The simulator's throwaway certificate authority and server certificate.
// Created once per state folder and reused; safe when several simulators
// start at once (an exclusive lock on "<dir>/.lock" while checking and
// creating, and every file written to a temporary name and renamed).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kelvo::sim {

struct CertificatePaths {
  std::filesystem::path ca;           // <dir>/ca.pem: the CA certificate that test clients trust
  std::filesystem::path server_cert;  // <dir>/server-cert.pem: for localhost and 127.0.0.1
  std::filesystem::path server_key;   // <dir>/server-key.pem
};

// Makes sure the three files exist in `state_dir`, creating the folder and the
// files when needed. Fails with a description of the step that failed.
std::expected<CertificatePaths, std::string> ensure_certificates(const std::filesystem::path& state_dir);

}  // namespace kelvo::sim
