// quolm_window_watch: the window-watch rule (window_watch.hpp) for scripts and the Python tests.
//   quolm_window_watch --title TITLE [--settle MS] [--settle-within MS] [--past-first] [--timeout MS]
//                      [--pid PID] [--first-png FILE] [--settled-png FILE]
// Prints "drawn T" at the first drawn frame and "settled T" once the window has held still, T in
// seconds of the monotonic clock (Python's time.monotonic); exits 1 when either never comes or
// the process PID has ended. --past-first: the settled look must differ from the first drawn
// frame (a splash); one watch must see both, as each run of the tool takes its own first look.
#include "bench/support/window_watch.hpp"

#include <signal.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& out, const char* kind, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(kind, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

bool write_png(const std::string& path, const quolm::bench::Frame& frame) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(frame.height) * (1 + frame.width * 3));
  for (int y = 0; y < frame.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t p = frame.pixels[static_cast<std::size_t>(y) * frame.width + x];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  put32(header, static_cast<std::uint32_t>(frame.width));
  put32(header, static_cast<std::uint32_t>(frame.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary);
  out << png;
  return static_cast<bool>(out);
}

double seconds(quolm::bench::WatchClock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string title, first_png, settled_png;
  quolm::bench::WatchOptions options;
  int pid = 0;
  bool usage = false;
  for (int i = 1; i < argc && !usage; ++i) {
    const std::string flag = argv[i];
    if (flag == "--past-first") {
      options.past_first = true;
      continue;
    }
    if (i + 1 == argc) {
      usage = true;
      break;
    }
    const std::string value = argv[++i];
    if (flag == "--title") title = value;
    else if (flag == "--settle") options.settle = std::chrono::milliseconds(std::atol(value.c_str()));
    else if (flag == "--settle-within") options.settle_within = std::chrono::milliseconds(std::atol(value.c_str()));
    else if (flag == "--timeout") options.timeout = std::chrono::milliseconds(std::atol(value.c_str()));
    else if (flag == "--pid") pid = std::atoi(value.c_str());
    else if (flag == "--first-png") first_png = value;
    else if (flag == "--settled-png") settled_png = value;
    else usage = true;
  }
  if (usage || title.empty()) {
    std::fprintf(
        stderr,
        "usage: quolm_window_watch --title TITLE [--settle MS] [--settle-within MS] [--past-first] [--timeout MS] "
        "[--pid PID] [--first-png FILE] [--settled-png FILE]\n");
    return 2;
  }
  if (pid > 0) options.alive = [pid] { return ::kill(pid, 0) == 0; };
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "quolm_window_watch: no display\n");
    return 1;
  }
  // Windows come and go while they are looked at: a vanished one is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  options.on_first = [](const quolm::bench::Moment& first) {
    std::printf("drawn %.6f\n", seconds(first.at));
    std::fflush(stdout);
  };
  const auto seen = quolm::bench::watch_window(display, title, options);
  XCloseDisplay(display);
  if (!seen) {
    std::fprintf(stderr, "quolm_window_watch: the window \"%s\" did not draw and settle\n", title.c_str());
    return 1;
  }
  std::printf("settled %.6f\n", seconds(seen->settled.at));
  std::fflush(stdout);
  if (!first_png.empty() && !write_png(first_png, seen->first.frame)) return 1;
  if (!settled_png.empty() && !write_png(settled_png, seen->settled.frame)) return 1;
  return 0;
}
