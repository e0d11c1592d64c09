#include "idna.hpp"

#include <cstdlib>
#include <memory>

#include <idn2.h>

namespace quolm::http {

std::optional<std::string> idna_label_to_ascii(std::string_view utf8_label) {
  const std::string input(utf8_label);
  char* raw = nullptr;
  // A-labels are checked by decoding, not by the stricter round trip, as browsers do.
  const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(raw, &idn2_free);
  if (rc != IDN2_OK || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

}  // namespace quolm::http
