/*
 * Implements the headless console. Log calls on every channel are queued in a UiHandoff. Its drain
 * callback runs on the UI thread, adds each line's syslog-level prefix when priorities are on, and
 * hands the batch to the LineWriter. Display values also pass through the handoff, while form
 * state (status, buttons, menu, addresses, counter) is only stored so it can be read back. The
 * destructor's final flush writes whatever is still queued.
 */
#include "console/headless_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "console/log_priority.h"
#include "console/stream_writer.h"
#include "console/ui_wait.h"
#include "sys/file_io.h"

namespace mirant::console {

void WriteLinesToStderr(const std::vector<std::string>& lines) {
    std::string text;
    // The batch is joined into one buffer, so a single WriteAll call writes all of it.
    for (const auto& line : lines) AppendLogLine(text, line);
    // Nowhere to report a failing standard error; the lines are lost.
    sys::WriteAll(STDERR_FILENO, text);
}

bool StderrIsJournal() {
    // Checked before any thread of ours reads the environment, and once:
    // standard error does not change under the program.
    static const bool journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    return journal;
}

LineWriter StderrLineWriter(bool priorities) {
    // StreamWriter gets the Warning prefix "<4>" for its own dropped-line count only when
    // priorities are on; otherwise the prefix is empty.
    auto writer = std::make_shared<StreamWriter>(
        STDERR_FILENO, StreamWriter::kDefaultBacklog, StreamWriter::kDefaultFinalGrace,
        priorities ? std::string(PriorityPrefix(LogPriority::Warning)) : std::string());
    // The lambda holds the shared_ptr, so the StreamWriter lives as long as any copy of the
    // LineWriter does.
    return [writer](const std::vector<std::string>& lines) { writer->Write(lines); };
}

HeadlessConsole::HeadlessConsole(LineWriter writer, std::size_t maxLines, bool priorities)
    : writer_(std::move(writer)),
      priorities_(priorities),
      handoff_(
          [this](std::vector<LogLine>& lines) {
              // texts_ is reused, so clearing it keeps its capacity from one drain to the next.
              texts_.clear();
              for (auto& line : lines) {
                  // The prefix is added only at drain time. For example, an Error line "▶ CRC 오류"
                  // goes out as "<3>▶ CRC 오류".
                  if (priorities_) line.text.insert(0, PriorityPrefix(line.priority));
                  texts_.push_back(std::move(line.text));
              }
              writer_(texts_);
          },
          maxLines) {}

// The final drain writes any pending repeat counts or accounts for them among the dropped lines.
HeadlessConsole::~HeadlessConsole() { handoff_.FlushLines(/*final=*/true); }

void HeadlessConsole::ServiceLog(std::string_view line) {
    handoff_.PushLine(LogChannel::Service, line);
}
void HeadlessConsole::RejectLog(std::string_view line) { handoff_.PushRejected(line); }
void HeadlessConsole::MessageLog(std::string_view line) {
    handoff_.PushLine(LogChannel::Message, line);
}
void HeadlessConsole::HapticLog(std::string_view line) {
    handoff_.PushLine(LogChannel::Haptic, line);
}

void HeadlessConsole::Show(relay::Display display, std::int64_t value) {
    handoff_.Show(display, value);
}

std::int64_t HeadlessConsole::DisplayValue(relay::Display display) const {
    return handoff_.DisplayValue(display);
}

// Nothing draws them headless; the ingress only calls these while Disp or
// View is on.
void HeadlessConsole::PacketGrid(int, const codec::TCrcArr&, const codec::UdpPckRec&) {}
void HeadlessConsole::SkeletonPreview(int, const codec::UdpPckRec&) {}

void HeadlessConsole::StatusText(std::string_view text) { status_ = text; }

void HeadlessConsole::SetButtons(bool startEnabled, bool stopEnabled) {
    startEnabled_ = startEnabled;
    stopEnabled_ = stopEnabled;
}

void HeadlessConsole::SetMenuEnabled(bool enabled) { menuEnabled_ = enabled; }

void HeadlessConsole::Delay(int milliseconds) { ServeEventsFor(milliseconds); }

void HeadlessConsole::StatusTick(std::optional<std::int32_t> sharedCounter) {
    // With no mapped counter (nullopt), the previous text stays as it was.
    if (sharedCounter) sharedCounter_ = std::to_string(*sharedCounter);
}

}  // namespace mirant::console
