// `kelvo models`: asks for the access code, fetches the gateway's models and
// prints each with its nodes, the names made safe for the terminal.
#include <cstdio>
#include <string>

#include "bin/kelvo/commands.h"
#include "bin/kelvo/prompts.h"
#include "gateway/gateway.h"
#include "util/terminal_text.h"

namespace kelvo::cli {

std::expected<void, AppError> run_models() {
  auto access_code = code();
  if (!access_code) return std::unexpected(AppError(access_code.error()));
  auto models = fetch_models(built_in_endpoint(), access_code->view());
  access_code->clear();
  if (!models) return std::unexpected(models.error());
  // Names come from the gateway: outside text like any other.
  const TerminalText shown(stdout);
  std::string out;
  for (const Model& model : *models) {
    out += shown.field(model.id);
    out += '\t';
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
      if (i != 0) out += ", ";
      out += shown.field(model.nodes[i]);
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace kelvo::cli
