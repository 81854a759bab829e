/*
 * Builds the CLI11 parser for the program's options, fills a CommandLine from it, and turns the
 * parse into either that command line or an end of the program with its output and exit code.
 * Nothing is printed here: main writes out and err itself. --status refuses --send; --check-config
 * and --metrics each refuse both; --json needs --status. ApplySwitches then copies the starting
 * flags into the relay's switches.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "app/app_version.h"
#include "host/executable_folder.h"
#include "host/server_config.h"
#include "metrics/metrics_server.h"

namespace mirant::app {

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine options;
    CLI::App cli(ApplicationTitle() + ": UDP relay for skeleton, message and echo traffic",
                 "mirant");
    cli.set_version_flag("--version", ApplicationTitle());
    cli.add_flag("--headless", options.headless,
                 "Run without the window; log lines go to standard error");
    cli.add_flag("--save", options.save, "Start with Save on (log.txt and Log.dat)");
    cli.add_flag("--no-skip", options.noSkip,
                 "Start with Skip off (relay every skeleton datagram, not every third)");
    cli.add_flag("--disp", options.disp, "Start with Disp on (packet grid)");
    cli.add_flag("--view", options.view, "Start with View on (skeleton preview)");
    cli.add_flag("--view-all", options.viewAll, "Start with A on (include packets without a body)");
    // IsMember turns any other number into a usage error while the command line is parsed.
    auto* send =
        cli.add_option("--send", options.send,
                       "Deliver request N to the running instance and exit: 1129 (service address "
                       "waiting in block IP), 1224 (close for good), 1226 (no effect)")
            ->check(CLI::IsMember({1129, 1224, 1226}))
            ->option_text("N");
    auto* status =
        cli.add_flag(
               "--status", options.status,
               "Print the state of the running instance (one 'name: value' per line) and exit")
            ->excludes(send);
    cli.add_flag("--check-config", options.checkConfig,
                 "Read VortanSvr.ini (and Optrek.cfg) as a start would, print the addresses and "
                 "what is wrong, and exit 0 when a start would use them as written, else 1")
        ->excludes(send)
        ->excludes(status);

    // CLI11 runs the check below before this function, so the dereference only sees text that
    // ParseSpaceFloor accepts.
    cli.add_option_function<std::string>(
           "--min-free",
           [&options](const std::string& text) { options.minFree = *codec::ParseSpaceFloor(text); },
           "Free space Save leaves on the disk of log.txt and of Log.dat: capture pauses below "
           "it (SIZE in bytes with K, M, G or T, a share like 5%, or 0 for none; default: " +
               codec::DescribeSpaceFloor(codec::SpaceFloor{}) + ")")
        ->check(
            [](const std::string& text) {
                // In a CLI11 validator an empty string means the text is valid; any other string
                // is the error shown to the user.
                return codec::ParseSpaceFloor(text) ? std::string()
                                                    : "SIZE is bytes with K, M, G or T, N%, or 0";
            },
            "SIZE")
        ->option_text("SIZE");
    // The installed layout is worked out while the parser is built, only to show its folder in the
    // help text.
    cli.add_option("--folder", options.folder,
                   "The folder of VortanSvr.ini, Log.dat, log.txt, optrek.exe and telvo.exe "
                   "(default: beside the program; for the installed program " +
                       host::BuildInstalledLayout().dataFolder.string() + ")")
        ->option_text("DIR");
    cli.add_option("--config", options.iniFile,
                   "VortanSvr.ini elsewhere than in that folder (default for the installed "
                   "program: " +
                       host::IniFileName(host::BuildInstalledLayout().configFolder).string() + ")")
        ->option_text("FILE");
    cli.add_flag("--json", options.json, "With --status: print the state as one JSON object")
        ->needs(status);
    cli.add_option("--metrics", options.metrics,
                   "Serve Prometheus metrics over HTTP at http://ADDRESS:PORT/metrics "
                   "(an IPv4 address, e.g. 127.0.0.1:9513); off without it")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // Same convention as for --min-free: empty on success, else the message naming the
                // rejected text.
                return metrics::ParseListenAddress(text) ? std::string()
                                                         : "not an IPv4 ADDRESS:PORT: " + text;
            },
            "ADDRESS:PORT"))
        ->option_text("ADDRESS:PORT")
        ->excludes(send)
        ->excludes(status);

    ParsedCommandLine parsed;
    try {
        cli.parse(argc, argv);
        // The command line is kept only when the parse succeeds; parsed.run stays empty otherwise,
        // which tells main to end.
        parsed.run = options;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11 numbers its errors itself; a usage error is exit code 2, as
        // for other command-line tools.
        parsed.exitCode = cli.exit(e, out, err) == 0 ? 0 : 2;
        parsed.out = out.str();
        parsed.err = err.str();
    }
    return parsed;
}

void ApplySwitches(const CommandLine& options, relay::Switches& switches) {
    // Skip is the one switch that starts on: it stays on unless --no-skip was given.
    switches.skip = !options.noSkip;
    switches.save = options.save;
    switches.disp = options.disp;
    switches.view = options.view;
    switches.viewAll = options.viewAll;
}

}  // namespace mirant::app
