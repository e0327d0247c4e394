// Reading a scenario's JSON into what the simulator serves and the queue of
// behaviours per endpoint, and the built-in default scenario.
#include "scenario.h"

#include "util/utf8.h"

namespace kelvo::sim {
namespace {

// Parse results carry either the value or a readable reason; the reason becomes the 400 text of
// POST /__control/scenario or the message the program prints.
template <typename T>
using Parsed = std::expected<T, std::string>;

// Two digits make one byte, upper or lower case: "4a0A" gives the bytes 0x4A and 0x0A, and an
// empty string gives an empty body.
Parsed<std::string> hex_bytes(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Checked before the loop so that hex[i + 1] always exists.
  if (hex.size() % 2 != 0) return std::unexpected("body_hex has an odd number of digits");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::unexpected("body_hex holds a non-hexadecimal digit");
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Only JSON integers pass, so 1.5 or "10" is refused; zero is allowed.
Parsed<std::int64_t> integer(const Json& value, std::string_view name) {
  if (!value.is_number_integer()) return std::unexpected(std::string(name) + " must be an integer");
  const auto number = value.get<std::int64_t>();
  if (number < 0) return std::unexpected(std::string(name) + " must not be negative");
  return number;
}

// Members may come in any order, so the body count and the pad_to checks run only after every
// member has been read.
Parsed<Behaviour> parse_behaviour(const Json& value) {
  if (!value.is_object()) return std::unexpected("a behaviour must be an object");
  Behaviour b;
  int bodies = 0;
  for (const auto& [name, member] : value.items()) {
    if (name == "delay_ms" || name == "stall_ms" || name == "event_ms" || name == "status" || name == "pad_to" ||
        name == "cut_after") {
      auto number = integer(member, name);
      if (!number) return std::unexpected(number.error());
      if (name == "delay_ms") b.delay_ms = static_cast<int>(*number);
      if (name == "stall_ms") b.stall_ms = static_cast<int>(*number);
      if (name == "event_ms") b.event_ms = static_cast<int>(*number);
      if (name == "status") b.status = static_cast<int>(*number);
      if (name == "pad_to") b.pad_to = static_cast<std::size_t>(*number);
      if (name == "cut_after") b.cut_after = static_cast<std::size_t>(*number);
    } else if (name == "body") {
      if (!member.is_string()) return std::unexpected("body must be a string");
      b.body = member.get<std::string>();
      ++bodies;
    } else if (name == "body_hex") {
      if (!member.is_string()) return std::unexpected("body_hex must be a string");
      auto bytes = hex_bytes(member.get<std::string>());
      if (!bytes) return std::unexpected(bytes.error());
      b.body = std::move(*bytes);
      ++bodies;
    } else if (name == "json") {
      b.body = write_json(member);
      ++bodies;
    } else if (name == "events") {
      if (!member.is_array()) return std::unexpected("events must be an array of strings");
      std::string body;
      for (const Json& line : member) {
        if (!line.is_string()) return std::unexpected("events must be an array of strings");
        body += line.get<std::string>();
        // Every string becomes a line ending in "\n"; an event's blank separator needs an empty
        // string, so ["data: x", ""] gives "data: x\n\n".
        body += '\n';
      }
      b.body = std::move(body);
      ++bodies;
    } else if (name == "answer") {
      if (!member.is_string()) return std::unexpected("answer must be a string");
      b.body = answer_stream(member.get<std::string>());
      ++bodies;
    } else if (name == "content_type") {
      if (!member.is_string()) return std::unexpected("content_type must be a string");
      b.content_type = member.get<std::string>();
    } else if (name == "cut") {
      // Any value other than those two strings, including a number, is refused.
      if (member != "drop" && member != "stall") return std::unexpected("cut must be \"drop\" or \"stall\"");
      b.cut_stalls = member == "stall";
    } else if (name == "check_auth") {
      if (!member.is_boolean()) return std::unexpected("check_auth must be a boolean");
      b.check_auth = member.get<bool>();
    } else if (name != "comment") {
      return std::unexpected("unknown behaviour member \"" + name + "\"");
    }
  }
  if (bodies > 1) return std::unexpected("a behaviour gives at most one of body, body_hex, json, events, answer");
  // pad_to equal to the body size is accepted and adds nothing.
  if (b.pad_to && !b.body) return std::unexpected("pad_to needs a body member");
  if (b.pad_to && *b.pad_to < b.body->size()) return std::unexpected("pad_to is smaller than the body");
  if (b.pad_to) {
    // Comment lines (": xxx…\n") are ignored by the client; a one-byte rest is a blank line.
    std::string& body = *b.body;
    // Example: body "abc" with pad_to 10 leaves 7, giving one line ":xxxxx\n". With 1025 left, a
    // 1024-byte line leaves 1, which becomes "\n"; with 1026 left, the 2 remaining become ":\n".
    // Each line is at least two bytes long, so line - 2 never wraps.
    while (body.size() < *b.pad_to) {
      const std::size_t rest = *b.pad_to - body.size();
      if (rest == 1) {
        body += '\n';
      } else {
        const std::size_t line = std::min<std::size_t>(rest, 1024);
        body += ':';
        body.append(line - 2, 'x');
        body += '\n';
      }
    }
  }
  return b;
}

}  // namespace

// Returns the scenario's own queue by reference, so the server pops and the parser pushes in
// place.
std::deque<Behaviour>& Scenario::behaviours(EndpointKind kind) {
  switch (kind) {
    case EndpointKind::models: return models_behaviours;
    case EndpointKind::status: return status_behaviours;
    // chat falls through to the final return, so every kind yields a queue.
    case EndpointKind::chat: break;
  }
  return chat_behaviours;
}

Scenario default_scenario() {
  Scenario s;
  s.models = Json::parse(R"([{"id":"kelvo-demo","nodes":["node-a","node-b"]},
                             {"id":"kelvo-demo-small","nodes":["node-b"]}])");
  s.status = Json::parse(R"({"nodes":[
      {"id":"node-a","name":"ノードA","online":true,"models":["kelvo-demo"],"running":0,"maxConcurrent":2,"available":2},
      {"id":"node-b","name":"ノードB","online":true,"models":["kelvo-demo","kelvo-demo-small"],"running":1,"maxConcurrent":2,"available":1}],
    "queue":{"enabled":false,"waiting":0}})");
  return s;
}

// Starts from the built-in scenario, so an empty object {} serves the defaults with no behaviours.
// "status" is taken as any JSON value, and the entries of "models" are not checked.
std::expected<Scenario, std::string> parse_scenario(std::string_view text) {
  auto parsed = read_json(text);
  if (!parsed) return std::unexpected("scenario is not JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected("scenario must be an object");
  Scenario s = default_scenario();
  for (const auto& [name, member] : parsed->items()) {
    if (name == "access_code") {
      if (!member.is_string()) return std::unexpected("access_code must be a string");
      s.access_code = member.get<std::string>();
    } else if (name == "models") {
      if (!member.is_array()) return std::unexpected("models must be an array");
      s.models = member;
    } else if (name == "status") {
      s.status = member;
    } else if (name == "behaviours") {
      if (!member.is_object()) return std::unexpected("behaviours must be an object");
      // Behaviours are appended in list order, so the first one listed answers the first request.
      for (const auto& [endpoint, list] : member.items()) {
        EndpointKind kind;
        if (endpoint == "models") {
          kind = EndpointKind::models;
        } else if (endpoint == "status") {
          kind = EndpointKind::status;
        } else if (endpoint == "chat") {
          kind = EndpointKind::chat;
        } else {
          return std::unexpected("behaviours: unknown endpoint \"" + endpoint + "\"");
        }
        if (!list.is_array()) return std::unexpected("behaviours." + endpoint + " must be an array");
        for (const Json& item : list) {
          auto behaviour = parse_behaviour(item);
          // The reason names its place, e.g. behaviours.chat: unknown behaviour member "statuz".
          if (!behaviour) return std::unexpected("behaviours." + endpoint + ": " + behaviour.error());
          s.behaviours(kind).push_back(std::move(*behaviour));
        }
      }
    } else if (name != "comment") {
      return std::unexpected("unknown scenario member \"" + name + "\"");
    }
  }
  return s;
}

// The answer is cut into pieces of at most 24 bytes, each sent as a "delta" event ending in a
// blank line, then a "done" event; an empty answer yields only the done event.
std::string answer_stream(std::string_view answer) {
  constexpr std::size_t kPiece = 24;
  std::string body;
  std::size_t pos = 0;
  while (pos < answer.size()) {
    std::size_t end = std::min(answer.size(), pos + kPiece);
    // Never split a UTF-8 sequence: back up to the start of a character.
    while (end < answer.size() && end > pos + 1 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80) --end;
    Json event = {{"type", "delta"}, {"text", lossy_utf8(answer.substr(pos, end - pos))}};
    body += "data: " + write_json(event) + "\n\n";
    pos = end;
  }
  body += "data: {\"type\":\"done\"}\n\n";
  return body;
}

}  // namespace kelvo::sim
