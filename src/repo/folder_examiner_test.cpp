// The folder examiner: a folder is examined from a listing wherever that takes
// fewer system calls than a status call per file, whatever its names look like.
#include "repo/folder_examiner.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/folders.h"
#include "support/temp_repo.h"
#include "util/unique_fd.h"

namespace kelvo {
namespace {

using testing::TempDir;

// One folder's tracked paths as candidates, and what examining them found.
struct Folder {
  std::string dir;
  std::vector<std::string> paths;
  std::vector<Candidate> candidates;

  Folder(std::string folder, const std::vector<std::string>& names) : dir(std::move(folder)) {
    for (const std::string& name : names) paths.push_back(dir + "/" + name);
    for (const std::string& path : paths) {
      candidates.push_back({path.c_str(), static_cast<std::uint32_t>(path.size()),
                            static_cast<std::uint32_t>(dir.size() + 1)});
    }
  }

  // The status calls of one examination, after which every kind is settled.
  std::size_t examine_with(int root_fd, TreeWalk& walk) {
    FolderGroup group{dir, {}};
    for (Candidate& c : candidates) group.members.push_back(&c);
    const std::size_t calls = examine(root_fd, walk, group);
    for (const Candidate& c : candidates) EXPECT_NE(c.kind, EntryKind::kUnknown) << c.text();
    return calls;
  }

  std::vector<std::string> regular() const {
    std::vector<std::string> out;
    for (const Candidate& c : candidates) {
      if (c.kind == EntryKind::kRegular) out.emplace_back(c.name());
    }
    return out;
  }
};

// `count` names from `pattern` (one number in it), from number `first` on.
std::vector<std::string> numbered(int count, int first = 0, const char* pattern = "f%06d.txt") {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, i);
    names.emplace_back(name);
  }
  return names;
}

// Names that differ only in the high bytes of an eight-byte word, as numbered
// migrations, fixtures and images do, are matched against the listing like
// any others, whether the walk listed the folder or the examiner lists it, in
// one read or in several. Only a name missing from the walk's listing is
// examined on its own (the walk stops reading early, so its listing cannot
// prove a name absent). Each pattern puts the changing digits where a hash
// that lets the first bytes of a word decide its low bits sees none of them:
// in the first word, in the second of a longer name, and in a name of one
// word exactly.
TEST(FolderExaminer, NumberedNamesAreExaminedFromTheListingNotFileByFile) {
  struct Case {
    const char* pattern;
    int count;
  };
  for (const Case& shape : {Case{"f%06d.txt", 100}, Case{"f%06d.txt", 3000}, Case{"IMG_%04d.JPG", 3000},
                            Case{"migration_%06d_add_column.sql", 3000}, Case{"%08d", 3000}}) {
    const int count = shape.count;
    SCOPED_TRACE(shape.pattern);
    TempDir dir;
    const std::vector<std::string> names = numbered(count, 0, shape.pattern);
    for (const std::string& name : names) dir.write("nums/" + name, "x");
    dir.remove("nums/" + names[7]);
    dir.remove("nums/" + names[8]);
    dir.mkdir("nums/" + names[8]);
    dir.remove("nums/" + names[9]);
    dir.symlink(names[0], "nums/" + names[9]);
    std::vector<std::string> regular = names;
    regular.erase(regular.begin() + 7, regular.begin() + 10);

    const UniqueFd root(platform::open_root_folder(dir.path().c_str()));
    for (const bool walked : {false, true}) {
      TreeWalk walk(root.get(), walked ? std::size_t{1} << 20 : 0, std::size_t{1} << 20);
      walk.wait();
      ASSERT_EQ(walk.listed("nums") != nullptr, walked);
      Folder folder("nums", names);
      EXPECT_EQ(folder.examine_with(root.get(), walk), walked ? 1u : 0u)
          << count << (walked ? " walked" : " listed by the examiner");
      EXPECT_EQ(folder.regular(), regular) << count;
    }
  }
}

// A small folder takes a listing whenever that is cheaper: always when the
// walk listed it (no call at all), otherwise from four tracked names on (a
// listing costs three calls: open, one read, close).
TEST(FolderExaminer, SmallFoldersTakeWhicheverCostsFewerCalls) {
  TempDir dir;
  for (const std::string& name : numbered(5)) dir.write("small/" + name, "x");
  const UniqueFd root(platform::open_root_folder(dir.path().c_str()));
  struct Case {
    int names;
    bool walked;
    std::size_t calls;
  };
  for (const Case& c : {Case{1, true, 0}, Case{3, true, 0}, Case{1, false, 1}, Case{3, false, 3},
                        Case{4, false, 0}, Case{5, false, 0}}) {
    TreeWalk walk(root.get(), c.walked ? std::size_t{1} << 20 : 0, std::size_t{1} << 20);
    walk.wait();
    Folder folder("small", numbered(c.names));
    EXPECT_EQ(folder.examine_with(root.get(), walk), c.calls) << c.names << (c.walked ? " walked" : "");
    EXPECT_EQ(folder.regular(), numbered(c.names));
  }
}

}  // namespace
}  // namespace kelvo
