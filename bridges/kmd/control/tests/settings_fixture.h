#pragma once
// Utility packets of any input and output length, as a settings utility
// sends them through D3DKMTEscape, with the answer decoded.
#include <cstring>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "sim/registry_hive.h"

struct SettingsAnswer {
    ULONG result;     // the packet's result word without bit 30
    ULONG outputSize; // as the handler left it
    std::vector<ULONG> output;
};

// Result words of the statuses these handlers answer.
constexpr ULONG kAnswerSuccess = 1, kAnswerInvalid = 0, kAnswerTooSmall = 8;

class SettingsTest : public ControlTest
{
  protected:
    // Input of inputBytes (the words, zero-padded or cut), output of
    // outputBytes pre-filled with 0xEE bytes.
    SettingsAnswer Send(ULONG function, const std::vector<ULONG> &words, ULONG inputBytes,
                        ULONG outputBytes) const
    {
        std::vector<UCHAR> input(inputBytes ? inputBytes : 1, 0);
        std::memcpy(input.data(), words.data(), std::min<size_t>(inputBytes, words.size() * 4));
        std::vector<ULONG> output(outputBytes / 4 + 1, 0xEEEEEEEE);
        QxgmUtilPacket packet;
        EXPECT_EQ(SendUtilityPacket(adapter_, &packet, function, input.data(), inputBytes, output.data(), outputBytes),
                  STATUS_SUCCESS);
        EXPECT_NE(packet.FunctionCode & QXGM_UTIL_RESULT_BIT, 0u);
        output.resize(outputBytes / 4);
        return {packet.FunctionCode & ~QXGM_UTIL_RESULT_BIT, packet.OutputSize, output};
    }
    SettingsAnswer Send(ULONG function, const std::vector<ULONG> &words, ULONG outputBytes) const
    {
        return Send(function, words, static_cast<ULONG>(words.size() * 4), outputBytes);
    }

    std::string DriverKey() const { return simdxgk::DriverKeyPath(index_); }
    void SeedOption(const std::string &name, ULONG value) const { SeedDriverDword(index_, name, value); }
    // The option's value under the adapter's driver key; false when missing.
    bool Option(const std::string &name, ULONG *value) const
    {
        return sim::reg::ReadDword(DriverKey(), name, value);
    }
    void DeleteOption(const std::string &name) const { sim::reg::DeleteValue(DriverKey(), name); }
};
