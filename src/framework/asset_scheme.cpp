/*
 * Answers the web engine's requests for the shell's own origin out of the asset table. The scheme
 * has to be registered first; the handler then turns each request's path into a serve_asset
 * lookup, whose result becomes the job's reply or a not-found failure. The handler keeps only a
 * reference to the table, so the table must outlive it.
 */
#include "framework/asset_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "context/asset_serving.h"

namespace velmor {

bool is_asset_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(ASSET_SCHEME) && url.host() == QLatin1String(ASSET_HOST) && url.port() == -1;
}

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(ASSET_SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure context without LocalScheme: a local scheme may not fetch other origins at all.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const AssetTable& table, std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table), policy_(std::move(policy)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(ASSET_HOST)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QByteArray raw_path = url.path(QUrl::FullyEncoded).toUtf8();
    auto response = serve_asset(table_, policy_, std::string_view(raw_path.constData(), raw_path.size()));
    if (!response) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer because the engine reads it after this function has returned.
    // setData comes before open, as it has no effect on an open buffer.
    auto* body = new QBuffer(job);
    body->setData(QByteArray(response->body.data(), static_cast<qsizetype>(response->body.size())));
    body->open(QIODevice::ReadOnly);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // Engines that can send headers from a scheme handler send every answer's policy as one.
    job->setAdditionalResponseHeaders(
        {{"Content-Security-Policy", QByteArray::fromStdString(response->content_security_policy)}});
#endif
    job->reply(QByteArray::fromStdString(response->content_type), body);
}

}  // namespace velmor
