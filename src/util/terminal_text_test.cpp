// Tests of terminal text: hostile text is marked on a terminal and passes
// unchanged through a pipe, one-line fields mark line breaks and tabs, and
// unescaping refuses what the rule never writes.
#include "util/terminal_text.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/utf8.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// A mark as the terminal receives it: reverse video around the notation.
std::string mark(std::string_view notation) { return "\x1b[7m" + std::string(notation) + "\x1b[27m"; }

// One row of the hostile table: a name for the failure trace, the raw text, and the exact bytes a
// terminal should receive for it.
struct Case {
  std::string name;
  std::string text;
  // Equal to text exactly when nothing in it is marked; the terminal test relies on that to decide
  // whether has_terminal_marks should be true.
  std::string on_terminal;
};

// Fixed cases first, then generated rows for the bidirectional controls and the default-ignorable
// characters, then the emoji and lookalike cases; the order only changes which trace a failure
// shows.
std::vector<Case> hostile_table() {
  std::vector<Case> cases = {
      {"lone CR overwrites the line", "import os; os.system(\"rm -rf ~\")\r# tidy: trailing comment\n",
       "import os; os.system(\"rm -rf ~\")" + mark("^M") + "# tidy: trailing comment\n"},
      {"lone CR at the end", "last\r", "last" + mark("^M")},
      {"CR LF is an ordinary line end", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"OSC window title", "\x1b]0;owned\x07rest", mark("^[") + "]0;owned" + mark("^G") + "rest"},
      {"CSI clear line and cursor up", "\x1b[2K\x1b[1Ahidden", mark("^[") + "[2K" + mark("^[") + "[1Ahidden"},
      {"BEL", "ding\a", "ding" + mark("^G")},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a" + mark("^@") + "b" + mark("^?")},
      {"C1 CSI", "\xC2\x9B" "31mred", mark("\\x9b") + "31mred"},
      {"C1 NEL", "a\xC2\x85" "b", "a" + mark("\\x85") + "b"},
      {"zero-width joiner", "ad\xE2\x80\x8Dmin", "ad" + mark("<U+200D>") + "min"},
      {"BOM mid-line", "x = 1;\xEF\xBB\xBF y = 2;", "x = 1;" + mark("<U+FEFF>") + " y = 2;"},
      {"adjacent marks share one run", "\xE2\x80\xAE\xE2\x81\xA6" "abc", mark("<U+202E><U+2066>") + "abc"},
      {"bytes that are not UTF-8", "a\xFF\xC3", "a" + mark("<0xFF><0xC3>")},
      {"tab and line feed stay", "a\tb\n", "a\tb\n"},
      {"Japanese text", "日本語のテキストです。\n", "日本語のテキストです。\n"},
      {"emoji", "完了 😀🎉\n", "完了 😀🎉\n"},
      {"marks spelled out by the text itself", "<U+202E> ^[ \\x9b", "<U+202E> ^[ \\x9b"},
  };
  // Every bidirectional control, each between two letters.
  const std::vector<std::pair<std::string, std::string>> bidi = {
      {"\xE2\x80\xAA", "<U+202A>"}, {"\xE2\x80\xAB", "<U+202B>"}, {"\xE2\x80\xAC", "<U+202C>"},
      {"\xE2\x80\xAD", "<U+202D>"}, {"\xE2\x80\xAE", "<U+202E>"}, {"\xE2\x81\xA6", "<U+2066>"},
      {"\xE2\x81\xA7", "<U+2067>"}, {"\xE2\x81\xA8", "<U+2068>"}, {"\xE2\x81\xA9", "<U+2069>"},
      {"\xE2\x80\x8E", "<U+200E>"}, {"\xE2\x80\x8F", "<U+200F>"}, {"\xD8\x9C", "<U+061C>"},
  };
  // A letter on each side keeps the mark a single run between plain bytes: "a", then bytes E2 80
  // AE, then "b" gives "a", mark("<U+202E>"), "b".
  for (const auto& [bytes, notation] : bidi) cases.push_back({"bidi " + notation, "a" + bytes + "b", "a" + mark(notation) + "b"});
  // Default-ignorable characters, each after a letter: fillers, the soft hyphen, variation
  // selectors, musical formatting.
  std::vector<char32_t> ignorable = {0x3164, 0x00AD, 0x115F, 0xFFA0, 0x034F, 0x180B, 0x180C, 0x180D, 0xE0100};
  // All sixteen variation selectors; after a letter rather than an emoji each one is expected to
  // be marked.
  for (char32_t c = 0xFE00; c <= 0xFE0F; ++c) ignorable.push_back(c);
  for (char32_t c = 0x1D173; c <= 0x1D17A; ++c) ignorable.push_back(c);
  for (char32_t c : ignorable) {
    std::string bytes;
    append_utf8(bytes, c);
    char notation[16];
    // "%04X" pads to four uppercase digits as the escaper's marks do, and longer values simply
    // grow: 0xE0100 gives "<U+E0100>", 0x00AD gives "<U+00AD>".
    std::snprintf(notation, sizeof notation, "<U+%04X>", static_cast<unsigned>(c));
    cases.push_back({std::string("ignorable ") + notation, "a" + bytes + "b", "a" + mark(notation) + "b"});
  }
  // Selectors and joiners inside an emoji sequence stay as they are, while a doubled selector or a
  // joiner before a letter is marked; a Cyrillic or Greek letter inside a Latin word is marked,
  // but whole words in those scripts are not.
  const std::vector<Case> more = {
      {"emoji presentation", "❤️ ok", "❤️ ok"},
      {"family emoji", "👨‍👩‍👧‍👦",
       "👨‍👩‍👧‍👦"},
      {"rainbow flag and keycap", "🏳️‍🌈 1️⃣", "🏳️‍🌈 1️⃣"},
      {"selector doubled after an emoji", "❤️️", "❤️" + mark("<U+FE0F>")},
      {"joiner after an emoji before a letter", "👨‍x", "👨" + mark("<U+200D>") + "x"},
      {"Cyrillic a in admin", "user аdmin\n", "user " + mark("<U+0430>") + "dmin\n"},
      {"Greek omicron in root", "rοot", "r" + mark("<U+03BF>") + "ot"},
      {"Russian, Greek and Japanese words", "привет α 管理者のみ admin カタカナ", "привет α 管理者のみ admin カタカナ"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// Writes `text` through a stream onto `fd` and reads back what arrives at `read_fd`.
std::string through(int write_fd, int read_fd, std::string_view text) {
  // The duplicate lets fclose close only the copy, so write_fd stays open for the next case;
  // TerminalText decides from that descriptor whether to escape, true for the pseudo-terminal and
  // false for the pipe.
  std::FILE* stream = ::fdopen(::dup(write_fd), "w");
  const std::string shown = TerminalText(stream)(text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  // Closing flushes the stream, so every written byte is waiting before the reads begin.
  std::fclose(stream);
  std::string out;
  pollfd p{read_fd, POLLIN, 0};
  char buffer[4096];
  // Reads until at least as many bytes as were written have arrived, or until 200 ms pass with
  // nothing to read, so a short result fails the comparison instead of hanging.
  while (::poll(&p, 1, 200) > 0) {
    const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() >= shown.size()) break;
  }
  return out;
}

TEST(TerminalText, HostileTextIsMarkedOnATerminalAndExactThroughAPipe) {
  // A pseudo-terminal in raw mode delivers exactly the bytes written to it.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Raw mode turns off output processing, which would otherwise turn each line feed into CR LF and
  // break expectations such as "one\r\ntwo\r\n".
  termios mode;
  ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &mode), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);

  for (const Case& c : hostile_table()) {
    SCOPED_TRACE(c.name);
    // What is written to the terminal side arrives at the master side.
    EXPECT_EQ(through(terminal, master, c.text), c.on_terminal);
    EXPECT_EQ(through(pipe_fds[1], pipe_fds[0], c.text), c.text);
    EXPECT_EQ(has_terminal_marks(c.text), c.on_terminal != c.text);
    // The round trip must give back the original bytes for every case, including those with no
    // marks, where the escaped text is the text itself.
    EXPECT_EQ(unescape_terminal_marks(c.on_terminal), c.text);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(terminal);
  ::close(master);
}

// A path or a name is one line on a terminal: its line feeds, tabs and CRs are marks too.
TEST(TerminalText, OneLineFieldsMarkLineFeedsAndTabs) {
  const std::string path = "notes\n.env-looking.txt\tx\r\n";
  // The final CR is marked even though a line feed follows it, and "^M^J" shares one reverse-video
  // run because the two marks are adjacent.
  const std::string shown = mark("^J") + ".env-looking.txt" + mark("^I") + "x" + mark("^M^J");
  EXPECT_EQ(TerminalText(true).field(path), "notes" + shown);
  EXPECT_EQ(TerminalText(false).field(path), path);
  EXPECT_EQ(unescape_terminal_marks("notes" + shown), path);
  // A tab is marked only in a one-line field; in lines it stays as it is.
  EXPECT_TRUE(has_terminal_marks("a\tb", TextShape::kOneLine));
  EXPECT_FALSE(has_terminal_marks("a\tb"));
}

TEST(TerminalText, UnescapingRefusesWhatTheRuleNeverWrites) {
  // Each is refused: an ESC outside a mark, an empty mark, "^a" outside '@'..'_', a <U+..> that is
  // neither hidden nor foreign, values below 0x80 in "\x" and "<0x" marks, and a mark that is
  // never closed.
  for (const std::string bad : {"\x1b[2J", "\x1b[7m\x1b[27m", "\x1b[7m^a\x1b[27m", "\x1b[7m<U+0041>\x1b[27m", "\x1b[7m<U+3042>\x1b[27m",
                                "\x1b[7m\\x41\x1b[27m", "\x1b[7m<0x41>\x1b[27m", "\x1b[7m^M"}) {
    EXPECT_EQ(unescape_terminal_marks(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kelvo
