// Any bytes as the stand-in filtering engine's state file: reading it gives a state or an engine
// that is down, nothing else; a state that reads is written back as a file that reads again and is
// written back byte for byte the same. Every text and GUID of a file that is JSON also survives
// the engine's UTF-16 and GUID conversions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include <quolm/fwp/standin.hpp>

#include "platform/fwp/linux/store.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::testing::check;

namespace standin = quolm::fwp::standin;
using quolm::testing::fuzz_folder;

std::string state_file() {
  std::ifstream in(fuzz_folder() / "engine.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file as the engine writes it after one change-nothing call, read afresh.
std::string written_back() {
  standin::set_state_folder(fuzz_folder().string());  // forget what this process holds
  standin::update_state([](standin::State&) {});
  return state_file();
}

void check_texts(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    check(standin::utf8(standin::utf16(text)) == text);
    if (const auto guid = standin::guid_from_string(text)) {
      check(standin::guid_from_string(standin::guid_to_string(*guid)) == guid);
    }
  } else if (value.is_structured()) {
    for (const auto& item : value) check_texts(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  standin::set_durable_writes(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!json.is_discarded()) check_texts(json);

  quolm::testing::write_fuzz_file(fuzz_folder() / "engine.json", data, size);
  std::string first;
  try {
    first = written_back();
  } catch (const standin::detail::EngineDown&) {
    // The file does not read: it stays as it is, for repair.
    check(state_file() == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  check(written_back() == first);
  return 0;
}
