// Tests of the data folder's choice: XDG_DATA_HOME first, then HOME, and a
// failure without an absolute HOME.
#include "desktop/data_dir.h"

#include <gtest/gtest.h>

namespace kelvo::desktop {
namespace {

TEST(AppDataDir, XdgDataHomeFirstThenHome) {
  EXPECT_EQ(app_data_dir("/x/data", "/home/u"), std::filesystem::path("/x/data/app.kelvo.Desktop"));
  EXPECT_EQ(app_data_dir(nullptr, "/home/u"), std::filesystem::path("/home/u/.local/share/app.kelvo.Desktop"));
  EXPECT_EQ(app_data_dir("", "/home/u"), std::filesystem::path("/home/u/.local/share/app.kelvo.Desktop"));
  EXPECT_EQ(app_data_dir("relative/data", "/home/u"),
            std::filesystem::path("/home/u/.local/share/app.kelvo.Desktop"));
}

TEST(AppDataDir, FailsWithoutAnAbsoluteHome) {
  for (const char* home : {static_cast<const char*>(nullptr), "", "relative"}) {
    auto dir = app_data_dir(nullptr, home);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "the home folder is unknown (HOME is not set to an absolute path)");
  }
}

}  // namespace
}  // namespace kelvo::desktop
