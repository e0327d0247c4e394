// AppError's JSON forms for the page, with the writer's failure text in place
// of a message it cannot write.
#include "error/app_error.h"

namespace kelvo {

OrderedJson AppError::to_json() const {
  OrderedJson j;
  j["code"] = code_ ? OrderedJson(*code_) : OrderedJson(nullptr);
  j["message"] = message_;
  return j;
}

std::string AppError::to_json_text() const {
  auto written = try_write_json(to_json());
  if (written) return std::move(*written);
  return write_json(OrderedJson(written.error()));
}

}  // namespace kelvo
