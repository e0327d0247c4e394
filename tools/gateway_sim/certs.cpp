// Making the simulator's CA and server certificate with OpenSSL, each file
// written to a temporary name and renamed, under the state folder's lock.
#include "certs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kelvo::sim {
namespace {

namespace fs = std::filesystem;

// Lets std::unique_ptr free OpenSSL objects with their own free functions, so every early return
// below releases what was made.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Holds an exclusive flock on a file for its lifetime; the constructor blocks while another
// process holds the lock.
class FileLock {
 public:
  // O_CREAT lets the first simulator create the lock file. If open or flock fails, fd_ is -1 and
  // held() reports false.
  explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string openssl_failure(std::string_view step) { return "cannot " + std::string(step) + " (OpenSSL)"; }

// The context has no config database, so `value` must be a complete extension string. The issuer
// supplies the key id that the authority key identifier copies.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool set_random_serial(X509* cert) {
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_new());
  // 63 random bits with no top bit forced give a non-negative value below 2^63 for the serial
  // number.
  if (!bn || BN_rand(bn.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  return BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

struct Extensions {
  const char* basic_constraints;
  const char* key_usage;
  const char* extended_key_usage;  // may be null
  const char* subject_alt_name;    // may be null
};

// A certificate for `key` named `common_name`, signed by `issuer_key`
// (`issuer` null: self-signed).
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      const Extensions& extensions) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  // Version value 2 means X.509 version 3, which the extensions below require.
  if (X509_set_version(c, 2) != 1 || !set_random_serial(c)) return nullptr;
  // Valid from one day back until ten years ahead, which is 10 × 365 × 24 × 3600 = 315,360,000
  // seconds.
  if (!X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600)) {
    return nullptr;
  }
  if (X509_set_pubkey(c, key) != 1) return nullptr;
  X509_NAME* name = X509_get_subject_name(c);
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kelvo tests"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                 -1, 0) != 1) {
    return nullptr;
  }
  // A self-signed certificate is its own signer, so its issuer name equals its subject name.
  X509* signer = issuer != nullptr ? issuer : c;
  if (X509_set_issuer_name(c, X509_get_subject_name(signer)) != 1) return nullptr;
  // The subject key identifier is added before the authority key identifier, so that for a
  // self-signed certificate "keyid:always" finds the key id it copies from the signer.
  if (!add_extension(c, signer, NID_basic_constraints, extensions.basic_constraints) ||
      !add_extension(c, signer, NID_key_usage, extensions.key_usage) ||
      !add_extension(c, signer, NID_subject_key_identifier, "hash") ||
      !add_extension(c, signer, NID_authority_key_identifier, "keyid:always")) {
    return nullptr;
  }
  if (extensions.extended_key_usage != nullptr &&
      !add_extension(c, signer, NID_ext_key_usage, extensions.extended_key_usage)) {
    return nullptr;
  }
  if (extensions.subject_alt_name != nullptr &&
      !add_extension(c, signer, NID_subject_alt_name, extensions.subject_alt_name)) {
    return nullptr;
  }
  // Signed with SHA-256 by issuer_key; for a self-signed certificate the caller passes the
  // certificate's own key. X509_sign returns the signature size, or zero on failure.
  if (X509_sign(c, issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer points into the BIO's own buffer and is copied out before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::expected<std::string, std::string> certificate_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::unexpected(openssl_failure("write a certificate"));
  return bio_text(bio.get());
}

std::expected<std::string, std::string> key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher and no password, so the key is written unencrypted; its file gets owner-only
  // permissions.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(openssl_failure("write a key"));
  }
  return bio_text(bio.get());
}

// Writes to a temporary name in the same folder, then renames over `path`.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text, fs::perms perms) {
  // The process id in the temporary name, for example "ca.pem.tmp.4242", keeps two processes from
  // writing the same temporary file.
  const fs::path temp = path.string() + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code error;
  // The mode is set before the rename, so the file appears under its final name with its final
  // permissions. A rename within one folder replaces the old file in one step.
  fs::permissions(temp, perms, error);
  fs::rename(temp, path, error);
  if (error) return std::unexpected("cannot rename " + temp.string() + ": " + error.message());
  return {};
}

std::expected<void, std::string> create_certificates(const CertificatePaths& paths) {
  // Both keys are P-256 elliptic-curve keys.
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return std::unexpected(openssl_failure("generate a key"));
  // CA:TRUE with keyCertSign lets clients accept this certificate as an issuer, and pathlen:0
  // limits it to signing end-entity certificates.
  Cert ca = make_certificate(ca_key.get(), "Kelvo throwaway test CA", nullptr, ca_key.get(),
                             {"critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign", nullptr, nullptr});
  if (!ca) return std::unexpected(openssl_failure("make the CA certificate"));
  Cert server = make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(),
                                 {"critical,CA:FALSE", "critical,digitalSignature,keyEncipherment", "serverAuth",
                                  "DNS:localhost,IP:127.0.0.1"});
  if (!server) return std::unexpected(openssl_failure("make the server certificate"));

  // All three PEM texts are made before anything is written, so a failure here leaves the folder
  // untouched.
  auto ca_text = certificate_pem(ca.get());
  auto server_text = certificate_pem(server.get());
  auto key_text = key_pem(server_key.get());
  if (!ca_text) return std::unexpected(ca_text.error());
  if (!server_text) return std::unexpected(server_text.error());
  if (!key_text) return std::unexpected(key_text.error());
  // The CA comes last: its presence says that the set is complete.
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  // 0600 for the private key and 0644 for the two certificates.
  const auto readable = owner_only | fs::perms::group_read | fs::perms::others_read;
  if (auto r = write_atomically(paths.server_key, *key_text, owner_only); !r) return r;
  if (auto r = write_atomically(paths.server_cert, *server_text, readable); !r) return r;
  return write_atomically(paths.ca, *ca_text, readable);
}

}  // namespace

std::expected<CertificatePaths, std::string> ensure_certificates(const fs::path& state_dir) {
  std::error_code error;
  fs::create_directories(state_dir, error);
  if (error) return std::unexpected("cannot create " + state_dir.string() + ": " + error.message());
  const CertificatePaths paths{state_dir / "ca.pem", state_dir / "server-cert.pem", state_dir / "server-key.pem"};
  // Taken after the folder exists, because the lock file lives inside it. The lock is held until
  // return and covers both the check and the creation.
  FileLock lock(state_dir / ".lock");
  if (!lock.held()) return std::unexpected("cannot lock " + (state_dir / ".lock").string());
  // A second simulator waiting on the lock finds all three files here and reuses them. If any one
  // file is missing, all three are made anew.
  if (fs::exists(paths.ca) && fs::exists(paths.server_cert) && fs::exists(paths.server_key)) return paths;
  if (auto created = create_certificates(paths); !created) return std::unexpected(created.error());
  return paths;
}

}  // namespace kelvo::sim
