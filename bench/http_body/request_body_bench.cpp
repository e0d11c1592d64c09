// Peak heap while a page's request body, sent as a JSON array of byte values, travels from the
// invoke message's text to a prepared request: the host's parse, the argument reading and
// `fetch`. The message text itself (the page's, about four bytes per body byte) is held before
// the count starts. Figure: the peak of C++ heap in use above that start, as a multiple of the
// body's size (8 MiB of random bytes), over rounds.
//
// Prints: "figure: median X (min–max)", X being that multiple.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/bridge_plugin.hpp"
#include "framework/app.hpp"
#include "framework/json/node.hpp"

namespace {

// Heap in use by operator new, and its high-water mark since the last reset.
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  const std::size_t now = g_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void note_free(void* p) {
  if (p) g_in_use.fetch_sub(malloc_usable_size(p));
}

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  void* p = std::aligned_alloc(
      static_cast<std::size_t>(align),
      (size + static_cast<std::size_t>(align) - 1) / static_cast<std::size_t>(align) * static_cast<std::size_t>(align));
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

#pragma GCC diagnostic pop

namespace {

using namespace quolm;

constexpr std::size_t kBody = 8u << 20;
constexpr int kRounds = 9;

// The host's invoke message for a POST of `body`, as the page writes it.
std::string message_text(const std::vector<std::uint8_t>& body) {
  std::string text =
      R"x({"c":"plugin:http|fetch","t":"bench","a":{"clientConfig":{"method":"POST","url":"https://api.quolm.test/v3/x","headers":[],"data":[)x";
  text.reserve(text.size() + body.size() * 4 + 8);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(body[i]);
  }
  return text + "]}}}";
}

}  // namespace

int main() {
  auto main_loop = std::make_shared<framework::LoopExecutor>();
  framework::PermissionTable table;
  table.entries["plugin:http|fetch"] = framework::PermissionEntry{{"main"}, {}, true, 1};
  table.command_scopes[1] = framework::ScopeLists{{nlohmann::json("https://api.quolm.test/*")}, {}};
  framework::AppBuilder builder;
  builder.plugin(http::init_http_bridge(nullptr)).permissions(std::move(table)).runtime_threads(2, 1);
  auto app = builder.build(main_loop);
  if (!app) {
    std::fprintf(stderr, "app: %s\n", app.error().message.c_str());
    return 1;
  }
  auto view = std::make_shared<framework::Webview>("main", "main");
  view->set_url("quolm://localhost/index.html");

  std::mt19937 random(7);
  std::vector<std::uint8_t> body(kBody);
  for (auto& b : body) b = static_cast<std::uint8_t>(random());
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    std::string text = message_text(body);
    const std::size_t start = g_in_use.load();
    g_peak = start;
    {
      // As the host does on the main thread: parse, take the arguments, hand over the call.
      framework::InvokeBody args;
      {
        auto message = json::parse_value(text);
        if (!message) return 1;
        args = std::move((*message)["a"]);
      }
      std::optional<framework::InvokeResponse> answer;
      (*app)->handle_invoke((*app)->make_invoke("plugin:http|fetch", std::move(args),
                                                framework::Caller{view, true, true},
                                                [&](framework::InvokeResponse r) { answer = std::move(r); }));
      main_loop->run([&] { return answer.has_value(); });
      if (!answer->ok) {
        std::fprintf(stderr, "fetch: %s\n", answer->json.c_str());
        return 1;
      }
      ratios.push_back(static_cast<double>(g_peak.load() - start) / static_cast<double>(kBody));
      // The prepared request holds the body until its entries go.
      view->resources().clear();
    }
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("%s\n", fmt::format("figure: median {:.2f} ({:.2f}–{:.2f})", ratios[ratios.size() / 2], ratios.front(),
                                  ratios.back())
                          .c_str());
  return 0;
}
