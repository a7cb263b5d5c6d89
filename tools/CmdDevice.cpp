// Commands that describe the device: identify and info.

#include "Output.h"
#include "Session.h"

#include "common/ClockText.h"
#include "link/DeviceCommands.h"

#include <iostream>

namespace vx4ctl {

// Connects, asks the device found at the returned address to identify itself, and prints the
// answer as JSON or as text lines. A failed Connect exits without calling Fail. A failed Identify
// hands its code to session.Fail before the exit.
int CmdIdentify(const GlobalOptions& g, const CommandArgs&)
{
    Session session(g);
    std::uint32_t address = 0;
    if (session.Connect(&address) != 0)
        return ExitFailed;
    vx4::DeviceIdentification ident;
    if (int rc = vx4::Identify(session.Conn(), address, &ident); rc != 0) {
        session.Fail(rc);
        return ExitFailed;
    }
    if (g.json)
        PrintJson(IdentJson(ident));
    else
        PrintIdentText(ident);
    return ExitOk;
}

namespace {

// Entry i names archive i; InfoJson and the archive lines of CmdInfo take their "name" from here.
const char* const ArchiveNames[vx4::ArchiveInfo::Count] = {"hourly", "daily", "monthly", "yearly", "events"};

} // namespace

// Builds one object from the ident, the summary, all archives and the clock. archives must hold
// ArchiveInfo::Count entries, since each index is read. namesAreUtf8 only goes to SummaryJson, and
// CmdInfo passes false.
Json InfoJson(const vx4::DeviceIdentification& ident, const vx4::ConfigSummary& summary, bool namesAreUtf8,
              const vx4::ArchiveInfo* archives, const vx4::DeviceClock& clock)
{
    Json archiveList = Json::array();
    for (int i = 0; i < vx4::ArchiveInfo::Count; ++i)
        archiveList.push_back({{"index", i},
                               {"name", ArchiveNames[i]},
                               {"lastRecord", archives[i].lastRecord},
                               {"flags", archives[i].flags},
                               {"startAddress", archives[i].startAddress},
                               {"rowsMinusOne", archives[i].rowsMinusOne}});
    return Json{{"ident", IdentJson(ident)},
                {"summary", SummaryJson(summary, namesAreUtf8)},
                {"archives", archiveList},
                {"clock", DeviceTimeJson(clock.bcd)}};
}

int CmdInfo(const GlobalOptions& g, const CommandArgs&)
{
    Session session(g);
    std::uint32_t address = 0;
    if (session.Connect(&address) != 0)
        return ExitFailed;
    vx4::Connection& conn = session.Conn();

    vx4::DeviceIdentification ident;
    vx4::ConfigSummary summary;
    vx4::ArchiveInfo archives[vx4::ArchiveInfo::Count];
    vx4::DeviceClock clock;
    // The reads form a chain: each one runs only while rc is still 0, so the first failure skips
    // the rest and its code is the one reported. If archive 2 fails, archives 3 and 4 and the
    // clock are not read.
    int rc = vx4::Identify(conn, address, &ident);
    if (rc == 0)
        rc = vx4::ReadConfigSummary(conn, address, &summary);
    for (int i = 0; rc == 0 && i < vx4::ArchiveInfo::Count; ++i)
        rc = vx4::ReadArchiveInfo(conn, address, std::uint8_t(i), &archives[i]);
    if (rc == 0)
        rc = vx4::ReadClock(conn, address, &clock);
    if (rc != 0) {
        session.Fail(rc);
        return ExitFailed;
    }

    // The text output is also read back from this JSON, so both forms show the same values.
    const Json info = InfoJson(ident, summary, false, archives, clock);
    if (g.json) {
        PrintJson(info);
        return ExitOk;
    }
    PrintIdentText(ident);
    PrintSummaryText(info["summary"]);
    // One tab-separated line per archive; dump() writes each number as its JSON text.
    for (const auto& arc : info["archives"])
        PrintField("archive", arc["index"].dump() + "\t" + arc["name"].get<std::string>() +
                                  "\tlastRecord=" + arc["lastRecord"].dump() + "\tflags=" + arc["flags"].dump() +
                                  "\tstartAddress=" + arc["startAddress"].dump() +
                                  "\trowsMinusOne=" + arc["rowsMinusOne"].dump());
    // The clock line uses ClockText on the raw clock, while the JSON uses DeviceTimeJson on its
    // bcd field.
    PrintField("clock", vx4::ClockText(clock));
    return ExitOk;
}

} // namespace vx4ctl
