// Micro-benchmarks of the skeleton frame codec: the work done per datagram
// on the 7500 and 7499 listener threads.
//
// Inputs are plausible tracker data (skeleton_gen.h) spread over many values
// or records, so that the branch predictor cannot learn one number by heart.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "codec/frame_text.h"
#include "codec/number_format.h"
#include "codec/packet.h"
#include "skeleton_gen.h"

namespace {

using mirant::bench::SkeletonGenerator;
using mirant::bench::Unit;
namespace codec = mirant::codec;

// Rate counters shown inverted: seconds per item rather than items per second.
benchmark::Counter PerItem(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KPacketCrc(benchmark::State& state) {
    SkeletonGenerator generator(7);
    codec::KPacket packet;
    generator.FillPacket(packet, 1, Unit::kMetres);
    for (auto _ : state) {
        // Keep the compiler from hoisting the checksum out of the loop.
        benchmark::DoNotOptimize(&packet);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(codec::KPacketCrc(packet));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(codec::kDataSize));
    state.counters["per_packet"] = PerItem(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_KPacketCrc);

// Arg: 0 metres, 1 millimetres, 2 both mixed at random.
void BM_FormatCoordinate(benchmark::State& state) {
    constexpr std::size_t kValues = 4096;
    const Unit units[] = {Unit::kMetres, Unit::kMillimetres};
    const auto arg = state.range(0);
    const std::vector<float> values =
        mirant::bench::MakeCoordinates(kValues, 11, arg < 2 ? &units[arg] : nullptr);
    char out[codec::kMaxCoordinateText];
    std::size_t chars = 0;
    for (auto _ : state) {
        for (const float value : values) {
            const std::size_t n = codec::FormatCoordinate(value, out);
            benchmark::DoNotOptimize(out);
            chars += n;
        }
    }
    const auto items = state.iterations() * static_cast<std::int64_t>(kValues);
    state.SetItemsProcessed(items);
    state.SetBytesProcessed(static_cast<std::int64_t>(chars));
    state.counters["per_number"] = PerItem(static_cast<double>(items));
    state.SetLabel(arg == 0 ? "metres" : arg == 1 ? "millimetres" : "mixed");
}
BENCHMARK(BM_FormatCoordinate)->Arg(0)->Arg(1)->Arg(2);

// A yardstick, not the frame format: the standard library's shortest exact
// 15-digit conversion of the same mixed values (it rounds ties to even and
// writes exponents differently, which is why the codec has its own).
void BM_ToCharsReference(benchmark::State& state) {
    constexpr std::size_t kValues = 4096;
    const std::vector<float> values = mirant::bench::MakeCoordinates(kValues, 11, nullptr);
    char out[64];
    for (auto _ : state) {
        for (const float value : values) {
            const auto result = std::to_chars(out, out + sizeof out, static_cast<double>(value),
                                              std::chars_format::general, 15);
            benchmark::DoNotOptimize(result.ptr);
        }
    }
    const auto items = state.iterations() * static_cast<std::int64_t>(kValues);
    state.SetItemsProcessed(items);
    state.counters["per_number"] = PerItem(static_cast<double>(items));
}
BENCHMARK(BM_ToCharsReference);

// Arg: packets per datagram, every one carrying a body.
void BM_EncodeFrameText(benchmark::State& state) {
    const int packets = static_cast<int>(state.range(0));
    constexpr std::size_t kRecords = 64;
    SkeletonGenerator generator(23);
    std::vector<codec::UdpPckRec> records(kRecords);
    for (auto& rec : records) generator.FillRecord(rec, packets);

    // The relay keeps one frame string per listener and reuses it, so the
    // capacity is there before the first frame is timed.
    std::string frame;
    frame.reserve(codec::kMaxFrameText);
    std::size_t index = 0;
    std::size_t chars = 0;
    for (auto _ : state) {
        codec::EncodeFrameText(records[index], packets, false, nullptr, frame);
        benchmark::DoNotOptimize(frame.data());
        chars += frame.size();
        index = (index + 1) % kRecords;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(chars));
    state.counters["per_frame"] = PerItem(static_cast<double>(state.iterations()));
    state.counters["frame_bytes"] =
        static_cast<double>(chars) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeFrameText)->Arg(1)->Arg(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
