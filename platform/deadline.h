// A point in time after which work stops, on the monotonic clock (which no change of the
// system time moves).
#ifndef SITESEARCH_PLATFORM_DEADLINE_H_
#define SITESEARCH_PLATFORM_DEADLINE_H_

#include <cstdint>
#include <limits>

namespace platform {

/// Nanoseconds on the monotonic clock, from an unspecified start.
std::int64_t monotonicNanoseconds();

/// Copyable; every member may be called from any thread at once.
class Deadline {
 public:
  /// A deadline that never comes.
  Deadline() = default;
  /// `seconds` from now; 0 or less (or NaN) has passed already, and a time too far ahead
  /// for the clock never comes.
  static Deadline after(double seconds);

  /// False for a deadline that never comes.
  bool isSet() const { return at_ != kNever; }
  /// True once the deadline has passed: one read of the monotonic clock, cheap enough
  /// to ask once per document (on Linux no system call, tens of nanoseconds).
  bool expired() const { return at_ != kNever && monotonicNanoseconds() >= at_; }
  /// Seconds until the deadline, 0 once it has passed; very large when it never comes.
  double secondsLeft() const;

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  std::int64_t at_ = kNever;
};

}  // namespace platform

#endif  // SITESEARCH_PLATFORM_DEADLINE_H_
