/*
 * Turns command-line texts into checked values: bounded unsigned decimals, port specifications,
 * hex payloads, ID=TEXT pairs, and a suggestion for a misspelt word. Each parser returns an empty
 * string on success and a message for the user otherwise. It writes *out only on success, so the
 * caller's value is left as it was after a failure. ParsePort and ParseAssignment use
 * ParseUnsigned for their numeric parts.
 */
#include "CommandArgs.h"

#include <algorithm>
#include <cctype>

namespace vx4ctl {

namespace {

// Empty text fails, so "COM" with no digits and an empty port are refused. Only ASCII digits
// count, so signs, blanks and "0x" fail too.
bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

// Leading zeros are accepted ("007" gives 7). The bound is checked after every digit, so with max
// 65535 the text "65536" fails on its last digit and a long text fails as soon as it passes max. v
// never exceeds max before the next multiply, so it cannot wrap while max stays below a tenth of
// the 64-bit range.
std::string ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out)
{
    if (!AllDigits(text))
        return "'" + text + "' is not an unsigned decimal number";
    std::uint64_t v = 0;
    for (char c : text) {
        v = v * 10 + std::uint64_t(c - '0');
        if (v > max)
            return "'" + text + "' is out of range 0.." + std::to_string(max);
    }
    *out = v;
    return {};
}

std::string ParsePort(const std::string& text, PortSpec* out)
{
    const std::string bad = "cannot parse port '" + text +
                            "': expected a device path (/dev/ttyUSB0), COMn or HOST:PORT";
    if (text.empty())
        return bad;
    // A device path is opened as it is.
    if (text[0] == '/') {
        // A lone "/" and a path with an embedded NUL are both refused.
        if (text.size() < 2 || text.find('\0') != std::string::npos)
            return bad;
        *out = PortSpec{text, {}, {}};
        return {};
    }
    // COMn: mapped to a serial device by the link, as the console maps it.
    if (text.size() > 3 && text.compare(0, 3, "COM") == 0 && AllDigits(text.substr(3))) {
        *out = PortSpec{text, {}, {}};
        return {};
    }
    // HOST:PORT, or [IPv6]:PORT.
    std::string host, port;
    if (text[0] == '[') {
        const auto close = text.find(']');
        // "[::1]:502" gives close 4, host "::1" and port "502". The characters inside the brackets
        // are not checked, and the colon must follow ']' directly.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return bad;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // rfind and find differ when the text holds two colons, so an unbracketed IPv6 text such
        // as "fe80::1:502" is refused.
        if (colon == std::string::npos || text.find(':') != colon)
            return bad;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        for (char c : host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
                return bad;
    }
    std::uint64_t portNo = 0;
    // The port is written back as a plain number, so "host:08080" stores "8080". Port 0 and an
    // empty host are refused.
    if (host.empty() || !ParseUnsigned(port, 65535, &portNo).empty() || portNo == 0)
        return bad;
    *out = PortSpec{"TCP/IP", host, std::to_string(portNo)};
    return {};
}

std::string ParseHex(const std::string& text, std::size_t maxBytes, std::vector<std::uint8_t>* out)
{
    std::vector<std::uint8_t> bytes;
    // high holds the first digit of a byte while its pair is pending, and -1 otherwise. A blank is
    // therefore allowed only between bytes: "0A 1B" gives {0x0A, 0x1B}, while "0 A" fails. Empty
    // text succeeds with no bytes.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' && high < 0)
            continue;
        else
            return "'" + text + "' is not hex (pairs of hex digits, optionally separated by blanks)";
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(std::uint8_t(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        return "'" + text + "' is not hex: odd number of hex digits";
    // The length is checked only after the whole text has parsed, so a malformed long text reports
    // its syntax error rather than its length.
    if (bytes.size() > maxBytes)
        return "payload of " + std::to_string(bytes.size()) + " bytes is longer than " +
               std::to_string(maxBytes) + " bytes";
    *out = std::move(bytes);
    return {};
}

std::string ParseAssignment(const std::string& text, std::pair<std::uint16_t, std::string>* out)
{
    // The text is split at the first '=', so "7=a=b" gives (7, "a=b") and an empty text after '='
    // is allowed. An empty ID fails in ParseUnsigned.
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return "'" + text + "' is not ID=TEXT";
    std::uint64_t id = 0;
    if (std::string err = ParseUnsigned(text.substr(0, eq), 65535, &id); !err.empty())
        return "'" + text + "': " + err;
    *out = {std::uint16_t(id), text.substr(eq + 1)};
    return {};
}

std::string NearestName(const std::string& word, const std::vector<std::string>& names)
{
    std::string best;
    // Ties keep the earlier name because only a strictly smaller distance replaces the best one.
    // With an empty list the result is empty.
    std::size_t bestDistance = std::string::npos;
    for (const std::string& name : names) {
        // Levenshtein distance, one row at a time.
        std::vector<std::size_t> row(name.size() + 1);
        for (std::size_t j = 0; j <= name.size(); ++j)
            row[j] = j;
        for (std::size_t i = 1; i <= word.size(); ++i) {
            // After row i, row[j] is the distance between the first i letters of word and the
            // first j letters of name. diagonal carries the previous row's row[j-1].
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= name.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] == name[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        // A word of two or more letters that begins the name counts as distance 1. For example,
        // "st" against "status" gives 1, and the bound max(1, 2/3) = 1 accepts it.
        const bool prefix = word.size() >= 2 && name.compare(0, word.size(), word) == 0;
        // Example: "statsu" against "status" has distance 2, and the bound 6/3 = 2 accepts it.
        const std::size_t d = prefix ? 1 : row[name.size()];
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    // Up to a third of the word wrong (at least one letter) still reads as a slip.
    return bestDistance <= std::max<std::size_t>(1, word.size() / 3) ? best : std::string();
}

} // namespace vx4ctl
