// Fuzz target: the event-stream parser on arbitrary bytes. Besides not
// crashing, an accepted answer must respect the answer limit and be non-empty,
// and a failure must carry a code only when it is a gateway code.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gateway/chat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = kelvo::parse_chat_events(body);
  if (answer) {
    if (answer->empty() || answer->size() > 150'000) std::abort();
  } else if (answer.error().code() && !kelvo::code_message(*answer.error().code())) {
    std::abort();
  }
  return 0;
}
