// Output numbering and names: the kinds' texts, the numbered connector names
// and the output a reported kind selects.
#include <cstdio>
#include <cstring>

#include "display_names.h"
#include "name_texts.h"
#include "escape_channel.h"
#include "system.h"

namespace
{

enum Text {
    kCrt,
    kCrt2,
    kLcd,
    kLcd2,
    kTv,
    kHdtv,
    kDvi,
    kHdmi,
    kDisplayPort,
    kGeneric,
    kNoDdc,
    kGenericOriginal,
    kNoDdcOriginal,
    kTextCount
};

const char *const kDefaults[kTextCount] = {"CRT",  "CRT 2",       "LCD",     "LCD 2",           "TV",
                                           "HDTV", "DVI",         "HDMI",    "DisplayPort",     "Generic",
                                           "Non-DDC Monitor", "Generic", "Non-DDC Monitor"};

struct NameState {
    char texts[kTextCount][QX_KIND_TEXT];
    char connectorName[QX_OUTPUT_TEXT];
    char unknownName[QX_OUTPUT_TEXT];
    NameState() { Reset(); }
    void Reset()
    {
        for (int i = 0; i < kTextCount; i++)
            CopyStringN(texts[i], sizeof texts[i], kDefaults[i]);
        connectorName[0] = unknownName[0] = 0;
    }
};

NameState &Names()
{
    static NameState state;
    return state;
}

void SetText(Text which, const char *text)
{
    if (text)
        CopyStringN(Names().texts[which], QX_KIND_TEXT, text);
}

// The connector index (1 .. 4) of a connector bit, 0 for any other bit.
int ConnectorIndex(uint32_t output)
{
    for (int i = 0; i < 4; i++)
        if (output & QX_CONNECTOR_INDEX[i])
            return i + 1;
    return 0;
}

} // namespace

const char *GenericMonitorText(bool untranslated)
{
    return Names().texts[untranslated ? kGenericOriginal : kGeneric];
}

const char *NoEdidText(bool untranslated)
{
    return Names().texts[untranslated ? kNoDdcOriginal : kNoDdc];
}

bool SetOutputKindNames(int kind, const char *text, const char *second)
{
    switch (kind) {
    case 0: SetText(kGeneric, text); return true;
    case 1: SetText(kNoDdc, text); return true;
    case 2: SetText(kCrt, text); SetText(kCrt2, second); return true;
    case 3: SetText(kLcd, text); SetText(kLcd2, second); return true;
    case 4: SetText(kTv, text); SetText(kHdtv, second); return true;
    case 5: SetText(kDvi, text); return true;
    case 6: SetText(kHdmi, text); return true;
    case 7: SetText(kDisplayPort, text); return true;
    default: return false;
    }
}

void ResetOutputKindNames()
{
    Names().Reset();
}

const char *FormatConnectorName(uint32_t output, uint32_t connected, bool numbering, bool number)
{
    NameState &s = Names();
    const char *kind = "";
    if (output & QX_HDMI_OUTPUTS) {
        kind = s.texts[kHdmi];
        connected &= QX_HDMI_OUTPUTS;
    } else if (output & QX_DVI_OUTPUTS) {
        kind = s.texts[kDvi];
        connected &= QX_DVI_OUTPUTS;
    } else if (output & QX_DP_OUTPUTS) {
        kind = s.texts[kDisplayPort];
        connected &= QX_DP_OUTPUTS;
    } else {
        output = 0;
        connected = 0;
    }
    char *out = s.connectorName;
    if ((output & connected) == 0) {
        if (std::snprintf(out, QX_OUTPUT_TEXT, "%s (0x%x)", kind, output) < 0)
            out[0] = '\0';
        return out;
    }
    const int index = ConnectorIndex(output);
    if (!number || index == 0 || CountDisplayOutputs(connected) < 2) {
        if (std::snprintf(out, QX_OUTPUT_TEXT, "%s", kind) < 0)
            out[0] = '\0';
        return out;
    }
    int shown = index;
    if (numbering) {
        // Count what is connected in the index groups up to this one.
        uint32_t groups = 0;
        for (int i = 0; i < index; i++)
            groups |= QX_CONNECTOR_INDEX[i];
        shown = static_cast<int>(CountDisplayOutputs(connected & groups));
    }
    if (std::snprintf(out, QX_OUTPUT_TEXT, "%s %d", kind, shown) < 0)
        out[0] = '\0';
    return out;
}

const char *GetOutputName(uint32_t output, uint32_t connected, bool numbering, bool number)
{
    NameState &s = Names();
    if (connected == 0 && !QueryOutputCapabilities(&connected, nullptr))
        connected = 0;
    switch (output) {
    case QX_OUT_CRT: return s.texts[kCrt];
    case QX_OUT_LCD: return s.texts[kLcd];
    case QX_OUT_TV: return s.texts[kTv];
    case QX_OUT_CRT2: return s.texts[kCrt2];
    case QX_OUT_HDTV: return s.texts[kHdtv];
    case QX_OUT_LCD2: return s.texts[kLcd2];
    default: break;
    }
    const bool oneBit = output != 0 && (output & (output - 1)) == 0;
    if (oneBit && (output & (QX_DVI_OUTPUTS | QX_HDMI_OUTPUTS | QX_DP_OUTPUTS)))
        return FormatConnectorName(output, connected, numbering, number);
    std::snprintf(s.unknownName, sizeof s.unknownName, "Unknown(0x%x)", output);
    return s.unknownName;
}

uint32_t SelectOutputOfKind(uint32_t output, uint32_t kind)
{
    uint32_t group = 0, first = 0;
    switch (kind) {
    case QX_KIND_TV: group = QX_OUT_TV | QX_OUT_TV2; first = QX_OUT_TV; break;
    case QX_KIND_CRT: group = QX_OUT_CRT | QX_OUT_CRT2; first = QX_OUT_CRT; break;
    case QX_KIND_DVI: group = QX_DVI_OUTPUTS; first = QX_OUT_DVI1; break;
    case QX_KIND_HDMI: group = QX_HDMI_OUTPUTS; first = QX_OUT_HDMI1; break;
    case QX_KIND_DP: group = QX_DP_OUTPUTS; first = QX_OUT_DP1; break;
    case QX_KIND_HDTV: return QX_OUT_HDTV;
    case QX_KIND_PANEL: group = QX_OUT_LCD | QX_OUT_LCD2; first = QX_OUT_LCD; break;
    default: return output;
    }
    return (output & group) ? output : first;
}

uint32_t ResolveOutputKind(uint32_t output)
{
    uint8_t record[256] = {};
    if (!ReadDisplayIdData(output, 4, sizeof record, record))
        return output;
    uint32_t words[5];
    std::memcpy(words, record, sizeof words);
    if (words[2] || words[3] || words[4])
        return output;
    return SelectOutputOfKind(output, words[0]);
}
