// The system's JSON reader and writer: reading that refuses duplicate names
// and caps nesting, and writing compactly, strictly or with invalid UTF-8
// replaced.
#include "util/json.h"

#include <set>
#include <vector>

#include "util/utf8.h"

namespace kelvo {
namespace {

constexpr std::size_t kMaxDepth = 128;

struct DuplicateMember {
  std::string name;
};
struct TooDeep {};

template <typename J>
std::expected<std::string, std::string> write_strict(const J& value) {
  try {
    return value.dump(-1, ' ', false, J::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(lossy_utf8(e.what()));
  }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; drop that tag.
std::string describe(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return lossy_utf8(text);
}

}  // namespace

std::expected<std::string, std::string> try_write_json(const Json& value) { return write_strict(value); }
std::expected<std::string, std::string> try_write_json(const OrderedJson& value) { return write_strict(value); }

std::string write_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string write_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::expected<Json, std::string> read_json(std::string_view text) {
  // One set of member names per open object; arrays push an empty marker so
  // that depth counting and the stack stay aligned.
  std::vector<std::set<std::string>> open;
  const Json::parser_callback_t check = [&open](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (static_cast<std::size_t>(depth) >= kMaxDepth) throw TooDeep{};
        open.emplace_back();
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateMember{parsed.get<std::string>()};
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check, true, false);
    // The library takes a NUL byte for the end of the text, so a value
    // followed by one and anything at all was read as if alone.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      return std::unexpected("syntax error at byte " + std::to_string(nul + 1) + ": NUL byte after the value");
    }
    return value;
  } catch (const DuplicateMember& d) {
    return std::unexpected("duplicate member \"" + lossy_utf8(d.name) + "\"");
  } catch (const TooDeep&) {
    return std::unexpected("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(describe(e));
  }
}

}  // namespace kelvo
