/*
 * Sorts echo results into error classes and keeps the test counts. Record bumps the totals, the
 * count for the class and the ring slot at position. The text methods format these counts and
 * their shares of all tests for the window.
 */
#include "ui/dialogs/LinkTestCounters.h"

#include "link/ResultCodes.h"

#include <cstdio>

namespace vx4 {

int LinkTestCounters::ClassOf(int result)
{
    switch (result) {
    case OK: return 0;
    case LINK_TIMEOUT: return 1;
    case FRAME_CHECK_FAILED: return 2;
    case FRAME_LENGTH_ERROR: return 3;
    case ECHO_WRONG_COMMAND: return 4;
    case ECHO_WRONG_ADDRESS: return 5;
    default: return 6; // echo data differ (1), device codes and every other failure
    }
}

void LinkTestCounters::Record(int result)
{
    ++tests;
    // The slot is cleared first so that a success overwrites the outcome from ten tests ago.
    // position wraps from 9 back to 0.
    ring[std::size_t(position)] = 0;
    if (result != 0) {
        ++errors;
        const int cls = ClassOf(result);
        ++byClass[std::size_t(cls - 1)];
        ring[std::size_t(position)] = std::uint8_t(cls);
    }
    position = (position + 1) % RingSize;
}

std::string LinkTestCounters::StatusText() const
{
    char text[160];
    const double share = tests == 0 ? 0.0 : double(errors) * 100.0 / double(tests);
    // The share is errors per test in per cent, so 3 of 200 gives 1.50%. The ring is printed by
    // slot, not by age, so the oldest entry sits at position.
    std::snprintf(text, sizeof text, "C:%u  E:%u (%.2f%%): %u %u %u %u %u %u %u %u %u %u", tests, errors, share,
                  ring[0], ring[1], ring[2], ring[3], ring[4], ring[5], ring[6], ring[7], ring[8], ring[9]);
    return text;
}

std::string LinkTestCounters::CountText(int cls) const { return std::to_string(byClass[std::size_t(cls - 1)]); }

std::string LinkTestCounters::ShareText(int cls) const
{
    char text[32];
    const double share = tests == 0 ? 0.0 : double(byClass[std::size_t(cls - 1)]) * 100.0 / double(tests);
    std::snprintf(text, sizeof text, "%.2f%%", share);
    return text;
}

const char* LinkTestCounters::InitialStatusText()
{
    return "C: 0         E:0          (0.00%): 0 0 0 0 0 0 0 0 0 0";
}

} // namespace vx4
