#include "app/dispatcher.h"

#include "app/app_state.h"

#include <array>

#include "error/app_error.h"
#include "util/json.h"

namespace kelvo {

namespace {

constexpr std::array<std::string_view, 9> kCommandNames = {
    "connect_gateway",  "disconnect_gateway", "gateway_status",   "ask_question",     "open_repository",
    "preview_context",  "generate_proposal",  "approve_proposal", "discard_proposal",
};

}  // namespace

struct Dispatcher::Impl {
  AppState& state;
  DispatcherOptions options;
};

Dispatcher::Dispatcher(AppState& state, DispatcherOptions options)
    : impl_(std::make_unique<Impl>(Impl{state, std::move(options)})) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::is_command(std::string_view name) {
  for (auto known : kCommandNames) {
    if (known == name) return true;
  }
  return false;
}

void Dispatcher::invoke(std::string_view command, std::string_view /*args_json*/, CommandCompletion done) {
  if (!is_command(command)) {
    done({false, write_json(Json("Command " + std::string(command) + " not found"))});
    return;
  }
  done({false, AppError("処理を完了できません: まだ実装されていません").to_json_text()});
}

}  // namespace kelvo
