// kelvo-failure-codes-ts: writes the page's copy of the failure-code table
// (src/gateway/failure_codes.cpp) as a TypeScript module, so the page and the
// back end cannot disagree about a code.
//   kelvo-failure-codes-ts FILE           writes FILE
//   kelvo-failure-codes-ts --check FILE   fails unless FILE holds exactly what would be written
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "gateway/failure_codes.h"
#include "util/json.h"

namespace {

std::string_view page_use_name(kelvo::PageUse use) {
  switch (use) {
    case kelvo::PageUse::status: return "status";
    case kelvo::PageUse::operation_error: return "operation_error";
    case kelvo::PageUse::cancel: return "cancel";
  }
  return "";
}

std::string quoted(std::string_view text) { return kelvo::write_json(kelvo::Json(std::string(text))); }

// Only what the page reads: the code, its use, the status key or the shown message.
std::string module_text() {
  std::ostringstream out;
  out << "// Generated from the failure-code table in src/gateway/failure_codes.cpp by\n"
         "// kelvo-failure-codes-ts (tools/failure_codes_ts). Do not edit: change the table and run\n"
         "// `cmake --build --preset dev --target update_failure_codes_ts`; a test fails while the two differ.\n"
         "\n"
         "export const FAILURE_CODES = [\n";
  for (const kelvo::FailureCode& row : kelvo::failure_codes()) {
    out << "  { code: " << quoted(row.code) << ", page: " << quoted(page_use_name(row.page));
    if (row.page == kelvo::PageUse::status) out << ", status: " << quoted(row.page_status);
    if (row.page == kelvo::PageUse::operation_error) out << ", message: " << quoted(row.message);
    out << " },\n";
  }
  out << "] as const;\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view usage = "usage: kelvo-failure-codes-ts [--check] FILE\n";
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << usage;
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = module_text();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    const std::string found{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (found == text) return 0;
    std::cerr << path << " differs from the failure-code table; rebuild the target update_failure_codes_ts\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
