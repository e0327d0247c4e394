// Terminal prompts of `kelvo`: a visible one-line question, a yes/no
// confirmation, and the hidden access-code prompt. Blocking; main thread only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/wiped_text.h"

namespace kelvo::cli {

// Prints `prompt` (no line feed), reads one line from standard input, returns it trimmed.
std::expected<std::string, std::string> ask(std::string_view prompt);

// "{question} [y/N] "; yes only for "y", "Y", "yes", "YES".
std::expected<bool, std::string> confirm(std::string_view question);

// The access code, read from the terminal with echo off.
std::expected<WipedText, std::string> code();

}  // namespace kelvo::cli
