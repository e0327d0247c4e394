#include "bin/kelvo/prompts.h"

namespace kelvo::cli {

std::expected<std::string, std::string> ask(std::string_view) { return std::unexpected("not available yet"); }
std::expected<bool, std::string> confirm(std::string_view) { return std::unexpected("not available yet"); }
std::expected<WipedText, std::string> code() { return std::unexpected("not available yet"); }

}  // namespace kelvo::cli
