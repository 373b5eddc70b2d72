// The time-budget pieces: the decimal setting and the deadline on the monotonic clock.
#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <optional>
#include <string>

#include "text/decimal_seconds.h"

namespace {

TEST(DecimalSeconds, ParsesPlainDecimalsOnly) {
  struct Case {
    std::string text;
    std::optional<double> seconds;
  };
  // The last row gives its length so that the zero byte stays in the text: a parser that stopped
  // there would wrongly accept it as 5.
  const Case cases[] = {
      {"5", 5.0},
      {"2.5", 2.5},
      {"0.25", 0.25},
      {".5", 0.5},
      {"3.", 3.0},
      {"007", 7.0},
      {"0", 0.0},
      {"0.0", 0.0},
      {"0.001", 0.001},
      {"86400", 86400.0},
      {"1000000000000", kLongestSeconds},  // cut to the longest
      {std::string(400, '9'), kLongestSeconds},  // too large for a double
      {"", std::nullopt},
      {".", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"1,5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"5s", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const Case& row : cases) {
    const std::optional<double> parsed = parseDecimalSeconds(row.text);
    // ASSERT rather than EXPECT: it leaves the test on a mismatch, so row.seconds surely holds a
    // value when it is dereferenced below.
    ASSERT_EQ(parsed.has_value(), row.seconds.has_value()) << '"' << row.text << '"';
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *row.seconds) << '"' << row.text << '"';
    }
  }
}

// Takes less than one second: the whole amount goes into the nanosecond field, which nanosleep
// refuses from 1e9 up, and the loop would then never end.
void sleepSeconds(double seconds) {
  struct timespec wait{0, static_cast<long>(seconds * 1e9)};
  // When a signal interrupts the sleep, nanosleep writes the time left back into wait, so the next
  // round sleeps only the remainder.
  while (::nanosleep(&wait, &wait) != 0) {
  }
}

TEST(Deadline, ExpiresOnceItsTimeHasPassed) {
  EXPECT_FALSE(platform::Deadline().isSet());
  EXPECT_FALSE(platform::Deadline().expired());
  EXPECT_GT(platform::Deadline().secondsLeft(), 1e9);

  // NaN has a row of its own because each ordered comparison with it is false, so a plain test for
  // "zero or less" would let it through.
  for (double passed : {0.0, -1.0, std::nan("")}) {
    const platform::Deadline now = platform::Deadline::after(passed);
    EXPECT_TRUE(now.isSet());
    EXPECT_TRUE(now.expired()) << passed;
    // Exactly zero, also for -1: time overrun does not show as a negative remainder.
    EXPECT_EQ(now.secondsLeft(), 0.0);
  }

  const platform::Deadline later = platform::Deadline::after(3600);
  EXPECT_FALSE(later.expired());
  // The 100 seconds of slack keep a slow machine from failing the test.
  EXPECT_GT(later.secondsLeft(), 3500);
  EXPECT_LE(later.secondsLeft(), 3600);

  const platform::Deadline soon = platform::Deadline::after(0.02);
  // Sleeps well past the 0.02 seconds, so the deadline has passed however coarse the timer.
  sleepSeconds(0.05);
  EXPECT_TRUE(soon.expired());

  // Too far ahead for the clock: never comes, rather than coming at once.
  for (double far : {1e12, 1e300, HUGE_VAL}) {
    EXPECT_FALSE(platform::Deadline::after(far).isSet()) << far;
    EXPECT_FALSE(platform::Deadline::after(far).expired()) << far;
  }
  // The longest setting still counts as a deadline.
  EXPECT_TRUE(platform::Deadline::after(kLongestSeconds).isSet());
}

}  // namespace
