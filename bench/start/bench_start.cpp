// bench_start: from the program's start (just before its exec) to the first frame it shows on the X display in
// DISPLAY, beside a plain Qt Widgets window built in this tree (bench_plain_window, the anchor), runs taken in
// turn: plain, the program with a fresh home (the sign-in page), and with --home DIR the program on that home
// (a signed-in studio: the home page). For each it prints when the window was mapped, when its first frame was
// drawn (the first picture in the window) and when the page was there (the first picture that is not one plain
// colour: an empty window counts as shown but not as the page), as medians over --runs (5) with their spread,
// and each time's ratio to the plain window's first frame, pair by pair.
//
// The display must show no other window. The window's pixels are read every 2 ms along its middle row and middle column
// (xcb GetImage), so the reading costs the programs little.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "support/program_run.h"

using namespace tarnovella;

namespace {

struct StartTimes {
  double mappedMs = 0;
  double shownMs = 0;  // the first picture in the window
  double pageMs = 0;   // the first picture that is not one plain colour
};

class Display final {
 public:
  Display() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    const char* name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (atom) pidAtom_ = atom->atom;
    free(atom);
    xcb_flush(connection_);
  }
  ~Display() { xcb_disconnect(connection_); }
  bool ok() const { return !xcb_connection_has_error(connection_) && pidAtom_ != 0; }
  // Windows shown on the display already: a window's pixels are read from the screen, so one over the
  // program's would be read as its picture.
  int shownWindows() {
    int shown = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t* attributes =
          xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) ++shown;
      free(attributes);
    }
    free(tree);
    return shown;
  }

  // Waits for `pid`'s top-level window, then for its first picture and its page; none after 30 s.
  std::optional<StartTimes> watch(bench::ProgramRun& run, const QString& keepFrame = {}) {
    StartTimes times;
    const qint64 started = run.startedNs();
    auto sinceStart = [started] { return double(bench::monotonicNowNs() - started) / 1e6; };
    xcb_window_t window = 0;
    while (!window) {
      if (sinceStart() > 30000 || !run.running()) return std::nullopt;
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (pidOf(map->window) == run.pid()) {
          window = map->window;
          times.mappedMs = sinceStart();
        }
      }
      free(event);
    }
    bool shown = false;
    while (sinceStart() < 30000) {
      const std::vector<uint32_t> pixels = cross(window);
      const bool anything = std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xffffff) != 0; });
      if (anything && !shown) {
        shown = true;
        times.shownMs = sinceStart();
      }
      const bool plain = std::all_of(pixels.begin(), pixels.end(),
                                     [&](uint32_t p) { return (p & 0xffffff) == (pixels[0] & 0xffffff); });
      if (shown && !plain) {
        times.pageMs = sinceStart();
        if (!keepFrame.isEmpty()) save(window, keepFrame);
        return times;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }

 private:
  // The whole window as a PPM picture, to look at what the page was.
  void save(xcb_window_t window, const QString& path) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return;
    const uint16_t w = geometry->width, h = geometry->height;
    free(geometry);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), nullptr);
    if (!image) return;
    if (FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb")) {
      std::fprintf(out, "P6\n%d %d\n255\n", w, h);
      const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
      for (int i = 0; i < w * h; ++i) {
        const unsigned char rgb[3] = {uchar(data[i] >> 16), uchar(data[i] >> 8), uchar(data[i])};
        std::fwrite(rgb, 1, 3, out);
      }
      std::fclose(out);
    }
    free(image);
  }
  pid_t pidOf(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
      pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
    free(reply);
    return pid;
  }
  // The window's middle row and middle column (empty when it cannot be read).
  std::vector<uint32_t> cross(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return {};
    const uint16_t w = geometry->width, h = geometry->height;
    free(geometry);
    std::vector<uint32_t> pixels;
    const xcb_get_image_cookie_t row =
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, int16_t(h / 2), w, 1, ~0u);
    const xcb_get_image_cookie_t column =
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(w / 2), 0, 1, h, ~0u);
    for (const xcb_get_image_cookie_t cookie : {row, column}) {
      xcb_get_image_reply_t* image = xcb_get_image_reply(connection_, cookie, nullptr);
      if (!image) continue;
      const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
      pixels.insert(pixels.end(), data, data + xcb_get_image_data_length(image) / 4);
      free(image);
    }
    return pixels;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
  const char* name;
  std::vector<StartTimes> runs;
  std::vector<double> ratios;  // the page's time over the plain window's first frame of the same turn
};

void print(const Series& series) {
  std::vector<double> mapped, shown, page;
  for (const StartTimes& t : series.runs) {
    mapped.push_back(t.mappedMs);
    shown.push_back(t.shownMs);
    page.push_back(t.pageMs);
  }
  auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  if (series.runs.empty()) {
    std::printf("  %-22s no run ended with a page\n", series.name);
    return;
  }
  std::printf("  %-22s mapped %6.0f ms, first frame %6.0f ms (%.0f-%.0f), the page %6.0f ms (%.0f-%.0f)", series.name,
              median(mapped), median(shown), range(shown).first, range(shown).second, median(page), range(page).first,
              range(page).second);
  if (!series.ratios.empty()) std::printf("; the page %.2fx the plain window", median(series.ratios));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto option = [args = app.arguments()](const char* name, const QString& fallback) {
    return bench::optionValue(args, name, fallback);
  };
  const int runs = option("--runs", QStringLiteral("5")).toInt();
  const QString home = option("--home", QString());
  // With --frames DIR, each run's page is kept there as a picture (<series>-<run>.ppm).
  const QString frames = option("--frames", QString());
  const QString bin = app.applicationDirPath();
  Display display;
  if (!display.ok()) {
    std::fprintf(stderr, "bench_start needs an X display (DISPLAY)\n");
    return 2;
  }
  if (const int others = display.shownWindows()) {
    std::fprintf(stderr, "bench_start needs a display of its own: %d windows are shown on it\n", others);
    return 2;
  }
  std::printf("bench_start: from the start to the first frame on the display, %d runs each, taken in turn\n", runs);
  Series plain{"plain window", {}, {}};
  Series signIn{"program, sign-in page", {}, {}};
  Series homePage{"program, home page", {}, {}};
  const std::vector<std::pair<QByteArray, QByteArray>> xcb{{"QT_QPA_PLATFORM", "xcb"}};
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir plainHome;
    std::optional<StartTimes> anchor;
    {
      bench::ProgramRun program({bin + QStringLiteral("/bench_plain_window")},
                                {{"HOME", plainHome.path().toUtf8()}, xcb[0]});
      anchor = display.watch(program);
    }
    if (!anchor) continue;
    plain.runs.push_back(*anchor);
    auto startProgram = [&](Series& series, const QString& programHome, const char* tag) {
      bench::ProgramRun program({bin + QStringLiteral("/corbelline")}, {{"HOME", programHome.toUtf8()}, xcb[0]});
      const QString frame =
          frames.isEmpty() ? QString() : QStringLiteral("%1/%2-%3.ppm").arg(frames, QLatin1String(tag)).arg(run);
      if (const std::optional<StartTimes> times = display.watch(program, frame)) {
        series.runs.push_back(*times);
        series.ratios.push_back(times->pageMs / anchor->shownMs);
      }
    };
    QTemporaryDir freshHome;
    startProgram(signIn, freshHome.path(), "sign-in");
    if (!home.isEmpty()) startProgram(homePage, home, "home");
  }
  print(plain);
  print(signIn);
  if (!home.isEmpty()) print(homePage);
  return 0;
}
