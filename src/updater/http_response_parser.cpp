/*
 * Turns a stream of bytes, cut at arbitrary points, into a status, header fields and body pieces.
 * feed loops over its input and dispatches on state_: next_line assembles head lines for
 * take_head_line, the empty line leads to start_body, which picks the framing, and take_body then
 * hands pieces to the sink. Each step shortens the same view, so one call can cross from head to
 * body. Errors go through fail, which sets the failed state, and connection_closed settles an
 * answer that is still open.
 */
#include "updater/http_response_parser.h"

namespace updater {
namespace {

constexpr qsizetype MAX_CHUNK_SIZE_LINE = 1024;

bool is_token_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool all_digits(QByteArrayView text)
{
    if (text.isEmpty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

HttpResponseParser::HttpResponseParser(Limits limits) : limits_(limits) {}

// Returns false so that callers can set the error and leave in one statement.
bool HttpResponseParser::fail(const QString& why)
{
    state_ = State::failed;
    error_ = why;
    return false;
}

std::optional<QByteArray> HttpResponseParser::header(QByteArrayView name) const
{
    for (const auto& [field, value] : headers_) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

// The next line without its line end, once it is whole; nothing while it is not. A line longer than
// `max_length` fails the parser (with `what` in the error).
std::optional<QByteArray> HttpResponseParser::next_line(QByteArrayView& bytes, qsizetype max_length, const char* what)
{
    // An unfinished line waits in line_ for the next call: "Hos" followed by "t: a\r\n" yields
    // nothing first and then "Host: a".
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype taken = end < 0 ? bytes.size() : end + 1;
    // The length includes the line end and is tested before appending, so line_ cannot grow past
    // max_length.
    if (line_.size() + taken > max_length) {
        fail(QStringLiteral("the answer's %1 is longer than %2 bytes").arg(QLatin1String(what)).arg(max_length));
        return std::nullopt;
    }
    line_.append(bytes.first(taken));
    bytes = bytes.sliced(taken);
    if (end < 0) return std::nullopt;
    QByteArray line = std::exchange(line_, {});
    line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

bool HttpResponseParser::take_head_line(QByteArrayView line)
{
    if (!status_seen_) {
        // "HTTP/1.1 200 OK": the version, a space, three digits, then an optional reason.
        if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ' || !all_digits(line.sliced(9, 3))
            || (line.size() > 12 && line[12] != ' ')) {
            return fail(QStringLiteral("the answer is not HTTP/1.1"));
        }
        status_ = line.sliced(9, 3).toInt();
        status_seen_ = true;
        return true;
    }
    if (line.isEmpty()) {
        // Only the status and fields are reset. head_bytes_ and head_fields_ keep counting, so a
        // run of interim answers still ends at the limits.
        if (status_ >= 100 && status_ < 200) {  // an interim answer: the real one follows
            status_seen_ = false;
            headers_.clear();
            return true;
        }
        return start_body();
    }
    // With the default limit the 100th field passes and the 101st fails.
    if (++head_fields_ > limits_.max_header_fields) {
        return fail(QStringLiteral("the answer has more than %1 header fields").arg(limits_.max_header_fields));
    }
    const qsizetype colon = line.indexOf(':');
    // Covers both a missing colon (-1) and an empty name (0).
    if (colon <= 0) return fail(QStringLiteral("the answer has a malformed header field"));
    const QByteArrayView name = line.first(colon);
    // A space is not a token character, so "Name : x" and a continuation line that begins with a
    // space are refused.
    for (char c : name) {
        if (!is_token_character(c)) return fail(QStringLiteral("the answer has a malformed header field"));
    }
    headers_.append({name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

bool HttpResponseParser::start_body()
{
    state_ = State::body;
    // These statuses have no body whatever the header fields say, so waiting for one would only
    // end in a time-out or a close.
    if (status_ == 204 || status_ == 304) {
        state_ = State::complete;
        return true;
    }
    // Transfer-Encoding wins over Content-Length, and the last coding decides: "gzip, chunked" is
    // read as chunks. announced_length_ stays empty on this path, so content_length() reports
    // nothing.
    if (const auto coding = header("Transfer-Encoding")) {
        const QByteArray last = coding->split(',').last().trimmed().toLower();
        framing_ = last == "chunked" ? Framing::chunked : Framing::until_close;
        return true;
    }
    std::optional<qint64> length;
    for (const auto& [field, value] : headers_) {
        if (field.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
        bool ok = false;
        // Eighteen digits always fit in a qint64. A longer value, a sign or a list such as "10,
        // 10" leaves ok false. Repeated fields must agree: 10 and 10 pass, 10 and 12 fail.
        const qint64 this_length = all_digits(value) && value.size() <= 18 ? value.toLongLong(&ok) : -1;
        if (!ok || (length && *length != this_length)) {
            return fail(QStringLiteral("the answer has an invalid Content-Length"));
        }
        length = this_length;
    }
    if (!length) {
        framing_ = Framing::until_close;
        return true;
    }
    framing_ = Framing::length;
    announced_length_ = length;
    remaining_ = *length;
    // Without this an empty body would never complete, because feed calls take_body only while
    // bytes are left.
    if (remaining_ == 0) state_ = State::complete;
    return true;
}

bool HttpResponseParser::take_body(QByteArrayView& bytes, const BodySink& sink)
{
    // The view moves on before the sink is called, and empty pieces are not passed to it.
    const auto pass = [&](qsizetype count) {
        const QByteArrayView piece = bytes.first(count);
        bytes = bytes.sliced(count);
        return piece.isEmpty() || sink(piece) || fail(QStringLiteral("the body was refused"));
    };
    switch (framing_) {
    case Framing::until_close:
        return pass(bytes.size());
    case Framing::length: {
        const qsizetype count = static_cast<qsizetype>(std::min<qint64>(remaining_, bytes.size()));
        remaining_ -= count;
        if (!pass(count)) return false;
        if (remaining_ == 0) state_ = State::complete;
        return true;
    }
    // "4;x=1\r\nWiki\r\n0\r\n\r\n" runs as follows: the size line gives 4 with its extension
    // dropped, the data step passes "Wiki", data_end takes the empty line, size 0 moves on to the
    // trailers, and the next empty line completes the answer.
    case Framing::chunked:
        while (!bytes.isEmpty() && state_ == State::body) {
            if (chunk_step_ == ChunkStep::data) {
                const qsizetype count = static_cast<qsizetype>(std::min<qint64>(remaining_, bytes.size()));
                remaining_ -= count;
                if (!pass(count)) return false;
                if (remaining_ == 0) chunk_step_ = ChunkStep::data_end;
                continue;
            }
            const bool trailers = chunk_step_ == ChunkStep::trailers;
            // After chunk data only the line end may follow, so two bytes are enough for "\r\n".
            const qsizetype max_length = trailers ? limits_.max_header_bytes - head_bytes_
                                         : chunk_step_ == ChunkStep::size ? MAX_CHUNK_SIZE_LINE
                                                                          : 2;
            const qsizetype before = bytes.size();
            const auto line = next_line(bytes, max_length, trailers ? "header" : "chunk framing");
            if (trailers) head_bytes_ += before - bytes.size();
            if (state_ == State::failed) return false;
            // An unfinished line has used up all the bytes, so the loop ends here.
            if (!line) continue;
            if (chunk_step_ == ChunkStep::data_end) {
                if (!line->isEmpty()) return fail(QStringLiteral("the answer's chunk framing is malformed"));
                chunk_step_ = ChunkStep::size;
            } else if (trailers) {
                if (line->isEmpty()) {
                    state_ = State::complete;
                } else if (++head_fields_ > limits_.max_header_fields) {
                    return fail(QStringLiteral("the answer has more than %1 header fields").arg(limits_.max_header_fields));
                }
            } else {
                const QByteArray size_text = line->split(';').first().trimmed();
                bool ok = false;
                // Fifteen hex digits stay below 2^60, so the size fits in a qint64.
                const qint64 size = size_text.size() <= 15 ? size_text.toLongLong(&ok, 16) : -1;
                if (!ok || size < 0 || size_text.startsWith('+') || size_text.startsWith('-')) {
                    return fail(QStringLiteral("the answer's chunk framing is malformed"));
                }
                remaining_ = size;
                chunk_step_ = size == 0 ? ChunkStep::trailers : ChunkStep::data;
            }
        }
        return true;
    // start_body sets a framing whenever it leaves the state at body. A new framing must consume
    // bytes here, or feed would loop on the same ones.
    case Framing::none:
        break;
    }
    return true;
}

bool HttpResponseParser::feed(QByteArrayView bytes, const BodySink& sink)
{
    while (!bytes.isEmpty()) {
        switch (state_) {
        case State::head: {
            const qsizetype before = bytes.size();
            const auto line = next_line(bytes, limits_.max_header_bytes - head_bytes_, "header");
            head_bytes_ += before - bytes.size();
            if (state_ == State::failed) {
                // Replaces next_line's message, which gives only the room that was left, with one
                // that names the whole limit.
                return fail(QStringLiteral("the answer's headers are longer than %1 bytes").arg(limits_.max_header_bytes));
            }
            if (line && !take_head_line(*line)) return false;
            break;
        }
        case State::body:
            if (!take_body(bytes, sink)) return false;
            break;
        case State::complete:
            return true;  // nothing of this answer is left; the rest is not read
        case State::failed:
            return false;
        }
    }
    return state_ != State::failed;
}

void HttpResponseParser::connection_closed()
{
    // Closing is a normal end for this framing alone. A parser already complete or failed keeps
    // its state and error.
    if (state_ == State::body && framing_ == Framing::until_close) {
        state_ = State::complete;
    } else if (state_ == State::head) {
        fail(QStringLiteral("the connection ended before an answer"));
    } else if (state_ == State::body) {
        fail(QStringLiteral("the answer ended early"));
    }
}

}  // namespace updater
