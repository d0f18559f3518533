#include "core/services/jpeg_shrink.h"

#include "core/services/image_helper.h"

#include <QIODevice>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// jpeglib.h needs stdio.h before it.
#include <jerror.h>
#include <jpeglib.h>

namespace tarnovella::detail {
namespace {

// Weights in fixed point: 14 bits, so that a sum of products of bytes stays within 32 bits.
constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;
constexpr int kHalf = 1 << (kShift - 1);
// What a device is read in: the decoder asks for more as it goes.
constexpr size_t kInputPiece = 64 * 1024;
// The encoder's first buffer; a larger picture makes it grow, and the thread keeps the larger one.
constexpr unsigned long kFirstOutput = 1 << 20;

double weightAt(Resample resample, double distance) {
  const double x = std::abs(distance);
  if (resample == Resample::linear) return x < 1 ? 1 - x : 0;
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// One axis of the resampling: for every output position `taps` input positions (clamped to the picture)
// with their weights, which add up to exactly one.
struct Axis {
  int taps = 0;
  std::vector<int> left;   // the first tap, unclamped (a row is padded with its edge pixels)
  std::vector<int> index;  // every tap, clamped
  std::vector<int16_t> weight;

  void build(int in, int out, Resample resample) {
    const double ratio = double(out) / double(in);
    // The reduced decode leaves at most a halving to do, which interpolation does without skipping a pixel;
    // only a picture past the codec's 1/8 gets a kernel widened to cover every pixel it stands for.
    const double stretch = ratio < 0.5 ? 1 / ratio : 1;
    const double support = (resample == Resample::linear ? 1.0 : 2.0) * stretch;
    taps = std::max(1, int(std::ceil(support * 2)));
    left.resize(size_t(out));
    index.resize(size_t(out) * size_t(taps));
    weight.resize(size_t(out) * size_t(taps));
    std::vector<double> w(static_cast<size_t>(taps));
    for (int o = 0; o < out; ++o) {
      const double center = (o + 0.5) / ratio - 0.5;
      const int first = int(std::floor(center - support)) + 1;
      left[size_t(o)] = first;
      double sum = 0;
      for (int k = 0; k < taps; ++k) sum += w[size_t(k)] = weightAt(resample, (first + k - center) / stretch);
      if (sum == 0) sum = 1;
      int total = 0;
      int largest = 0;
      for (int k = 0; k < taps; ++k) {
        const size_t at = size_t(o) * size_t(taps) + size_t(k);
        weight[at] = int16_t(std::lround(w[size_t(k)] / sum * kOne));
        total += weight[at];
        if (std::abs(w[size_t(k)]) > std::abs(w[size_t(largest)])) largest = k;
        index[at] = std::clamp(first + k, 0, in - 1);
      }
      weight[size_t(o) * size_t(taps) + size_t(largest)] += int16_t(kOne - total);
    }
  }
};

// The worker thread's own rows and frame, reused picture after picture: a page or a photo costs no fresh
// memory once the thread has shrunk one of its size.
struct Scratch {
  std::vector<unsigned char> ring;         // the last rows of the reduced decode the vertical pass needs
  std::vector<int32_t> sums;               // the vertical pass of one row, before rounding
  std::vector<unsigned char> blended;      // one row after the vertical pass
  std::vector<unsigned char> frame;        // the output, upright, as the encoder takes it
  std::vector<JOCTET> input;               // a piece of a device
  std::vector<const unsigned char*> taps;  // the rows of one vertical step
  Axis horizontal;
  Axis vertical;
  unsigned char* encoded = nullptr;  // malloc'd: the encoder's memory destination may replace it
  unsigned long encodedCapacity = 0;

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(encoded); }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

bool grow(std::vector<unsigned char>& v, size_t size) {
  try {
    if (v.size() < size) v.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// --- the codec's hooks ---

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void failByJump(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// A damaged stream's warnings (data past its end, a broken marker) go unsaid: it decodes as far as it goes,
// as Qt's reader lets it.
void keepQuiet(j_common_ptr, int) {}

struct DeviceSource {
  jpeg_source_mgr pub;
  QIODevice* device;
  JOCTET* buffer;
  size_t capacity;
};

void startSource(j_decompress_ptr) {}
void endSource(j_decompress_ptr) {}

boolean fillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<DeviceSource*>(info->src);
  qint64 read = source->device->read(reinterpret_cast<char*>(source->buffer), qint64(source->capacity));
  if (read <= 0) {
    // Cut short: an end-of-picture marker lets the decoder finish with what it has.
    WARNMS(info, JWRN_JPEG_EOF);
    source->buffer[0] = JOCTET(0xFF);
    source->buffer[1] = JOCTET(JPEG_EOI);
    read = 2;
  }
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = size_t(read);
  return TRUE;
}

void skipSource(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<DeviceSource*>(info->src);
  if (count <= 0) return;
  while (size_t(count) > source->pub.bytes_in_buffer) {
    count -= long(source->pub.bytes_in_buffer);
    fillSource(info);
  }
  source->pub.next_input_byte += count;
  source->pub.bytes_in_buffer -= size_t(count);
}

// --- the two passes ---

// One row of the vertical pass: `taps` rows weighed into `out`.
// Plain loops over a row, written so that the compiler makes them vector code (the file is built for it); the
// two- and four-tap rows, every page's and photo's, weigh two rows' bytes at once in 16-bit pairs where SSE2 is
// there, to the same bytes.
inline int rounded(int sum) {
  const int v = (sum + kHalf) >> kShift;
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

#ifdef __SSE2__
// Two weights side by side in every 32-bit lane, for _mm_madd_epi16 over pixels of two rows interleaved.
inline __m128i pairOf(int16_t first, int16_t second) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16)));
}
// Of 16 bytes that interleave two rows (a0 b0 a1 b1 ...), the four sums a*wa + b*wb of one half.
inline __m128i weighPairs(__m128i interleaved, __m128i weights, int half) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = half ? _mm_unpackhi_epi8(interleaved, zero) : _mm_unpacklo_epi8(interleaved, zero);
  return _mm_madd_epi16(words, weights);
}
// Sixteen sums rounded and clamped to bytes, as rounded() does one.
inline __m128i roundedBytes(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
  const __m128i half = _mm_set1_epi32(kHalf);
  const auto shift = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, half), kShift); };
  return _mm_packus_epi16(_mm_packs_epi32(shift(s0), shift(s1)), _mm_packs_epi32(shift(s2), shift(s3)));
}
#endif

void blendRows(const unsigned char* const* rows, const int16_t* w, int taps, size_t n, Scratch& s,
               unsigned char* __restrict out) {
  if (taps == 2) {
    const unsigned char* __restrict a = rows[0];
    const unsigned char* __restrict b = rows[1];
    const int wa = w[0], wb = w[1];
    size_t i = 0;
#ifdef __SSE2__
    const __m128i ab = pairOf(w[0], w[1]);
    for (; i + 16 <= n; i += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), roundedBytes(weighPairs(lo, ab, 0), weighPairs(lo, ab, 1),
                                                                         weighPairs(hi, ab, 0), weighPairs(hi, ab, 1)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<unsigned char>(rounded(wa * a[i] + wb * b[i]));
    return;
  }
  if (taps == 4) {
    const unsigned char* __restrict a = rows[0];
    const unsigned char* __restrict b = rows[1];
    const unsigned char* __restrict c = rows[2];
    const unsigned char* __restrict d = rows[3];
    const int wa = w[0], wb = w[1], wc = w[2], wd = w[3];
    size_t i = 0;
#ifdef __SSE2__
    const __m128i ab = pairOf(w[0], w[1]), cd = pairOf(w[2], w[3]);
    for (; i + 16 <= n; i += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      const __m128i abLo = _mm_unpacklo_epi8(va, vb), abHi = _mm_unpackhi_epi8(va, vb);
      const __m128i cdLo = _mm_unpacklo_epi8(vc, vd), cdHi = _mm_unpackhi_epi8(vc, vd);
      const auto sum = [&](__m128i x, __m128i y, int half) {
        return _mm_add_epi32(weighPairs(x, ab, half), weighPairs(y, cd, half));
      };
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       roundedBytes(sum(abLo, cdLo, 0), sum(abLo, cdLo, 1), sum(abHi, cdHi, 0), sum(abHi, cdHi, 1)));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<unsigned char>(rounded(wa * a[i] + wb * b[i] + wc * c[i] + wd * d[i]));
    return;
  }
  int32_t* __restrict sums = s.sums.data();
  for (size_t i = 0; i < n; ++i) sums[i] = w[0] * rows[0][i];
  for (int k = 1; k < taps; ++k) {
    const unsigned char* __restrict row = rows[k];
    const int wk = w[k];
    for (size_t i = 0; i < n; ++i) sums[i] += wk * row[i];
  }
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rounded(sums[i]));
}

// One row of the horizontal pass, written pixel by pixel `step` bytes apart (the orientation's direction).
// `src` is padded on both sides with copies of its edge pixels, so the taps of a pixel lie side by side.
template <int C, int Taps>
void resampleRow(const unsigned char* src, const Axis& axis, int width, unsigned char* dst, ptrdiff_t step) {
  const int taps = Taps > 0 ? Taps : axis.taps;
  const int* left = axis.left.data();
  const int16_t* weight = axis.weight.data();
  for (int x = 0; x < width; ++x, dst += step, weight += taps) {
    const unsigned char* p = src + ptrdiff_t(left[x]) * C;
    if constexpr (C == 3) {
      int r = 0, g = 0, b = 0;
#pragma GCC unroll 4
      for (int k = 0; k < taps; ++k, p += 3) {
        const int w = weight[k];
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      dst[0] = static_cast<unsigned char>(rounded(r));
      dst[1] = static_cast<unsigned char>(rounded(g));
      dst[2] = static_cast<unsigned char>(rounded(b));
    } else {
      int v = 0;
      for (int k = 0; k < taps; ++k) v += weight[k] * p[k];
      dst[0] = static_cast<unsigned char>(rounded(v));
    }
  }
}

#ifdef __SSE2__
// The two-tap row of a colour picture (a linear shrink: every album page's) one pixel to a multiply-add, to the same
// bytes as resampleRow<3, 2>. It reads two bytes past a pixel's second tap, which nothing weighs: the rows it reads
// have that much room after their padding (kRowSlack).
void resampleRgbPairs(const unsigned char* src, const Axis& axis, int width, unsigned char* dst, ptrdiff_t step) {
  const int* left = axis.left.data();
  const int16_t* weight = axis.weight.data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kHalf);
  for (int x = 0; x < width; ++x, dst += step) {
    // r0 g0 b0 r1 g1 b1 as words, then paired channel by channel: r0 r1 g0 g1 b0 b1.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + ptrdiff_t(left[x]) * 3));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    const __m128i pairs = _mm_unpacklo_epi16(words, _mm_srli_si128(words, 6));
    int32_t weights;  // the pixel's two weights, the first in the low half
    std::memcpy(&weights, weight + ptrdiff_t(x) * 2, sizeof weights);
    const __m128i sums = _mm_madd_epi16(pairs, _mm_set1_epi32(weights));
    const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(sums, half), kShift);
    const auto rgb = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(shifted, zero), zero)));
    dst[0] = static_cast<unsigned char>(rgb);
    dst[1] = static_cast<unsigned char>(rgb >> 8);
    dst[2] = static_cast<unsigned char>(rgb >> 16);
  }
}
constexpr size_t kRowSlack = 8;
#else
constexpr size_t kRowSlack = 0;
#endif

std::atomic<bool> plainRows = false;

template <int C>
void placeRow(const unsigned char* src, const Axis* axis, int width, unsigned char* dst, ptrdiff_t step, bool plain) {
  if (!axis) {
    for (int x = 0; x < width; ++x, dst += step, src += C) std::memcpy(dst, src, C);
  } else if (axis->taps == 2) {
#ifdef __SSE2__
    if constexpr (C == 3) {
      if (!plain) return resampleRgbPairs(src, *axis, width, dst, step);
    }
#endif
    resampleRow<C, 2>(src, *axis, width, dst, step);
  } else if (axis->taps == 4) {
    resampleRow<C, 4>(src, *axis, width, dst, step);
  } else {
    resampleRow<C, 0>(src, *axis, width, dst, step);
  }
}

// Copies of a row's edge pixels into its padding, `pad` pixels a side.
void padRow(unsigned char* row, int width, int channels, int pad) {
  for (int i = 1; i <= pad; ++i) {
    std::memcpy(row - ptrdiff_t(i) * channels, row, size_t(channels));
    std::memcpy(row + ptrdiff_t(width - 1 + i) * channels, row + ptrdiff_t(width - 1) * channels, size_t(channels));
  }
}

// --- one picture ---

struct Job {
  // in
  const QByteArray* bytes = nullptr;
  QIODevice* device = nullptr;
  QSize stored;
  QImageIOHandler::Transformations transform;
  int quality = 0;
  Resample resample = Resample::linear;
  // the codec's state, here so that it outlives a jump
  jpeg_decompress_struct decoder{};
  jpeg_compress_struct encoder{};
  ErrorManager error{};
  DeviceSource source{};
  bool decoding = false;
  bool encoding = false;
  // out
  JpegShrink::Status status = JpegShrink::Status::notTaken;
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  unsigned char* encoded = nullptr;
  unsigned long encodedSize = 0;
};

// Everything that a jump of the codec may leave is in `job` or `s`, never in this frame.
void run(Job& job, Scratch& s) {
  if (setjmp(job.error.jump)) {
    if (job.decoding) jpeg_destroy_decompress(&job.decoder);
    if (job.encoding) jpeg_destroy_compress(&job.encoder);
    job.decoding = job.encoding = false;
    job.status = JpegShrink::Status::undecodable;
    return;
  }
  jpeg_decompress_struct& dec = job.decoder;
  dec.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = failByJump;
  job.error.pub.emit_message = keepQuiet;
  jpeg_create_decompress(&dec);
  job.decoding = true;
  // A forged header's buffers stop where a picture's decode allowance does.
  dec.mem->max_memory_to_use = long(ImageHelper::maxAllocationMb) * 1024L * 1024L;
  if (job.bytes && !job.bytes->isEmpty()) {
    jpeg_mem_src(&dec, reinterpret_cast<const unsigned char*>(job.bytes->constData()),
                 (unsigned long)job.bytes->size());
  } else {
    if (!grow(s.input, kInputPiece)) ERREXIT1(&dec, JERR_OUT_OF_MEMORY, 0);
    job.source.pub.init_source = startSource;
    job.source.pub.fill_input_buffer = fillSource;
    job.source.pub.skip_input_data = skipSource;
    job.source.pub.resync_to_restart = jpeg_resync_to_restart;
    job.source.pub.term_source = endSource;
    job.source.pub.bytes_in_buffer = 0;
    job.source.pub.next_input_byte = nullptr;
    job.source.device = job.device;
    job.source.buffer = s.input.data();
    job.source.capacity = s.input.size();
    dec.src = &job.source.pub;
  }
  jpeg_save_markers(&dec, JPEG_APP0 + 2, 0xFFFF);  // the colour profile
  jpeg_read_header(&dec, TRUE);
  if (dec.jpeg_color_space == JCS_CMYK || dec.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&dec);
    job.decoding = false;
    job.status = JpegShrink::Status::notTaken;
    return;
  }
  const bool gray = dec.num_components == 1;
  dec.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The largest reduction the codec makes itself that still covers the wanted size.
  const auto reduced = [&](unsigned side, unsigned divisor) { return (side + divisor - 1) / divisor; };
  unsigned divisor = 1;
  while (divisor < 8 && reduced(dec.image_width, divisor * 2) >= unsigned(job.stored.width()) &&
         reduced(dec.image_height, divisor * 2) >= unsigned(job.stored.height()))
    divisor *= 2;
  dec.scale_num = 1;
  dec.scale_denom = divisor;
  jpeg_read_icc_profile(&dec, &job.icc, &job.iccLength);
  jpeg_start_decompress(&dec);

  const int inWidth = int(dec.output_width);
  const int inHeight = int(dec.output_height);
  const int channels = dec.output_components;
  const int outWidth = job.stored.width();
  const int outHeight = job.stored.height();
  const size_t rowBytes = size_t(inWidth) * size_t(channels);
  const bool scaleX = inWidth != outWidth;
  const bool scaleY = inHeight != outHeight;
  if (scaleX) s.horizontal.build(inWidth, outWidth, job.resample);
  if (scaleY) s.vertical.build(inHeight, outHeight, job.resample);
  const int pad = scaleX ? s.horizontal.taps : 0;
  const size_t padBytes = size_t(pad) * size_t(channels);
  const size_t rowStride = rowBytes + 2 * padBytes;
  const int ringRows = scaleY ? s.vertical.taps : 1;
  const bool turned = job.transform.testFlag(QImageIOHandler::TransformationRotate90);
  const bool mirrored = job.transform.testFlag(QImageIOHandler::TransformationMirror);
  const bool flipped = job.transform.testFlag(QImageIOHandler::TransformationFlip);
  const int frameWidth = turned ? outHeight : outWidth;
  const int frameHeight = turned ? outWidth : outHeight;
  const ptrdiff_t frameStride = ptrdiff_t(frameWidth) * channels;
  bool room = grow(s.ring, rowStride * size_t(ringRows) + kRowSlack) && grow(s.blended, rowStride + kRowSlack) &&
              grow(s.frame, size_t(frameStride) * size_t(frameHeight));
  if (room && scaleY) {
    try {
      if (s.taps.size() < size_t(ringRows)) s.taps.resize(size_t(ringRows));
      if (ringRows != 2 && ringRows != 4 && s.sums.size() < rowBytes) s.sums.resize(rowBytes);
    } catch (const std::bad_alloc&) {
      room = false;
    }
  }
  if (!room) ERREXIT1(&dec, JERR_OUT_OF_MEMORY, 0);

  const bool plain = plainRows.load(std::memory_order_relaxed);
  int lastRead = -1;
  const auto readUpTo = [&](int row) {
    while (lastRead < row) {
      JSAMPROW target = s.ring.data() + size_t((lastRead + 1) % ringRows) * rowStride + padBytes;
      if (jpeg_read_scanlines(&dec, &target, 1) != 1) ERREXIT(&dec, JERR_INPUT_EOF);
      ++lastRead;
    }
  };
  for (int y = 0; y < outHeight; ++y) {
    unsigned char* source;
    if (scaleY) {
      const int taps = s.vertical.taps;
      const int* index = s.vertical.index.data() + size_t(y) * size_t(taps);
      readUpTo(index[taps - 1]);
      for (int k = 0; k < taps; ++k)
        s.taps[size_t(k)] = s.ring.data() + size_t(index[k] % ringRows) * rowStride + padBytes;
      blendRows(s.taps.data(), s.vertical.weight.data() + size_t(y) * size_t(taps), taps, rowBytes, s,
                s.blended.data() + padBytes);
      source = s.blended.data() + padBytes;
    } else {
      readUpTo(y);
      source = s.ring.data() + padBytes;
    }
    if (pad) padRow(source, inWidth, channels, pad);
    // Where this row's first pixel goes once the picture is mirrored, flipped and turned (in that order, as
    // Qt turns a picture by its orientation tag), and how far apart its pixels land.
    const int row = flipped ? outHeight - 1 - y : y;
    const int first = mirrored ? outWidth - 1 : 0;
    unsigned char* dst;
    ptrdiff_t step;
    if (turned) {
      dst = s.frame.data() + ptrdiff_t(first) * frameStride + ptrdiff_t(outHeight - 1 - row) * channels;
      step = mirrored ? -frameStride : frameStride;
    } else {
      dst = s.frame.data() + ptrdiff_t(row) * frameStride + ptrdiff_t(first) * channels;
      step = mirrored ? -channels : channels;
    }
    const Axis* axis = scaleX ? &s.horizontal : nullptr;
    if (channels == 1)
      placeRow<1>(source, axis, outWidth, dst, step, plain);
    else
      placeRow<3>(source, axis, outWidth, dst, step, plain);
  }
  // What the codec read of the density goes to the copy, as Qt's reader and writer carry it.
  const UINT8 densityUnit = dec.density_unit;
  const UINT16 densityX = dec.X_density;
  const UINT16 densityY = dec.Y_density;
  // The rows below the last one needed are left undecoded.
  jpeg_destroy_decompress(&dec);
  job.decoding = false;

  jpeg_compress_struct& enc = job.encoder;
  enc.err = &job.error.pub;
  jpeg_create_compress(&enc);
  job.encoding = true;
  if (!s.encoded) {
    s.encoded = static_cast<unsigned char*>(std::malloc(kFirstOutput));
    s.encodedCapacity = s.encoded ? kFirstOutput : 0;
  }
  job.encoded = s.encoded;
  job.encodedSize = s.encodedCapacity;
  jpeg_mem_dest(&enc, &job.encoded, &job.encodedSize);
  enc.image_width = JDIMENSION(frameWidth);
  enc.image_height = JDIMENSION(frameHeight);
  enc.input_components = channels;
  enc.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&enc);
  if (densityUnit == 1 || densityUnit == 2) {
    enc.density_unit = densityUnit;
    enc.X_density = densityX;
    enc.Y_density = densityY;
  } else {
    enc.density_unit = 1;  // 72 dots per inch, as Qt writes a picture without one
    enc.X_density = 72;
    enc.Y_density = 72;
  }
  jpeg_set_quality(&enc, job.quality, TRUE);
  jpeg_start_compress(&enc, TRUE);
  if (job.icc) jpeg_write_icc_profile(&enc, job.icc, job.iccLength);
  JSAMPROW lines[16];
  while (enc.next_scanline < enc.image_height) {
    const JDIMENSION count = std::min<JDIMENSION>(16, enc.image_height - enc.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) lines[i] = s.frame.data() + ptrdiff_t(enc.next_scanline + i) * frameStride;
    jpeg_write_scanlines(&enc, lines, count);
  }
  jpeg_finish_compress(&enc);
  jpeg_destroy_compress(&enc);
  job.encoding = false;
  job.status = JpegShrink::Status::encoded;
}

}  // namespace

void usePlainRows(bool plain) { plainRows.store(plain, std::memory_order_relaxed); }

JpegShrink shrinkJpeg(const QByteArray& bytes, QIODevice* device, QSize stored,
                      QImageIOHandler::Transformations transform, int quality, Resample resample) {
  JpegShrink result;
  if (!stored.isValid() || stored.isEmpty()) return result;
  if (bytes.isEmpty() && (!device || device->isSequential() || !device->seek(0))) return result;
  Scratch& s = scratch();
  Job job;
  job.bytes = &bytes;
  job.device = device;
  job.stored = stored;
  job.transform = transform;
  job.quality = quality;
  job.resample = resample;
  run(job, s);
  std::free(job.icc);
  result.status = job.status;
  if (job.status == JpegShrink::Status::undecodable) {
    result.error = QString::fromLatin1(job.error.message);
    // The encoder's memory destination frees what it grew only at its end.
    if (job.encoded && job.encoded != s.encoded) std::free(job.encoded);
  } else if (job.status == JpegShrink::Status::encoded) {
    result.bytes = QByteArray(reinterpret_cast<const char*>(job.encoded), qsizetype(job.encodedSize));
    if (job.encoded != s.encoded) {
      // The encoder outgrew the thread's buffer: the larger one it made is kept for the next picture.
      std::free(s.encoded);
      s.encoded = job.encoded;
      s.encodedCapacity = job.encodedSize;
    }
  }
  return result;
}

}  // namespace tarnovella::detail
