// Fuzz target for the model's answer: validate_proposal over (answer text ×
// selected files), and the unified diff of every pair of texts, applied back
// to the old text by an independent reader.
//
// Input: NUL-separated fields: answer, then up to three (path, content) pairs.
// Contents are used as given, even when they are not UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proposal/diff_check.h"
#include "proposal/proposal.h"
#include "proposal/unified_diff.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "proposal_fuzz: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The diff must rebuild `new_text` and be a shortest edit script (checked by
// the quadratic table only for small inputs).
void check_diff(std::string_view path, std::string_view old_text, std::string_view new_text) {
  const std::string diff = kelvo::unified_diff(path, old_text, new_text);
  const auto checked = kelvo::check_unified_diff(diff, path, old_text);
  if (!checked) fail("malformed diff:", checked.error());
  if (checked->new_text != new_text) fail("diff does not rebuild the new text");
  const auto a = kelvo::diff_check_lines(old_text), b = kelvo::diff_check_lines(new_text);
  if (a.size() * b.size() <= 40000 && checked->changed_lines != kelvo::shortest_script_length(a, b)) fail("diff is not shortest");
}

constexpr std::string_view kLeads[] = {
    "モデルの返答が大きすぎます",          "変更案がJSON形式ではありません: ", "変更案の要約が不正です",
    "変更対象の数が不正です",              "未選択のファイルは変更できません: ", "同じファイルの変更が重複しています: ",
    "変更後のファイルが20KBを超えます: ", "変更がありません: ",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\0', start);
    fields.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos || fields.size() == 7) break;
    start = end + 1;
  }
  std::vector<kelvo::ContextFile> files;
  for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
    files.push_back({std::string(fields[i]), std::string(fields[i + 1])});
  }

  // Every pair of texts in the input is a diff case of its own.
  for (std::size_t i = 0; i < files.size(); ++i) {
    check_diff(files[i].path, files[i].content, i + 1 < files.size() ? files[i + 1].content : fields[0]);
  }

  const auto result = kelvo::validate_proposal(fields[0], files);
  if (!result) {
    bool known = false;
    for (std::string_view lead : kLeads) known = known || result.error().starts_with(lead);
    if (!known) fail("unknown failure:", result.error());
    return 0;
  }
  if (result->files.empty() || result->files.size() > files.size()) fail("edit count");
  std::string expected_diff;
  for (std::size_t i = 0; i < result->files.size(); ++i) {
    const kelvo::ModelEdit& edit = result->files[i];
    const kelvo::ContextFile* old = nullptr;
    for (const auto& f : files) {
      if (f.path == edit.path) {
        old = &f;
        break;
      }
    }
    if (old == nullptr) fail("edit of an unselected file");
    if (edit.content.size() > 20000 || edit.content == old->content) fail("edit content");
    for (std::size_t k = 0; k < i; ++k) {
      if (result->files[k].path == edit.path) fail("duplicate edit");
    }
    check_diff(edit.path, old->content, edit.content);
    expected_diff += kelvo::unified_diff(edit.path, old->content, edit.content);
  }
  if (result->diff != expected_diff) fail("diff is not the edits' diffs in order");
  if (result->summary.empty() || result->summary.size() > 500) fail("summary");
  return 0;
}
