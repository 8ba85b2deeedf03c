#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/settings.h"
#include "engine/http_part_downloader.h"
#include "net/name_resolver.h"
#include "net/socket_errors.h"
#include "support/fault_http_server.h"
#include "support/part_downloader_test.h"
#include "support/scoped_environment.h"

namespace brindle {
namespace {

using test::FaultHttpServer;
using test::HttpReply;
using test::HttpRequest;
using test::Final;

class HttpPartDownloaderTest : public test::PartDownloaderTest {
 protected:
  HttpPartDownloaderTest() {
    WriteBool(kOptionsSection, "UseHTTPProxy", false);
    server_.AddFile("/f.bin", content_);
  }
  std::unique_ptr<THTTPPartDownloader> Make(const std::string& url, int64_t start, int64_t end) {
    auto part = std::make_unique<THTTPPartDownloader>(url, dir_.File("part"), start, end, &loop_);
    Watch(*part);
    return part;
  }
  // The file's answer, spoiled by cutting or stalling the body.
  FaultHttpServer::Handler Spoiled(int64_t closeAfter, std::vector<int64_t> stallAt = {}) {
    return [=, this](const HttpRequest& r) {
      HttpReply reply = server_.Serve(r);
      reply.CloseAfter = closeAfter;
      reply.StallAt = stallAt;
      return reply;
    };
  }

  FaultHttpServer server_{loop_};
};

TEST_F(HttpPartDownloaderTest, WholeFileReportsEveryStepSendsTheExactRequestAndKeepsValidators) {
  server_.SetHandler([this](const HttpRequest& r) {
    return server_.Serve(r, {.ExtraHeaders = {"ETag: \"v1\"", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT"}});
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(states_, (std::vector{psConnected, psGotResumeInfo, psGotFileSize, psDownloading, psDone}));
  EXPECT_EQ(PartFile(*part), content_);
  EXPECT_EQ(part->TransferCount(), 200000);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Raw, "GET /f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Brindle\r\nHost: 127.0.0.1:" +
                                           std::to_string(server_.Port()) + "\r\nConnection: close\r\nRange: bytes=0-\r\n\r\n");
  EXPECT_EQ(part->ETag(), "\"v1\"");
  EXPECT_EQ(part->LastModified(), "Tue, 01 Dec 2026 10:00:00 GMT");
}

// Whatever the server answers, the part file holds only the file's own bytes
// at their places, and the part is done only when they are all there; an
// answer that is not the file (an error page, a redirection) stores nothing.
struct AnswerCase {
  const char* name;
  test::FileReplyOptions options{};
  FaultHttpServer::Handler reply{};  // instead of the file's answer
  int64_t closeAfter = -1;
  int64_t start = 0, end = 0;
  int64_t held = 0;  // bytes of the part in the part file before the start
  TPartDownloaderState final = psDone;
  int code = 0;
  const char* text = "";
  const char* resume = nullptr;
};

class AnswerTest : public HttpPartDownloaderTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, StoresOnlyTheFilesBytes) {
  const AnswerCase& c = GetParam();
  server_.SetHandler([this](const HttpRequest& r) {
    HttpReply reply = GetParam().reply ? GetParam().reply(r) : server_.Serve(r, GetParam().options);
    reply.CloseAfter = GetParam().closeAfter;
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), c.start, c.end);
  if (c.held > 0) test::WriteWholeFile(part->FileName(), Slice(c.start, c.start + c.held - 1));
  int64_t countAtConnect = -1;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    if (s == psConnected && countAtConnect < 0) countAtConnect = p.TransferCount();
    states_.push_back(s);
  };
  ASSERT_EQ(Run(*part), c.final);
  EXPECT_EQ(countAtConnect, c.held);
  EXPECT_EQ(server_.Requests()[0].Header("Range"),
            "bytes=" + std::to_string(c.start + c.held) + "-" + (c.end ? std::to_string(c.end) : ""));
  if (c.resume) {
    EXPECT_EQ(part->ResumeText(), c.resume);
  }
  const std::string stored = PartFile(*part);
  if (c.final == psDone) {
    EXPECT_EQ(stored, c.end ? Slice(c.start, c.end) : content_.substr(c.start));
    EXPECT_EQ(part->TransferSize(), c.options.NoLength ? -1 : 200000);  // the whole file's, not the answer's
  } else {
    EXPECT_EQ(part->ErrorCode(), c.code);
    EXPECT_EQ(part->ErrorStatus().Text().substr(0, std::string(c.text).size()), c.text);
    EXPECT_GE(static_cast<int64_t>(stored.size()), c.held);
    EXPECT_EQ(stored, content_.substr(c.start, stored.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, AnswerTest,
    ::testing::Values(
        AnswerCase{.name = "ResumesAfterHeldBytes", .start = 1000, .end = 49999, .held = 300, .resume = "Yes"},
        AnswerCase{.name = "WholeFileForAPartAtZeroRefillsIt", .options = {.IgnoreRange = true}, .held = 500,
                   .resume = "Yes"},
        AnswerCase{.name = "WholeFileWithoutAcceptRanges", .options = {.IgnoreRange = true, .AcceptRanges = false},
                   .held = 500, .resume = "No"},
        AnswerCase{.name = "WholeFileForALaterPartIsRefused", .options = {.IgnoreRange = true}, .start = 7000,
                   .held = 500, .final = psError, .code = 5, .text = "Resume is not supported", .resume = "No"},
        AnswerCase{.name = "CappedAnswersAskedOnAtOnce", .options = {.RangeCap = 65536}, .start = 100},
        // An answer that ends where it said but brings nothing is not asked on.
        AnswerCase{.name = "EmptyCappedAnswer",
                   .reply = [](auto&) {
                     return HttpReply{.Head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0--1/200000\r\n"
                                              "Content-Length: 0\r\n\r\n"};
                   },
                   .final = psError, .code = 2, .text = "Couldn't connect to host"},
        AnswerCase{.name = "NoLengthEndsAtTheServersClose", .options = {.NoLength = true}},
        AnswerCase{.name = "ChunkedResumedWithoutSize", .options = {.NoLength = true, .ChunkSize = 4096},
                   .held = 300},
        // Without a size, only the missing last chunk tells the cut.
        AnswerCase{.name = "ChunkedCutWithoutSize", .options = {.NoLength = true, .ChunkSize = 4096},
                   .closeAfter = 5000, .final = psError, .code = 1, .text = "Lost connection to server"},
        AnswerCase{.name = "OtherTransferCodingRefused", .options = {.ExtraHeaders = {"Transfer-Encoding: gzip"}},
                   .held = 300, .final = psError, .code = 4, .text = "Unsupported transfer coding: gzip"},
        AnswerCase{.name = "DifferentLengthsRefused", .options = {.ExtraHeaders = {"Content-Length: 5"}}, .held = 300,
                   .final = psError, .code = 4, .text = "Malformed Content-Length: "},
        AnswerCase{.name = "ContentRangeBehind", .options = {.RangeShift = -5}, .start = 100, .final = psError,
                   .code = 4, .text = "Content-Range does not start"},
        AnswerCase{.name = "LengthClaimsMore", .options = {.IgnoreRange = true, .LengthDelta = 100},
                   .final = psError, .code = 1, .text = "Lost connection to server"},
        // More than the range: the part has all it asked for before the close.
        AnswerCase{.name = "LengthClaimsMoreThanTheRange", .options = {.LengthDelta = 100}, .start = 100,
                   .end = 9999},
        AnswerCase{.name = "LengthShortOfContentRange", .options = {.LengthDelta = -100}, .start = 100,
                   .final = psError, .code = 1, .text = "Lost connection to server"},
        AnswerCase{.name = "CutInsideRange", .closeAfter = 5000, .end = 9999, .final = psError, .code = 1,
                   .text = "Lost connection to server"},
        // Without a length only the range's end tells the cut.
        AnswerCase{.name = "CutInsideRangeNoLength", .options = {.NoLength = true}, .closeAfter = 5000, .end = 9999,
                   .final = psError, .code = 1, .text = "Lost connection to server"},
        AnswerCase{.name = "CutOpenEndNoLength", .options = {.NoLength = true, .AcceptRanges = false},
                   .closeAfter = 0, .final = psError, .code = 2, .text = "Couldn't connect to host"},
        AnswerCase{.name = "Forbidden", .reply = [](auto&) { return test::StatusReply(403, "Forbidden", "no"); },
                   .final = psError, .code = 4, .text = "Forbidden"},
        AnswerCase{.name = "HtmlWithoutHeader", .reply = [](auto&) { return HttpReply{.Head = "<HTML>hi</HTML>\r\n"}; },
                   .final = psError, .code = 4, .text = "Not an HTTP answer"},
        AnswerCase{.name = "ClosedBeforeAnswer", .reply = [](auto&) { return HttpReply{.CloseAtOnce = true}; },
                   .final = psError, .code = 2, .text = "Couldn't connect to host"},
        AnswerCase{.name = "HeaderOverTheLimit",
                   .options = {.ExtraHeaders = std::vector<std::string>(40, "X-Pad: " + std::string(8000, 'x'))},
                   .final = psError, .code = 4, .text = "HTTP header too long"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every start reports the whole file's size, whatever position it asked
// from, for the owner to check; an answer the owner refuses stores nothing,
// and the next start is checked afresh.
TEST_F(HttpPartDownloaderTest, CutConnectionsResumeAndEveryStartReportsTheWholeSize) {
  server_.Script(Spoiled(1000));
  server_.Script(Spoiled(1000));
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  std::vector<int64_t> sizes;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    states_.push_back(s);
    if (s != psGotFileSize) return;
    sizes.push_back(p.TransferSize());
    if (p.TransferSize() != 200000) p.Reject(6, TDownloadState::FilesizeMismatch);
  };
  ASSERT_EQ(Run(*part), psError);
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 1);
  EXPECT_EQ(server_.Requests()[1].Header("Range"), "bytes=1000-");
  server_.AddFile("/f.bin", content_ + "more");
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 6);
  EXPECT_EQ(PartFile(*part), Slice(0, 1999));
  server_.AddFile("/f.bin", content_);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=2000-");
  EXPECT_EQ(PartFile(*part), content_);
  EXPECT_EQ(sizes, (std::vector<int64_t>{200000, 200000, 200004, 200000}));
}

// A part asks for its range alone; an end the owner raises at psReachedEnd
// is asked for next. A server that sends more than was asked (the whole
// file) holds the rest back until the owner raises the end, and the same
// connection goes on.
TEST_F(HttpPartDownloaderTest, ReachedEndStopsUnlessTheOwnerExtendsTheRange) {
  for (const bool ignoresRange : {false, true}) {
    SCOPED_TRACE(ignoresRange);
    server_.SetHandler([this, ignoresRange](const HttpRequest& r) {
      return server_.Serve(r, {.IgnoreRange = ignoresRange});
    });
    const size_t before = server_.Requests().size();
    auto part = Make(server_.Url("/f.bin"), 0, 9999);
    int reachedEnd = 0;
    part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
      states_.push_back(s);
      if (s == psReachedEnd && ++reachedEnd == 1) {
        p.SetEndByte(29999);
        p.SetState(psDownloading);
      }
    };
    ASSERT_EQ(Run(*part), psDone);
    EXPECT_GE(reachedEnd, 1);
    EXPECT_EQ(PartFile(*part), Slice(0, 29999));
    std::string ranges;
    for (size_t i = before; i < server_.Requests().size(); ++i) ranges += *server_.Requests()[i].Header("Range") + " ";
    EXPECT_EQ(ranges, ignoresRange ? "bytes=0-9999 " : "bytes=0-9999 bytes=10000-29999 ");
    std::remove(part->FileName().c_str());
  }
}

// Redirections are followed with the range, their bodies never stored.
TEST_F(HttpPartDownloaderTest, RedirectionBodiesAreNotStoredAndTheNewLocationIsAskedForTheRange) {
  server_.SetHandler([this](const HttpRequest& r) {
    if (r.Target == "/a") return test::RedirectReply(302, "b");
    if (r.Target == "/b") return test::RedirectReply(301, server_.Url("/f.bin"));
    return server_.Serve(r);
  });
  auto part = Make(server_.Url("/a"), 5000, 0);
  test::WriteWholeFile(part->FileName(), Slice(5000, 5099));
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(PartFile(*part), content_.substr(5000));
  EXPECT_EQ(part->Url().Url, server_.Url("/f.bin"));
  ASSERT_EQ(server_.Requests().size(), 3u);
  for (const HttpRequest& request : server_.Requests()) EXPECT_EQ(request.Header("Range"), "bytes=5100-");
}

TEST_F(HttpPartDownloaderTest, RefusedConnectionCannotConnectAndAFailedLookupFindsNoHost) {
  struct NoNames : TNameResolver {
    int Resolve(const std::string&, std::vector<std::string>&) override { return kSocketErrHostNotFound; }
  };
  SetNameResolver(std::make_shared<NoNames>());
  // A server gone: its port refuses.
  const std::pair<std::string, const char*> cases[] = {
      {std::make_unique<FaultHttpServer>(loop_)->Url("/f.bin"), "Couldn't connect to host"},
      {"http://x.example/", "Host not found"},
  };
  for (const auto& [url, text] : cases) {
    auto part = Make(url, 0, 0);
    EXPECT_EQ(Run(*part), psError);
    EXPECT_EQ(part->ErrorCode(), 2);
    EXPECT_EQ(part->ErrorStatus().Text(), text);
  }
  SetNameResolver(nullptr);
}

TEST_F(HttpPartDownloaderTest, ConnectTimeOutCoversTheConnectionAndTheStallRuleTheRest) {
  // A listener whose queue is full drops further connection attempts, so
  // the connection stays pending.
  int full = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(full, 0), 0);
  ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int queued = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&addr), len), 0);

  // A name with two such addresses: the second attempt starts 250 ms into
  // the first, and the time-out still counts from the start.
  struct TwoSilent : TNameResolver {
    int Resolve(const std::string&, std::vector<std::string>& addresses) override {
      addresses = {"127.0.0.1", "127.0.0.1"};
      return 0;
    }
  };
  SetNameResolver(std::make_shared<TwoSilent>());
  WriteInteger(kOptionsSection, "TimeOutTime", 5000);
  auto part = Make("http://two.test:" + std::to_string(ntohs(addr.sin_port)) + "/f.bin", 0, 0);
  part->SetTimeOut(ReadInteger(kOptionsSection, "TimeOutTime", 30000));  // as the slot does
  part->Get();
  SetNameResolver(nullptr);
  loop_.RunOnce(50);
  clock_.Advance(4999);
  EXPECT_EQ(part->State(), psConnecting);
  clock_.Advance(1);
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()) && !states_.empty(); }));
  EXPECT_EQ(part->State(), psError);
  EXPECT_EQ(part->ErrorCode(), 1);
  EXPECT_EQ(part->ErrorStatus().Text(), "Timeout");
  close(queued);
  close(full);

  // Once connected, the connect time-out is over; the stall rule takes
  // over: StallTimeOut seconds without a byte is a lost connection, and
  // every arrival starts that count again.
  server_.SetHandler(Spoiled(-1, {1000, 2000}));
  WriteInteger(kOptionsSection, "StallTimeOut", 2);
  auto stalled = Make(server_.Url("/f.bin"), 0, 0);
  stalled->SetTimeOut(5000);
  stalled->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.StalledConnections() == 1; }));
  clock_.Advance(1500);
  server_.Release();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.StalledConnections() == 1 && PartFile(*stalled).size() == 2000; }));
  clock_.Advance(1999);
  EXPECT_EQ(stalled->State(), psDownloading);
  clock_.Advance(1);
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(stalled->State()); }));
  EXPECT_EQ(stalled->State(), psError);
  EXPECT_EQ(stalled->ErrorCode(), 1);
  EXPECT_EQ(stalled->ErrorStatus().Text(), "Lost connection to server");
  EXPECT_EQ(PartFile(*stalled), Slice(0, 1999));

  // A server that takes the request and never answers, with the default.
  server_.SetHandler([](const HttpRequest&) { return HttpReply{.StallAt = {0}}; });
  WriteString(kOptionsSection, "StallTimeOut", "");  // not a number: the default
  auto silent = Make(server_.Url("/f.bin"), 0, 0);
  silent->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return silent->State() == psConnected; }));
  clock_.Advance(59999);
  EXPECT_EQ(silent->State(), psConnected);
  clock_.Advance(1);
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(silent->State()); }));
  EXPECT_EQ(silent->ErrorStatus().Text(), "Lost connection to server");
}

TEST_F(HttpPartDownloaderTest, PauseKeepsTheBytesAndAbortDeletesThemWithOrWithoutARequest) {
  for (bool abort : {false, true}) {
    server_.Script(Spoiled(-1, {20000}));
    auto part = Make(server_.Url("/f.bin"), abort ? 100 : 0, 0);
    part->Get();
    ASSERT_TRUE(test::RunUntil(loop_, [&] { return part->TransferCount() == 20000; }));
    abort ? part->Abort() : part->Pause();
    ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()); }));
    EXPECT_EQ(part->State(), abort ? psAborted : psPaused);
    EXPECT_EQ(test::FileExists(part->FileName()), !abort);
    if (abort) continue;
    EXPECT_EQ(PartFile(*part), Slice(0, 19999));
    ASSERT_EQ(Run(*part), psDone);
    EXPECT_EQ(PartFile(*part), content_);
  }
  auto idle = Make(server_.Url("/f.bin"), 0, 0);
  test::WriteWholeFile(idle->FileName(), "x");
  idle->Abort();  // no request running: at once
  EXPECT_EQ(states_.back(), psAborted);
  EXPECT_FALSE(test::FileExists(idle->FileName()));
  states_.clear();
  idle->Pause();
  EXPECT_EQ(states_, std::vector<TPartDownloaderState>{psPaused});
}

// An owner lets its part downloader go from inside OnChange through
// DeleteLater, at any state, and nothing is left dangling; destroying it
// there instead is caught at once in test builds.
class DestroyInsideOnChangeTest : public HttpPartDownloaderTest,
                                  public ::testing::WithParamInterface<TPartDownloaderState> {};

TEST_P(DestroyInsideOnChangeTest, LeavesNothingDangling) {
  if (GetParam() == psError) server_.SetHandler([](const HttpRequest&) { return test::StatusReply(404, "", "x"); });
  std::unique_ptr<THTTPPartDownloader> part = Make(server_.Url("/f.bin"), 0, 9999);
  bool destroyed = false;
  part->OnChange = [&](TPartDownloader&, TPartDownloaderState s) {
    if (s != GetParam() || destroyed) return;
    destroyed = true;
    loop_.DeleteLater(std::move(part));
  };
  part->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return destroyed; }));
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.OpenConnections() == 0; }));
  for (int i = 0; i < 5; ++i) loop_.RunOnce(10);
}

INSTANTIATE_TEST_SUITE_P(All, DestroyInsideOnChangeTest,
                         ::testing::Values(psConnected, psGotResumeInfo, psGotFileSize, psDownloading, psReachedEnd,
                                           psDone, psError));

TEST_F(HttpPartDownloaderTest, DestroyedInsideItsOwnEventIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::unique_ptr<THTTPPartDownloader> part = Make(server_.Url("/f.bin"), 0, 9999);
        part->OnChange = [&](TPartDownloader&, TPartDownloaderState) { part.reset(); };
        part->Get();
        test::RunUntil(loop_, [&] { return !part; });
      },
      "destroyed from inside its own event");
}

// Saved proxy settings come before the environment's, and the proxy's and
// the address's credentials both go with the request.
TEST_F(HttpPartDownloaderTest, SavedProxyComesBeforeTheEnvironmentsAndBothCredentialsGo) {
  const test::ScopedEnvironment environment(test::ScopedEnvironment::Values{{"http_proxy", "127.0.0.1:1"}});
  WriteBool(kOptionsSection, "UseHTTPProxy", true);
  WriteString(kOptionsSection, "HTTPProxyAddress", "127.0.0.1");
  WriteString(kOptionsSection, "HTTPProxyPort", std::to_string(server_.Port()));
  WriteString(kOptionsSection, "HTTPProxyUser", "pu");
  WriteString(kOptionsSection, "HTTPProxyPass", "pp");
  server_.AddFile("http://files.example/f.bin", content_);
  auto part = Make("http://me:secret@files.example/f.bin", 0, 0);
  test::WriteWholeFile(part->FileName(), content_.substr(0, 10));
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(server_.Requests().back().Raw,
            "GET http://files.example/f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Brindle\r\nHost: files.example\r\nConnection: close\r\n"
            "Authorization: Basic bWU6c2VjcmV0\r\nProxy-Authorization: Basic cHU6cHA=\r\nRange: bytes=10-\r\n\r\n");
}

}  // namespace
}  // namespace brindle
