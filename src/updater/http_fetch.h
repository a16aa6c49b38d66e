#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>

class QIODevice;
class QNetworkAccessManager;

namespace updater {

struct HttpResponse {
    int status = 0;
    QByteArray body;  // empty when the body went to a sink
};

// Limits that keep a request from hanging: the whole request must finish
// within `total`, and it fails when no byte moves for `stall`.
struct HttpTimeouts {
    std::chrono::milliseconds total;
    std::chrono::milliseconds stall;
};

// A GET over HTTP/1.1 with the given Accept header, run to completion in a local event loop
// on the calling thread (which must own `manager`). Any HTTP status is
// returned with its body; a connection failure, a body cut short or a time-out
// throws UpdateError.
//
// The body may hold at most `max_body_bytes`: an answer that announces a longer
// one is refused before its body is read, and one that sends more is cut off
// there (UpdateError either way). With a `sink` the body is written there as it
// arrives instead of being kept in the response.
HttpResponse http_get(QNetworkAccessManager& manager, const QUrl& url, const QByteArray& accept,
                      const HttpTimeouts& timeouts, qint64 max_body_bytes, QIODevice* sink = nullptr);

}  // namespace updater
