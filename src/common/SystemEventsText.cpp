/*
 * Turns the device's system events into rows of texts and into the tab-separated text that is
 * saved, and reads the event list from the device. Read fills a vector with one ReadSystemEvent
 * result per call; Text(events) maps each event through Row and passes the rows to Text(rows),
 * which puts TitleRow in front of them. Every member is static, so the class holds no state
 * between calls.
 */
#include "common/SystemEventsText.h"

#include "link/Connection.h"
#include "link/ResultCodes.h"
#include "link/DeviceCommands.h"

#include <cstdio>

namespace vx4 {

SystemEventRow SystemEventsText::TitleRow()
{
    // The last cell is "Текст сообщения" in code page 1251.
    return {"TaskID", "EvCode", "TStamp", "EvCnt", "\xD2\xE5\xEA\xF1\xF2 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xFF"};
}

SystemEventRow SystemEventsText::Row(const SystemEvent& ev)
{
    // The text array may hold no zero byte at all; n then stops at the array's size, so the string
    // never reads past it.
    std::size_t n = 0;
    while (n < ev.text.size() && ev.text[n] != 0)
        ++n;
    return {std::to_string(ev.taskId), std::to_string(ev.eventCode), std::to_string(ev.timeStamp),
            std::to_string(ev.eventCount), std::string(reinterpret_cast<const char*>(ev.text.data()), n)};
}

std::string SystemEventsText::Text(const std::vector<SystemEventRow>& rows)
{
    std::string text;
    // Every cell, the last one included, gets a trailing tab before the CR LF; e.g. the cells
    // "1","2","3","4","x" become "1\t2\t3\t4\tx\t\r\n".
    auto append = [&text](const SystemEventRow& row) {
        for (const std::string& cell : row) {
            text += cell;
            text += '\t';
        }
        text += "\r\n";
    };
    append(TitleRow());
    for (const SystemEventRow& row : rows)
        append(row);
    return text;
}

std::string SystemEventsText::Text(const std::vector<SystemEvent>& events)
{
    std::vector<SystemEventRow> rows;
    rows.reserve(events.size());
    for (const SystemEvent& ev : events)
        rows.push_back(Row(ev));
    return Text(rows);
}

std::string SystemEventsText::FileName(std::uint32_t devNo)
{
    return "VX4_" + std::to_string(devNo) + "_events.txt";
}

int SystemEventsText::Read(Connection& conn, std::uint32_t devNo, std::vector<SystemEvent>* events,
                           const std::function<void(unsigned)>& progress, const std::atomic<bool>* cancel)
{
    // events must not be null; it is emptied first, so a vector reused from an earlier read never
    // keeps old events.
    events->clear();
    // A cancel ends the read in progress too, not only the next one.
    const Connection::CancelScope cancelScope(cancel);
    while (events->size() < MaxEvents) {
        if (cancel != nullptr && cancel->load())
            return OPERATION_CANCELLED;
        SystemEvent ev;
        const int rc = ReadSystemEvent(conn, devNo, &ev);
        // A read that fails once the flag is set reports OPERATION_CANCELLED instead of its own
        // code, since the cancel may be what ended the exchange.
        if (rc != 0)
            return cancel != nullptr && cancel->load() ? OPERATION_CANCELLED : rc;
        // The event with TaskID 0 ends the list and is not stored.
        if (ev.taskId == 0)
            return 0;
        events->push_back(ev);
        if (progress)
            progress(unsigned(events->size()));
    }
    // Stopping at MaxEvents returns 0, just like the end event.
    return 0;
}

} // namespace vx4
