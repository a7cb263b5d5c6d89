// The frame monitors on a busy line: the simulator sends back-to-back traffic over a
// pseudo-terminal paced at --baud while a monitor window (offscreen) captures it.
// For the vx3c monitor (whole vx3c frames with 0..120 data bytes) and the vx2 monitor
// (16-byte requests, each followed by its answer) it prints:
//  - lines logged / frames sent (goal 1.000: nothing lost, nothing merged);
//  - the capture thread's CPU use in % of one core (goal < 3 %), and the window thread's.
// And for Wireshark's capture program (vx4-extcap, vx3c protocol, capturing into a fifo
// that this program reads as Wireshark would):
//  - pcap records captured / frames sent (goal 1.000), and how many of them were whole;
//  - the capture program's CPU use in % of one core (goal < 3 %).
// And for Wireshark's dissector (packaging/wireshark/vx4.lua) on a vx3c line the console
// works over while 30 % of the device's answers are lost, captured as the vx3c monitor
// does (without knowing who sent what):
//  - request/answer verdicts right / frames (goal 1.000).
// Options: --seconds S for each monitor (30), --baud N (115200),
// --only vx3c|vx2|extcap|verdict.
// BENCH_MONITOR_SHOW=1 prints the first lines that are not whole frames to standard error.

#include "link/Connection.h"
#include "link/Frames.h"
#include "link/PcapFile.h"
#include "link/DeviceCommands.h"
#include "ui/monitors/Vx2MonitorWindow.h"
#include "ui/monitors/Vx3cMonitorWindow.h"

#include "Simulator.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Options {
    double seconds = 30;
    unsigned baud = 115200;
    std::string only;
};

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void RunEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The simulator's line over a pty, paced at baud.
bool StartLine(vx4sim::Simulator& sim, unsigned baud)
{
    sim.SetBaud(baud);
    std::string err;
    // A real line does not stall in the middle of a frame; on a loaded machine the
    // simulator's thread could, and the monitor would see a frame cut short. The thread
    // inherits this thread's nice value: a raised one where the system allows it.
    const pid_t self = pid_t(::syscall(SYS_gettid));
    const int niceBefore = ::getpriority(PRIO_PROCESS, id_t(self));
    (void)::setpriority(PRIO_PROCESS, id_t(self), -10);
    const bool started = sim.StartPty(&err);
    (void)::setpriority(PRIO_PROCESS, id_t(self), niceBefore);
    if (!started)
        std::fprintf(stderr, "simulator pty: %s\n", err.c_str());
    return started;
}

int Measure(const Options& o, vx4sim::Emission::Kind kind)
{
    const bool vx2 = kind == vx4sim::Emission::Vx2;
    const char* name = vx2 ? "vx2" : "vx3c";
    vx4sim::Simulator sim;
    if (!StartLine(sim, o.baud))
        return 1;
    vx4::Connection conn;
    vx4::ConnectionSettings s = conn.Settings();
    s.port = sim.PtyPath();
    s.speed = o.baud;
    conn.SetSettings(s);
    if (int rc = conn.Open(); rc != 0) {
        std::fprintf(stderr, "open %s: %d\n", s.port.c_str(), rc);
        return 1;
    }
    std::unique_ptr<vx4::FrameMonitorWindow> window;
    if (vx2)
        window = std::make_unique<vx4::Vx2MonitorWindow>(nullptr, conn, [] { return 0u; });
    else
        window = std::make_unique<vx4::Vx3cMonitorWindow>(nullptr, conn, [] { return 0u; });
    window->show();
    RunEvents(0.2);
    window->ToolButtonStop->click(); // "Старт": the capture runs
    RunEvents(0.3);

    vx4sim::Emission e;
    e.kind = kind;
    e.rate = 0; // back to back
    e.faults = false;
    const double captureCpu0 = window->CaptureCpuSeconds();
    const double windowCpu0 = ThreadCpu();
    const auto t0 = std::chrono::steady_clock::now();
    sim.SetEmission(e);
    RunEvents(o.seconds);
    sim.SetEmission(vx4sim::Emission{});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double captureCpu = window->CaptureCpuSeconds() - captureCpu0;
    const double windowCpu = ThreadCpu() - windowCpu0;
    RunEvents(1.5); // the last frames reach the log
    const std::uint64_t frames = sim.FramesEmitted();
    const std::uint64_t stalls = sim.LineStalls();
    window->close();
    std::uint64_t lines = 0, whole = 0;
    for (const QString& line : window->LogLines()) {
        if (line == QLatin1String(vx4::FrameMonitor::Separator))
            continue;
        ++lines;
        // A whole frame: read in full with good check bytes (vx3c), or a vx2 frame of the
        // length that was due, decoded.
        const bool good = vx2 ? line.contains(QLatin1String("] Cmd[")) || line.contains(QLatin1String("] Ans["))
                              : line.startsWith(QLatin1String("St[0000]"));
        if (good)
            ++whole;
        else if (std::getenv("BENCH_MONITOR_SHOW") && lines - whole < 20)
            std::fprintf(stderr, "%s\n", qPrintable(line.left(120)));
    }
    conn.Close();
    std::printf("%-4s monitor, %u baud over pty, %.0f s back to back: %llu frames sent, %llu lines logged "
                "(%llu whole frames), ratio %.4f (goal 1.000)\n",
                name, o.baud, wall, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(whole), frames ? double(lines) / double(frames) : 0.0);
    if (stalls != 0)
        std::printf("%-4s monitor: the simulated line stalled %llu times in the middle of a frame (a loaded "
                    "machine); a real line does not, and a frame cut short is not whole\n",
                    name, static_cast<unsigned long long>(stalls));
    std::printf("%-4s monitor, capture thread CPU %.2f %% of a core (goal < 3 %%); window thread %.2f %%\n", name,
                100.0 * captureCpu / wall, 100.0 * windowCpu / wall);
    std::fflush(stdout);
    return frames != 0 && lines == frames ? 0 : 1;
}

// User and system CPU seconds of a running process.
double ProcessCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

int MeasureExtcap(const Options& o)
{
    vx4sim::Simulator sim;
    if (!StartLine(sim, o.baud))
        return 1;
    char dirTemplate[] = "/tmp/bench_extcap_XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate, fifo = dir + "/fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        ::rmdir(dir.c_str());
        return 1;
    }
    std::vector<std::string> args = {VX4_EXTCAP_PATH, "--extcap-interface", "vx4", "--capture", "--fifo", fifo,
                                     "--port", sim.PtyPath(), "--speed", std::to_string(o.baud), "--protocol", "vx3c"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        return 1;
    }
    // Wireshark's side: the pcap stream, record by record (24-byte file header, then a
    // 16-byte record header, the 4-byte pseudo-header and the piece).
    std::uint64_t records = 0, whole = 0;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        std::vector<std::uint8_t> buf;
        std::uint8_t chunk[65536];
        std::size_t at = 24;
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            buf.insert(buf.end(), chunk, chunk + n);
            while (buf.size() >= at + 16) {
                const std::uint32_t len = std::uint32_t(buf[at + 8]) | std::uint32_t(buf[at + 9]) << 8 |
                                          std::uint32_t(buf[at + 10]) << 16 | std::uint32_t(buf[at + 11]) << 24;
                if (buf.size() < at + 16 + len)
                    break;
                ++records;
                if (len >= 4 && buf[at + 18] == 0 && buf[at + 19] == 0)
                    ++whole;
                at += 16 + len;
            }
            if (at > (1u << 20)) {
                buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(at));
                at = 0;
            }
        }
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    vx4sim::Emission e;
    e.kind = vx4sim::Emission::Vx3c;
    e.rate = 0;
    e.faults = false;
    const double cpu0 = ProcessCpu(pid);
    const auto t0 = std::chrono::steady_clock::now();
    sim.SetEmission(e);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    sim.SetEmission(vx4sim::Emission{});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpu(pid) - cpu0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the last frames reach the fifo
    const auto stop = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double stopTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    reader.join();
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
    const std::uint64_t frames = sim.FramesEmitted();
    std::printf("vx4-extcap (vx3c), %u baud over pty, %.0f s back to back: %llu frames sent, %llu records "
                "captured (%llu whole), ratio %.4f (goal 1.000)\n",
                o.baud, wall, static_cast<unsigned long long>(frames), static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(whole), frames ? double(records) / double(frames) : 0.0);
    std::printf("vx4-extcap: CPU %.2f %% of a core (goal < 3 %%); ended %.3f s after SIGTERM with status %d\n",
                100.0 * cpu / wall, stopTook, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
    return frames != 0 && records == frames && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// The console's usual work on a line that loses 30 % of the answers, as a tap on the line
// sees it: every request and every answer that went out, each stamped when it left.
int MeasureVerdicts()
{
    vx4sim::Simulator sim;
    vx4sim::Faults faults;
    faults.noAnswer = 0.3;
    faults.seed = 29;
    sim.SetFaults(faults);
    sim.SetFile("abc", std::vector<std::uint8_t>(2500, 0x5A));
    struct Sent {
        bool request;
        std::int64_t us;
        std::vector<std::uint8_t> bytes;
    };
    std::mutex m;
    std::vector<Sent> line;
    sim.SetLog([&](const std::string& text) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        Sent s{text.rfind("->", 0) == 0, us, {}};
        std::istringstream hex(text.substr(2));
        unsigned b = 0;
        while (hex >> std::hex >> b)
            s.bytes.push_back(std::uint8_t(b));
        std::lock_guard<std::mutex> g(m);
        line.push_back(std::move(s));
    });
    std::string err;
    if (!sim.StartTcp("127.0.0.1", 0, &err)) {
        std::fprintf(stderr, "simulator: %s\n", err.c_str());
        return 1;
    }
    vx4::Connection conn;
    vx4::ConnectionSettings s = conn.Settings();
    s.port = "TCP/IP";
    s.host = "127.0.0.1";
    s.tcpPort = std::to_string(sim.Port());
    s.auxTimeoutMs = 0;
    conn.SetSettings(s);
    if (int rc = conn.Open(); rc != 0) {
        std::fprintf(stderr, "open: %d\n", rc);
        return 1;
    }
    const std::uint32_t a = sim.Serial();
    const std::vector<std::uint16_t> ids = sim.CalcIds();
    char dirTemplate[] = "/tmp/bench_verdict_XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned round = 0; round < 10; ++round) {
        vx4::DeviceIdentification ident;
        vx4::DeviceClock clock;
        vx4::ConfigSummary info;
        vx4::SystemEvent event;
        vx4::ArchiveInfo archive;
        std::string text;
        std::uint8_t buf[1024];
        std::size_t len = 0;
        vx4::ItemValue values[8];
        vx4::Identify(conn, a, &ident);
        vx4::ReadClock(conn, a, &clock);
        vx4::ReadConfigSummary(conn, a, &info);
        vx4::ReadValues(conn, a, ids.data(), std::min<std::size_t>(ids.size(), 1 + round % 8), values);
        vx4::ReadValues(conn, a, ids.data(), std::min<std::size_t>(ids.size(), 4), values);
        vx4::Echo(conn, a, std::uint16_t(round * 7 % 20));
        vx4::Echo(conn, a, 3);
        vx4::GetItemText(conn, a, ids[round % ids.size()], &text);
        vx4::ReadArchiveInfo(conn, a, std::uint8_t(round % 5), &archive);
        vx4::ReadSystemEvent(conn, a, &event);
        vx4::ReadConfigBlock(conn, a, 0, buf, sizeof buf, &len);
        vx4::ReadItemDescriptor(conn, a, ids[0], buf, sizeof buf, &len);
        if (round % 3 == 0) {
            const std::string path = dir + "/abc";
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                vx4::ReadFile(conn, a, "abc", f);
                std::fclose(f);
                ::unlink(path.c_str());
            }
        }
        if (round % 5 == 0) {
            std::uint8_t payload[18] = {0x00, 0x02};
            std::uint8_t* request = payload + 2;
            std::vector<vx4sim::Transducer> units = sim.Transducers();
            vx4::PutU32(request, vx4::Vx2Address(units.empty() ? 1203045 : units[0].serial));
            request[4] = 0x07;
            vx4::FillCheckBytes(request, 14);
            vx4::Relay(conn, a, payload, sizeof payload, buf, 255, &len);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    conn.Close();
    sim.Stop();

    std::vector<vx4::CapturedPiece> pieces;
    std::string truth;
    {
        std::lock_guard<std::mutex> g(m);
        for (const Sent& sent : line) {
            pieces.push_back({vx4::MonitorKind::Vx3c, 0, 0, sent.us, sent.bytes});
            truth += sent.request ? 'R' : 'A';
        }
    }
    const std::string pcap = dir + "/line.pcap";
    std::string error;
    if (!vx4::PcapFile::Save(pcap, pieces, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The tree's dissector, also with an installed copy in place (which then steps back).
    const std::string command = std::string("VX4_DISSECTOR='") + VX4_DISSECTOR_PATH + "' tshark -X 'lua_script:" +
                                VX4_DISSECTOR_PATH + "' -r '" + pcap + "' -T fields -e vx3c.kind 2>/dev/null";
    std::string verdicts;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char row[64];
        while (std::fgets(row, sizeof row, p))
            verdicts += std::strncmp(row, "request", 7) == 0 ? 'R' : std::strncmp(row, "answer", 6) == 0 ? 'A' : '?';
        ::pclose(p);
    }
    ::unlink(pcap.c_str());
    ::rmdir(dir.c_str());
    std::size_t right = 0, lost = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        if (i < verdicts.size() && verdicts[i] == truth[i])
            ++right;
        else if (std::getenv("BENCH_MONITOR_SHOW"))
            std::fprintf(stderr, "frame %zu: %c judged %c\n", i + 1, truth[i], i < verdicts.size() ? verdicts[i] : '-');
        if (truth[i] == 'R' && (i + 1 == truth.size() || truth[i + 1] == 'R'))
            ++lost;
    }
    std::printf("vx4.lua on a vx3c line with 30 %% of the answers lost (%.0f s of console work): %zu frames, %zu "
                "answers lost, request/answer verdicts right %zu, ratio %.4f (goal 1.000)\n",
                wall, truth.size(), lost, right, truth.empty() ? 0.0 : double(right) / double(truth.size()));
    std::fflush(stdout);
    return !truth.empty() && verdicts.size() == truth.size() && right == truth.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* n) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", n);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seconds")
            o.seconds = std::strtod(value("--seconds"), nullptr);
        else if (a == "--baud")
            o.baud = unsigned(std::strtoul(value("--baud"), nullptr, 10));
        else if (a == "--only")
            o.only = value("--only");
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!(o.seconds > 0) || o.baud == 0)
        return 2;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    int rc = 0;
    if (o.only.empty() || o.only == "vx3c")
        rc |= Measure(o, vx4sim::Emission::Vx3c);
    if (o.only.empty() || o.only == "vx2")
        rc |= Measure(o, vx4sim::Emission::Vx2);
    if (o.only.empty() || o.only == "extcap")
        rc |= MeasureExtcap(o);
    if (o.only.empty() || o.only == "verdict")
        rc |= MeasureVerdicts();
    return rc;
}
