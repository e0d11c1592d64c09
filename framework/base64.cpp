#include "framework/base64.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quolm::framework {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two letters for each 12-bit value: three bytes become four letters in two look-ups.
struct LetterPairs {
  char pairs[4096][2];
  constexpr LetterPairs() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr LetterPairs kLetterPairs;

#if defined(__x86_64__) || defined(__i386__)
// Twelve bytes to sixteen letters per step with byte shuffles (most of a large body's
// encoding time otherwise). Reads sixteen bytes per step, so it stops while that many are
// left; answers how many bytes it encoded, always a multiple of three.
__attribute__((target("ssse3"))) std::size_t encode_groups_ssse3(const std::uint8_t* in, std::size_t size, char* out) {
  // Each 32-bit lane gets bytes b1 b0 b2 b1 of its group of three...
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  // ...and the letter of index i is i plus the offset of its range in the alphabet.
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 12, out += 16) {
    const __m128i lanes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    // The four 6-bit indices of each lane moved to the low bits of its four bytes.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i indices = _mm_or_si128(high, low);
    // Range of each index: 0-25 -> 13, 26-51 -> 0, 52-61 -> 1..10, 62 -> 11, 63 -> 12.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
    const __m128i letters = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), letters);
  }
  return i;
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

// Encodes whole groups of three from `in` (size a multiple of three) onto the end of `out`.
void encode_groups(const std::uint8_t* in, std::size_t size, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + size / 3 * 4);
  char* letters = out.data() + at;
  std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (has_ssse3()) {
    i = encode_groups_ssse3(in, size, letters);
    letters += i / 3 * 4;
  }
#endif
  for (; i < size; i += 3, letters += 4) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(letters, kLetterPairs.pairs[n >> 12], 2);
    std::memcpy(letters + 2, kLetterPairs.pairs[n & 0xfff], 2);
  }
}

}  // namespace

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = base64_value(static_cast<unsigned char>(c))) < 0) {
        return std::nullopt;
      }
    }
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

void Base64Text::reserve(std::size_t bytes, std::size_t extra) {
  text_.reserve(text_.size() + base64_length(held_count_ + bytes) + extra);
}

void Base64Text::add(const std::uint8_t* data, std::size_t size) {
  // Complete a held group first; then whole groups straight from `data`; keep the rest.
  if (held_count_ == 1 && size > 0) {
    held_[1] = *data++;
    --size;
    held_count_ = 2;
  }
  if (held_count_ == 2 && size > 0) {
    const std::uint8_t group[3] = {held_[0], held_[1], *data++};
    --size;
    encode_groups(group, 3, text_);
    held_count_ = 0;
  }
  if (size == 0) return;
  const std::size_t whole = size / 3 * 3;
  encode_groups(data, whole, text_);
  held_count_ = size - whole;  // 0 to 2, and nothing was held
  std::memcpy(held_, data + whole, held_count_);
}

std::string Base64Text::finish(std::string_view suffix) && {
  if (held_count_ > 0) {
    const std::uint32_t n = (std::uint32_t{held_[0]} << 16) | (held_count_ == 2 ? std::uint32_t{held_[1]} << 8 : 0);
    text_ += kAlphabet[(n >> 18) & 63];
    text_ += kAlphabet[(n >> 12) & 63];
    text_ += held_count_ == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    text_ += '=';
    held_count_ = 0;
  }
  text_ += suffix;
  return std::move(text_);
}

}  // namespace quolm::framework
