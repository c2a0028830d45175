/*
 * Passes once the test binary compiles, links with GoogleTest and runs.
 */
#include <gtest/gtest.h>
TEST(Build, Placeholder) { SUCCEED(); }
