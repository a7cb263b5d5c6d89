// Decoding of the wire records from answer data, and the result code texts.

#include "link/ResultTexts.h"
#include "link/Vx4Records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vx4;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Byte i holds 0x10 + i, so each decoded value shows which offsets fed it: swBuild 0x1312 comes
// from offsets 2 and 3, low byte first.
Bytes IdentBytes()
{
    Bytes b(42);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = std::uint8_t(0x10 + i);
    return b;
}

} // namespace

TEST(Vx4Records, DevIdentFieldsSitAtTheirOffsetsLittleEndian)
{
    const Bytes b = IdentBytes();
    const DeviceIdentification d = DeviceIdentification::Decode(b.data(), b.size());
    EXPECT_EQ(d.protoMinor, 0x10);
    EXPECT_EQ(d.protoMajor, 0x11);
    EXPECT_EQ(d.swBuild, 0x1312);
    EXPECT_EQ(d.swMinor, 0x14);
    EXPECT_EQ(d.swMajor, 0x15);
    EXPECT_EQ(d.stackFillPct, 0x16);
    EXPECT_EQ(d.deviceType[0], 0x17);
    EXPECT_EQ(d.deviceType[3], 0x1A);
    EXPECT_EQ(d.cpuType[0], 0x1B);
    EXPECT_EQ(d.cpuType[8], 0x23);
    // serial 0x28272625 comes from offsets 21 to 24, and initState from offsets 25 to 28.
    EXPECT_EQ(d.serial, 0x28272625u);
    EXPECT_EQ(d.initState, 0x2C2B2A29);
    EXPECT_EQ(d.initTime[0], 0x2D);
    EXPECT_EQ(d.initTime[5], 0x32);
    EXPECT_EQ(d.extMinor, 0x33);
    EXPECT_EQ(d.extMajor, 0x34);
    EXPECT_EQ(d.swChecksum, 0x38373635u);
    EXPECT_EQ(d.stateFlags, 0x39);
    // Encoding gives back the same 42 bytes.
    const auto back = d.Bytes();
    EXPECT_EQ(Bytes(back.begin(), back.end()), b);
}

TEST(Vx4Records, ShortAnswersLeaveTheRestOfARecordZero)
{
    Bytes b = IdentBytes();
    // With 41 bytes only stateFlags, at offset 41, is missing and stays zero, while swChecksum at
    // offsets 37 to 40 is still whole.
    DeviceIdentification d = DeviceIdentification::Decode(b.data(), 41);
    EXPECT_EQ(d.stateFlags, 0);
    EXPECT_EQ(d.swChecksum, 0x38373635u);
    d = DeviceIdentification::Decode(b.data(), 23); // serial cut after two bytes
    // Offsets 21 and 22 fill the low half; offsets 23 and 24 lie past the 23 bytes given, so the
    // high half is zero.
    EXPECT_EQ(d.serial, 0x2625u);
    EXPECT_EQ(d.initState, 0);

    // Task id and event code are read as 4-byte little-endian values; fields not covered by the
    // eight bytes stay zero and the text empty, and no data at all gives a default record.
    const Bytes ev = {1, 0, 0, 0, 2, 0, 0, 0};
    const SystemEvent e = SystemEvent::Decode(ev.data(), ev.size());
    EXPECT_EQ(e.taskId, 1u);
    EXPECT_EQ(e.eventCode, 2u);
    EXPECT_EQ(e.timeStamp, 0u);
    EXPECT_EQ(e.Text(), "");
    EXPECT_EQ(SystemEvent::Decode(nullptr, 0), SystemEvent{});

    // Traced: bytes 0 and 1 give 0x1234, byte 2 the flags, bytes 4 to 7 give 0x12345678; byte 3
    // feeds none of the checked fields, and with only nine bytes rowsMinusOne gets just its low
    // byte 0xFF.
    const Bytes arch = {0x34, 0x12, 0x05, 0xEE, 0x78, 0x56, 0x34, 0x12, 0xFF};
    const ArchiveInfo a = ArchiveInfo::Decode(arch.data(), arch.size());
    EXPECT_EQ(a.lastRecord, 0x1234);
    EXPECT_EQ(a.flags, 0x05);
    EXPECT_EQ(a.startAddress, 0x12345678u);
    EXPECT_EQ(a.rowsMinusOne, 0x00FF); // high byte not carried
}

TEST(Vx4Records, SystemEventTextEndsAtZeroOrAfter32Bytes)
{
    // The text starts at offset 16 and may fill the record's remaining 32 bytes; a zero byte ends
    // it earlier.
    Bytes b(48, 0);
    std::memcpy(&b[16], "\xCF\xF3\xF1\xEA", 4); // "Пуск" in CP1251
    EXPECT_EQ(SystemEvent::Decode(b.data(), b.size()).Text(), "\xCF\xF3\xF1\xEA");
    // With no zero after offset 16 the text runs to offset 48, exactly 32 bytes.
    std::fill(b.begin() + 16, b.end(), 'x');
    EXPECT_EQ(SystemEvent::Decode(b.data(), b.size()).Text(), std::string(32, 'x'));
    // Bytes beyond the 48-byte record are not read.
    b.push_back('y');
    EXPECT_EQ(SystemEvent::Decode(b.data(), b.size()).Text(), std::string(32, 'x'));
}

TEST(Vx4Records, ClockValuesAreBcdAndCappedAt99)
{
    // Each value becomes one BCD byte, so 12 becomes 0x12; 100 has no two-digit BCD form and is
    // capped to 0x99, as is 250 below.
    const DeviceClock c = DeviceClock::FromValues(9, 12, 26, 23, 5, 100);
    const std::array<std::uint8_t, 6> expect = {0x09, 0x12, 0x26, 0x23, 0x05, 0x99};
    EXPECT_EQ(c.bcd, expect);
    // Hour reads bcd[3] (0x23) and Second reads bcd[5] (0x99).
    EXPECT_EQ(c.Value(DeviceClock::Hour), 23u);
    EXPECT_EQ(c.Value(DeviceClock::Second), 99u);
    EXPECT_EQ(ToBcdByte(250), 0x99);
    const std::uint8_t three[] = {0x31, 0x01, 0x27};
    // Three bytes fill slots 0 to 2, so Year, read from slot 2, is 27 and slot 3 stays zero.
    const DeviceClock d = DeviceClock::Decode(three, 3);
    EXPECT_EQ(d.Value(DeviceClock::Year), 27u);
    EXPECT_EQ(d.bcd[3], 0);
}

TEST(Vx4Records, ItemValueKeepsItsBitsAndStatus)
{
    // The first four bytes are the float's bits little-endian, 0x3FC00000, which is 1.5; the next
    // four are the status, 0x81020304.
    const Bytes b = {0x00, 0x00, 0xC0, 0x3F, 0x04, 0x03, 0x02, 0x81};
    const ItemValue v = ItemValue::Decode(b.data(), b.size());
    EXPECT_FLOAT_EQ(v.AsFloat(), 1.5f);
    EXPECT_EQ(v.status, 0x81020304u);
    std::uint8_t out[8];
    v.Encode(out);
    EXPECT_EQ(Bytes(out, out + 8), b);
}

namespace {
struct SummaryCase {
    const char* what;
    Bytes data;
    int systemCount;
    std::vector<std::pair<std::string, std::string>> texts; // slot 0.. in order
};

// Nine-byte head: item count 0x012C = 300 in bytes 0 and 1, checksum 0xDEADBEEF little-endian in
// bytes 4 to 7, system count in byte 8; a zero-terminated name and then a note follow for each
// system.
Bytes SummaryHead(std::uint8_t systems)
{
    return {0x2C, 0x01, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, systems};
}

// Cut to eight bytes so the count byte is absent; the case using it expects nine systems with
// empty texts.
Bytes Head8()
{
    Bytes h = SummaryHead(0);
    h.resize(8);
    return h;
}

Bytes Concat(Bytes a, const std::string& tail)
{
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}
} // namespace

TEST(Vx4Records, ConfigSummaryTexts)
{
    using std::string;
    // Each tail is built with an explicit length so its embedded zeros survive; the over-count
    // case holds ten pairs in 31 bytes and only the first nine are read.
    const std::vector<SummaryCase> cases = {
        {"8 bytes: nine empty systems", Head8(), 9, {}},
        {"two systems", Concat(SummaryHead(2), string("A\0a\0BB\0bb\0", 10)), 2, {{"A", "a"}, {"BB", "bb"}}},
        {"zero systems, texts ignored", Concat(SummaryHead(0), string("X\0x\0", 4)), 0, {}},
        {"note missing at the end", Concat(SummaryHead(2), string("A\0a\0B", 5)), 2, {{"A", "a"}, {"B", ""}}},
        {"unterminated name", Concat(SummaryHead(1), string("ABC")), 1, {{"ABC", ""}}},
        {"count above 9 is taken as 9",
         Concat(SummaryHead(12), string("1\0\0" "2\0\0" "3\0\0" "4\0\0" "5\0\0" "6\0\0" "7\0\0" "8\0\0" "9\0\0" "10\0\0", 31)),
         9,
         {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}, {"6", ""}, {"7", ""}, {"8", ""}, {"9", ""}}},
        {"CP1251 bytes kept", Concat(SummaryHead(1), string("\xD2\xC2\x31\0\xEF\0", 6)), 1, {{"\xD2\xC2\x31", "\xEF"}}},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigSummary info = ConfigSummary::Decode(c.data.data(), c.data.size());
        EXPECT_EQ(info.itemCount, 300u);
        EXPECT_EQ(info.checksum, 0xDEADBEEFu);
        EXPECT_EQ(info.systemCount, c.systemCount);
        // All nine slots are checked, and slots past a case's expected texts must be empty.
        for (std::size_t i = 0; i < 9; ++i) {
            const std::string name = i < c.texts.size() ? c.texts[i].first : "";
            const std::string note = i < c.texts.size() ? c.texts[i].second : "";
            EXPECT_EQ(info.systemNames[i], name) << i;
            EXPECT_EQ(info.systemNotes[i], note) << i;
        }
    }
}

TEST(ResultTexts, DeviceCodesAndTimeoutHaveTheirTexts)
{
    // Codes 246 to 254 and 1016 each have a text beginning with a space.
    const std::pair<int, const char*> expect[] = {
        {246, " Ошибка исполнения запрошенной операции  связанная с отсутствием данных на момент запроса"},
        {247, " Ошибка записи файла"},
        {248, " Файл не открыт"},
        {249, " Ошибка, связанная с подчиненным устройством"},
        {250, " Конфигурация не задана"},
        {251, " Прибор занят и не может ответить на запрос"},
        {252, " Неверный код команды"},
        {253, " Ошибка в передаваемом в команде параметре"},
        {254, " Операция инициализации прошла с ошибкой"},
        {1016, " Таймаут ожидания ответа"},
    };
    for (const auto& [code, text] : expect) {
        ASSERT_NE(ResultCodeText(code), nullptr) << code;
        EXPECT_STREQ(ResultCodeText(code), text) << code;
    }
    // Neighbours of those codes, such as 245, 255, 1015 and 1017, give null.
    for (int code : {0, 1, 245, 255, 1013, 1015, 1017, -1})
        EXPECT_EQ(ResultCodeText(code), nullptr) << code;
}

TEST(ResultTexts, FailureTextsAddTheLinksOwnFailures)
{
    // The console's texts first, then the link's and the frames' failures.
    EXPECT_STREQ(FailureText(253), ResultCodeText(253));
    EXPECT_STREQ(FailureText(1016), ResultCodeText(1016));
    // 1017 has no console text, yet it gets a failure text here.
    const std::pair<int, const char*> expect[] = {{1003, " Связь не открыта"},
                                                   {1011, " Ошибка приема, связь прервана"},
                                                   {1013, " Неверные контрольные байты"},
                                                   {1017, " Неверная длина кадра"}};
    for (const auto& [code, text] : expect)
        EXPECT_STREQ(FailureText(code), text) << code;
    for (int code : {0, 1, 255, 1002, 1100, -1})
        EXPECT_EQ(FailureText(code), nullptr) << code;
}
