// `kelvo ask --model MODEL QUESTION`: one plain question to a model, its
// answer on standard output while it arrives.
#pragma once

#include <expected>
#include <string>

#include "error/app_error.h"

namespace kelvo::cli {

std::expected<void, AppError> run_ask(const std::string& model, const std::string& question);

}  // namespace kelvo::cli
