#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "manifest/asset_table.hpp"

// The program's fixed description: identity, its one window, the content security policy,
// the package information, the permission table of window `main` and the embedded files.
// Everything here is built from literals; nothing is read from disk.
namespace quolm::manifest {

inline constexpr std::string_view kProductName = "QuolmVPN";
inline constexpr std::string_view kVersion = "3.2.0";
inline constexpr std::string_view kIdentifier = "com.halvorn.QuolmVPN";
inline constexpr std::string_view kMainWindow = "main";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "1.2.3" (digits only, no leading zeros but "0"); nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowDefinition {
  std::string label;
  bool create_at_startup = true;
  std::string url;  // a path of the asset table, served from the application's origin
  std::string title;
  std::string user_agent;
  double width = 0;  // logical pixels
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool content_protected = false;
  bool drag_drop_enabled = true;  // the framework's own drop handling (pages never get files)
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  // Unset: developer tools in debug builds only.
  std::optional<bool> devtools;
};

// Directive -> sources. Order carries no meaning in the served header.
using CspDirectives = std::map<std::string, std::string, std::less<>>;

struct SecurityPolicy {
  CspDirectives csp;
  // Directives left as written when hashes are added ("style-src": a hash would void 'unsafe-inline').
  std::vector<std::string> dangerous_disable_asset_csp_modification;
};

// The header value served with an HTML document: the directives joined by "; ", with the
// hashes appended to "script-src" (style hashes to "style-src") unless that directive is exempt.
std::string csp_header(const SecurityPolicy& policy, std::span<const HashEntry> script_hashes,
                       std::span<const HashEntry> document_hashes);

struct BuildSettings {
  std::string frontend_dist;  // relative to the manifest's folder
  std::string dev_url;
};

struct ApplicationManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  SecurityPolicy security;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
  PackageIdentity package;
  framework::PermissionTable permissions;
  AssetTable assets;

  const WindowDefinition* window(std::string_view label) const;
};

WindowDefinition main_window_definition();
SecurityPolicy security_policy();
PackageIdentity package_identity();

// Builds every part afresh; the asset table is the only input. A literal that does not parse
// is a defect of the build and throws std::logic_error (the caller ends the process).
ApplicationManifest build_application_manifest(const AssetTable& assets);

}  // namespace quolm::manifest
