// The guided check's parts that take what a person does: the answers typed at the
// terminal (read through a pipe here, as from a terminal in canonical mode, a line at a
// time), and the median of the person's reaction times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ask.h"
#include "session.h"

namespace kit_check {
namespace {

using namespace std::chrono_literals;

// What Person::ask makes of `typed`, and what it printed meanwhile.
struct Asked {
    Answer answer;
    std::string printed;
};

Asked ask_with(const std::string& typed)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fds[1]);  // then the input ends, as when the terminal goes away
    const Person person(2s, fds[0]);
    testing::internal::CaptureStdout();
    const Answer a = person.ask("Is a colour cube turning in a window?");
    const std::string printed = testing::internal::GetCapturedStdout();
    close(fds[0]);
    return {a, printed};
}

TEST(GuidedAnswers, TakeTheWordsInAnyCaseAndAskAgainForAnythingElse)
{
    const struct {
        const char* typed;
        Answer answer;
        int asked;  // times the question was put
    } cases[] = {
        {"y\n", Answer::yes, 1},         {"Y\n", Answer::yes, 1},       {"Yes\n", Answer::yes, 1},
        {"YES\r\n", Answer::yes, 1},     {"  yes \t\n", Answer::yes, 1}, {"n\n", Answer::no, 1},
        {"N\n", Answer::no, 1},          {"No\n", Answer::no, 1},        {"nO\n", Answer::no, 1},
        {"S\n", Answer::skip, 1},        {"Skip\n", Answer::skip, 1},
        // Enter alone, and words that are no answer, ask again; the input ending is no answer.
        {"\nmaybe\nY\n", Answer::yes, 3}, {"yess\nnope\n", Answer::no_answer, 3}, {"", Answer::no_answer, 1},
    };
    for (const auto& c : cases) {
        const Asked a = ask_with(c.typed);
        EXPECT_EQ(answer_word(a.answer), answer_word(c.answer)) << "typed \"" << c.typed << "\"";
        size_t asked = 0;
        for (size_t at = a.printed.find("[y/n/s]"); at != std::string::npos; at = a.printed.find("[y/n/s]", at + 1)) ++asked;
        EXPECT_EQ(asked, static_cast<size_t>(c.asked)) << "typed \"" << c.typed << "\":\n" << a.printed;
    }
}

TEST(GuidedReactionTimes, MedianOfAnOddAndAnEvenNumber)
{
    const struct {
        std::vector<double> ms;
        double median;
    } cases[] = {
        {{}, 0},
        {{250}, 250},
        {{420, 200, 310}, 310},
        {{420, 200, 310, 650}, 365},  // the mean of the two middle ones
        {{900, 200, 420, 250, 650, 310, 480, 260}, 365},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(median(c.ms), c.median) << c.ms.size() << " times";
}

}  // namespace
}  // namespace kit_check
