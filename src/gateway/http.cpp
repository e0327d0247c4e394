// The HTTP wrapper's one request: TLS always verified, the access code's
// header wiped after use, the body abandoned past its limit, and an abort
// from the monitor honoured at every stage of the transfer.
#include "gateway/http.h"

#include <cstring>
#include <memory>

#include "gateway/curl_library.h"
#include "gateway/failure_codes.h"
#include "util/utf8.h"
#include "util/wiped_text.h"

namespace kelvo::http {
namespace {

struct EasyDeleter {
  const CurlLibrary* lib;
  void operator()(CURL* easy) const { lib->easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The header list holds a copy of the Authorization header (curl_slist_append
// copies its argument), so every string in it is wiped before it is freed.
struct HeaderListDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data != nullptr) wipe_bytes(node->data, std::strlen(node->data));
    }
    lib->slist_free_all(list);
  }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct Transfer {
  const CurlLibrary* lib = nullptr;
  CURL* easy = nullptr;
  std::size_t body_limit = 0;
  std::string body;
  bool final_header_seen = false;
  bool too_large = false;
  ExchangeMonitor* monitor = nullptr;
  const std::function<void(std::string_view)>* on_body = nullptr;
};

// A header block ends with an empty line. The block that ends with a status of
// 200 or more is the final response; 1xx blocks (100 Continue, 103) are not,
// and a proxy's CONNECT answer never reaches this callback because
// CURLOPT_SUPPRESS_CONNECT_HEADERS is set.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    transfer->lib->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer->final_header_seen = true;
  }
  return length;
}

// The limit is tested before every append, so an oversized body is abandoned
// as soon as it passes the limit rather than buffered to its end.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > transfer->body_limit - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // any count other than `length` aborts the transfer
  }
  transfer->body.append(data, length);
  if (transfer->monitor != nullptr) transfer->monitor->add_received(length);
  if (transfer->on_body != nullptr && *transfer->on_body) (*transfer->on_body)(transfer->body);
  return length;
}

// libcurl calls this through every stage of the transfer (connecting, the
// handshake, waiting for headers, reading the body); a non-zero answer ends
// the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->monitor != nullptr && transfer->monitor->aborted() ? 1 : 0;
}

struct MultiDeleter {
  const CurlLibrary* lib;
  void operator()(CURLM* multi) const { lib->multi_cleanup(multi); }
};

// A monitored transfer runs on a multi handle of its own, because
// curl_multi_wakeup is the one libcurl call that another thread may make on a
// running transfer: the abort wakes the wait at once, and the transfer-info
// callback then ends the transfer where it stands. The wake-up shares the
// handle, so a late abort never touches a freed one.
CURLcode run_monitored(const CurlLibrary& lib, CURL* easy, ExchangeMonitor& monitor) {
  std::shared_ptr<CURLM> multi(lib.multi_init(), MultiDeleter{&lib});
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (lib.multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  monitor.set_wake([&lib, multi] { lib.multi_wakeup(multi.get()); });

  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    if (lib.multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = lib.multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    // Should a stage not consult the callback, the abort still ends the wait here.
    if (monitor.aborted()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // libcurl shortens the wait to its own next timeout (the time limit among them).
    if (lib.multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  monitor.set_wake(nullptr);
  lib.multi_remove_handle(multi.get(), easy);
  return result;
}

// libcurl installs OpenSSL's key-log callback whenever SSLKEYLOGFILE is set in
// the environment, which would write this connection's TLS secrets to that
// file. libcurl calls this function after installing it and before the
// handshake, so clearing the callback here keeps the secrets in memory.
CURLcode without_key_log(CURL*, void* ssl_ctx, void* user) {
  static_cast<const CurlLibrary*>(user)->ssl_ctx_set_keylog_callback(static_cast<SSL_CTX*>(ssl_ctx), nullptr);
  return CURLE_OK;
}

std::string curl_text(const CurlLibrary& lib, CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return lossy_utf8(detail);
  return lossy_utf8(lib.easy_strerror(code));
}

// A header value may not hold control characters; a code with a line break
// would otherwise add header lines of its own.
bool fits_in_header(std::string_view code) {
  for (const char c : code) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

Outcome failed(Outcome::Kind kind, std::string error) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.error = std::move(error);
  return outcome;
}

Outcome aborted_before_sending() {
  Outcome outcome = failed(Outcome::Kind::unreachable, "aborted before sending");
  outcome.aborted = true;
  return outcome;
}

}  // namespace

Outcome perform(const Endpoint& endpoint, const Request& request) {
  const auto loaded = curl_library();
  if (!loaded) return failed(Outcome::Kind::setup_failed, loaded.error());
  const CurlLibrary& lib = **loaded;
  Easy easy(lib.easy_init(), EasyDeleter{&lib});
  if (!easy) return failed(Outcome::Kind::setup_failed, "curl_easy_init failed");
  CURL* const h = easy.get();

  if (!fits_in_header(request.access_code)) {
    return failed(Outcome::Kind::unreachable, "the access code cannot be sent in a header (control character)");
  }

  const std::string url = endpoint.base_url + std::string(request.path);
  const long limit_ms = static_cast<long>((endpoint.time_limit ? *endpoint.time_limit : request.time_limit).count());

  Transfer transfer;
  transfer.lib = &lib;
  transfer.easy = h;
  transfer.body_limit = request.body_limit;
  transfer.monitor = request.monitor;
  transfer.on_body = &request.on_body;

  HeaderList headers(nullptr, HeaderListDeleter{&lib});
  {
    WipedText authorization("Authorization: Bearer ");
    for (const char c : request.access_code) authorization.push_back(c);
    authorization.push_back('\0');
    curl_slist* list = lib.slist_append(nullptr, authorization.view().data());
    if (list == nullptr) return failed(Outcome::Kind::setup_failed, "curl_slist_append failed");
    headers.reset(list);
  }
  if (request.json_body) {
    curl_slist* list = lib.slist_append(headers.get(), "Content-Type: application/json");
    if (list == nullptr) return failed(Outcome::Kind::setup_failed, "curl_slist_append failed");
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode set = CURLE_OK;
  const auto option = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  option(lib.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  option(lib.easy_setopt(h, CURLOPT_URL, url.c_str()));
  option(lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  option(lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  option(lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  option(lib.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  option(lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  option(lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, limit_ms));
  option(lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  option(lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  option(lib.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &without_key_log));
  option(lib.easy_setopt(h, CURLOPT_SSL_CTX_DATA, &lib));
  option(lib.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  option(lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  option(lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  option(lib.easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  option(lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  option(lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  if (request.monitor != nullptr) {
    option(lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    option(lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer_info));
    option(lib.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  }
  if (!endpoint.test_ca_pem.empty()) {
    // Only the given CA: no bundle file, no certificate folder.
    curl_blob blob{const_cast<char*>(endpoint.test_ca_pem.data()), endpoint.test_ca_pem.size(), CURL_BLOB_COPY};
    option(lib.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
    option(lib.easy_setopt(h, CURLOPT_CAINFO, nullptr));
    option(lib.easy_setopt(h, CURLOPT_CAPATH, nullptr));
  }
  if (request.json_body) {
    option(lib.easy_setopt(h, CURLOPT_POST, 1L));
    option(lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size())));
    option(lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->data()));
  } else {
    option(lib.easy_setopt(h, CURLOPT_HTTPGET, 1L));
  }
  if (set != CURLE_OK) return failed(Outcome::Kind::setup_failed, curl_text(lib, set, nullptr));

  CURLcode result = CURLE_OK;
  if (ExchangeMonitor* const monitor = request.monitor) {
    if (monitor->aborted()) return aborted_before_sending();
    monitor->begin_request();
    result = run_monitored(lib, h, *monitor);
    monitor->end_request();
  } else {
    result = lib.easy_perform(h);
  }
  const bool aborted = result == CURLE_ABORTED_BY_CALLBACK && request.monitor != nullptr && request.monitor->aborted();

  if (!transfer.final_header_seen) {
    if (result == CURLE_OK) return failed(Outcome::Kind::unreachable, "no response header");
    Outcome outcome = failed(Outcome::Kind::unreachable, curl_text(lib, result, error_buffer));
    outcome.aborted = aborted;
    return outcome;
  }
  Outcome outcome;
  outcome.kind = Outcome::Kind::response;
  outcome.aborted = aborted;
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = static_cast<std::uint16_t>(status < 0 || status > 0xFFFF ? 0 : status);
  outcome.body_too_large = transfer.too_large;
  outcome.body_complete = result == CURLE_OK && !transfer.too_large;
  if (!outcome.body_complete) {
    outcome.error = transfer.too_large ? "the response body exceeds " + std::to_string(request.body_limit) + " bytes"
                                       : curl_text(lib, result, error_buffer);
  }
  outcome.body = std::move(transfer.body);
  return outcome;
}

std::optional<AppError> exchange_failure(const Outcome& outcome, std::string_view unreachable_context) {
  switch (outcome.kind) {
    case Outcome::Kind::setup_failed:
      return AppError("接続を準備できません: " + outcome.error);
    case Outcome::Kind::unreachable:
      return unreachable(unreachable_context, outcome.error);
    case Outcome::Kind::response:
      break;
  }
  if (outcome.success()) return std::nullopt;
  return failure_error(outcome.status, outcome.body_complete ? outcome.body : std::string_view());
}

}  // namespace kelvo::http
