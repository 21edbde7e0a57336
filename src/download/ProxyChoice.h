// Which proxy a transfer goes through, decided per URL (and so again for every redirect):
//  1. a URL whose host is "localhost" or a loopback address (127.0.0.0/8, ::1) is always
//     fetched directly;
//  2. the component's own proxy settings, when the application set them;
//  3. the environment, as command-line HTTP tools read it: http_proxy for http URLs
//     (HTTP_PROXY is not read where names have case; Windows ignores the case anyway),
//     https_proxy else HTTPS_PROXY for https URLs, and no_proxy else NO_PROXY;
//  4. the system's settings for the user (Windows: auto-detection and the auto-config
//     script, then the static proxy with its bypass list);
//  5. otherwise a direct connection.
// No name is resolved to decide: the proxy resolves names itself. A proxy that was chosen
// is used; when it fails the transfer fails, it is never bypassed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy.h"

namespace download {

struct TDownloadProxy;

// An HTTP proxy with its Basic credentials (decoded).
struct TProxyServer {
    std::string Host;
    std::string Port;
    std::string User;
    std::string Pass;
    bool operator==(const TProxyServer&) const = default;
};

// The port of a proxy written without one.
inline constexpr const char* kDefaultProxyPort = "8080";

// "host:port", "http://host:port" or "http://user:password@host:port" (the user part
// percent-encoded); the port defaults to 8080. Nothing when no host is given.
std::optional<TProxyServer> ParseProxy(std::string_view text);

// Whether `host` (a URL's host, IPv6 without brackets) is in a no_proxy list: names
// separated by commas, each matching itself and its subdomains (a leading dot is
// ignored), IP addresses, CIDR ranges ("10.0.0.0/8", "fd00::/8"), or "*" for all.
bool InNoProxyList(std::string_view list, std::string_view host);

// Whether `host` is in a system bypass list: entries separated by ";" (or blanks) with
// "*" wildcards; "<local>" stands for every name without a dot.
bool InBypassList(std::string_view list, std::string_view host);

// The entry of a system static proxy list for `scheme` ("http", "https"): the whole list
// when it names one proxy for all ("a:3128"), else its "scheme=" entry; empty when none.
std::string StaticProxyFor(std::string_view list, std::string_view scheme);

// Whether `host` is "localhost" or a loopback address.
bool IsLoopbackHost(std::string_view host);

// Where the decision looks; the defaults are the process environment and the system.
struct TProxySources {
    std::function<std::optional<std::string>(const std::string& name)> Environment;
    std::function<std::optional<platform::SystemProxy>(const std::string& url)> System;
};
TProxySources DefaultProxySources();

// The proxy for `url`, or nothing for a direct connection. `own` are the component's
// proxy settings (used when their host is set).
std::optional<TProxyServer> ChooseProxy(const std::string& url, const TDownloadProxy& own,
                                        const TProxySources& sources = DefaultProxySources());

}  // namespace download
