// Reading a flow transducer's graduation pairs through the device's relay.

#include "device/Device.h"

#include "link/Connection.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"
#include "link/DeviceCommands.h"

#include <cmath>

namespace vx4 {

namespace {

constexpr std::uint8_t Vx2CountCommand = 0x07;
constexpr std::uint8_t Vx2PairCommand = 0x2B;
constexpr std::size_t GraduationAnswerCapacity = 32;
// Sane returns this in place of NaN, so the table never receives a NaN pair value.
constexpr float NotANumberValue = 1.0e30f;

// Relay payload: 00 02, then a 16-byte vx2 request to the transducer.
void BuildRequest(std::uint8_t* payload, std::uint32_t address, std::uint8_t command, std::uint8_t arg)
{
    // The vx2 frame starts after the two relay header bytes, so payload must hold 2 +
    // Vx2RequestSize bytes.
    std::uint8_t* frame = payload + 2;
    payload[0] = 0;
    payload[1] = 2;
    // Zeroed on every call because the same payload buffer is reused for each pair request in
    // ReadGraduation.
    for (std::size_t i = 0; i < Vx2RequestSize; ++i)
        frame[i] = 0;
    PutU32(frame, Vx2Address(address));
    frame[4] = command;
    frame[5] = arg;
    FillCheckBytes(frame, Vx2Covered(Vx2RequestSize));
}

float Sane(float v) { return std::isnan(v) ? NotANumberValue : v; }

} // namespace

int Device::ReadGraduation(std::uint32_t address, GraduationTable& table)
{
    // Held across the count exchange and every pair exchange, so no other request on the link can
    // come between them.
    std::lock_guard<std::recursive_mutex> link(linkLock_);
    std::uint8_t payload[2 + Vx2RequestSize];
    std::uint8_t answer[GraduationAnswerCapacity];
    std::size_t length = 0;

    BuildRequest(payload, address, Vx2CountCommand, 0);
    int rc = Relay(conn_, deviceNo_, payload, sizeof payload, answer, sizeof answer, &length);
    if (rc != 0)
        return rc;
    if (length < 6)
        return FRAME_LENGTH_ERROR;
    const unsigned count = answer[5];
    // Cleared only after the count has arrived; a later failure returns with the pairs read so far
    // left in the table.
    table.Clear();
    for (unsigned i = 0; i < count; ++i) {
        BuildRequest(payload, address, Vx2PairCommand, std::uint8_t(i));
        length = 0;
        rc = Relay(conn_, deviceNo_, payload, sizeof payload, answer, sizeof answer, &length);
        if (rc != 0)
            return rc;
        // The two floats at answer bytes 6..9 and 10..13 need at least 14 bytes.
        if (length < 14)
            return FRAME_LENGTH_ERROR;
        table.Add(Sane(GetF32(answer + 6)), Sane(GetF32(answer + 10)));
    }
    return 0;
}

} // namespace vx4
