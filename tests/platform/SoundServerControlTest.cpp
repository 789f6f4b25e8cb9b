// Null sinks and the default output, changed in a real sound server (scripts/pulse-test-server
// or scripts/pipewire-test-server), and seen through the wave devices as the program sees them.
#include "SoundServerControl.h"

#include "SoundServerTest.h"
#include "WaveTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vantrel {
namespace {

constexpr const char* TestCard = "test_card"; // the test server's default output

TEST(SoundServerControlArguments, QuoteTheDescriptionAsBothServersReadIt) {
    EXPECT_EQ(NullSinkArguments("vantrel_cable", "Vantrel Cable"),
              "sink_name=vantrel_cable sink_properties='device.description=\"Vantrel Cable\"'");
    for (const auto& [name, description] :
         {std::pair{"two words", "Fine"}, std::pair{"", "Fine"}, std::pair{"fine", "It's"},
          std::pair{"fine", "A \"B\""}, std::pair{"fine", "back\\slash"}}) {
        SCOPED_TRACE(name + std::string(" / ") + description);
        EXPECT_THROW(NullSinkArguments(name, description), EMMSoundServerError);
    }
}

class SoundServerControlOnServer : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_SOUND_SERVER(); }
    void TearDown() override {
        if (module_ != 0)
            test::commandOutput("pactl unload-module " + std::to_string(module_));
        test::commandOutput(std::string("pactl set-default-sink ") + TestCard);
    }

    std::uint32_t module_ = 0;
};

TEST_F(SoundServerControlOnServer, ANullSinkIsListedWithItsDescriptionAndMonitor) {
    SoundServerControl server;
    EXPECT_FALSE(server.HasSink("vantrel_test_made"));
    module_ = server.LoadNullSink("vantrel_test_made", "Made In Test");
    EXPECT_TRUE(server.HasSink("vantrel_test_made"));
    EXPECT_NE(test::findDevice(waveOutFunctions(), "Made In Test"), InvalidId);
    EXPECT_NE(test::findDevice(waveInFunctions(), "Monitor of Made In Test"), InvalidId);
}

TEST_F(SoundServerControlOnServer, TheDefaultOutputChangesAndComesBack) {
    SoundServerControl server;
    ASSERT_EQ(server.DefaultSink(), TestCard);
    server.SetDefaultSink("test_cable");
    // A PipeWire session applies a new default a moment after it has answered.
    const auto changedTo = [&server](const std::string& sink) {
        for (int attempt = 0; attempt < 100 && server.DefaultSink() != sink; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return server.DefaultSink() == sink;
    };
    EXPECT_TRUE(changedTo("test_cable"));
    waveOutFunctions().getNumDevs(); // the layer reads the server's devices afresh
    WaveDeviceCaps caps;
    ASSERT_EQ(waveOutFunctions().getDevCaps(MapperId, caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.productName, "Default Device (Test Cable)");
    server.SetDefaultSink(TestCard);
    EXPECT_TRUE(changedTo(TestCard));
}

} // namespace
} // namespace vantrel
