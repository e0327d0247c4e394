// unicode_marks_gen OUT.ts: writes the page's copy of the marking tables
// (unicode_rule.h) as a TypeScript module, so that the page marks exactly what
// the terminal does. The module is committed; a test regenerates it and
// compares, so the page's build never needs this program.
#include <unicode/uchar.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "util/unicode_rule.h"

namespace {

std::string hex(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(c));
  return text;
}

// Items joined by ", ", wrapped at 110 columns under a two-space indent.
class Wrapped {
 public:
  explicit Wrapped(std::ostringstream& out) : out_(out) {}
  void item(const std::string& text) {
    if (column_ + text.size() + 2 > 110) {
      out_ << "\n";
      column_ = 0;
    }
    out_ << (column_ == 0 ? "  " : " ") << text << ",";
    column_ += text.size() + 2;
  }
  void end() { out_ << (column_ == 0 ? "" : "\n"); }

 private:
  std::ostringstream& out_;
  std::size_t column_ = 0;
};

void write_ranges(std::ostringstream& out, const char* name, const std::vector<kelvo::CodeRange>& ranges) {
  out << "export const " << name << ": readonly number[] = [\n";
  Wrapped list(out);
  for (const kelvo::CodeRange& r : ranges) {
    list.item(hex(r.first));
    list.item(hex(r.last));
  }
  list.end();
  out << "];\n\n";
}

// The names of the hidden characters, for the page's accessible labels. The
// variation selectors and tags, numbered runs of one name, are named by the page.
void write_names(std::ostringstream& out, const std::vector<kelvo::CodeRange>& ranges) {
  out << "export const HIDDEN_NAMES: Readonly<Record<number, string>> = {\n";
  for (const kelvo::CodeRange& r : ranges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE0FFF)) continue;
      char name[128];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
      if (U_FAILURE(status) || length == 0) continue;
      out << "  " << hex(c) << ": \"" << std::string(name, static_cast<std::size_t>(length)) << "\",\n";
    }
  }
  out << "};\n\n";
}

std::string module_text() {
  const kelvo::UnicodeTables& tables = kelvo::unicode_tables();
  std::ostringstream out;
  out << "// Written by unicode_marks_gen from ICU's Unicode " << tables.unicode_version
      << " data (src/util/unicode_rule.h); do not edit.\n"
         "// Regenerate: build/dev/bin/unicode_marks_gen ui/src/generated/unicode-marks.ts\n\n";
  out << "// Hidden characters: Default_Ignorable_Code_Point, Bidi_Control, line and paragraph separators;\n"
         "// first and last of each range.\n";
  write_ranges(out, "HIDDEN_RANGES", tables.hidden);
  out << "// Emoji characters (the Emoji property), first and last of each range.\n";
  write_ranges(out, "EMOJI_RANGES", tables.emoji);
  write_names(out, tables.hidden);
  out << "// Word classes: WORD_CLASSES[i] holds from WORD_CLASS_STARTS[i] up to the next start.\n"
         "// 0 breaks words, 1 Latin, 2 a script that may not mix with Latin, 3 neutral.\n";
  out << "export const WORD_CLASS_STARTS: readonly number[] = [\n";
  Wrapped starts(out);
  std::string classes;
  for (const kelvo::ClassRange& r : tables.words) {
    starts.item(hex(r.first));
    classes += static_cast<char>('0' + static_cast<int>(r.value));
  }
  starts.end();
  out << "];\n\nexport const WORD_CLASSES =\n";
  for (std::size_t at = 0; at < classes.size(); at += 100) {
    out << "  \"" << classes.substr(at, 100) << "\"" << (at + 100 < classes.size() ? " +\n" : ";\n");
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: unicode_marks_gen OUT.ts\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << module_text();
  file.close();
  if (!file) {
    std::cerr << "unicode_marks_gen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
