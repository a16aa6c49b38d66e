#include "updater/http_fetch.h"

#include "updater/update_error.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace updater {

HttpResponse http_get(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& accept,
                      const HttpTimeouts& timeouts)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", accept);
    request.setTransferTimeout(static_cast<int>(timeouts.stall.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timed_out = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    deadline.start(timeouts.total);
    if (!reply->isFinished()) {
        loop.exec();
    }

    const std::string address = url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString();
    // The stall limit cancels the reply inside Qt; nothing else here cancels it.
    if (timed_out || reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError) {
        throw UpdateError("the request for " + address + " timed out");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw UpdateError("the request for " + address + " failed: " + reply->errorString().toStdString());
    }
    HttpResponse response{status.toInt(), reply->readAll()};
    // A status of success with a reply error means the body was cut short.
    if (response.status >= 200 && response.status < 300 && reply->error() != QNetworkReply::NoError) {
        throw UpdateError("the request for " + address + " failed: " + reply->errorString().toStdString());
    }
    return response;
}

}  // namespace updater
