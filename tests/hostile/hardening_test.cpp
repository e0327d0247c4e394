// Both programs hold the access code in memory, so from start-up on neither
// may be read by another process of the same user nor leave a core file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "support/gateway_sim.h"
#include "support/pty.h"
#include "support/temp_repo.h"

namespace kelvo::testing {
namespace {

constexpr std::string_view kCodePrompt = "アクセスコード（画面に表示しません）: ";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The real main() of each program in front of stand-ins that report the
// state main() left before handing over.
TEST(ProcessHardening, MainMakesBothProgramsNonDumpableWithoutCoreFiles) {
  for (const char* probe : {KELVO_CLI_HARDENING_PROBE, KELVO_DESKTOP_HARDENING_PROBE}) {
    const CommandResult run = run_command({probe, "models"});
    EXPECT_EQ(run.status, 0) << probe << run.err;
    EXPECT_EQ(run.out, "dumpable=0 core=0/0\n") << probe;
  }
}

// The real `kelvo` waiting for the code: another process of the same
// (unprivileged) user cannot read its memory or environment, while it can
// read those of an ordinary process.
TEST(ProcessHardening, WaitingKelvoIsClosedToItsOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run both sides as another user";
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto run_as_nobody = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), as_nobody.begin(), as_nobody.end());
    return argv;
  };
  PtyProcess kelvo(run_as_nobody({KELVO_EXE, "models"}));
  ASSERT_TRUE(kelvo.wait_for(kCodePrompt)) << kelvo.output();
  PtyProcess ordinary(run_as_nobody({"sleep", "30"}));
  // Until setpriv has handed over to sleep, the process is still root's.
  const std::string ordinary_comm = "/proc/" + std::to_string(ordinary.pid()) + "/comm";
  for (int tries = 0; tries < 1000 && read_text(ordinary_comm) != "sleep\n"; ++tries) ::usleep(10'000);
  ASSERT_EQ(read_text(ordinary_comm), "sleep\n");

  const std::string limits = read_text("/proc/" + std::to_string(kelvo.pid()) + "/limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex("Max core file size +0 +0 "))) << limits;
  const auto readable = [&](pid_t pid) {
    return run_command(run_as_nobody({"cat", "/proc/" + std::to_string(pid) + "/environ"})).status == 0;
  };
  EXPECT_TRUE(readable(ordinary.pid()));
  EXPECT_FALSE(readable(kelvo.pid()));
}

}  // namespace
}  // namespace kelvo::testing
