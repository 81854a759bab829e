// The VortanSvr.ini reader, through LoadServerConfig on a file holding the
// input (the reader takes a file name only).
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/server_config.h"
#include "temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = host::IniFileName(fuzz::TempDir());
    fuzz::WriteFile(file, text);

    relay::PeerAddresses peers;
    std::string problem;
    const std::string caption = host::LoadServerConfig(file, peers, problem);
    FUZZ_CHECK(caption == peers.OtherUdpSvrIp + ":7499");
    for (const std::string* value : {&peers.ContentsSvrIp, &peers.OtherUdpSvrIp, &peers.MsgSvrIp}) {
        // CR, LF and CR LF all end a line, so no value holds either.
        FUZZ_CHECK(value->find_first_of("\r\n") == std::string::npos);
    }
    // Without a section or without an SVRIP key (in any letter case) there
    // is nothing but defaults.
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find('[') == std::string::npos || lower.find("svrip") == std::string::npos) {
        for (const std::string* value :
             {&peers.ContentsSvrIp, &peers.OtherUdpSvrIp, &peers.MsgSvrIp}) {
            FUZZ_CHECK(*value == host::kDefaultSvrIp);
        }
    }
    // An existing file is only read.
    FUZZ_CHECK(fuzz::ReadFile(file) == text);
    return 0;
}
