#include "bin/kelvo/commands.h"

namespace kelvo::cli {

std::expected<void, AppError> run_files(const std::filesystem::path&) {
  return std::unexpected(AppError("files はまだ使えません"));
}

}  // namespace kelvo::cli
