// Stand-ins for what the two programs' main() hands control to: each prints
// this process's dumpable flag and core size limits, so a test sees the state
// that main() left in place before any subcommand or window starts.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bin/kelvo/ask_command.h"
#include "bin/kelvo/commands.h"
#include "bin/kelvo/worktrees_command.h"
#include "desktop/shell.h"

namespace {

int print_state() {
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  std::printf("dumpable=%d core=%llu/%llu\n", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0),
              static_cast<unsigned long long>(core.rlim_cur), static_cast<unsigned long long>(core.rlim_max));
  return 0;
}

}  // namespace

namespace kelvo::cli {
std::expected<void, AppError> run_files(const std::filesystem::path&, bool) {
  print_state();
  return {};
}
std::expected<void, AppError> run_models() {
  print_state();
  return {};
}
std::expected<void, AppError> run_propose(const std::filesystem::path&, const std::string&,
                                          const std::vector<std::string>&, const ProposeOptions&) {
  print_state();
  return {};
}
std::expected<void, AppError> run_ask(const std::string&, const std::string&) {
  print_state();
  return {};
}
std::expected<void, AppError> run_worktrees(const WorktreesArguments&) {
  print_state();
  return {};
}
}  // namespace kelvo::cli

namespace kelvo::desktop {
int run_desktop(int, char**) { return print_state(); }
}  // namespace kelvo::desktop
