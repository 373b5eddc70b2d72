#include "search/directory_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "text/html_escape.h"
#include "driver/search_settings.h"
#include "text/case_folding.h"
#include "search/document_matcher.h"
#include "search/listing_ahead.h"

namespace {

constexpr std::size_t kLongestExtension = 255;

// Documents go to the matcher threads in batches, so that handing them over costs little
// beside examining them; a limited number of batches is in flight at a time. The walk
// takes them back in order, so a slow batch (large documents) holds up the ones after it
// until it is done: with 16 in flight the threads ran out of work behind it, with 48
// they did not (64 were no faster and held more memory).
constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kBatchesInFlight = 48;
// Batches in flight hold their result lines too, and memory must not grow with the size
// of the site: with many matches, fewer batches are let out, down to kFewestBatchesInFlight.
constexpr std::size_t kLinesInFlight = 128 * 1024;
constexpr std::size_t kFewestBatchesInFlight = 16;

// The walk examines this many documents itself before it starts its threads.
constexpr std::size_t kDocumentsBeforeThreads = 64;

// Threads that list directories ahead of the walk, for a number of matcher threads: with
// six, one thread sometimes let the walk wait for a listing and a second one did not;
// a third did not help.
int listingThreads(int matcherThreads) { return std::clamp(matcherThreads / 3, 1, 2); }

// Result lines are written this many at a time, or once they hold this many bytes.
constexpr std::size_t kLinesPerWrite = 16;
constexpr std::size_t kBytesPerWrite = 64 * 1024;

// A directory of the walk as its documents in flight need it: open, its path as the walk
// spells it, and the names of its documents, one after another. Documents in flight
// keep it, not the directory's whole listing, which goes once the walk has left it.
struct Folder : std::enable_shared_from_this<Folder> {
  Folder(std::shared_ptr<platform::Directory> directory, std::string path, std::string names)
      : directory(std::move(directory)), path(std::move(path)), names(std::move(names)) {}

  std::shared_ptr<platform::Directory> directory;
  std::string path;
  std::string names;
};

// How a result line begins, the same for every document of a walk: the link is rootUrl
// and the path after its first rootLength characters; the target is escaped once.
struct LineFormat {
  LineFormat()
      : rootUrl(searchSettings.rootUrl),
        rootLength(static_cast<std::size_t>(searchSettings.rootLength)) {
    appendHtmlEscaped(diagramTarget, searchSettings.diagramTarget);
    appendHtmlEscaped(nonDiagramTarget, searchSettings.nonDiagramTarget);
  }

  std::string rootUrl;
  std::size_t rootLength;
  std::string diagramTarget, nonDiagramTarget;  // escaped
};

// One document offered to the matcher. Whoever examines it (a matcher thread, or the
// walk itself) builds its path and, for a match, its result line, so that the walk,
// which every thread waits for, only lists, hands out and writes. The line goes into a
// text shared by the documents of a batch: what a thread allocates, it frees. Kept
// small: thousands are in flight at once.
struct Document {
  Document(const Folder* folder, std::uint32_t nameStart, std::uint16_t nameLength, bool plainFile)
      : folder(folder), nameStart(nameStart), nameLength(nameLength), plainFile(plainFile) {}

  const Folder* folder;     // where it was listed; its batch (or the walk) holds it
  std::uint32_t nameStart;  // its name in the folder's names
  std::uint32_t lineStart = 0, lineLength = 0;  // for a match: its result line in the
                                                // batch's lines (up to a long link text)
  std::uint16_t nameLength;
  bool plainFile : 1;              // listed as a plain file
  bool opened : 1 = false;         // as in DocumentOutcome
  bool diagram : 1 = false;
  bool diagramKnown : 1 = true;
  bool matched : 1 = false;
  bool lineFailed : 1 = false;     // the failure came when its line was made
  bool longLinkText : 1 = false;   // its link text, too long to hold, is the batch's next
  std::exception_ptr failure;      // examining it, or making its line, failed

  std::string_view name() const { return std::string_view(folder->names).substr(nameStart, nameLength); }

  /// Its full path, in `path`.
  void spell(std::string& path) const {
    path.assign(folder->path);
    path += name();
  }

  /// Examines the document, with `path` as room for its path; appends its line to
  /// `lines`, and a link text too long to hold to `longLinkTexts`. A failure is kept for
  /// the walk to raise in walk order.
  void examine(DocumentMatcher& matcher, DocumentMatcher::Marker marker, const LineFormat& format,
               std::string& path, std::string& lines,
               std::vector<std::shared_ptr<const LongLinkText>>& longLinkTexts) {
    DocumentOutcome outcome;
    try {
      spell(path);
      outcome = matcher.examine(*folder->directory, name(), plainFile, path, marker);
    } catch (...) {
      failure = std::current_exception();
      return;
    }
    opened = outcome.opened;
    diagram = outcome.diagram;
    diagramKnown = outcome.diagramKnown;
    matched = outcome.matched();
    if (!matched) return;
    const std::size_t start = lines.size();
    try {
      if (outcome.longLinkText) {
        longLinkTexts.push_back(std::move(outcome.longLinkText));
        longLinkText = true;
      }
      std::string link = format.rootUrl + path.substr(format.rootLength);
      std::replace(link.begin(), link.end(), '\\', '/');
      lines += "<LI><A HREF=\"";
      appendHtmlEscaped(lines, link);
      lines += "\" TARGET=\"";
      lines += diagram ? format.diagramTarget : format.nonDiagramTarget;
      lines += "\">";
      if (outcome.linkText) {
        lines += *outcome.linkText;
        lines += '\n';
      }
    } catch (...) {
      lines.resize(start);
      failure = std::current_exception();
      lineFailed = true;
    }
    lineStart = static_cast<std::uint32_t>(start);
    lineLength = static_cast<std::uint32_t>(lines.size() - start);
  }
};

struct Batch {
  std::vector<Document> documents;
  std::vector<std::shared_ptr<const Folder>> folders;  // where its documents were listed
  std::string lines;  // the result lines of its matches
  std::vector<std::shared_ptr<const LongLinkText>> longLinkTexts;  // in document order
  bool examined = false;
};

// Matcher threads that examine batches in any order while the walk hands them out and
// takes them back in walk order, so the page is the same as with one thread.
class MatcherPool {
 public:
  /// Throws when not even one thread can be started with its matcher (the walk then
  /// examines documents itself).
  MatcherPool(int threads, const WordList& words, const std::string& searchMode,
              const LineFormat& format)
      : format_(format) {
    std::vector<std::unique_ptr<DocumentMatcher>> matchers;
    for (int i = 0; i < threads; ++i) {
      matchers.push_back(std::make_unique<DocumentMatcher>(words, searchMode));
    }
    try {
      for (std::unique_ptr<DocumentMatcher>& matcher : matchers) {
        threads_.emplace_back(&MatcherPool::work, this, std::move(matcher));
      }
    } catch (...) {
      if (threads_.empty()) throw;  // with some threads the pool still works
    }
  }

  ~MatcherPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Waking a sleeping thread costs the waker tens of microseconds (on a virtual machine
  // above all), and the walk is the thread everything waits for: it wakes one only when
  // none is awake, and a thread that takes a batch wakes another while more wait.
  void submit(std::unique_ptr<Batch> batch) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      foldersInFlight_ += batch->folders.size();
      waiting_.push_back(batch.get());
      inOrder_.push_back(std::move(batch));
      wake = awake_ == 0;
    }
    if (wake) workAvailable_.notify_one();
  }

  // The oldest batch in flight once it is examined: waits for it when `wait`, else
  // gives nothing while it is not done. Nothing when no batch is in flight.
  std::unique_ptr<Batch> takeOldest(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (inOrder_.empty()) return nullptr;
    if (wait) {
      documentDone_.wait(lock, [this] { return inOrder_.front()->examined; });
    } else if (!inOrder_.front()->examined) {
      return nullptr;
    }
    std::unique_ptr<Batch> oldest = std::move(inOrder_.front());
    inOrder_.pop_front();
    foldersInFlight_ -= oldest->folders.size();
    return oldest;
  }

  // Whether the batches in flight are at least `batches`, or hold at least `folders`
  // directories open.
  bool loaded(std::size_t batches, std::size_t folders) {
    std::lock_guard<std::mutex> lock(mutex_);
    return inOrder_.size() >= batches || foldersInFlight_ >= folders;
  }


 private:
  void work(std::unique_ptr<DocumentMatcher> matcher) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++awake_;
    }
    std::string path;
    for (;;) {
      Batch* batch;
      bool wakeAnother;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_ && waiting_.empty()) {
          --awake_;
          ++sleeping_;
          workAvailable_.wait(lock);
          --sleeping_;
          ++awake_;
        }
        if (stopping_) return;
        batch = waiting_.front();
        waiting_.pop_front();
        wakeAnother = !waiting_.empty() && sleeping_ > 0;
      }
      if (wakeAnother) workAvailable_.notify_one();
      for (Document& document : batch->documents) {
        // A failure (memory exhausted) is raised again where the walk takes the document
        // back, in walk order, as it would be with one thread.
        document.examine(*matcher, DocumentMatcher::Marker::kWhenMatched, format_, path,
                         batch->lines, batch->longLinkTexts);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch->examined = true;
      }
      documentDone_.notify_one();
    }
  }

  const LineFormat& format_;
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable documentDone_;
  std::deque<Batch*> waiting_;                    // not yet taken by a thread
  std::deque<std::unique_ptr<Batch>> inOrder_;    // every batch in flight, walk order
  bool stopping_ = false;
  std::size_t foldersInFlight_ = 0;  // directories held open by the batches in flight
  int awake_ = 0;     // threads started and not waiting for a batch
  int sleeping_ = 0;  // threads waiting for a batch
  std::vector<std::thread> threads_;
};

class Walk {
 public:
  Walk(const WordList& words, const ExtensionList& extensions, int extensionCount,
       const std::string& searchMode, int threads, platform::Output& out)
      : extensions_(extensions),
        extensionCount_(std::min<int>(extensionCount, static_cast<int>(extensions.size()))),
        matcher_(words, searchMode),
        out_(out),
        words_(words),
        searchMode_(searchMode) {
    if (threads > 1) threads_ = threads;
  }

  void run(const std::string& directory) {
    auto start = std::make_shared<platform::Directory>();
    if (!start->open(directory)) return;
    descentPath_.push_back(start->identity());
    try {
      auto entries = std::make_shared<std::vector<platform::DirectoryEntry>>();
      if (start->list(*entries)) {
        walk(directory, start, std::move(entries));
        lister_.reset();
      }
      if (pool_) {
        if (!batch_->documents.empty()) pool_->submit(std::move(batch_));
        while (!out_.closed()) {
          std::unique_ptr<Batch> batch = pool_->takeOldest(true);
          if (!batch) break;
          report(*batch);
        }
      }
    } catch (...) {
      flush();  // the lines found before the failure stay on the page
      throw;
    }
    flush();
    settleTarget();
  }

 private:
  void walk(const std::string& directory, const std::shared_ptr<platform::Directory>& listed,
            std::shared_ptr<const std::vector<platform::DirectoryEntry>> list) {
    const std::vector<platform::DirectoryEntry>& entries = *list;
    const std::size_t depth = levels_.size();
    levels_.push_back(ListingAhead::Level{listed, list, 0, directory.size()});
    // The folder that the directory's documents are handed out with: their names, made
    // before the first goes out. A directory is no document, whatever its name.
    std::vector<std::size_t> documentAt;     // entries that are documents
    std::vector<std::uint32_t> nameStarts;   // where their names begin in the folder's names
    std::string names;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const platform::DirectoryEntry& entry = entries[index];
      if (entry.isDirectory || !qualifies(entry.name)) continue;
      documentAt.push_back(index);
      nameStarts.push_back(static_cast<std::uint32_t>(names.size()));
      names += entry.name;
    }
    std::shared_ptr<const Folder> folder;
    if (!documentAt.empty()) folder = std::make_shared<const Folder>(listed, directory, std::move(names));
    std::size_t documents = 0;  // documents offered
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const platform::DirectoryEntry& entry = entries[index];
      levels_[depth].next = index + 1;
      if (out_.closed()) break;
      if (entersInto(entry, descentPath_)) {
        std::string path = directory + entry.name + "\\";
        if (lister_) {
          descend(lister_->next(), path);
        } else {
          descend(*listed, entry.name, path);
        }
      }
      if (documents < documentAt.size() && documentAt[documents] == index) {
        offer(folder, nameStarts[documents], entry);
        ++documents;
      }
    }
    levels_.pop_back();
  }

  void descend(const platform::Directory& parent, const std::string& name,
               const std::string& path) {
    descend(listDirectory(parent, name, path.size(), descentPath_), path);
  }

  void descend(const std::shared_ptr<const Listing>& listing, const std::string& path) {
    if (!listing) return;
    if (listing->failure) std::rethrow_exception(listing->failure);
    if (!listing->entered()) return;
    descentPath_.push_back(listing->directory->identity());
    walk(path, listing->directory,
         std::shared_ptr<const std::vector<platform::DirectoryEntry>>(listing, &listing->entries));
    descentPath_.pop_back();
  }

  // Whether the upper-case extension of `name` is one of the listed ones; compared in
  // place, since every entry of the tree comes through here.
  bool qualifies(const std::string& name) const {
    const std::size_t dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view()
                                 : std::string_view(name).substr(dot, kLongestExtension);
    for (int i = 0; i < extensionCount_; ++i) {
      const std::string& listed = extensions_[static_cast<std::size_t>(i)];
      if (listed.size() != extension.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < extension.size() && same; ++k) {
        const char c = extension[k];
        same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c) == listed[k];
      }
      if (same) return true;
    }
    return false;
  }

  void offer(const std::shared_ptr<const Folder>& folder, std::uint32_t nameStart,
             const platform::DirectoryEntry& entry) {
    const auto nameLength = static_cast<std::uint16_t>(entry.name.size());
    if (!pool_ && threads_ > 1 && ++offered_ > kDocumentsBeforeThreads) startThreads();
    if (!pool_) {
      Document document(folder.get(), nameStart, nameLength, entry.isPlainFile);
      lines_.clear();
      longLinkTexts_.clear();
      document.examine(matcher_, DocumentMatcher::Marker::kWhenMatched, format_, path_, lines_,
                       longLinkTexts_);
      std::size_t nextLong = 0;
      report(document, lines_, longLinkTexts_, nextLong);
      return;
    }
    batch_->documents.emplace_back(folder.get(), nameStart, nameLength, entry.isPlainFile);
    if (batch_->folders.empty() || batch_->folders.back() != folder) batch_->folders.push_back(folder);
    if (batch_->documents.size() < kBatchSize && batch_->folders.size() < openFolders_) return;
    pool_->submit(std::move(batch_));
    batch_ = newBatch();
    // Print what is ready, in walk order; wait when too much is in flight.
    bool full = pool_->loaded(batchesInFlight_, openFolders_);
    while (std::unique_ptr<Batch> done = pool_->takeOldest(full)) {
      report(*done);
      full = false;
    }
  }

  // The matcher threads, and the thread that lists directories ahead of the walk from
  // where it stands; a search over a small site ends before they would pay for
  // themselves. Without threads to be had, the walk goes on by itself.
  void startThreads() {
    const int threads = threads_;
    threads_ = 0;
    try {
      pool_ = std::make_unique<MatcherPool>(threads, words_, searchMode_, format_);
      batch_ = newBatch();
    } catch (const std::exception&) {
      pool_.reset();
      return;
    }
    try {
      lister_ = std::make_unique<ListingAhead>(levels_, descentPath_, listingThreads(threads));
    } catch (const std::exception&) {
      lister_.reset();
    }
  }

  static std::unique_ptr<Batch> newBatch() {
    auto batch = std::make_unique<Batch>();
    batch->documents.reserve(kBatchSize);
    return batch;
  }

  void report(Batch& batch) {
    std::size_t nextLong = 0;
    for (Document& document : batch.documents) {
      report(document, batch.lines, batch.longLinkTexts, nextLong);
    }
    // Batches in flight hold their result lines: as many are let out as hold about
    // kLinesInFlight bytes of them, judged by the batches so far.
    linesSeen_ += batch.lines.capacity();
    ++batchesSeen_;
    batchesInFlight_ = std::clamp<std::size_t>(kLinesInFlight * batchesSeen_ / std::max<std::size_t>(linesSeen_, 1),
                                               kFewestBatchesInFlight, kBatchesInFlight);
  }

  // Result lines go out a few at a time, in one write each, as soon as that many are
  // found (and the rest when the walk ends).
  void report(Document& document, const std::string& lines,
              const std::vector<std::shared_ptr<const LongLinkText>>& longLinkTexts,
              std::size_t& nextLong) {
    if (!report(document, lines, longLinkTexts, nextLong, pending_)) return;
    if (++pendingLines_ >= kLinesPerWrite || pending_.size() >= kBytesPerWrite) flush();
  }

  void setTarget(bool diagram) {
    searchSettings.currentTarget =
        diagram ? searchSettings.diagramTarget : searchSettings.nonDiagramTarget;
  }

  // The target follows the last document opened. Documents without a match are not
  // searched for the diagram marker, so the last of them, when it came after the last
  // match, is asked once more at the end.
  void settleTarget() {
    if (!lastUnmatched_) return;
    const Document& last = lastUnmatched_->document;
    last.spell(path_);
    const DocumentOutcome outcome = matcher_.examine(*last.folder->directory, last.name(),
                                                     last.plainFile, path_,
                                                     DocumentMatcher::Marker::kAlways);
    if (outcome.opened) setTarget(outcome.diagram);
    lastUnmatched_.reset();
  }

  void flush() {
    out_.write(pending_);
    pending_.clear();
    pendingLines_ = 0;
  }

  // The result line of one examined document (from `lines`), appended to `pending`, and
  // the settings it changes; true when there is a line. A very long link text is
  // written at once, after what `pending` holds.
  bool report(Document& document, const std::string& lines,
              const std::vector<std::shared_ptr<const LongLinkText>>& longLinkTexts,
              std::size_t& nextLong, std::string& pending) {
    // Its long link text, if it has one, is the next one of the batch.
    const LongLinkText* longLinkText =
        document.longLinkText ? longLinkTexts[nextLong++].get() : nullptr;
    if (document.failure && !document.lineFailed) std::rethrow_exception(document.failure);
    if (out_.closed() || !document.opened) return false;
    if (!document.diagramKnown) {
      lastUnmatched_.emplace(document.folder->shared_from_this(), document);
      return false;
    }
    lastUnmatched_.reset();
    setTarget(document.diagram);
    if (!document.matched) return false;
    if (document.failure) std::rethrow_exception(document.failure);
    pending.append(lines, document.lineStart, document.lineLength);
    if (longLinkText) {
      out_.write(pending);
      pending.clear();
      longLinkText->write(out_);
      pending += '\n';
    }
    ++searchSettings.hitCount;
    return true;
  }

  const ExtensionList& extensions_;
  int extensionCount_;
  DocumentMatcher matcher_;
  const LineFormat format_;
  platform::Output& out_;
  std::vector<platform::FileIdentity> descentPath_;
  const WordList& words_;
  const std::string searchMode_;
  int threads_ = 0;                // matcher threads still to start, when more than one
  std::size_t offered_ = 0;        // documents offered so far
  std::vector<ListingAhead::Level> levels_;  // the walk's way down, and where it is
  std::unique_ptr<MatcherPool> pool_;
  std::unique_ptr<ListingAhead> lister_;
  std::unique_ptr<Batch> batch_;  // documents not yet handed to the pool
  std::string pending_;           // result lines not yet written
  std::string path_;              // room for the path of a document the walk examines
  std::size_t pendingLines_ = 0;
  // The document opened after the last match, when it did not match.
  struct Unmatched {
    Unmatched(std::shared_ptr<const Folder> folder, const Document& document)
        : folder(std::move(folder)),
          document(this->folder.get(), document.nameStart, document.nameLength, document.plainFile) {}

    std::shared_ptr<const Folder> folder;  // keeps the document's folder
    Document document;
  };
  std::optional<Unmatched> lastUnmatched_;
  std::string lines_;                // the line of a document the walk examines itself
  std::vector<std::shared_ptr<const LongLinkText>> longLinkTexts_;  // and its long link text
  // Few until the first batches come back: a reader that leaves early (the page held
  // many lines) finds the walk with little read ahead.
  std::size_t batchesInFlight_ = kFewestBatchesInFlight;
  // Directories that the documents in flight may hold open: every document is opened in
  // the directory it was listed in, and a directory that cannot be opened for want of
  // descriptors would be missing from the page.
  const std::size_t openFolders_ = std::max<std::size_t>(platform::openDescriptorLimit() / 8, 1);
  std::size_t linesSeen_ = 0;        // bytes of result lines in the batches taken back
  std::size_t batchesSeen_ = 0;
};

}  // namespace

std::string extensionOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return name.substr(dot, kLongestExtension);
}

int searchThreads() {
  if (auto configured = platform::environmentVariable("SITESEARCH_THREADS")) {
    char* end = nullptr;
    long value = std::strtol(configured->c_str(), &end, 10);
    if (end != configured->c_str() && *end == '\0' && value >= 1) {
      return static_cast<int>(std::min<long>(value, 64));
    }
  }
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, kDefaultSearchThreads));
}

namespace {
bool leaveThreads = false;
}  // namespace

void leaveSearchThreadsToProcessExit() { leaveThreads = true; }

void walkDirectory(std::string directory, const WordList& words,
                   const ExtensionList& extensions, int extensionCount,
                   std::string searchMode, platform::Output& out) {
  if (leaveThreads) {
    // Never destroyed: its threads wait, parked, for the process to exit. Kept where
    // the process can still reach it, which is what it is: memory in use to the end.
    static std::vector<Walk*>& parked = *new std::vector<Walk*>();
    parked.push_back(new Walk(words, extensions, extensionCount, searchMode, searchThreads(), out));
    parked.back()->run(directory);
    return;
  }
  Walk walk(words, extensions, extensionCount, searchMode, searchThreads(), out);
  walk.run(directory);
}
