/*
 * Carries out the steps both monitor kinds share. CaptureStep either idles and discards input
 * while stopped, or hands one read to the subclass's RunningStep. Finish packs that read into a
 * CaptureOutcome, taking direction and filter from what Decode left in pieceDirection_ and
 * pieceFiltered_, so Decode must run first for the same piece. LineHead advances lastShownTick on
 * each call.
 */
#include "link/FrameMonitor.h"

#include "link/Connection.h"
#include "link/Link.h"
#include "link/ResultCodes.h"
#include "platform/MsClock.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace vx4 {

CaptureOutcome FrameMonitor::CaptureStep(Connection& conn)
{
    if (isStopped.load(std::memory_order_relaxed)) {
        // Traffic that arrives while the capture is stopped is thrown away, never shown.
        lastShownTick = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(StoppedSleepMs));
        conn.PurgeInput(PURGE_RXCLEAR);
        return {};
    }
    CaptureOutcome step = RunningStep(conn);
    const int status = step.piece.status;
    // Only an empty failure pauses; a timeout is ordinary silence.
    if (step.read && step.piece.bytes.empty() && status != OK && status != LINK_TIMEOUT)
        std::this_thread::sleep_for(std::chrono::milliseconds(FailurePauseMs));
    return step;
}

CaptureOutcome FrameMonitor::Finish(int status, std::uint32_t tick, const std::uint8_t* bytes, std::size_t n,
                                   std::vector<std::string> lines) const
{
    CaptureOutcome step;
    step.lines = std::move(lines);
    // Silence gives no piece and read stays false, but any lines still go back.
    if (status == LINK_TIMEOUT && n == 0)
        return step;
    step.read = true;
    step.filtered = pieceFiltered_;
    step.piece.direction = pieceDirection_;
    step.piece.kind = Kind();
    step.piece.status = status;
    step.piece.tick = tick;
    step.piece.wallUs = WallMicroseconds();
    step.piece.bytes.assign(bytes, bytes + n);
    return step;
}

std::uint32_t FrameMonitor::Now() const { return clock_ ? clock_() : MsClock(); }

std::int64_t FrameMonitor::WallMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string FrameMonitor::LineHead(int status, std::uint32_t tick, std::size_t count)
{
    char text[64];
    // Unsigned subtraction wraps, so tick 5 after 0xFFFFFFFE still gives dT 7.
    const std::uint32_t dT = tick - lastShownTick;
    lastShownTick = tick;
    std::snprintf(text, sizeof text, "St[%.4u] dT[%6u] FLen[%.4u] ", unsigned(status), unsigned(dT),
                  unsigned(count));
    return text;
}

void FrameMonitor::AppendHex(std::string& line, const std::uint8_t* bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    // Each byte takes three characters: two hex digits and a blank.
    line.reserve(line.size() + 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
        line += ' ';
    }
}

void FrameMonitor::AppendRaw(std::string& line, const std::uint8_t* bytes, std::size_t n)
{
    line += "Raw[";
    AppendHex(line, bytes, n);
    line += ']';
}

} // namespace vx4
