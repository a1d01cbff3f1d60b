// Download destinations against a real folder.
#include "lib/downloads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tidewell {
namespace {

namespace fs = std::filesystem;

class DownloadDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_folder(); }
  void fresh_folder() {
    root =
        fs::temp_directory_path() /
        ("tidewell-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = root / "Downloads";
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(root); }
  void make(const std::vector<std::string>& names) {
    for (const auto& name : names) std::ofstream(folder / name) << "taken";
  }
  fs::path root, folder;
};

TEST_F(DownloadDestinationTest, NumbersPastTakenNames) {
  struct Case {
    std::vector<std::string> taken;
    std::string proposed;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (1).pdf"},
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive (1).tar.gz"},
      {{"README"}, "README", "README (1)"},
      {{".profile"}, ".profile", " (1).profile"},
      {{}, "", "download"},
      {{"download"}, "", "download (1)"},
      {{"report.pdf"}, "/elsewhere/report.pdf", "report (1).pdf"},
      {{"\xff.txt"}, "\xff.txt", "\xef\xbf\xbd (1).txt"},  // invalid UTF-8 comes out as U+FFFD
  };
  for (const auto& c : cases) {
    fresh_folder();
    make(c.taken);
    EXPECT_EQ(download_destination(folder, c.proposed), folder / c.expected) << c.proposed;
  }
}

TEST_F(DownloadDestinationTest, APathInsideTheFolderStays) {
  make({"kept.pdf"});
  EXPECT_EQ(download_destination(folder, folder / "kept.pdf"), folder / "kept.pdf");
  EXPECT_EQ(download_destination(folder, folder / "sub" / "new.pdf"), folder / "sub" / "new.pdf");
  EXPECT_EQ(download_destination(folder / "", folder / "new.pdf"), folder / "new.pdf");
}

TEST_F(DownloadDestinationTest, NeverTheFolderItselfNorAPlaceAboveIt) {
  const std::pair<fs::path, fs::path> cases[] = {
      {".", folder / "download"},
      {"..", folder / "download"},
      {"/", folder / "download"},
      {folder / "", folder / "download"},
      {folder / ".", folder / "download"},
      {folder / "..", folder / "download"},
      {folder / ".." / "escaped", folder / "escaped"},
      {folder / "sub" / ".." / ".." / "escaped", folder / "escaped"},
      {folder, folder / "Downloads"},
  };
  for (const auto& [proposed, expected] : cases) {
    EXPECT_EQ(download_destination(folder, proposed), expected) << proposed;
  }
}

TEST_F(DownloadDestinationTest, ADanglingLinkTakesItsName) {
  fs::create_symlink(root / "missing", folder / "report.pdf");
  EXPECT_EQ(download_destination(folder, "report.pdf"), folder / "report (1).pdf");
}

}  // namespace
}  // namespace tidewell
