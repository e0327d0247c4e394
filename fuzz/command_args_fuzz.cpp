// Fuzz target: the bridge's argument reader (CommandArgs) against the system
// JSON reader, for each command's argument shape in the command table.
//
// Input: the first byte picks the command (its row in the table, modulo the
// number of rows), the rest is the argument text.
// Checked: the reader accepts exactly the texts the system reader accepts
// (empty or blank text reads like null; a member name repeated inside a
// nested value is no refusal of the argument reader), every key reads back
// the system reader's value, and every refusal is the bridge's text for that
// case. For the access code: no refusal repeats it, and (under
// AddressSanitizer) no memory block that held it is freed unwiped.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/command_args.h"
#include "app/command_table.h"
#include "args_reference.h"
#include "util/json.h"
#include "util/utf8.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVO_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_FUZZ_ASAN 1
#endif
#endif
#ifdef KELVO_FUZZ_ASAN
// The allocator's hooks (declared here: gcc 12 ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                        void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace {

using kelvo::ArgKey;
using kelvo::ArgKind;
using kelvo::CommandArgs;
using kelvo::CommandSpec;
using kelvo::Json;
using namespace kelvo::fuzz;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "command_args_fuzz: %s\n", what.c_str());
  std::abort();
}

// --- the access code's memory -------------------------------------------------
// While `watching`, every freed block is searched for the watched code.
std::atomic<bool> watching{false};
std::atomic<bool> leaked{false};
std::string watched;

#ifdef KELVO_FUZZ_ASAN
void on_free(const volatile void* block) {
  if (!watching.load(std::memory_order_relaxed) || block == nullptr) return;
  const std::string_view bytes(static_cast<const char*>(const_cast<const void*>(block)),
                               __sanitizer_get_allocated_size(block));
  if (bytes.find(watched) != std::string_view::npos) leaked = true;
}
void on_malloc(const volatile void*, std::size_t) {}
// The allocator takes the two hooks only as a pair.
[[maybe_unused]] const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif

// How a refusal names the value found instead of the expected type.
std::string found(const Json& value, bool redact) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return redact ? "boolean" : std::string("boolean `") + value.dump() + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    default: return redact ? "integer" : "integer `" + value.dump() + "`";
  }
}

void expect_type_refusal(const std::string& error, const std::string& lead, const Json& value, bool redact,
                         std::string_view expected) {
  const std::string shown = found(value, redact);
  const std::string tail = ", expected " + std::string(expected);
  const bool exact = redact || value.is_null() || value.is_boolean() || value.is_structured() ||
                     value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()));
  std::string want = lead + "invalid type: " + shown;
  if (value.is_number_float() && !redact) want += " `" + value.dump() + "`";
  if (exact && !value.is_string() && error != want + tail) fail("refusal \"" + error + "\", wanted \"" + want + tail + "\"");
  if (!error.starts_with(lead + "invalid type: " + shown) || !error.ends_with(tail)) fail("refusal \"" + error + "\"");
}

// One key's reading against the system reader's member (nullptr when absent).
template <typename T>
void check_member(const std::expected<T, std::string>& got, const Json* member, const std::string& missing,
                  const std::string& lead, bool redact) {
  if (member == nullptr) {
    if (got || got.error() != missing) fail("value of a missing key");
    return;
  }
  // The value of the wrong type: the member itself, or a list's first element that is no string.
  const Json* wrong = nullptr;
  std::string_view expected = "a string";
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!member->is_array()) {
      wrong = member;
      expected = "a sequence";
    } else if (auto it = std::ranges::find_if_not(*member, &Json::is_string); it != member->end()) {
      wrong = &*it;
    }
  } else if (!member->is_string()) {
    wrong = member;
  }
  if (wrong != nullptr) {
    if (got) fail("read a value of the wrong type");
    return expect_type_refusal(got.error(), lead, *wrong, redact, expected);
  }
  if (!got || *got != member->get<T>()) fail("value differs from the system reader");
}

// An element that the indices kind takes: an integer of at least zero.
bool is_index(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

void check_indices(const std::expected<std::vector<std::size_t>, std::string>& got, const Json* member,
                   const std::string& missing, const std::string& lead) {
  if (member == nullptr) {
    if (got || got.error() != missing) fail("value of a missing key");
    return;
  }
  if (!member->is_array()) {
    if (got) fail("read a value of the wrong type");
    return expect_type_refusal(got.error(), lead, *member, false, "a sequence");
  }
  const auto wrong = std::ranges::find_if_not(*member, is_index);
  if (wrong == member->end()) {
    if (!got) fail("refused a list of indices: " + got.error());
    std::vector<std::size_t> want;
    for (const Json& element : *member) want.push_back(element.get<std::size_t>());
    if (*got != want) fail("indices differ from the system reader");
    return;
  }
  if (got) fail("read an index that is none");
  constexpr std::string_view kTail = ", expected a non-negative integer";
  if (!wrong->is_number()) return expect_type_refusal(got.error(), lead, *wrong, false, "a non-negative integer");
  // A number out of range reads as floating point to the system reader: either word may name it.
  const bool named = got.error().starts_with(lead + "invalid type: ") || got.error().starts_with(lead + "invalid value: ");
  if (!named || !got.error().ends_with(kTail)) fail("refusal \"" + got.error() + "\" of an index");
}

void check_key(const CommandArgs& args, const CommandSpec& shape, const ArgKey& key, const Json& reference) {
  const std::string name(key.name);
  const std::string missing = kelvo::missing_required_key(shape.name, name);
  const std::string lead = kelvo::invalid_arg(shape.name, name, "");
  const Json* member = reference.is_object() && reference.contains(name) ? &reference[name] : nullptr;
  switch (key.kind) {
    case ArgKind::texts: return check_member(args.texts(key.name), member, missing, lead, false);
    case ArgKind::text: return check_member(args.text(key.name), member, missing, lead, false);
    case ArgKind::indices: return check_indices(args.indices(key.name), member, missing, lead);
    case ArgKind::secret: {
      auto code = args.secret(key.name);
      using Text = std::expected<std::string, std::string>;
      return check_member(code ? Text(std::string(code->view())) : Text(std::unexpect, code.error()), member,
                          missing, lead, true);
    }
  }
}

void check_read_refusal(const std::string& error, const CommandSpec& shape, const Reference& reference) {
  const std::string lead = kelvo::invalid_args(shape.name, "");
  if (reference.value) {
    expect_type_refusal(error, lead, *reference.value, true, "a map");
  } else if (reference.refusal == "deep") {
    if (error != lead + "nesting deeper than 128 levels") fail("refusal \"" + error + "\" of a deep text");
  } else if (reference.refusal == "duplicate") {
    const std::string frame = kelvo::invalid_arg(shape.name, "\x01", "duplicate field `");
    const std::string before = frame.substr(0, frame.find('\x01')), after = frame.substr(frame.find('\x01') + 1);
    if (!error.starts_with(before) || error.find(after) == std::string::npos) {
      fail("refusal \"" + error + "\" of a duplicate");
    }
  } else if (!error.starts_with(lead + "not one JSON value (syntax error at byte ")) {
    fail("refusal \"" + error + "\" of a syntax error");
  }
}

// Every text of `value` (names, strings, numbers as written) other than the
// access code, the top-level member `secret`.
void other_texts(const Json& value, std::string_view secret, std::string& out, bool top) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      out += name + '\n';
      if (!(top && name == secret)) other_texts(member, secret, out, false);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) other_texts(element, secret, out, false);
  } else if (value.is_string()) {
    out += value.get<std::string>() + '\n';
  } else {
    out += value.dump() + '\n';
  }
}

// The access code worth watching: long enough and unlike anything else the
// reader or its messages hold, so that finding it in a freed block means a
// copy of the code itself was freed unwiped.
std::optional<std::string> code_to_watch(const Reference& reference, std::string_view text, const CommandSpec& shape,
                                         std::string_view secret) {
  if (!reference.value || !reference.value->is_object()) return std::nullopt;
  auto it = reference.value->find(secret);
  if (it == reference.value->end() || !it->is_string()) return std::nullopt;
  std::string code = it->get<std::string>();
  if (code.size() < 6 || code.find_first_of("#!~$&*+<>?@^|") == std::string::npos) return std::nullopt;
  std::string others = kelvo::invalid_arg(shape.name, secret, "") + kelvo::invalid_args(shape.name, "") +
                       kelvo::missing_required_key(shape.name, secret);
  other_texts(*reference.value, secret, others, true);
  if (others.find(code) != std::string::npos) return std::nullopt;
  // The text itself must hold the code only once, or a second occurrence may sit in another member.
  if (text.find(code) != text.rfind(code)) return std::nullopt;
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = kelvo::command_table();
  const CommandSpec& shape = table[data[0] % table.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reference reference = reference_read(text);

  auto args = CommandArgs::read(shape.name, text);
  const bool accepts = reference.value && (reference.value->is_object() || reference.value->is_null());
  if (args.has_value() != accepts) {
    fail(std::string(accepts ? "refused" : "accepted") + " what the system reader " +
         (accepts ? "accepts" : "refuses") + (args ? "" : ": " + args.error()));
  }
  if (!args) {
    check_read_refusal(args.error(), shape, reference);
  } else {
    for (const ArgKey& key : shape.keys) check_key(*args, shape, key, *reference.value);
  }

  const auto secret_key = std::ranges::find(shape.keys, ArgKind::secret, &ArgKey::kind);
  if (secret_key == shape.keys.end()) return 0;
  const auto code = code_to_watch(reference, text, shape, secret_key->name);
  if (!code) return 0;
  if (!args && args.error().find(*code) != std::string::npos) fail("a refusal repeats the access code");
  watched = *code;
  leaked = false;
  watching = true;
  {
    auto again = CommandArgs::read(shape.name, text);
    if (again) {
      auto secret = again->secret(secret_key->name);
      if (!secret && secret.error().find(*code) != std::string::npos) fail("a refusal repeats the access code");
    }
  }
  watching = false;
  if (leaked) fail("a block holding the access code was freed unwiped");
  return 0;
}
