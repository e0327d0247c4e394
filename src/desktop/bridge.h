// The message bridge between the page and the native side, without any
// WebKit type: the injected script, the launch key, the checks on
// each incoming call, where a command goes, the folder picker's arguments and
// the reply envelope. Pure functions; safe on any thread.
//
// Transport: the injected script posts {command, args, key, id} to WebKit's
// script message handler "kelvo" (with reply); `args` travels as the page's
// JSON text of the argument object. The native side answers with the text of
// an envelope {"ok":true,"value":V} or {"ok":false,"error":E}, which the
// script parses itself so that every object keeps its member order.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "util/wiped_text.h"

namespace kelvo::desktop {

// A fresh random key for this launch: 64 lower-case hexadecimal digits.
std::string make_launch_key();

// The user script injected at document start into the app's own top frame:
// it defines a frozen `window.kelvo` with `invoke(command, args)` and keeps
// `key` in a closure.
std::string bridge_script(std::string_view key);

// The URL patterns on which the bridge script is injected (the app's origin).
inline constexpr const char* kBridgeAllowList[] = {"kelvo://app/*", nullptr};

// True when `uri` is on the app's own origin ("kelvo://app/...").
bool is_app_origin(std::string_view uri);

// True for a URI the web view may load: the app's origin and about:blank.
bool is_navigation_allowed(std::string_view uri);

struct BridgeCall {
  std::string command;
  WipedText args_json;  // the argument object's JSON text; may hold the access code
};

// Why a call was refused before any command saw it. The page receives this
// text as the rejection (a plain Error), never an envelope.
inline constexpr std::string_view kRefusedText = "Kelvo bridge: call refused";

// Accepts one posted message (`message_json`: the message value as JSON) when
// it is well formed, carries `key`, and the view shows `current_uri` on the
// app's own origin; otherwise nothing. The message is read by the wiping
// argument reader, so no buffer on the way to a command keeps a copy of an
// access code it carries.
std::optional<BridgeCall> accept_call(std::string_view message_json, std::string_view key,
                                      std::string_view current_uri);

enum class Route { dispatcher, folder_picker, not_allowed, not_found };

// Where a command name goes: the command table's commands to the dispatcher,
// "plugin:dialog|open" to the folder picker, other "plugin:" names are refused
// by the permission list, anything else is unknown. Case-sensitive. The
// refusal texts are the command table's (command_not_allowed, command_not_found).
Route route_command(std::string_view command);

inline constexpr std::string_view kFolderPickerCommand = "plugin:dialog|open";

// `text` as a JSON string value.
std::string json_string(std::string_view text);

// The reply envelope around a JSON value text, which is copied verbatim.
std::string envelope_ok(std::string_view value_json);
std::string envelope_error(std::string_view error_json);

struct FolderPickerOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
};

// Reads the arguments of "plugin:dialog|open": {"options": {...}}. A failure
// is the rejection value (a JSON string text) to hand back.
std::expected<FolderPickerOptions, std::string> parse_folder_picker_args(std::string_view args_json);

}  // namespace kelvo::desktop
