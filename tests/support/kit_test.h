// The fixture every end-to-end test starts from: a private X server and a connection
// to it. When a test fails, the window it looked at last and the standard error and
// call log of the programs it ran are kept under test-artifacts/<suite>.<test>/.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "kit_program.h"
#include "test_launch.h"
#include "wait.h"
#include "xclient.h"
#include "xserver.h"

namespace test_support {
using namespace kit;

class KitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a kit program on this test's display, from the kit under test unless the
    // options name another, with the test environment (test_launch.h); the fixture keeps
    // it for the record.
    KitProgram& launch(const std::string& program, LaunchOptions options = {});
    // Starts a program and waits for its window of the given size.
    WindowInfo launch_with_window(const std::string& program, int width, int height, LaunchOptions options = {});
    // Remembers the window so a failing test keeps a picture of it.
    void watch(const WindowInfo& w) { watched_ = w; }
    // Saves an image as an artifact of this test, whatever its result.
    void keep_image(const std::string& name, const Image& image);
    std::string artifacts_dir() const;

    std::unique_ptr<XServer> x_server_;
    std::unique_ptr<XClient> x_;

private:
    std::vector<std::unique_ptr<KitProgram>> programs_;
    std::optional<WindowInfo> watched_;
};

// Waits for a program's exit within `timeout`, failing the test (and killing it) if it does not end.
ExitStatus expect_exit(Child& child, std::chrono::milliseconds timeout);

// The process named `name` that `parent` started (kit-check runs the programs as its
// children), from /proc (which keeps the first 15 characters of its name), waiting for it
// up to `timeout`; 0 if none came.
pid_t started_by(pid_t parent, const std::string& name, std::chrono::milliseconds timeout);
// The value of `variable` in the environment the process was started with ("" if unset).
std::string environment_of(pid_t pid, const std::string& variable);

}  // namespace test_support
