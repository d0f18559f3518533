#pragma once

// The decode floor of the picture benchmarks: what `djpeg -scale 1/N` does with a camera JPEG, the reduced
// decode alone with its rows thrown away. Every shrink of a photo builds on it, so a path's time over it is
// what the path adds. Measured in the same run as the path, at the path's concurrency: before and after it
// (decodeFloorSeconds), or beside it, at the same time, so that on a shared machine both meet the same load
// (DecodeFloorBeside).
#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <pthread.h>

namespace tarnovella::bench {

// One reduced decode: the largest power-of-two reduction that still covers `target` on both sides. From
// memory when `bytes` is given, else from `file` (read in 64 KiB pieces, as djpeg does).
inline bool reducedDecode(const QByteArray& bytes, const QString& file, QSize target) {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  FILE* in = nullptr;
  if (bytes.isEmpty()) {
    in = std::fopen(QFile::encodeName(file).constData(), "rb");
    if (!in) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    jpeg_stdio_src(&info, in);
  } else {
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
  }
  jpeg_read_header(&info, TRUE);
  unsigned denominator = 1;
  while (denominator < 8 && (info.image_width + denominator * 2 - 1) / (denominator * 2) >= unsigned(target.width()) &&
         (info.image_height + denominator * 2 - 1) / (denominator * 2) >= unsigned(target.height()))
    denominator *= 2;
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(size_t(info.output_width) * info.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (in) std::fclose(in);
  return true;
}

// Seconds for `count` reduced decodes, taken in turn from `photos` (memory) or `files`, `threads` at once;
// each thread first runs `threadStart` (to stand at the priority of the workers it is paired with).
inline double decodeFloorSeconds(const std::vector<QByteArray>& photos, const QStringList& files, int count,
                                 QSize target, int threads, void (*threadStart)() = nullptr) {
  const int distinct = photos.empty() ? int(files.size()) : int(photos.size());
  std::atomic<int> next = 0;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      if (threadStart) threadStart();
      for (int i = next++; i < count; i = next++)
        reducedDecode(photos.empty() ? QByteArray() : photos[size_t(i % distinct)],
                      photos.empty() ? files[i % distinct] : QString(), target);
    });
  for (std::thread& w : workers) w.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The floor taken beside a path while it runs: `threads` threads decode `photos` in turn (page n is photos[n %
// size], as the path's pages are served) from start() to stop(), each from one page to the next without a pause.
// The path and the floor then share the machine's cores at every moment, whatever else runs on it: a busy
// machine slows both alike, where a floor measured before and after a path meets other neighbours than the path.
// pages() is how many pages the floor decoded in that time, a decode cut by the start or the stop counted by its
// part within; the path's time over the floor's for the same pages is then pages() / the path's pages.
// The threads are made, and decode a page each, in the constructor: what the decoder keeps (its allocator's
// memory) is there before a path's peak memory is reset. They are named "decode floor".
class DecodeFloorBeside final {
 public:
  DecodeFloorBeside(const std::vector<QByteArray>& photos, QSize target, int threads)
      : photos_(photos), target_(target), spans_(size_t(std::max(1, threads))) {
    for (size_t t = 0; t < spans_.size(); ++t) threads_.emplace_back([this, t] { run(spans_[t]); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ == spans_.size(); });
  }
  ~DecodeFloorBeside() {
    stop();
    {
      std::lock_guard lock(mutex_);
      state_ = State::over;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void start() {
    {
      std::lock_guard lock(mutex_);
      for (size_t t = 0; t < spans_.size(); ++t) cpuAtStart_.push_back(threadCpuSeconds(threads_[t]));
      started_ = Clock::now();
      state_ = State::running;
    }
    changed_.notify_all();
  }
  // Waits for the decodes under way (their part after the stop is not counted).
  void stop() {
    std::unique_lock lock(mutex_);
    if (state_ != State::running) return;
    stopped_ = Clock::now();
    for (size_t t = 0; t < spans_.size(); ++t) cpuAtStop_.push_back(threadCpuSeconds(threads_[t]));
    state_ = State::stopped;
    changed_.notify_all();
    changed_.wait(lock, [this] { return idle_ == spans_.size(); });
  }

  double seconds() const { return std::chrono::duration<double>(stopped_ - started_).count(); }
  double pages() const {
    double pages = 0;
    for (const std::vector<Span>& spans : spans_)
      for (const Span& span : spans) {
        const auto from = std::max(span.from, started_), to = std::min(span.to, stopped_);
        if (to > from) pages += std::chrono::duration<double>(to - from) / (span.to - span.from);
      }
    return pages;
  }
  // The threads' processor time between the start and the stop.
  double cpuSeconds() const {
    double sum = 0;
    for (size_t t = 0; t < cpuAtStop_.size(); ++t) sum += cpuAtStop_[t] - cpuAtStart_[t];
    return sum;
  }
  int threads() const { return int(spans_.size()); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Span {
    Clock::time_point from, to;
  };
  enum class State { waiting, running, stopped, over };

  static double threadCpuSeconds(std::thread& thread) {
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  }

  void run(std::vector<Span>& spans) {
    pthread_setname_np(pthread_self(), "decode floor");
    reducedDecode(photos_[0], {}, target_);
    std::unique_lock lock(mutex_);
    ++ready_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ != State::waiting; });
    while (state_ == State::running) {
      const size_t page = next_++;
      lock.unlock();
      const Clock::time_point from = Clock::now();
      reducedDecode(photos_[page % photos_.size()], {}, target_);
      spans.push_back({from, Clock::now()});
      lock.lock();
    }
    ++idle_;
    changed_.notify_all();
  }

  const std::vector<QByteArray>& photos_;
  const QSize target_;
  std::vector<std::vector<Span>> spans_;  // per thread, each written by its thread only, read once all are idle
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::waiting;
  size_t ready_ = 0, idle_ = 0, next_ = 0;
  Clock::time_point started_, stopped_;
  std::vector<double> cpuAtStart_, cpuAtStop_;
};

}  // namespace tarnovella::bench
