// The JSON reader and writer of the system, on nlohmann-json. `read_json`
// reads every JSON text except two, which decode their strings with the
// shared decoder of util/json_string.h instead: the chat event stream's
// usual flat events (gateway/chat.cpp, for speed; anything unusual still
// comes here) and the page's command arguments (app/command_args.cpp, which
// must wipe every buffer that held the access code).
// `Json` keeps object members sorted by name (byte order): JSON the program
// composes itself (chat bodies, the proposal's user message). `OrderedJson`
// keeps insertion order: the typed records and views, written in their
// declared member order. Both are written by `write_json`: compact, the
// standard two-character escapes, other controls as \u00xx (lower-case hex),
// everything else unescaped UTF-8.
// Pure functions; safe on any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Writes `value` compactly. Fails (with the writer's error text) only when a
// string in it is not valid UTF-8.
std::expected<std::string, std::string> try_write_json(const Json& value);
std::expected<std::string, std::string> try_write_json(const OrderedJson& value);

// As above, for values built from texts already known to be valid UTF-8:
// an invalid string is written with U+FFFD in place of the bad bytes.
std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);

// Reads exactly one JSON value from `text`; JSON white space may surround it.
// Refuses an object that names a member twice and nesting deeper than 128.
// The failure text describes the problem without the library's exception tag
// and without repeating bytes that are not valid UTF-8.
std::expected<Json, std::string> read_json(std::string_view text);

}  // namespace kelvo
