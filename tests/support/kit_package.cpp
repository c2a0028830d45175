/*
 * Finds the built package by matching whole file names, and gives an empty string for a missing
 * folder too, since the error code keeps opening it from throwing.
 */
#include "kit_package.h"

#include <filesystem>
#include <regex>
#include <vector>

namespace test_support {

std::string kit_package_folder() { return KIT_PACKAGE_OUT; }

std::string kit_package_file()
{
    std::vector<std::string> debs;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(KIT_PACKAGE_OUT, ec))
        if (std::regex_match(e.path().filename().string(), std::regex(R"(media-test-kit_.*\.deb)"))) debs.push_back(e.path());
    return debs.size() == 1 ? debs.front() : "";
}

}  // namespace test_support
