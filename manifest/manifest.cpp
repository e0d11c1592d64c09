/*
 * Builds the application's fixed description: window, security policy, package identity,
 * permissions and assets. build_application_manifest() gathers the parts from the other functions
 * and throws std::logic_error when a built-in value is malformed. csp_header() works separately,
 * turning a policy and the asset hashes into the header text.
 */
#include "manifest/manifest.hpp"

#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "manifest/permissions.hpp"

namespace quolm::manifest {

std::optional<SemVer> parse_semver(std::string_view text) {
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto piece = text.substr(0, end);
    if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return SemVer{parts[0], parts[1], parts[2]};
}

// Joins the directives with "; " in the order the policy holds them. script-src and style-src also
// get the hashes of their kind, first from the shared list and then from the document, unless the
// policy exempts that directive. A hash `'sha256-x'` turns "script-src 'self'" into "script-src
// 'self' 'sha256-x'". A directive missing from the policy is not added, even if hashes for it
// exist.
std::string csp_header(const SecurityPolicy& policy, std::span<const HashEntry> script_hashes,
                       std::span<const HashEntry> document_hashes) {
  auto exempt = [&](std::string_view directive) {
    for (const auto& name : policy.dangerous_disable_asset_csp_modification) {
      if (name == directive) return true;
    }
    return false;
  };
  auto with_hashes = [&](std::string_view directive, std::string sources, HashKind kind) {
    if (exempt(directive)) return sources;
    for (const auto list : {script_hashes, document_hashes}) {
      for (const auto& entry : list) {
        if (entry.kind == kind) fmt::format_to(std::back_inserter(sources), " {}", entry.text);
      }
    }
    return sources;
  };
  std::string out;
  for (const auto& [directive, sources] : policy.csp) {
    std::string value = sources;
    if (directive == "script-src") value = with_hashes(directive, std::move(value), HashKind::kScript);
    if (directive == "style-src") value = with_hashes(directive, std::move(value), HashKind::kStyle);
    if (!out.empty()) out += "; ";
    fmt::format_to(std::back_inserter(out), "{} {}", directive, value);
  }
  return out;
}

const WindowDefinition* ApplicationManifest::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

WindowDefinition main_window_definition() {
  WindowDefinition w;
  w.label = std::string(kMainWindow);
  w.create_at_startup = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.user_agent = fmt::format("{}-Windows-{}", kProductName, kVersion);
  w.width = 340;
  w.height = 620;
  w.center = false;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = true;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.fullscreen = false;
  w.maximized = false;
  w.focus = true;
  w.focusable = true;
  w.shadow = true;
  w.content_protected = false;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.incognito = false;
  return w;
}

SecurityPolicy security_policy() {
  SecurityPolicy policy;
  policy.csp = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' ipc: http://ipc.localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: asset: https://asset.localhost"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  // Browsers ignore 'unsafe-inline' once a directive lists a hash, so adding hashes to style-src
  // would block the inline styles it is meant to allow.
  policy.dangerous_disable_asset_csp_modification = {"style-src"};
  return policy;
}

PackageIdentity package_identity() {
  // The version is a constant, so a parse failure is a programming error and throws instead of
  // returning a Result.
  auto version = parse_semver(kVersion);
  if (!version) throw std::logic_error("manifest: the version literal does not parse");
  return PackageIdentity{std::string(kProductName), *version, "you", "QuolmVPN App", std::string(kProductName)};
}

ApplicationManifest build_application_manifest(const AssetTable& assets) {
  ApplicationManifest m;
  m.product_name = std::string(kProductName);
  m.version = std::string(kVersion);
  m.identifier = std::string(kIdentifier);
  m.windows.push_back(main_window_definition());
  m.security = security_policy();
  m.build = BuildSettings{"../dist", "http://localhost:1420"};
  m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/windows/icon.ico"};
  m.package = package_identity();
  m.permissions = main_window_permissions(provider_hosts());
  // An empty window pattern stops the build of the manifest, and the message names the permission
  // entry that holds it.
  for (const auto& [key, entry] : m.permissions.entries) {
    for (const auto& pattern : entry.windows) {
      if (pattern.empty()) throw std::logic_error(fmt::format("manifest: empty window pattern in {}", key));
    }
  }
  // The table consists of spans, so copying it does not copy the files; the embedded data must
  // outlive the manifest.
  m.assets = assets;
  return m;
}

}  // namespace quolm::manifest
