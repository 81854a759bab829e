/*
 * Checks ServiceStatusLine, which builds one status line from two RelayFigures samples and the
 * milliseconds between them. Each rate is the rise in a count over the sample, divided by its
 * seconds and rounded to the nearest whole number. Totals come from the newer sample, "stopped; "
 * is put in front when it is not running, and the line ends with the peer-forward state. Figures
 * builds a running baseline, and each case changes one field of it.
 */
#include "app/service_status.h"

#include <gtest/gtest.h>

namespace mirant::app {
namespace {

// A running sample with peer forward on and nothing rejected, so each case differs from it only in
// the field that it tests.
RelayFigures Figures(std::int64_t received, std::int64_t forwarded, std::int64_t raw,
                     std::int64_t messages) {
    RelayFigures f;
    f.running = true;
    f.received = received;
    f.forwarded = forwarded;
    f.rawReceived = raw;
    f.messages = messages;
    f.peerForwardOn = true;
    return f;
}

TEST(ServiceStatus, TheLineCarriesRatesOverTheSampleAndThePeerForward) {
    RelayFigures stopped = Figures(1800, 600, 0, 0);
    stopped.running = false;
    RelayFigures failing = Figures(1950, 650, 10, 4);
    failing.peerForwardFailing = true;
    failing.rejected = 12;
    RelayFigures off = Figures(1950, 600, 0, 0);
    off.peerForwardOn = false;
    RelayFigures cleared = Figures(15, 650, 0, 0);  // CLEAR zeroed the received count

    struct Case {
        RelayFigures before, now;
        std::int64_t ms;
        std::string line;
    };
    // Worked numbers: (1800-1650)/5 s gives 30/s and (600-550)/5 s gives 10/s. In the cleared case
    // the count fell from 1800 to 15, so 15 is taken as the whole rise: 15/5 gives 3/s. In the
    // failing case the 7502 rate is 10/5 = 2/s, and messages are 4/5 = 0.8, which rounds to 1/s. A
    // sample of 0 ms gives 0/s.
    const Case cases[] = {
        {Figures(1650, 550, 0, 0), Figures(1800, 600, 0, 0), 5000,
         "7500: 30/s, 1800 received, 0 rejected; 7499 out: 10/s; 7502: 0/s; messages: 0/s; peer "
         "forward ok"},
        // Traffic stopped: the rates fall to 0 at once, the total stays.
        {Figures(1800, 600, 0, 0), Figures(1800, 600, 0, 0), 5000,
         "7500: 0/s, 1800 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; peer "
         "forward ok"},
        {Figures(1800, 600, 0, 0), stopped, 5000,
         "stopped; 7500: 0/s, 1800 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; "
         "peer forward ok"},
        {Figures(1800, 600, 0, 0), failing, 5000,
         "7500: 30/s, 1950 received, 12 rejected; 7499 out: 10/s; 7502: 2/s; messages: 1/s; "
         "peer forward failing"},
        {Figures(1800, 600, 0, 0), off, 5000,
         "7500: 30/s, 1950 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; peer "
         "forward off"},
        {Figures(1800, 600, 0, 0), cleared, 5000,
         "7500: 3/s, 15 received, 0 rejected; 7499 out: 10/s; 7502: 0/s; messages: 0/s; peer "
         "forward ok"},
        // Rounded to the nearest; a late tick's longer sample is divided out.
        {Figures(0, 0, 0, 0), Figures(7, 0, 0, 0), 2000,
         "7500: 4/s, 7 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; peer forward "
         "ok"},
        {Figures(0, 0, 0, 0), Figures(300, 0, 0, 0), 10'000,
         "7500: 30/s, 300 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; peer "
         "forward ok"},
        {Figures(0, 0, 0, 0), Figures(300, 0, 0, 0), 0,
         "7500: 0/s, 300 received, 0 rejected; 7499 out: 0/s; 7502: 0/s; messages: 0/s; peer "
         "forward ok"},
    };
    // The whole line is compared, so the order of the parts and their separators are checked too.
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceStatusLine(c.before, c.now, c.ms), c.line);
    }
}

}  // namespace
}  // namespace mirant::app
