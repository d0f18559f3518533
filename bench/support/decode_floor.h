#pragma once

// The decode floor of the picture benchmarks: what `djpeg -scale 1/N` does with a camera JPEG, the reduced
// decode alone with its rows thrown away. Every shrink of a photo builds on it, so a path's time over it is
// what the path adds. Measured in the same run as the path, at the path's concurrency, before and after it.
#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <jpeglib.h>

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

}  // namespace tarnovella::bench
