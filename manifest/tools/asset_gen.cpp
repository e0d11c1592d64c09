// Build step: turns a folder of built interface files into a C++ source holding the asset table.
//   quolm-asset-gen --dir DIR --out FILE.cpp --function NAME [--depfile FILE.d] [--quality Q]
// Each file becomes one entry keyed "/" + its path relative to DIR, compressed with brotli; every
// ".js" file adds its SHA-256 hash to the script hashes; the inline <script>/<style> elements of
// each ".html" file make that document's own hash list.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Inline {
  bool script;
  std::string hash;
};

struct Entry {
  std::string key;
  fs::path file;
  std::string compressed;
  std::size_t size = 0;
  std::vector<Inline> inlines;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return "'sha256-" + base64(digest, length) + "'";
}

std::string compress(const std::string& bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Inline <script> (without src) and <style> elements of an HTML document.
std::vector<Inline> inline_hashes(const std::string& html) {
  std::vector<Inline> out;
  const std::string folded = lower(html);
  for (const bool script : {true, false}) {
    const std::string open = script ? "<script" : "<style";
    const std::string close = script ? "</script" : "</style";
    for (std::size_t at = folded.find(open); at != std::string::npos; at = folded.find(open, at + 1)) {
      const char next = at + open.size() < folded.size() ? folded[at + open.size()] : '\0';
      if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
      const auto tag_end = folded.find('>', at);
      if (tag_end == std::string::npos) break;
      const std::string tag = folded.substr(at, tag_end - at);
      const auto end = folded.find(close, tag_end);
      if (end == std::string::npos) break;
      const bool external = script && tag.find(" src") != std::string::npos;
      const auto body = std::string_view(html).substr(tag_end + 1, end - tag_end - 1);
      if (!external && !body.empty()) out.push_back(Inline{script, sha256_source(body)});
    }
  }
  return out;
}

void write_literal(std::ostream& out, std::string_view bytes) {
  out << "\"";
  std::size_t column = 0;
  for (const unsigned char c : bytes) {
    if (column >= 120) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
  }
  out << "\"";
}

std::string escape_depfile(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path dir, out_path, depfile;
    std::string function;
    int quality = BROTLI_MAX_QUALITY;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string flag = argv[i];
      if (flag == "--dir") dir = argv[i + 1];
      else if (flag == "--out") out_path = argv[i + 1];
      else if (flag == "--function") function = argv[i + 1];
      else if (flag == "--depfile") depfile = argv[i + 1];
      else if (flag == "--quality") quality = std::stoi(argv[i + 1]);
      else throw std::runtime_error("unknown flag " + flag);
    }
    if (dir.empty() || out_path.empty() || function.empty()) {
      throw std::runtime_error("usage: quolm-asset-gen --dir DIR --out FILE.cpp --function NAME");
    }

    std::vector<Entry> entries;
    std::vector<fs::path> folders{dir};
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
      if (item.is_directory()) folders.push_back(item.path());
      if (!item.is_regular_file()) continue;
      Entry entry;
      entry.file = item.path();
      entry.key = "/" + item.path().lexically_relative(dir).generic_string();
      const std::string bytes = read_file(item.path());
      entry.size = bytes.size();
      entry.compressed = compress(bytes, quality);
      if (item.path().extension() == ".html") entry.inlines = inline_hashes(bytes);
      if (item.path().extension() == ".js") entry.inlines.push_back(Inline{true, sha256_source(bytes)});
      entries.push_back(std::move(entry));
    }
    if (entries.empty()) throw std::runtime_error("no files in " + dir.string());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::vector<std::string> script_hashes;
    for (const auto& e : entries) {
      if (e.file.extension() == ".js") script_hashes.push_back(e.inlines.front().hash);
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << "// Generated by quolm-asset-gen from the interface's build. Do not edit.\n"
        << "#include <string_view>\n\n#include \"manifest/asset_table.hpp\"\n\n"
        << "using namespace std::string_view_literals;\n\nnamespace {\n\n"
        << "using quolm::manifest::HashKind;\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "// " << entries[i].key << "\nconstexpr std::string_view kData" << i << " = ";
      write_literal(out, entries[i].compressed);
      out << "sv;\n";
    }
    out << "\nconstexpr quolm::manifest::AssetFile kFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {";
      write_literal(out, entries[i].key);
      out << ", kData" << i << ", " << entries[i].size << "},\n";
    }
    out << "};\n\nconstexpr quolm::manifest::HashEntry kScriptHashes[] = {\n";
    for (const auto& hash : script_hashes) out << "    {HashKind::kScript, \"" << hash << "\"},\n";
    if (script_hashes.empty()) out << "    {HashKind::kScript, \"\"},\n";
    out << "};\n\n";
    std::size_t documents = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].file.extension() != ".html") continue;
      ++documents;
      out << "constexpr quolm::manifest::HashEntry kDoc" << i << "[] = {\n";
      for (const auto& h : entries[i].inlines) {
        out << "    {" << (h.script ? "HashKind::kScript" : "HashKind::kStyle") << ", \"" << h.hash << "\"},\n";
      }
      if (entries[i].inlines.empty()) out << "    {HashKind::kScript, \"\"},\n";
      out << "};\n";
    }
    out << "\nconstexpr quolm::manifest::DocumentHashes kDocuments[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].file.extension() != ".html") continue;
      out << "    {";
      write_literal(out, entries[i].key);
      out << ", std::span<const quolm::manifest::HashEntry>(kDoc" << i << ", " << entries[i].inlines.size()
          << ")},\n";
    }
    if (documents == 0) out << "    {\"\", {}},\n";
    out << "};\n\n}  // namespace\n\n"
        << "const quolm::manifest::AssetTable& " << function << "() {\n"
        << "  static constexpr quolm::manifest::AssetTable kTable{\n"
        << "      std::span<const quolm::manifest::AssetFile>(kFiles, " << entries.size() << "),\n"
        << "      std::span<const quolm::manifest::HashEntry>(kScriptHashes, " << script_hashes.size() << "),\n"
        << "      std::span<const quolm::manifest::DocumentHashes>(kDocuments, " << documents << ")};\n"
        << "  return kTable;\n}\n";
    if (!out) throw std::runtime_error("cannot write " + out_path.string());

    if (!depfile.empty()) {
      std::ofstream dep(depfile, std::ios::trunc);
      dep << escape_depfile(out_path.string()) << ":";
      for (const auto& e : entries) dep << " \\\n  " << escape_depfile(fs::absolute(e.file).string());
      for (const auto& f : folders) dep << " \\\n  " << escape_depfile(fs::absolute(f).string());
      dep << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quolm-asset-gen: " << e.what() << "\n";
    return 1;
  }
}
