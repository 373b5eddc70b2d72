/*
 * Turns a span of seconds into a fixed monotonic instant and back, with one reserved value meaning
 * never.
 */
#include "platform/deadline.h"

#include <time.h>

#include <cmath>

namespace platform {

std::int64_t monotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Deadline Deadline::after(double seconds) {
  Deadline deadline;
  const std::int64_t now = monotonicNanoseconds();
  // Negated so that NaN, which fails every comparison, also lands here.
  if (!(seconds > 0)) {
    deadline.at_ = now;
    return deadline;
  }
  // Rounds up: 1e-10 seconds becomes 1 ns, not 0.
  const double ahead = std::ceil(seconds * 1e9);
  // Past what the clock can count: the deadline never comes.
  if (ahead >= static_cast<double>(kNever - now)) return deadline;
  deadline.at_ = now + static_cast<std::int64_t>(ahead);
  return deadline;
}

double Deadline::secondsLeft() const {
  // Without this, never would read as at most about 9.2e9 seconds.
  if (at_ == kNever) return std::numeric_limits<double>::max();
  const std::int64_t left = at_ - monotonicNanoseconds();
  return left > 0 ? static_cast<double>(left) / 1e9 : 0.0;
}

}  // namespace platform
