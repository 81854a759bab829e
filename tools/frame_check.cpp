/*
 * Checks that a text frame is well formed: bodies separated by "^", each of
 * codec::kJointsPerPacket joints separated by "/", each joint a tag, three coordinates and a state
 * separated by ",". Reader walks the text once, left to right; ReadBody, ReadJoint, ReadCoordinate
 * and ReadState each consume their part after calling Locate. So the first failure stores its byte
 * offset, its body, joint and field, what was expected and an excerpt of what was found in the
 * FrameCheck. Every caller stops as soon as a read returns false. LooksLikeFrame is a cheaper test
 * on a datagram's bytes.
 */
#include "frame_check.h"

#include <charconv>
#include <system_error>

#include "codec/number_format.h"

namespace mirant::tools {
namespace {

// Indexed by the field numbers given to Locate: 0 the tag, 1 to 3 the coordinates, 4 the state.
constexpr const char* kFieldNames[] = {"tag", "x", "y", "z", "state"};

bool IsSeparator(char c) { return c == ',' || c == '/' || c == '^'; }

// Reads the frame left to right; the first failure records where and why.
class Reader {
public:
    Reader(std::string_view text, FrameCheck& result) : text_(text), result_(result) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    // Callers check AtEnd first.
    char Peek() const { return text_[pos_]; }
    std::size_t Pos() const { return pos_; }
    void Skip() { ++pos_; }

    void Locate(int body, int joint, int field) {
        body_ = body;
        joint_ = joint;
        field_ = field;
    }

    bool Fail(std::string expected) { return FailAt(pos_, std::move(expected)); }

    // Bodies are shown 1-based, joints 0-based, and a field only with a joint: body 0, joint 3,
    // field 2 reads "body 1, joint 3, y".
    bool FailAt(std::size_t position, std::string expected) {
        result_.ok = false;
        result_.position = position;
        result_.expected = std::move(expected);
        result_.where = "body " + std::to_string(body_ + 1);
        if (joint_ >= 0) {
            result_.where += ", joint " + std::to_string(joint_);
            if (field_ >= 0) result_.where += std::string(", ") + kFieldNames[field_];
        }
        result_.found = Found(position);
        return false;
    }

    bool Expect(char c, const char* expected) {
        if (!AtEnd() && Peek() == c) {
            Skip();
            return true;
        }
        return Fail(expected);
    }

    // The characters up to the next separator or the end.
    std::string_view Token() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !IsSeparator(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

private:
    // Shows at most 16 bytes from the position, each unprintable byte as \x and two hex digits (a
    // tab as \x09), with "..." when more follows.
    std::string Found(std::size_t position) const {
        if (position >= text_.size()) return "the end of the frame";
        std::string shown = "\"";
        const std::size_t end = std::min(text_.size(), position + 16);
        for (std::size_t i = position; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c >= 0x20 && c < 0x7F) {
                shown += static_cast<char>(c);
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                shown += "\\x";
                shown += kHex[c >> 4];
                shown += kHex[c & 15];
            }
        }
        if (end < text_.size()) shown += "...";
        return shown + "\"";
    }

    std::string_view text_;
    FrameCheck& result_;
    std::size_t pos_ = 0;
    int body_ = 0;
    int joint_ = -1;
    int field_ = -1;
};

// A coordinate is well formed when the encoder, given the float the text
// stands for, writes exactly that text: this one test covers the digit
// count, rounding, the fixed and scientific forms, signs and NAN/INF.
bool ReadCoordinate(Reader& in, float& value) {
    const std::size_t start = in.Pos();
    const std::string_view token = in.Token();
    // An empty token, as in ",,", fails at its own position.
    if (token.empty()) return in.FailAt(start, "a number");
    const char* first = token.data();
    const char* last = first + token.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end == first) {
        return in.FailAt(start, "a number (digits, \".\", \"E\", \"-\", NAN, INF or -INF)");
    }
    if (end != last) {
        // Points at the first unparsed byte, not the token's start.
        return in.FailAt(start + static_cast<std::size_t>(end - first), "\",\" after the number");
    }
    const std::string canonical = codec::FormatCoordinate(value);
    // A token that parses but is not the exact text FormatCoordinate gives for that value fails,
    // with that text shown as expected.
    if (canonical != token) {
        return in.FailAt(start, "the number as the encoder writes it, \"" + canonical + "\"");
    }
    return true;
}

bool ReadState(Reader& in, int& state) {
    const std::size_t start = in.Pos();
    const std::string_view token = in.Token();
    const char* first = token.data();
    const char* last = first + token.size();
    const auto [end, error] = std::from_chars(first, last, state);
    // from_chars accepts a leading '-', so requiring a digit first rejects signs; "0" passes,
    // while "007" and "256" fail.
    const bool digitFirst = !token.empty() && token.front() >= '0' && token.front() <= '9';
    const auto digits = static_cast<std::size_t>(end - first);
    if (!digitFirst || error != std::errc{} || state > 255 ||
        (digits > 1 && token.front() == '0')) {
        return in.FailAt(start, "a state, 0 to 255 without leading zeros");
    }
    if (end != last) {
        // For "12x" the failure points at the 'x'.
        return in.FailAt(start + digits, "\"/\", \"^\" or the end of the frame after the state");
    }
    return true;
}

bool ReadJoint(Reader& in, int body, int joint, unsigned char& tag, JointValues& values) {
    in.Locate(body, joint, 0);
    if (in.AtEnd()) return in.Fail("a tag character");
    const auto c = static_cast<unsigned char>(in.Peek());
    // Joint 0 sets the body's tag, which must be '0' or above; every later joint must repeat it.
    if (joint == 0) {
        if (c < '0') return in.Fail("a tag character (\"0\" or above)");
        tag = c;
    } else if (c != tag) {
        return in.Fail(std::string("the body's tag \"") + static_cast<char>(tag) + "\"");
    }
    in.Skip();
    if (!in.Expect(',', "\",\" after the tag")) return false;
    // Maps fields 1 to 3 onto x, y and z.
    float* coordinates[] = {&values.x, &values.y, &values.z};
    for (int field = 1; field <= 3; ++field) {
        in.Locate(body, joint, field);
        if (!ReadCoordinate(in, *coordinates[field - 1])) return false;
        if (!in.Expect(',', field < 3 ? "\",\" and the next coordinate" : "\",\" and the state")) {
            return false;
        }
    }
    // The state is last; what follows it is checked by the caller.
    in.Locate(body, joint, 4);
    return ReadState(in, values.state);
}

bool ReadBody(Reader& in, int body, FrameBody& out) {
    for (int joint = 0; joint < codec::kJointsPerPacket; ++joint) {
        if (joint > 0) {
            // Field -1 names the joint without a field in the message.
            in.Locate(body, joint, -1);
            if (in.AtEnd() || in.Peek() != '/') {
                return in.Fail("\"/\" and joint " + std::to_string(joint) + " (a body has " +
                               std::to_string(codec::kJointsPerPacket) + " joints)");
            }
            in.Skip();
        }
        if (!ReadJoint(in, body, joint, out.tag, out.joints[static_cast<std::size_t>(joint)])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string FrameCheck::Describe() const {
    if (ok) return "well formed";
    return "at byte " + std::to_string(position) + " (" + where + "): expected " + expected +
           ", found " + found;
}

FrameCheck CheckFrame(std::string_view frame) {
    FrameCheck result;
    Reader in(frame, result);
    while (!in.AtEnd()) {
        // The count of bodies read whole is also the index of the next body.
        const int body = result.bodies;
        // Reached only when more text follows the last allowed body.
        if (body == codec::kMaxPackets) {
            in.Locate(body, -1, -1);
            in.Fail("the end of the frame (a frame holds at most 8 bodies)");
            return result;
        }
        if (!ReadBody(in, body, result.body[static_cast<std::size_t>(body)])) return result;
        result.bodies = body + 1;
        // Ending right after a body is well formed.
        if (in.AtEnd()) break;
        in.Locate(body, codec::kJointsPerPacket - 1, -1);
        if (in.Peek() != '^') {
            in.Fail("\"^\" or the end of the frame after joint 22");
            return result;
        }
        in.Skip();
        // A "^" at the very end ends the loop without an error; the result records it.
        if (in.AtEnd()) result.trailingCaret = true;
    }
    return result;
}

bool LooksLikeFrame(std::string_view datagram) {
    // Empty passes, as CheckFrame reads an empty frame as zero bodies.
    if (datagram.empty()) return true;
    // A frame opens with a one-character tag and a comma; any byte below 0x20, CR and LF included,
    // rules it out.
    if (datagram.size() < 2 || datagram[1] != ',') return false;
    for (const char c : datagram) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace mirant::tools
