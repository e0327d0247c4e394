#include "bin/kelvo/commands.h"

namespace kelvo::cli {

std::expected<void, AppError> run_models() {
  return std::unexpected(AppError("models はまだ使えません"));
}

}  // namespace kelvo::cli
