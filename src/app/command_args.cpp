// The strict reader of a command's argument object: every string, member
// name and buffer lives in wiped text, because one of them may hold the
// access code; refusals are the bridge's texts and never echo a huge value.
#include "app/command_args.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <variant>

#include "app/command_table.h"
#include "util/json.h"
#include "util/json_string.h"
#include "util/utf8.h"

namespace kelvo {
namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kMaxEchoedChars = 64;

}  // namespace

// One JSON value of the argument text. Strings and member names live in
// WipedText, so every buffer that held a piece of the text is zeroed when it
// is released (a general JSON library keeps raw copies of tokens for its
// error messages and frees them as they are).
struct CommandArgs::Value {
  struct Number {
    std::string text;  // as written; numbers are never secret-bearing
  };
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<WipedText, Value>>;
  std::variant<std::nullptr_t, bool, Number, WipedText, Array, Object> data = nullptr;
};

namespace {

using Value = CommandArgs::Value;

struct SyntaxError {
  std::size_t byte;
};
struct TooDeep {};
struct DuplicateMember {
  std::string name;
};

// A strict reader of one JSON value (RFC 8259): no comments, no trailing
// commas, strings of valid UTF-8 without raw control characters, escapes
// with paired surrogates only, and at most kMaxDepth nested containers.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Value read_document() {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // a byte-order mark, as the system reader allows
    skip_space();
    Value value = read_value(0);
    skip_space();
    if (at_ != text_.size()) fail();
    return value;
  }

 private:
  [[noreturn]] void fail() const { throw SyntaxError{at_}; }
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[at_]; }
  void expect(char c) {
    if (peek() != c || done()) fail();
    ++at_;
  }
  void skip_space() {
    while (!done() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }
  void literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) fail();
    at_ += word.size();
  }

  Value read_value(std::size_t depth) {
    if (done()) fail();
    Value value;
    switch (peek()) {
      case '{': value.data = read_object(depth + 1); break;
      case '[': value.data = read_array(depth + 1); break;
      case '"': value.data = read_string(); break;
      case 't': literal("true"); value.data = true; break;
      case 'f': literal("false"); value.data = false; break;
      case 'n': literal("null"); value.data = nullptr; break;
      default: value.data = read_number();
    }
    return value;
  }

  Value::Object read_object(std::size_t depth) {
    if (depth > kMaxDepth) throw TooDeep{};
    expect('{');
    Value::Object members;
    skip_space();
    if (peek() == '}') {
      ++at_;
      return members;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') fail();
      WipedText name = read_string();
      if (depth == 1) {
        for (const auto& [seen, unused] : members) {
          if (seen.view() == name.view()) throw DuplicateMember{std::string(name.view())};
        }
      }
      skip_space();
      expect(':');
      skip_space();
      Value member = read_value(depth);
      members.emplace_back(std::move(name), std::move(member));
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return members;
    }
  }

  Value::Array read_array(std::size_t depth) {
    if (depth > kMaxDepth) throw TooDeep{};
    expect('[');
    Value::Array elements;
    skip_space();
    if (peek() == ']') {
      ++at_;
      return elements;
    }
    for (;;) {
      skip_space();
      elements.push_back(read_value(depth));
      skip_space();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect(']');
      return elements;
    }
  }

  Value::Number read_number() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9' && !done()) ++at_;
    } else {
      fail();
    }
    if (peek() == '.' && !done()) {
      ++at_;
      if (!(peek() >= '0' && peek() <= '9') || done()) fail();
      while (peek() >= '0' && peek() <= '9' && !done()) ++at_;
    }
    if ((peek() == 'e' || peek() == 'E') && !done()) {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!(peek() >= '0' && peek() <= '9') || done()) fail();
      while (peek() >= '0' && peek() <= '9' && !done()) ++at_;
    }
    Value::Number number{std::string(text_.substr(start, at_ - start))};
    // A number beyond the range of a double is refused, as the system reader refuses it.
    if (std::isinf(std::strtod(number.text.c_str(), nullptr))) {
      at_ = start;
      fail();
    }
    return number;
  }

  // Decoded straight into wiped text (see util/json_string.h).
  WipedText read_string() {
    expect('"');
    WipedText out;
    if (!decode_json_string(text_, at_, out)) fail();
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Debug quoting of a refused string, shortened: the message goes back to the
// page, so a huge argument is not echoed whole.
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

// "integer `5`" or "floating point `1.5`", as the number reads back.
std::string number_description(const Value::Number& number, bool redact) {
  const std::string& text = number.text;
  const bool integral = text.find_first_of(".eE") == std::string::npos;
  if (integral) {
    errno = 0;
    if (text.front() == '-') {
      const long long value = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return redact ? "integer" : "integer `" + std::to_string(value) + "`";
    } else {
      const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0) return redact ? "integer" : "integer `" + std::to_string(value) + "`";
    }
  }
  if (redact) return "floating point";
  const double value = std::strtod(text.c_str(), nullptr);
  // The shortest text that reads back as the same double, with a decimal point.
  std::string shown = write_json(Json(value));
  if (shown.find_first_of(".eE") == std::string::npos && std::isfinite(value)) shown += ".0";
  return "floating point `" + shown + "`";
}

// What was found instead of the expected type, in the reader's words.
std::string unexpected_type(const Value& value, bool redact) {
  struct Describe {
    bool redact;
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool flag) const {
      return redact ? "boolean" : std::string("boolean `") + (flag ? "true" : "false") + "`";
    }
    std::string operator()(const Value::Number& number) const { return number_description(number, redact); }
    std::string operator()(const WipedText& text) const { return redact ? "string" : "string " + quoted(text.view()); }
    std::string operator()(const Value::Array&) const { return "sequence"; }
    std::string operator()(const Value::Object&) const { return "map"; }
  };
  return std::visit(Describe{redact}, value.data);
}

// The member `key` of `args`, or the bridge's text for a missing key.
std::expected<const Value*, std::string> member(const Value& args, std::string_view command, std::string_view key) {
  const auto* object = std::get_if<Value::Object>(&args.data);
  if (object != nullptr) {
    for (const auto& [name, value] : *object) {
      if (name.view() == key) return &value;
    }
  }
  return std::unexpected(missing_required_key(command, key));
}

// The member `key` as an array, or the refusal of a missing key or of another type.
std::expected<const Value::Array*, std::string> array_member(const Value& args, std::string_view command,
                                                             std::string_view key) {
  auto found = member(args, command, key);
  if (!found) return std::unexpected(found.error());
  const auto* array = std::get_if<Value::Array>(&(*found)->data);
  if (array == nullptr) {
    return std::unexpected(
        invalid_arg(command, key, "invalid type: " + unexpected_type(**found, false) + ", expected a sequence"));
  }
  return array;
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::unique_ptr<Value> value)
    : command_(std::move(command)), value_(std::move(value)) {}
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs& CommandArgs::operator=(CommandArgs&&) noexcept = default;
CommandArgs::~CommandArgs() = default;

std::expected<CommandArgs, std::string> CommandArgs::read(std::string_view command, std::string_view json) {
  const std::string name = lossy_utf8(command);
  auto value = std::make_unique<Value>();
  if (is_valid_utf8(json) && is_blank(json)) return CommandArgs(name, std::move(value));
  try {
    *value = Reader(json).read_document();
  } catch (const DuplicateMember& duplicate) {
    return std::unexpected(invalid_arg(name, duplicate.name, "duplicate field `" + duplicate.name + "`"));
  } catch (const TooDeep&) {
    return std::unexpected(invalid_args(name, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  } catch (const SyntaxError& error) {
    // Only the position: the text itself may be the access code.
    return std::unexpected(
        invalid_args(name, "not one JSON value (syntax error at byte " + std::to_string(error.byte + 1) + ")"));
  }
  const bool object_or_null =
      std::holds_alternative<Value::Object>(value->data) || std::holds_alternative<std::nullptr_t>(value->data);
  if (!object_or_null) {
    return std::unexpected(invalid_args(name, "invalid type: " + unexpected_type(*value, true) + ", expected a map"));
  }
  return CommandArgs(name, std::move(value));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto found = member(*value_, command_, key);
  if (!found) return std::unexpected(found.error());
  const auto* text = std::get_if<WipedText>(&(*found)->data);
  if (text == nullptr) {
    return std::unexpected(
        invalid_arg(command_, key, "invalid type: " + unexpected_type(**found, false) + ", expected a string"));
  }
  return std::string(text->view());
}

std::expected<WipedText, std::string> CommandArgs::secret(std::string_view key) const {
  auto found = member(*value_, command_, key);
  if (!found) return std::unexpected(found.error());
  const auto* text = std::get_if<WipedText>(&(*found)->data);
  if (text == nullptr) {
    return std::unexpected(
        invalid_arg(command_, key, "invalid type: " + unexpected_type(**found, true) + ", expected a string"));
  }
  return text->clone();
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const {
  auto listed = array_member(*value_, command_, key);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const Value::Array* array = *listed;
  std::vector<std::string> result;
  result.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = std::get_if<WipedText>(&element.data);
    if (text == nullptr) {
      return std::unexpected(
          invalid_arg(command_, key, "invalid type: " + unexpected_type(element, false) + ", expected a string"));
    }
    result.emplace_back(text->view());
  }
  return result;
}

std::expected<std::vector<std::size_t>, std::string> CommandArgs::indices(std::string_view key) const {
  auto listed = array_member(*value_, command_, key);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const Value::Array* array = *listed;
  constexpr std::string_view kExpected = ", expected a non-negative integer";
  std::vector<std::size_t> result;
  result.reserve(array->size());
  for (const auto& element : *array) {
    const auto* number = std::get_if<Value::Number>(&element.data);
    const bool integral = number != nullptr && number->text.find_first_of(".eE") == std::string::npos;
    if (!integral) {
      return std::unexpected(
          invalid_arg(command_, key, "invalid type: " + unexpected_type(element, false) + std::string(kExpected)));
    }
    // "-0" is zero; any other minus sign makes a negative number.
    const bool negative = number->text.front() == '-' && number->text != "-0";
    const std::string digits = number->text.front() == '-' ? number->text.substr(1) : number->text;
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (negative || errno != 0 || value > std::numeric_limits<std::size_t>::max()) {
      return std::unexpected(invalid_arg(command_, key,
                                         "invalid value: " + unexpected_type(element, false) + std::string(kExpected)));
    }
    result.push_back(static_cast<std::size_t>(value));
  }
  return result;
}

bool CommandArgs::has_number(std::string_view key) const {
  auto found = member(*value_, command_, key);
  return found && std::holds_alternative<Value::Number>((*found)->data);
}

}  // namespace kelvo
