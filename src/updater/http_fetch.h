#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace updater {

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// Limits that keep a request from hanging: the whole request must finish
// within `total`, and it fails when no byte moves for `stall`.
struct HttpTimeouts {
    std::chrono::milliseconds total;
    std::chrono::milliseconds stall;
};

// A GET with the given Accept header, run to completion in a local event loop
// on the calling thread (which must own `manager`). Any HTTP status is
// returned with its body; a connection failure, a body cut short or a time-out
// throws UpdateError.
HttpResponse http_get(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& accept,
                      const HttpTimeouts& timeouts);

}  // namespace updater
