/*
 * Formats device data for vx4ctl, as text or JSON on stdout and errors on stderr. The text helpers
 * turn CP1251 strings, floats, bytes, BCD clock values and time stamps into printable text. The
 * identification and summary printers first build the JSON object, and the text form reads from
 * it, so both forms share their fields and order. ProgressBar draws a percentage bar on stderr
 * only while stderr is a terminal.
 */
#include "Output.h"

#include "common/ClockText.h"
#include "link/ResultCodes.h"
#include "link/ResultTexts.h"
#include "platform/Cp1251.h"
#include "platform/FileLocations.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vx4ctl {

std::string Utf8(const std::string& cp1251) { return vx4::Cp1251ToUtf8(cp1251); }

// std::to_chars without a precision gives the shortest text that reads back as the same float, and
// 64 characters are more than any float needs.
std::string FloatText(float v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

Json FloatJson(float v)
{
    // JSON has no NaN or infinity, so such values become null.
    if (!std::isfinite(v))
        return nullptr;
    // Through the shortest text, so that 12.345f shows as 12.345 rather than as the
    // double nearest to the single-precision value.
    return std::strtod(FloatText(v).c_str(), nullptr);
}

// Two uppercase digits per byte with no separators, e.g. {0x0A, 0xFF} gives "0AFF".
std::string HexText(const std::uint8_t* data, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

void PrintJson(const Json& j)
{
    // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing. The
    // flush sends each object down a pipe at once, which matters for long-running commands.
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

void PrintField(const std::string& name, const std::string& value) { std::cout << name << '\t' << value << '\n'; }

// Each text starts with a space because PrintError writes it straight after the number. Known
// failure texts come first, then any other code from 1 to 255 is taken as the device's own answer
// code.
std::string CodeText(int code)
{
    if (const char* text = vx4::FailureText(code))
        return text;
    if (code >= 1 && code <= 255)
        return " the device refused the request (its answer code)";
    switch (code) {
    case vx4::OPERATION_CANCELLED:
        return " stopped";
    case vx4::LOCAL_WRITE_FAILED:
        return " the local file could not be written";
    case vx4::LOCAL_NO_SPACE:
        return " not enough space for the local file";
    default:
        return " unexpected failure";
    }
}

void PrintError(int code) { std::cerr << "error " << code << CodeText(code) << '\n'; }

void PrintError(int code, const std::string& text) { std::cerr << "error " << code << ' ' << text << '\n'; }

void PrintFailure(const std::string& message) { std::cerr << "vx4ctl: " << message << '\n'; }

std::string BcdTimeText(const std::array<std::uint8_t, 6>& b)
{
    char buf[32];
    // The bytes are printed in hex, so each BCD byte shows its two decimal digits, e.g. 0x25
    // prints as "25".
    std::snprintf(buf, sizeof buf, "%.2x.%.2x.%.2x %.2x:%.2x:%.2x", unsigned(b[0]), unsigned(b[1]), unsigned(b[2]),
                  unsigned(b[3]), unsigned(b[4]), unsigned(b[5]));
    return buf;
}

std::string IsoTime(std::time_t t, bool utc)
{
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text = buf;
    if (utc)
        return text + "Z";
    // %z gives +0300; ISO 8601's extended form wants +03:00.
    std::strftime(buf, sizeof buf, "%z", &tm);
    const std::string z = buf;
    if (z.size() == 5)
        return text + z.substr(0, 3) + ":" + z.substr(3);
    return text + "Z";
}

bool DeviceTimeSeconds(const std::array<std::uint8_t, 6>& bcd, bool utc, std::time_t* out)
{
    vx4::DeviceClock clock;
    clock.bcd = bcd;
    std::tm tm{};
    if (!vx4::ClockToTm(clock, &tm))
        return false;
    // With utc the fields are read as UTC by timegm; otherwise mktime reads them as local time.
    const std::time_t t = utc ? timegm(&tm) : std::mktime(&tm);
    if (t == std::time_t(-1))
        return false;
    *out = t;
    return true;
}

Json DeviceTimeJson(const std::array<std::uint8_t, 6>& bcd, bool utc)
{
    std::time_t t = 0;
    if (!DeviceTimeSeconds(bcd, utc, &t))
        return nullptr;
    return IsoTime(t, utc);
}

std::string DataFoldersText()
{
    std::string text;
    // An empty entry stands for the current folder. Entries are joined with ", ".
    for (const std::string& folder : vx4::DataFolders(vx4::ProgramDir()))
        text += (text.empty() ? "" : ", ") + (folder.empty() ? std::string("the current folder") : folder);
    return text;
}

std::string ChecksumText(std::uint32_t v)
{
    char buf[16];
    // Uppercase hex with no leading zeros.
    std::snprintf(buf, sizeof buf, "%X", unsigned(v));
    return buf;
}

Json IdentJson(const vx4::DeviceIdentification& id)
{
    return Json{
        {"protoMinor", id.protoMinor},
        {"protoMajor", id.protoMajor},
        {"swBuild", id.swBuild},
        {"swMinor", id.swMinor},
        {"swMajor", id.swMajor},
        {"stackFillPct", id.stackFillPct},
        {"deviceType", Utf8(id.DeviceTypeText())},
        {"cpuType", Utf8(id.CpuTypeText())},
        {"serial", id.serial},
        {"initState", id.initState},
        {"initTime", DeviceTimeJson(id.initTime)},
        {"extMinor", id.extMinor},
        {"extMajor", id.extMajor},
        {"swChecksum", id.swChecksum},
        {"stateFlags", id.stateFlags},
    };
}

void PrintIdentText(const vx4::DeviceIdentification& id)
{
    // The same fields and order as the JSON object.
    const Json j = IdentJson(id);
    for (const char* name : {"protoMinor", "protoMajor", "swBuild", "swMinor", "swMajor", "stackFillPct",
                             "deviceType", "cpuType", "serial", "initState", "initTime", "extMinor", "extMajor",
                             "swChecksum", "stateFlags"}) {
        const auto& v = j.at(name);
        // initTime and swChecksum are printed from the raw fields (BCD text and hex) instead of
        // their JSON values. Other strings are printed bare and numbers through dump.
        if (std::string(name) == "initTime")
            PrintField(name, BcdTimeText(id.initTime));
        else if (std::string(name) == "swChecksum")
            PrintField(name, ChecksumText(id.swChecksum));
        else
            PrintField(name, v.is_string() ? v.get<std::string>() : v.dump());
    }
}

Json SummaryJson(const vx4::ConfigSummary& s, bool namesAreUtf8)
{
    Json systems = Json::array();
    // At most MaxSystems entries are listed, even when systemCount is larger, and systemCount
    // itself is reported unchanged. namesAreUtf8 skips a second conversion of names that are
    // already UTF-8.
    for (std::size_t i = 0; i < std::min<std::size_t>(s.systemCount, vx4::ConfigSummary::MaxSystems); ++i)
        systems.push_back({{"name", namesAreUtf8 ? s.systemNames[i] : Utf8(s.systemNames[i])},
                           {"note", namesAreUtf8 ? s.systemNotes[i] : Utf8(s.systemNotes[i])}});
    return Json{{"itemCount", s.itemCount},
                {"checksum", s.checksum},
                {"systemCount", s.systemCount},
                {"systems", systems}};
}


void PrintSummaryText(const Json& summary)
{
    PrintField("itemCount", summary["itemCount"].dump());
    PrintField("checksum", ChecksumText(summary["checksum"].get<std::uint32_t>()));
    PrintField("systemCount", summary["systemCount"].dump());
    // Systems are numbered from 1, one line each: "system", number, name, note, separated by tabs.
    int n = 1;
    for (const auto& s : summary["systems"])
        PrintField("system", std::to_string(n++) + "\t" + s["name"].get<std::string>() + "\t" +
                                 s["note"].get<std::string>());
}

// Drawing only when fd 2 is a terminal keeps carriage-return redraws out of redirected logs.
ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), enabled_(::isatty(2) == 1) {}

ProgressBar::~ProgressBar()
{
    // The bar's line is ended only once Show has drawn something.
    if (enabled_ && shown_ >= 0)
        std::cerr << '\n' << std::flush;
}

void ProgressBar::Show(double fraction)
{
    if (!enabled_)
        return;
    // Written as !(>= 0) so that NaN also becomes 0.
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    const int percent = int(fraction * 100);
    // The bar is redrawn only when the whole percent changes, e.g. 0.504 and 0.509 both give 50.
    if (percent == shown_)
        return;
    shown_ = percent;
    constexpr int width = 40;
    // With 40 cells, 50% fills 20 with '#' and pads 20 with spaces.
    const int filled = percent * width / 100;
    std::cerr << '\r' << label_ << " [" << std::string(filled, '#') << std::string(width - filled, ' ') << "] "
              << percent << "%" << std::flush;
}

} // namespace vx4ctl
