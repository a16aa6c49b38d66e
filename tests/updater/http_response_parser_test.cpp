#include "updater/http_response_parser.h"

#include <gtest/gtest.h>

namespace {

using updater::HttpResponseParser;
using State = HttpResponseParser::State;

struct Outcome {
    State state;
    int status;
    QByteArray body;
    QString error;
};

// Feeds the answer in pieces of `piece_size` bytes (0: all at once), then, if asked, ends the connection.
Outcome parse(const QByteArray& answer, qsizetype piece_size, bool closed)
{
    HttpResponseParser parser;
    QByteArray body;
    const auto sink = [&](QByteArrayView piece) {
        body.append(piece);
        return true;
    };
    const qsizetype step = piece_size > 0 ? piece_size : std::max<qsizetype>(answer.size(), 1);
    for (qsizetype at = 0; at < answer.size() && parser.feed(QByteArrayView(answer).sliced(at, std::min(step, answer.size() - at)), sink);
         at += step) {
    }
    if (closed) parser.connection_closed();
    return {parser.state(), parser.status(), body, parser.error()};
}

TEST(HttpResponseParser, ReadsEachFramingAndRefusesWhatIsMalformedOrTooLong)
{
    const QByteArray long_header = "HTTP/1.1 200 OK\r\nX-Flood: " + QByteArray(70'000, 'v') + "\r\n\r\n";
    QByteArray many_fields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 101; ++i) many_fields += "X-" + QByteArray::number(i) + ": v\r\n";
    many_fields += "\r\n";
    struct Case {
        const char* name;
        QByteArray answer;
        bool closed;  // the connection ends after the answer
        State state;
        int status;
        QByteArray body;
        const char* error = "";
    };
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", false, State::complete, 200, "hello"},
        {"empty body by length", "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", false, State::complete, 404, ""},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n",
         false, State::complete, 200, "hello world"},
        {"until the connection ends", "HTTP/1.0 200 OK\r\n\r\nall of it", true, State::complete, 200, "all of it"},
        {"not yet ended", "HTTP/1.1 200 OK\r\n\r\nsome", false, State::body, 200, "some"},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false, State::complete, 204, ""},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, State::complete, 200, "ok"},
        // What a hostile host may send: every part is bounded.
        {"headers without end", long_header, false, State::failed, 200, "", "the answer's headers are longer than 65536 bytes"},
        {"too many header fields", many_fields, false, State::failed, 200, "", "the answer has more than 100 header fields"},
        {"chunk size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '0'),
         false, State::failed, 200, "", "the answer's chunk framing is longer than 1024 bytes"},
        {"trailers without end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Flood: " + QByteArray(70'000, 'v'), false,
         State::failed, 200, "", "the answer's header is longer than"},
        // Malformed answers.
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, State::failed, 0, "", "the answer is not HTTP/1.1"},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false, State::failed, 0, "", "the answer is not HTTP/1.1"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", false, State::failed, 200,
         "", "the answer has an invalid Content-Length"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::failed, 200, "",
         "the answer has an invalid Content-Length"},
        {"field without a name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", false, State::failed, 200, "",
         "the answer has a malformed header field"},
        {"folded field", "HTTP/1.1 200 OK\r\nX-A: v\r\n  folded\r\n\r\n", false, State::failed, 200, "",
         "the answer has a malformed header field"},
        {"chunk size not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::failed,
         200, "", "the answer's chunk framing is malformed"},
        {"chunk longer than announced", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", false,
         State::failed, 200, "ab", "the answer's chunk framing is longer than 2 bytes"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true, State::failed, 200, "half",
         "the answer ended early"},
        {"closed before an answer", "", true, State::failed, 0, "", "the connection ended before an answer"},
    };
    for (const Case& c : cases) {
        for (const qsizetype piece_size : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece_size));
            const Outcome outcome = parse(c.answer, piece_size, c.closed);
            EXPECT_EQ(outcome.state, c.state);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.body, c.body);
            EXPECT_EQ(outcome.error.toStdString().rfind(c.error, 0), 0u) << outcome.error.toStdString();
        }
    }
}

TEST(HttpResponseParser, GivesTheAnnouncedLengthAndHeadersOnceTheHeadIsRead)
{
    HttpResponseParser parser;
    const auto ignore = [](QByteArrayView) { return true; };
    ASSERT_TRUE(parser.feed("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 1099511627776\r\n", ignore));
    EXPECT_EQ(parser.state(), State::head);
    ASSERT_TRUE(parser.feed("\r\n", ignore));
    EXPECT_EQ(parser.state(), State::body);
    EXPECT_EQ(parser.content_length(), 1099511627776LL);
    EXPECT_EQ(parser.header("location"), QByteArray("/elsewhere"));
    EXPECT_FALSE(parser.header("Set-Cookie"));
    // A sink that refuses stops the parser.
    EXPECT_FALSE(parser.feed("x", [](QByteArrayView) { return false; }));
    EXPECT_EQ(parser.state(), State::failed);
}

}  // namespace
