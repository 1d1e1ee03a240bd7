// Finding the end of a request head and its announced body length, and
// reading whole requests from a socket.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "http/RequestReader.h"

namespace {

// Checks request reading in two layers. Two string functions come first, one finding where a head
// ends and one reading its announced length; then readRequest is driven over local socket pairs,
// where both ends belong to the same thread. Bytes received beyond one request stay in the
// caller's pending string, which must be passed to the next read on that connection. Most tests
// are tables whose rows give the input and the outcome, and a failure prints the row's text or
// name.
TEST(RequestReader, HeadEndsAtTheFirstBlankLine) {
    // The end is the offset just past the blank line, counted from the start of the text even when
    // the scan starts later. The request line has 14 characters, so two CRLFs give 18 and two bare
    // LFs 16. In the third row the mixed line ends give 23, and the second blank line, inside the
    // body, is not taken.
    struct Case {
        const char* text;
        size_t from;
        size_t end;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 0, 18},
        {"GET / HTTP/1.0\n\n", 0, 16},
        {"GET / HTTP/1.0\r\nA: b\n\r\nbody\r\n\r\n", 0, 23},
        {"GET / HTTP/1.0\r\n\r", 0, std::string::npos},
        {"GET / HTTP/1.0\r\n", 0, std::string::npos},
        {"", 0, std::string::npos},
        {"GET / HTTP/1.0\r\n\r\n", 15, 18},  // rescanning from just before the cut
    };
    for (const Case& c : cases) EXPECT_EQ(findHeadEnd(c.text, c.from), c.end) << c.text;
}

TEST(RequestReader, ContentLengthIsTheFirstHeaderOfThatName) {
    // The third row holds 7 and then 9 and yields 7: this function does not object to a second
    // length, while readRequest refuses such a head. A longer name ending in Content-Length does
    // not match, nor does the same text in the request line. The last two rows sit on either side
    // of the int64_t limit, where one more is Invalid instead of wrapping round.
    struct Case {
        const char* head;
        ContentLength result;
        int64_t length;
    } cases[] = {
        {"POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", ContentLength::Valid, 10},
        {"POST / HTTP/1.0\r\ncontent-length:0\r\n\r\n", ContentLength::Valid, 0},
        {"POST / HTTP/1.0\r\nHost: h\r\nCONTENT-LENGTH: \t7 \r\nContent-Length: 9\r\n\r\n", ContentLength::Valid, 7},
        {"POST / HTTP/1.0\nContent-Length: 5\n\n", ContentLength::Valid, 5},
        {"POST / HTTP/1.0\r\nX-Content-Length: 5\r\n\r\n", ContentLength::Missing, 0},
        {"POST /Content-Length:5 HTTP/1.0\r\n\r\n", ContentLength::Missing, 0},
        {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", ContentLength::Invalid, 0},
        {"POST / HTTP/1.0\r\nContent-Length: +1\r\n\r\n", ContentLength::Invalid, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 1 2\r\n\r\n", ContentLength::Invalid, 0},
        {"POST / HTTP/1.0\r\nContent-Length:\r\n\r\n", ContentLength::Invalid, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 9223372036854775808\r\n\r\n", ContentLength::Invalid, 0},
        {"POST / HTTP/1.0\r\nContent-Length: 9223372036854775807\r\n\r\n", ContentLength::Valid, INT64_MAX},
    };
    for (const Case& c : cases) {
        int64_t length = 0;
        EXPECT_EQ(getContentLength(c.head, length), c.result) << c.head;
        // The length means something only for Valid; the 0 in the other rows is filler and is not
        // compared.
        if (c.result == ContentLength::Valid) {
            EXPECT_EQ(length, c.length) << c.head;
        }
    }
}

// A connected pair for one test: the reader under test gets ends[0], and the test plays the client
// on ends[1].
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    void TearDown() override {
        close(ends[0]);
        if (ends[1] >= 0) close(ends[1]);
    }
    // Nothing reads while this sends, so the text must fit the socket's buffer. A failed ASSERT
    // leaves only this helper, and the test itself goes on.
    void write(const std::string& text) { ASSERT_EQ(send(ends[1], text.data(), text.size(), 0), ssize_t(text.size())); }
    void hangUp() {
        close(ends[1]);
        // Marks the end as closed so that TearDown does not close the number again, which could by
        // then belong to another descriptor.
        ends[1] = -1;
    }
    int ends[2];
};

// Three requests arrive in one piece, the last one unfinished, and pending must carry the rest
// from read to read.
TEST_F(SocketPair, RequestsFollowingEachOtherAreReadOneByOne) {
    write("GET /a HTTP/1.0\r\n\r\nPOST /b HTTP/1.0\r\nContent-Length: 2\r\n\r\nxyGET /c");
    std::string pending;
    HttpRequest request;
    ASSERT_EQ(readRequest(ends[0], pending, request), RequestRead::Complete);
    EXPECT_EQ(request.raw, "GET /a HTTP/1.0\r\n\r\n");
    EXPECT_FALSE(request.post);
    ASSERT_EQ(readRequest(ends[0], pending, request), RequestRead::Complete);
    EXPECT_EQ(request.raw, "POST /b HTTP/1.0\r\nContent-Length: 2\r\n\r\nxy");
    EXPECT_TRUE(request.post);
    // The head's length includes its blank line, so what remains of raw is the two body bytes.
    EXPECT_EQ(request.headLength, request.raw.size() - 2);
    EXPECT_EQ(pending, "GET /c");
    hangUp();
    // The end of the stream completes a GET even without a line end or blank line. A POST in that
    // state is refused, as the next test shows.
    ASSERT_EQ(readRequest(ends[0], pending, request), RequestRead::Complete);
    EXPECT_EQ(request.raw, "GET /c");
    // With pending used up and the peer gone, there is no request to report, which is Closed and
    // not a failure.
    EXPECT_EQ(readRequest(ends[0], pending, request), RequestRead::Closed);
}

// A POST cut short is no request: a body that ends before its length, or a
// head that ends before its body could start, is refused with the cause.
TEST(RequestReader, APostCutShortIsRefused) {
    // The first two rows have a whole head, so the cause counts the body bytes that came, 3 or 0
    // of 10. The last two lack the blank line, and the cause is the head, whether or not a length
    // was already given.
    struct Case {
        const char* sent;
        const char* reason;
    } cases[] = {
        {"POST /b HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc",
         "The body was cut short: 3 of the 10 bytes its Content-Length tells arrived."},
        {"POST /b HTTP/1.0\r\nContent-Length: 10\r\n\r\n",
         "The body was cut short: 0 of the 10 bytes its Content-Length tells arrived."},
        {"POST /b HTTP/1.0\r\nContent-Length: 10\r\n", "The request head was cut short before its body."},
        {"POST /b HTTP/1.0\r\n", "The request head was cut short before its body."},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_EQ(send(pair[1], c.sent, strlen(c.sent), 0), ssize_t(strlen(c.sent)));
        // Bytes already sent stay readable after the close, and the end of the stream follows
        // them. Were this end left open, the reader would wait for the missing bytes and the test
        // would hang.
        close(pair[1]);
        std::string pending;
        HttpRequest request;
        EXPECT_EQ(readRequest(pair[0], pending, request), RequestRead::Refused) << c.sent;
        EXPECT_STREQ(request.refusal, "400 Bad Request") << c.sent;
        EXPECT_EQ(request.reason, c.reason) << c.sent;
        close(pair[0]);
    }
}

// A POST body is framed only when every reader would frame it alike: by
// one Transfer-Encoding of exactly chunked, or by one Content-Length.
// Anything a peer in between could read otherwise is refused.
TEST_F(SocketPair, PostFramingThatReadersCouldTellApartIsRefused) {
    // One chunk of three bytes, then the zero-size chunk and the blank line that end the body.
    const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
    // A chunked body is handed on as if it had come with a length: the Transfer-Encoding line is
    // dropped, Content-Length: 3 is added as the last header, and raw ends in the bare "abc". Code
    // behind the reader thus sees a single form of body.
    struct Case {
        const char* name;
        std::string framing;  // header lines after the request line
        std::string body;
        RequestRead result;
        std::string raw;  // what a Complete read hands on
    } cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n", chunks, RequestRead::Complete,
         "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        {"chunked in any case", "transfer-encoding:Chunked \r\nHost: h\r\n", chunks, RequestRead::Complete,
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"},
        {"one length", "Content-Length: 3\r\n", "abc", RequestRead::Complete,
         "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        {"chunked last in a list", "Transfer-Encoding: gzip, chunked\r\n", chunks, RequestRead::Refused, ""},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", chunks, RequestRead::Refused, ""},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunks, RequestRead::Refused, ""},
        {"two headers, chunked first", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", chunks,
         RequestRead::Refused, ""},
        {"two headers, chunked last", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks,
         RequestRead::Refused, ""},
        {"with a length after", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", chunks,
         RequestRead::Refused, ""},
        {"with a length before", "Content-Length: 14\r\nTransfer-Encoding: chunked\r\n", chunks,
         RequestRead::Refused, ""},
        {"blank before the colon", "Transfer-Encoding\t: chunked\r\n", chunks, RequestRead::Refused, ""},
        {"folded onto the line above", "X-A: b\r\n Transfer-Encoding: chunked\r\n", chunks,
         RequestRead::Refused, ""},
        {"length with a blank before the colon", "Content-Length : 3\r\n", "abc", RequestRead::Refused, ""},
        {"two lengths that differ", "Content-Length: 3\r\nContent-Length: 30\r\n", "abc", RequestRead::Refused,
         ""},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The start of another request follows the body directly, so a reader that takes a byte
        // too many or too few shows up in pending.
        const std::string sent = "POST / HTTP/1.1\r\n" + c.framing + "\r\n" + c.body + "GET /next";
        ASSERT_EQ(send(pair[1], sent.data(), sent.size(), 0), ssize_t(sent.size()));
        close(pair[1]);
        std::string pending;
        HttpRequest request;
        EXPECT_EQ(readRequest(pair[0], pending, request), c.result) << c.name;
        if (c.result == RequestRead::Complete) {
            EXPECT_EQ(request.raw, c.raw) << c.name;
            // Counts the head as rewritten, not as sent, so it still points at the three body
            // bytes in raw.
            EXPECT_EQ(request.headLength, request.raw.size() - 3) << c.name;
            EXPECT_EQ(pending, "GET /next") << c.name;
        }
        close(pair[0]);
    }
}

// Every method's body is framed alike, and only a POST may have one: what
// another method announces is refused, never left to be read as the next
// request. Refusals say which status and why.
TEST(RequestReader, OnlyAPostCarriesABody) {
    // Here the request line alone passes the head limit, which gives 414; in the next text the
    // line is short and a header passes it, which gives 431.
    const std::string longLine = "GET /?q=" + std::string(maxRequestHeadBytes, 'a') + " HTTP/1.0\r\n\r\n";
    const std::string longHead = "GET / HTTP/1.0\r\nX-A: " + std::string(maxRequestHeadBytes, 'a') + "\r\n\r\n";
    // A small body in one-byte chunks, each behind a long extension: the
    // framing alone would have the reader hold gigabytes for 4 MiB of body.
    std::string framedSmall = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each turn adds 1007 bytes for one byte of body, so the loop ends after 8331 chunks: a body
    // far below the body limit in framing that exceeds twice that limit.
    while (framedSmall.size() <= 2 * static_cast<size_t>(maxRequestBodyBytes))
        framedSmall += "1;" + std::string(1000, 'e') + "\r\nx\r\n";
    framedSmall += "0\r\n\r\n";
    // A length of 4194305 is refused on the announcement alone, as no body follows it. A GET
    // announcing 0 bytes passes, since nothing is left over to be mistaken for a request. POSTX
    // checks that the method is compared whole and not by its first letters.
    struct Case {
        std::string sent;
        RequestRead result;
        std::string refusal;  // status, then the reason
        bool post;
        std::string left;     // for the next request
    } cases[] = {
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", RequestRead::Refused,
         "400 Bad Request: A GET request takes no body.", false, ""},
        {"DELETE / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", RequestRead::Refused,
         "400 Bad Request: A DELETE request takes no body.", false, ""},
        {"POSTX / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", RequestRead::Refused,
         "400 Bad Request: A POSTX request takes no body.", false, ""},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", RequestRead::Refused,
         "400 Bad Request: The head does not tell the length of the body for sure.", false, ""},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", RequestRead::Refused,
         "400 Bad Request: The Content-Length is no length.", false, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", RequestRead::Refused,
         "413 Content Too Large: The body is longer than 4194304 bytes.", true, ""},
        {framedSmall, RequestRead::Refused,
         "413 Content Too Large: The chunked body takes more than 8388608 bytes with its framing.", true, ""},
        {longLine, RequestRead::Refused, "414 URI Too Long: The request line is longer than 65536 bytes.", false, ""},
        {longHead, RequestRead::Refused,
         "431 Request Header Fields Too Large: The request head is longer than 65536 bytes.", false, ""},
        {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /next", RequestRead::Complete, "", false, "GET /next"},
        {"POSTX / HTTP/1.1\r\n\r\nGET /next", RequestRead::Complete, "", false, "GET /next"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /next", RequestRead::Complete, "", true, "GET /next"},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The bytes are already received, and the peer has closed.
        std::string pending = c.sent;
        // Any attempt to receive more now meets the end of the stream instead of blocking. Handing
        // the input over in pending also avoids sending over 8 MiB into a socket nobody is
        // reading.
        close(pair[1]);
        HttpRequest request;
        // Cut to 40 characters, as one input is megabytes long and would flood a failure message.
        const std::string name = c.sent.substr(0, 40);
        EXPECT_EQ(readRequest(pair[0], pending, request), c.result) << name;
        // Checked for refused requests too: the method is already known when the body is turned
        // down.
        EXPECT_EQ(request.post, c.post) << name;
        if (c.result == RequestRead::Refused) {
            // Must stop the test here, because building a std::string from a null pointer on the
            // next line is undefined.
            ASSERT_NE(request.refusal, nullptr) << name;
            EXPECT_EQ(std::string(request.refusal) + ": " + request.reason, c.refusal) << name;
        } else {
            EXPECT_EQ(pending, c.left) << name;
            // None of the Complete rows is chunked, so raw and the rest joined must give back the
            // input byte for byte.
            EXPECT_EQ(request.raw + pending, c.sent) << name;
        }
        close(pair[0]);
    }
}

TEST_F(SocketPair, ReceiveTimeOutFailsTheRead) {
    // Zero seconds and 100,000 microseconds, a tenth of a second.
    timeval shortWait{0, 100 * 1000};
    setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
    // The head lacks its blank line and the peer stays connected, so the reader has to wait for
    // more. Running out of time is Failed, unlike a hang-up, after which the same bytes would
    // count as a complete GET.
    write("GET /a HTTP/1.0\r\n");
    std::string pending;
    HttpRequest request;
    EXPECT_EQ(readRequest(ends[0], pending, request), RequestRead::Failed);
}

}  // namespace
