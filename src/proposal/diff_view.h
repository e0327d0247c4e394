// A review diff read back into its pieces (file headers and hunks), and drawn
// for a terminal in colour: removed lines red, added lines green, file and
// hunk headers bold, and the differing words of paired lines in bold on top.
// Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

struct DiffPiece {
  enum class Kind { kFileHeader, kHunk, kOther };
  Kind kind;
  std::string_view text;  // its lines with their line ends, a view into the diff
};

// The pieces of a diff as `unified_diff` writes it, in order; the hunk
// headers' counts say where a hunk ends. Lines that fit no piece (never in
// such a diff) come as kOther.
std::vector<DiffPiece> diff_pieces(std::string_view diff);

// The terminal's colour codes.
inline constexpr std::string_view kRemovedColour = "\x1b[31m";
inline constexpr std::string_view kAddedColour = "\x1b[32m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kBoldOff = "\x1b[22m";
inline constexpr std::string_view kColourOff = "\x1b[m";

// `diff` in colour. With `escape` (the stream is a terminal) the text is
// escaped as TerminalText does, otherwise the diff's bytes are all kept and
// only the codes are added.
std::string colour_diff(std::string_view diff, bool escape);

}  // namespace kelvo
