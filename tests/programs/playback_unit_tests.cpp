// The audio callback on its own: how it slices the prepared data into device buffers,
// the marks it prints, and what it does once the data has run out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback.h"

namespace {

constexpr Uint8 kUntouched = 0xEE;  // what the device buffer holds before each call

struct SliceCase {
    const char* name;
    size_t data_bytes;
    int buffer_bytes;
    std::string marks;           // standard error after all the calls
    std::vector<size_t> copied;  // bytes copied into the buffer, call by call
};
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class AudioCallback : public ::testing::TestWithParam<SliceCase> {
protected:
    // The callback's position lives as long as the process and is never rewound, since
    // the program plays its data once. A case in a process where earlier cases ran
    // therefore lays its data out after the bytes those consumed: the callback starts
    // reading at `consumed_`, and ends each case with its position at wav_bytes.
    void SetUp() override
    {
        data_.assign(consumed_ + GetParam().data_bytes, 0);
        for (size_t i = consumed_; i < data_.size(); ++i) data_[i] = static_cast<Uint8>(i * 7 + 1);
        audio_buf = data_.data();
        wav_bytes = static_cast<Uint32>(data_.size());
        running.store(1);
    }
    void TearDown() override { consumed_ = data_.size(); }

    static size_t consumed_;
    std::vector<Uint8> data_;
};
size_t AudioCallback::consumed_ = 0;

TEST_P(AudioCallback, SlicesTheDataIntoBuffersAndMarksEachOne)
{
    const SliceCase& c = GetParam();
    size_t pos = consumed_;
    std::string marks;
    for (size_t call = 0; call < c.copied.size(); ++call) {
        std::vector<Uint8> stream(static_cast<size_t>(c.buffer_bytes), kUntouched);
        ::testing::internal::CaptureStderr();
        audio_callback(nullptr, stream.data(), c.buffer_bytes);
        const std::string mark = ::testing::internal::GetCapturedStderr();
        marks += mark;

        const size_t n = c.copied[call];
        for (size_t i = 0; i < stream.size(); ++i) {
            const Uint8 expected = i < n ? data_[pos + i] : kUntouched;
            ASSERT_EQ(stream[i], expected) << "call " << call << ", byte " << i << " of the buffer";
        }
        pos += n;
        // running falls with the first call that cannot fill a whole buffer, and stays down.
        EXPECT_EQ(running.load(), mark == "." ? 1 : 0) << "call " << call << " printed '" << mark << "'";
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(pos, data_.size()) << "all of the data is played, once";
}

INSTANTIATE_TEST_SUITE_P(
    Slicing, AudioCallback,
    ::testing::Values(
        SliceCase{"ExactMultipleOfTheBuffer", 3 * 256, 256, "...!\n!\n", {256, 256, 256, 0, 0}},
        SliceCase{"ShorterThanOneBuffer", 100, 256, "!\n!\n!\n", {100, 0, 0}},
        SliceCase{"WholeBuffersAndARemainder", 2 * 256 + 57, 256, "..!\n!\n", {256, 256, 57, 0}},
        SliceCase{"NoDataAtAll", 0, 256, "!\n!\n", {0, 0}},
        SliceCase{"OneByteLessThanTwoBuffers", 2 * 8192 - 1, 8192, ".!\n!\n", {8192, 8191, 0}}),
    [](const ::testing::TestParamInfo<SliceCase>& p) { return std::string(p.param.name); });

}  // namespace
