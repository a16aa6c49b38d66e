#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>

class QIODevice;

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

// A GET over HTTP/1.1 with the given Accept header, run to completion in a
// local event loop on the calling thread, through the system's proxy for the
// address, with certificates checked against the system's store. Redirects
// are followed (at most ten, never from https to http). Any HTTP status is
// returned with its body; a connection failure, a malformed answer, a body cut
// short or a time-out throws UpdateError.
//
// Everything the host sends is bounded: the status line and headers by
// HttpResponseParser's limits (64 KiB, 100 fields), and the body by
// `max_body_bytes`: an answer that announces a longer one is refused before
// its body is read, and one that sends more is cut off there (UpdateError
// either way). With a `sink` the body is written there as it arrives instead
// of being kept in the response.
//
// HTTP/2 is never spoken: Qt's HTTP/2 takes a header block of any length and
// its header compression has known flaws in the Qt this program is built
// with, and its HTTP/1.1 takes headers of any length too, so the answer is
// read here.
HttpResponse http_get(const QUrl& url, const QByteArray& accept, const HttpTimeouts& timeouts, qint64 max_body_bytes,
                      QIODevice* sink = nullptr);

}  // namespace updater
