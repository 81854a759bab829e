#include "console/headless_console.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "console/ui_wait.h"

namespace mirant::console {
namespace {

void AppendEscaped(std::string& out, std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // Nowhere to report a failing standard error; the lines are lost.
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void WriteLinesToStderr(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        AppendEscaped(text, line);
        text += '\n';
    }
    WriteAll(STDERR_FILENO, text);
}

HeadlessConsole::HeadlessConsole(LineWriter writer, std::size_t maxLines)
    : writer_(std::move(writer)),
      handoff_(
          [this](std::vector<LogLine>& lines) {
              texts_.clear();
              for (auto& line : lines) texts_.push_back(std::move(line.text));
              writer_(texts_);
          },
          maxLines) {}

HeadlessConsole::~HeadlessConsole() { handoff_.FlushLines(/*final=*/true); }

void HeadlessConsole::ServiceLog(std::string_view line) {
    handoff_.PushLine(LogChannel::Service, line);
}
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
    if (sharedCounter) sharedCounter_ = std::to_string(*sharedCounter);
}

}  // namespace mirant::console
