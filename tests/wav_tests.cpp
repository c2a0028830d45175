// Filled in by the wav_tests work.
#include <gtest/gtest.h>
