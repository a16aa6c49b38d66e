#pragma once
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace velmor {

class AssetTable;

// The shell's own origin: the web client is served from velmor://velmor.localhost/ out of the asset table.
inline constexpr char ASSET_SCHEME[] = "velmor";
inline constexpr char ASSET_HOST[] = "velmor.localhost";
inline constexpr char ASSET_ORIGIN[] = "velmor://velmor.localhost";

// The address belongs to the shell's own origin (scheme and host; the scheme has no ports).
bool is_asset_origin(const QUrl& url);

// Registers the scheme as a secure, CORS-enabled host scheme. Must run before the Qt application exists.
void register_asset_scheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(const AssetTable& table, std::string policy, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable& table_;
    std::string policy_;
};

}  // namespace velmor
