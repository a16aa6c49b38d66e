/*
 * Runs a GET request to completion by driving a QSslSocket and an HttpResponseParser from a local
 * event loop. http_get calls exchange once per address; exchange returns either a final answer or
 * a redirect target, which http_get checks before it asks again. One deadline spans the whole
 * chain, while the stall limit and the body count start afresh for each address. The socket's
 * signal handlers share exchange's local variables, which record why the loop ended, and exchange
 * throws only after the loop has returned and the socket is aborted.
 */
#include "updater/http_fetch.h"

#include "updater/http_response_parser.h"
#include "updater/update_error.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace updater {
namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr qint64 READ_CHUNK_BYTES = 64 * 1024;

// Leaves out the query and any user name or password, because the result goes into UpdateError
// messages.
std::string address_text(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString();
}

bool is_http_address(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

int default_port(const QUrl& url) { return url.scheme() == QLatin1String("https") ? 443 : 80; }

QByteArray request_head(const QUrl& url, const QByteArray& accept)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 host has colons of its own, so brackets keep them apart from the port's colon.
    if (host.contains(':')) host = '[' + host + ']';
    // https on port 8443 gives "host:8443", while an explicit 443 is left out.
    if (url.port() != -1 && url.port() != default_port(url)) host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: " + accept
           + "\r\nAccept-Encoding: identity\r\nConnection: close\r\nUser-Agent: Velmor-Updater\r\n\r\n";
}

// One request to one address: the answer, or where it redirects to.
struct Exchange {
    HttpResponse response;
    std::optional<QUrl> redirect;
};

Exchange exchange(const QUrl& url, const QByteArray& accept, const QDeadlineTimer& deadline,
                  std::chrono::milliseconds stall, qint64 max_body_bytes, QIODevice* sink)
{
    const std::string address = address_text(url);
    Exchange result;
    HttpResponseParser parser;
    qint64 received = 0;
    bool timed_out = false;
    bool too_large = false;
    bool sink_failed = false;
    bool head_seen = false;
    QString failure;

    // A listed status without a Location, or another 3xx such as 304, counts as an ordinary answer
    // and goes back to the caller.
    const auto is_redirect = [&] {
        const int status = parser.status();
        return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
               && parser.header("Location");
    };
    const auto take_body = [&](QByteArrayView piece) {
        // feed can deliver body bytes that came in the same chunk as the head, before head_read
        // has run, so the redirect is tested here too; otherwise its body would reach the sink.
        if (is_redirect()) return true;  // a redirect's own body is nobody's
        received += piece.size();
        // The piece that crosses the limit is dropped whole: with a limit of 100 and 90 bytes
        // taken, a piece of 20 makes 110 and none of it is written.
        if (received > max_body_bytes) {
            too_large = true;
            return false;
        }
        if (sink) {
            sink_failed = sink->write(piece.data(), piece.size()) != piece.size();
            return !sink_failed;
        }
        result.response.body.append(piece);
        return true;
    };
    // Once the head is read: a redirect ends the exchange, and so does a body announced too large.
    const auto head_read = [&] {
        head_seen = true;
        result.response.status = parser.status();
        if (is_redirect()) {
            result.redirect = url.resolved(QUrl(QString::fromLatin1(*parser.header("Location")), QUrl::StrictMode));
            return false;
        }
        if (parser.content_length() && *parser.content_length() > max_body_bytes) {
            too_large = true;
            return false;
        }
        return true;
    };

    QSslSocket socket;
    socket.setReadBufferSize(READ_CHUNK_BYTES);  // the socket holds no more than this unread
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    socket.setProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());

    QEventLoop loop;
    QTimer total_timer;
    total_timer.setSingleShot(true);
    QTimer stall_timer;
    stall_timer.setSingleShot(true);
    const auto time_out = [&] {
        timed_out = true;
        loop.quit();
    };
    QObject::connect(&total_timer, &QTimer::timeout, &loop, time_out);
    QObject::connect(&stall_timer, &QTimer::timeout, &loop, time_out);

    bool done = false;
    const auto read = [&] {
        stall_timer.start(stall);
        while (!done && socket.bytesAvailable() > 0) {
            const QByteArray chunk = socket.read(READ_CHUNK_BYTES);
            const bool went_on = parser.feed(chunk, take_body);
            // The order matters: a parser that failed or was refused stops first, head_read then
            // runs once as soon as the state leaves head, and a complete answer stops the loop
            // without waiting for the host to close.
            if (!went_on || (!head_seen && parser.state() != HttpResponseParser::State::head && !head_read())
                || parser.state() == HttpResponseParser::State::complete) {
                done = true;
            }
        }
        if (done) loop.quit();
    };
    QObject::connect(&socket, &QIODevice::readyRead, &loop, read);
    QObject::connect(&socket, &QIODevice::bytesWritten, &loop, [&] { stall_timer.start(stall); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, [&] {
        // Bytes may still be buffered when the connection ends. They are read before the parser
        // hears of the end, or a whole answer could be failed as cut short.
        read();
        if (!done) {
            parser.connection_closed();
            if (!head_seen && parser.state() == HttpResponseParser::State::complete) head_read();
        }
        loop.quit();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) return;  // the end of the answer, or of the connection
        failure = socket.errorString();
        loop.quit();
    });
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        failure = errors.isEmpty() ? QStringLiteral("TLS error") : errors.first().errorString();
        loop.quit();
    });

    // A deadline used up by earlier redirects gives 0, so the timer fires as soon as the loop
    // runs.
    total_timer.start(std::max<qint64>(deadline.remainingTime(), 0));
    stall_timer.start(stall);
    const quint16 port = static_cast<quint16>(url.port(default_port(url)));
    if (url.scheme() == QLatin1String("https")) {
        socket.connectToHostEncrypted(url.host(), port);
    } else {
        socket.connectToHost(url.host(), port);
    }
    socket.write(request_head(url, accept));  // sent once connected (and encrypted)
    loop.exec();
    socket.abort();

    // The specific reasons come first: a refused piece also leaves the parser failed, and its
    // general message would hide the limit or the sink error.
    if (too_large) {
        throw UpdateError("the answer from " + address + " is larger than " + std::to_string(max_body_bytes) + " bytes");
    }
    if (sink_failed) {
        throw UpdateError("the answer from " + address + " could not be written to a file");
    }
    // This must precede the completeness check, since a redirect stops at the head and its parser
    // may still be in the body state.
    if (result.redirect) return result;
    if (timed_out) {
        throw UpdateError("the request for " + address + " timed out");
    }
    if (parser.state() == HttpResponseParser::State::failed) {
        throw UpdateError("the request for " + address + " failed: " + parser.error().toStdString());
    }
    if (!failure.isEmpty()) {
        throw UpdateError("the request for " + address + " failed: " + failure.toStdString());
    }
    if (parser.state() != HttpResponseParser::State::complete) {
        throw UpdateError("the request for " + address + " failed: the answer ended early");
    }
    return result;
}

}  // namespace

HttpResponse http_get(const QUrl& url, const QByteArray& accept, const HttpTimeouts& timeouts, qint64 max_body_bytes,
                      QIODevice* sink)
{
    const QDeadlineTimer deadline(timeouts.total);
    QUrl current = url;
    // The count is tested after the exchange, so ten redirects are followed and the eleventh
    // throws, after eleven requests at most.
    for (int redirects = 0;; ++redirects) {
        Exchange result = exchange(current, accept, deadline, timeouts.stall, max_body_bytes, sink);
        if (!result.redirect) return std::move(result.response);
        const QUrl& next = *result.redirect;
        if (!is_http_address(next)
            || (current.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https"))) {
            throw UpdateError("the request for " + address_text(current) + " was redirected to an unsafe address");
        }
        if (redirects == MAX_REDIRECTS) {
            throw UpdateError("the request for " + address_text(url) + " was redirected too many times");
        }
        current = next;
    }
}

}  // namespace updater
