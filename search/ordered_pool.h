// Threads that process batches of work in any order while one thread hands them out
// and takes them back in the order it handed them out: the walk's matcher threads. It
// knows nothing of documents; a Worker is anything with `void process(Batch&)`, one
// per thread, and a batch carries a weight (what it holds open) that the producer
// limits through loaded().
#ifndef SITESEARCH_SEARCH_ORDERED_POOL_H_
#define SITESEARCH_SEARCH_ORDERED_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <typename Batch, typename Worker>
class OrderedPool {
 public:
  /// Starts one thread per worker. Throws when not even one thread can be started
  /// (the producer then does the work itself); with some threads the pool works.
  explicit OrderedPool(std::vector<std::unique_ptr<Worker>> workers) {
    try {
      for (std::unique_ptr<Worker>& worker : workers) {
        threads_.emplace_back(&OrderedPool::work, this, std::move(worker));
      }
    } catch (...) {
      if (threads_.empty()) throw;
    }
  }

  /// Stops the threads once each has finished the batch it is on.
  ~OrderedPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waking a sleeping thread costs the waker tens of microseconds (on a virtual machine
  // above all), and the producer is the thread everything waits for: it wakes one only
  // when none is awake, and a thread that takes a batch wakes another while more wait.
  void submit(std::unique_ptr<Batch> batch, std::size_t weight) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      weightInFlight_ += weight;
      inOrder_.push_back(InFlight{std::move(batch), weight, false});
      waiting_.push_back(&inOrder_.back());
      wake = awake_ == 0;
    }
    if (wake) workAvailable_.notify_one();
  }

  /// The oldest batch in flight once it is processed: waits for it when `wait`, else
  /// gives nothing while it is not done. Nothing when no batch is in flight.
  std::unique_ptr<Batch> takeOldest(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (inOrder_.empty()) return nullptr;
    if (wait) {
      documentDone_.wait(lock, [this] { return inOrder_.front().processed; });
    } else if (!inOrder_.front().processed) {
      return nullptr;
    }
    InFlight oldest = std::move(inOrder_.front());
    inOrder_.pop_front();
    weightInFlight_ -= oldest.weight;
    return std::move(oldest.batch);
  }

  /// Whether the batches in flight are at least `batches`, or weigh at least `weight`.
  bool loaded(std::size_t batches, std::size_t weight) {
    std::lock_guard<std::mutex> lock(mutex_);
    return inOrder_.size() >= batches || weightInFlight_ >= weight;
  }

 private:
  struct InFlight {
    std::unique_ptr<Batch> batch;
    std::size_t weight;
    bool processed;
  };

  void work(std::unique_ptr<Worker> worker) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++awake_;
    }
    for (;;) {
      InFlight* taken;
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
        taken = waiting_.front();
        waiting_.pop_front();
        wakeAnother = !waiting_.empty() && sleeping_ > 0;
      }
      if (wakeAnother) workAvailable_.notify_one();
      worker->process(*taken->batch);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        taken->processed = true;
      }
      documentDone_.notify_one();
    }
  }

  // Everything below but threads_ is guarded by mutex_. A batch in flight belongs to
  // the thread that took it from waiting_ until it is marked processed, then to the
  // producer; inOrder_ only grows at its back and shrinks at its front, so the
  // pointers in waiting_ stay valid.
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable documentDone_;
  std::deque<InFlight*> waiting_;  // not yet taken by a thread
  std::deque<InFlight> inOrder_;   // every batch in flight, in the order handed out
  bool stopping_ = false;
  std::size_t weightInFlight_ = 0;
  int awake_ = 0;     // threads started and not waiting for a batch
  int sleeping_ = 0;  // threads waiting for a batch
  std::vector<std::thread> threads_;  // the producer's alone
};

#endif  // SITESEARCH_SEARCH_ORDERED_POOL_H_
