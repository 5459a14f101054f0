// The driver loads the configurator library (and with it Qt Widgets) at
// command 0, not before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/ConfiguratorCommand.h"

namespace {

bool Mapped(const std::string& text) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(ConfiguratorLoad, TheWindowsLibraryIsLoadedAtCommandZeroOnly) {
    EXPECT_FALSE(Mapped("libtremlocfg.so"));
    EXPECT_FALSE(Mapped("libQt6Widgets"));
    // Without a display the configurator refuses at once (and logs why), so
    // the call returns without a window.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    EXPECT_EQ(ExecuteConfiguratorCommand(nullptr, 0), 0);
    EXPECT_TRUE(Mapped(ConfiguratorLibraryPath()));
    EXPECT_TRUE(Mapped("libQt6Widgets"));
}
