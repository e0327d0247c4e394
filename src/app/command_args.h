// CommandArgs: the page's argument object of one command call, read and
// checked the way the message bridge does before a command runs. A missing
// key and a value of the wrong JSON type are refused with the bridge's plain
// texts. Every buffer the reader uses (token buffer, member names, string
// values, the object's nodes) is wiped with zero bytes when released, because
// one of them may hold the access code; that is why it does not use the
// general reader (util/json.h), which keeps unwiped copies, and decodes its
// strings with the shared decoder (util/json_string.h) straight into
// WipedText. A plain value; one owner at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/wiped_text.h"

namespace kelvo {

class CommandArgs {
 public:
  // Reads `json`, the argument text of `command`. Empty text (or only white
  // space) stands for an omitted argument object and reads like null; so does
  // JSON null. Fails with "invalid args for command `{}`: {}" when the text is
  // not one JSON value (naming only the byte where reading stopped, never the
  // text), nests deeper than 128 levels or is not an object, and with
  // "invalid args `{}` for command `{}`: duplicate field `{}`" when the
  // object names a member twice.
  static std::expected<CommandArgs, std::string> read(std::string_view command, std::string_view json);

  CommandArgs(CommandArgs&&) noexcept;
  CommandArgs& operator=(CommandArgs&&) noexcept;
  ~CommandArgs();

  // The string member `key`. Fails with "command {} missing required key {}"
  // when it is absent (or the arguments are null), or with
  // "invalid args `{}` for command `{}`: {}" when it is not a string or the
  // arguments are not an object.
  std::expected<std::string, std::string> text(std::string_view key) const;

  // As `text`, straight into wiped text; a refused value is not repeated in the message.
  std::expected<WipedText, std::string> secret(std::string_view key) const;

  // The member `key` as an array of strings, with the same failures.
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;

  // The member `key` as an array of non-negative integers, with the same
  // failures; an element that is no integer, or a negative one or one beyond
  // the machine's range, is refused by its own text.
  std::expected<std::vector<std::size_t>, std::string> indices(std::string_view key) const;

  // True when the member `key` is present and a number.
  bool has_number(std::string_view key) const;

  // The parsed text; opaque outside the reader.
  struct Value;

 private:
  CommandArgs(std::string command, std::unique_ptr<Value> value);
  std::string command_;
  std::unique_ptr<Value> value_;
};

}  // namespace kelvo
