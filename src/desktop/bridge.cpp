// The message bridge's pure side: the injected script with its launch key,
// the key compared in constant time, the origin checks, command routing, the
// folder picker's arguments and the reply envelopes.
#include "desktop/bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "app/command_args.h"
#include "desktop/app_identity.h"
#include "util/json.h"

namespace kelvo::desktop {

namespace {

constexpr std::string_view kBridgeTemplate = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.@HANDLER@;
  if (!handler || Object.prototype.hasOwnProperty.call(window, 'kelvo')) return;
  const key = '@KEY@';
  const post = handler.postMessage;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const PromiseCtor = Promise;
  const StringCtor = String;
  const freeze = Object.freeze;
  const describe = (error) =>
    error !== null && typeof error === 'object' && typeof error.message === 'string' ? error.message : StringCtor(error);
  let next = 0;
  const invoke = function invoke(command, args) {
    return new PromiseCtor((resolve, reject) => {
      let text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(describe(error));
        return;
      }
      next += 1;
      const message = { command: StringCtor(command), args: text === undefined ? '{}' : text, key, id: next };
      let pending;
      try {
        pending = apply(post, handler, [message]);
      } catch (error) {
        reject(describe(error));
        return;
      }
      apply(then, pending, [
        (reply) => {
          let envelope;
          try {
            envelope = parse(reply);
          } catch (error) {
            reject(describe(error));
            return;
          }
          if (envelope !== null && envelope.ok === true) resolve(envelope.value);
          else reject(envelope === null ? 'invalid reply' : envelope.error);
        },
        (error) => reject(describe(error)),
      ]);
    });
  };
  Object.defineProperty(window, 'kelvo', {
    value: freeze({ invoke: freeze(invoke) }),
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
)JS";

// After each replacement the search resumes past the inserted text (at + to.size()), so a
// replacement containing `from` is never scanned again. For example, after "@KEY@" becomes 64 hex
// digits, the search continues after those digits.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Unequal lengths return at once. For equal lengths, every byte pair is XORed and ORed into diff,
// so the loop's running time does not depend on where the first difference lies. diff stays 0 only
// when all bytes match.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Gives the type word used in the refusal texts. Every kind the switch does not name, such as
// integer, unsigned and float, falls to "number" through default.
const char* type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::discarded: return "value";
    default: return "number";
  }
}

}  // namespace

// Loops because getrandom may fill fewer bytes than asked. EINTR retries, and any other failure
// throws. Each byte becomes two lower-case hex digits, high nibble first, so 32 bytes give 64
// characters; byte 0xa7 becomes "a7".
std::string make_launch_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for the bridge key");
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// The handler name is substituted first, then the key. A key from make_launch_key is hex digits
// only, so placing it between the template's single quotes needs no escaping.
std::string bridge_script(std::string_view key) {
  std::string script = replace_all(std::string(kBridgeTemplate), "@HANDLER@", kMessageHandler);
  return replace_all(std::move(script), "@KEY@", key);
}

// Requires the origin followed directly by "/". A longer host starting with the same text, or the
// bare origin with no path, is refused.
bool is_app_origin(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin && uri[kOrigin.size()] == '/';
}

bool is_navigation_allowed(std::string_view uri) { return is_app_origin(uri) || uri == "about:blank"; }

// Cheap refusals come first: an empty launch key or a foreign page is refused before any parsing.
// The key is compared in constant time. command and args must be strings, and id must be a number
// whose value is not used. args is taken through secret() so it arrives as WipedText.
std::optional<BridgeCall> accept_call(std::string_view message_json, std::string_view key,
                                      std::string_view current_uri) {
  if (key.empty() || !is_app_origin(current_uri)) return std::nullopt;
  auto message = CommandArgs::read("bridge message", message_json);
  if (!message) return std::nullopt;
  auto given_key = message->text("key");
  if (!given_key || !constant_time_equal(*given_key, key)) return std::nullopt;
  auto command = message->text("command");
  auto args = message->secret("args");
  if (!command || !args || !message->has_number("id")) return std::nullopt;
  return BridgeCall{std::move(*command), std::move(*args)};
}

// The command table is checked first, so a table name never reaches the other branches. After that
// comes the exact picker name, then any other "plugin:" prefix. All comparisons are exact and
// case-sensitive.
Route route_command(std::string_view command) {
  if (find_command(command) != nullptr) return Route::dispatcher;
  if (command == kFolderPickerCommand) return Route::folder_picker;
  if (command.starts_with("plugin:")) return Route::not_allowed;
  return Route::not_found;
}

// Serialises the text as a JSON string, escaping quotes and backslashes. For example, Command "x"
// not found becomes "Command \"x\" not found".
std::string json_string(std::string_view text) { return write_json(Json(std::string(text))); }

std::string envelope_ok(std::string_view value_json) {
  // Sized once: a large repository's file list is tens of megabytes, and
  // growing the text past it would copy it twice.
  constexpr std::string_view kHead = R"({"ok":true,"value":)";
  std::string out;
  // The +1 is the closing brace appended last.
  out.reserve(kHead.size() + value_json.size() + 1);
  out += kHead;
  out.append(value_json);
  out.push_back('}');
  return out;
}

// The error text is appended without validation, so the caller must pass valid JSON text.
std::string envelope_error(std::string_view error_json) {
  std::string out = R"({"ok":false,"error":)";
  out.append(error_json);
  out.push_back('}');
  return out;
}

// Text that is not JSON reports the parser's message under `options`. A non-object, or one without
// "options", reports the missing key. Every failure is wrapped by json_string, so the rejection is
// itself JSON string text.
std::expected<FolderPickerOptions, std::string> parse_folder_picker_args(std::string_view args_json) {
  const std::string command(kFolderPickerCommand);
  auto args = read_json(args_json);
  if (!args) return std::unexpected(json_string(invalid_arg(command, "options", args.error())));
  if (!args->is_object() || !args->contains("options")) {
    return std::unexpected(json_string(missing_required_key(command, "options")));
  }
  const Json& options = (*args)["options"];
  if (!options.is_object()) {
    return std::unexpected(json_string(
        invalid_arg(command, "options", std::string("invalid type: ") + type_name(options) + ", expected an object")));
  }
  FolderPickerOptions result;
  // An absent or null flag keeps its default of false, and a non-boolean value returns the refusal
  // text. Flags are checked in the order directory, multiple, then title, so only the first bad
  // one is reported.
  auto flag = [&](const char* name, bool& out) -> std::optional<std::string> {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
      return json_string(invalid_arg(command, "options",
                                     std::string("invalid type: ") + type_name(*it) + ", expected a boolean for `" +
                                         name + "`"));
    }
    out = it->get<bool>();
    return std::nullopt;
  };
  if (auto failure = flag("directory", result.directory)) return std::unexpected(*failure);
  if (auto failure = flag("multiple", result.multiple)) return std::unexpected(*failure);
  // title follows the same rule: absent or null leaves the optional empty.
  if (auto it = options.find("title"); it != options.end() && !it->is_null()) {
    if (!it->is_string()) {
      return std::unexpected(json_string(invalid_arg(
          command, "options", std::string("invalid type: ") + type_name(*it) + ", expected a string for `title`")));
    }
    result.title = it->get<std::string>();
  }
  return result;
}

}  // namespace kelvo::desktop
