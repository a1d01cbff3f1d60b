// Download destinations against a real folder.
#include "lib/downloads.h"
#include "lib/reveal_batch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "url/utf8.h"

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

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FittingNameTest, LongNamesAreCutBetweenCharactersKeepingTheExtension) {
  constexpr std::size_t MAX = MAX_DOWNLOAD_NAME_BYTES;
  const std::string cjk = "\xe6\x97\xa5";        // U+65E5, three bytes
  const std::string emoji = "\xf0\x9f\x8c\x8a";  // U+1F30A, four bytes
  const std::string fffd = "\xef\xbf\xbd";       // what an invalid byte becomes
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {repeated("a", MAX), repeated("a", MAX)},
      {repeated("a", MAX + 1), repeated("a", MAX)},
      {repeated("a", 300) + ".pdf", repeated("a", MAX - 4) + ".pdf"},
      {repeated("a", 300) + ".tar.gz", repeated("a", MAX - 7) + ".tar.gz"},
      // Whole characters only: 72 of U+65E5 are 216 bytes, a 73rd would pass the limit.
      {repeated(cjk, 100) + ".pdf", repeated(cjk, 72) + ".pdf"},
      {repeated(emoji, 100), repeated(emoji, MAX / 4)},
      // The extension by the first "." is longer than the limit: the one by the last stays.
      {"a." + repeated("b", 300) + ".pdf", "a." + repeated("b", MAX - 6) + ".pdf"},
      // No later "." to fall back on: the end goes.
      {"a." + repeated("b", 300), "a." + repeated("b", MAX - 2)},
      // The extension fits but would leave no stem: the end goes, not the start.
      {repeated(cjk, 100) + "." + repeated("b", MAX - 1), repeated(cjk, MAX / 3)},
      {"." + repeated("b", 300), "." + repeated("b", MAX - 1)},
      // Invalid bytes count as the U+FFFD that replaces them, and are replaced when cut.
      {repeated("\xff", 100) + ".txt", repeated(fffd, (MAX - 4) / 3) + ".txt"},
      {repeated("\xff", 73), repeated("\xff", 73)},
      {repeated("\xff", 74), repeated(fffd, 73)},
  };
  for (const auto& c : cases) {
    const std::string fitted = fitting_name(c.name);
    EXPECT_EQ(fitted, c.expected) << c.name;
    EXPECT_LE(url::detail::replace_invalid_utf8(fitted).size(), MAX) << c.name;
  }
}

// The fault this guards against: a name the file system refuses cancels the download, and a
// name of exactly 255 bytes is refused too once the engine's suffix is added while it downloads.
TEST_F(DownloadDestinationTest, ALongNameAndItsNumberedAlternativesCanBeWritten) {
  const std::string cjk = "\xe6\x97\xa5";
  for (const std::string& proposed : {repeated(cjk, 100) + ".pdf", repeated("x", 251) + ".pdf"}) {
    fresh_folder();
    std::vector<fs::path> chosen;
    for (int i = 0; i < 12; ++i) {
      const fs::path destination = download_destination(folder, proposed);
      EXPECT_EQ(destination.parent_path(), folder);
      EXPECT_TRUE(destination.filename().string().ends_with(".pdf")) << destination;
      // Written as the engine does: under the in-progress name, then renamed.
      const fs::path partial = destination.string() + std::string(IN_PROGRESS_SUFFIX);
      const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << partial << ": " << std::strerror(errno);
      ::close(fd);
      fs::rename(partial, destination);
      chosen.push_back(destination);
    }
    EXPECT_EQ(chosen[1].filename(), numbered_name(chosen[0].filename().string(), 1));
    EXPECT_EQ(chosen[11].filename(), numbered_name(chosen[0].filename().string(), 11));
  }
}

TEST_F(DownloadDestinationTest, ADanglingLinkTakesItsName) {
  fs::create_symlink(root / "missing", folder / "report.pdf");
  EXPECT_EQ(download_destination(folder, "report.pdf"), folder / "report (1).pdf");
}

// The batch the file manager is shown: the first file opens it, the others join it until it is
// taken, each file once, in the order they finished.
TEST(RevealBatchTest, FilesFinishingTogetherAreTakenTogether) {
  RevealBatch batch;
  EXPECT_TRUE(batch.add("/d/a.pdf")) << "the first opens a batch";
  EXPECT_FALSE(batch.add("/d/b.pdf"));
  EXPECT_FALSE(batch.add("/d/a.pdf"));
  EXPECT_EQ(batch.take(), (std::vector<fs::path>{"/d/a.pdf", "/d/b.pdf"}));
  EXPECT_TRUE(batch.add("/d/c.pdf")) << "a file after the reveal opens the next batch";
  EXPECT_EQ(batch.take(), std::vector<fs::path>{"/d/c.pdf"});
  EXPECT_EQ(batch.take(), std::vector<fs::path>{});
}

}  // namespace
}  // namespace tidewell
