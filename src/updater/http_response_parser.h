#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace updater {

// Reads one HTTP/1.1 answer from the bytes of a connection, as they arrive: the status line and
// header fields (a 1xx interim answer is skipped), then the body as the headers frame it, by
// chunks, by length or up to the end of the connection. Every part an update host controls is
// bounded: the status line and the header fields together (trailers included) take at most
// `max_header_bytes` and `max_header_fields`, a chunk's size line at most 1 KiB.
class HttpResponseParser {
public:
    struct Limits {
        qsizetype max_header_bytes = 64 * 1024;
        int max_header_fields = 100;
    };
    enum class State { head, body, complete, failed };

    // Receives each piece of the body; returns false to stop the parser.
    using BodySink = std::function<bool(QByteArrayView piece)>;

    explicit HttpResponseParser(Limits limits);
    HttpResponseParser() : HttpResponseParser(Limits{}) {}

    // Takes the next bytes of the connection. False once the answer is malformed or over a limit
    // (error() says why) or the sink refused a piece; bytes after a complete answer are ignored.
    bool feed(QByteArrayView bytes, const BodySink& sink);
    // The connection ended: an answer framed by the connection's end is complete now, any other
    // unfinished answer failed.
    void connection_closed();

    State state() const { return state_; }
    const QString& error() const { return error_; }

    // Once the head is read (state body or complete):
    int status() const { return status_; }
    std::optional<QByteArray> header(QByteArrayView name) const;  // the first field of that name
    std::optional<qint64> content_length() const { return announced_length_; }  // when a length frames the body

private:
    enum class Framing { none, length, chunked, until_close };
    enum class ChunkStep { size, data, data_end, trailers };

    bool fail(const QString& why);
    bool take_head_line(QByteArrayView line);
    bool start_body();
    bool take_body(QByteArrayView& bytes, const BodySink& sink);
    std::optional<QByteArray> next_line(QByteArrayView& bytes, qsizetype max_length, const char* what);

    Limits limits_;
    State state_ = State::head;
    QString error_;
    QByteArray line_;  // an unfinished line
    qsizetype head_bytes_ = 0;
    int head_fields_ = 0;
    bool status_seen_ = false;
    int status_ = 0;
    QList<std::pair<QByteArray, QByteArray>> headers_;
    Framing framing_ = Framing::none;
    std::optional<qint64> announced_length_;
    qint64 remaining_ = 0;  // of the body (length) or of the chunk (chunked)
    ChunkStep chunk_step_ = ChunkStep::size;
};

}  // namespace updater
