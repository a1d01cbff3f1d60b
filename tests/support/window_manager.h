// A private X server with a real window manager (openbox) for tests where window placement
// matters. Each test process gets its own display, so parallel tests never share a desktop.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "gtk_probe.h"

namespace tidewell::testing {

// Starts Xvfb (one screen of 1920 x 1080 logical pixels) on a free display and openbox on it, and
// points DISPLAY there; stops both at the end. Register it before the tests run:
//   ::testing::AddGlobalTestEnvironment(std::make_unique<WindowManagerDisplay>().release());
class WindowManagerDisplay : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override { display_.reset(); }

 private:
  std::optional<PrivateDisplay> display_;
};

}  // namespace tidewell::testing
