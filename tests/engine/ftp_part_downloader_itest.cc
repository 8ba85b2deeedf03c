#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/settings.h"
#include "engine/ftp_part_downloader.h"
#include "net/name_resolver.h"
#include "net/socket_errors.h"
#include "support/fault_ftp_server.h"
#include "support/fault_http_server.h"
#include "support/part_downloader_test.h"
#include "support/scoped_environment.h"

namespace brindle {
namespace {

using test::FaultFtpServer;
using Commands = std::vector<std::string>;
using States = std::vector<TPartDownloaderState>;
using test::Final;

class FtpPartDownloaderTest : public test::PartDownloaderTest {
 protected:
  FtpPartDownloaderTest() {
    WriteBool(kOptionsSection, "UseFTPProxy", false);
    WriteBool(kOptionsSection, "PassiveMode", true);
    server_.AddFile("/pub/f.bin", content_);
  }
  std::unique_ptr<TFTPPartDownloader> Make(int64_t start, int64_t end, const std::string& url = "") {
    auto part = std::make_unique<TFTPPartDownloader>(url.empty() ? server_.Url("/pub/f.bin") : url,
                                                     dir_.File("part." + std::to_string(start)), start, end, &loop_);
    Watch(*part);
    return part;
  }
  bool RunUntil(const std::function<bool()>& done) { return test::RunUntil(loop_, done); }
  bool AllClosed() { return RunUntil([&] { return server_.OpenSessions() == 0; }); }
  Commands CommandsFrom(size_t first) const {
    return {server_.Commands().begin() + static_cast<ptrdiff_t>(first), server_.Commands().end()};
  }

  FaultFtpServer server_{loop_};
};

template <class Case>
class FtpPartTest : public FtpPartDownloaderTest, public ::testing::WithParamInterface<Case> {};
const auto kName = [](const auto& info) { return std::string(info.param.name); };

// ---- The request chain ----

struct RangeCase {
  const char* name;
  int64_t start, end, held;
  bool passive = true;
};
using FtpRangeTest = FtpPartTest<RangeCase>;

// Every step reported, the exact chain sent, and the part file exactly its
// range: nothing past EndByte, nothing twice, never one byte short.
TEST_P(FtpRangeTest, PartFileHoldsExactlyItsRange) {
  const RangeCase& c = GetParam();
  WriteBool(kOptionsSection, "PassiveMode", c.passive);
  auto part = Make(c.start, c.end);
  if (c.held > 0) test::WriteWholeFile(part->FileName(), Slice(c.start, c.start + c.held - 1));
  int64_t countAtConnect = -1;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    if (s == psConnected) countAtConnect = p.TransferCount();
    states_.push_back(s);
  };
  ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
  States steps = {psConnecting, psConnected, psGotFileSize, psGotResumeInfo, psDownloading, psReachedEnd, psDone};
  if (c.end == 0) steps.erase(steps.end() - 2);  // an open end is never "reached"
  EXPECT_EQ(states_, steps);
  EXPECT_EQ(PartFile(*part), Slice(c.start, c.end > 0 ? c.end : 199999));
  EXPECT_EQ(countAtConnect, c.held);
  EXPECT_EQ(part->Offset(), c.held);
  EXPECT_EQ(part->TransferSize(), 200000);
  EXPECT_EQ(part->ResumeText(), "Yes");
  Commands sent = server_.Commands();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_TRUE(std::regex_match(sent[6], std::regex(c.passive ? "PASV" : "PORT 127,0,0,1,[0-9]+,[0-9]+"))) << sent[6];
  sent[6] = "-";
  const std::string rest = "REST " + std::to_string(c.start + c.held);
  EXPECT_EQ(sent, (Commands{"USER anonymous", "PASS brindle@linux.", "TYPE I", "CWD pub", "SIZE f.bin", rest, "-",
                            rest, "RETR f.bin"}));
}

INSTANTIATE_TEST_SUITE_P(All, FtpRangeTest,
                         ::testing::Values(RangeCase{"Whole", 0, 0, 0}, RangeCase{"WholeActive", 0, 0, 0, false},
                                           RangeCase{"FirstPartResumed", 0, 9999, 5000},
                                           RangeCase{"MiddlePartResumed", 1000, 49999, 300},
                                           RangeCase{"OneByte", 50000, 50000, 0}, RangeCase{"OpenEnd", 123457, 0, 0},
                                           RangeCase{"OpenEndResumed", 123457, 0, 76000}),
                         kName);

// A refused REST at byte 0 starts the file over; anywhere else it is an error.
TEST_F(FtpPartDownloaderTest, RefusedRestNeverAppendsTheFileAgain) {
  server_.SetReply("REST", "502 REST not implemented");
  for (int64_t start : {0, 7000}) {
    SCOPED_TRACE(start);
    auto part = Make(start, 0);
    const std::string held = Slice(start, start + 499);
    test::WriteWholeFile(part->FileName(), held);
    const size_t first = server_.Commands().size() + 5;
    ASSERT_EQ(Run(*part), start == 0 ? psDone : psError);
    EXPECT_EQ(part->ResumeText(), "No");
    if (start == 0) {
      EXPECT_EQ(CommandsFrom(first), (Commands{"REST 500", "PASV", "RETR f.bin"}));
      EXPECT_EQ(PartFile(*part), content_);
    } else {
      EXPECT_EQ(CommandsFrom(first), Commands{"REST 7500"});
      EXPECT_EQ(part->ErrorCode(), 5);
      EXPECT_EQ(part->ErrorStatus().Text(), "Resume is not supported");
      EXPECT_EQ(PartFile(*part), held);
    }
  }
}

TEST_F(FtpPartDownloaderTest, ExtendedRangeGoesOnOnTheSameDataConnection) {
  server_.StallAt = {8000, 12000};
  auto part = Make(0, 9999);
  int reachedEnd = 0;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    if (s == psReachedEnd && ++reachedEnd == 1) p.SetEndByte(29999), p.SetState(psDownloading);
  };
  part->Get();
  for (int64_t step : {8000, 12000}) {
    ASSERT_TRUE(RunUntil([&] { return server_.Waiting() && part->TransferCount() == step; }));
    server_.Release();
  }
  ASSERT_TRUE(RunUntil([&] { return Final(part->State()); }));
  EXPECT_EQ(part->State(), psDone) << part->ErrorStatus().Text();
  EXPECT_EQ(reachedEnd, 2);
  EXPECT_EQ(server_.DataConnections(), 1);
  EXPECT_EQ(PartFile(*part), Slice(0, 29999));
}

// ---- Completion of a part without an end: done only when whole ----

struct OpenEndCase {
  const char* name;
  const char* sizeReply;  // "": the server's own
  int64_t dropAfter;
  const char* finalReply;
  TPartDownloaderState final;
};
using FtpOpenEndTest = FtpPartTest<OpenEndCase>;

// Without a size (SIZE unreadable or not there at all) only the final
// reply after the data tells a whole file.
TEST_P(FtpOpenEndTest, DoneOnlyWhenTheWholeFileIsThere) {
  const OpenEndCase& c = GetParam();
  server_.SetReply("SIZE", c.sizeReply);
  server_.DropAfter = c.dropAfter;
  server_.TransferEnd = c.finalReply;
  auto part = Make(0, 0);
  ASSERT_EQ(Run(*part), c.final);
  EXPECT_EQ(part->ErrorStatus().Text(), c.final == psError ? "Lost connection to server" : "");
  EXPECT_EQ(part->TransferSize(), *c.sizeReply ? -1 : 200000);
  const std::string stored = PartFile(*part);
  EXPECT_EQ(stored, content_.substr(0, stored.size()));
}

INSTANTIATE_TEST_SUITE_P(All, FtpOpenEndTest,
                         ::testing::Values(OpenEndCase{"Whole", "", -1, "226 Transfer complete", psDone},
                                           OpenEndCase{"CutWith426", "", 150000, "426 Connection lost", psError},
                                           OpenEndCase{"CutButClaims226", "", 150000, "226 Done", psError},
                                           OpenEndCase{"NoSizeConfirmed", "213 unknown", -1, "226 Done", psDone},
                                           OpenEndCase{"NoSizeCommandConfirmed250", "502 Not implemented", -1,
                                                       "250 Done", psDone},
                                           OpenEndCase{"NoSizeCommandCutWith451", "500 Unknown command", 150000,
                                                       "451 Local error", psError},
                                           OpenEndCase{"NoSizeNoFinalReply", "213 unknown", 150000, "", psError}),
                         kName);

// An address's path leads from the login folder, a CWD a segment; an
// encoded first "/" starts at the root.
TEST_F(FtpPartDownloaderTest, PathLeadsFromTheLoginFolder) {
  server_.Home = "/home/me";
  server_.AddFile("/home/me/pub/f.bin", "in the login folder's pub");
  server_.AddFile("/home/me/f.bin", "in the login folder");
  server_.AddFile("/home/me/a dir/b/f.bin", "two down");
  struct Case {
    const char* path;
    Commands cwds;
    std::string content;
  };
  for (const Case& c : {Case{"/pub/f.bin", {"CWD pub"}, "in the login folder's pub"},
                        Case{"/%2Fpub/f.bin", {"CWD /pub"}, content_},
                        Case{"/f.bin", {}, "in the login folder"},
                        Case{"/a%20dir//b/f.bin", {"CWD a dir", "CWD b"}, "two down"}}) {
    SCOPED_TRACE(c.path);
    const size_t first = server_.Commands().size();
    auto part = Make(0, 0, server_.Url(c.path));
    ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
    Commands cwds;
    for (const std::string& command : CommandsFrom(first))
      if (command.starts_with("CWD ")) cwds.push_back(command);
    EXPECT_EQ(cwds, c.cwds);
    EXPECT_EQ(PartFile(*part), c.content);
    std::remove(part->FileName().c_str());
  }
}

TEST_F(FtpPartDownloaderTest, EmptyFileIsAKnownSize) {
  server_.AddFile("/pub/empty", "");
  auto part = Make(0, 0, server_.Url("/pub/empty"));
  ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
  EXPECT_TRUE(part->SizeLearned());
  EXPECT_EQ(part->TransferSize(), 0);
  EXPECT_TRUE(test::FileExists(part->FileName()));
}

// Every start, on a new connection or on one handed over, asks SIZE again
// and reports it for the owner to check; a size refused inside the reply's
// handler, with the client idle, still ends the start.
TEST_F(FtpPartDownloaderTest, CutConnectionResumesAndEveryStartReportsTheSize) {
  server_.DropAfter = 70000;
  server_.TransferEnd = "426 Connection lost";
  auto part = Make(0, 0);
  std::vector<int64_t> sizes;
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    states_.push_back(s);
    if (s != psGotFileSize) return;
    sizes.push_back(p.TransferSize());
    if (p.TransferSize() != 200000) p.Reject(6, TDownloadState::FilesizeMismatch);
  };
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->FtpClient(), nullptr);  // given up: the next Get logs in again
  server_.DropAfter = -1;
  server_.TransferEnd = "226 Transfer complete";
  server_.SetReply("SIZE", "213 300000");
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 6);
  EXPECT_EQ(PartFile(*part), Slice(0, 69999));
  server_.SetReply("SIZE", "");
  const size_t first = server_.Commands().size();
  ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
  EXPECT_EQ(CommandsFrom(first + 5), (Commands{"REST 70000", "PASV", "REST 70000", "RETR f.bin"}));
  EXPECT_EQ(PartFile(*part), content_);
  EXPECT_EQ(server_.Sessions(), 3);

  // A range handed over on the kept connection.
  part->SetStartByte(200000);
  part->SetFileName(dir_.File("part.200000"));
  server_.SetReply("SIZE", "213 100");
  ASSERT_EQ(Run(*part), psError);
  EXPECT_EQ(part->ErrorCode(), 6);
  EXPECT_EQ(sizes, (std::vector<int64_t>{200000, 300000, 200000, 100}));
  EXPECT_EQ(PartFile(*part), "");
}

TEST_F(FtpPartDownloaderTest, DonePartTakesTheNextRangeWithoutLoggingInAgain) {
  auto part = Make(0, 99999);
  part->OnChange = [&](TPartDownloader& p, TPartDownloaderState s) {
    if (s == psDownloading && std::count(states_.begin(), states_.end(), s) == 0) p.Get();  // a request runs: no-op
    states_.push_back(s);
  };
  ASSERT_EQ(Run(*part), psDone);
  const size_t first = server_.Commands().size();
  part->SetStartByte(100000);
  part->SetEndByte(0);
  part->SetFileName(dir_.File("part.100000"));
  ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
  EXPECT_EQ(CommandsFrom(first), (Commands{"SIZE f.bin", "REST 100000", "PASV", "REST 100000", "RETR f.bin"}));
  EXPECT_EQ(server_.Sessions(), 1);
  EXPECT_EQ(test::ReadWholeFile(dir_.File("part.0")) + PartFile(*part), content_);
  EXPECT_EQ(std::count(server_.Commands().begin(), server_.Commands().end(), "RETR f.bin"), 2);
}

// ---- Failures ----

struct FailureCase {
  const char* name;
  std::function<void(FaultFtpServer&)> script;
  const char* path;
  int code;
  const char* text;
};
using FtpPartFailureTest = FtpPartTest<FailureCase>;

TEST_P(FtpPartFailureTest, ReportsCodeAndTextAndGivesTheClientUp) {
  struct NoNames : TNameResolver {
    int Resolve(const std::string&, std::vector<std::string>&) override { return kSocketErrHostNotFound; }
  };
  const FailureCase& c = GetParam();
  c.script(server_);
  SetNameResolver(std::make_shared<NoNames>());
  auto part = Make(0, 0, std::string(c.path).starts_with("ftp:") ? c.path : server_.Url(c.path));
  ASSERT_EQ(Run(*part), psError);
  SetNameResolver(nullptr);
  EXPECT_EQ(part->ErrorCode(), c.code);
  EXPECT_EQ(part->ErrorStatus().Text(), c.text);
  EXPECT_EQ(part->FtpClient(), nullptr);
  EXPECT_EQ(PartFile(*part), "");
  ASSERT_TRUE(AllClosed());
  EXPECT_TRUE(std::string(c.text) != "Invalid URL" || server_.Sessions() == 0);  // nothing of it went out
}

INSTANTIATE_TEST_SUITE_P(
    All, FtpPartFailureTest,
    ::testing::Values(
        FailureCase{"GreetingRefuses", [](FaultFtpServer& s) { s.Greeting = "554 Go away"; }, "/pub/f.bin", 2,
                    "Couldn't connect to host"},
        FailureCase{"MissingDirectory", [](FaultFtpServer&) {}, "/nowhere/f.bin", 4, "File not found"},
        FailureCase{"MissingFile", [](FaultFtpServer&) {}, "/pub/nope.bin", 4, "File not found"},
        FailureCase{"RetrRefused", [](FaultFtpServer& s) { s.SetReply("RETR", "550 Denied"); }, "/pub/f.bin", 4,
                    "File not found"},
        FailureCase{"RetrRefusedForNow", [](FaultFtpServer& s) { s.SetReply("RETR", "450 Busy"); }, "/pub/f.bin", 1,
                    "Lost connection to server"},
        FailureCase{"PortClosed", [](FaultFtpServer&) {}, "ftp://127.0.0.1:1/f.bin", 2, "Couldn't connect to host"},
        FailureCase{"UnknownHost", [](FaultFtpServer&) {}, "ftp://files.example/f", 2, "Host not found"},
        FailureCase{"LineBreakInPath", [](FaultFtpServer&) {}, "/pub/f.bin%0D%0ADELE%20f.bin", 4, "Invalid URL"}),
    kName);

// The connect time-out runs until login and comes from the clock; after it
// the stall rule times a silent server.
TEST_F(FtpPartDownloaderTest, ConnectTimeOutRunsUntilLoginThenTheStallRule) {
  server_.Greeting = "";  // connected, never greeted
  auto part = Make(0, 0);
  part->SetTimeOut(5000);
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return part->State() == psConnected; }));
  clock_.Advance(4999);
  EXPECT_EQ(part->State(), psConnected);
  clock_.Advance(1);
  EXPECT_EQ(part->State(), psError);
  EXPECT_EQ(part->ErrorStatus().Text(), "Timeout");
  EXPECT_EQ(states_.back(), psError);
  ASSERT_TRUE(AllClosed());

  // Logged in, the stall rule takes over: StallTimeOut seconds without a
  // reply or a data byte is a lost connection, on either connection.
  server_.Greeting = "220 Ready";
  WriteInteger(kOptionsSection, "StallTimeOut", 2);
  server_.StallAt = {1000};
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return server_.Waiting(); }));
  clock_.Advance(1999);
  EXPECT_NE(part->State(), psError) << part->ErrorStatus().Text();
  server_.Release();
  ASSERT_TRUE(RunUntil([&] { return Final(part->State()); }));
  EXPECT_EQ(part->State(), psDone);
  part.reset();

  for (const char* verb : {"SIZE", "RETR"}) {
    SCOPED_TRACE(verb);
    server_.StallAt.clear();
    server_.Silent = {verb};
    auto silent = Make(100, 0);
    silent->Get();
    ASSERT_TRUE(RunUntil([&] { return !server_.Commands().empty() && server_.Commands().back().starts_with(verb); }));
    clock_.Advance(1999);
    EXPECT_NE(silent->State(), psError);
    clock_.Advance(1);
    ASSERT_TRUE(RunUntil([&] { return Final(silent->State()); }));
    EXPECT_EQ(silent->State(), psError);
    EXPECT_EQ(silent->ErrorCode(), 1);
    EXPECT_EQ(silent->ErrorStatus().Text(), "Lost connection to server");
    EXPECT_EQ(silent->FtpClient(), nullptr);
    ASSERT_TRUE(AllClosed());
  }
}

// ---- Pause keeps the bytes, a stop is reported like the end, abort deletes ----

TEST_F(FtpPartDownloaderTest, PauseAndStopKeepTheBytesAbortDeletesThem) {
  server_.StallAt = {20000};
  auto part = Make(0, 0);
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return part->TransferCount() == 20000; }));
  part->Pause();
  EXPECT_EQ(states_.back(), psPaused);
  EXPECT_EQ(part->FtpClient(), nullptr);
  ASSERT_TRUE(AllClosed());
  EXPECT_EQ(PartFile(*part), Slice(0, 19999));
  server_.StallAt = {10000};  // offsets of the transfer, which starts at byte 20000
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return part->TransferCount() == 30000; }));
  EXPECT_EQ(CommandsFrom(server_.Commands().size() - 2), (Commands{"REST 20000", "RETR f.bin"}));
  part->Stop();
  ASSERT_TRUE(RunUntil([&] { return Final(states_.back()); }));
  EXPECT_EQ(part->ErrorStatus().Text(), "Lost connection to server");
  EXPECT_EQ(PartFile(*part), Slice(0, 29999));
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return part->TransferCount() == 40000; }));
  part->Abort();
  EXPECT_EQ(states_.back(), psAborted);
  EXPECT_FALSE(test::FileExists(part->FileName()));
  ASSERT_TRUE(AllClosed());
}

// ---- The owner destroys the part downloader inside OnChange (ASan) ----

// Let go from inside OnChange through DeleteLater at any state: nothing is
// left dangling.
using FtpDestroyInsideOnChangeTest = FtpPartTest<TPartDownloaderState>;

TEST_P(FtpDestroyInsideOnChangeTest, LeavesNothingDangling) {
  if (GetParam() == psError) server_.SetReply("CWD", "550 No such directory");
  std::unique_ptr<TFTPPartDownloader> part = Make(0, 9999);
  bool destroyed = false;
  part->OnChange = [&](TPartDownloader&, TPartDownloaderState s) {
    if (s != GetParam() || destroyed) return;
    destroyed = true;
    loop_.DeleteLater(std::move(part));
  };
  part->Get();
  ASSERT_TRUE(RunUntil([&] { return destroyed; }));
  ASSERT_TRUE(AllClosed());
  for (int i = 0; i < 5; ++i) loop_.RunOnce(10);
}

INSTANTIATE_TEST_SUITE_P(All, FtpDestroyInsideOnChangeTest,
                         ::testing::Values(psConnecting, psConnected, psGotFileSize, psGotResumeInfo, psDownloading,
                                           psReachedEnd, psDone, psError));

TEST_F(FtpPartDownloaderTest, ProxyLoginNamesTheServerAndForcesPassive) {
  // The system names no FTP proxy: ftp_proxy (an HTTP proxy's, by its
  // convention) is not read and "Use FTP Proxy" is off; ticked without an
  // address it uses none.
  registry_.DeleteValue(std::string(kProductKey) + "\\" + kOptionsSection, "UseFTPProxy");
  const test::ScopedEnvironment environment(
      {{"ftp_proxy", "http://127.0.0.1:1"}, {"FTP_PROXY", "127.0.0.1:1"}, {"http_proxy", "127.0.0.1:1"}});
  for (const bool ticked : {false, true}) {
    if (ticked) WriteBool(kOptionsSection, "UseFTPProxy", true);
    const size_t first = server_.Commands().size();
    auto direct = Make(0, 0);
    ASSERT_EQ(Run(*direct), psDone) << direct->ErrorStatus().Text();
    EXPECT_EQ(server_.Commands()[first], "USER anonymous");
    std::remove(direct->FileName().c_str());
  }
  const size_t first = server_.Commands().size();
  WriteBool(kOptionsSection, "UseFTPProxy", true);
  WriteBool(kOptionsSection, "PassiveMode", false);
  WriteString(kOptionsSection, "FTPProxyAddress", "127.0.0.1");
  WriteString(kOptionsSection, "FTPProxyPort", std::to_string(server_.Port()));
  server_.AddFile("/pub/my file.bin", "hello");
  auto part = Make(0, 0, "ftp://me:se%63ret@files.example/pub/my%20file.bin");
  ASSERT_EQ(Run(*part), psDone) << part->ErrorStatus().Text();
  EXPECT_EQ(CommandsFrom(first), (Commands{"USER me@files.example:21", "PASS secret", "TYPE I", "CWD pub",
                                          "SIZE my file.bin", "REST 0", "PASV", "REST 0", "RETR my file.bin"}));
  EXPECT_EQ(PartFile(*part), "hello");
}

}  // namespace
}  // namespace brindle
