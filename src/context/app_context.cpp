/*
 * Turns the configuration and capabilities JSON into one AppContext, together with the embedded
 * assets and the inputs supplied by the caller. Required texts, the version format and window
 * labels are checked along the way, and a violation throws std::runtime_error, so no partly filled
 * context is returned. Optional settings fall back to defaults instead. The asset table is used
 * for script digests and the fallback icon before the context takes ownership of it.
 */
#include "context/app_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

namespace velmor {

namespace {

QJsonObject parse_object(std::string_view json, const char* what) {
    QJsonParseError error{};
    // The size is passed explicitly because a string_view need not end in a null character.
    const auto document = QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error(std::string(what) + ": " + error.errorString().toStdString());
    return document.object();
}

// An absent key, a null and a number all fail the string test and throw; an empty string is
// accepted.
std::string required_text(const QJsonObject& object, const char* key) {
    const auto value = object.value(key);
    if (!value.isString()) throw std::runtime_error(std::string("configuration: ") + key + " is missing");
    return value.toString().toStdString();
}

// "MAJOR.MINOR.PATCH" with optional pre-release and build parts.
bool is_semantic_version(const std::string& text) {
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        // Each part needs at least one digit and no leading zero: "1.0.3" passes, while "1.02.3"
        // stops at its second part, two digits long and starting with 0.
        if (i == start || (i - start > 1 && text[start] == '0')) return false;
        if (part < 2) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size() || text[i] == '-' || text[i] == '+';
}

WindowConfig parse_window(const QJsonObject& entry) {
    WindowConfig window;
    window.label = entry.value("label").toString();
    window.url = entry.value("url").toString();
    window.title = entry.value("title").toString();
    // A missing or non-numeric value keeps the default already in WindowConfig. The fallbacks
    // below work the same way but are spelled out here.
    window.width = entry.value("width").toInt(window.width);
    window.height = entry.value("height").toInt(window.height);
    window.min_width = entry.value("minWidth").toInt(0);
    window.min_height = entry.value("minHeight").toInt(0);
    window.create = entry.value("create").toBool(false);
    window.center = entry.value("center").toBool(true);
    window.resizable = entry.value("resizable").toBool(true);
    window.maximizable = entry.value("maximizable").toBool(true);
    window.minimizable = entry.value("minimizable").toBool(true);
    window.closable = entry.value("closable").toBool(true);
    window.visible = entry.value("visible").toBool(false);
    window.focus = entry.value("focus").toBool(true);
    window.decorations = entry.value("decorations").toBool(true);
    window.fullscreen = entry.value("fullscreen").toBool(false);
    window.maximized = entry.value("maximized").toBool(false);
    window.drag_drop_enabled = entry.value("dragDropEnabled").toBool(false);
    window.zoom_hotkeys_enabled = entry.value("zoomHotkeysEnabled").toBool(true);
    window.browser_arguments = entry.value("browserArguments").toString();
    // window_entry finds windows by label, so an entry without one could not be addressed.
    if (window.label.isEmpty()) throw std::runtime_error("configuration: a window has no label");
    return window;
}

// The executable's own icon; where the system has none (Linux), the embedded brand image at the
// standard icon size stands in for it.
std::optional<QImage> default_window_icon(std::optional<QImage> executable_icon, const AssetTable* assets) {
    if (executable_icon) return executable_icon;
    const auto png = assets ? assets->get("/icon-192.png") : std::nullopt;
    // Having no asset table, no such image or undecodable data gives an empty result rather than
    // an error, so an icon is never required for startup.
    if (!png) return std::nullopt;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size())))
        return std::nullopt;
    constexpr int standard_icon_size = 32;
    // Ignoring the aspect ratio makes the result exactly 32 by 32 whatever the source shape, and
    // the conversion fixes the bytes in red, green, blue, alpha order.
    return image.scaled(standard_icon_size, standard_icon_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

// The pointer refers into windows, so it lasts only until that vector changes or the context goes
// away. If labels repeat, the first entry wins; null means no match.
const WindowConfig* AppContext::window_entry(const QString& label) const {
    for (const auto& window : windows)
        if (window.label == label) return &window;
    return nullptr;
}

AppContext build_app_context_from(std::string_view config_json, std::string_view capabilities_json,
                                  std::unique_ptr<AssetTable> assets, AppContextInputs inputs) {
    const QJsonObject config = parse_object(config_json, "configuration");
    AppContext context;
    context.config_file_name = "app.json";
    context.product_name = required_text(config, "productName");
    context.version = required_text(config, "version");
    if (!is_semantic_version(context.version)) throw std::runtime_error("configuration: version is not semantic");
    context.identifier = required_text(config, "identifier");
    // A missing package section becomes an empty object, so the error comes from required_text and
    // names the missing key.
    const QJsonObject package = config.value("package").toObject();
    context.package_name = required_text(package, "name");
    context.description = required_text(package, "description");
    context.dev_url = config.value("build").toObject().value("devUrl").toString().toStdString();
    // No windows array means no windows, but an entry that is not an object reads as empty and
    // throws for its missing label.
    for (const auto& entry : config.value("windows").toArray()) context.windows.push_back(parse_window(entry.toObject()));
    context.content_security_policy = required_text(config.value("security").toObject(), "csp");
    context.capabilities = parse_capabilities(capabilities_json);

    // The page's own HTML has no inline scripts, so the entry document adds no digests of its own.
    if (assets) assets->set_script_digests(std::move(inputs.script_digests), {{"/index.html", {}}});
    // This must come before the move below, which leaves assets null and would lose the fallback
    // image.
    context.default_window_icon = default_window_icon(std::move(inputs.executable_icon), assets.get());
    context.assets = std::move(assets);
    return context;
}

// Supplies the compiled-in texts to the same builder, so they go through the same checks and can
// throw the same errors.
AppContext build_app_context(std::unique_ptr<AssetTable> assets, AppContextInputs inputs) {
    return build_app_context_from(compiled_app_config(), compiled_capabilities(), std::move(assets), std::move(inputs));
}

}  // namespace velmor
