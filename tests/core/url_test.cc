#include "core/url.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

struct UrlCase {
  const char* Text;
  const char* User;
  const char* Password;
  const char* Host;
  const char* Dir;
  const char* FileName;
  const char* Protocol;
  const char* Extension;
  int Port;
  const char* Query;
};

const char* const kAnon = kAnonymousPassword;

const UrlCase kCases[] = {
    // Text                                   User  Password  Host  Dir  FileName  Protocol  Ext  Port  Query
    {"http://www.example.com/pub/file.zip", "", "", "www.example.com", "/pub/", "file.zip", "http", "zip", 80, ""},
    {"HTTP://Example.com/A.TAR.GZ", "", "", "Example.com", "/", "A.TAR.GZ", "http", "GZ", 80, ""},
    {"https://example.com/f.zip", "", "", "example.com", "/", "f.zip", "https", "zip", 443, ""},
    // Host only: the path is "/".
    {"http://example.com", "", "", "example.com", "/", "", "http", "", 80, ""},
    {"http://example.com/", "", "", "example.com", "/", "", "http", "", 80, ""},
    {"http://example.com/a/b/", "", "", "example.com", "/a/b/", "", "http", "", 80, ""},
    // Missing scheme.
    {"www.example.com/dir/setup.exe", "", "", "www.example.com", "/dir/", "setup.exe", "http", "exe", 80, ""},
    {"ftp.example.com/pub/x.iso", "anonymous", kAnon, "ftp.example.com", "/pub/", "x.iso", "ftp", "iso", 21, ""},
    {"ftpserver", "anonymous", kAnon, "ftpserver", "/", "", "ftp", "", 21, ""},
    {"example.com/file.zip", "", "", "", "", "", "Unknown", "", 0, ""},
    {"WWW.example.com/f.zip", "", "", "", "", "", "Unknown", "", 0, ""},
    {"mailto:me@example.com", "", "", "", "", "", "Unknown", "", 0, ""},
    {"", "", "", "", "", "", "Unknown", "", 0, ""},
    // Users and passwords.
    {"ftp://joe:secret@ftp.example.com/f.bin", "joe", "secret", "ftp.example.com", "/", "f.bin", "ftp", "bin", 21, ""},
    {"ftp://joe@ftp.example.com/f.bin", "joe", "", "ftp.example.com", "/", "f.bin", "ftp", "bin", 21, ""},
    {"ftp://joe:a:b@h/f", "joe", "a:b", "h", "/", "f", "ftp", "", 21, ""},
    {"ftp://:secret@h/f", "anonymous", kAnon, "h", "/", "f", "ftp", "", 21, ""},
    {"ftp://me@mail.example:pw@h/f", "me@mail.example", "pw", "h", "/", "f", "ftp", "", 21, ""},
    {"http://u:p@h:8080/f", "u", "p", "h", "/", "f", "http", "", 8080, ""},
    // Only the authority holds user and port: "@" and ":" in the path stay.
    {"http://h/p/a@2x.zip", "", "", "h", "/p/", "a@2x.zip", "http", "zip", 80, ""},
    {"http://h/a:b.zip", "", "", "h", "/", "a:b.zip", "http", "zip", 80, ""},
    {"http://h/a.b:c", "", "", "h", "/", "a.b:c", "http", "", 80, ""},
    {"http://h/f?t=12:30", "", "", "h", "/", "f", "http", "", 80, "?t=12:30"},
    {"http://h?u=a@b", "", "", "h", "/", "", "http", "", 80, "?u=a@b"},
    // Queries and fragments.
    {"http://h/f.zip?token=a/b", "", "", "h", "/", "f.zip", "http", "zip", 80, "?token=a/b"},
    {"http://h/d/f.zip#part/2", "", "", "h", "/d/", "f.zip", "http", "zip", 80, ""},
    {"http://h/f.zip?q=1#frag?x", "", "", "h", "/", "f.zip", "http", "zip", 80, "?q=1"},
    {"http://h/f#a?b", "", "", "h", "/", "f", "http", "", 80, ""},
    {"http://h/dir.v2/file", "", "", "h", "/dir.v2/", "file", "http", "", 80, ""},
    {"http://h/.hidden", "", "", "h", "/", ".hidden", "http", "hidden", 80, ""},
    // Ports.
    {"http://host:8080/path/f.txt", "", "", "host", "/path/", "f.txt", "http", "txt", 8080, ""},
    {"http://h:65535/f", "", "", "h", "/", "f", "http", "", 65535, ""},
    {"http://h:0080/f", "", "", "h", "/", "f", "http", "", 80, ""},
    {"ftp://h:2121/f", "anonymous", kAnon, "h", "/", "f", "ftp", "", 2121, ""},
    // A port with no path, or a bad port, stops the parse.
    {"http://host:8080", "", "", "", "", "", "http", "", 0, ""},
    {"http://host:8080?x=1", "", "", "", "", "", "http", "", 0, ""},
    {"ftp://h:2121", "anonymous", kAnon, "", "", "", "ftp", "", 0, ""},
    {"ftp://u:p@h:21", "u", "p", "", "", "", "ftp", "", 0, ""},
    {"http://h:0/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:65536/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:99999999999999999999/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:8x/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:+80/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://h:1:2/f", "", "", "", "", "", "http", "", 0, ""},
    // IPv6 literals keep their brackets; the port follows the "]".
    {"http://[::1]:8080/f.txt", "", "", "[::1]", "/", "f.txt", "http", "txt", 8080, ""},
    {"http://[fe80::1]/f", "", "", "[fe80::1]", "/", "f", "http", "", 80, ""},
    {"http://[::1]x/f", "", "", "", "", "", "http", "", 0, ""},
    {"http://[::1/f", "", "", "", "", "", "http", "", 0, ""},
};

TEST(UrlTest, ParsesTable) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.Text);
    TUrl url(c.Text);
    EXPECT_EQ(url.User, c.User);
    EXPECT_EQ(url.Password, c.Password);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Dir, c.Dir);
    EXPECT_EQ(url.FileName, c.FileName);
    EXPECT_EQ(url.Protocol, c.Protocol);
    EXPECT_EQ(url.Url, c.Text);
    EXPECT_EQ(url.Extension, c.Extension);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.Query, c.Query);
  }
}

TEST(UrlTest, RequestPathKeepsQueryAndDropsFragment) {
  EXPECT_EQ(TUrl("http://h/d/f.zip?token=a/b#x").RequestPath(), "/d/f.zip?token=a/b");
  EXPECT_EQ(TUrl("http://h#x").RequestPath(), "/");
  EXPECT_EQ(TUrl("http://h?x").RequestPath(), "/?x");
  EXPECT_EQ(TUrl("http://h/%20a b").RequestPath(), "/%20a b");
}

}  // namespace
}  // namespace brindle
