#pragma once
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "context/capabilities.h"
#include "context/window_look.h"

namespace velmor {

// One window entry of the configuration.
struct WindowConfig {
    QString label;
    QString url;
    QString title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool create = false, center = true, resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = false, focus = true, decorations = true, fullscreen = false, maximized = false;
    bool drag_drop_enabled = false, zoom_hotkeys_enabled = true;
    WindowTheme theme = WindowTheme::FollowSystem;
    std::optional<Rgba> background;
    QString browser_arguments;
};

// Everything that configures the shell, built once at start and read-only afterwards.
struct AppContext {
    // Identity and package information.
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string dev_url;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    std::string config_file_name;  // named in start-up errors
    std::optional<QImage> default_window_icon;  // RGBA
    CapabilitySet capabilities;
    std::unique_ptr<AssetTable> assets;

    const WindowConfig* window_entry(const QString& label) const;
};

// What the layers above the context hand it when it is built (lib/context_inputs.h makes them): the
// policy's global script digests, those of the scripts injected into every page, and the
// executable's own icon where the system has one.
struct AppContextInputs {
    std::vector<std::string> script_digests;
    std::optional<QImage> executable_icon;
};

// Parses the compiled-in configuration and capability set (throws std::runtime_error when they are
// malformed, which the build's tests rule out) and takes over the asset table.
AppContext build_app_context(std::unique_ptr<AssetTable> assets, AppContextInputs inputs);

// Exposed for tests: the same from given texts.
AppContext build_app_context_from(std::string_view config_json, std::string_view capabilities_json,
                                  std::unique_ptr<AssetTable> assets, AppContextInputs inputs = {});

// The compiled-in texts (generated from config/ at build time).
std::string_view compiled_app_config();
std::string_view compiled_capabilities();
std::string_view compiled_media_origin();  // where the server keeps attachments, e.g. "https://media.velmor.kg"

}  // namespace velmor
