// The kit's Debian package as the suite's package_build test makes it from this build
// (scripts/make-package into KIT_PACKAGE_OUT), for the tests that look at it or install it.
#pragma once

#include <string>

namespace test_support {

// The one media-test-kit_*.deb in that folder; empty when there is none, or more than one.
std::string kit_package_file();
// Where package_build puts it.
std::string kit_package_folder();

}  // namespace test_support
