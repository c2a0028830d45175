// Filled in by the dexterity_tests work.
#include <gtest/gtest.h>
