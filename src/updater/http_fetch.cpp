#include "updater/http_fetch.h"

#include "updater/update_error.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace updater {

HttpResponse http_get(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& accept,
                      const HttpTimeouts& timeouts, qint64 max_body_bytes, QIODevice* sink)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", accept);
    request.setTransferTimeout(static_cast<int>(timeouts.stall.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // HTTP/1.1 only. Qt's HTTP/2 takes a header block of any length (a host that
    // never ends one grows the process until it dies) and its header compression
    // has known flaws in this Qt; its HTTP/1.1 refuses oversized headers.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    HttpResponse response;
    qint64 received = 0;
    bool timed_out = false;
    bool too_large = false;
    bool sink_failed = false;

    // The body is taken as it arrives, so that no more than the limit is ever held.
    const auto take_body = [&] {
        while (!too_large && !sink_failed && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            received += chunk.size();
            if (received > max_body_bytes) {
                too_large = true;
            } else if (sink) {
                sink_failed = sink->write(chunk) != chunk.size();
            } else {
                response.body += chunk;
            }
        }
        if ((too_large || sink_failed) && reply->isRunning()) {
            reply->abort();
        }
    };
    const auto check_announced_length = [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > max_body_bytes && reply->isRunning()) {
            too_large = true;
            reply->abort();
        }
    };

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, check_announced_length);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take_body);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    deadline.start(timeouts.total);
    if (!reply->isFinished()) {
        loop.exec();
    }
    if (!timed_out) take_body();

    const std::string address = url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString();
    if (too_large) {
        throw UpdateError("the answer from " + address + " is larger than " + std::to_string(max_body_bytes)
                          + " bytes");
    }
    if (sink_failed) {
        throw UpdateError("the answer from " + address + " could not be written to a file");
    }
    // The stall limit cancels the reply inside Qt; nothing else here cancels it.
    if (timed_out || reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError) {
        throw UpdateError("the request for " + address + " timed out");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw UpdateError("the request for " + address + " failed: " + reply->errorString().toStdString());
    }
    response.status = status.toInt();
    // A status of success with a reply error means the body was cut short.
    if (response.status >= 200 && response.status < 300 && reply->error() != QNetworkReply::NoError) {
        throw UpdateError("the request for " + address + " failed: " + reply->errorString().toStdString());
    }
    return response;
}

}  // namespace updater
