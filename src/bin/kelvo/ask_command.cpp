// `kelvo ask --model MODEL QUESTION`: the question and model are checked as
// the window checks them before the access code is asked; then the answer is
// written to standard output piece by piece as the exchange delivers it, with
// one closing line feed when it lacks one and nothing else. Off a terminal the
// bytes are the answer's own; on a terminal the answer is outside text.
#include "bin/kelvo/ask_command.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "bin/kelvo/progress_line.h"
#include "bin/kelvo/prompts.h"
#include "gateway/chat.h"
#include "util/terminal_text.h"

namespace kelvo::cli {
namespace {

// Writes the answer as it grows. On a terminal, marks depend on what stands
// around a character (a lookalike's word, an emoji's joiner, a carriage
// return before a line feed), so only text up to the last blank or line feed
// is escaped and written; the rest waits for more. Text split there escapes
// exactly as the whole answer would.
class AnswerWriter {
 public:
  explicit AnswerWriter(const TerminalText& shown) : shown_(shown) {}

  void add(std::string_view piece) {
    received_ += piece;
    if (!shown_.is_terminal()) return write_up_to(received_.size());
    // Only the new piece is searched: what came before holds no blank after written_.
    const std::size_t cut = piece.find_last_of(" \t\n");
    if (cut != std::string_view::npos) write_up_to(received_.size() - piece.size() + cut + 1);
  }

  // A failed exchange: on a terminal, what arrived is shown to its end and the
  // line closed, so the error line stands on a line of its own.
  void abandon() {
    if (!shown_.is_terminal() || received_.empty()) return;
    finish("");
  }

  // The whole answer: whatever the pieces did not bring (a last event line
  // without its line feed), then the closing line feed when it has none.
  void finish(std::string_view answer) {
    if (answer.size() > received_.size() && answer.starts_with(received_)) received_ += answer.substr(received_.size());
    write_up_to(received_.size());
    if (!received_.ends_with('\n')) write("\n");
    std::fflush(stdout);
  }

 private:
  void write_up_to(std::size_t end) {
    write(shown_(std::string_view(received_).substr(written_, end - written_)));
    written_ = end;
    std::fflush(stdout);
  }
  static void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

  const TerminalText& shown_;
  std::string received_;
  std::size_t written_ = 0;  // how much of received_ is on standard output
};

}  // namespace

std::expected<void, AppError> run_ask(const std::string& model, const std::string& question) {
  auto body = question_body(question, model);
  if (!body) return std::unexpected(std::move(body.error()));
  auto access_code = code();
  if (!access_code) return std::unexpected(AppError(access_code.error()));

  const TerminalText shown(stdout);
  AnswerWriter writer(shown);
  ExchangeMonitor monitor;
  // The waiting line goes with the first piece, before that piece is written.
  std::optional<ProgressLine> waiting;
  waiting.emplace(monitor);
  auto answer = post_chat(built_in_endpoint(), access_code->view(), *body, &monitor, [&](std::string_view piece) {
    waiting.reset();
    writer.add(piece);
  });
  access_code->clear();
  waiting.reset();
  if (!answer) {
    writer.abandon();
    return std::unexpected(std::move(answer.error()));
  }
  writer.finish(*answer);
  return {};
}

}  // namespace kelvo::cli
