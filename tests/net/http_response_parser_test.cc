/*
 * Unit tests for HttpResponseParser, which takes bytes through Feed, learns of the peer's close
 * through Close, and reports state, status, headers, body and error. The Parse helper runs each
 * reply twice, once in a single Feed and once a byte at a time, and checks that both runs agree.
 * The cases cover every way a body can be framed, header order and trimming, HEAD answers, bodies
 * that are dropped or capped, and the exact error text for broken replies.
 */
#include "net/http_response_parser.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace mirakon::net {
namespace {

using State = HttpResponseParser::State;

// Feeds `reply` whole, then byte by byte: framing must not depend on how
// the peer's bytes happen to arrive. `closed` says whether the peer then
// closes. Both runs must agree; the whole-feed parser is returned.
HttpResponseParser Parse(std::string_view reply, bool closed, HttpResponseParser::Options o = {}) {
  HttpResponseParser whole(o);
  whole.Feed(reply);
  // Close is needed both to end a body that runs until the connection closes and to notice a reply
  // that was cut short.
  if (closed) whole.Close();
  HttpResponseParser bytewise(o);
  // Each byte arrives in its own Feed call, so every split point is tried at least once.
  for (char c : reply) bytewise.Feed(std::string_view(&c, 1));
  if (closed) bytewise.Close();
  EXPECT_EQ(whole.state(), bytewise.state());
  EXPECT_EQ(whole.status(), bytewise.status());
  // A refused body is dropped wherever the cap fell.
  if (whole.state() == State::kDone) {
    EXPECT_EQ(whole.body(), bytewise.body());
  }
  EXPECT_EQ(whole.error(), bytewise.error());
  // Only the whole-feed parser is returned; the byte-wise one only served the comparison.
  return whole;
}

TEST(HttpResponseParserTest, FramesBodiesEachWayTheyCanBeFramed) {
  struct Case {
    const char* name;
    std::string reply;
    bool closed;  // the peer closes after the reply
    int status;
    const char* body;
  };
  // Worked framings: length 5 keeps "hello" out of "helloEXTRA". The chunk sizes are hex: 5 plus A
  // (ten) gives 15 bytes, and the ";x=y" extension and the trailer after the 0 chunk are dropped.
  // Ending Transfer-Encoding in chunked, in any case, overrides Content-Length 99. Only the
  // HTTP/1.0 case needs the close to end its body.
  const Case kCases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, 200,
       "hello"},
      {"empty content-length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, ""},
      {"repeated equal lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, 200, "hello, world!!!"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n"
       "2\r\nab\r\n0\r\n\r\n",
       false, 200, "ab"},
      {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\nuntil close", true, 200,
       "until close"},
      {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 1\r\n\r\nx", false, 404, "x"},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nnew",
       false, 201, "new"},
      {"204 has no body whatever it says", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\n",
       false, 204, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, 304, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseParser p = Parse(c.reply, c.closed);
    // ASSERT, because status and body mean nothing unless parsing finished.
    ASSERT_EQ(p.state(), State::kDone) << p.error();
    EXPECT_EQ(p.status(), c.status);
    EXPECT_EQ(p.body(), c.body);
  }
}

// The headers of the 100 answer are dropped. Values lose surrounding spaces and tabs, an empty
// value is kept, and the order of the final answer's headers is preserved.
TEST(HttpResponseParserTest, KeepsTheFinalAnswersHeadersInOrder) {
  HttpResponseParser p = Parse(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 302 Found\r\nLocation: /next\r\nX-Two:  padded value \t\r\nX-Empty:\r\n"
      "Content-Length: 0\r\n\r\n",
      false);
  ASSERT_EQ(p.state(), State::kDone) << p.error();
  const Headers want = {
      {"Location", "/next"}, {"X-Two", "padded value"}, {"X-Empty", ""}, {"Content-Length", "0"}};
  EXPECT_EQ(p.headers(), want);
}

TEST(HttpResponseParserTest, HeadAnswersAndDroppedBodies) {
  HttpResponseParser head =
      Parse("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, {.head_request = true});
  EXPECT_EQ(head.state(), State::kDone);
  EXPECT_EQ(head.body(), "");

  // A dropped body is still read to its end, and is not held to the cap.
  HttpResponseParser dropped = Parse("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
                                     false, {.keep_body = false, .max_body_bytes = 4});
  EXPECT_EQ(dropped.state(), State::kDone) << dropped.error();
  EXPECT_EQ(dropped.body(), "");
}

TEST(HttpResponseParserTest, BrokenOrOversizedAnswersFail) {
  struct Case {
    const char* name;
    std::string reply;
    bool closed;
    const char* error;
  };
  // Error texts are compared exactly. Two are worked out: 10 declared minus 3 received leaves 7,
  // and the 20-digit length overflows. 101 fails even though the 1xx answers 100 and 102 are
  // skipped. Both endless inputs run past a length limit before any line ends.
  const Case kCases[] = {
      {"nothing at all", "", true, "Empty reply from server"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "Weird server reply"},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, "Weird server reply"},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, "Weird server reply"},
      {"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n", false, "Weird server reply"},
      {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, "Weird server reply"},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", true, "Weird server reply"},
      {"line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, "Weird server reply"},
      {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, "Weird server reply"},
      {"space in a name", "HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", false, "Weird server reply"},
      {"control byte in a value", std::string("HTTP/1.1 200 OK\r\nX: a\x01\r\n\r\n"), false,
       "Weird server reply"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
       "Invalid Content-Length: value in response"},
      {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       false, "Invalid Content-Length: value in response"},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
       "Invalid Content-Length: value in response"},
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       "transfer closed with 7 bytes remaining to read"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "Malformed encoding found in chunked-encoding"},
      {"chunk without its CRLF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", false,
       "Malformed encoding found in chunked-encoding"},
      {"chunk size line with a bare LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\nab\r\n0\r\n\r\n", false,
       "Malformed encoding found in chunked-encoding"},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "transfer closed with outstanding read data remaining"},
      {"endless chunk size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0'), false,
       "Malformed encoding found in chunked-encoding"},
      {"endless head", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'), false,
       "Too large response headers"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponseParser p = Parse(c.reply, c.closed);
    // EXPECT rather than ASSERT, so the error text is still compared when the state is wrong.
    EXPECT_EQ(p.state(), State::kFailed);
    EXPECT_EQ(p.error(), c.error);
  }
}

TEST(HttpResponseParserTest, KeptBodiesStopAtTheCapHoweverFramed) {
  // The same 11 body bytes framed by length, by chunks, and by the connection's close.
  const std::string kReplies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789a",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789a\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\n\r\n0123456789a",
  };
  for (const auto& reply : kReplies) {
    SCOPED_TRACE(reply);
    // The close is needed for the third framing. A cap equal to the body size, 11, is allowed,
    // while a cap of 10 fails with body_too_large and keeps no more than 10 bytes.
    HttpResponseParser at_cap = Parse(reply, true, {.max_body_bytes = 11});
    EXPECT_EQ(at_cap.state(), State::kDone) << at_cap.error();
    EXPECT_EQ(at_cap.body(), "0123456789a");
    HttpResponseParser over = Parse(reply, true, {.max_body_bytes = 10});
    EXPECT_EQ(over.state(), State::kFailed);
    EXPECT_TRUE(over.body_too_large());
    EXPECT_LE(over.body().size(), 10u);
  }
}

}  // namespace
}  // namespace mirakon::net
