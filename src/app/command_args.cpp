#include "app/command_args.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace kelvo {
namespace {

// std::allocator that zeroes every block it gives back.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
// Every node of the value (object nodes holding short names inline, string
// objects holding short strings inline, long string buffers) comes from the
// wiping allocator.
using ArgsJson =
    nlohmann::basic_json<std::map, std::vector, WipedString, bool, std::int64_t, std::uint64_t, double, WipingAllocator>;

constexpr int kMaxDepth = 128;
constexpr std::size_t kMaxEchoedChars = 64;

struct DuplicateMember {
  std::string name;
};
struct TooDeep {};

// Debug quoting of a refused string, shortened: the message goes
// back to the page, so a huge argument is not echoed whole.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t chars = 0;
  bool shortened = false;
  for (std::size_t i = 0; i < text.size();) {
    if (chars == kMaxEchoedChars) {
      shortened = true;
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > text.size()) length = text.size() - i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += "}";
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
    ++chars;
  }
  out += "\"";
  if (shortened) out += "…";
  return out;
}

std::string float_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
    return std::to_string(static_cast<std::int64_t>(value)) + ".0";
  }
  std::string text = nlohmann::json(value).dump();
  return text;
}

// What was found instead of the expected type, in the JSON reader's words.
std::string unexpected_type(const ArgsJson& value, bool redact) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return redact ? "boolean" : std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return redact ? "integer" : "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return redact ? "integer" : "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return redact ? "floating point" : "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: {
      if (redact) return "string";
      const auto& text = value.get_ref<const WipedString&>();
      return "string " + quoted(std::string_view(text.data(), text.size()));
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

std::string invalid_args(std::string_view command, std::string_view description) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(description);
}

}  // namespace

struct CommandArgs::Value {
  ArgsJson json;
};

CommandArgs::CommandArgs(std::string command, std::unique_ptr<Value> value)
    : command_(std::move(command)), value_(std::move(value)) {}
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&&) noexcept = default;
CommandArgs::~CommandArgs() = default;

std::expected<CommandArgs, std::string> CommandArgs::read(std::string_view command, std::string_view json) {
  const std::string name = lossy_utf8(command);
  auto value = std::make_unique<Value>();
  if (is_valid_utf8(json) && is_blank(json)) return CommandArgs(name, std::move(value));

  // Member names of the argument object itself, to refuse a key given twice.
  std::set<WipedString> top_level;
  const ArgsJson::parser_callback_t check = [&top_level](int depth, ArgsJson::parse_event_t event,
                                                         ArgsJson& parsed) {
    using E = ArgsJson::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxDepth) throw TooDeep{};
    if (event == E::key && depth == 1) {
      const auto& key = parsed.get_ref<const WipedString&>();
      if (!top_level.insert(key).second) throw DuplicateMember{lossy_utf8(std::string_view(key.data(), key.size()))};
    }
    return true;
  };
  try {
    value->json = ArgsJson::parse(json.begin(), json.end(), check, true, false);
  } catch (const DuplicateMember& duplicate) {
    return std::unexpected(invalid_arg(name, duplicate.name, "duplicate field `" + duplicate.name + "`"));
  } catch (const TooDeep&) {
    return std::unexpected(invalid_args(name, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text quotes the bytes it read, which may be the access
    // code: report only where reading stopped.
    return std::unexpected(invalid_args(name, "not one JSON value (syntax error at byte " + std::to_string(e.byte) + ")"));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(invalid_args(name, "not one JSON value"));
  }
  if (!value->json.is_null() && !value->json.is_object()) {
    return std::unexpected(invalid_args(name, "invalid type: " + unexpected_type(value->json, true) + ", expected a map"));
  }
  return CommandArgs(name, std::move(value));
}

namespace {

// The member `key` of `args`, or the bridge's text for a missing key.
std::expected<const ArgsJson*, std::string> member(const ArgsJson& args, std::string_view command,
                                                   std::string_view key) {
  if (args.is_null()) return std::unexpected(missing_key(command, key));
  const auto found = args.find(WipedString(key.data(), key.size()));
  if (found == args.end()) return std::unexpected(missing_key(command, key));
  return &*found;
}

}  // namespace

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto found = member(value_->json, command_, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) {
    return std::unexpected(invalid_arg(command_, key, "invalid type: " + unexpected_type(**found, false) +
                                                          ", expected a string"));
  }
  const auto& text = (*found)->get_ref<const WipedString&>();
  return std::string(text.data(), text.size());
}

std::expected<WipedText, std::string> CommandArgs::secret(std::string_view key) const {
  auto found = member(value_->json, command_, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) {
    return std::unexpected(invalid_arg(command_, key, "invalid type: " + unexpected_type(**found, true) +
                                                          ", expected a string"));
  }
  const auto& text = (*found)->get_ref<const WipedString&>();
  return WipedText(std::string_view(text.data(), text.size()));
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const {
  auto found = member(value_->json, command_, key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_array()) {
    return std::unexpected(invalid_arg(command_, key, "invalid type: " + unexpected_type(**found, false) +
                                                          ", expected a sequence"));
  }
  std::vector<std::string> result;
  result.reserve((*found)->size());
  for (const auto& element : **found) {
    if (!element.is_string()) {
      return std::unexpected(invalid_arg(command_, key, "invalid type: " + unexpected_type(element, false) +
                                                            ", expected a string"));
    }
    const auto& text = element.get_ref<const WipedString&>();
    result.emplace_back(text.data(), text.size());
  }
  return result;
}

}  // namespace kelvo
