#include "bin/kelvo/commands.h"

namespace kelvo::cli {

std::expected<void, AppError> run_propose(const std::filesystem::path&, const std::string&,
                                          const std::vector<std::string>&) {
  return std::unexpected(AppError("propose はまだ使えません"));
}

}  // namespace kelvo::cli
