// kelvo-gateway-sim: a stand-in for the in-house LLM gateway, for tests and the
// offline demo only (never linked into the deliverables).
//
//   kelvo-gateway-sim [--port N] [--state-dir DIR] [--scenario FILE] [--init-only]
//                     [--exit-on-stdin-eof]
//
// It serves HTTPS on 127.0.0.1 only (port N, default 18443 = the dev build's
// gateway; 0 = any free port) and prints "listening on https://127.0.0.1:PORT"
// once it accepts connections. In DIR (default: the folder of the build's
// KELVO_TEST_CA_FILE) it creates once, and reuses afterwards, a throwaway CA
// (ca.pem) and a server certificate for localhost and 127.0.0.1; --init-only
// creates them and exits. With --exit-on-stdin-eof it stops once its standard
// input ends (the test launcher holds the other end, so a simulator never
// outlives its test).
//
// Endpoints, as the real gateway has them: GET /v1/models, GET /v1/status,
// POST /v1/chat, with "Authorization: Bearer <access_code>" (else 401
// {"code":"unauthorized"}). Chat answers with "data:" event lines; the demo
// model answers questions with a short text and proposal requests with a valid
// proposal that appends one line to the first selected file. A chat for a model
// that is not listed gets 422 {"code":"model_unavailable"}; a body that is not a
// chat request 400 {"code":"invalid_request"}.
//
// Scenario (JSON; every member optional, the built-in default otherwise):
//   {"access_code": "demo-code",
//    "models": [{"id": "kelvo-demo", "nodes": ["node-a", "node-b"]}, …],
//    "status": {…GatewayStatus, served verbatim…},
//    "behaviours": {"models": [B…], "status": [B…], "chat": [B…]}}
// Each request to an endpoint takes (and removes) the first behaviour B of its
// list; when the list is empty the request gets the normal answer. B's members,
// all optional: "delay_ms" (wait before the headers), "status", one body of
// "body" (text), "body_hex" (bytes), "json" (any value, written compactly),
// "events" (lines, each followed by "\n") or "answer" (a text streamed as
// deltas and done), "pad_to" (filler comment lines up to exactly that many
// bytes), "content_type", "cut_after" (body bytes sent before the cut), "cut"
// ("drop": close the connection, the default; "stall": wait "stall_ms", then
// send the rest), "event_ms" (send the body one event at a time, an event
// ending at a blank line, this many ms apart: a slow stream), "check_auth"
// (default true). Without a body member the endpoint's normal answer is sent
// (with B's status if given).
//
// Control endpoints (no authorization; tests only):
//   POST   /__control/scenario   replace the whole scenario (400 with the reason if invalid)
//   GET    /__control/requests   [{"method","path","authorization","body"}…] of every /v1 request so far
//   GET    /__control/abandoned  {"abandoned": n}: paced or cut bodies whose client closed before their end
//   POST   /__control/clear      forget them
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "certs.h"
#include "demo_model.h"
#include "scenario.h"
#include "util/utf8.h"

#ifndef KELVO_SIM_DEFAULT_STATE_DIR
#define KELVO_SIM_DEFAULT_STATE_DIR "build/test-ca"
#endif

namespace kelvo::sim {
namespace {

struct Options {
  int port = 18443;
  std::filesystem::path state_dir = KELVO_SIM_DEFAULT_STATE_DIR;
  std::optional<std::filesystem::path> scenario;
  bool init_only = false;
  bool exit_on_stdin_eof = false;
};

constexpr const char* kUsage =
    "usage: kelvo-gateway-sim [--port N] [--state-dir DIR] [--scenario FILE] [--init-only] [--exit-on-stdin-eof]\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (...) {
        return std::nullopt;
      }
      if (options.port < 0 || options.port > 65535) return std::nullopt;
    } else if (arg == "--state-dir" && has_value) {
      options.state_dir = argv[++i];
    } else if (arg == "--scenario" && has_value) {
      options.scenario = argv[++i];
    } else if (arg == "--init-only") {
      options.init_only = true;
    } else if (arg == "--exit-on-stdin-eof") {
      options.exit_on_stdin_eof = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The state shared by the handler threads.
class Gateway {
 public:
  explicit Gateway(Scenario scenario) : scenario_(std::move(scenario)) {}

  void install(httplib::Server& server) {
    server.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      serve(EndpointKind::models, req, res);
    });
    server.Get("/v1/status", [this](const httplib::Request& req, httplib::Response& res) {
      serve(EndpointKind::status, req, res);
    });
    server.Post("/v1/chat", [this](const httplib::Request& req, httplib::Response& res) {
      serve(EndpointKind::chat, req, res);
    });
    server.Post("/__control/scenario", [this](const httplib::Request& req, httplib::Response& res) {
      auto scenario = parse_scenario(req.body);
      if (!scenario) {
        res.status = 400;
        res.set_content(scenario.error() + "\n", "text/plain");
        return;
      }
      std::lock_guard lock(mutex_);
      scenario_ = std::move(*scenario);
      res.status = 204;
    });
    server.Get("/__control/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(write_json(log_), "application/json");
    });
    server.Get("/__control/abandoned", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(write_json(Json{{"abandoned", abandoned_}}), "application/json");
    });
    server.Post("/__control/clear", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      log_ = Json::array();
      res.status = 204;
    });
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

 private:
  struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
  };

  void serve(EndpointKind kind, const httplib::Request& req, httplib::Response& res) {
    Behaviour behaviour;
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      log_.push_back(Json{{"method", req.method},
                          {"path", req.path},
                          {"authorization", req.get_header_value("Authorization")},
                          {"body", lossy_body(req.body)}});
      auto& queue = scenario_.behaviours(kind);
      if (!queue.empty()) {
        behaviour = std::move(queue.front());
        queue.pop_front();
      }
      reply = answer(kind, behaviour, req);
    }
    if (behaviour.delay_ms > 0) sleep_for(behaviour.delay_ms);
    res.status = reply.status;
    const bool cuts = behaviour.cut_after && *behaviour.cut_after < reply.body.size();
    if (!cuts && behaviour.event_ms == 0) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // Announce the whole length, then send it in pieces: one event at a time
    // when paced, the part before the cut, then drop or stall and go on.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const std::size_t cut = cuts ? *behaviour.cut_after : body->size();
    const bool stalls = behaviour.cut_stalls;
    const int stall_ms = behaviour.stall_ms;
    const int event_ms = behaviour.event_ms;
    res.set_content_provider(body->size(), reply.content_type,
                             [this, body, cut, stalls, stall_ms, event_ms](std::size_t offset, std::size_t,
                                                                           httplib::DataSink& sink) {
                               if (offset == cut) {
                                 if (!stalls) return false;
                                 sleep_for(stall_ms);
                               } else if (offset > 0 && event_ms > 0) {
                                 sleep_for(event_ms);
                               }
                               std::size_t end = body->size();
                               if (event_ms > 0) {
                                 const std::size_t blank = body->find("\n\n", offset);
                                 if (blank != std::string::npos) end = blank + 2;
                               }
                               if (offset < cut) end = std::min(end, cut);
                               if (sink.write(body->data() + offset, end - offset)) return true;
                               note_abandoned();
                               return false;
                             });
  }

  void note_abandoned() {
    std::lock_guard lock(mutex_);
    ++abandoned_;
  }

  // Called with the lock held.
  Reply answer(EndpointKind kind, const Behaviour& behaviour, const httplib::Request& req) {
    Reply reply;
    if (behaviour.check_auth && req.get_header_value("Authorization") != "Bearer " + scenario_.access_code) {
      reply = {401, "application/json", R"({"code":"unauthorized"})"};
    } else if (behaviour.body) {
      reply.body = *behaviour.body;
      if (kind == EndpointKind::chat) reply.content_type = "text/event-stream";
    } else {
      switch (kind) {
        case EndpointKind::models:
          reply.body = write_json(Json{{"models", scenario_.models}});
          break;
        case EndpointKind::status:
          reply.body = write_json(scenario_.status);
          break;
        case EndpointKind::chat: {
          ChatReply chat = demo_chat(scenario_.models, req.body);
          reply = {chat.status, chat.content_type, std::move(chat.body)};
          break;
        }
      }
    }
    if (behaviour.status) reply.status = *behaviour.status;
    if (behaviour.content_type) reply.content_type = *behaviour.content_type;
    return reply;
  }

  static std::string lossy_body(const std::string& body) { return lossy_utf8(body); }

  void sleep_for(int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Scenario scenario_;
  Json log_ = Json::array();
  std::size_t abandoned_ = 0;  // paced or cut bodies whose client went away before their end
};

int run(const Options& options) {
  auto certificates = ensure_certificates(options.state_dir);
  if (!certificates) {
    std::fprintf(stderr, "kelvo-gateway-sim: %s\n", certificates.error().c_str());
    return 1;
  }
  if (options.init_only) return 0;

  Scenario scenario = default_scenario();
  if (options.scenario) {
    std::ifstream in(*options.scenario, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "kelvo-gateway-sim: cannot read %s\n", options.scenario->c_str());
      return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = parse_scenario(text);
    if (!parsed) {
      std::fprintf(stderr, "kelvo-gateway-sim: %s\n", parsed.error().c_str());
      return 2;
    }
    scenario = std::move(*parsed);
  }

  httplib::SSLServer server(certificates->server_cert.c_str(), certificates->server_key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "kelvo-gateway-sim: cannot load the server certificate\n");
    return 1;
  }
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which lets a
  // second simulator bind a port that is already served and split its requests.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  Gateway gateway(std::move(scenario));
  gateway.install(server);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
      std::fprintf(stderr, "kelvo-gateway-sim: cannot bind 127.0.0.1\n");
      return 1;
    }
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "kelvo-gateway-sim: cannot bind 127.0.0.1:%d\n", port);
    return 1;
  }
  if (options.exit_on_stdin_eof) {
    std::thread([] {
      char byte;
      while (true) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) std::_Exit(0);
      }
    }).detach();
  }
  std::printf("listening on https://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  const bool ok = server.listen_after_bind();
  gateway.stop();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kelvo::sim

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto options = kelvo::sim::parse_options(argc, argv);
  if (!options) {
    std::fputs(kelvo::sim::kUsage, stderr);
    return 2;
  }
  return kelvo::sim::run(*options);
}
