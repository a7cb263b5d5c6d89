/*
 * Tests Connection's exchanges, frame reads and statistics against a scripted fake link and a
 * loopback TCP peer, and its settings through INI files, overrides and a listener. ConnectionFake
 * gives each test an opened connection whose link records every purge, write and read as a
 * FakeCall. Expectations compare whole call sequences, such as P(11), W(9), R(7) for a purge with
 * flags 11, a 9-byte write and a 7-byte header read. ConnectionIni gives each test a scratch
 * folder and INI path, and Recorder captures what the connection reports to its listener.
 * Vx3cFrame builds answer frames and can make a header announce a wrong length, which drives the
 * length checks.
 */
#include "link/Connection.h"
#include "link/Frames.h"
#include "link/ResultCodes.h"
#include "link/link_fake.h"
#include "link/link_tcp_server.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

using namespace vx4;
using vx4::conntest::FakeCall;
using vx4::conntest::FakeLinkState;
using vx4::test::ElapsedMs;
using vx4::test::TcpPeer;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a frame of Vx3cFrameSize(n) bytes: the data goes in at offset 7, after the 7-byte header
// that the R(7) reads take, and then BuildVx3cFrame writes the address, data length and command.
// When announced is given, the length field at offset 4 is overwritten afterwards, so the header
// can claim, for example, 2000 data bytes while only 20 follow.
std::vector<std::uint8_t> Vx3cFrame(std::uint32_t address, std::uint8_t command, std::vector<std::uint8_t> data,
                                    std::size_t announced = std::size_t(-1))
{
    std::vector<std::uint8_t> f(Vx3cFrameSize(data.size()));
    std::copy(data.begin(), data.end(), f.begin() + 7);
    BuildVx3cFrame(f.data(), address, std::uint16_t(data.size()), command);
    if (announced != std::size_t(-1))
        PutU16(f.data() + 4, std::uint16_t(announced));
    return f;
}

// The 9-byte request used by most exchanges; its size is the W(9) in the expected call lists.
const std::vector<std::uint8_t> identify = {0x54, 0x53, 0x52, 0x51, 0x00, 0x00, 0x01, 0x05, 0x4B};

// A connection with a scripted link behind it, opened.
class ConnectionFake : public ::testing::Test {
protected:
    // The fake factory and clock are installed before Open, so the one link created is link_, and
    // answer times come from the fake clock; that is why readDelayMs yields exact times later on.
    void SetUp() override
    {
        conn_.SetLinkFactory(conntest::FakeFactory(link_));
        conn_.SetClock(conntest::FakeClock);
        ASSERT_EQ(conn_.Open(), OK);
        answer_.fill(0);
    }
    // Shared between the test and the factory: tests script answers, input and results through it
    // and read the recorded calls back.
    std::shared_ptr<FakeLinkState> link_ = std::make_shared<FakeLinkState>();
    Connection conn_;
    std::array<std::uint8_t, FrameCapacity> answer_{};
};

// Helpers for expected calls: a purge with the given flags, a write of n bytes, and a read of n
// bytes. Read timeouts are checked separately through Calls('R').
FakeCall P(std::uint32_t flags) { return {'P', flags, 0, 0}; }
FakeCall W(std::uint32_t n) { return {'W', n, 0, 0}; }
FakeCall R(std::uint32_t n) { return {'R', n, 0, 0}; }

// A scratch folder for INI files.
class ConnectionIni : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so parallel runs and different
    // tests never share a file.
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("vx4_conn_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "vx4pult.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode writes the text byte for byte with its "\n" line ends, which the exact
    // comparisons of Content() depend on.
    void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Content()
    {
        std::ifstream f(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
    std::string path_;
};

// Keeps every SettingShown call in order, so tests can check which fields were reported, in what
// order and with what text.
struct Recorder : ConnectionListener {
    std::vector<std::pair<Field, std::string>> shown;
    void SettingShown(Field field, const std::string& text) override { shown.emplace_back(field, text); }
};
using F = ConnectionListener::Field;

} // namespace

// Before Open, every transfer returns LINK_NOT_OPEN and PurgeInput returns false. A refused
// Exchange is not counted as a failed send.
TEST(Connection, StartsWithDefaultsAndNoLink)
{
    Connection conn;
    const ConnectionSettings s = conn.Settings();
    EXPECT_EQ(s.port, "COM1");
    EXPECT_EQ(s.host, "192.168.0.1");
    EXPECT_EQ(s.tcpPort, "10001");
    EXPECT_EQ(s.speed, 9600u);
    EXPECT_EQ(s.deviceNumber, 0u);
    EXPECT_EQ(s.auxTimeoutMs, 0u);
    EXPECT_FALSE(conn.IsOpen());
    const ConnectionStatistics st = conn.Statistics();
    EXPECT_EQ(st.packetsOut + st.packetsOutFailed + st.packetsIn + st.packetsInFailed + st.lastError + st.maxTime +
                  st.avgTime,
              0u);
    std::uint8_t buf[FrameCapacity];
    std::size_t got = 0;
    EXPECT_EQ(conn.Exchange(identify.data(), identify.size(), buf, sizeof buf, 100, 1), LINK_NOT_OPEN);
    EXPECT_EQ(conn.ReceiveFrame(buf, sizeof buf, &got, 100, 1), LINK_NOT_OPEN);
    EXPECT_EQ(conn.ReadBytes(buf, 4, &got, 100, 1), LINK_NOT_OPEN);
    EXPECT_FALSE(conn.PurgeInput(8));
    EXPECT_EQ(conn.Statistics().packetsOutFailed, 0u);
}

// Opens and closes are counted: two Opens need two Closes. Only the first Open creates a link and
// only the last Close destroys it. A Close beyond the count does nothing, and the next Open
// creates a new link, which makes creations 2.
TEST(Connection, OpenAndCloseAreCounted)
{
    auto link = std::make_shared<FakeLinkState>();
    Connection conn;
    conn.SetLinkFactory(conntest::FakeFactory(link));
    EXPECT_EQ(conn.Open(), OK);
    EXPECT_EQ(conn.Open(), OK);
    EXPECT_EQ(link->creations, 1);
    conn.Close();
    EXPECT_TRUE(conn.IsOpen());
    EXPECT_TRUE(link->alive);
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_FALSE(link->alive);
    conn.Close(); // one too many: nothing happens
    EXPECT_EQ(conn.Open(), OK);
    EXPECT_EQ(link->creations, 2);
    conn.Close();
    EXPECT_FALSE(link->alive);
}

// A failed opening still holds the link object and counts as one opening, so the second Open
// returns OK without opening again, and one explicit Close leaves one opening for the destructor.
TEST(Connection, FailedOpenKeepsTheLinkUntilTheLastClose)
{
    auto link = std::make_shared<FakeLinkState>();
    link->openResult = PORT_SET_STATE_FAILED;
    {
        Connection conn;
        conn.SetLinkFactory(conntest::FakeFactory(link));
        EXPECT_EQ(conn.Open(), PORT_SET_STATE_FAILED);
        EXPECT_TRUE(conn.IsOpen());
        EXPECT_EQ(conn.Open(), OK); // the link object exists: counted, not opened again
        conn.Close();
        EXPECT_TRUE(conn.IsOpen());
    } // the destructor's one Close ends it
    EXPECT_FALSE(link->alive);

    // A link that cannot be created: 1007, nothing held, yet the opening counts.
    Connection conn;
    // The factory returns an empty pointer, so nothing can be held; the following Close balances
    // the counted opening.
    conn.SetLinkFactory([](const ConnectionSettings&) { return std::unique_ptr<Link>(); });
    EXPECT_EQ(conn.Open(), LINK_NO_MEMORY);
    EXPECT_FALSE(conn.IsOpen());
    conn.Close();
}

TEST(Connection, PortNameSelectsTheLink)
{
    Connection conn;
    // Lower-case "tcp/ip" is a serial port name; no such port exists, so the serial link
    // fails to open, yet it stays until the last Close.
    ConnectionSettings s = conn.Settings();
    s.port = "tcp/ip";
    conn.SetSettings(s);
    EXPECT_EQ(conn.Open(), LINK_NOT_OPEN);
    EXPECT_TRUE(conn.IsOpen());
    std::uint8_t buf[FrameCapacity];
    EXPECT_EQ(conn.Exchange(identify.data(), identify.size(), buf, sizeof buf, 10, 3), LINK_NOT_OPEN);
    EXPECT_EQ(conn.Statistics().packetsOutFailed, 1u); // one try: the send failed
    conn.Close();
    EXPECT_FALSE(conn.IsOpen());

    // Exactly "TCP/IP": a TCP link to IP:TCPIPport.
    TcpPeer peer;
    ASSERT_TRUE(peer.Ok());
    s.port = "TCP/IP";
    s.host = "127.0.0.1";
    s.tcpPort = peer.Service();
    conn.SetSettings(s);
    EXPECT_EQ(conn.Open(), OK);
    EXPECT_TRUE(peer.Accept());
    conn.Close();
    // SeesClose confirms that the last Close shut the socket within 1000 ms.
    EXPECT_TRUE(peer.SeesClose(1000));
}

// A null request, a zero request length, or a null answer buffer with a nonzero capacity is
// rejected with LINK_BAD_ARGUMENT before any link call, and ExchangeShort makes the same check.
TEST_F(ConnectionFake, ArgumentChecks)
{
    EXPECT_EQ(conn_.Exchange(nullptr, 9, answer_.data(), answer_.size(), 100, 1), LINK_BAD_ARGUMENT);
    EXPECT_EQ(conn_.Exchange(identify.data(), 0, answer_.data(), answer_.size(), 100, 1), LINK_BAD_ARGUMENT);
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), nullptr, 1024, 100, 1), LINK_BAD_ARGUMENT);
    EXPECT_EQ(conn_.ExchangeShort(identify.data(), identify.size(), nullptr, 1024, 100, 1), LINK_BAD_ARGUMENT);
    EXPECT_TRUE(link_->calls.empty()); // nothing was sent
    // No answer buffer and no capacity: sent, not awaited.
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), nullptr, 0, 100, 3), OK);
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{P(11), W(9)}));
    EXPECT_EQ(conn_.Statistics().packetsOut, 1u);
}

// With auxTimeoutMs 500 and a wait of 800, each header read gets 1300 ms. Every try purges,
// resends and reads the 7-byte header again, and each failed read adds to packetsInFailed.
TEST_F(ConnectionFake, TriesArePurgedAndTimedOut)
{
    ConnectionSettings s = conn_.Settings();
    s.auxTimeoutMs = 500;
    conn_.SetSettings(s);
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 800, 3), LINK_TIMEOUT);
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{P(11), W(9), R(7), P(11), W(9), R(7), P(11), W(9), R(7)}));
    for (const FakeCall& r : link_->Calls('R'))
        EXPECT_EQ(r.timeout, 1300u); // wait + extra delay for the header
    const ConnectionStatistics st = conn_.Statistics();
    EXPECT_EQ(st.packetsOut, 3u);
    EXPECT_EQ(st.packetsInFailed, 3u);
    EXPECT_EQ(st.packetsIn, 0u);
    EXPECT_EQ(st.lastError, std::uint32_t(LINK_TIMEOUT));

    // Zero tries count as one.
    link_->calls.clear();
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 800, 0), LINK_TIMEOUT);
    EXPECT_EQ(link_->calls.size(), 3u);
}

TEST_F(ConnectionFake, OversizedAnswerFailsAfterTheHeaderAndTheNextTryIsClean)
{
    // First try: a header announcing 2000 data bytes (more than a 1024-byte buffer takes),
    // with some of its bytes behind it; the purge before the second try drops them.
    std::vector<std::uint8_t> bad = Vx3cFrame(0x11, 0x01, std::vector<std::uint8_t>(20, 0xAA), 2000);
    const std::vector<std::uint8_t> good = Vx3cFrame(0x11, 0x01, {1, 2, 3});
    link_->answers = {bad, good};
    ConnectionSettings s = conn_.Settings();
    s.auxTimeoutMs = 500;
    conn_.SetSettings(s);
    // The length check is against a 1024-byte answer buffer.
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 2), OK);
    // The oversized header ends its try without reading a body, so the second try's purge follows
    // the first R(7) directly. R(5) is the good frame's 3 data bytes plus 2 trailing bytes.
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{P(11), W(9), R(7), P(11), W(9), R(7), R(5)}));
    EXPECT_EQ(link_->Calls('R').back().timeout, 3u + 12u); // the rest: length + 12, no extra delay
    EXPECT_TRUE(std::equal(good.begin(), good.end(), answer_.begin()));
    const ConnectionStatistics st = conn_.Statistics();
    EXPECT_EQ(st.packetsInFailed, 1u);
    EXPECT_EQ(st.packetsIn, 1u);
    // The exchange succeeded, yet lastError keeps the first try's FRAME_LENGTH_ERROR, so a success
    // does not clear lastError.
    EXPECT_EQ(st.lastError, std::uint32_t(FRAME_LENGTH_ERROR));

    // Every try oversized: 1017 each time, one header read per try.
    link_->calls.clear();
    link_->answers = {bad, bad};
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 2),
              FRAME_LENGTH_ERROR);
    EXPECT_EQ(link_->Calls('R'), (std::vector<FakeCall>{R(7), R(7)}));
    // 3 failed packets: 1 from the first exchange plus 1 for each of these two tries.
    EXPECT_EQ(conn_.Statistics().packetsInFailed, 3u);
}

// A frame needs its data length plus 9 bytes of room. A capacity of 1024 takes 1015 data bytes but
// not 1016, a capacity of 20 takes 11 but not 12, and 8 cannot hold even an empty frame. The 0xCD
// guard bytes show that a rejected answer is never written past the capacity.
TEST_F(ConnectionFake, AnswerLimitsFollowTheBuffer)
{
    struct Case {
        const char* what;
        std::size_t capacity;
        std::size_t length;
        int code;
    };
    const Case cases[] = {
        {"fills the buffer exactly", 1024, 1015, OK},
        {"one byte too long", 1024, 1016, FRAME_LENGTH_ERROR},
        {"small buffer, fits", 20, 11, OK},
        {"small buffer, too long", 20, 12, FRAME_LENGTH_ERROR},
        {"no room for any frame", 8, 0, FRAME_LENGTH_ERROR},
    };
    for (const Case& c : cases) {
        link_->calls.clear();
        link_->input.clear();
        link_->answers = {Vx3cFrame(5, 0x02, std::vector<std::uint8_t>(c.length, 0x33))};
        std::vector<std::uint8_t> buf(c.capacity + 16, 0xCD); // guard bytes behind the capacity
        EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), buf.data(), c.capacity, 100, 1), c.code) << c.what;
        for (std::size_t i = c.capacity; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xCD) << c.what << ": written past the buffer at " << i;
    }
}

TEST_F(ConnectionFake, IncompleteFramesAreLengthErrors)
{
    // A link that delivers fewer bytes than asked without failing: a cut header or a cut
    // body is 1017; a link that fails keeps its own code. Every byte that came is counted.
    std::vector<std::uint8_t> cutBody = Vx3cFrame(5, 0x02, {1, 2, 3, 4});
    cutBody.resize(cutBody.size() - 2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
        bool linkFails;
        int code;
        std::size_t received;
    };
    const Case cases[] = {
        {"cut header", {1, 2, 3}, false, FRAME_LENGTH_ERROR, 3},
        {"cut body", cutBody, false, FRAME_LENGTH_ERROR, cutBody.size()},
        {"cut header, link times out", {1, 2, 3}, true, LINK_TIMEOUT, 3},
        {"cut body, link times out", cutBody, true, LINK_TIMEOUT, cutBody.size()},
    };
    std::uint32_t failed = 0;
    for (const Case& c : cases) {
        link_->input.assign(c.input.begin(), c.input.end());
        // Decides whether the fake reports success with fewer bytes than asked for, or fails with
        // a timeout.
        link_->shortReadIsOk = !c.linkFails;
        // got starts at 99, so the check after the call shows that the byte count is written even
        // when the read fails.
        std::size_t got = 99;
        EXPECT_EQ(conn_.ReceiveFrame(answer_.data(), answer_.size(), &got, 10, 1), c.code) << c.what;
        EXPECT_EQ(got, c.received) << c.what;
        const ConnectionStatistics st = conn_.Statistics();
        EXPECT_EQ(st.packetsInFailed, ++failed) << c.what;
        EXPECT_EQ(st.lastError, std::uint32_t(c.code)) << c.what;
        EXPECT_EQ(st.packetsIn, 0u) << c.what;
    }
}

// Send failures end the exchange after its first write, with no read and no retry despite 3 tries.
// They count in packetsOutFailed but leave lastError and packetsInFailed as the earlier timed-out
// read set them.
TEST_F(ConnectionFake, FailedSendEndsTheExchangeAndLeavesLastError)
{
    // A failed answer read first sets lastError.
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), LINK_TIMEOUT);
    ASSERT_EQ(conn_.Statistics().lastError, std::uint32_t(LINK_TIMEOUT));

    struct Case {
        const char* what;
        int writeResult;
        std::size_t shortBy;
        int code;
    };
    const Case cases[] = {
        {"write failed", LINK_WRITE_FAILED, 0, LINK_WRITE_FAILED},
        {"link closed", LINK_NOT_OPEN, 0, LINK_NOT_OPEN},
        {"fewer bytes written", OK, 2, LINK_WRITE_FAILED},
    };
    std::uint32_t failed = 0;
    for (const Case& c : cases) {
        link_->calls.clear();
        link_->writeResult = c.writeResult;
        link_->writeShortBy = c.shortBy;
        EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 3), c.code)
            << c.what;
        EXPECT_EQ(link_->calls, (std::vector<FakeCall>{P(11), W(9)})) << c.what;
        const ConnectionStatistics st = conn_.Statistics();
        EXPECT_EQ(st.packetsOutFailed, ++failed) << c.what;
        EXPECT_EQ(st.lastError, std::uint32_t(LINK_TIMEOUT)) << c.what;
        EXPECT_EQ(st.packetsInFailed, 1u) << c.what;
    }
}

// The average follows avg = (avg * 49 + t) / 50 with truncation: from 0 and t = 100 it goes 100/50
// = 2, 198/50 = 3, 247/50 = 4, and so on. It stops at 51, where 2599/50 truncates back to 51, so
// it never reaches 100.
TEST_F(ConnectionFake, AnswerTimesFollowTheTimeRule)
{
    // Every answer takes 100 ms.
    link_->readDelayMs = 50; // two reads per answer
    std::vector<std::uint32_t> averages;
    for (int i = 0; i < 400; ++i) {
        link_->answers = {Vx3cFrame(5, 0x01, {})};
        ASSERT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), OK);
        averages.push_back(conn_.Statistics().avgTime);
    }
    EXPECT_EQ(std::vector<std::uint32_t>(averages.begin(), averages.begin() + 5),
              (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(averages.back(), 51u); // (51 * 49 + 100) / 50 truncates to 51
    EXPECT_TRUE(std::is_sorted(averages.begin(), averages.end()));
    ConnectionStatistics st = conn_.Statistics();
    EXPECT_EQ(st.maxTime, 100u);
    EXPECT_EQ(st.packetsIn, 400u);
    EXPECT_EQ(st.packetsOut, 400u);

    // A longer answer raises maxTime; shorter ones leave it.
    link_->readDelayMs = 150;
    link_->answers = {Vx3cFrame(5, 0x01, {})};
    ASSERT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), OK);
    link_->readDelayMs = 1;
    link_->answers = {Vx3cFrame(5, 0x01, {})};
    ASSERT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), OK);
    EXPECT_EQ(conn_.Statistics().maxTime, 300u);

    // A failed read counts too, then everything goes back to 0.
    EXPECT_EQ(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), LINK_TIMEOUT);
    link_->writeResult = LINK_WRITE_FAILED;
    EXPECT_NE(conn_.Exchange(identify.data(), identify.size(), answer_.data(), answer_.size(), 100, 1), OK);
    st = conn_.Statistics();
    EXPECT_TRUE(st.packetsOut && st.packetsOutFailed && st.packetsIn && st.packetsInFailed && st.lastError &&
                st.maxTime && st.avgTime);
    // ResetStatistics clears all seven counters at once, lastError included.
    conn_.ResetStatistics();
    st = conn_.Statistics();
    EXPECT_EQ(st.packetsOut + st.packetsOutFailed + st.packetsIn + st.packetsInFailed + st.lastError + st.maxTime +
                  st.avgTime,
              0u);
}

// A short frame is read as a 3-byte header and then the rest, which is its length byte plus 2. The
// first read waits 200 + 40 = 240 ms, and the rest read waits 2 + 12 = 14 ms. framed is the reply
// with its check bytes filled in, and CheckBytesValid shows that they arrive intact.
TEST_F(ConnectionFake, ShortFrames)
{
    ConnectionSettings s = conn_.Settings();
    s.auxTimeoutMs = 40;
    conn_.SetSettings(s);
    const std::vector<std::uint8_t> request = {0x01, 0x00, 0xF0, 0x06, 0xF7, 0xF7};
    const std::vector<std::uint8_t> reply = {0x02, 0x00, 0xF0, 0x06, 0x07, 0x00, 0x00};
    std::vector<std::uint8_t> framed = reply;
    FillCheckBytes(framed.data(), 5);
    link_->answers = {framed};
    EXPECT_EQ(conn_.ExchangeShort(request.data(), request.size(), answer_.data(), answer_.size(), 200, 1), OK);
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{P(11), W(6), R(3), R(4)}));
    EXPECT_EQ(link_->Calls('R')[0].timeout, 240u);
    EXPECT_EQ(link_->Calls('R')[1].timeout, 14u);
    EXPECT_TRUE(CheckBytesValid(answer_.data(), 5));

    // Limit for a short frame in a 9-byte buffer: length <= 9 - 5.
    link_->answers = {std::vector<std::uint8_t>{0x04, 0x00, 0xF0, 1, 2, 3, 4, 0, 0}};
    EXPECT_EQ(conn_.ExchangeShort(request.data(), request.size(), answer_.data(), 9, 200, 1), OK);
    link_->answers = {std::vector<std::uint8_t>{0x05, 0x00, 0xF0, 1, 2, 3, 4, 5, 0, 0}};
    EXPECT_EQ(conn_.ExchangeShort(request.data(), request.size(), answer_.data(), 9, 200, 1), FRAME_LENGTH_ERROR);
}

// ReceiveFrame neither purges nor sends, and only reads: R(7), then R(4) for 2 data bytes plus 2.
// got is the whole frame size.
TEST_F(ConnectionFake, ReceiveFrameSendsAndPurgesNothing)
{
    const std::vector<std::uint8_t> frame = Vx3cFrame(7, 0x24, {9, 9});
    link_->input.assign(frame.begin(), frame.end());
    std::size_t got = 0;
    EXPECT_EQ(conn_.ReceiveFrame(answer_.data(), answer_.size(), &got, 50, 3), OK);
    EXPECT_EQ(got, frame.size());
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{R(7), R(4)}));
    EXPECT_EQ(conn_.Statistics().packetsIn, 1u);

    link_->calls.clear();
    // With no input left, each of the 3 tries is one header read and one failed packet. A null
    // buffer is still rejected.
    EXPECT_EQ(conn_.ReceiveFrame(answer_.data(), answer_.size(), &got, 50, 3), LINK_TIMEOUT);
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{R(7), R(7), R(7)}));
    EXPECT_EQ(conn_.Statistics().packetsInFailed, 3u);
    EXPECT_EQ(conn_.ReceiveFrame(nullptr, 1024, &got, 50, 1), LINK_BAD_ARGUMENT);
}

// ReadBytes reads a fixed count with a timeout of wait plus auxTimeoutMs, 30 + 7 = 37 ms. Its
// failures set lastError but are not counted in packetsInFailed, while a success counts one packet
// in and its time, here the single 20 ms read.
TEST_F(ConnectionFake, ReadBytesCountsOnlySuccesses)
{
    ConnectionSettings s = conn_.Settings();
    s.auxTimeoutMs = 7;
    conn_.SetSettings(s);
    link_->input = {1, 2};
    std::uint8_t buf[4] = {};
    std::size_t got = 0;
    EXPECT_EQ(conn_.ReadBytes(buf, 4, &got, 30, 2), LINK_TIMEOUT);
    EXPECT_EQ(link_->calls, (std::vector<FakeCall>{R(4), R(4)}));
    EXPECT_EQ(link_->calls[0].timeout, 37u);
    EXPECT_EQ(got, 0u); // the count of the last try
    ConnectionStatistics st = conn_.Statistics();
    EXPECT_EQ(st.lastError, std::uint32_t(LINK_TIMEOUT));
    EXPECT_EQ(st.packetsInFailed, 0u);

    link_->input = {5, 6, 7, 8};
    link_->readDelayMs = 20;
    EXPECT_EQ(conn_.ReadBytes(buf, 4, &got, 30, 2), OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[3], 8);
    st = conn_.Statistics();
    EXPECT_EQ(st.packetsIn, 1u);
    EXPECT_EQ(st.maxTime, 20u);

    // The flags given to PurgeInput reach the link unchanged, as P(8).
    EXPECT_TRUE(conn_.PurgeInput(8));
    EXPECT_EQ(link_->calls.back(), P(8));
}

// Two threads each run 5 exchanges of 3 tries against a link that never answers, and each read
// really sleeps 5 ms. Both requests differ only in their first byte. The 30 writes must come in
// runs of three with the same first field, which means no other requester's write can come between
// the tries of one exchange.
TEST_F(ConnectionFake, OneExchangeHoldsTheLineForAllItsTries)
{
    link_->realReadSleepMs = 5;
    const std::vector<std::uint8_t> a = {0xA1, 0, 0, 0, 0, 0, 1, 0, 0};
    const std::vector<std::uint8_t> b = {0xB2, 0, 0, 0, 0, 0, 1, 0, 0};
    std::atomic<bool> go{false};
    auto run = [&](const std::vector<std::uint8_t>& req) {
        std::array<std::uint8_t, FrameCapacity> buf{};
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 5; ++i)
            conn_.Exchange(req.data(), req.size(), buf.data(), buf.size(), 10, 3);
    };
    std::thread ta(run, a), tb(run, b);
    std::atomic<bool> stop{false};
    std::thread reader([&] { // the status bar reads statistics without the lock
        while (!stop)
            (void)conn_.Statistics();
    });
    go = true;
    ta.join();
    tb.join();
    stop = true;
    reader.join();
    std::lock_guard<std::recursive_mutex> hold(conn_.Lock());
    // Writes come in runs of three from the same requester.
    const std::vector<FakeCall> writes = link_->Calls('W');
    ASSERT_EQ(writes.size(), 30u);
    for (std::size_t i = 0; i < writes.size(); i += 3) {
        EXPECT_EQ(writes[i + 1].first, writes[i].first) << i;
        EXPECT_EQ(writes[i + 2].first, writes[i].first) << i;
    }
}

// Numbers are read from their leading digits: "10001x" gives 10001, "12abc" gives 12, and "abc"
// gives 0. A missing speed key takes 115200. The listener is told all six values in file order,
// and dev_nom also sets DeviceNumber.
TEST_F(ConnectionIni, LoadReadsSixKeysWithTheirDefaults)
{
    Put("[CONNECTION]\n"
        "port=COM4\n"
        "IP=10.1.2.3\n"
        "TCPIPport=10001x\n"
        "AuxTmout=abc\n"
        "dev_nom=12abc\n");
    Connection conn;
    Recorder rec;
    conn.SetListener(&rec);
    conn.LoadSettings(path_);
    ConnectionSettings s = conn.Settings();
    EXPECT_EQ(s.port, "COM4");
    EXPECT_EQ(s.host, "10.1.2.3");
    EXPECT_EQ(s.tcpPort, "10001");
    EXPECT_EQ(s.speed, 115200u); // missing: the file's default, not the 9600 of a new connection
    EXPECT_EQ(s.auxTimeoutMs, 0u);
    EXPECT_EQ(s.deviceNumber, 12u);
    EXPECT_EQ(conn.DeviceNumber(), 12u);
    const std::vector<std::pair<F, std::string>> expected = {
        {F::Port, "COM4"}, {F::Host, "10.1.2.3"}, {F::TcpPort, "10001"},
        {F::Speed, "115200"}, {F::AuxTimeout, "0"}, {F::DeviceNumber, "12"},
    };
    EXPECT_EQ(rec.shown, expected);

    // No file at all: every default of the file.
    Connection fresh;
    fresh.LoadSettings((dir_ / "missing.ini").string());
    s = fresh.Settings();
    EXPECT_EQ(s.port, "COM1");
    EXPECT_EQ(s.host, "192.168.0.1");
    EXPECT_EQ(s.tcpPort, "10001");
    EXPECT_EQ(s.speed, 115200u);
    EXPECT_EQ(s.auxTimeoutMs, 0u);
    EXPECT_EQ(s.deviceNumber, 1u);

    // A port number that is no number becomes "0".
    Put("[connection]\nTCPIPport=abc\n");
    fresh.LoadSettings(path_);
    EXPECT_EQ(fresh.Settings().tcpPort, "0");
}

// SaveSettings rewrites port in its existing line, appends the other four keys after it, and
// leaves the [WINDOW] section and dev_nom as they were. The largest 32-bit speed survives the
// round trip.
TEST_F(ConnectionIni, SaveWritesFiveKeysAndKeepsTheRest)
{
    Put("[WINDOW]\nleft=3\n\n[CONNECTION]\ndev_nom=77\nport=COM9\n");
    Connection conn;
    ConnectionSettings s = conn.Settings();
    s.port = "TCP/IP";
    s.host = "127.0.0.1";
    s.tcpPort = "502";
    s.speed = 4294967295u;
    s.auxTimeoutMs = 250;
    s.deviceNumber = 5;
    conn.SetSettings(s);
    conn.SaveSettings(path_);
    EXPECT_EQ(Content(), "[WINDOW]\nleft=3\n\n[CONNECTION]\ndev_nom=77\nport=TCP/IP\nIP=127.0.0.1\n"
                         "TCPIPport=502\nspeed=4294967295\nAuxTmout=250\n");
    Connection back;
    back.LoadSettings(path_);
    const ConnectionSettings r = back.Settings();
    EXPECT_EQ(r.port, "TCP/IP");
    EXPECT_EQ(r.speed, 4294967295u);
    EXPECT_EQ(r.auxTimeoutMs, 250u);
    EXPECT_EQ(r.deviceNumber, 77u); // dev_nom is the main window's to write
}

// Empty strings and zero numbers leave their settings alone, except the extra delay, which is
// always written. In the second call the port changes but is not reported to the listener, while
// the other five given values are, with the device number last.
TEST(Connection, OverridesReplaceOnlyWhatIsGiven)
{
    Connection conn;
    Recorder rec;
    conn.SetListener(&rec);
    ConnectionSettings s = conn.Settings();
    s.auxTimeoutMs = 300;
    s.deviceNumber = 8;
    conn.SetSettings(s);

    conn.ApplyOverrides("", "", "", 0, 0, 0);
    s = conn.Settings();
    EXPECT_EQ(s.port, "COM1");
    EXPECT_EQ(s.speed, 9600u);
    EXPECT_EQ(s.deviceNumber, 8u);
    EXPECT_EQ(s.auxTimeoutMs, 0u); // the extra delay is always replaced
    EXPECT_EQ(rec.shown, (std::vector<std::pair<F, std::string>>{{F::AuxTimeout, "0"}}));

    rec.shown.clear();
    conn.ApplyOverrides("COM5", "10.0.0.2", "4001", 57600, 1234, 20);
    s = conn.Settings();
    EXPECT_EQ(s.port, "COM5");
    EXPECT_EQ(s.host, "10.0.0.2");
    EXPECT_EQ(s.tcpPort, "4001");
    EXPECT_EQ(s.speed, 57600u);
    EXPECT_EQ(s.deviceNumber, 1234u);
    EXPECT_EQ(s.auxTimeoutMs, 20u);
    const std::vector<std::pair<F, std::string>> expected = {
        {F::Host, "10.0.0.2"}, {F::TcpPort, "4001"}, {F::Speed, "57600"}, {F::AuxTimeout, "20"}, {F::DeviceNumber, "1234"},
    };
    EXPECT_EQ(rec.shown, expected);
}

// The loopback peer answers 100 ms after receiving the request, so maxTime lands between 95 and
// 1000 ms. After a single answer the average is (0 * 49 + t) / 50, which is maxTime / 50.
TEST(ConnectionTcp, ExchangeOverALoopbackPeer)
{
    TcpPeer peer;
    ASSERT_TRUE(peer.Ok());
    Connection conn;
    conn.ApplyOverrides("TCP/IP", "127.0.0.1", peer.Service(), 0, 0, 0);
    ASSERT_EQ(conn.Open(), OK);
    ASSERT_TRUE(peer.Accept());

    // The device answers 100 ms after the request.
    const std::vector<std::uint8_t> reply = Vx3cFrame(123456, 0x01, std::vector<std::uint8_t>(42, 0x10));
    std::thread device([&] {
        if (peer.Receive(identify.size(), 2000) == identify) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peer.Send(reply);
        }
    });
    std::array<std::uint8_t, FrameCapacity> answer{};
    EXPECT_EQ(conn.Exchange(identify.data(), identify.size(), answer.data(), answer.size(), 800, 3), OK);
    device.join();
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), answer.begin()));
    const ConnectionStatistics st = conn.Statistics();
    EXPECT_EQ(st.packetsIn, 1u);
    EXPECT_GE(st.maxTime, 95u);
    EXPECT_LE(st.maxTime, 1000u);
    EXPECT_EQ(st.avgTime, st.maxTime / 50);
    conn.Close();
}

TEST(ConnectionTcp, LateAnswerIsDroppedBeforeTheNextExchange)
{
    // The first request is answered only after its exchange gave up; the next exchange
    // must get its own answer, not the stale one.
    TcpPeer peer;
    ASSERT_TRUE(peer.Ok());
    Connection conn;
    conn.ApplyOverrides("TCP/IP", "127.0.0.1", peer.Service(), 0, 0, 0);
    ASSERT_EQ(conn.Open(), OK);
    ASSERT_TRUE(peer.Accept());
    const std::vector<std::uint8_t> stale = Vx3cFrame(1, 0x01, {0x0A});
    const std::vector<std::uint8_t> fresh = Vx3cFrame(1, 0x02, {0x0B});
    std::array<std::uint8_t, FrameCapacity> answer{};

    const auto start = Clock::now();
    EXPECT_EQ(conn.Exchange(identify.data(), identify.size(), answer.data(), answer.size(), 0, 1), LINK_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 900); // a TCP header read waits wait + 1000 ms
    ASSERT_EQ(peer.Receive(identify.size(), 1000).size(), identify.size());
    peer.Send(stale);
    // The pause lets the stale frame arrive before the next exchange, so that exchange's purge has
    // something to drop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::thread device([&] {
        if (peer.Receive(identify.size(), 2000).size() == identify.size())
            peer.Send(fresh);
    });
    EXPECT_EQ(conn.Exchange(identify.data(), identify.size(), answer.data(), answer.size(), 500, 1), OK);
    device.join();
    // Byte 6 holds the command, which is 0x01 in the stale frame and 0x02 in the fresh one.
    EXPECT_EQ(answer[6], 0x02);
    conn.Close();
}
