// The silence a stream may keep before its link is stale, judged against its own rate.

#include <gtest/gtest.h>

#include "kesmarin/silence_watch.hpp"

namespace kesmarin {
namespace {

using namespace std::chrono_literals;
using Clock = SilenceWatch::Clock;

struct Case {
    const char* what;
    std::chrono::milliseconds gap;  // between arrivals, 12 of them
    std::chrono::milliseconds allowed;
};

TEST(SilenceWatch, AllowsAFewOfTheStreamsUsualGapsBetweenAFloorAndACeiling) {
    const Case cases[] = {
        {"quotes every half second: four missed beats, but never under the floor", 500ms, 3000ms},
        {"a beat a second: four of them", 1000ms, 4000ms},
        {"a quiet market: at most the ceiling", 5000ms, 13000ms},
    };
    for (const Case& c : cases) {
        SilenceWatch watch({3000ms, 13000ms, 4});
        const auto start = Clock::now();
        for (int i = 0; i < 12; ++i) watch.heard(start + i * c.gap);
        EXPECT_EQ(watch.allowed(), c.allowed) << c.what;
    }
}

TEST(SilenceWatch, ASilenceIsTooLongOnceItReachesWhatIsAllowed) {
    SilenceWatch watch({2000ms, 13000ms, 4});
    const auto start = Clock::now();
    EXPECT_FALSE(watch.too_quiet(start + 1h)) << "nothing heard yet: nothing to judge";
    for (int i = 0; i < 3; ++i) watch.heard(start + i * 500ms);
    EXPECT_EQ(watch.allowed(), 13000ms) << "the ceiling until the stream has shown its rate";
    for (int i = 3; i < 12; ++i) watch.heard(start + i * 500ms);
    const auto last = start + 11 * 500ms;
    EXPECT_FALSE(watch.too_quiet(last + 1999ms));
    EXPECT_TRUE(watch.too_quiet(last + 2000ms));
    EXPECT_EQ(watch.silence(last + 2500ms), 2500ms);
}

TEST(SilenceWatch, MessagesOfOneMomentAreOneBeatAndALullMovesTheRateLittle) {
    SilenceWatch watch({1000ms, 13000ms, 4});
    const auto start = Clock::now();
    // A quote each second, told as three messages (bid, ask, sizes) a millisecond apart.
    for (int i = 0; i < 12; ++i) {
        for (int m = 0; m < 3; ++m) watch.heard(start + i * 1000ms + m * 1ms);
    }
    EXPECT_EQ(watch.allowed(), 4000ms);
    watch.heard(start + 20s);  // one lull of 9 s
    EXPECT_EQ(watch.allowed(), 4000ms);
    watch.heard(start + 19s);  // an older time told again is no arrival
    EXPECT_EQ(watch.silence(start + 21s), 1000ms);
}

}  // namespace
}  // namespace kesmarin
