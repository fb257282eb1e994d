// Output and monitor names: connector numbering, the kinds' texts, EDID and
// monitor-record names, the no-EDID texts and the text describing a
// display's outputs (the driver's answers given by the test's responder).
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/control_records.h"
#include "display_names.h"
#include "escape_channel.h"
#include "sim/d3dkmt_sim.h"
#include "sim/desktop_sim.h"
#include "sim/registry_hive.h"
#include "sim/win32_sim.h"
#include "system.h"
#include "toolkit_board.h"

namespace
{

// A file shorter than 256 bytes is padded with zeros and a longer one is cut, so callers can index
// a base block and one extension freely. A file that cannot be opened gives 256 zeros rather than
// a failure here; the test that uses it then fails on the name it expects.
std::vector<uint8_t> ReadEdid(const char *name)
{
    std::ifstream file(std::string(QX_DISPLAY_TEST_DATA) + "/" + name, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bytes.resize(256);
    return bytes;
}

// An EDID block with the given name descriptors (up to four, 13 bytes each).
std::vector<uint8_t> EdidNamed(const std::vector<std::string> &names)
{
    // Starting from the CRT's block keeps its manufacturer SIM and product 0x1701, so a block made
    // here still leads to the SIM1701 monitor records.
    std::vector<uint8_t> edid = ReadEdid("analogue_crt.bin");
    for (size_t i = 0; i < 4; i++) {
        // The four 18-byte descriptors start at 54, 72, 90 and 108 and end before byte 126, so the
        // last two bytes of the base block stay as they were in the file.
        uint8_t *d = edid.data() + 54 + 18 * i;
        std::memset(d, 0, 18);
        d[3] = 0x10; // a dummy descriptor
        if (i < names.size()) {
            // 0xFC is the EDID tag of a monitor name, whose text takes the 13 bytes from offset 5.
            // Shorter names are padded with spaces and longer ones are cut, so a name fills its
            // field without a terminator.
            d[3] = 0xFC;
            std::memset(d + 5, ' ', 13);
            std::memcpy(d + 5, names[i].data(), names[i].size() < 13 ? names[i].size() : 13);
        }
    }
    return edid;
}

// Packs words in the machine's byte order, four bytes each, as the body of a driver answer: two
// words make eight bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) {
        std::memcpy(bytes.data() + i, &w, 4);
        i += 4;
    }
    return bytes;
}

// The prefix travels in the output buffer itself: it is written there first and the formatter
// rewrites the text in place. The size is the capacity handed to the formatter, so a small one
// tests cutting, and a cut name must still be reported as success.
std::string Formatted(const char *prefix, const std::vector<uint8_t> &edid, uint32_t flags, size_t size = 128)
{
    std::vector<char> text(size, 0);
    std::snprintf(text.data(), size, "%s", prefix);
    EXPECT_TRUE(FormatMonitorName(text.data(), size, edid.data(), flags));
    return text.data();
}

// A null description creates the instance key without a DeviceDesc value, which is how a record to
// be passed over is made. A failed ASSERT leaves only this helper, not the calling test.
void WriteMonitorRecord(const char *key, const char *instance, const char *description)
{
    HKEY record = nullptr;
    const std::string path = std::string(key) + "\\" + instance;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &record,
                              nullptr),
              ERROR_SUCCESS);
    // The stored length counts the terminating null, so a description of 127 characters takes 128
    // bytes.
    if (description)
        RegSetValueExA(record, "DeviceDesc", 0, REG_SZ, reinterpret_cast<const BYTE *>(description),
                       DWORD(std::strlen(description) + 1));
    RegCloseKey(record);
}

class Names : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Clean();
        // Replaced kind texts outlast the test that set them, so they are put back both before and
        // after each test.
        ResetOutputKindNames();
    }
    void TearDown() override
    {
        ResetOutputKindNames();
        Clean();
    }
    // Also called inside tests to begin a row with an empty registry. It leaves the kind texts
    // alone.
    static void Clean()
    {
        simwin32::Reset();
        sim::reg::Reset();
    }
};

TEST_F(Names, ConnectorNamesAsRows)
{
    // With numbering set, the number is the connector's place among the connected ones of its
    // kind; without it, the connector's own index. Clearing number drops it altogether. DVI4
    // beside DVI3 is therefore "DVI 2" when counted and "DVI 4" by index.
    struct Row {
        uint32_t output, connected;
        bool numbering, number;
        const char *name;
    };
    // A connector missing from the connected mask shows its own bit in hexadecimal instead of a
    // number, whichever numbering is asked for: HDMI1 with only the CRT connected gives 0x800.
    const Row rows[] = {
        {QX_OUT_HDMI1, QX_OUT_CRT, true, true, "HDMI (0x800)"}, // not connected
        {QX_OUT_HDMI1, QX_OUT_CRT | QX_OUT_HDMI1, true, true, "HDMI"}, // the only HDMI connector
        {QX_OUT_HDMI1, QX_OUT_HDMI1 | QX_OUT_HDMI3, true, true, "HDMI 1"},
        {QX_OUT_HDMI3, QX_OUT_HDMI1 | QX_OUT_HDMI3, true, true, "HDMI 2"}, // counted
        {QX_OUT_HDMI3, QX_OUT_HDMI1 | QX_OUT_HDMI3, false, true, "HDMI 3"}, // by its index
        {QX_OUT_HDMI3, QX_OUT_HDMI1 | QX_OUT_HDMI3, true, false, "HDMI"},   // no number
        {QX_OUT_HDMI1, QX_OUT_HDMI1 | QX_OUT_DVI1, true, true, "HDMI"},    // other kinds do not count
        {QX_OUT_DVI2, QX_OUT_DVI1 | QX_OUT_DVI2, true, true, "DVI 2"},
        {QX_OUT_DVI4, QX_OUT_DVI3 | QX_OUT_DVI4, true, true, "DVI 2"},
        {QX_OUT_DVI4, QX_OUT_DVI3 | QX_OUT_DVI4, false, true, "DVI 4"},
        {QX_OUT_DP4, QX_OUT_DP1 | QX_OUT_DP4, true, true, "DisplayPort 2"},
        {QX_OUT_DP2, QX_OUT_DP2, true, true, "DisplayPort"},
        {QX_OUT_DP3, QX_OUT_DP1, false, true, "DisplayPort (0x400000)"},
    };
    for (const Row &r : rows) {
        // Both entry points must give the same text for a connector bit.
        EXPECT_STREQ(FormatConnectorName(r.output, r.connected, r.numbering, r.number), r.name) << r.name;
        EXPECT_STREQ(GetOutputName(r.output, r.connected, r.numbering, r.number), r.name) << r.name;
    }
    // A bit of no connector kind loses its value.
    EXPECT_STREQ(FormatConnectorName(QX_OUT_CRT, QX_OUT_CRT, true, true), " (0x0)");
}

TEST_F(Names, OutputNamesOfTheOtherOutputs)
{
    // These outputs have fixed texts and ignore the connected mask: LCD is not in the mask 0x1 and
    // still reads "LCD". What has no text of its own, including a combination of two bits such as
    // 0x801 and zero, is printed as Unknown with the whole value.
    const struct {
        uint32_t output;
        const char *name;
    } rows[] = {
        {QX_OUT_CRT, "CRT"},   {QX_OUT_CRT2, "CRT 2"},          {QX_OUT_LCD, "LCD"},
        {QX_OUT_LCD2, "LCD 2"}, {QX_OUT_TV, "TV"},              {QX_OUT_HDTV, "HDTV"},
        {QX_OUT_TV2, "Unknown(0x4000)"}, {0x8, "Unknown(0x8)"}, {0x1000000, "Unknown(0x1000000)"},
        {QX_OUT_CRT | QX_OUT_HDMI1, "Unknown(0x801)"}, {0, "Unknown(0x0)"},
    };
    // The connected mask is kept non-zero because a zero makes the name code ask the driver, which
    // this fixture does not start.
    for (const auto &r : rows)
        EXPECT_STREQ(GetOutputName(r.output, 0x1, true, true), r.name) << r.name;
}

TEST_F(Names, KindTextsReplaced)
{
    // The first argument is the slot of the text: 0 generic, 1 non-DDC, 2 CRT, 3 LCD, 4 TV, 5 DVI,
    // 6 HDMI and 7 DisplayPort. The second text of a slot belongs to the second output there, such
    // as CRT 2 or HDTV.
    EXPECT_TRUE(SetOutputKindNames(6, "HDMI-Anschluss", nullptr));
    EXPECT_STREQ(GetOutputName(QX_OUT_HDMI2, QX_OUT_HDMI1 | QX_OUT_HDMI2, false, true), "HDMI-Anschluss 2");
    EXPECT_TRUE(SetOutputKindNames(2, "Moniteur", "Moniteur 2"));
    EXPECT_STREQ(GetOutputName(QX_OUT_CRT, 1, true, true), "Moniteur");
    EXPECT_STREQ(GetOutputName(QX_OUT_CRT2, 1, true, true), "Moniteur 2");
    // A null second text keeps the second text.
    EXPECT_TRUE(SetOutputKindNames(4, "Tele", nullptr));
    EXPECT_STREQ(GetOutputName(QX_OUT_TV, 1, true, true), "Tele");
    EXPECT_STREQ(GetOutputName(QX_OUT_HDTV, 1, true, true), "HDTV");
    EXPECT_TRUE(SetOutputKindNames(3, "Panel", "Panel B"));
    EXPECT_STREQ(GetOutputName(QX_OUT_LCD2, 1, true, true), "Panel B");
    EXPECT_TRUE(SetOutputKindNames(5, "Digital", nullptr));
    EXPECT_TRUE(SetOutputKindNames(7, "DP", nullptr));
    EXPECT_STREQ(GetOutputName(QX_OUT_DVI1, QX_OUT_DVI1, true, true), "Digital");
    EXPECT_STREQ(GetOutputName(QX_OUT_DP1, QX_OUT_DP1, true, true), "DP");
    // Slots run from 0 to 7, so the indexes on either side of that range are refused.
    EXPECT_FALSE(SetOutputKindNames(8, "x", "y"));
    EXPECT_FALSE(SetOutputKindNames(-1, "x", "y"));
    // Texts are kept to 127 characters and never read as formats.
    const std::string longText(300, 'k');
    EXPECT_TRUE(SetOutputKindNames(6, longText.c_str(), nullptr));
    // As the only HDMI connector it gets no number, so the result is just the 127 characters that
    // were kept of the 300.
    EXPECT_EQ(std::string(GetOutputName(QX_OUT_HDMI1, QX_OUT_HDMI1, true, true)), std::string(127, 'k'));
    // If the text were used as a format, %s and %n would read or write through arguments that do
    // not exist; it has to come out unchanged.
    EXPECT_TRUE(SetOutputKindNames(6, "%s%n%x", nullptr));
    EXPECT_STREQ(GetOutputName(QX_OUT_HDMI1, QX_OUT_CRT, true, true), "%s%n%x (0x800)");
    // A numbered name still fits its buffer with the longest text.
    EXPECT_TRUE(SetOutputKindNames(6, longText.c_str(), nullptr));
    // The 127 kept characters, a space and one digit make 129, so the name buffer has to be larger
    // than the text slot.
    EXPECT_EQ(std::strlen(GetOutputName(QX_OUT_HDMI2, QX_OUT_HDMI1 | QX_OUT_HDMI2, true, true)), 129u);
}

// An output already of the wanted kind is kept, even when it is not the first one: DVI3 stays
// DVI3. Otherwise the first output of that kind is taken, so HDMI1 asked for as DVI becomes DVI1.
// The codes 3 and 0 leave DVI1 unchanged.
TEST_F(Names, OutputOfAKind)
{
    const struct {
        uint32_t output, kind, selected;
    } rows[] = {
        {QX_OUT_TV2, QX_KIND_TV, QX_OUT_TV2},     {QX_OUT_CRT, QX_KIND_TV, QX_OUT_TV},
        {QX_OUT_CRT2, QX_KIND_CRT, QX_OUT_CRT2},  {QX_OUT_LCD, QX_KIND_CRT, QX_OUT_CRT},
        {QX_OUT_DVI3, QX_KIND_DVI, QX_OUT_DVI3},  {QX_OUT_HDMI1, QX_KIND_DVI, QX_OUT_DVI1},
        {QX_OUT_HDMI4, QX_KIND_HDMI, QX_OUT_HDMI4}, {QX_OUT_DP1, QX_KIND_HDMI, QX_OUT_HDMI1},
        {QX_OUT_DP2, QX_KIND_DP, QX_OUT_DP2},     {QX_OUT_CRT, QX_KIND_DP, QX_OUT_DP1},
        {QX_OUT_TV, QX_KIND_HDTV, QX_OUT_HDTV},   {QX_OUT_LCD2, QX_KIND_PANEL, QX_OUT_LCD2},
        {QX_OUT_TV, QX_KIND_PANEL, QX_OUT_LCD},   {QX_OUT_DVI1, 3, QX_OUT_DVI1},
        {QX_OUT_DVI1, 0, QX_OUT_DVI1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(SelectOutputOfKind(r.output, r.kind), r.selected) << std::hex << r.output << " " << r.kind;
}

// The flags add parts to the name: 0x1 the prefix, 0x2 the manufacturer, 0x10 the descriptor's
// name in place of the product code, and 0x100 the serial number as eight hexadecimal digits.
TEST_F(Names, MonitorNamesFromTheEdid)
{
    const std::vector<uint8_t> crt = ReadEdid("analogue_crt.bin");
    // SIM, product 0x1701, serial 0x00001001, name descriptor "SIM CRT 17".
    EXPECT_EQ(Formatted("DVI", crt, 0x11), "DVI: SIM CRT 17");
    EXPECT_EQ(Formatted("", crt, 0x10), "SIM CRT 17");
    // Without 0x1 the prefix in the buffer is overwritten, not kept.
    EXPECT_EQ(Formatted("DVI", crt, 0x10), "SIM CRT 17");
    EXPECT_EQ(Formatted("", crt, 0x0), "1701");
    // The separators depend on what follows: a product code comes straight after the colon or the
    // manufacturer, as in "CRT:1701" and "SIM1701", while a descriptor name gets a space, as in
    // "DVI: SIM CRT 17" and "SIM SIM CRT 17".
    EXPECT_EQ(Formatted("CRT", crt, 0x1), "CRT:1701");
    EXPECT_EQ(Formatted("", crt, 0x2), "SIM1701");
    EXPECT_EQ(Formatted("", crt, 0x12), "SIM SIM CRT 17");
    EXPECT_EQ(Formatted("", crt, 0x110), "SIM CRT 1700001001");
    EXPECT_EQ(Formatted("", crt, 0x100), "170100001001");
    // Upper-case product codes.
    std::vector<uint8_t> coded = crt;
    // The product code is stored low byte first, so CD AB reads as ABCD.
    coded[10] = 0xCD;
    coded[11] = 0xAB;
    EXPECT_EQ(Formatted("", coded, 0x0), "ABCD");
    // All 13 characters a descriptor holds; names of several descriptors joined.
    EXPECT_EQ(Formatted("", EdidNamed({"ABCDEFGHIJKLM"}), 0x10), "ABCDEFGHIJKLM");
    // Trailing padding and the line feed are dropped from each part before they are joined with
    // one space.
    EXPECT_EQ(Formatted("", EdidNamed({"Wide", "Screen\n"}), 0x10), "Wide Screen");
    EXPECT_EQ(Formatted("", EdidNamed({"Tab\t\r\n"}), 0x10), "Tab");
    // No name: the generic text (or, with system records, the prefix as it came).
    EXPECT_EQ(Formatted("", EdidNamed({}), 0x10), "Generic");
    // A name of spaces only is empty once trimmed and counts as no name.
    EXPECT_EQ(Formatted("", EdidNamed({"   "}), 0x10), "Generic");
    // Flag 0x1 also turns on the lookup in the monitor records. The registry is empty here, so the
    // prefix stays alone and no generic text is added.
    EXPECT_EQ(Formatted("HDMI", EdidNamed({}), 0x11), "HDMI");
    // A small text is cut and terminated.
    EXPECT_EQ(Formatted("DVI", crt, 0x11, 8), "DVI: SI");
}

TEST_F(Names, MonitorNamesFromTheSystemRecords)
{
    // Without a name descriptor the formatter has to fall back on the registry, where the key is
    // found by the EDID's manufacturer and product code, here SIM1701.
    const std::vector<uint8_t> unnamed = EdidNamed({});
    const char *key = "System\\CurrentControlSet\\Enum\\DISPLAY\\SIM1701";
    // For a description of the form "@file,%key%;text" only the part after the semicolon is used.
    // The prefix and ": " go in front unless the prefix is empty or the description already starts
    // with it, compared without regard to case.
    const struct {
        const char *description, *prefix, *name;
    } rows[] = {
        {"Plain Monitor", "DVI", "DVI: Plain Monitor"},
        {"dvi flat panel", "DVI", "dvi flat panel"}, // already starts with the prefix
        {"@monitor.inf,%pnp.desc%;DVI Screen", "DVI", "DVI Screen"},
        {"@monitor.inf,%pnp.desc%;Other Screen", "DVI", "DVI: Other Screen"},
        {"@monitor.inf,%pnp.desc%;Other Screen", "", "Other Screen"},
        {"%s%n", "CRT", "CRT: %s%n"},
    };
    for (const auto &r : rows) {
        // The record of the row before has to go first, as both would sit under the same key.
        Clean();
        WriteMonitorRecord(key, "5&1234&0&UID0", r.description);
        EXPECT_EQ(Formatted(r.prefix, unnamed, 0x11), r.name) << r.description;
    }
    // The first sub-key with a description decides.
    Clean();
    // Instance 1 has no DeviceDesc, so the search goes on to 2 and stops there without reaching 3.
    WriteMonitorRecord(key, "1", nullptr);
    WriteMonitorRecord(key, "2", "Second");
    WriteMonitorRecord(key, "3", "Third");
    EXPECT_EQ(Formatted("LCD", unnamed, 0x11), "LCD: Second");
    // A description is read when it fits 128 bytes; a longer one is passed over.
    Clean();
    // With its terminator this takes 129 bytes, one over the limit, while the 127 characters of
    // the next record take exactly 128.
    const std::string longDescription(128, 'd');
    WriteMonitorRecord(key, "1", longDescription.c_str());
    WriteMonitorRecord(key, "2", std::string(127, 'e').c_str());
    // The 300-byte buffer leaves plenty of room, so the read limit alone decides which description
    // is used.
    EXPECT_EQ(Formatted("", unnamed, 0x11, 300), std::string(127, 'e'));
    // Windows 98 keeps them elsewhere.
    Clean();
    simwin32::WindowsProfile old;
    // Platform 1 is the Windows 95/98 family, and the formatter then looks under Enum\\Monitor
    // instead of the NT key.
    old.platformId = 1;
    old.major = 4;
    old.minor = 10;
    old.build = 1998;
    old.servicePack = "";
    simwin32::SetWindowsProfile(old);
    // The NT key does exist, so getting the bare prefix below shows that it was not consulted.
    WriteMonitorRecord(key, "1", "Not read");
    EXPECT_EQ(Formatted("CRT", unnamed, 0x11), "CRT");
    WriteMonitorRecord("Enum\\Monitor\\SIM1701", "1", "Old Monitor");
    EXPECT_EQ(Formatted("CRT", unnamed, 0x11), "CRT: Old Monitor");
    // A lookup must close what it opened, whether or not it found a description.
    EXPECT_EQ(simwin32::OpenHandleCount(), 0u);
}

TEST_F(Names, NoEdidNames)
{
    char text[64];
    // Without 0x10 the text is "NoEDID" for both outputs tried. With it, the CRT and the HDMI
    // connector are called a non-DDC monitor, while panels and TV outputs get the generic text.
    const struct {
        uint32_t output, flags;
        const char *name;
    } rows[] = {
        {QX_OUT_CRT, 0x0, "NoEDID"},           {QX_OUT_LCD, 0x1, "NoEDID"},
        {QX_OUT_CRT, 0x10, "Non-DDC Monitor"}, {QX_OUT_HDMI1, 0x10, "Non-DDC Monitor"},
        {QX_OUT_LCD, 0x10, "Generic"},         {QX_OUT_TV, 0x10, "Generic"},
        {QX_OUT_HDTV, 0x10, "Generic"},        {QX_OUT_LCD2, 0x10, "Generic"},
        {QX_OUT_TV2, 0x10, "Generic"},
    };
    for (const auto &r : rows) {
        FormatNoEdidName(r.output, text, sizeof text, r.flags);
        EXPECT_STREQ(text, r.name) << std::hex << r.output << " " << r.flags;
    }
    // Translated texts, and the untranslated copies with 0x80.
    SetOutputKindNames(0, "Standard", nullptr);
    SetOutputKindNames(1, "Ohne DDC", nullptr);
    FormatNoEdidName(QX_OUT_LCD, text, sizeof text, 0x10);
    EXPECT_STREQ(text, "Standard");
    FormatNoEdidName(QX_OUT_CRT, text, sizeof text, 0x10);
    EXPECT_STREQ(text, "Ohne DDC");
    // 0x90 is 0x10 together with 0x80, so it asks for the same kind of text as the calls above but
    // skips the replacements.
    FormatNoEdidName(QX_OUT_LCD, text, sizeof text, 0x90);
    EXPECT_STREQ(text, "Generic");
    FormatNoEdidName(QX_OUT_CRT, text, sizeof text, 0x90);
    EXPECT_STREQ(text, "Non-DDC Monitor");
    // A monitor with an EDID but no name takes its generic text from the same slot 0, so the
    // replacement shows here too.
    EXPECT_EQ(Formatted("", EdidNamed({}), 0x10), "Standard");
    // Four bytes leave room for three characters and the terminator.
    FormatNoEdidName(QX_OUT_CRT, text, 4, 0x90);
    EXPECT_STREQ(text, "Non");
}

// With the driver: the board's adapter, the output queries answered by the
// responder.
class DriverNames : public Names
{
  protected:
    void SetUp() override
    {
        // The base set-up resets the simulated Windows, so it has to come before the board starts
        // and the profile is set.
        Names::SetUp();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        // A failed ASSERT returns from here with booted_ still false, which keeps TearDown from
        // stopping a board that never started.
        ASSERT_GE(toolkitboard::Start(QXKMD_PATH, 0), 0);
        simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp2));
        ResetEscapeChannel();
        booted_ = true;
    }
    void TearDown() override
    {
        // The channel is reset while the board is still running; the simulators behind it are
        // reset only after the board has stopped.
        ResetEscapeChannel();
        if (booted_) {
            // Stop reports problems as text, so anything but an empty string fails the test that
            // caused it.
            EXPECT_EQ(toolkitboard::Stop(), "");
        }
        simd3dkmt::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        Names::TearDown();
    }
    // The answer is tied to one argument, so a single sub-command can return a different record
    // for each output or selector.
    static void Answer(uint32_t sub, uint32_t argument, const std::vector<uint8_t> &output)
    {
        simd3dkmt::AnswerUtilityCommandWith(QX_ESCAPE_UTILITY, sub, argument, 1, 0, output);
    }
    // Makes the sub-command fail for arguments that have no answer of their own. Answers
    // registered with Answer still win, so a test can refuse the rest of the outputs after setting
    // up a few.
    static void Refuse(uint32_t sub)
    {
        simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, sub, 0x40000000 | 0x801);
    }
    bool booted_ = false;
};

TEST_F(DriverNames, ConnectedOutputsReadWhenNotGiven)
{
    // The first word is the mask of connected outputs. HDMI1 and HDMI3 are both in it, so HDMI3
    // counts as the second.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CAPS, 1, 0,
                                    Words({QX_OUT_HDMI1 | QX_OUT_HDMI3, 0}));
    EXPECT_STREQ(GetOutputName(QX_OUT_HDMI3, 0, true, true), "HDMI 2");
    size_t reads = 0;
    // The first input word of a logged call is its sub-command; calls without one are not counted.
    for (const auto &r : simd3dkmt::EscapeLog())
        reads += r.hasFirstInput && r.firstInput == QX_UTIL_OUTPUT_CAPS;
    EXPECT_EQ(reads, 1u);
    // Given, the driver is not asked.
    EXPECT_STREQ(GetOutputName(QX_OUT_HDMI3, QX_OUT_HDMI3, true, true), "HDMI");
    EXPECT_EQ(reads, 1u);
    Refuse(QX_UTIL_OUTPUT_CAPS);
    // A failed read leaves nothing connected, so the connector is shown with its bit.
    EXPECT_STREQ(GetOutputName(QX_OUT_HDMI3, 0, true, true), "HDMI (0x10000)");
}

TEST_F(DriverNames, OutputKindFromTheDriver)
{
    // The first word of the record is the kind, which is then mapped as SelectOutputOfKind does
    // it: TV2 becomes HDTV and DVI1 becomes the first HDMI connector.
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_TV2, Words({QX_KIND_HDTV, 0, 0, 0, 0}));
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_DVI1, Words({QX_KIND_HDMI, 0, 0, 0, 0}));
    // The 7 is the fourth word, at bytes 12 to 15. Without it DVI2 would turn into HDMI1, as DVI1
    // does.
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_DVI2, Words({QX_KIND_HDMI, 0, 0, 7, 0}));
    EXPECT_EQ(ResolveOutputKind(QX_OUT_TV2), QX_OUT_HDTV);
    EXPECT_EQ(ResolveOutputKind(QX_OUT_DVI1), QX_OUT_HDMI1);
    EXPECT_EQ(ResolveOutputKind(QX_OUT_DVI2), QX_OUT_DVI2); // a word at 8 .. 16 keeps it
    Refuse(QX_UTIL_DISPLAY_ID);
    // When the driver refuses, the output is returned as it was given.
    EXPECT_EQ(ResolveOutputKind(QX_OUT_CRT), QX_OUT_CRT);
    // The record asked for: 256 bytes.
    QxgmUtilPacket packet{};
    // Each match overwrites the packet, so the last query, the refused one, is checked.
    for (const auto &r : simd3dkmt::EscapeLog())
        if (r.hasFirstInput && r.firstInput == QX_UTIL_DISPLAY_ID)
            std::memcpy(&packet, r.data.data(), sizeof packet);
    EXPECT_EQ(packet.OutputSize, 256u);
}

TEST_F(DriverNames, MonitorNameOnAnOutput)
{
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_CRT, ReadEdid("analogue_crt.bin"));
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_HDMI1, ReadEdid("hdmi_cea.bin"));
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_LCD, EdidNamed({}));
    Refuse(QX_UTIL_DISPLAY_ID);
    char text[64] = "";
    GetMonitorName(QX_OUT_CRT, text, sizeof text, 0x10);
    EXPECT_STREQ(text, "SIM CRT 17");
    // With flag 0x1 the buffer is input as well as output: its present text is the prefix.
    std::strcpy(text, "HDMI");
    GetMonitorName(QX_OUT_HDMI1, text, sizeof text, 0x11);
    EXPECT_STREQ(text, "HDMI: SIM HDMI TV");
    // Cleared so that the result of the call before is not taken as a prefix.
    text[0] = 0;
    GetMonitorName(QX_OUT_HDMI1, text, sizeof text, 0x2);
    EXPECT_STREQ(text, "SIM2001");
    // A failed read, or a name left empty, gives the no-EDID name.
    text[0] = 0;
    GetMonitorName(QX_OUT_CRT2, text, sizeof text, 0x10);
    EXPECT_STREQ(text, "Non-DDC Monitor");
    text[0] = 0;
    // The EDID is read but has no name, and the prefix is empty, so the formatter leaves an empty
    // text and the name for a missing EDID, chosen by output, takes over.
    GetMonitorName(QX_OUT_LCD, text, sizeof text, 0x11);
    EXPECT_STREQ(text, "Generic");
    text[0] = 0;
    GetMonitorName(QX_OUT_CRT2, text, sizeof text, 0x0);
    EXPECT_STREQ(text, "NoEDID");
}

TEST_F(DriverNames, OutputsDescribedInEachStyle)
{
    // The selector is an output's place in the description, so the CRT comes first and HDMI
    // second.
    Answer(QX_UTIL_OUTPUT_BY_SELECTOR, 0, Words({QX_OUT_CRT}));
    Answer(QX_UTIL_OUTPUT_BY_SELECTOR, 1, Words({QX_OUT_HDMI1}));
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_CRT, ReadEdid("analogue_crt.bin"));
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_HDMI1, ReadEdid("hdmi_cea.bin"));
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_OUTPUT_CAPS, 1, 0,
                                    Words({QX_OUT_CRT | QX_OUT_HDMI1, 0}));
    const uint32_t mask = QX_OUT_CRT | QX_OUT_HDMI1;
    char text[128];
    // Styles 0 and 3 give the connector, 1 the monitor, and 2 the connector with the monitor in
    // brackets. The single flag stops after the first output even when the count is 2.
    const struct {
        uint32_t count;
        bool single;
        int style;
        const char *text;
    } rows[] = {
        {2, false, 0, "CRT + HDMI"},
        {2, false, 3, "CRT + HDMI"},
        {2, false, 1, "SIM CRT 17 + SIM HDMI TV"},
        {2, false, 2, "CRT (SIM CRT 17) + HDMI (SIM HDMI TV)"},
        {1, false, 0, "CRT"}, // no desktop-mode code: selector 0
        {2, true, 2, "CRT (SIM CRT 17)"},
    };
    for (const auto &r : rows) {
        // Filling the buffer shows that the text is begun and terminated by the function and not
        // appended to what was there.
        std::memset(text, 'x', sizeof text);
        DescribeOutputs(mask, r.count, r.single, text, sizeof text, r.style, 0x10);
        EXPECT_STREQ(text, r.text) << r.count << " " << r.style;
    }
    // The desktop-mode code picks the selector of one output.
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_DESKTOP_MODE, 1, 0, Words({0x2}));
    DescribeOutputs(mask, 1, false, text, sizeof text, 0, 0x10);
    EXPECT_STREQ(text, "HDMI");
    simd3dkmt::AnswerUtilityCommand(QX_ESCAPE_UTILITY, QX_UTIL_DESKTOP_MODE, 1, 0, Words({0x3}));
    DescribeOutputs(mask, 1, false, text, sizeof text, 0, 0x10);
    EXPECT_STREQ(text, "CRT");
    // The text is cut to its size.
    DescribeOutputs(mask, 2, false, text, 12, 2, 0x10);
    EXPECT_STREQ(text, "CRT (SIM CR");
}

TEST_F(DriverNames, OutputsByKindAndByRemainingMask)
{
    // Selector 1 answers nothing: the outputs not yet described are used.
    Answer(QX_UTIL_OUTPUT_BY_SELECTOR, 0, Words({QX_OUT_TV2}));
    Answer(QX_UTIL_OUTPUT_BY_SELECTOR, 1, Words({0}));
    // TV2 has no fixed text, so its kind has to be resolved to HDTV before it can be named.
    Answer(QX_UTIL_DISPLAY_ID, QX_OUT_TV2, Words({QX_KIND_HDTV, 0, 0, 0, 0}));
    char text[128];
    // Selector 0 uses up TV2, which leaves LCD in the mask for the second place.
    DescribeOutputs(QX_OUT_TV2 | QX_OUT_LCD, 2, false, text, sizeof text, 0, 0x10);
    EXPECT_STREQ(text, "HDTV + LCD");
    DescribeOutputs(QX_OUT_TV2 | QX_OUT_LCD, 2, false, text, sizeof text, 2, 0x10);
    EXPECT_STREQ(text, "HDTV (Generic) + LCD (Generic)");
}

} // namespace
