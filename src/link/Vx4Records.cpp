/*
 * Converts the VX-4 record layouts to and from byte images at fixed offsets. Each Decode first
 * copies the answer into a zero-filled array of the record's size through Image, so a short answer
 * reads as zeros and nothing past n is touched. Fields are then read at their offsets, and Encode
 * writes each field back at the offset Decode read it from, covering every byte of the record.
 * ConfigSummary is the exception: its texts have no fixed size and are scanned from the raw data
 * within n. The BCD helpers pack and unpack the single clock bytes.
 */
#include "link/Vx4Records.h"

#include "link/Frames.h"

#include <algorithm>
#include <cstring>

namespace vx4 {

namespace {

// Copies min(n, size) bytes into a zeroed record image, so that decoders read a full
// record whatever the answer carried.
template <std::size_t Size>
std::array<std::uint8_t, Size> Image(const std::uint8_t* data, std::size_t n)
{
    // Value-initialised to zeros, so null data gives an all-zero record.
    std::array<std::uint8_t, Size> img{};
    if (data != nullptr)
        std::memcpy(img.data(), data, std::min(n, Size));
    return img;
}

template <std::size_t N>
std::string TextUpToZero(const std::array<std::uint8_t, N>& a)
{
    std::size_t len = 0;
    // Stops at the first zero or at N, so a text that fills the whole array is returned whole
    // without needing a terminator.
    while (len < N && a[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(a.data()), len);
}

} // namespace

DeviceIdentification DeviceIdentification::Decode(const std::uint8_t* data, std::size_t n)
{
    const auto b = Image<Size>(data, n);
    DeviceIdentification r;
    r.protoMinor = b[0];
    r.protoMajor = b[1];
    r.swBuild = GetU16(&b[2]);
    r.swMinor = b[4];
    r.swMajor = b[5];
    r.stackFillPct = b[6];
    std::copy_n(&b[7], r.deviceType.size(), r.deviceType.begin());
    std::copy_n(&b[11], r.cpuType.size(), r.cpuType.begin());
    r.unused20 = b[20];
    r.serial = GetU32(&b[21]);
    // The four bytes are reinterpreted as signed, so FF FF FF FF reads as -1.
    r.initState = std::int32_t(GetU32(&b[25]));
    std::copy_n(&b[29], r.initTime.size(), r.initTime.begin());
    r.extMinor = b[35];
    r.extMajor = b[36];
    r.swChecksum = GetU32(&b[37]);
    r.stateFlags = b[41];
    return r;
}

void DeviceIdentification::Encode(std::uint8_t* out) const
{
    out[0] = protoMinor;
    out[1] = protoMajor;
    PutU16(out + 2, swBuild);
    out[4] = swMinor;
    out[5] = swMajor;
    out[6] = stackFillPct;
    // out must hold at least 42 bytes; nothing here checks its size.
    std::copy(deviceType.begin(), deviceType.end(), out + 7);
    std::copy(cpuType.begin(), cpuType.end(), out + 11);
    out[20] = unused20;
    PutU32(out + 21, serial);
    PutU32(out + 25, std::uint32_t(initState));
    std::copy(initTime.begin(), initTime.end(), out + 29);
    out[35] = extMinor;
    out[36] = extMajor;
    PutU32(out + 37, swChecksum);
    out[41] = stateFlags;
}

std::array<std::uint8_t, DeviceIdentification::Size> DeviceIdentification::Bytes() const
{
    std::array<std::uint8_t, Size> b{};
    Encode(b.data());
    return b;
}

std::string DeviceIdentification::DeviceTypeText() const { return TextUpToZero(deviceType); }
std::string DeviceIdentification::CpuTypeText() const { return TextUpToZero(cpuType); }

std::uint8_t ToBcdByte(unsigned value)
{
    // Saturates instead of wrapping: 45 gives 0x45 (4 << 4 | 5), while 123 gives 0x99.
    if (value >= 100)
        return 0x99;
    return std::uint8_t(((value / 10) << 4) | (value % 10));
}

// Inverse for valid digits (0x45 gives 45); a nibble above 9 is taken as it is, so 0x1A gives 20.
unsigned FromBcdByte(std::uint8_t b) { return unsigned(b >> 4) * 10 + (b & 0x0F); }

DeviceClock DeviceClock::FromValues(unsigned day, unsigned month, unsigned year, unsigned hour,
                                    unsigned minute, unsigned second)
{
    DeviceClock c;
    c.bcd = {ToBcdByte(day), ToBcdByte(month), ToBcdByte(year),
             ToBcdByte(hour), ToBcdByte(minute), ToBcdByte(second)};
    return c;
}

DeviceClock DeviceClock::Decode(const std::uint8_t* data, std::size_t n)
{
    DeviceClock c;
    // The bytes are kept exactly as received; FromBcdByte interprets them only when Value is
    // asked.
    c.bcd = Image<Size>(data, n);
    return c;
}

void DeviceClock::Encode(std::uint8_t* out) const { std::copy(bcd.begin(), bcd.end(), out); }

// f indexes bcd directly, so only the six Field values are in range.
unsigned DeviceClock::Value(Field f) const { return FromBcdByte(bcd[std::size_t(f)]); }

SystemEvent SystemEvent::Decode(const std::uint8_t* data, std::size_t n)
{
    const auto b = Image<Size>(data, n);
    SystemEvent e;
    e.taskId = GetU32(&b[0]);
    e.eventCode = GetU32(&b[4]);
    e.timeStamp = GetU32(&b[8]);
    e.eventCount = GetU32(&b[12]);
    // All 32 bytes are copied, so the text may lack a zero byte; Text then stops at the array's
    // end.
    std::copy_n(&b[16], TextSize, e.text.begin());
    return e;
}

void SystemEvent::Encode(std::uint8_t* out) const
{
    PutU32(out, taskId);
    PutU32(out + 4, eventCode);
    PutU32(out + 8, timeStamp);
    PutU32(out + 12, eventCount);
    std::copy(text.begin(), text.end(), out + 16);
}

std::string SystemEvent::Text() const { return TextUpToZero(text); }

ArchiveInfo ArchiveInfo::Decode(const std::uint8_t* data, std::size_t n)
{
    const auto b = Image<Size>(data, n);
    ArchiveInfo a;
    a.lastRecord = GetU16(&b[0]);
    a.flags = b[2];
    a.unused3 = b[3];
    a.startAddress = GetU32(&b[4]);
    a.rowsMinusOne = GetU16(&b[8]);
    a.unused10 = GetU16(&b[10]);
    return a;
}

void ArchiveInfo::Encode(std::uint8_t* out) const
{
    PutU16(out, lastRecord);
    out[2] = flags;
    out[3] = unused3;
    PutU32(out + 4, startAddress);
    PutU16(out + 8, rowsMinusOne);
    PutU16(out + 10, unused10);
}

std::array<std::uint8_t, ArchiveInfo::Size> ArchiveInfo::Bytes() const
{
    std::array<std::uint8_t, Size> b{};
    Encode(b.data());
    return b;
}

ConfigSummary ConfigSummary::Decode(const std::uint8_t* data, std::size_t n)
{
    ConfigSummary info;
    // The counts come from an 8-byte zeroed image, so fewer than 8 bytes leave the missing parts
    // of the counts zero.
    const auto head = Image<8>(data, n);
    info.itemCount = GetU32(&head[0]);
    info.checksum = GetU32(&head[4]);
    // Returns before any text is scanned, so data is dereferenced past the head only when it is
    // non-null and longer than 8 bytes.
    if (n <= 8 || data == nullptr) {
        info.systemCount = MaxSystems;
        return info;
    }
    // A device never has more than nine systems; a larger count would lead readers of
    // the nine name slots past their end.
    info.systemCount = std::min<std::uint8_t>(data[8], MaxSystems);
    // The texts start right after the system count byte.
    std::size_t pos = 9;
    // Reads one zero-ended text; a text cut by the end of the data ends there.
    auto readText = [&](std::string& out) {
        std::size_t end = pos;
        while (end < n && data[end] != 0)
            ++end;
        out.assign(reinterpret_cast<const char*>(data + pos), end - pos);
        // Skips the zero byte; a text cut off by the end leaves pos at n, so every later text is
        // empty. With n = 12 and "AB" at 9 and 10 followed by a zero, the name is "AB" and the
        // note is empty.
        pos = end < n ? end + 1 : n;
    };
    for (int i = 0; i < MaxSystems && i < info.systemCount; ++i) {
        readText(info.systemNames[std::size_t(i)]);
        readText(info.systemNotes[std::size_t(i)]);
    }
    return info;
}

ItemValue ItemValue::Decode(const std::uint8_t* data, std::size_t n)
{
    const auto b = Image<Size>(data, n);
    ItemValue v;
    // The value bytes are kept raw; AsFloat interprets them only when asked.
    std::copy_n(b.begin(), 4, v.value.begin());
    v.status = GetU32(&b[4]);
    return v;
}

void ItemValue::Encode(std::uint8_t* out) const
{
    std::copy(value.begin(), value.end(), out);
    PutU32(out + 4, status);
}

float ItemValue::AsFloat() const { return GetF32(value.data()); }

} // namespace vx4
