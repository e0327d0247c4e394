// The sensitive-path rule's cases: what is kept back and what is offered.
#include "repo/sensitive_path.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// A path is kept back when any one component, lower-cased for ASCII, matches a rule;
// "src/tokenizer.rs" is caught because "tokenizer" contains "token".
TEST(SensitivePath, CredentialAndKeyNamesInAnyComponentAnyAsciiCase) {
  const char* sensitive[] = {
      ".env", ".env.example", ".env.local", "app/.env.local", "config/.ssh/known_hosts", ".aws/config",
      ".npmrc", ".netrc", ".envrc", ".pgpass", ".pypirc", ".git-credentials", "id_rsa", "id_ecdsa",
      "ID_RSA", "home/id_ed25519.pub", "keys/deploy.KEY", "certs/site.p12", "Server.PEM", "a.pfx", "a.jks",
      "release.keystore", "putty.ppk", "Secrets.txt", "deploy/secrets/app.yaml", "lib/token_store.py",
      "src/tokenizer.rs", "credentials_test.go", "secretary.md", "A/B/.ENV"};
  for (const char* path : sensitive) EXPECT_TRUE(sensitive_path(path)) << path;

  // "x.env" passes because ".env" is a whole name, not a suffix; "my_id_rsa" has "id_" only
  // inside; the full-width "Ｓ" is not lower-cased; "" is one empty component.
  const char* offered[] = {".environment", "env.sample", "keys.md", "src/main.rs", "x.env", "my_id_rsa",
                           "key", "pem", "a/.envx/b", "Ｓecret.txt", "keystore", ""};
  for (const char* path : offered) EXPECT_FALSE(sensitive_path(path)) << path;
}

}  // namespace
}  // namespace kelvo
