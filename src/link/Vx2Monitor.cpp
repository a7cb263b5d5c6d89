/*
 * Drives the vx2 capture loop. Each running step asks NextRead for the length and wait due from
 * earlier frames, reads that many bytes, and hands them to Decode. Decode updates lastMatched,
 * lastLen, lastCmd and lastReadEnd, which the next NextRead relies on. Decode also sorts the piece
 * into vx2 request, vx2 answer, Modbus or raw bytes, applies the window's filter and puts a
 * separator in front after a long gap.
 */
#include "link/Vx2Monitor.h"

#include "link/Connection.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"

#include <cstdio>

namespace vx4 {

std::uint32_t Vx2Monitor::AnswerWait(std::uint32_t c)
{
    // Traced: c = 11 or 39 gives 290, c = 48 gives 90, c = 64 gives 290, c = 95 gives 790, and any
    // c above 100 falls back to 90.
    if (c <= 48)
        return c == 11 || c == 39 ? 290 : 90;
    if (c <= 90)
        return 290;
    if (c <= 100)
        return 790;
    return 90;
}

Vx2Monitor::DueRead Vx2Monitor::NextRead(std::uint32_t now) const
{
    DueRead r;
    // An answer is expected only right after a full 16-byte request of the expected length;
    // otherwise the DueRead defaults (16 bytes, 3 ms) stay in place.
    if (lastMatched && lastLen == Vx2RequestSize) {
        r.expectedLen = Vx2AnswerSize(std::uint8_t(lastCmd));
        r.waitMs = AnswerWait(lastCmd);
    }
    // Keeps in step with the line: after a request only the rest of its answer time is waited.
    const std::uint32_t gone = now - lastReadEnd;
    // When the whole wait has already gone, the full wait is kept rather than cut to zero: wait
    // 290 with 100 gone gives 190, but with 300 gone it stays 290.
    if (gone < r.waitMs)
        r.waitMs -= gone;
    return r;
}

std::vector<std::string> Vx2Monitor::Decode(int status, const std::uint8_t* b, std::size_t n, std::uint32_t tick,
                                             std::size_t expectedLen)
{
    // Set even for a silent time-out, so NextRead always measures from the latest read.
    lastReadEnd = tick;
    pieceDirection_ = DirectionUnknown;
    pieceFiltered_ = false;
    if (lastShownTick == 0)
        lastShownTick = tick;
    if (status == LINK_TIMEOUT && n == 0)
        return {};
    const std::uint32_t dT = tick - lastShownTick;
    std::string line = LineHead(status, tick, n);
    char text[32];
    if (n >= 2 && CheckBytesValid(b, n - 2)) {
        // lastMatched is rewritten for every valid vx2 frame, but lastLen and lastCmd only for
        // frames of the expected length, so a mismatched frame keeps the previous command.
        lastMatched = n == expectedLen;
        if (lastMatched) {
            lastLen = std::uint32_t(n);
            lastCmd = n > 4 ? b[4] : 0;
        }
        // A valid 16-byte frame where an answer was due is a request after all.
        if (n != expectedLen && n == Vx2RequestSize)
            expectedLen = Vx2RequestSize;
        const bool request = expectedLen == Vx2RequestSize;
        pieceDirection_ = request ? DirectionRequest : DirectionAnswer;
        if (isDecoded.load(std::memory_order_relaxed) && lastMatched) {
            if (n >= 4) {
                std::snprintf(text, sizeof text, "Adr[%.8X] ", unsigned(GetU32(b)));
                line += text;
            }
            if (n >= 5) {
                std::snprintf(text, sizeof text, request ? "Cmd[%3u] " : "Ans[%3u] ", unsigned(b[4]));
                line += text;
            }
            if (n >= 6) {
                std::snprintf(text, sizeof text, "CS[%.2X %.2X] ", unsigned(b[n - 2]), unsigned(b[n - 1]));
                line += text;
                line += "Data[";
                // Data is bytes 5 to n-3, between the command byte and the two check bytes; a
                // 16-byte request shows 9 data bytes.
                if (n > 7)
                    AppendHex(line, b + 5, n - 7);
                line += ']';
            }
        } else {
            line += lastMatched ? "S " : "A ";
            AppendRaw(line, b, n);
        }
        const std::uint8_t filter = showFilter.load(std::memory_order_relaxed);
        // The line is built before the filter is checked, and a dropped piece still updates the
        // rhythm state above.
        if ((request && filter == ShowAnswers) || (!request && filter == ShowRequests)) {
            pieceFiltered_ = true;
            return {}; // dropped, and no separator either
        }
    } else if (n >= 2 && Crc16Modbus(b, n - 2) == GetU16(b + n - 2)) {
        pieceDirection_ = PieceModbusFlag;
        std::snprintf(text, sizeof text, "CS[%.2X %.2X] ", unsigned(b[n - 2]), unsigned(b[n - 1]));
        line += text;
        line += "ModBusData[";
        AppendHex(line, b, n - 2);
        line += ']';
    } else {
        line += lastMatched ? "S " : "A ";
        AppendRaw(line, b, n);
    }
    if (dT > SeparatorGapMs)
        return {Separator, std::move(line)};
    return {std::move(line)};
}

CaptureOutcome Vx2Monitor::RunningStep(Connection& conn)
{
    const DueRead r = NextRead(Now());
    std::size_t count = 0;
    const int status = conn.ReadBytes(buf_, r.expectedLen, &count, r.waitMs, 1);
    // Clamped so Decode never sees more bytes than were asked for, whatever ReadBytes reports.
    if (count > r.expectedLen)
        count = r.expectedLen;
    // Taken after the read, so lastReadEnd marks the end of this read for the next wait.
    const std::uint32_t tick = Now();
    return Finish(status, tick, buf_, count, Decode(status, buf_, count, tick, r.expectedLen));
}

} // namespace vx4
