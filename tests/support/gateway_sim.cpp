// Starting and stopping the gateway simulator for a test: its standard input is
// a lifeline, so no simulator outlives a crashed test, and the scenario is
// set through its control requests.
#include "support/gateway_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "gateway/http.h"
#include "util/json.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;

// The total time the simulator gets to print its ready line. It is counted across all reads in
// wait_until_ready.
constexpr auto kStartLimit = 30s;
// The port number follows this prefix directly on the ready line.
constexpr std::string_view kReadyLead = "listening on https://127.0.0.1:";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the child's standard output until the ready line, the end of output,
// or the start limit, whichever comes first. Returns the port, or 0.
int wait_until_ready(int fd) {
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (true) {
    // Complete lines are checked before reading more, so several lines from one read are all
    // handled; a partial line waits for the next read.
    const auto newline = output.find('\n');
    if (newline != std::string::npos) {
      const std::string line = output.substr(0, newline);
      if (line.starts_with(kReadyLead)) return std::atoi(line.c_str() + kReadyLead.size());
      // Any other line, such as a log line, is dropped.
      output.erase(0, newline + 1);
      continue;
    }
    // The time left is recomputed on each pass, so many short reads cannot stretch the total wait
    // past kStartLimit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return 0;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal interrupting poll only retries with the time left.
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed with nothing to read; other poll errors also give up.
    if (ready <= 0) return 0;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the child closed its output, for example by exiting, before any ready line.
    if (n <= 0) return 0;
    output.append(buffer, static_cast<std::size_t>(n));
  }
}

void stop_child(pid_t pid, int& lifeline) {
  // Closing the lifeline first gives the simulator end of input, which it was started to exit on,
  // and SIGTERM follows.
  if (lifeline >= 0) ::close(lifeline);
  lifeline = -1;
  // With no child, only the lifeline is closed.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // Blocks until the child is reaped, retrying after signal interruptions, so no zombie remains.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::filesystem::path test_ca_dir() {
  // The CA folder comes from the build-time KELVO_TEST_CA_FILE; when that is empty, test-ca below
  // the build folder is used.
  const std::filesystem::path file = KELVO_TEST_CA_FILE;
  if (!file.empty()) return file.parent_path();
  return std::filesystem::path(KELVO_BINARY_DIR) / "test-ca";
}

int built_in_gateway_port() {
  const std::string_view url = KELVO_GATEWAY_URL;
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos) throw std::runtime_error("no port in KELVO_GATEWAY_URL");
  return std::atoi(std::string(url.substr(colon + 1)).c_str());
}

GatewaySim::GatewaySim(GatewaySimOptions options) {
  const std::filesystem::path program = std::filesystem::path(KELVO_BINARY_DIR) / "bin" / "kelvo-gateway-sim";
  const std::filesystem::path state_dir = options.state_dir.empty() ? test_ca_dir() : options.state_dir;

  // The scenario is sent through the control endpoint once the simulator
  // runs, so tests share no scenario files.
  std::vector<std::string> args = {program.string(), "--port",           std::to_string(options.port),
                                   "--state-dir",    state_dir.string(), "--exit-on-stdin-eof"};
  // execv needs mutable, null-terminated char pointers. They point into args, which stays alive
  // until execv in the child.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // `out` carries the ready line. `in` is the simulator's standard input: it
  // ends when this process ends, however it ends, and the simulator then exits,
  // so no simulator outlives a crashed test.
  int out[2];
  int in[2];
  // O_CLOEXEC keeps these ends from leaking into other programs this process starts. dup2 clears
  // that flag on the copies, so in the child only standard input and output survive execv.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
    throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  }
  // The child wires the in pipe to its standard input and the out pipe to its standard output,
  // then replaces itself with the simulator. Exit code 127 means execv failed.
  if (pid == 0) {
    // Only async-signal-safe calls here.
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  // The write end of the simulator's input is held for the object's life and nothing is written to
  // it. Its close, explicit or at process end, is what the simulator waits for.
  lifeline_ = in[1];
  pid_ = pid;
  // The read end is closed once the ready line is seen, since only that line was needed.
  port_ = wait_until_ready(out[0]);
  ::close(out[0]);
  // A constructor that throws runs no destructor, so the child is stopped and reaped here before
  // throwing.
  if (port_ <= 0) {
    stop_child(pid_, lifeline_);
    pid_ = -1;
    throw std::runtime_error("kelvo-gateway-sim did not start (" + program.string() + ")");
  }
  try {
    // The CA is read after the ready line, from the state folder the simulator was given.
    ca_pem_ = read_file(state_dir / "ca.pem");
    if (!options.scenario.empty()) set_scenario(options.scenario);
  } catch (...) {
    stop_child(pid_, lifeline_);
    pid_ = -1;
    throw;
  }
}

GatewaySim::~GatewaySim() { stop_child(pid_, lifeline_); }

std::string GatewaySim::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

Endpoint GatewaySim::endpoint() const {
  Endpoint endpoint;
  endpoint.base_url = base_url();
  // Carrying the simulator's CA lets the TLS client accept the simulator's certificate.
  endpoint.test_ca_pem = ca_pem_;
  return endpoint;
}

namespace {

http::Outcome control(const GatewaySim& sim, std::string_view path, std::optional<std::string_view> body) {
  // Control requests carry an empty access code, a 10-second limit and a 64 MiB body limit (64u <<
  // 20).
  http::Outcome outcome = http::perform(
      sim.endpoint(), {.path = path, .access_code = "", .json_body = body, .time_limit = 10s, .body_limit = 64u << 20});
  // Transport errors, incomplete bodies and unsuccessful statuses all throw, with the error text
  // and the body in the message.
  if (outcome.kind != http::Outcome::Kind::response || !outcome.body_complete || !outcome.success()) {
    throw std::runtime_error("simulator control " + std::string(path) + " failed: " + outcome.error + " " +
                             outcome.body);
  }
  return outcome;
}

}  // namespace

void GatewaySim::set_scenario(std::string_view scenario_json) { control(*this, "/__control/scenario", scenario_json); }

void GatewaySim::clear_requests() { control(*this, "/__control/clear", std::string_view("{}")); }

std::size_t GatewaySim::abandoned_streams() const {
  // No body is sent for this read.
  const http::Outcome outcome = control(*this, "/__control/abandoned", std::nullopt);
  auto parsed = read_json(outcome.body);
  if (!parsed || !parsed->is_object()) throw std::runtime_error("simulator abandoned count is not a JSON object");
  // A missing "abandoned" member counts as 0.
  return parsed->value("abandoned", std::size_t{0});
}

std::vector<RecordedRequest> GatewaySim::requests() const {
  const http::Outcome outcome = control(*this, "/__control/requests", std::nullopt);
  auto parsed = read_json(outcome.body);
  if (!parsed || !parsed->is_array()) throw std::runtime_error("simulator request log is not a JSON array");
  std::vector<RecordedRequest> requests;
  for (const Json& item : *parsed) {
    // Members missing from a log entry become empty strings.
    requests.push_back({item.value("method", ""), item.value("path", ""), item.value("authorization", ""),
                        item.value("body", "")});
  }
  return requests;
}

}  // namespace kelvo::testing
