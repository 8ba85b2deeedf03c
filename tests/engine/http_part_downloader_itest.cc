#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/memory_registry.h"
#include "core/settings.h"
#include "engine/http_part_downloader.h"
#include "net/name_resolver.h"
#include "net/socket_errors.h"
#include "support/fault_http_server.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace brindle {
namespace {

using test::FaultHttpServer;
using test::FileReplyOptions;
using test::HttpReply;
using test::HttpRequest;

// Bytes that differ from their neighbours, so a byte at a wrong offset shows.
std::string MakeContent(size_t size) {
  std::string content(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return content;
}

bool Final(TPartDownloaderState s) { return s == psDone || s == psError || s == psAborted || s == psPaused; }

class HttpPartDownloaderTest : public ::testing::Test {
 protected:
  HttpPartDownloaderTest() {
    clock_.Attach(loop_);
    SetRegistry(&registry_);
    WriteBool(kOptionsSection, "UseHTTPProxy", false);
    server_.AddFile("/f.bin", content_);
  }
  ~HttpPartDownloaderTest() override {
    SetRegistry(nullptr);
    clock_.Detach();
  }

  std::unique_ptr<THTTPPartDownloader> Make(const std::string& url, int64_t start, int64_t end) {
    auto part = std::make_unique<THTTPPartDownloader>(url, dir_.File("part"), start, end, &loop_);
    part->OnChange = [this](TPartDownloader&, TPartDownloaderState s) { states_.push_back(s); };
    return part;
  }
  // Starts the part and runs until it reaches a final state.
  TPartDownloaderState Run(TPartDownloader& part) {
    states_.clear();
    part.Get();
    EXPECT_TRUE(test::RunUntil(loop_, [&] { return !states_.empty() && Final(states_.back()); }));
    return part.State();
  }
  std::string PartFile(const TPartDownloader& part) const { return test::ReadWholeFile(part.FileName()); }
  std::string Slice(int64_t first, int64_t last) const { return content_.substr(first, last - first + 1); }

  test::ManualClock clock_;
  EventLoop loop_{clock_};
  MemoryRegistry registry_;
  test::TempDir dir_;
  FaultHttpServer server_{loop_};
  const std::string content_ = MakeContent(200000);
  std::vector<TPartDownloaderState> states_;
};

// ---- Range and length ----

TEST_F(HttpPartDownloaderTest, WholeFileReportsEveryStepAndSendsTheExactRequest) {
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(states_, (std::vector<TPartDownloaderState>{psConnected, psGotResumeInfo, psGotFileSize, psDownloading,
                                                          psDone}));
  EXPECT_EQ(PartFile(*part), content_);
  EXPECT_EQ(part->TransferSize(), 200000);
  EXPECT_EQ(part->TransferCount(), 200000);
  EXPECT_EQ(part->ResumeText(), "Yes");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Raw, "GET /f.bin HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Brindle\r\nHost: 127.0.0.1:" +
                                           std::to_string(server_.Port()) + "\r\nRange: bytes=0-\r\n\r\n");
}

TEST_F(HttpPartDownloaderTest, ResumesAfterTheBytesThePartFileHolds) {
  auto part = Make(server_.Url("/f.bin"), 1000, 49999);
  test::WriteWholeFile(part->FileName(), Slice(1000, 1299));
  int64_t countAtConnect = -1;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    if (s == psConnected) countAtConnect = p.TransferCount();
    states_.push_back(s);
  };
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(countAtConnect, 300);
  EXPECT_EQ(server_.Requests()[0].Header("Range"), "bytes=1300-");
  // The server sent the rest of the file; the part file holds its range only.
  EXPECT_EQ(PartFile(*part), Slice(1000, 49999));
  EXPECT_EQ(part->TransferSize(), 200000);  // the whole file, not the answer's length
}

struct IgnoredRangeCase {
  const char* name;
  int64_t start;
  bool acceptRanges;
  TPartDownloaderState final;
  const char* resume;
};

class IgnoredRangeTest : public HttpPartDownloaderTest, public ::testing::WithParamInterface<IgnoredRangeCase> {};

TEST_P(IgnoredRangeTest, NeverAppendsAWholeFileAnswer) {
  const IgnoredRangeCase& c = GetParam();
  server_.SetHandler([this](const HttpRequest& r) { return server_.Serve(r, {.IgnoreRange = true, .AcceptRanges = GetParam().acceptRanges}); });
  auto part = Make(server_.Url("/f.bin"), c.start, 0);
  const std::string held = Slice(c.start, c.start + 499);
  test::WriteWholeFile(part->FileName(), held);
  ASSERT_EQ(Run(*part), c.final);
  EXPECT_EQ(part->ResumeText(), c.resume);
  if (c.final == psDone) {
    EXPECT_EQ(PartFile(*part), content_);  // refilled from the first byte
  } else {
    EXPECT_EQ(part->ErrorCode(), 5);
    EXPECT_EQ(part->ErrorText(), "Resume is not supported");
    EXPECT_EQ(PartFile(*part), held);
  }
}

INSTANTIATE_TEST_SUITE_P(All, IgnoredRangeTest,
                         ::testing::Values(IgnoredRangeCase{"AtZeroWithAcceptRanges", 0, true, psDone, "Yes"},
                                           IgnoredRangeCase{"AtZeroWithout", 0, false, psDone, "No"},
                                           IgnoredRangeCase{"AfterZero", 7000, true, psError, "No"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpoiledAnswerCase {
  const char* name;
  FileReplyOptions options;
  int64_t closeAfter;
  int64_t start, end;
  int code;
  const char* text;
};

class SpoiledAnswerTest : public HttpPartDownloaderTest, public ::testing::WithParamInterface<SpoiledAnswerCase> {};

// Whatever the server gets wrong, the part file holds only the file's own
// bytes at their places, and the part is not reported done.
TEST_P(SpoiledAnswerTest, FailsWithoutStoringWrongBytes) {
  const SpoiledAnswerCase& c = GetParam();
  server_.SetHandler([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r, GetParam().options);
    reply.CloseAfter = GetParam().closeAfter;
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), c.start, c.end);
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), c.code);
  EXPECT_EQ(part->ErrorText().substr(0, std::string(c.text).size()), c.text);
  const std::string stored = PartFile(*part);
  EXPECT_EQ(stored, content_.substr(c.start, stored.size()));
}

INSTANTIATE_TEST_SUITE_P(
    All, SpoiledAnswerTest,
    ::testing::Values(
        SpoiledAnswerCase{"ContentRangeAhead", {.RangeShift = 5}, -1, 100, 0, 4, "Content-Range does not start"},
        SpoiledAnswerCase{"ContentRangeBehind", {.RangeShift = -5}, -1, 100, 0, 4, "Content-Range does not start"},
        SpoiledAnswerCase{"LengthClaimsMore", {.IgnoreRange = true, .LengthDelta = 100}, -1, 0, 0, 1, "Lost connection to server"},
        SpoiledAnswerCase{"LengthShortOfContentRange", {.LengthDelta = -100}, -1, 100, 0, 1,
                          "Lost connection to server"},
        SpoiledAnswerCase{"CutInsideRange", {}, 5000, 0, 9999, 1, "Lost connection to server"},
        SpoiledAnswerCase{"CutOpenEndKnownSize", {}, 150000, 0, 0, 1, "Lost connection to server"},
        SpoiledAnswerCase{"CutOpenEndNoLength", {.NoLength = true, .AcceptRanges = false}, 0, 0, 0, 2,
                          "Couldn't connect to host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpPartDownloaderTest, CutConnectionResumesToTheWholeFile) {
  server_.Script([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.CloseAfter = 70000;
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->TransferCount(), 70000);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(server_.Requests()[1].Header("Range"), "bytes=70000-");
  EXPECT_EQ(PartFile(*part), content_);
}

TEST_F(HttpPartDownloaderTest, BodyWithoutLengthEndsAtTheServersClose) {
  server_.SetHandler([this](const HttpRequest& r) { return server_.Serve(r, {.NoLength = true}); });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(part->TransferSize(), -1);
  EXPECT_EQ(PartFile(*part), content_);
}

TEST_F(HttpPartDownloaderTest, EmptyFileIsAKnownSize) {
  server_.AddFile("/empty", "");
  server_.SetHandler([](const HttpRequest&) { return test::StatusReply(200, "OK", ""); });
  auto part = Make(server_.Url("/empty"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_TRUE(part->SizeLearned());
  EXPECT_EQ(part->TransferSize(), 0);
  EXPECT_TRUE(test::FileExists(part->FileName()));
}

TEST_F(HttpPartDownloaderTest, ReachedEndStopsUnlessTheOwnerExtendsTheRange) {
  // Sent in steps so that each step crosses one end inside a read.
  server_.SetHandler([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.StallAt = {8000, 12000, 40000};
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), 0, 9999);
  int reachedEnd = 0;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    states_.push_back(s);
    if (s == psReachedEnd && ++reachedEnd == 1) {
      p.SetEndByte(29999);
      p.SetState(psDownloading);
    }
  };
  states_.clear();
  part->Get();
  for (int64_t step : {8000, 12000}) {
    ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.StalledConnections() && part->TransferCount() == step; }));
    server_.Release();
  }
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()); }));
  EXPECT_EQ(part->State(), psDone);
  EXPECT_EQ(reachedEnd, 2);
  EXPECT_EQ(server_.Accepted(), 1);  // the same connection went on
  EXPECT_EQ(PartFile(*part), Slice(0, 29999));
}

TEST_F(HttpPartDownloaderTest, ValidatorsOfTheAnswerAreKept) {
  server_.SetHandler([this](const HttpRequest& r) {
    return server_.Serve(r, {.ExtraHeaders = {"ETag: \"v1\"", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT"}});
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(part->ETag(), "\"v1\"");
  EXPECT_EQ(part->LastModified(), "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST_F(HttpPartDownloaderTest, SizeCheckComparesWholeFileSizes) {
  server_.Script([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.CloseAfter = 1000;
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psError);
  // Asked again from byte 1000: another length, the same file.
  server_.Script([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.CloseAfter = 1000;
    return reply;
  });
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 1);
  server_.AddFile("/f.bin", content_ + "more");
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 6);
  EXPECT_EQ(part->ErrorText(), "Filesize mismatch");
  EXPECT_EQ(PartFile(*part), Slice(0, 1999));
}

// ---- Redirections ----

TEST_F(HttpPartDownloaderTest, RedirectionChainStoresNoRedirectionBody) {
  server_.SetHandler([this](const HttpRequest& r) {
    if (r.Target == "/a") return test::RedirectReply(302, "b");
    if (r.Target == "/b") return test::RedirectReply(301, server_.Url("/f.bin"));
    return server_.Serve(r);
  });
  auto part = Make(server_.Url("/a"), 0, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(PartFile(*part), content_);
  EXPECT_EQ(server_.Requests().size(), 3u);  // the followed answer was taken, no second transfer
  EXPECT_EQ(part->Url().Url, server_.Url("/f.bin"));
}

TEST_F(HttpPartDownloaderTest, RedirectionOfAResumedPartAsksAgainWithTheRange) {
  server_.SetHandler([this](const HttpRequest& r) {
    if (r.Target == "/a") return test::RedirectReply(302, "/f.bin");
    return server_.Serve(r);
  });
  auto part = Make(server_.Url("/a"), 5000, 0);
  test::WriteWholeFile(part->FileName(), Slice(5000, 5099));
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(PartFile(*part), content_.substr(5000));
  EXPECT_EQ(server_.Requests().back().Target, "/f.bin");
  EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=5100-");
}

TEST_F(HttpPartDownloaderTest, RedirectionsThatCannotBeFollowedFail) {
  server_.SetHandler([](const HttpRequest& r) {
    return test::RedirectReply(302, r.Target == "/loop" ? "/loop" : "https://elsewhere.example/f.bin");
  });
  auto loop = Make(server_.Url("/loop"), 0, 0);
  ASSERT_EQ(Run(*loop), psError);
  EXPECT_EQ(loop->ErrorCode(), 4);
  EXPECT_NE(loop->ErrorText().find("Too many redirections"), std::string::npos);
  EXPECT_EQ(server_.Requests().size(), 21u);

  auto other = Make(server_.Url("/other"), 0, 0);
  ASSERT_EQ(Run(*other), psError);
  EXPECT_EQ(other->ErrorCode(), 4);
  EXPECT_NE(other->ErrorText().find("https://elsewhere.example/f.bin"), std::string::npos);
  EXPECT_EQ(PartFile(*other), "");
}

// ---- Errors and their texts ----

struct RefusalCase {
  const char* name;
  std::function<HttpReply()> reply;
  int code;
  const char* text;
};

class RefusalTest : public HttpPartDownloaderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ReportsCodeAndTextAndStoresNothing) {
  server_.SetHandler([](const HttpRequest&) { return GetParam().reply(); });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), GetParam().code);
  EXPECT_EQ(part->ErrorText(), GetParam().text);
  EXPECT_EQ(PartFile(*part), "");
}

INSTANTIATE_TEST_SUITE_P(
    All, RefusalTest,
    ::testing::Values(
        RefusalCase{"NotFound", [] { return test::StatusReply(404, "Not Found", "<html>gone</html>"); }, 4,
                    "File not found"},
        RefusalCase{"Forbidden", [] { return test::StatusReply(403, "Forbidden", "<html>no</html>"); }, 4,
                    "Forbidden"},
        RefusalCase{"HtmlWithoutHeader", [] { return HttpReply{.Head = "<HTML>hello</HTML>\r\n"}; }, 4,
                    "Not an HTTP answer"},
        RefusalCase{"ClosedBeforeAnswer", [] { return HttpReply{.CloseAtOnce = true}; }, 2,
                    "Couldn't connect to host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpPartDownloaderTest, BareLineFeedHeadersAreUnderstood) {
  server_.SetHandler([this](const HttpRequest& r) { return server_.Serve(r, {.BareLf = true}); });
  auto part = Make(server_.Url("/f.bin"), 100, 0);
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(PartFile(*part), content_.substr(100));
}

TEST_F(HttpPartDownloaderTest, RefusedConnectionCannotConnect) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);  // bound, never listening: the port refuses
  auto part = Make("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f.bin", 0, 0);
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 2);
  EXPECT_EQ(part->ErrorText(), "Couldn't connect to host");
}

TEST_F(HttpPartDownloaderTest, FailedNameLookupCannotConnect) {
  struct NoNames : TNameResolver {
    int Resolve(const std::string&, std::vector<std::string>&) override { return kSocketErrHostNotFound; }
  };
  SetNameResolver(std::make_shared<NoNames>());
  auto part = Make("http://files.example/f.bin", 0, 0);
  EXPECT_EQ(Run(*part), psError);
  SetNameResolver(nullptr);
  EXPECT_EQ(part->ErrorCode(), 2);
  EXPECT_EQ(part->ErrorText(), "Couldn't connect to host");
}

// ---- Time-out ----

TEST_F(HttpPartDownloaderTest, ConnectTimeOutComesFromTheClockAndCoversOnlyTheConnection) {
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

  WriteInteger(kOptionsSection, "TimeOutTime", 5000);
  auto part = Make("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f.bin", 0, 0);
  part->SetTimeOut(ReadInteger(kOptionsSection, "TimeOutTime", 30000));  // as the slot does
  part->Get();
  loop_.RunOnce(50);
  clock_.Advance(4999);
  EXPECT_EQ(part->State(), psConnecting);
  clock_.Advance(1);
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()) && !states_.empty(); }));
  EXPECT_EQ(part->State(), psError);
  EXPECT_EQ(part->ErrorCode(), 1);
  EXPECT_EQ(part->ErrorText(), "Timeout");
  close(queued);
  close(full);

  // Once connected, a stalled body is not timed here.
  server_.SetHandler([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.StallAt = {1000};
    return reply;
  });
  auto stalled = Make(server_.Url("/f.bin"), 0, 0);
  stalled->SetTimeOut(5000);
  stalled->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.StalledConnections() == 1; }));
  clock_.Advance(60000);
  EXPECT_EQ(stalled->State(), psDownloading);
  server_.Release();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(stalled->State()); }));
  EXPECT_EQ(stalled->State(), psDone);
}

// ---- Abort and pause ----

TEST_F(HttpPartDownloaderTest, PauseMidBodyKeepsTheBytesAndResumes) {
  server_.Script([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.StallAt = {20000};
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  part->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return part->TransferCount() == 20000; }));
  part->Pause();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()); }));
  EXPECT_EQ(part->State(), psPaused);
  EXPECT_EQ(PartFile(*part), Slice(0, 19999));
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(PartFile(*part), content_);
}

TEST_F(HttpPartDownloaderTest, AbortDeletesThePartFileWithOrWithoutARequest) {
  server_.SetHandler([this](const HttpRequest& r) {
    HttpReply reply = server_.Serve(r);
    reply.StallAt = {20000};
    return reply;
  });
  auto part = Make(server_.Url("/f.bin"), 0, 0);
  part->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return part->TransferCount() == 20000; }));
  part->Abort();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return Final(part->State()); }));
  EXPECT_EQ(part->State(), psAborted);
  EXPECT_FALSE(test::FileExists(part->FileName()));

  auto idle = Make(server_.Url("/f.bin"), 0, 0);
  test::WriteWholeFile(idle->FileName(), "x");
  idle->Abort();  // no request running: at once
  EXPECT_EQ(states_.back(), psAborted);
  EXPECT_FALSE(test::FileExists(idle->FileName()));
  states_.clear();
  idle->Pause();
  EXPECT_EQ(states_, std::vector<TPartDownloaderState>{psPaused});
}

// ---- The owner destroys the part downloader inside OnChange ----

struct DestroyCase {
  TPartDownloaderState at;
  bool deferred;  // through DeleteLater, else a plain delete
};

class DestroyInsideOnChangeTest : public HttpPartDownloaderTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyInsideOnChangeTest, LeavesNothingDangling) {
  if (GetParam().at == psError) server_.SetHandler([](const HttpRequest&) { return test::StatusReply(404, "Not Found", "x"); });
  std::unique_ptr<THTTPPartDownloader> part = Make(server_.Url("/f.bin"), 0, 9999);
  bool destroyed = false;
  part->OnChange = [&](TPartDownloader&, TPartDownloaderState s) {
    if (s != GetParam().at || destroyed) return;
    destroyed = true;
    if (GetParam().deferred) {
      loop_.DeleteLater(std::move(part));
    } else {
      part.reset();
    }
  };
  part->Get();
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return destroyed; }));
  ASSERT_TRUE(test::RunUntil(loop_, [&] { return server_.OpenConnections() == 0; }));
  for (int i = 0; i < 5; ++i) loop_.RunOnce(10);
}

INSTANTIATE_TEST_SUITE_P(All, DestroyInsideOnChangeTest,
                         ::testing::Values(DestroyCase{psConnected, true}, DestroyCase{psConnected, false},
                                           DestroyCase{psGotResumeInfo, false}, DestroyCase{psGotFileSize, true},
                                           DestroyCase{psDownloading, false}, DestroyCase{psReachedEnd, true},
                                           DestroyCase{psReachedEnd, false}, DestroyCase{psDone, false},
                                           DestroyCase{psError, true}, DestroyCase{psError, false}));

// ---- What goes on the wire ----

TEST_F(HttpPartDownloaderTest, ProxyAndCredentialsComeFromSettingsAndAddress) {
  WriteBool(kOptionsSection, "UseHTTPProxy", true);
  WriteString(kOptionsSection, "HTTPProxyAddress", "127.0.0.1");
  WriteString(kOptionsSection, "HTTPProxyPort", std::to_string(server_.Port()));
  WriteString(kOptionsSection, "HTTPProxyUser", "pu");
  WriteString(kOptionsSection, "HTTPProxyPass", "pp");
  server_.AddFile("http://files.example/f.bin", content_);
  auto part = Make("http://me:secret@files.example/f.bin", 0, 0);
  test::WriteWholeFile(part->FileName(), content_.substr(0, 10));
  ASSERT_EQ(Run(*part), psDone);
  EXPECT_EQ(server_.Requests()[0].Raw,
            "GET http://files.example/f.bin HTTP/1.0\r\n"
            "Accept: */*\r\n"
            "User-Agent: Brindle\r\n"
            "Host: files.example\r\n"
            "Authorization: Basic bWU6c2VjcmV0\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\n"
            "Range: bytes=10-\r\n\r\n");
}

}  // namespace
}  // namespace brindle
