/*
 * Turns raw response bytes into a short UTF-8 excerpt. The encoding comes from the Content-Type's
 * charset, whose label is looked up in a table of lower-case names; a byte-order mark overrides
 * it. The canonical name then picks one decoder, with iconv serving the legacy encodings that have
 * none of their own here. The decoders push code points into a Sink, which counts them, writes
 * UTF-8 and tells the loops when to stop, so a long body is not decoded to its end.
 */
#include "src/ipc/logout/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "custom-plugins/http/utf8.hpp"
#include "framework/json/utf8.hpp"

namespace quolm::ipc::logout {
namespace {

// Labels must be lower case, since encoding_for_label lowers the wanted label before comparing.
// The encoding's spelling matters too: body_excerpt compares it with literals and iconv_name looks
// it up exactly.
struct LabelGroup {
  std::string_view encoding;
  std::string_view labels;  // blank-separated
};

// The Encoding standard's labels, grouped by encoding.
constexpr std::array<LabelGroup, 39> kLabels{{
    {"UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030"},
    {"Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
}};
// x-user-defined is its own label; handled below.

// The name glibc's iconv knows each legacy encoding by.
std::string_view iconv_name(std::string_view encoding) {
  // Encodings absent here go to iconv under their own name, as KOI8-R and EUC-JP do.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ISO-8859-8-I", "ISO-8859-8"}, {"macintosh", "MACINTOSH"},  {"windows-874", "CP874"},
      {"windows-1250", "CP1250"},     {"windows-1251", "CP1251"}, {"windows-1253", "CP1253"},     {"windows-1254", "CP1254"}, {"windows-1255", "CP1255"},
      {"windows-1256", "CP1256"},     {"windows-1257", "CP1257"}, {"windows-1258", "CP1258"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"Big5", "BIG5-HKSCS"},  {"Shift_JIS", "CP932"},
      {"EUC-KR", "CP949"},
  };
  for (const auto& [name, iconv] : kNames) {
    if (name == encoding) return iconv;
  }
  return encoding;
}

// std::isspace would depend on the locale, accept a vertical tab and be undefined for a negative
// char.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z alone, so the result does not vary with the locale and bytes above 0x7F pass
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// Collects scalar values as UTF-8 until the limit.
class Sink {
 public:
  explicit Sink(std::size_t limit) : limit_(limit) {}
  // The limit counts code points, not bytes: a euro sign adds one here but three bytes to the
  // output. With a limit of 0 the sink is full from the start.
  bool full() const { return count_ >= limit_; }
  void put(char32_t cp) {
    // Dropping the surplus here lets a decoder emit two values in a row without testing full()
    // between them, as decode_utf16 does.
    if (full()) return;
    ++count_;
    json::utf8::append(out_, cp);
  }
  // Moves the text out, so it is called once, after decoding.
  std::string take() { return std::move(out_); }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  std::string out_;
};

// Each maximal malformed subpart becomes one U+FFFD.
void decode_utf8(std::string_view in, Sink& sink) {
  // The loop has no step of its own: it relies on http::decode_utf8 moving i forward, on malformed
  // input too.
  for (std::size_t i = 0; i < in.size() && !sink.full();) {
    sink.put(http::decode_utf8(in, i).value_or(kReplacement));
  }
}

// A high surrogate waits in `lead` until the next unit shows whether it is half of a pair. D83D
// then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
void decode_utf16(std::string_view in, bool big_endian, Sink& sink) {
  std::optional<char16_t> lead;
  std::size_t i = 0;
  for (; i + 1 < in.size() && !sink.full(); i += 2) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    const auto b1 = static_cast<unsigned char>(in[i + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead) {
      const char16_t high = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        sink.put(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The waiting surrogate had no partner. It becomes one U+FFFD, and the current unit is still
      // decoded below: D83D 0041 gives U+FFFD and "A".
      sink.put(kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      sink.put(kReplacement);
    } else {
      sink.put(unit);
    }
  }
  // Input that ends on an unpaired high surrogate or an odd byte gets a single U+FFFD, even when
  // both happen. For three bytes i stops at 2, and 2 < 3 reveals the leftover.
  if (lead || (i < in.size() && !sink.full())) sink.put(kReplacement);
}

// windows-1252 (also every latin1 and ascii label): its 0x80-0x9F row, the rest is Latin-1.
void decode_windows_1252(std::string_view in, Sink& sink) {
  // Indexed by byte - 0x80, so 0x80 gives U+20AC. 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the
  // control code of the same value, so no byte turns into U+FFFD.
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (const char c : in) {
    if (sink.full()) return;
    const auto b = static_cast<unsigned char>(c);
    sink.put(b >= 0x80 && b <= 0x9F ? char32_t{kHigh[b - 0x80]} : char32_t{b});
  }
}

void decode_user_defined(std::string_view in, Sink& sink) {
  for (const char c : in) {
    if (sink.full()) return;
    const auto b = static_cast<unsigned char>(c);
    // High bytes land in the private use area, 0x80 at U+F780 and 0xFF at U+F7FF, which keeps each
    // one distinguishable.
    sink.put(b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80});
  }
}

// Legacy encodings through iconv; a byte it cannot convert becomes U+FFFD.
void decode_iconv(std::string_view in, std::string_view encoding, Sink& sink) {
  const std::string from(iconv_name(encoding));
  // Naming the byte order keeps iconv from writing a byte-order mark and fixes the layout that the
  // loop below assembles, whatever the host's order.
  iconv_t cd = iconv_open("UTF-32LE", from.c_str());
  // An encoding this system's iconv lacks is read as UTF-8 instead; there is no descriptor to
  // close on this path.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    decode_utf8(in, sink);
    return;
  }
  // iconv takes a pointer to non-const input, hence the copy. It moves src and src_left itself, so
  // each round resumes where the last one stopped.
  std::string input(in);
  char* src = input.data();
  std::size_t src_left = input.size();
  std::array<char, 4096> buffer{};
  while (src_left > 0 && !sink.full()) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // errno is read at once, before the sink's calls below can change it.
    const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
    // Runs before the error is looked at: characters converted ahead of a bad byte are already in
    // the buffer and must come before its U+FFFD. A full buffer holds 4096 / 4 = 1024 code points.
    for (const char* p = buffer.data(); p + 4 <= dst; p += 4) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      sink.put(static_cast<char32_t>(u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<char32_t>(u[3]) << 24)));
    }
    if (error == EILSEQ) {
      sink.put(kReplacement);
      // Skips just one byte and tries again from the next, which also guarantees progress.
      ++src, --src_left;
    } else if (error == EINVAL) {
      sink.put(kReplacement);  // cut off inside a sequence
      // E2BIG only means the buffer filled up, so the loop goes on with it emptied. An unexpected
      // error ends decoding and keeps the text so far.
      break;
    } else if (error != E2BIG && error != 0) {
      break;
    }
  }
  iconv_close(cd);
}

}  // namespace

// " Latin1 " is trimmed and lowered to "latin1", found in the windows-1252 group, and yields that
// name. Labels are compared whole, so "utf" does not match "utf-8". The returned view points at
// static text and outlives the argument.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string wanted = lower(trim(label));
  if (wanted.empty()) return std::nullopt;
  if (wanted == "x-user-defined") return std::string_view("x-user-defined");
  for (const auto& group : kLabels) {
    std::string_view rest = group.labels;
    while (!rest.empty()) {
      const auto blank = rest.find(' ');
      const auto candidate = rest.substr(0, blank);
      if (candidate == wanted) return group.encoding;
      // The group's last label has no blank after it; substr has already taken it whole.
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  return std::nullopt;
}

// Skips the media type, then walks the parameters and returns the first one named charset, in any
// letter case: `text/html; Charset="utf-8"` gives utf-8. An empty value comes back as an empty
// string, which encoding_for_label turns down.
std::optional<std::string> charset_of(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    // Found before the parameter is examined, so that each `continue` below moves on to the next
    // parameter or ends the loop.
    semicolon = content_type.find(';');
    auto parameter = trim(content_type.substr(0, semicolon));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (lower(trim(parameter.substr(0, equals))) != "charset") continue;
    auto value = trim(parameter.substr(equals + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // where size() - 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// The bytes FF FE 41 00 give "A" even under charset=latin1: the mark selects UTF-16LE, is removed,
// and 41 00 is decoded.
std::string body_excerpt(std::string_view body, std::string_view content_type, std::size_t max_chars) {
  std::string_view encoding = "UTF-8";
  if (auto charset = charset_of(content_type)) {
    if (auto known = encoding_for_label(*charset)) encoding = *known;
  }
  if (body.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8", body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE", body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE", body.remove_prefix(2);
  }
  Sink sink(max_chars);
  if (encoding == "UTF-8") {
    decode_utf8(body, sink);
  } else if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
    decode_utf16(body, encoding == "UTF-16BE", sink);
  } else if (encoding == "replacement") {
    // The encodings grouped under this name are not decoded: one U+FFFD stands for the whole body,
    // and an empty body stays empty.
    if (!body.empty()) sink.put(kReplacement);
  } else if (encoding == "windows-1252") {
    decode_windows_1252(body, sink);
  } else if (encoding == "x-user-defined") {
    decode_user_defined(body, sink);
  } else {
    decode_iconv(body, encoding, sink);
  }
  return sink.take();
}

}  // namespace quolm::ipc::logout
