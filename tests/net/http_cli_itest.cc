#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_cli.h"
#include "net/name_resolver.h"
#include "net/socket_errors.h"
#include "net/wsocket.h"
#include "net/canned_server.h"

namespace brindle {
namespace {

using test::CannedServer;
using test::RunUntil;

struct Done {
  int count = 0;
  int error = -1;
  THttpRequest request = THttpRequest::httpGET;
};

class HttpCliTest : public ::testing::Test {
 protected:
  HttpCliTest() : server(loop) {
    cli = std::make_unique<THttpCli>(&loop);
    cli->RcvdStream = &body;
    cli->OnRequestDone = [this](THttpRequest request, int error) {
      ++done.count;
      done.error = error;
      done.request = request;
    };
  }

  // Starts a GET of path on the canned server and waits for OnRequestDone.
  void Get(const std::string& path) {
    cli->URL = server.Base() + path;
    cli->GetASync();
    Wait();
  }
  void Wait() {
    int before = done.count;
    ASSERT_TRUE(RunUntil(loop, [&] { return done.count > before; }));
    // Nothing more may follow the one OnRequestDone.
    loop.RunOnce(0);
  }

  EventLoop loop;
  CannedServer server;
  TMemoryReceiveStream body;
  std::unique_ptr<THttpCli> cli;
  Done done;
};

// ---- What goes on the wire ----

struct WireCase {
  const char* name;
  std::function<void(THttpCli&, int port)> setup;
  std::string expected;  // "%PORT%" stands for the server's port
};

class HttpCliWireTest : public HttpCliTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(HttpCliWireTest, SendsExactlyTheseBytes) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  cli->URL = server.Base() + "/dir/file.zip?x=1";
  GetParam().setup(*cli, server.Port());
  cli->GetASync();
  Wait();
  std::string expected = GetParam().expected;
  for (size_t p; (p = expected.find("%PORT%")) != std::string::npos;)
    expected.replace(p, 6, std::to_string(server.Port()));
  EXPECT_EQ(server.Request(0), expected);
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(body.Data, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpCliWireTest,
    ::testing::Values(
        WireCase{"PartRequestWithOpenRange",
                 [](THttpCli& c, int) {
                   c.Accept = "*/*";
                   c.Agent = "Brindle";
                   c.ContentRangeBegin = "0";
                 },
                 "GET /dir/file.zip?x=1 HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Brindle\r\n"
                 "Host: 127.0.0.1:%PORT%\r\nRange: bytes=0-\r\n\r\n"},
        WireCase{"DefaultsWithoutRange", [](THttpCli&, int) {},
                 "GET /dir/file.zip?x=1 HTTP/1.0\r\n"
                 "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                 "User-Agent: Mozilla/3.0 (compatible)\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"},
        WireCase{"EveryOptionalLineInOrder",
                 [](THttpCli& c, int) {
                   c.Sender = "me@example.org";
                   c.Accept = "*/*";
                   c.Reference = "http://ref/";
                   c.Agent = "A";
                   c.NoCache = true;
                   c.Username = "user";
                   c.Password = "pass";
                   c.Cookie = "k=v";
                   c.ContentRangeBegin = "100";
                   c.ContentRangeEnd = "199";
                 },
                 "GET /dir/file.zip?x=1 HTTP/1.0\r\nFrom: me@example.org\r\nAccept: */*\r\n"
                 "Referer: http://ref/\r\nUser-Agent: A\r\nHost: 127.0.0.1:%PORT%\r\nPragma: no-cache\r\n"
                 "Authorization: Basic dXNlcjpwYXNz\r\nCookie: k=v\r\nRange: bytes=100-199\r\n\r\n"},
        WireCase{"UserFromUrlReplacesUsername",
                 [](THttpCli& c, int port) {
                   c.URL = "http://an%40b:s%3Ae@127.0.0.1:" + std::to_string(port) + "/f";
                   c.Username = "other";
                   c.Accept = "";
                   c.Agent = "";
                 },
                 "GET /f HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nAuthorization: Basic YW5AYjpzOmU=\r\n\r\n"},
        WireCase{"ProxyFormWithProxyAuthorization",
                 [](THttpCli& c, int port) {
                   c.URL = "http://files.example:8080/a/b.bin";
                   c.Proxy = "127.0.0.1";
                   c.ProxyPort = std::to_string(port);
                   c.ProxyUsername = "pu";
                   c.ProxyPassword = "pp";
                   c.Accept = "*/*";
                   c.Agent = "Brindle";
                   c.ContentRangeBegin = "5";
                 },
                 "GET http://files.example:8080/a/b.bin HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Brindle\r\n"
                 "Host: files.example:8080\r\nProxy-Authorization: Basic cHU6cHA=\r\nRange: bytes=5-\r\n\r\n"},
        WireCase{"HeaderValueWithLineBreakIsLeftOut",
                 [](THttpCli& c, int) {
                   c.Accept = "";
                   c.Agent = "";
                   c.Reference = "http://x/\r\nX-Injected: 1";
                   c.Cookie = "a\nb";
                 },
                 "GET /dir/file.zip?x=1 HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\n\r\n"}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

TEST_F(HttpCliTest, RangeIsClearedOnceSentAndAnswerBoundsRead) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na");
  server.AddAnswer("HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-11/12\r\nContent-Length: 2\r\n\r\nab");
  cli->ContentRangeBegin = "10";
  Get("/f");
  EXPECT_NE(server.Request(0).find("Range: bytes=10-\r\n"), std::string::npos);
  EXPECT_EQ(cli->ContentRangeBegin, "");
  Get("/f");
  EXPECT_EQ(server.Request(1).find("Range:"), std::string::npos);
  EXPECT_EQ(cli->ContentRangeBegin, "10");
  EXPECT_EQ(cli->ContentRangeEnd, "11");
  EXPECT_EQ(cli->ContentRangeTotal(), 12);
}

TEST_F(HttpCliTest, PostSendsBodyAndContentType) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::string form = "a=1&b=2";
  cli->SendStream = &form;
  cli->Accept = "";
  cli->Agent = "";
  cli->URL = server.Base() + "/form";
  cli->PostASync();
  Wait();
  EXPECT_EQ(server.Request(0),
            "POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nHost: 127.0.0.1:" +
                std::to_string(server.Port()) + "\r\nContent-Length: 7\r\n\r\na=1&b=2");
  EXPECT_EQ(done.request, THttpRequest::httpPOST);
}

// ---- Reading the answer ----

struct AnswerCase {
  const char* name;
  std::string answer;
  bool serverCloses;
  int status;
  std::string reason;
  int64_t contentLength;
  std::string contentType;
  std::string body;
  int error;
};

class HttpCliAnswerTest : public HttpCliTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpCliAnswerTest, ParsesAndDelivers) {
  const AnswerCase& c = GetParam();
  server.AddAnswer(c.answer, c.serverCloses);
  Get("/doc");
  EXPECT_EQ(cli->StatusCode(), c.status);
  EXPECT_EQ(cli->ReasonPhrase(), c.reason);
  EXPECT_EQ(cli->ContentLength(), c.contentLength);
  EXPECT_EQ(cli->ContentType(), c.contentType);
  EXPECT_EQ(body.Data, c.body);
  EXPECT_EQ(cli->RcvdCount(), static_cast<int64_t>(c.body.size()));
  EXPECT_EQ(done.error, c.error);
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(cli->State(), THttpState::httpReady);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpCliAnswerTest,
    ::testing::Values(
        AnswerCase{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Type: Text/Plain\n\nbody\r\n", true, 200, "OK", -1,
                   "text/plain", "body\r\n", 0},
        AnswerCase{"NoHeaderHtml", "<HTML><body>hi</body>\n</HTML>", true, 0, "", -1, "text/html",
                   "<HTML><body>hi</body>\n</HTML>", 0},
        AnswerCase{"BodyEndsAtContentLengthWithoutClose", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", false,
                   200, "OK", 3, "", "abc", 0},
        AnswerCase{"BytesPastContentLengthAreNotTheDocuments",
                   "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcGARBAGE", true, 200, "OK", 3, "", "abc", 0},
        AnswerCase{"ZeroLengthEndsAtOnce", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, "OK", 0, "",
                   "", 0},
        AnswerCase{"ErrorStatusIsNotReadToTheEnd", "HTTP/1.0 404 Not Found\r\n\r\n<p>missing", false, 404,
                   "Not Found", -1, "", "<p>missing", 0},
        AnswerCase{"ShortBodyIsReported", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 200, "OK", 10,
                   "", "abc", kHttpErrIncomplete},
        AnswerCase{"CutInsideHeader", "HTTP/1.0 200 OK\r\nContent-Le", true, 200, "OK", -1, "", "",
                   kHttpErrIncomplete},
        AnswerCase{"NothingAtAll", "", true, 0, "", -1, "", "", kHttpErrIncomplete},
        AnswerCase{"MalformedLengthIsIgnored", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nxy", true, 200, "OK",
                   -1, "", "xy", 0},
        AnswerCase{"LineTooLong", "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a'), false, 200,
                   "HTTP line too long", -1, "", "", kHttpErrOverflow}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(HttpCliTest, EmptyLineBeforeContentRangeDoesNotEndHeader) {
  server.AddAnswer("HTTP/1.0 206 Partial\r\n\r\nContent-Range: bytes 5-9/10\r\nAccept-Ranges: bytes\r\n\r\n01234");
  Get("/f");
  EXPECT_EQ(cli->ContentRangeBegin, "5");
  EXPECT_EQ(cli->ContentRangeEnd, "9");
  EXPECT_EQ(cli->AcceptRanges(), "bytes");
  EXPECT_EQ(body.Data, "01234");
}

TEST_F(HttpCliTest, HeadEndsAfterHeaderThoughLengthIsGiven) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", false);
  cli->URL = server.Base() + "/f";
  cli->HeadASync();
  Wait();
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(cli->ContentLength(), 1000);
  EXPECT_EQ(server.Request(0).substr(0, 17), "HEAD /f HTTP/1.0\r");
}

TEST_F(HttpCliTest, LargeBodyArrivesWhole) {
  std::string data(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  server.AddAnswer("HTTP/1.0 200 OK\r\n\r\n" + data);
  int chunks = 0;
  cli->OnDocData = [&](const char*, size_t size) {
    ++chunks;
    EXPECT_LE(size, 65536u);
  };
  Get("/big");
  EXPECT_EQ(done.error, 0);
  EXPECT_TRUE(body.Data == data);
  EXPECT_GT(chunks, 1);
}

// ---- Events ----

TEST_F(HttpCliTest, EventsComeInOrderAndDoneOnceAtTheEnd) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nSet-Cookie: s=1\r\n\r\nab");
  std::vector<std::string> log;
  cli->OnSessionConnected = [&] { log.push_back("SessionConnected"); };
  cli->OnRequestHeaderBegin = [&] { log.push_back("RequestHeaderBegin"); };
  cli->OnCommand = [&](const std::string& line) { log.push_back("Command " + line.substr(0, 4)); };
  cli->OnRequestHeaderEnd = [&] { log.push_back("RequestHeaderEnd"); };
  cli->OnHeaderBegin = [&] { log.push_back("HeaderBegin"); };
  cli->OnHeaderData = [&] { log.push_back("HeaderData " + cli->LastResponse().substr(0, 4)); };
  cli->OnCookie = [&](const std::string& cookie, bool&) { log.push_back("Cookie " + cookie); };
  cli->OnHeaderEnd = [&] { log.push_back("HeaderEnd"); };
  cli->OnDocBegin = [&] { log.push_back("DocBegin"); };
  cli->OnDocData = [&](const char*, size_t n) { log.push_back("DocData " + std::to_string(n)); };
  cli->OnDocEnd = [&] { log.push_back("DocEnd"); };
  cli->OnRequestDone = [&](THttpRequest, int error) {
    log.push_back("RequestDone " + std::to_string(error));
    ++done.count;
  };
  cli->Accept = "";
  cli->Agent = "";
  Get("/f");
  std::vector<std::string> expected = {"SessionConnected", "RequestHeaderBegin", "Command GET ", "Command Host",
                                       "RequestHeaderEnd", "HeaderBegin",        "HeaderData HTTP",
                                       "Cookie s=1",       "HeaderData Set-",    "HeaderEnd",
                                       "DocBegin",         "DocData 2",          "DocEnd",
                                       "RequestDone 0"};
  EXPECT_EQ(log, expected);
}

TEST_F(HttpCliTest, NextRequestMayStartInsideRequestDone) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nA");
  int requests = 0;
  cli->URL = server.Base() + "/f";
  cli->OnRequestDone = [&](THttpRequest, int) {
    ++done.count;
    if (++requests < 3) cli->GetASync();
  };
  cli->GetASync();
  ASSERT_TRUE(RunUntil(loop, [&] { return done.count == 3; }));
  EXPECT_EQ(body.Data, "AAA");
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_F(HttpCliTest, StartingWhileBusyOrPostingNothingThrows) {
  cli->URL = server.Base() + "/f";
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  cli->GetASync();
  try {
    cli->GetASync();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "HTTP component is busy");
    EXPECT_EQ(e.ErrorCode, kHttpErrBusy);
  }
  Wait();
  try {
    cli->PostASync();
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_STREQ(e.what(), "HTTP component has nothing to post");
    EXPECT_EQ(e.ErrorCode, kHttpErrNoData);
  }
  EXPECT_EQ(done.count, 1);
}

// ---- Redirections ----

TEST_F(HttpCliTest, RelativeLocationReplacesLastSegmentAndQuery) {
  server.AddAnswer("HTTP/1.0 302 Found\r\nLocation: file.zip\r\n\r\nignored body");
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nzip");
  int locationChanges = 0;
  std::string locationAtHeaderEnd;
  cli->OnLocationChange = [&] { ++locationChanges; };
  cli->OnHeaderEnd = [&] {
    if (locationAtHeaderEnd.empty()) locationAtHeaderEnd = cli->Location();
  };
  cli->ContentRangeBegin = "7";
  Get("/dir/a.cgi?x=1");
  std::string expected = server.Base() + "/dir/file.zip";
  EXPECT_EQ(locationAtHeaderEnd, expected);
  EXPECT_EQ(cli->Location(), expected);
  EXPECT_EQ(locationChanges, 1);
  EXPECT_EQ(server.Request(1).substr(0, server.Request(1).find("\r\n")), "GET /dir/file.zip HTTP/1.0");
  // The range belonged to the first request only.
  EXPECT_EQ(server.Request(1).find("Range:"), std::string::npos);
  EXPECT_EQ(body.Data, "zip");
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.error, 0);
}

struct LocationCase {
  const char* name;
  std::string location;  // "%BASE%" stands for http://127.0.0.1:port
  std::string requestLine;
  std::string newLocation;
};

class HttpCliLocationTest : public HttpCliTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(HttpCliLocationTest, Follows) {
  auto expand = [&](std::string text) {
    for (size_t p; (p = text.find("%BASE%")) != std::string::npos;) text.replace(p, 6, server.Base());
    return text;
  };
  server.AddAnswer("HTTP/1.0 301 Moved\r\nLocation: " + expand(GetParam().location) + "\r\n\r\n");
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Get("/d/e/f.html?q");
  ASSERT_EQ(server.ConnectionCount(), 2u);
  EXPECT_EQ(server.Request(1).substr(0, server.Request(1).find("\r\n")), GetParam().requestLine);
  EXPECT_EQ(cli->Location(), expand(GetParam().newLocation));
  EXPECT_EQ(done.error, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, HttpCliLocationTest,
    ::testing::Values(LocationCase{"AbsolutePathKeepsPort", "/x/y.bin", "GET /x/y.bin HTTP/1.0", "%BASE%/x/y.bin"},
                      LocationCase{"AbsoluteUrl", "%BASE%/z", "GET /z HTTP/1.0", "%BASE%/z"},
                      LocationCase{"AbsoluteUrlWithoutPath", "%BASE%", "GET / HTTP/1.0", "%BASE%/"},
                      LocationCase{"DotSegments", "../g.txt", "GET /d/g.txt HTTP/1.0", "%BASE%/d/g.txt"},
                      LocationCase{"QueryOnly", "?r=2", "GET /d/e/f.html?r=2 HTTP/1.0", "%BASE%/d/e/f.html?r=2"},
                      LocationCase{"BlankIsEscaped", "my file.zip", "GET /d/e/my%20file.zip HTTP/1.0",
                                   "%BASE%/d/e/my%20file.zip"},
                      LocationCase{"FragmentDropped", "/k#frag", "GET /k HTTP/1.0", "%BASE%/k"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

TEST_F(HttpCliTest, PostBecomesGetAfterRedirection) {
  server.AddAnswer("HTTP/1.0 303 See Other\r\nLocation: /result\r\n\r\n");
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  std::string form = "a=1";
  cli->SendStream = &form;
  cli->URL = server.Base() + "/form";
  cli->PostASync();
  Wait();
  EXPECT_EQ(server.Request(0).substr(0, 5), "POST ");
  EXPECT_EQ(server.Request(1).substr(0, 20), "GET /result HTTP/1.0");
  EXPECT_EQ(server.Request(1).find("Content-Length"), std::string::npos);
  EXPECT_EQ(done.request, THttpRequest::httpGET);
}

TEST_F(HttpCliTest, RedirectionLoopStopsAfterTwenty) {
  server.AddAnswer("HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n");
  Get("/again");
  EXPECT_EQ(server.ConnectionCount(), static_cast<size_t>(kHttpMaxRedirects + 1));
  EXPECT_EQ(done.error, kHttpErrTooManyRedirects);
  EXPECT_EQ(cli->StatusCode(), 302);
  EXPECT_EQ(cli->ReasonPhrase(), "Too many redirections (/again)");
  EXPECT_EQ(cli->RedirectCount(), kHttpMaxRedirects);
  EXPECT_EQ(cli->Location(), cli->URL);
}

TEST_F(HttpCliTest, OtherSchemeLocationIsNotFollowed) {
  server.AddAnswer("HTTP/1.0 302 Found\r\nLocation: https://secure.example/f.zip\r\n\r\nbody", false);
  Get("/f.zip");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(done.error, kHttpErrUnsupportedLocation);
  EXPECT_EQ(cli->ReasonPhrase(), "Redirection to an unsupported location: https://secure.example/f.zip");
  EXPECT_EQ(cli->Location(), server.Base() + "/f.zip");
  EXPECT_EQ(body.Data, "");
}

TEST_F(HttpCliTest, CredentialsStayWithTheirServer) {
  std::string port = std::to_string(server.Port());
  server.AddAnswer("HTTP/1.0 302 Found\r\nLocation: http://localhost:" + port + "/other\r\n\r\n");
  server.AddAnswer("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + port + "/back\r\n\r\n");
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  cli->Username = "u";
  cli->Password = "p";
  Get("/start");
  ASSERT_EQ(server.ConnectionCount(), 3u);
  EXPECT_NE(server.Request(0).find("Authorization: Basic"), std::string::npos);
  EXPECT_EQ(server.Request(1).find("Authorization:"), std::string::npos);
  EXPECT_NE(server.Request(1).find("Host: localhost:" + port), std::string::npos);
  EXPECT_EQ(done.error, 0);
}

TEST_F(HttpCliTest, LocationOnSuccessIsNotARedirection) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\ndata");
  Get("/f");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(body.Data, "data");
  EXPECT_EQ(cli->Location(), server.Base() + "/f");
}

// ---- Failures ----

class FailingResolver : public TNameResolver {
 public:
  int Resolve(const std::string&, std::vector<std::string>&) override { return kSocketErrHostNotFound; }
};

TEST_F(HttpCliTest, UnresolvableHost) {
  cli->SetResolver(std::make_shared<FailingResolver>());
  cli->URL = "http://no-such-host.invalid/f";
  cli->GetASync();
  Wait();
  EXPECT_EQ(cli->StatusCode(), 404);
  EXPECT_EQ(cli->ReasonPhrase(), "can't resolve hostname to IP address");
  EXPECT_EQ(done.error, kSocketErrHostNotFound);
}

TEST_F(HttpCliTest, RefusedConnection) {
  int port;
  {
    CannedServer closed(loop);
    port = closed.Port();
  }
  cli->URL = "http://127.0.0.1:" + std::to_string(port) + "/f";
  cli->GetASync();
  Wait();
  EXPECT_EQ(cli->StatusCode(), 404);
  EXPECT_EQ(cli->ReasonPhrase(), "Connection refused (Error #" + std::to_string(ECONNREFUSED) + ")");
  EXPECT_EQ(done.error, ECONNREFUSED);
}

TEST_F(HttpCliTest, UrlThatCouldSplitTheRequestIsNeverSent) {
  for (std::string path : std::vector<std::string>{"/a\r\nX-Evil: 1", "/a b", std::string("/a\0b", 4), "/a\tb"}) {
    cli->URL = server.Base() + path;
    cli->GetASync();
    Wait();
    EXPECT_EQ(done.error, kHttpErrInvalidUrl);
    EXPECT_EQ(cli->ReasonPhrase(), "Invalid URL");
  }
  for (std::string url : {"ftp://127.0.0.1/f", "http:///f", "http://127.0.0.1:99999/f", "nonsense"}) {
    cli->URL = url;
    cli->GetASync();
    Wait();
    EXPECT_EQ(done.error, kHttpErrInvalidUrl) << url;
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(HttpCliTest, RefusingStreamEndsTheRequest) {
  struct Full : TReceiveStream {
    bool Write(const char*, size_t) override { return false; }
  } full;
  cli->RcvdStream = &full;
  server.AddAnswer("HTTP/1.0 200 OK\r\n\r\ndata", false);
  Get("/f");
  EXPECT_EQ(done.error, kHttpErrWriteFailed);
}

// ---- Abort ----

TEST_F(HttpCliTest, AbortMidBodyKeepsWhatArrived) {
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst", false);
  std::vector<THttpState> states;
  cli->OnStateChange = [&] { states.push_back(cli->State()); };
  cli->OnDocData = [&](const char*, size_t) {
    cli->Abort();
    // Posted, never raised from inside the call that ended the request.
    EXPECT_EQ(done.count, 0);
    cli->Abort();
  };
  Get("/f");
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.error, kHttpErrAborted);
  EXPECT_EQ(cli->StatusCode(), 404);
  EXPECT_EQ(cli->ReasonPhrase(), "Connection aborted on request");
  EXPECT_EQ(body.Data, "first");
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], THttpState::httpAborting);
  EXPECT_EQ(states.back(), THttpState::httpReady);
  ASSERT_TRUE(RunUntil(loop, [&] { return server.PeerClosed(0); }));
}

TEST_F(HttpCliTest, AbortWhenIdleDoesNothing) {
  cli->Abort();
  loop.RunOnce(0);
  EXPECT_EQ(done.count, 0);
  EXPECT_EQ(cli->State(), THttpState::httpReady);
}

// A resolver that answers only when the test lets it.
class GatedResolver : public TNameResolver {
 public:
  int Resolve(const std::string&, std::vector<std::string>& addresses) override {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    addresses = {"127.0.0.1"};
    return 0;
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

TEST_F(HttpCliTest, AbortDuringLookupDropsTheLateAnswer) {
  auto resolver = std::make_shared<GatedResolver>();
  cli->SetResolver(resolver);
  server.AddAnswer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  cli->URL = "http://somewhere.test:" + std::to_string(server.Port()) + "/f";
  cli->GetASync();
  resolver->WaitEntered();
  EXPECT_EQ(cli->State(), THttpState::httpDnsLookup);
  cli->Abort();
  Wait();
  EXPECT_EQ(done.error, kHttpErrAborted);
  resolver->Open();
  // The answer now arriving belongs to nobody: no connection, no second done.
  for (int i = 0; i < 5; ++i) loop.RunOnce(20);
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_EQ(done.count, 1);
}

TEST_F(HttpCliTest, OwnerMayDestroyClientFromItsOwnEvents) {
  const char* answer = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nxyz";
  for (int which = 0; which < 4; ++which) {
    server.AddAnswer(answer, false);
    auto client = std::make_unique<THttpCli>(&loop);
    THttpCli* raw = client.get();
    bool destroyed = false;
    auto destroy = [&] {
      if (client) loop.DeleteLater(std::move(client));
      destroyed = true;
    };
    if (which == 0) raw->OnSessionConnected = destroy;
    if (which == 1) raw->OnHeaderEnd = destroy;
    if (which == 2) raw->OnDocData = [&](const char*, size_t) { destroy(); };
    if (which == 3)
      raw->OnDocData = [&](const char*, size_t) {
        raw->Abort();
        raw->OnRequestDone = [&](THttpRequest, int) { destroy(); };
      };
    raw->URL = server.Base() + "/f";
    raw->GetASync();
    ASSERT_TRUE(RunUntil(loop, [&] { return destroyed; })) << which;
    loop.RunOnce(0);
    EXPECT_FALSE(client);
  }
}

}  // namespace
}  // namespace brindle
