#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quolm::http::testing {

// The cases of a golden table under tests/http/data (written by tools/url-oracle).
inline nlohmann::json load_golden_table(const std::string& name) {
  std::ifstream in(std::string(QUOLM_HTTP_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  return nlohmann::json::parse(in)["cases"];
}

}  // namespace quolm::http::testing
