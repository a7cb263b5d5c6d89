/*
 * Runs the device's commands over a Connection. Each command builds a request frame (address in
 * bytes 0..3, data length in bytes 4..5, command in byte 6, data after the header, then check
 * bytes) and hands it to RunCommand or RunShortCommand. Those fill the address and check bytes,
 * exchange through the connection, and verify the answer's length and check bytes. Command then
 * compares the answer's command byte with the request's and turns a different one into a refusal
 * code. The per-command functions decode the answer data into the caller's struct or buffer;
 * ReadFile, Relay and TestClock chain several exchanges, and a cancel flag reaches the reads
 * through Connection::CancelScope.
 */
#include "link/DeviceCommands.h"

#include "link/Connection.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"
#include "platform/FreeSpace.h"
#include "platform/MsClock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace vx4 {

namespace {

using Frame = std::array<std::uint8_t, FrameCapacity>;

// Waits and tries of each command.
constexpr std::uint32_t IdentifyWait = 800, IdentifyTries = 3;
constexpr std::uint32_t ReadClockWait = 500, ReadClockTries = 3;
constexpr std::uint32_t SetClockWait = 300;
constexpr std::uint32_t SystemEventWait = 500;
constexpr std::uint32_t FileOpenWait = 500;
constexpr std::uint32_t FileBlockWait = 1000;
constexpr std::uint32_t EchoWait = 500;
constexpr std::uint32_t ItemDescriptorWait = 500, ItemDescriptorTries = 3;
constexpr std::uint32_t ConfigBlockWait = 500;
constexpr std::uint32_t ConfigSummaryWait = 500, ConfigSummaryTries = 3;
constexpr std::uint32_t ReadValuesWait = 500, ReadValuesTries = 3;
constexpr std::uint32_t ItemTextWait = 1000, ItemTextTries = 3;
constexpr std::uint32_t RelayWait = 3000;
constexpr std::uint32_t ArchiveInfoWait = 500, ArchiveInfoTries = 3;
constexpr std::uint32_t TestClockWait = 500;
// MonitorWait is the wait of the one-try passive read in ReadVx3cFrame.
constexpr std::uint32_t MonitorWait = 250;

// Sub-codes of the short test-clock request: TestClock sends the first before an identify and the
// last after it.
constexpr std::uint8_t TestClockFirst = 0x06;
constexpr std::uint8_t TestClockLast = 0x04;

// A device refusal is the answer's command byte; 0 would read as success, so it is 255.
int Refusal(std::uint8_t command) { return command == 0 ? 255 : command; }

// Writes length and command of a vx3c request (the address and check bytes are filled by
// RunCommand) and copies n data bytes behind the header.
void BuildRequest(Frame& req, std::uint8_t command, const std::uint8_t* data, std::size_t n)
{
    // The length field counts only the data bytes; RunCommand reads it back to size the frame and
    // the range its check bytes cover.
    PutU16(req.data() + 4, std::uint16_t(n));
    req[6] = command;
    if (n > 0)
        std::memcpy(req.data() + Vx3cHeaderSize, data, n);
}

// Sends a request with the given data and checks the answer's command against the
// request's: 0 with the answer in ans, a link/frame code, or the device's refusal.
int Command(Connection& conn, std::uint32_t address, std::uint8_t command, const std::uint8_t* data,
            std::size_t n, Frame& ans, std::uint32_t tries, std::uint32_t waitMs)
{
    // req starts zeroed, so the address bytes are 0 until RunCommand writes them.
    Frame req{};
    BuildRequest(req, command, data, n);
    int rc = RunCommand(conn, address, req.data(), ans.data(), tries, waitMs);
    if (rc != 0)
        return rc;
    // For example, a request whose answer carries command 0 returns 255 rather than 0, so the
    // caller does not read it as success.
    if (FrameCommand(ans.data()) != command)
        return Refusal(FrameCommand(ans.data()));
    return 0;
}

// A short frame has no address: length 1 in bytes 0..1, the command in byte 2, the sub-code as its
// one data byte; the answer's command is at byte 2 too. One try only.
int ShortTestClock(Connection& conn, std::uint8_t subCode)
{
    Frame req{}, ans{};
    PutU16(req.data(), 1);
    req[2] = CMD_TEST_CLOCK;
    req[3] = subCode;
    int rc = RunShortCommand(conn, req.data(), ans.data(), 1, TestClockWait);
    if (rc == 0 && ans[2] != CMD_TEST_CLOCK)
        rc = Refusal(ans[2]);
    return rc;
}

} // namespace

// The request's length and command must already be set. Tries and wait go to Connection::Exchange,
// which itself repeats the request when a read fails.
int RunCommand(Connection& conn, std::uint32_t address, std::uint8_t* request, std::uint8_t* answer,
               std::uint32_t tries, std::uint32_t waitMs)
{
    if (request == nullptr || answer == nullptr)
        return LINK_BAD_ARGUMENT;
    const std::size_t length = FrameLength(request);
    if (length > MaxVx3cData)
        return LINK_BAD_ARGUMENT;
    PutU32(request, address);
    FillCheckBytes(request, Vx3cCovered(length));
    // The answer capacity is always FrameCapacity, so the caller's answer buffer must hold that
    // many bytes.
    int rc = conn.Exchange(request, Vx3cFrameSize(length), answer, FrameCapacity, waitMs, tries);
    if (rc != 0)
        return rc;
    const std::size_t answerLength = FrameLength(answer);
    if (answerLength > MaxVx3cData) // the connection refuses these already
        return FRAME_LENGTH_ERROR;
    // The connection keeps an answer whose check bytes are wrong and returns OK, only marking the
    // line unsettled; this check is what reports FRAME_CHECK_FAILED.
    if (!CheckBytesValid(answer, Vx3cCovered(answerLength)))
        return FRAME_CHECK_FAILED;
    return 0;
}

int RunShortCommand(Connection& conn, std::uint8_t* request, std::uint8_t* answer, std::uint32_t tries,
                    std::uint32_t waitMs)
{
    if (request == nullptr || answer == nullptr)
        return LINK_BAD_ARGUMENT;
    // The short variant takes its data limit from the frame capacity less the short frame's
    // overhead, and its check range and size from ShortCovered and ShortFrameSize.
    constexpr std::size_t maxData = FrameCapacity - ShortOverhead;
    const std::size_t length = GetU16(request);
    if (length > maxData)
        return LINK_BAD_ARGUMENT;
    FillCheckBytes(request, ShortCovered(length));
    int rc = conn.ExchangeShort(request, ShortFrameSize(length), answer, FrameCapacity, waitMs, tries);
    if (rc != 0)
        return rc;
    const std::size_t answerLength = GetU16(answer);
    if (answerLength > maxData)
        return FRAME_LENGTH_ERROR;
    if (!CheckBytesValid(answer, ShortCovered(answerLength)))
        return FRAME_CHECK_FAILED;
    return 0;
}

// Without a cancel flag the connection makes all IdentifyTries tries itself; with one, the tries
// are made here one at a time so the flag is checked between them.
int Identify(Connection& conn, std::uint32_t address, DeviceIdentification* ident, const std::atomic<bool>* cancel)
{
    Frame ans{};
    int rc;
    if (cancel == nullptr) {
        rc = Command(conn, address, CMD_IDENTIFY, nullptr, 0, ans, IdentifyTries, IdentifyWait);
    } else {
        // One try at a time, and a cancel ends the try in progress as well; a try is
        // repeated on what the connection itself would try again (nothing or a broken
        // answer came).
        const Connection::CancelScope cancelScope(cancel);
        rc = LINK_TIMEOUT;
        for (std::uint32_t i = 0; i < IdentifyTries; ++i) {
            if (cancel->load())
                return OPERATION_CANCELLED;
            rc = Command(conn, address, CMD_IDENTIFY, nullptr, 0, ans, 1, IdentifyWait);
            // A refusal or a check failure ends the loop at once; only a timeout, a failed read or
            // a short frame is tried again, up to 3 tries in all.
            if (rc != LINK_TIMEOUT && rc != LINK_READ_FAILED && rc != FRAME_LENGTH_ERROR)
                break;
        }
        if (cancel->load())
            return OPERATION_CANCELLED; // an answer after the cancel is not taken
    }
    if (rc != 0)
        return rc;
    DeviceIdentification r = DeviceIdentification::Decode(FrameData(ans.data()), FrameLength(ans.data()));
    // Devices before protocol 0.5 leave the software checksum undefined.
    if (r.protoMajor == 0 && r.protoMinor < 5)
        r.swChecksum = 0;
    // ident is optional: the result is 0 even when nobody takes the decoded identification.
    if (ident != nullptr)
        *ident = r;
    return 0;
}

int ReadClock(Connection& conn, std::uint32_t address, DeviceClock* clock)
{
    Frame ans{};
    // The clock is decoded only on success; on failure *clock is left untouched.
    int rc = Command(conn, address, CMD_READ_CLOCK, nullptr, 0, ans, ReadClockTries, ReadClockWait);
    if (rc == 0 && clock != nullptr)
        *clock = DeviceClock::Decode(FrameData(ans.data()), FrameLength(ans.data()));
    return rc;
}

int SetClock(Connection& conn, std::uint32_t address, const DeviceClock& clock)
{
    Frame req{};
    std::uint8_t data[DeviceClock::Size];
    clock.Encode(data);
    // RunCommand is not used here because it needs an answer buffer and checks an answer; with
    // capacity 0 the exchange returns right after the send.
    BuildRequest(req, CMD_SET_CLOCK, data, sizeof data);
    PutU32(req.data(), address);
    FillCheckBytes(req.data(), Vx3cCovered(sizeof data));
    // No answer is awaited: the exchange returns once the request is sent, and a late
    // answer is dropped by the purge of the next exchange.
    return conn.Exchange(req.data(), Vx3cFrameSize(sizeof data), nullptr, 0, SetClockWait, 1);
}

int ReadSystemEvent(Connection& conn, std::uint32_t address, SystemEvent* event)
{
    Frame ans{};
    const std::uint8_t data[] = {0x01};
    // One try only, with a single fixed data byte; a refusal comes back as the answer's command
    // byte.
    int rc = Command(conn, address, CMD_SYSTEM_EVENT, data, sizeof data, ans, 1, SystemEventWait);
    if (rc == 0 && event != nullptr)
        *event = SystemEvent::Decode(FrameData(ans.data()), FrameLength(ans.data()));
    return rc;
}

// Opens the file on the device, then asks for its blocks one by one and appends them to out.
// announced gets the size the device gave, and progress gets position over size. The transfer ends
// with 0 at an answer that carries only the four position bytes.
int ReadFile(Connection& conn, std::uint32_t address, const std::string& fileName, std::FILE* out,
             ProgressCallback progress, void* user, const std::atomic<bool>* cancel, std::uint32_t* announced)
{
    // The name limit keeps the open request's 1 + name bytes within the frame.
    if (out == nullptr || fileName.size() > MaxFileName)
        return LINK_BAD_ARGUMENT;
    // A cancel ends the exchange in progress too, not only the next one.
    const Connection::CancelScope cancelScope(cancel);
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };

    Frame req{}, ans{};
    // Open step: 01 and the name, no terminating zero.
    req[Vx3cHeaderSize] = 0x01;
    std::memcpy(req.data() + Vx3cHeaderSize + 1, fileName.data(), fileName.size());
    // For example, a name of 5 characters gives a data length of 6.
    PutU16(req.data() + 4, std::uint16_t(1 + fileName.size()));
    req[6] = CMD_FILE_OPEN;
    int rc = RunCommand(conn, address, req.data(), ans.data(), 1, FileOpenWait);
    if (cancelled())
        return OPERATION_CANCELLED;
    if (rc != 0)
        return rc;
    std::size_t answerLength = FrameLength(ans.data());
    // An open answer with another command or no data ends with LINK_BAD_ARGUMENT, not a refusal
    // code.
    if (FrameCommand(ans.data()) != CMD_FILE_OPEN || answerLength == 0)
        return LINK_BAD_ARGUMENT;
    std::uint8_t sizeBytes[4] = {};
    // The size is read from the first up to four data bytes; bytes the answer lacks read as zero.
    std::memcpy(sizeBytes, FrameData(ans.data()), std::min<std::size_t>(answerLength, 4));
    const std::uint32_t fileSize = GetU32(sizeBytes);
    if (announced != nullptr)
        *announced = fileSize;
    // When the free space cannot be determined, the size check is skipped.
    if (std::uint64_t room = 0; FreeSpace(out, &room) && fileSize > room)
        return LOCAL_NO_SPACE;

    // Position of the last block appended: an answer that carries it again (to a repeat
    // request whose block request never reached the device, or from a faulty device) is
    // that block a second time and is not appended twice. A device that never ends is
    // stopped: more than FileBlockRepeats such answers in a row, or more bytes than the
    // announced size and one block, end the transfer with 1017.
    constexpr std::uint64_t MaxFileBlock = MaxVx3cData - 4;
    bool haveAppended = false;
    std::uint32_t lastAppended = 0;
    std::uint32_t sameBlockInARow = 0;
    std::uint64_t appended = 0;

    for (;;) {
        if (cancelled())
            return OPERATION_CANCELLED;
        std::uint8_t step = FILE_NEXT_BLOCK;
        BuildRequest(req, CMD_FILE_BLOCK, &step, 1);
        // A failed next-block request switches to repeat requests, up to FileBlockRepeats of them,
        // stopping at the first one answered with the block command.
        rc = RunCommand(conn, address, req.data(), ans.data(), 1, FileBlockWait);
        if (rc != 0) {
            step = FILE_REPEAT_BLOCK;
            BuildRequest(req, CMD_FILE_BLOCK, &step, 1);
            for (std::uint32_t i = 0; i < FileBlockRepeats; ++i) {
                if (cancelled())
                    return OPERATION_CANCELLED;
                rc = RunCommand(conn, address, req.data(), ans.data(), 1, FileBlockWait);
                if (rc == 0 && FrameCommand(ans.data()) == CMD_FILE_BLOCK)
                    break;
            }
            if (cancelled())
                return OPERATION_CANCELLED;
            // When the last repeat passed the frame checks but carried another command, rc is 0
            // and the refusal below reports it.
            if (rc != 0)
                return rc;
        }
        if (FrameCommand(ans.data()) != CMD_FILE_BLOCK)
            return Refusal(FrameCommand(ans.data()));

        answerLength = FrameLength(ans.data());
        if (answerLength < 4)
            return FRAME_LENGTH_ERROR;
        // For example, position 512 of a 2048-byte file reports 0.25; a file announced as 0 bytes
        // always reports 1.0.
        const std::uint32_t position = GetU32(FrameData(ans.data()));
        if (progress != nullptr)
            progress(user, fileSize == 0 ? 1.0f : float(position) / float(fileSize));
        if (answerLength == 4)
            return 0;

        // A block at the position last appended is skipped and the next block requested; only the
        // repeats in a row are counted, and any new position resets the count.
        if (haveAppended && position == lastAppended) {
            if (++sameBlockInARow > FileBlockRepeats)
                return FRAME_LENGTH_ERROR;
            continue;
        }
        sameBlockInARow = 0;
        const std::size_t blockSize = answerLength - 4;
        // For example, with a size of 1000 announced, data beyond 1000 + MaxFileBlock bytes ends
        // the transfer.
        if (appended + blockSize > std::uint64_t(fileSize) + MaxFileBlock)
            return FRAME_LENGTH_ERROR;
        appended += blockSize;
        // errno is cleared so that a short write leaves a meaningful errno after
        // LOCAL_WRITE_FAILED: the stream's own, or EIO when it set none.
        errno = 0;
        if (std::fwrite(FrameData(ans.data()) + 4, 1, blockSize, out) != blockSize) {
            if (errno == 0)
                errno = EIO;
            return LOCAL_WRITE_FAILED;
        }
        haveAppended = true;
        lastAppended = position;
    }
}

// Sends min(n, MaxVx3cData) pseudo-random bytes seeded from the clock and expects them back
// unchanged. Returns 0 on a match, 1 on another length or other bytes, or a distinct code for a
// wrong command or address.
int Echo(Connection& conn, std::uint32_t address, std::uint16_t n)
{
    const std::size_t count = std::min<std::size_t>(n, MaxVx3cData);
    Frame req{}, ans{};
    std::minstd_rand gen(MsClock());
    for (std::size_t i = 0; i < count; ++i)
        req[Vx3cHeaderSize + i] = std::uint8_t(gen() >> 8);
    PutU16(req.data() + 4, std::uint16_t(count));
    req[6] = CMD_ECHO;
    // Bytes left from an earlier answer can never pass as an echo.
    for (std::size_t i = 0; i < count; ++i)
        ans[Vx3cHeaderSize + i] = std::uint8_t(~req[Vx3cHeaderSize + i]);

    int rc = RunCommand(conn, address, req.data(), ans.data(), 1, EchoWait);
    if (rc != 0)
        return rc;
    if (FrameCommand(ans.data()) != CMD_ECHO)
        return ECHO_WRONG_COMMAND;
    // The answer's address bytes must equal the address sent.
    if (GetU32(ans.data()) != address)
        return ECHO_WRONG_ADDRESS;
    // An answer of another length is no echo, even when the bytes it has agree.
    if (FrameLength(ans.data()) != count)
        return 1;
    if (std::memcmp(FrameData(req.data()), FrameData(ans.data()), count) != 0)
        return 1;
    return 0;
}

namespace {
// Copies at most capacity answer bytes and cuts off the rest without an error; *length gets the
// count copied. For example, a 40-byte answer into capacity 16 copies 16, sets 16 and returns 0.
int ReadIntoBuffer(Connection& conn, std::uint32_t address, std::uint8_t command, const std::uint8_t* data,
                   std::size_t n, std::uint32_t tries, std::uint32_t waitMs, std::uint8_t* buf,
                   std::size_t capacity, std::size_t* length)
{
    if (buf == nullptr && capacity > 0)
        return LINK_BAD_ARGUMENT;
    Frame ans{};
    int rc = Command(conn, address, command, data, n, ans, tries, waitMs);
    if (rc != 0)
        return rc;
    const std::size_t copied = std::min<std::size_t>(FrameLength(ans.data()), capacity);
    if (copied > 0)
        std::memcpy(buf, FrameData(ans.data()), copied);
    if (length != nullptr)
        *length = copied;
    return 0;
}
} // namespace

int ReadItemDescriptor(Connection& conn, std::uint32_t address, std::uint16_t item, std::uint8_t* buf,
                       std::size_t capacity, std::size_t* length)
{
    std::uint8_t data[2];
    // The item number is the request's only data, two bytes.
    PutU16(data, item);
    return ReadIntoBuffer(conn, address, CMD_ITEM_DESCRIPTOR, data, sizeof data, ItemDescriptorTries,
                          ItemDescriptorWait, buf, capacity, length);
}

int ReadConfigBlock(Connection& conn, std::uint32_t address, std::uint8_t mode, std::uint8_t* buf,
                    std::size_t capacity, std::size_t* length)
{
    // The mode is the single data byte, with one try.
    return ReadIntoBuffer(conn, address, CMD_CONFIG_BLOCK, &mode, 1, 1, ConfigBlockWait, buf, capacity,
                          length);
}

int ReadConfigSummary(Connection& conn, std::uint32_t address, ConfigSummary* info)
{
    Frame ans{};
    // The summary is decoded only on success; on failure *info is left untouched.
    int rc = Command(conn, address, CMD_CONFIG_SUMMARY, nullptr, 0, ans, ConfigSummaryTries,
                     ConfigSummaryWait);
    if (rc == 0 && info != nullptr)
        *info = ConfigSummary::Decode(FrameData(ans.data()), FrameLength(ans.data()));
    return rc;
}

// Asks for k items (1..MaxReadValues) as two bytes each and splits the answer into ItemValue::Size
// pieces in the same order. An item beyond a short answer is decoded from fewer bytes, or from
// none.
int ReadValues(Connection& conn, std::uint32_t address, const std::uint16_t* items, std::size_t k,
               ItemValue* values)
{
    if (items == nullptr || values == nullptr || k == 0 || k > MaxReadValues)
        return LINK_BAD_ARGUMENT;
    std::uint8_t data[2 * MaxReadValues];
    for (std::size_t i = 0; i < k; ++i)
        PutU16(data + 2 * i, items[i]);
    Frame ans{};
    int rc = Command(conn, address, CMD_READ_VALUES, data, 2 * k, ans, ReadValuesTries, ReadValuesWait);
    if (rc != 0)
        return rc;
    const std::size_t answerLength = FrameLength(ans.data());
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t offset = i * ItemValue::Size;
        // For example, with a piece size of 8 and an answer of 20 bytes, the third item gets 4
        // bytes and the fourth gets 0.
        const std::size_t avail = offset < answerLength ? answerLength - offset : 0;
        values[i] = ItemValue::Decode(FrameData(ans.data()) + offset, avail);
    }
    return 0;
}

int GetItemText(Connection& conn, std::uint32_t address, std::uint16_t item, std::string* text)
{
    // A first data byte of 0 selects reading the text; PutItemText sends 1 instead.
    std::uint8_t data[3] = {0x00};
    PutU16(data + 1, item);
    Frame ans{};
    int rc = Command(conn, address, CMD_ITEM_TEXT, data, sizeof data, ans, ItemTextTries, ItemTextWait);
    if (rc != 0)
        return rc;
    const std::size_t answerLength = FrameLength(ans.data());
    // The answer's last byte is left out (PutItemText ends its text with a zero byte), and the
    // text is appended to what *text already holds.
    if (text != nullptr && answerLength > 0)
        text->append(reinterpret_cast<const char*>(FrameData(ans.data())), answerLength - 1);
    return 0;
}

int PutItemText(Connection& conn, std::uint32_t address, std::uint16_t item, const std::string& text)
{
    if (text.size() > MaxItemText)
        return LINK_BAD_ARGUMENT;
    // The data is 1, the item's two bytes, the text and a closing zero, so it is text.size() + 4
    // bytes long.
    std::uint8_t data[MaxItemText + 4];
    data[0] = 0x01;
    PutU16(data + 1, item);
    std::memcpy(data + 3, text.data(), text.size());
    data[3 + text.size()] = 0;
    Frame ans{};
    return Command(conn, address, CMD_ITEM_TEXT, data, text.size() + 4, ans, ItemTextTries, ItemTextWait);
}

// Sends the payload to the device for passing on, and copies the answer data, cut to capacity,
// into answer. An answer of exactly four data bytes is taken as a status; it is tried again after
// a pause, up to RelayAttempts times, and so is a failed exchange.
int Relay(Connection& conn, std::uint32_t address, const std::uint8_t* payload, std::size_t n,
          std::uint8_t* answer, std::size_t capacity, std::size_t* answerLength)
{
    if ((payload == nullptr && n > 0) || n > MaxRelayPayload || (answer == nullptr && capacity > 0))
        return LINK_BAD_ARGUMENT;
    Frame req{}, ans{};
    if (n > 0)
        std::memcpy(req.data() + Vx3cHeaderSize, payload, n);
    // The two bytes behind the payload are sent as 00 00 (req is zeroed).
    PutU16(req.data() + 4, std::uint16_t(n + RelayTailBytes));
    req[6] = CMD_RELAY;

    int status = 0;
    bool failed = false;
    for (std::uint32_t attempt = 0; attempt < RelayAttempts; ++attempt) {
        int rc = RunCommand(conn, address, req.data(), ans.data(), 1, RelayWait);
        failed = rc != 0;
        if (failed) {
            status = rc;
        } else if (FrameLength(ans.data()) == 4) {
            // A four-byte answer is kept as the status; any other answer ends the loop with status
            // 0.
            status = int(GetU32(FrameData(ans.data())));
        } else {
            status = 0;
            break;
        }
        if (answerLength != nullptr)
            *answerLength = 0;
        // The pause comes after every try that does not break out of the loop, including the last.
        std::this_thread::sleep_for(std::chrono::milliseconds(RelayPauseMs));
    }
    // When the last try failed at the link or frame, that code is returned and *answerLength stays
    // 0.
    if (failed)
        return status;

    const std::size_t copied = std::min<std::size_t>(FrameLength(ans.data()), capacity);
    if (copied > 0)
        std::memcpy(answer, FrameData(ans.data()), copied);
    if (answerLength != nullptr)
        *answerLength = copied;
    // The data is copied before the command check, so a refusal still leaves the refusing answer's
    // data in answer.
    if (FrameCommand(ans.data()) != CMD_RELAY)
        return Refusal(FrameCommand(ans.data()));
    return status;
}

int ReadArchiveInfo(Connection& conn, std::uint32_t address, std::uint8_t index, ArchiveInfo* info)
{
    Frame ans{};
    int rc = Command(conn, address, CMD_ARCHIVE_INFO, &index, 1, ans, ArchiveInfoTries, ArchiveInfoWait);
    if (rc == 0 && info != nullptr)
        *info = ArchiveInfo::Decode(FrameData(ans.data()), FrameLength(ans.data()));
    return rc;
}

// Sends the opening short request, then an identify; unless both fail, it sends the closing short
// request. Returns the opening request's result, or -1 when both failed.
int TestClock(Connection& conn, std::uint32_t address)
{
    const int a = ShortTestClock(conn, TestClockFirst);
    Frame ans{};
    const int b = Command(conn, address, CMD_IDENTIFY, nullptr, 0, ans, 1, TestClockWait);
    if (a != 0 && b != 0)
        return -1; // the device is unreachable: no closing request
    (void)ShortTestClock(conn, TestClockLast);
    return a;
}

int ReadVx3cFrame(Connection& conn, std::uint8_t* buf, std::size_t* count, std::uint32_t* clockMs)
{
    if (buf == nullptr)
        return LINK_BAD_ARGUMENT;
    std::size_t received = 0;
    // One passive read with MonitorWait; no request is sent, and received counts every byte taken
    // even when the frame fails.
    int rc = conn.ReceiveFrame(buf, FrameCapacity, &received, MonitorWait, 1);
    // The time is taken after the read, so *clockMs marks when the frame ended or the wait ran
    // out.
    const std::uint32_t now = MsClock();
    if (rc == 0) {
        const std::size_t length = FrameLength(buf);
        if (length > MaxVx3cData)
            rc = FRAME_LENGTH_ERROR;
        else if (!CheckBytesValid(buf, Vx3cCovered(length)))
            rc = FRAME_CHECK_FAILED;
    }
    if (count != nullptr)
        *count = received;
    if (clockMs != nullptr)
        *clockMs = now;
    return rc;
}

} // namespace vx4
