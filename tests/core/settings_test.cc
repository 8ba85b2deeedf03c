#include "core/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/log_error.h"
#include "core/memory_registry.h"
#include "core/settings_reader.h"
#include "core/system_proxy.h"
#include "core/url.h"
#include "support/error_reports.h"
#include "support/scoped_environment.h"

namespace brindle {
namespace {

const std::string kOptionsKey = std::string(kProductKey) + "\\Options";

RegistryValue Value(RegistryType type, uint32_t dword, std::string data = {}) {
  return RegistryValue{type, dword, std::move(data)};
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRegistry(&registry_); }
  void TearDown() override { SetRegistry(nullptr); }
  MemoryRegistry registry_;
};

TEST_F(SettingsTest, ReadOfMissingSectionGivesDefaultsAndCreatesNothing) {
  EXPECT_TRUE(ReadBool("Options", "ShowSaveDialog", true));
  EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
  EXPECT_EQ(ReadString("Options", "Date1", "Month"), "Month");
  EXPECT_EQ(ReadDateTime("Options", "StartTime", 1.5), 1.5);
  EXPECT_TRUE(registry_.Keys().empty());
}

TEST_F(SettingsTest, WriteToFreshProfileCreatesProductKeySectionAndValue) {
  WriteInteger("Options", "SplitParts", 7);
  EXPECT_TRUE(registry_.KeyExists(kProductKey));
  const auto stored = registry_.GetValue(kOptionsKey, "SplitParts");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Type, RegistryType::Dword);
  EXPECT_EQ(stored->Dword, 7u);
}

TEST_F(SettingsTest, EveryTypeRoundTrips) {
  for (const bool value : {true, false}) {
    WriteBool("Options", "Flag", value);
    EXPECT_EQ(ReadBool("OPTIONS", "flag", !value), value);
  }
  for (const int value : {0, -5, INT_MIN, INT_MAX}) {
    WriteInteger("Options", "Number", value);
    EXPECT_EQ(ReadInteger("Options", "Number", 99), value);
  }
  WriteString("Form_Main Position", "Text", "C:\\x \"y\"\nz");
  EXPECT_EQ(ReadString("Form_Main Position", "Text", ""), "C:\\x \"y\"\nz");
  for (const double value : {46361.765, -1.25, 1.0}) {
    WriteDateTime("Options", "When", value);
    EXPECT_EQ(ReadDateTime("Options", "When", 7.0), value);
  }
  // Eight little-endian bytes of the IEEE double.
  EXPECT_EQ(registry_.GetValue(kOptionsKey, "When")->Data, std::string("\0\0\0\0\0\0\xF0\x3F", 8));
}

// As does an empty stored string.
TEST_F(SettingsTest, ValueOfAnotherTypeReadsAsDefault) {
  WriteString("Options", "DateDivider1", "");
  EXPECT_EQ(ReadString("Options", "DateDivider1", "-"), "-");
  registry_.SetValue(kOptionsKey, "Text42", Value(RegistryType::String, 0, "42"));
  registry_.SetValue(kOptionsKey, "Dword2", Value(RegistryType::Dword, 2));
  registry_.SetValue(kOptionsKey, "Short", Value(RegistryType::Binary, 0, "\x01\x02\x03\x04"));
  WriteDateTime("Options", "Nan", std::nan(""));
  EXPECT_EQ(ReadInteger("Options", "Text42", 5), 5);
  EXPECT_FALSE(ReadBool("Options", "Text42", false));
  EXPECT_TRUE(ReadBool("Options", "Dword2", false));
  EXPECT_EQ(ReadString("Options", "Dword2", "d"), "d");
  EXPECT_EQ(ReadDateTime("Options", "Dword2", 2.0), 2.0);
  EXPECT_EQ(ReadDateTime("Options", "Short", 3.0), 3.0);
  EXPECT_EQ(ReadInteger("Options", "Short", 6), 6);
  EXPECT_EQ(ReadDateTime("Options", "Nan", 4.0), 4.0);
  WriteString("Options", "Dword2", "text");  // replaces the value of another type
  EXPECT_EQ(ReadString("Options", "Dword2", ""), "text");
}

// A value names a proxy Brindle can use, or none at all: never a half-read one.
TEST(SystemProxyTest, ProxyValues) {
  struct Case {
    const char* Value;
    const char* Host;  // nullptr: no proxy
    const char* Port = "80";
    const char* User = "";
    const char* Password = "";
  };
  for (const Case& c : {Case{"proxy.lan:3128", "proxy.lan", "3128"}, Case{"http://proxy.lan", "proxy.lan"},
                        Case{" HTTP://u%40x:p%3Aw@10.0.0.1:8080/ ", "10.0.0.1", "8080", "u@x", "p:w"},
                        Case{"http://[::1]:3128", "[::1]", "3128"}, Case{"", nullptr}, Case{"   ", nullptr},
                        Case{"https://proxy.lan:443", nullptr}, Case{"socks5://proxy.lan:1080", nullptr},
                        Case{"proxy.lan:0", nullptr}, Case{"proxy.lan:70000", nullptr}, Case{"proxy.lan:", nullptr},
                        Case{"http://", nullptr}, Case{"proxy lan:80", nullptr}, Case{"proxy.lan:80/path", nullptr},
                        Case{"u:%0A@proxy.lan", nullptr}, Case{"proxy.lan\r\n", nullptr}, Case{"[::1", nullptr}}) {
    SCOPED_TRACE(c.Value);
    const std::optional<TProxyServer> proxy = ParseProxyValue(c.Value);
    ASSERT_EQ(proxy.has_value(), c.Host != nullptr);
    if (!proxy) continue;
    EXPECT_EQ(proxy->Host, c.Host);
    EXPECT_EQ(proxy->Port, c.Port);
    EXPECT_EQ(proxy->User, c.User);
    EXPECT_EQ(proxy->Password, c.Password);
  }
}

TEST(SystemProxyTest, NoProxyNamesHostsAndDomains) {
  struct Case {
    const char* List;
    const char* Host;
    int Port;
    bool Covered;
  };
  for (const Case& c : {Case{"example.org", "example.org", 80, true}, Case{"example.org", "www.EXAMPLE.org.", 80, true},
                        Case{".example.org", "example.org", 80, true}, Case{"*.example.org", "a.b.example.org", 80, true},
                        Case{"example.org", "badexample.org", 80, false}, Case{"localhost, 10.0.0.1", "10.0.0.1", 80, true},
                        Case{"10.0.0.1", "10.0.0.10", 80, false}, Case{"example.org:8080", "example.org", 80, false},
                        Case{"example.org:8080", "example.org", 8080, true}, Case{"[::1]:80 ::2", "[::2]", 443, true},
                        Case{"[::1]:80", "[::1]", 443, false}, Case{"*", "anything", 1, true},
                        Case{"", "example.org", 80, false}, Case{" , ,.", "example.org", 80, false}}) {
    EXPECT_EQ(NoProxyCovers(c.List, c.Host, c.Port), c.Covered) << c.List << " / " << c.Host << ":" << c.Port;
  }
}

// Which variable counts, and what the user saved coming first.
TEST_F(SettingsTest, SystemProxyIsTheEnvironmentsAndSavedValuesComeFirst) {
  using Variables = std::map<std::string, std::string>;
  const auto environment = [](Variables variables) -> TEnvironment {
    return [variables](const std::string& name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
  };
  const auto host = [](const std::optional<TProxyServer>& proxy) { return proxy ? proxy->Host : std::string("-"); };
  struct Case {
    Variables Set;
    const char* Scheme;
    const char* Proxy;  // for www.example.org:80; "-": none
  };
  for (const Case& c : {Case{{{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:2"}}, "http", "low"},
                        Case{{{"HTTP_PROXY", "up:2"}}, "http", "up"},
                        Case{{{"http_proxy", ""}, {"HTTP_PROXY", "up:2"}}, "http", "-"},
                        Case{{{"http_proxy", "plain:1"}, {"HTTPS_PROXY", "secure:3"}}, "https", "secure"},
                        Case{{{"http_proxy", "plain:1"}}, "https", "-"},
                        Case{{{"http_proxy", "plain:1"}, {"ftp_proxy", "http://f:21"}}, "ftp", "-"},
                        Case{{{"http_proxy", "plain:1"}, {"NO_PROXY", "example.org"}}, "http", "-"},
                        Case{{{"http_proxy", "plain:1"}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, "http", "plain"}}) {
    EXPECT_EQ(host(SystemProxy(c.Scheme, "www.example.org", 80, environment(c.Set))), c.Proxy)
        << c.Scheme << " " << c.Set.begin()->first;
  }
  EXPECT_EQ(host(FindSystemProxy(environment({{"HTTPS_PROXY", "secure:3"}, {"no_proxy", "*"}}))), "secure");
  for (const char* name : {"ftp_proxy", "FTP_PROXY", "all_proxy"})
    EXPECT_FALSE(UseProxySettings(environment({{name, "http://f:3128"}}))) << name;

  const test::ScopedEnvironment system({{"http_proxy", "http://eu:ep@env.lan:3128"}, {"no_proxy", "near.lan"}});
  const auto through = [&](const char* url) {
    const TProxyServer proxy = HttpProxyFor(TUrl(url), TSettingsReader());
    return proxy.Host + ":" + proxy.Port + " " + proxy.User + "/" + proxy.Password;
  };
  EXPECT_EQ(through("http://far.example/f"), "env.lan:3128 eu/ep");
  EXPECT_EQ(through("http://near.lan/f"), ": /");
  EXPECT_EQ(through("https://far.example/f"), ": /");
  WriteString(kOptionsSection, "HTTPProxyUser", "su");
  WriteString(kOptionsSection, "HTTPProxyPass", "sp");
  EXPECT_EQ(through("http://far.example/f"), "env.lan:3128 su/sp");
  WriteString(kOptionsSection, "HTTPProxyAddress", "saved.lan");
  WriteString(kOptionsSection, "HTTPProxyPort", "8080");
  WriteString(kOptionsSection, "HTTPProxyUser", "");
  EXPECT_EQ(through("http://far.example/f"), "saved.lan:8080 /");  // the environment's credentials stay with its proxy
  WriteBool(kOptionsSection, "UseHTTPProxy", true);
  EXPECT_EQ(through("http://near.lan/f"), "saved.lan:8080 /");  // no_proxy is the environment's, not the user's
  WriteBool(kOptionsSection, "UseHTTPProxy", false);
  EXPECT_EQ(through("http://far.example/f"), ": /");
}

// A store whose every call throws, as a broken backend might.
class ThrowingStore : public RegistryStore {
 public:
  bool KeyExists(const std::string&) const override { throw std::runtime_error("broken"); }
  std::optional<RegistryValue> GetValue(const std::string&, const std::string&) const override {
    throw std::runtime_error("broken");
  }
  bool SetValue(const std::string&, const std::string&, const RegistryValue&) override {
    throw std::runtime_error("broken");
  }
};

TEST(SettingsFailureTest, FailuresGiveDefaultsAndAreLogged) {
  ThrowingStore store;
  test::ErrorReports reports;
  SetRegistry(&store);
  EXPECT_EQ(ReadInteger("Options", "SplitParts", 4), 4);
  EXPECT_EQ(ReadString("Options", "Date1", "Month"), "Month");
  WriteBool("Options", "Flag", true);
  SetRegistry(nullptr);
  EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"ReadInteger: broken", "ReadString: broken", "WriteBool: broken"}));
  // Without an installed store the in-memory one serves.
  WriteInteger("SettingsFailureTest", "Value", 12);
  EXPECT_EQ(ReadInteger("SettingsFailureTest", "Value", 0), 12);
}

}  // namespace
}  // namespace brindle
