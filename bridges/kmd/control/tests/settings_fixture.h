#pragma once
// Utility packets of any input and output length, as a settings utility
// sends them through D3DKMTEscape, with the answer decoded.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "profdb.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"

struct SettingsAnswer {
    ULONG result;     // the packet's result word without bit 30
    ULONG outputSize; // as the handler left it
    std::vector<ULONG> output;
};

// Result words of the statuses these handlers answer.
constexpr ULONG kAnswerSuccess = 1, kAnswerInvalid = 0, kAnswerTooSmall = 8;

// One request of a table of cases and the answer it gets.
constexpr ULONG kOutputSizeKept = 0xFFFFFFFF;
struct PacketCase {
    const char *name;
    std::vector<ULONG> input;
    ULONG inputBytes; // 0: the words' size
    ULONG outputBytes;
    ULONG result;
    ULONG outputSize; // kOutputSizeKept: left as the caller gave it
    std::vector<ULONG> output;
};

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

    // Sends the case's request to the function and checks the result, the
    // output size, the words answered and that nothing past them is written.
    void ExpectAnswer(ULONG function, const PacketCase &c) const
    {
        const ULONG inputBytes = c.inputBytes ? c.inputBytes : static_cast<ULONG>(c.input.size() * 4);
        const SettingsAnswer answer = Send(function, c.input, inputBytes, c.outputBytes);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.outputSize, c.outputSize == kOutputSizeKept ? c.outputBytes : c.outputSize);
        for (size_t i = 0; i < answer.output.size(); i++)
            EXPECT_EQ(answer.output[i], i < c.output.size() ? c.output[i] : 0xEEEEEEEE) << "word " << i;
    }

    std::string DriverKey() const { return simdxgk::DriverKeyPath(index_); }
    void SeedOption(const std::string &name, ULONG value) const { SeedDriverDword(index_, name, value); }
    // The option's value under the adapter's driver key; false when missing.
    bool Option(const std::string &name, ULONG *value) const
    {
        return sim::reg::ReadDword(DriverKey(), name, value);
    }
    void DeleteOption(const std::string &name) const { sim::reg::DeleteValue(DriverKey(), name); }

    // The profile database of the description, enciphered with the
    // project's key, in the system directory, and the key option under the
    // adapter's driver key, as the user-mode drivers find them.
    void InstallProfileDatabase(const std::string &description)
    {
        std::filesystem::create_directories(sim::sandbox::HostPath("c:\\windows\\system32"));
        std::string error;
        ASSERT_TRUE(profdb::ReadKeyFile(QX_PROJECT_KEY_FILE, &key_, &error)) << error;
        sim::reg::SeedString(DriverKey(), "QxGSZ_AppProfileKey", profdb::KeyText(key_));
        profdb::Database db;
        ASSERT_TRUE(profdb::ParseDescription(description, &db, &error)) << error;
        PutSystemFile("QxApp.cfg", profdb::BuildDatabaseFile(db, key_));
    }
    static std::string SystemFile(const char *name)
    {
        return sim::sandbox::HostPath(std::string("c:\\windows\\system32\\") + name);
    }
    static void PutSystemFile(const char *name, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(SystemFile(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    profdb::Key key_{};
};
