// Shared by the fuzz targets of the message bridge: how the system JSON
// reader reads an argument text, the reference the argument reader is held
// to. The commands and their argument shapes are the command table's.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/utf8.h"

namespace kelvo::fuzz {

// The system reader's view of the argument text: the value, or which kind of
// refusal it is ("syntax", "deep", "duplicate"). A member name repeated below
// the top level is read as the argument reader does (the last one wins).
struct Reference {
  std::optional<Json> value;
  std::string refusal;
};

inline Reference reference_read(std::string_view text) {
  if (kelvo::is_valid_utf8(text) && kelvo::is_blank(text)) return {Json(nullptr), {}};
  auto strict = kelvo::read_json(text);
  if (strict) return {std::move(*strict), {}};
  if (strict.error().starts_with("nesting deeper")) return {std::nullopt, "deep"};
  if (!strict.error().starts_with("duplicate member")) return {std::nullopt, "syntax"};
  std::set<std::string> top_names;
  struct Deep {};
  struct Duplicate {};
  const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= 128) {
      throw Deep{};
    }
    if (event == Json::parse_event_t::key && depth == 1 && !top_names.insert(parsed.get<std::string>()).second) {
      throw Duplicate{};
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check, true, false);
    // The library takes a NUL byte for the end of the text; the system reader refuses what follows a value.
    if (text.find('\0') != std::string_view::npos) return {std::nullopt, "syntax"};
    return {std::move(value), {}};
  } catch (const Deep&) {
    return {std::nullopt, "deep"};
  } catch (const Duplicate&) {
    return {std::nullopt, "duplicate"};
  } catch (const Json::exception&) {
    return {std::nullopt, "syntax"};
  }
}

}  // namespace kelvo::fuzz
