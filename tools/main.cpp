// vx4ctl: argument parsing and dispatch to the command groups.

#include "CmdPublish.h"
#include "CommandArgs.h"
#include "Output.h"

#include "common/ClockText.h"
#include "link/DeviceCommands.h"

#include <csignal>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>

#include <unistd.h>
#include <iostream>

namespace vx4ctl {
namespace {

// A validator from one of the text parsers: the parser's message is the error.
CLI::Validator TextCheck(std::function<std::string(const std::string&)> check, const std::string& name)
{
    // CLI11 treats an empty string from the function as a pass and any other text as the error
    // message, so each parser here must return an empty string on success.
    return CLI::Validator(std::move(check), name);
}

// Checks only that the text parses as an unsigned number no larger than max; the parsed value is
// thrown away, and the real conversion happens after parsing in Run.
CLI::Validator UnsignedCheck(std::uint64_t max)
{
    return TextCheck(
        [max](const std::string& s) {
            std::uint64_t v;
            return ParseUnsigned(s, max, &v);
        },
        "");
}

// Runs only on texts that already passed an UnsignedCheck, so it ignores the error result and uses
// the widest limit. The casts at the call sites stay in range because the check used the narrower
// limit: --dev is checked against 0xFFFFFFFF before it is cast to uint32_t.
std::uint64_t ToUnsigned(const std::string& s)
{
    std::uint64_t v = 0;
    ParseUnsigned(s, ~std::uint64_t(0), &v);
    return v;
}

// The folder of a file to be written exists and takes files, so that a long run is not
// lost at its end.
std::string WritableFolderCheck(const std::string& file)
{
    // The folder is the part before the last slash. "out.xlsx" gives ".", "/out.xlsx" gives "/",
    // and "runs/a.xlsx" gives "runs".
    const std::size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    // Write permission lets a new file be made in the folder, and search (execute) permission lets
    // the path be reached. Without both, the write would fail only when the run ends.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot write into the folder of " + file + ": " + std::strerror(errno);
    return {};
}

// The tool's own usage line: CLI11's would show the hidden word that catches unknown
// commands as "[]".
class Formatter : public CLI::Formatter {
public:
    // Only the top-level app gets the fixed line; subcommands keep CLI11's own usage.
    std::string make_usage(const CLI::App* app, std::string name) const override
    {
        if (app->get_parent() == nullptr)
            return "Usage: " + name + " [OPTIONS] COMMAND [ARGS]...\n";
        return CLI::Formatter::make_usage(app, name);
    }
};

// Options are first stored as text, so the validators see exactly what was typed and an empty
// string means the option was not given. Run converts them into GlobalOptions and CommandArgs
// after parsing.
struct Texts {
    std::string port, speed, dev, aux;
    std::vector<std::string> ids;
    std::string id, count, size, address, hex, clockSet, interval;
    std::vector<std::string> setArgs;
};

// Parses the command line, turns the stored texts into the typed options and arguments, checks the
// rules that span several options, then calls the one chosen command. It returns ExitUsage for any
// usage error; otherwise it returns the command's own status.
int Run(int argc, char** argv)
{
    CLI::App app{"vx4ctl: the VX-4 console's core from the command line", "vx4ctl"};
    auto formatter = std::make_shared<Formatter>();
    app.formatter(formatter);
    // Exactly one command must be given; a missing one surfaces as a RequiredError that is handled
    // after parse.
    app.require_subcommand(1);
    app.set_version_flag("--version", "vx4ctl " VX4_VERSION);
    app.footer("Connection defaults come from the CONNECTION section of vx4pult.ini beside the program\n"
               "(in $XDG_CONFIG_HOME/vx4pult, default ~/.config/vx4pult, when that folder is not writable);\n"
               "the options override them; without either, the port is /dev/ttyS0 (COM1) and the device 1.\n"
               "Times in JSON are ISO 8601 with the zone; the device keeps no zone, so its clock is taken\n"
               "as the computer's local time. Text output is UTF-8.\n"
               "Exit status: 0 success, 1 device or link failure, 2 bad usage, 128+N when stopped by\n"
               "signal N (130 for Ctrl+C, 143 for SIGTERM).");

    GlobalOptions g;
    CommandArgs a;
    Texts t;

    // take_last keeps the last value when an option is repeated, instead of raising an error.
    app.add_option("--port", t.port, "serial port (a device path such as /dev/ttyUSB0, or COMn), or HOST:PORT for TCP")
        ->check(TextCheck(
            [](const std::string& s) {
                PortSpec p;
                return ParsePort(s, &p);
            },
            ""))
        ->type_name("P")
        ->take_last();
    app.add_option("--speed", t.speed, "serial line speed")
        ->check(UnsignedCheck(0xFFFFFFFFu))
        ->type_name("N")
        ->take_last();
    app.add_option("--dev", t.dev, "device number; 0 finds the device through the any-device address")
        ->check(UnsignedCheck(0xFFFFFFFFu))
        ->type_name("N")
        ->take_last();
    app.add_option("--aux", t.aux, "extra answer delay in ms")
        ->check(UnsignedCheck(0xFFFFFFFFu))
        ->type_name("MS")
        ->take_last();
    app.add_flag("--json", g.json, "JSON output, one document a line (commands marked [JSON]; the others refuse it)");

    // The limit 65535 matches the uint16_t that identifiers are cast to later.
    const CLI::Validator idCheck = UnsignedCheck(65535);
    using Command = int (*)(const GlobalOptions&, const CommandArgs&);
    // Set by the callback of whichever subcommand is parsed. It is still null when parsing fails
    // before any command is chosen.
    Command command = nullptr;
    // Commands that print data take --json (their help ends in [JSON]); the others refuse it.
    enum class Output { Text, Json };
    bool commandTakesJson = false;
    // The " [JSON]" tag goes before the first newline, or at the end when there is none, so it
    // always ends the first help line. With fallthrough, options the subcommand does not know,
    // such as --port after the command name, pass on to the top-level app. The callback holds
    // references to command and commandTakesJson, which live until Run returns, and a copy of fn.
    auto sub = [&](const char* name, std::string help, Command fn, Output output = Output::Text) {
        if (output == Output::Json)
            help.insert(std::min(help.find('\n'), help.size()), " [JSON]");
        CLI::App* s = app.add_subcommand(name, help);
        s->group("Commands");
        s->fallthrough();
        s->callback([&command, &commandTakesJson, fn, output] {
            command = fn;
            commandTakesJson = output == Output::Json;
        });
        return s;
    };

    sub("identify", "the identification record (with --dev 0 the address is learned)", CmdIdentify, Output::Json);
    sub("info", "identification, summary with systems, the five archive descriptors, clock", CmdInfo, Output::Json);
    sub("config", "read the whole configuration as the console does and print every item", CmdConfig, Output::Json);

    CLI::App* values = sub("values", "poll calculated values, a header row and then one line per sample", CmdValues,
                           Output::Json);
    values->add_option("ID", t.ids, "identifiers of calculated values")->type_name("ID")->required()->check(idCheck);
    values->add_option("--count", t.count, "number of samples (default 1; 0: until Ctrl+C, which then ends with status 0)")
        ->type_name("N")
        ->check(UnsignedCheck(0xFFFFFFFFu));
    // The check covers only the upper bound; the lower bound of 100 ms is enforced after parsing.
    values->add_option("--interval", t.interval, "time between samples in ms, 100..3600000 (default 1000)")
        ->type_name("MS")
        ->check(UnsignedCheck(3600000));
    values->add_option("--xlsx", a.xlsxFile, "also write the samples as a spreadsheet, as the console's table export")
        ->type_name("FILE")
        ->check(TextCheck(WritableFolderCheck, ""));

    CLI::App* get = sub("get", "the device's text of item ID", CmdGet, Output::Json);
    get->add_option("ID", t.id, "item identifier")->type_name("ID")->required()->check(idCheck);

    CLI::App* set = sub("set",
                        "write constants: ID TEXT, or ID=TEXT... all after one configuration read; prints\n"
                        "\"ID name: old -> new\" in the device's own format and warns when that format rounds",
                        CmdSet, Output::Json);
    // Collected as raw words because the two accepted forms can only be told apart by looking at
    // all of them; they are split after parsing.
    set->add_option("ARGS", t.setArgs, "ID TEXT, or one or more ID=TEXT")->type_name("ID=TEXT...")->required();

    CLI::App* clock = sub("clock",
                          "read the device clock, or set it and read it back: prints the time before, the\n"
                          "time sent, the time after and the difference; exit 1 when the read back fails\n"
                          "or differs by more than 2 s",
                          CmdClock, Output::Json);
    clock->add_option("--set", t.clockSet,
                      "now (the computer's local time; UTC with --utc), \"DD.MM.YY HH:MM:SS\" or\n"
                      "YYYY-MM-DDTHH:MM:SS")
        ->check(TextCheck(
            [](const std::string& s) {
                vx4::DeviceClock c;
                // Three forms pass: "now", the device's "DD.MM.YY HH:MM:SS" form, and the ISO
                // form. The text itself is handed to the command unchanged.
                return s == "now" || vx4::ParseClockText(s, &c) || vx4::ParseIsoClockText(s, &c)
                           ? std::string()
                           : "'" + s + "' is not now, a date DD.MM.YY HH:MM:SS nor YYYY-MM-DDTHH:MM:SS";
            },
            ""))
        ->type_name("TIME");
    clock->add_flag("--utc", a.utc, "the device keeps UTC: now is UTC, and JSON times are UTC");

    sub("test-clock", "the clock test; exit 0 when it passes", CmdTestClock, Output::Json);

    CLI::App* download = sub("download", "download device file NAME, byte for byte", CmdDownload);
    download->add_option("NAME", a.name, "the device file name")->type_name("NAME")->required();
    download->add_option("-o", a.outFile,
                         "local file (default: NAME in the current folder); a folder: NAME in it;\n"
                         "- : standard output")
        ->type_name("FILE");

    CLI::App* events = sub("events",
                           "the system events, tab-separated with the title row. Reading takes the events\n"
                           "off the device: a second read (here or in the console) shows none. Keep them\n"
                           "with -o",
                           CmdEvents, Output::Json);
    events->add_option("-o", a.outFile,
                       "file to save them in, as the console's events window saves them: CP1251,\n"
                       "tab after every field, CRLF line ends (default: standard output, UTF-8)")
        ->type_name("FILE");

    CLI::App* grad = sub("graduation", "transducer ADDR's graduation pairs as a table, or a .dar file", CmdGraduation,
                         Output::Json);
    grad->add_option("ADDR", t.address, "transducer address (serial number)")
        ->type_name("ADDR")
        ->required()
        ->check(UnsignedCheck(0xFFFFFFFFu));
    grad->add_option("-o", a.outFile, ".dar file to write, as the console writes it: CP1251, CRLF line ends")
        ->type_name("FILE");

    CLI::App* echo = sub("echo", "link test: echo requests, errors by class and the error rate", CmdEcho, Output::Json);
    echo->add_option("--size", t.size, "bytes per request, 0..1015 (default 1015)")->type_name("N")->check(UnsignedCheck(1015));
    echo->add_option("--count", t.count, "number of requests (default 100)")->type_name("N")->check(UnsignedCheck(0xFFFFFFFFu));

    CLI::App* relay = sub("relay", "one relay request with this payload; prints the answer as hex", CmdRelay,
                          Output::Json);
    relay->add_option("HEX", t.hex, "payload as hex, at most 255 bytes")
        ->type_name("HEX")
        ->required()
        ->check(TextCheck(
            [](const std::string& s) {
                std::vector<std::uint8_t> bytes;
                return ParseHex(s, vx4::MaxRelayPayload, &bytes);
            },
            ""));

    CLI::App* report = sub("report", "the parameter map and the graduation tables as .docx documents; prints their paths",
                           CmdReport, Output::Json);
    report->add_option("-o", a.outFile, "folder for the documents (default: the user's Reports folder)")->type_name("DIR");

    // monitor: listens only; prints the monitor windows' lines.
    std::string monitorCount;
    CLI::App* monitor = sub("monitor", "listen on the line without sending and print a line per frame", CmdMonitor);
    monitor->add_option("KIND", a.monitorKind, "vx3c or vx2")
        ->type_name("vx3c|vx2")
        ->required()
        ->check(CLI::IsMember({"vx3c", "vx2"}));
    monitor->add_flag("--raw", a.raw, "plain bytes instead of decoded fields");
    monitor->add_option("--filter", a.filter, "vx2: all frames, requests only or answers only (default all)")
        ->type_name("all|requests|answers")
        ->check(CLI::IsMember({"all", "requests", "answers"}));
    monitor->add_option("--count", monitorCount, "stop after N frames (pieces read off the line; failure lines and separators do not count)")->type_name("N")->check(UnsignedCheck(0xFFFFFFFFu));
    // PositiveNumber rejects zero and negative values as well as non-numbers.
    monitor->add_option("--seconds", a.seconds, "stop after S seconds")->type_name("S")->check(CLI::PositiveNumber);
    monitor->add_option("--pcap", a.pcapFile, "also write the capture to a pcap file; - writes it to standard output, "
                                                      "flushed piece by piece, and the lines to standard error")->type_name("FILE");

    AddPublishOptions(sub("publish", "publish the values to an MQTT broker, cycle by cycle, until stopped", CmdPublish));

    // A word where the command belongs that names no command lands here.
    std::string unknownCommand;
    // A hidden positional on the top-level app, placed in the empty group so it is left out of
    // help. It takes a first word that names no command. Through fallthrough, it also takes a
    // stray word after a command that has no positional of its own.
    app.add_option("unknown", unknownCommand)->group("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A nonzero exit code excludes --help and --version, which CLI11 also reports as
        // ParseError with code 0. Any real error caused by a non-command word is reported as an
        // unknown command, with a suggestion when one is close enough.
        if (!unknownCommand.empty() && e.get_exit_code() != 0) {
            std::vector<std::string> names;
            // Called with an empty filter, this lists every defined command, not only the parsed
            // ones.
            for (const CLI::App* s : app.get_subcommands({}))
                names.push_back(s->get_name());
            const std::string nearest = NearestName(unknownCommand, names);
            std::cerr << "unknown command '" << unknownCommand << "'"
                      << (nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?")
                      << "\nRun vx4ctl --help for the list of commands.\n";
            return ExitUsage;
        }
        // When no command was chosen, a RequiredError about subcommands is the missing command
        // from require_subcommand(1). It gets a shorter message than CLI11's own.
        if (command == nullptr && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
            std::string(e.what()).find("subcommand") != std::string::npos) {
            std::cerr << "a command is required\nRun vx4ctl --help for the list of commands.\n";
            return ExitUsage;
        }
        // app.exit prints help, the version or CLI11's error. A code of 0 means help or version
        // was shown.
        const int rc = app.exit(e);
        return rc == 0 ? ExitOk : ExitUsage;
    }
    // front() is the single parsed command, which require_subcommand(1) guarantees exists after a
    // successful parse.
    if (g.json && !commandTakesJson) {
        std::cerr << "--json: " << app.get_subcommands().front()->get_name()
                  << " prints no data to put in JSON (the commands that do are marked [JSON] in --help)\n";
        return ExitUsage;
    }
    // This is reached only for a word left over after a valid command, because the unknown-command
    // case of a failed parse has already returned.
    if (!unknownCommand.empty()) { // a word the command takes no argument for
        std::cerr << "unexpected argument '" << unknownCommand << "'\nRun with --help for more information.\n";
        return ExitUsage;
    }

    // The text already passed ParsePort during validation, so its result is not checked again.
    if (!t.port.empty()) {
        PortSpec p;
        ParsePort(t.port, &p);
        g.port = p;
    }
    if (!t.speed.empty())
        g.speed = std::uint32_t(ToUnsigned(t.speed));
    if (!t.dev.empty())
        g.dev = std::uint32_t(ToUnsigned(t.dev));
    if (!t.aux.empty())
        g.aux = std::uint32_t(ToUnsigned(t.aux));
    // UnsignedCheck allows 0, so a zero line speed must be refused here.
    if (g.speed && *g.speed == 0) {
        std::cerr << "--speed: the line speed must not be 0\n";
        return ExitUsage;
    }
    for (const std::string& s : t.ids)
        a.ids.push_back(std::uint16_t(ToUnsigned(s)));
    if (!t.id.empty())
        a.id = std::uint16_t(ToUnsigned(t.id));
    // --count is shared by values and echo; only echo gets a default here, 100. The check below
    // refuses a count of 0 except for values, where 0 means sampling until Ctrl+C.
    if (!t.count.empty())
        a.count = std::uint32_t(ToUnsigned(t.count));
    else if (command == CmdEcho)
        a.count = 100;
    if (a.count == 0 && command != CmdValues) {
        std::cerr << "--count: at least one request\n";
        return ExitUsage;
    }
    // Together with the parse-time check, this keeps the interval within 100..3600000 ms.
    if (!t.interval.empty()) {
        a.intervalMs = std::uint32_t(ToUnsigned(t.interval));
        if (a.intervalMs < 100) {
            std::cerr << "--interval: at least 100 ms\n";
            return ExitUsage;
        }
    }
    if (command == CmdSet) {
        // ID TEXT, or ID=TEXT...
        const bool pairs = t.setArgs.size() == 2 && t.setArgs[0].find('=') == std::string::npos;
        if (pairs) {
            std::uint64_t id = 0;
            // The ID was not checked at parse time, so an out-of-range or non-numeric ID is
            // reported here before anything is written.
            if (std::string err = ParseUnsigned(t.setArgs[0], 65535, &id); !err.empty()) {
                std::cerr << "ID: " << err << "\n";
                return ExitUsage;
            }
            a.writes.emplace_back(std::uint16_t(id), t.setArgs[1]);
        } else {
            // Every word must be a valid ID=TEXT. The first bad one ends the run before any write
            // is queued, so a partial list is never sent.
            for (const std::string& arg : t.setArgs) {
                std::pair<std::uint16_t, std::string> w;
                if (std::string err = ParseAssignment(arg, &w); !err.empty()) {
                    std::cerr << err << " (give ID TEXT, or ID=TEXT...)\n";
                    return ExitUsage;
                }
                a.writes.push_back(std::move(w));
            }
        }
    }
    // The monitor's frame limit is kept apart from t.count, so echo's default of 100 and the
    // request message above do not apply to it. 0 is refused here as well.
    if (!monitorCount.empty()) {
        a.lineLimit = ToUnsigned(monitorCount);
        if (a.lineLimit == 0) {
            std::cerr << "--count: at least one frame\n";
            return ExitUsage;
        }
    }
    if (!t.size.empty())
        a.size = std::uint32_t(ToUnsigned(t.size));
    if (!t.address.empty())
        a.address = std::uint32_t(ToUnsigned(t.address));
    // The payload already passed the same ParseHex call with the same limit during validation, so
    // only the bytes are taken.
    if (!t.hex.empty())
        ParseHex(t.hex, vx4::MaxRelayPayload, &a.payload);
    // Only the presence of --set is recorded along with the raw text; turning the text into a time
    // is left to the clock command.
    if (!t.clockSet.empty()) {
        a.setClock = true;
        a.text = t.clockSet;
    }
    // A successful parse ran exactly one subcommand callback, so command is set here.
    return command(g, a);
}

} // namespace
} // namespace vx4ctl

int main(int argc, char** argv)
{
    // Output to a reader that went away fails with EPIPE and is reported as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    return vx4ctl::Run(argc, argv);
}
