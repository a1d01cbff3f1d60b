// Downloads that finish close together are shown together: one file-manager window with every file
// selected, rather than a window per file.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace tidewell {

// How long after the first of them the finished downloads are shown: every download that finishes
// within it joins the same reveal.
inline constexpr std::chrono::milliseconds REVEAL_WINDOW{2000};

class RevealBatch {
 public:
  // Adds a finished file. True when it opens a new batch: its reveal is then due REVEAL_WINDOW
  // later. A file already in the batch is not added twice.
  bool add(const std::filesystem::path& file);
  // The files of the open batch, in the order they finished; the batch is closed.
  std::vector<std::filesystem::path> take();

 private:
  std::vector<std::filesystem::path> files_;
  bool open_ = false;
};

}  // namespace tidewell
