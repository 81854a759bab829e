#include "codec/capture_floor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirant::codec {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(SpaceFloor, TheSmallerOfBytesAndShareThatAreSet) {
    struct Case {
        SpaceFloor floor;
        std::uint64_t size;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {{kGiB, 5}, 10 * kGiB, 512 * kMiB},  // a small disk: 5 %
        {{kGiB, 5}, 1000 * kGiB, kGiB},      // a large one: 1 GiB
        {{2 * kGiB, 0}, 1000 * kGiB, 2 * kGiB},
        {{0, 10}, 1000 * kGiB, 100 * kGiB},
        {{0, 0}, 1000 * kGiB, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.floor.For(c.size), c.expected) << c.size;
}

// A disk the test fills and empties, a clock it sets, and the lines given.
class FloorTest : public ::testing::Test {
protected:
    void SetUp() override {
        floor.Configure(
            SpaceFloor{kGiB, 0},
            [this](const std::filesystem::path& file, FreeSpace& space) {
                ++looks;
                EXPECT_EQ(file, "/disk/Log.dat");
                space = {available, 100 * kGiB};
                return true;
            },
            [this] { return now; }, [this](const std::string& line) { lines.push_back(line); });
        floor.SetFile("/disk/Log.dat");
    }
    // Admits `count` writes of `bytes`; how many went ahead.
    int Write(int count, std::size_t bytes = 2480) {
        int admitted = 0;
        for (int i = 0; i < count; ++i) admitted += floor.Admit(bytes) ? 1 : 0;
        return admitted;
    }

    CaptureFloor floor{"Log.dat"};
    std::uint64_t available = 50 * kGiB;
    std::int64_t now = 5000;
    int looks = 0;
    std::vector<std::string> lines;
};

TEST_F(FloorTest, ThePlainCaseLooksAtTheDiskRarely) {
    // 100 MB at the rate of a flood, within one millisecond of the clock.
    EXPECT_EQ(Write(40'000), 40'000);
    EXPECT_LE(looks, 3) << "once, then every 64 MiB";
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(floor.TakeLeftOut(), 0u);
    // Another writer may take the disk meanwhile: the clock brings a look too.
    const int before = looks;
    now += CaptureFloor::kCheckEveryMs;
    Write(1);
    EXPECT_EQ(looks, before + 1);
}

TEST_F(FloorTest, PausesBelowTheFloorCountsAndResumesAboveIt) {
    Write(1);
    available = kGiB - 1;  // someone else filled the disk
    now += CaptureFloor::kCheckEveryMs;
    EXPECT_EQ(Write(100), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Capture to Log.dat paused: 1024.0 MiB free on its disk, below the floor of 1.0 GiB");
    const int looksWhilePaused = looks;
    EXPECT_EQ(Write(1000), 0);
    EXPECT_EQ(looks, looksWhilePaused) << "paused, the disk is looked at once a second only";

    // Just above the floor is not yet enough to resume.
    available = kGiB + kMiB;
    now += CaptureFloor::kCheckEveryMs;
    EXPECT_EQ(Write(1), 0);
    EXPECT_EQ(lines.size(), 1u);

    available = 2 * kGiB;
    now += CaptureFloor::kCheckEveryMs;
    EXPECT_EQ(Write(3), 3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Capture to Log.dat resumed: 2.0 GiB free on its disk");
    EXPECT_EQ(floor.TakeLeftOut(), 1101u);
    EXPECT_EQ(floor.TakeLeftOut(), 0u);
}

TEST_F(FloorTest, AFastWriterIsStoppedNearTheFloorWithinTheSecond) {
    // 100 MiB above the floor, and the writer alone fills it: without a look
    // by the clock, the bytes written bring the looks.
    available = kGiB + 100 * kMiB;
    std::uint64_t written = 0;
    int admitted = 0;
    for (int i = 0; i < 100'000; ++i) {
        if (!floor.Admit(13'000)) break;
        ++admitted;
        written += 13'000;
        available -= 13'000;
    }
    EXPECT_LT(admitted, 100'000) << "never paused";
    EXPECT_LE(available + CaptureFloor::kLeastBytesBetweenChecks, kGiB + 2 * kMiB)
        << "stopped within about a look's bytes of the floor";
    EXPECT_GE(available + 13'000, kGiB) << "not below the floor";
    EXPECT_LT(looks, 40);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(FloorTest, NoFileOrNoFloorHoldsNothingBack) {
    available = 0;
    floor.SetFile({});
    EXPECT_EQ(Write(10), 10);
    CaptureFloor off{"log.txt"};
    off.Configure(
        SpaceFloor{0, 0},
        [](const std::filesystem::path&, FreeSpace& space) {
            space = {0, kGiB};
            return true;
        },
        [] { return 0; }, {});
    off.SetFile("/disk/log.txt");
    EXPECT_TRUE(off.Admit(100));
    EXPECT_EQ(looks, 0);
}

TEST(StatFreeSpace, TellsTheDiskOfAFileNotThereYet) {
    FreeSpace space;
    ASSERT_TRUE(StatFreeSpace(std::filesystem::temp_directory_path() / "no-such-file", space));
    EXPECT_GT(space.size, 0u);
    EXPECT_LE(space.available, space.size);
    EXPECT_FALSE(StatFreeSpace("/no-such-folder/Log.dat", space));
}

}  // namespace
}  // namespace mirant::codec
