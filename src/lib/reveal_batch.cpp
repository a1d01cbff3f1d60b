/*
 * Gathers distinct files; only the add() that opens a batch returns true, and take() lets the next
 * one do so again.
 */
#include "lib/reveal_batch.h"

#include <algorithm>
#include <utility>

namespace tidewell {

bool RevealBatch::add(const std::filesystem::path& file) {
  const bool opens = !open_;
  open_ = true;
  if (std::ranges::find(files_, file) == files_.end()) files_.push_back(file);
  return opens;
}

std::vector<std::filesystem::path> RevealBatch::take() {
  open_ = false;
  return std::exchange(files_, {});
}

}  // namespace tidewell
