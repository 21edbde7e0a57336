// The proxy decision: how proxies, no_proxy lists and the system's settings are read,
// and which one wins for a URL.
#include <gtest/gtest.h>

#include <map>

#include "download/DownloadWorker.h"
#include "download/ProxyChoice.h"
#include "platform/environment.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace download;

namespace {

TEST(ProxyChoice, ProxyValuesInTheirWrittenForms) {
    EXPECT_EQ(ParseProxy("proxy:3128"), (TProxyServer{"proxy", "3128", "", ""}));
    EXPECT_EQ(ParseProxy(" http://proxy.corp/ "), (TProxyServer{"proxy.corp", "8080", "", ""}));
    EXPECT_EQ(ParseProxy("http://ana%40corp:p%3As@proxy:3128"),
              (TProxyServer{"proxy", "3128", "ana@corp", "p:s"}));
    EXPECT_EQ(ParseProxy("http://[fd00::1]:3128"), (TProxyServer{"fd00::1", "3128", "", ""}));
    EXPECT_FALSE(ParseProxy("http://:3128"));
    EXPECT_FALSE(ParseProxy(""));
}

TEST(ProxyChoice, NoProxyListsOfNamesAddressesAndRanges) {
    const std::string list = "example.com, .corp.lan,10.0.0.0/8 ,192.168.1.7,fd00::/8";
    for (const char* host : {"example.com", "files.EXAMPLE.com", "corp.lan", "a.corp.lan",
                             "10.1.2.3", "192.168.1.7", "fd00::25"})
        EXPECT_TRUE(InNoProxyList(list, host)) << host;
    for (const char* host :
         {"badexample.com", "example.com.br", "11.0.0.1", "192.168.1.70", "fe80::1", "lan"})
        EXPECT_FALSE(InNoProxyList(list, host)) << host;
    EXPECT_TRUE(InNoProxyList("*", "anything.example"));
    EXPECT_FALSE(InNoProxyList("", "example.com"));
}

TEST(ProxyChoice, SystemStaticListsAndBypassLists) {
    EXPECT_EQ(StaticProxyFor("proxy:3128", "https"), "proxy:3128");
    EXPECT_EQ(StaticProxyFor("http=a:3128;https=b:3129", "https"), "b:3129");
    EXPECT_EQ(StaticProxyFor("http=a:3128;ftp=c:21", "https"), "");
    EXPECT_TRUE(InBypassList("<local>;*.corp.lan", "intranet"));
    EXPECT_TRUE(InBypassList("<local>;*.corp.lan", "files.CORP.lan"));
    EXPECT_TRUE(InBypassList("10.*", "10.0.0.5"));
    EXPECT_FALSE(InBypassList("<local>;*.corp.lan", "files.example.com"));
}

// A decision with the given environment and system settings.
std::optional<TProxyServer> Choose(const std::string& url,
                                   const std::map<std::string, std::string>& env,
                                   std::optional<platform::SystemProxy> system = std::nullopt,
                                   const TDownloadProxy& own = {}) {
    TProxySources sources;
    sources.Environment = [&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    sources.System = [&](const std::string&) { return system; };
    return ChooseProxy(url, own, sources);
}

TEST(ProxyChoice, EnvironmentByScheme) {
    const std::map<std::string, std::string> env = {
        {"http_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"NO_PROXY", "intranet"}};
    EXPECT_EQ(Choose("http://files.example/p.zip", env)->Host, "a");
    EXPECT_EQ(Choose("https://files.example/p.zip", env)->Host, "b");
    EXPECT_EQ(
        Choose("https://files.example/p.zip", {{"https_proxy", "c:3"}, {"HTTPS_PROXY", "b:2"}})
            ->Host,
        "c");
    EXPECT_FALSE(Choose("http://intranet/p.zip", env));
    // Upper-case HTTP_PROXY is not read (where names have case; Windows ignores it).
    EXPECT_FALSE(Choose("http://files.example/p.zip", {{"HTTP_PROXY", "a:1"}}));
    // Loopback is always direct, whatever is set.
    for (const char* url : {"http://localhost:8080/p", "https://127.0.0.2/p", "http://[::1]/p"})
        EXPECT_FALSE(Choose(url, env, platform::SystemProxy{"s:1", "", "t:2"},
                            TDownloadProxy{"own", "9", "", ""}))
            << url;
}

TEST(ProxyChoice, SystemSettingsAfterTheEnvironment) {
    const platform::SystemProxy staticOnly{"http=s:3128;https=t:3129", "<local>", std::nullopt};
    EXPECT_EQ(Choose("https://files.example/p", {}, staticOnly)->Host, "t");
    EXPECT_FALSE(Choose("https://intranet/p", {}, staticOnly));
    // What the script chose comes first; its first proxy is used, "DIRECT" goes direct.
    EXPECT_EQ(Choose("https://intranet/p", {}, platform::SystemProxy{"s:1", "", "pac:8000; x:1"}),
              (TProxyServer{"pac", "8000", "", ""}));
    EXPECT_FALSE(Choose("http://files.example/p", {}, platform::SystemProxy{"s:1", "", "DIRECT"}));
    EXPECT_FALSE(Choose("http://files.example/p", {}, platform::SystemProxy{"s:1", "", ""}));
    EXPECT_EQ(Choose("http://files.example/p", {{"http_proxy", "e:1"}}, staticOnly)->Host, "e");
    EXPECT_FALSE(Choose("http://files.example/p", {}, platform::SystemProxy{}));
    // The component's own settings come before both.
    EXPECT_EQ(Choose("http://files.example/p", {{"http_proxy", "e:1"}}, staticOnly,
                     TDownloadProxy{"own", "", "u", "p"}),
              (TProxyServer{"own", "8080", "u", "p"}));
}

#if defined(_WIN32)
TEST(ProxyChoice, WindowsEnvironmentNamesIgnoreCase) {
    ::SetEnvironmentVariableW(L"HTTP_PROXY", L"upper:3128");
    const auto proxy = ChooseProxy("http://files.example/p", {});
    ::SetEnvironmentVariableW(L"HTTP_PROXY", nullptr);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->Host, "upper");
}
#endif

}  // namespace
