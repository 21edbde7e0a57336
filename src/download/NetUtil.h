// Text helpers of the download client: splitting at delimiters, trimming, URL parsing,
// percent decoding, folded header lines, Base64 and header look-up. Texts are byte
// strings (header lines are 8-bit); letter case is compared in ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

// The part of `s` before the first `delimiter`; all of `s` if there is none.
std::string TextBefore(std::string_view s, std::string_view delimiter);
// The part of `s` after the first `delimiter`; all of `s` if there is none.
std::string TextAfter(std::string_view s, std::string_view delimiter);

// Trimming drops blanks and control characters (bytes up to 32).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);

// A decimal number made only of digits (no sign, no blanks) that fits in 64 bits.
std::optional<std::int64_t> ParseDecimal(std::string_view s);
// A hexadecimal number (either case, no prefix) that fits in 64 bits, at most
// 2^63 - 1.
std::optional<std::int64_t> ParseHex(std::string_view s);

// A dotted IPv4 address ("127.0.0.1") / a textual IPv6 address ("::1", "fe80::1").
bool IsIP4(std::string_view s);
bool IsIP6(std::string_view s);

// The pieces of a URL (see SplitUrl).
struct TUrlParts {
    std::string Protocol = "http";
    std::string User;
    std::string Password;
    std::string Host;
    std::string Port = "80";
    std::string Path;        // "/" + the path without the query
    std::string Parameters;  // the query, after the first "?"
    std::string Target;      // "/" + path and query, as written in the request line
};

// Splits "protocol://user:password@host:port/path?query". Defaults: protocol "http",
// port "80" ("443" for https, "21" for ftp); an empty host becomes "localhost";
// "[...]" encloses an IPv6 host.
TUrlParts SplitUrl(std::string_view url);
// The URL as written, less the "user:password@" that SplitUrl would take from it: fit to
// be shown or stored.
std::string UrlWithoutCredentials(std::string_view url);

// "%XX" (hexadecimal, either case) becomes that byte; "%" followed by a line break
// (CR, LF, CR LF or LF CR) is dropped with the break; "%" followed by anything else is
// kept; a "%" among the last two characters ends the result there.
std::string PercentDecode(std::string_view s);

// The bytes that may not stand in a request line as "%XX" (upper-case hexadecimal):
// blanks, control characters and every byte of a non-ASCII character (the UTF-8 text's
// own bytes, so the request is the same on every platform). Everything else, "%"
// included, is kept, so an encoded URL stays as it is.
std::string PercentEncodeTarget(std::string_view s);

// Takes the header line lines[index] and advances `index` past it and past the lines
// folded into it: while the line is not empty and a following line exists that is not
// the last of the list, a following line starting (tabs read as blanks) with a blank,
// '"', ':' or '=' is appended after one blank, trimmed. Trimmed at the right.
std::string JoinFoldedHeader(const std::vector<std::string>& lines, std::size_t& index);

// Base64 of RFC 4648, with padding.
std::string EncodeBase64(std::string_view bytes);
// The bytes of a Base64 text of RFC 4648 (standard alphabet, padded to a multiple of four
// characters, nothing else in it); nothing for any other text.
std::optional<std::string> DecodeBase64(std::string_view text);

// The trimmed value of the first line "Name: value" of `headers` whose name equals
// `name` (case-insensitive); nothing when there is no such line.
std::optional<std::string> HeaderValue(const std::vector<std::string>& headers,
                                       std::string_view name);

}  // namespace download
