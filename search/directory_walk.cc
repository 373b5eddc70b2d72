#include "search/directory_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/document_matcher.h"
#include "search/listing_ahead.h"
#include "search/ordered_pool.h"
#include "search/walk_rules.h"

namespace {

// Documents go to the matcher threads in batches, so that handing them over costs little
// beside examining them; a limited number of batches is in flight at a time. The walk
// takes them back in order, so a slow batch (large documents) holds up the ones after it
// until it is done: with 16 in flight the threads ran out of work behind it, with 48
// they did not (64 were no faster and held more memory).
constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kBatchesInFlight = 48;
// Batches in flight hold their results too, and memory must not grow with the size of
// the site: with many matches, fewer batches are let out, down to kFewestBatchesInFlight.
constexpr std::size_t kResultBytesInFlight = 128 * 1024;
constexpr std::size_t kFewestBatchesInFlight = 16;

// The walk examines this many documents itself before it starts its threads.
constexpr std::size_t kDocumentsBeforeThreads = 64;

// Threads that list directories ahead of the walk, for a number of matcher threads: with
// six, one thread sometimes let the walk wait for a listing and a second one did not;
// a third did not help.
int listingThreads(int matcherThreads) { return std::clamp(matcherThreads / 3, 1, 2); }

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

// The results of a batch's matches, in document order: their texts side by side in one
// string, so that a batch allocates little however many of its documents match. What
// a thread allocates, it frees.
struct ResultStore {
  struct Held {
    // The path as the walk spelled it; the result's own path is what follows rootLength.
    std::uint32_t pathStart, pathLength, rootLength;
    std::uint32_t titleStart, titleLength;
    std::uint32_t descriptionStart, descriptionLength;
    bool hasDescription;
    bool decodedText;
    std::shared_ptr<const LongText> longTitle, longDescription;
    // Visible-text mode: the excerpt in `text`, its highlights and the term counts in
    // their own arrays.
    std::uint32_t excerptStart, excerptLength;
    std::uint32_t highlightStart, highlightCount;
    std::uint32_t occurrenceStart, occurrenceCount;
    std::uint64_t bodyWords;
  };

  // What the documents examined tell about the terms (visible-text mode): added up over
  // every opened document, matching or not.
  struct TermStats {
    std::uint64_t documents = 0;
    std::uint64_t documentsRead = 0;  // whose body length is known
    std::uint64_t bodyWords = 0;
    std::vector<std::uint64_t> frequency;

    void count(const TextFindings& findings) {
      ++documents;
      if (findings.read) {
        ++documentsRead;
        bodyWords += findings.bodyWords;
      }
      if (frequency.size() < findings.holds.size()) frequency.resize(findings.holds.size());
      for (std::size_t t = 0; t < findings.holds.size(); ++t) frequency[t] += findings.holds[t];
    }
    void add(const TermStats& other) {
      documents += other.documents;
      documentsRead += other.documentsRead;
      bodyWords += other.bodyWords;
      if (frequency.size() < other.frequency.size()) frequency.resize(other.frequency.size());
      for (std::size_t t = 0; t < other.frequency.size(); ++t) frequency[t] += other.frequency[t];
    }
  };

  // Keeps what a matching document's result is made of; throws std::out_of_range when
  // the path is shorter than rootLength.
  std::uint32_t add(const std::string& path, std::size_t rootLength, DocumentOutcome& outcome) {
    if (rootLength > path.size()) throw std::out_of_range("root longer than the path");
    const std::size_t start = text.size();
    try {
      Held held{};
      held.pathStart = static_cast<std::uint32_t>(text.size());
      text += path;
      held.pathLength = static_cast<std::uint32_t>(path.size());
      held.rootLength = static_cast<std::uint32_t>(rootLength);
      held.titleStart = static_cast<std::uint32_t>(text.size());
      text += outcome.title;
      held.titleLength = static_cast<std::uint32_t>(outcome.title.size());
      held.descriptionStart = static_cast<std::uint32_t>(text.size());
      text += outcome.description;
      held.descriptionLength = static_cast<std::uint32_t>(outcome.description.size());
      held.hasDescription = outcome.hasDescription;
      held.decodedText = outcome.decodedText;
      static const TextFindings kNoFindings;
      const TextFindings& findings = outcome.text ? *outcome.text : kNoFindings;
      held.excerptStart = static_cast<std::uint32_t>(text.size());
      text += findings.excerpt;
      held.excerptLength = static_cast<std::uint32_t>(findings.excerpt.size());
      held.highlightStart = static_cast<std::uint32_t>(highlights.size());
      highlights.insert(highlights.end(), findings.highlights.begin(), findings.highlights.end());
      held.highlightCount = static_cast<std::uint32_t>(findings.highlights.size());
      held.occurrenceStart = static_cast<std::uint32_t>(occurrences.size());
      occurrences.insert(occurrences.end(), findings.occurrences.begin(), findings.occurrences.end());
      held.occurrenceCount = static_cast<std::uint32_t>(findings.occurrences.size());
      held.bodyWords = findings.bodyWords;
      held.longTitle = std::move(outcome.longTitle);
      held.longDescription = std::move(outcome.longDescription);
      results.push_back(std::move(held));
    } catch (...) {
      text.resize(start);
      if (!results.empty()) {
        highlights.resize(results.back().highlightStart + results.back().highlightCount);
        occurrences.resize(results.back().occurrenceStart + results.back().occurrenceCount);
      } else {
        highlights.clear();
        occurrences.clear();
      }
      throw;
    }
    return static_cast<std::uint32_t>(results.size() - 1);
  }

  SearchResult result(std::uint32_t index, bool isDiagram) const {
    const Held& held = results[index];
    const std::string_view all(text);
    SearchResult result;
    result.walkPath = all.substr(held.pathStart, held.pathLength);
    shownPath.assign(result.walkPath.substr(held.rootLength));
    std::replace(shownPath.begin(), shownPath.end(), '\\', '/');
    result.path = shownPath;
    result.title = all.substr(held.titleStart, held.titleLength);
    result.longTitle = held.longTitle.get();
    result.hasDescription = held.hasDescription;
    result.description = all.substr(held.descriptionStart, held.descriptionLength);
    result.longDescription = held.longDescription.get();
    result.diagram = isDiagram;
    result.decodedText = held.decodedText;
    result.excerpt = all.substr(held.excerptStart, held.excerptLength);
    const auto highlightsFrom = highlights.begin() + held.highlightStart;
    shownHighlights.assign(highlightsFrom, highlightsFrom + held.highlightCount);
    const auto occurrencesFrom = occurrences.begin() + held.occurrenceStart;
    shownOccurrences.assign(occurrencesFrom, occurrencesFrom + held.occurrenceCount);
    result.highlights = &shownHighlights;
    result.occurrences = &shownOccurrences;
    result.bodyWords = held.bodyWords;
    return result;
  }

  void clear() {
    text.clear();
    results.clear();
    highlights.clear();
    occurrences.clear();
    stats = TermStats{};
  }

  std::string text;
  std::vector<Held> results;
  std::vector<ExcerptHighlight> highlights;
  std::vector<TermOccurrences> occurrences;
  TermStats stats;
  // The arrays of the result being delivered: one result is delivered at a time.
  mutable std::string shownPath;
  mutable std::vector<ExcerptHighlight> shownHighlights;
  mutable std::vector<TermOccurrences> shownOccurrences;
};

std::size_t countPositiveTerms(const std::vector<QueryTerm>& terms) {
  return static_cast<std::size_t>(std::count_if(terms.begin(), terms.end(),
                                                [](const QueryTerm& term) { return !term.excluded; }));
}

// One document offered to the matcher. Whoever examines it (a matcher thread, or the
// walk itself) builds its path and, for a match, keeps its result, so that the walk,
// which every thread waits for, only lists, hands out and delivers. Kept small:
// thousands are in flight at once.
struct Document {
  Document(const Folder* folder, std::uint32_t nameStart, std::uint16_t nameLength, bool plainFile)
      : folder(folder), nameStart(nameStart), nameLength(nameLength), plainFile(plainFile) {}

  const Folder* folder;     // where it was listed; its batch (or the walk) holds it
  std::uint32_t nameStart;  // its name in the folder's names
  std::uint32_t result = 0;  // for a match: its result in the batch's store
  std::uint16_t nameLength;
  bool plainFile : 1;              // listed as a plain file
  bool opened : 1 = false;         // as in DocumentOutcome
  bool diagram : 1 = false;
  bool diagramKnown : 1 = true;
  bool matched : 1 = false;
  bool resultFailed : 1 = false;   // the failure came when its result was kept
  bool timedOut : 1 = false;       // left unread at the deadline
  std::exception_ptr failure;      // examining it, or keeping its result, failed

  std::string_view name() const { return std::string_view(folder->names).substr(nameStart, nameLength); }

  /// Its full path, in `path`.
  void spell(std::string& path) const {
    path.assign(folder->path);
    path += name();
  }

  // The matcher's outcome, made where it is returned (not moved: every document makes
  // one); a failure is kept, with an empty outcome.
  DocumentOutcome examineCatching(DocumentMatcher& matcher, std::string& path) {
    try {
      spell(path);
      return matcher.examine(*folder->directory, name(), plainFile, path,
                             DocumentMatcher::Marker::kWhenMatched);
    } catch (...) {
      failure = std::current_exception();
      return DocumentOutcome{};
    }
  }

  /// Examines the document, with `path` as room for its path, and keeps its result in
  /// `store`. A failure is kept for the walk to raise in walk order.
  void examine(DocumentMatcher& matcher, std::size_t rootLength, std::string& path,
               ResultStore& store) {
    DocumentOutcome outcome = examineCatching(matcher, path);
    if (failure) return;
    opened = outcome.opened;
    timedOut = outcome.timedOut;
    if (opened && outcome.text) store.stats.count(*outcome.text);
    diagram = outcome.diagram;
    diagramKnown = outcome.diagramKnown;
    matched = outcome.matched;
    if (!matched) return;
    try {
      result = store.add(path, rootLength, outcome);
    } catch (...) {
      failure = std::current_exception();
      resultFailed = true;
    }
  }
};

struct Batch {
  std::vector<Document> documents;
  std::vector<std::shared_ptr<const Folder>> folders;  // where its documents were listed
  ResultStore store;  // the results of its matches
};

// A matcher as the options ask: with their deadline and robots rule.
void configure(DocumentMatcher& matcher, const SearchOptions& options) {
  if (options.deadline) matcher.setDeadline(*options.deadline);
  if (options.honourRobots) matcher.honourRobots();
}

// A matcher thread's own state: its matcher and room for a path.
class MatcherWorker {
 public:
  explicit MatcherWorker(const SearchOptions& options)
      : matcher_(options), rootLength_(options.rootLength) {
    configure(matcher_, options);
  }

  void process(Batch& batch) {
    for (Document& document : batch.documents) {
      // A failure (memory exhausted) is raised again where the walk takes the document
      // back, in walk order, as it would be with one thread.
      document.examine(matcher_, rootLength_, path_, batch.store);
    }
  }

 private:
  DocumentMatcher matcher_;
  std::size_t rootLength_;
  std::string path_;
};

using MatcherPool = OrderedPool<Batch, MatcherWorker>;

class Walk {
 public:
  Walk(const SearchOptions& options, ResultSink& sink)
      : options_(options),
        rules_(options),
        matcher_(options),
        sink_(sink) {
    if (options.threads > 1) {
      threads_ = options.threads;
      platform::watchReadWaits();  // the listing threads ask for documents ahead while reads wait
    }
    configure(matcher_, options);
  }

  SearchSummary run() {
    const std::string& directory = options_.startDirectory;
    if (!rules_.searchesStart()) return summary_;
    auto start = std::make_shared<platform::Directory>();
    if (!start->open(directory)) return summary_;
    descentPath_.push_back(start->identity());
    auto entries = std::make_shared<std::vector<platform::DirectoryEntry>>();
    if (start->list(*entries) && rules_.searchesFolder(*entries)) {
      walk(directory, start, std::move(entries));
      lister_.reset();
    }
    if (pool_) {
      if (!batch_->documents.empty() && !stopped()) submit();
      // At the deadline, what is examined by then is delivered, nothing waited for.
      while (!sink_.closed()) {
        std::unique_ptr<Batch> batch = pool_->takeOldest(!stopped());
        if (!batch) break;
        deliver(*batch);
      }
    }
    if (stopped()) {
      summary_.incomplete = true;
    } else {
      settleTarget();
    }
    if (options_.visibleText) {
      summary_.documentsSearched = stats_.documents;
      summary_.documentFrequency = stats_.frequency;
      summary_.documentFrequency.resize(countPositiveTerms(options_.terms));
      if (stats_.documentsRead > 0) {
        summary_.averageBodyWords = static_cast<double>(stats_.bodyWords) / static_cast<double>(stats_.documentsRead);
      }
    }
    return summary_;
  }

 private:
  void walk(const std::string& directory, const std::shared_ptr<platform::Directory>& listed,
            std::shared_ptr<const std::vector<platform::DirectoryEntry>> list) {
    const std::vector<platform::DirectoryEntry>& entries = *list;
    const std::size_t depth = levels_.size();
    levels_.push_back(ListingAhead::Level{listed, list, 0, directory.size()});
    // The folder that the directory's documents are handed out with: their names, made
    // before the first goes out.
    std::vector<std::size_t> documentAt;     // entries that are documents
    std::vector<std::uint32_t> nameStarts;   // where their names begin in the folder's names
    std::string names;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const platform::DirectoryEntry& entry = entries[index];
      if (!rules_.offers(entry, directory)) continue;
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
      if (sink_.closed() || stopped()) break;
      if (rules_.entersInto(entry, directory, descentPath_)) {
        std::string path = directory + entry.name + "\\";
        descend(*listed, entry.name, path);
      }
      if (documents < documentAt.size() && documentAt[documents] == index) {
        offer(folder, nameStarts[documents], entry);
        ++documents;
      }
    }
    levels_.pop_back();
  }

  // Goes down into the subdirectory `name` of `parent`, listed ahead when a listing
  // thread runs. A listing that is not of this directory means that the listing
  // threads lost step with the walk: the walk then lists every directory itself.
  void descend(const platform::Directory& parent, const std::string& name,
               const std::string& path) {
    std::shared_ptr<const Listing> listing;
    if (lister_) {
      listing = lister_->next();
      if (!listing || !listing->isOf(name, path.size())) {
        lister_.reset();
        listing.reset();
      }
    }
    if (!listing) listing = listDirectory(parent, name, path.size(), descentPath_, rules_);
    if (listing->failure) std::rethrow_exception(listing->failure);
    if (!listing->entered()) return;
    descentPath_.push_back(listing->directory->identity());
    walk(path, listing->directory,
         std::shared_ptr<const std::vector<platform::DirectoryEntry>>(listing, &listing->entries));
    descentPath_.pop_back();
  }

  void offer(const std::shared_ptr<const Folder>& folder, std::uint32_t nameStart,
             const platform::DirectoryEntry& entry) {
    const auto nameLength = static_cast<std::uint16_t>(entry.name.size());
    if (!pool_ && threads_ > 1 && ++offered_ > kDocumentsBeforeThreads) startThreads(folder->path);
    if (!pool_) {
      Document document(folder.get(), nameStart, nameLength, entry.isPlainFile);
      store_.clear();
      document.examine(matcher_, options_.rootLength, path_, store_);
      deliver(document, store_);
      stats_.add(store_.stats);
      return;
    }
    batch_->documents.emplace_back(folder.get(), nameStart, nameLength, entry.isPlainFile);
    if (batch_->folders.empty() || batch_->folders.back() != folder) batch_->folders.push_back(folder);
    if (batch_->documents.size() < kBatchSize && batch_->folders.size() < openFolders_) return;
    submit();
    // Deliver what is ready, in walk order; wait when too much is in flight.
    bool full = pool_->loaded(batchesInFlight_, openFolders_);
    while (std::unique_ptr<Batch> done = pool_->takeOldest(full)) {
      deliver(*done);
      full = false;
    }
  }

  // Whether the deadline has come; once it has, the walk lists and delivers no more.
  bool stopped() {
    if (!stopped_ && options_.deadline && std::chrono::steady_clock::now() >= *options_.deadline) {
      stopped_ = true;
    }
    return stopped_;
  }

  void submit() {
    const std::size_t folders = batch_->folders.size();
    pool_->submit(std::move(batch_), folders);
    batch_ = newBatch();
  }

  // The matcher threads, and the threads that list directories ahead of the walk from
  // where it stands; a search over a small site ends before they would pay for
  // themselves. Without threads to be had, the walk goes on by itself. `walkPath` is
  // the path of the directory the walk is in.
  void startThreads(const std::string& walkPath) {
    const int threads = threads_;
    threads_ = 0;
    try {
      std::vector<std::unique_ptr<MatcherWorker>> workers;
      for (int i = 0; i < threads; ++i) workers.push_back(std::make_unique<MatcherWorker>(options_));
      pool_ = std::make_unique<MatcherPool>(std::move(workers));
      batch_ = newBatch();
    } catch (const std::exception&) {
      pool_.reset();
      return;
    }
    try {
      lister_ = std::make_unique<ListingAhead>(levels_, descentPath_, walkPath, rules_,
                                               listingThreads(threads));
    } catch (const std::exception&) {
      lister_.reset();
    }
  }

  static std::unique_ptr<Batch> newBatch() {
    auto batch = std::make_unique<Batch>();
    batch->documents.reserve(kBatchSize);
    return batch;
  }

  void deliver(Batch& batch) {
    for (Document& document : batch.documents) deliver(document, batch.store);
    stats_.add(batch.store.stats);
    // Batches in flight hold their results: as many are let out as hold about
    // kResultBytesInFlight bytes of them, judged by the batches so far.
    resultBytesSeen_ += batch.store.text.capacity();
    ++batchesSeen_;
    batchesInFlight_ = std::clamp<std::size_t>(
        kResultBytesInFlight * batchesSeen_ / std::max<std::size_t>(resultBytesSeen_, 1),
        kFewestBatchesInFlight, kBatchesInFlight);
  }

  // The result of one examined document, when it has one, goes to the sink; the
  // document's target is noted as the last one opened.
  void deliver(Document& document, const ResultStore& store) {
    if (document.failure && !document.resultFailed) std::rethrow_exception(document.failure);
    if (document.timedOut) stopped_ = true;
    if (sink_.closed() || stopped_ || !document.opened) return;
    if (!document.diagramKnown) {
      lastUnmatched_.emplace(document.folder->shared_from_this(), document);
      return;
    }
    lastUnmatched_.reset();
    summary_.lastOpenedDiagram = bool{document.diagram};
    if (!document.matched) return;
    if (document.failure) std::rethrow_exception(document.failure);
    sink_.accept(store.result(document.result, bool{document.diagram}));
    ++summary_.hits;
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
    if (outcome.opened) summary_.lastOpenedDiagram = outcome.diagram;
    lastUnmatched_.reset();
  }

  const SearchOptions& options_;
  const WalkRules rules_;
  DocumentMatcher matcher_;
  ResultSink& sink_;
  SearchSummary summary_;
  ResultStore::TermStats stats_;  // visible-text mode: over the documents delivered
  std::vector<platform::FileIdentity> descentPath_;
  int threads_ = 0;                // matcher threads still to start, when more than one
  std::size_t offered_ = 0;        // documents offered so far
  bool stopped_ = false;           // the deadline has come
  std::vector<ListingAhead::Level> levels_;  // the walk's way down, and where it is
  std::unique_ptr<MatcherPool> pool_;
  std::unique_ptr<ListingAhead> lister_;
  std::unique_ptr<Batch> batch_;  // documents not yet handed to the pool
  std::string path_;              // room for the path of a document the walk examines
  ResultStore store_;             // the result of a document the walk examines itself
  // The document opened after the last match, when it did not match.
  struct Unmatched {
    Unmatched(std::shared_ptr<const Folder> folder, const Document& document)
        : folder(std::move(folder)),
          document(this->folder.get(), document.nameStart, document.nameLength, document.plainFile) {}

    std::shared_ptr<const Folder> folder;  // keeps the document's folder
    Document document;
  };
  std::optional<Unmatched> lastUnmatched_;
  // Few until the first batches come back: a reader that leaves early (the page held
  // many lines) finds the walk with little read ahead.
  std::size_t batchesInFlight_ = kFewestBatchesInFlight;
  // Directories that the documents in flight may hold open: every document is opened in
  // the directory it was listed in, and a directory that cannot be opened for want of
  // descriptors would be missing from the page.
  const std::size_t openFolders_ = std::max<std::size_t>(platform::openDescriptorLimit() / 8, 1);
  std::size_t resultBytesSeen_ = 0;  // bytes of results in the batches taken back
  std::size_t batchesSeen_ = 0;
};

}  // namespace

SearchSummary walkDirectory(const SearchOptions& options, ResultSink& sink) {
  if (options.leaveThreadsToProcessExit) {
    // Never destroyed: its threads wait, parked, for the process to exit. Kept where
    // the process can still reach it, which is what it is: memory in use to the end.
    static std::vector<Walk*>& parked = *new std::vector<Walk*>();
    parked.push_back(new Walk(options, sink));
    return parked.back()->run();
  }
  Walk walk(options, sink);
  return walk.run();
}
