// Load shedding across processes: at most N searches run at once on the host. Each slot
// is a file slot-0 ... slot-(N-1) in a run directory, held by an exclusive flock; the
// kernel releases the lock when its holder closes the file or ends in any way, so a
// process that dies frees its slot by itself. The lock belongs to the open file, which
// is closed on exec; a child forked while a slot is held would hold it too.
//
// Every process that counts against the same limit must use the same run directory and
// be allowed into it: the folder is created with mode 0700, so processes of another user
// get an error (and the caller's rule for it) unless the operator gives a folder they
// share.
#ifndef SITESEARCH_PLATFORM_SEARCH_SLOTS_H_
#define SITESEARCH_PLATFORM_SEARCH_SLOTS_H_

#include <optional>
#include <string>

namespace platform {

/// One search slot, held until the object goes.
class SearchSlot {
 public:
  ~SearchSlot();
  SearchSlot(SearchSlot&& other) noexcept;
  SearchSlot& operator=(SearchSlot&& other) noexcept;
  SearchSlot(const SearchSlot&) = delete;
  SearchSlot& operator=(const SearchSlot&) = delete;

  /// Which slot is held, from 0 to the slot count - 1.
  int index() const { return index_; }

 private:
  friend std::optional<SearchSlot> acquireSearchSlot(const std::string&, int, double,
                                                     std::string*);
  SearchSlot(int fd, int index) : fd_(fd), index_(index) {}
  int fd_ = -1;
  int index_ = -1;
};

/// The run directory when the operator names none: /run/sitesearch when that folder is
/// already there for this user to use (a package may make it at boot) or /run lets this
/// user create it; otherwise /tmp/sitesearch-UID (UID: the effective user's number), as
/// /run is writable for root alone and a web server's user is seldom root.
std::string defaultRunDirectory();

/// Takes one of `slots` slots in `runDirectory`, waiting up to `waitSeconds` (0: one
/// try) for one to be free; every 10 ms it tries them all again.
///
/// Creates `runDirectory` with mode 0700 when it is missing (its parent must exist). A
/// run directory inside a folder that anyone may write to (as /tmp) must be a folder of
/// this user's own, not a link, and writable by no one else.
///
/// Returns the slot (with `*error` emptied); or nothing with `*error` emptied when every slot stayed taken for
/// the whole wait; or nothing with `*error` set to one line of text (without a line
/// end) when the slots cannot be used at all (the folder cannot be created or opened, a
/// slot file cannot be opened, `slots` is below 1). `error` may be null.
std::optional<SearchSlot> acquireSearchSlot(const std::string& runDirectory, int slots,
                                            double waitSeconds, std::string* error);

}  // namespace platform

#endif  // SITESEARCH_PLATFORM_SEARCH_SLOTS_H_
