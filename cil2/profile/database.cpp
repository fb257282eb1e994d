// Decipherment, checks and the two-pass parser of the profile databases.
// Every offset, count and string of the image is checked against its size
// before use: the image comes from a file anyone may replace.
#include "profile/profile_db.h"
#include "profile/user_file.h"
#include "util/crc32.h"

using profile_detail::Load32;
using profile_detail::Store32;

namespace
{

// What a condition id carries in the image.
struct ConditionKind {
    uint32_t dataBytes;
    uint32_t stringCount;
};

bool LookupCondition(uint32_t id, ConditionKind *kind)
{
    switch (id) {
    case kProfConditionModule:
    case kProfConditionFile:
        *kind = {0, 1};
        return true;
    default:
        return false;
    }
}

// Bounds-checked view of the meaningful bytes of a deciphered image.
struct Image {
    const uint8_t *bytes;
    uint32_t size;

    bool Word(uint32_t offset, uint32_t *value) const
    {
        if (offset > size || size - offset < 4)
            return false;
        *value = Load32(bytes + offset);
        return true;
    }
    bool Span(uint32_t offset, uint32_t length) const { return offset <= size && size - offset >= length; }
    // Byte length of the wide string at offset with its terminator; false
    // when it runs past the end.
    bool StringBytes(uint32_t offset, uint32_t *length) const
    {
        for (uint32_t at = offset; at <= size && size - at >= 2; at += 2) {
            if (bytes[at] == 0 && bytes[at + 1] == 0) {
                *length = at - offset + 2;
                return true;
            }
        }
        return false;
    }
    // Byte length of count consecutive strings starting at offset.
    bool StringRun(uint32_t offset, uint32_t count, uint32_t *length) const
    {
        uint32_t total = 0;
        for (uint32_t i = 0; i < count; i++) {
            uint32_t one;
            if (!StringBytes(offset + total, &one))
                return false;
            total += one;
        }
        *length = total;
        return true;
    }
};

// Sizes of the parsed database, found by the measuring walk.
struct Layout {
    uint64_t tableBytes;   // header, entries, groups, conditions
    uint64_t payloadBytes; // data blocks, condition data, strings
    uint32_t maxCrcBytes;  // largest conditions-CRC input of one entry
};

// Walks every entry of the image, checking it and adding up what the parsed
// form needs. Fails on anything malformed or too large.
bool Measure(const Image &image, Layout *layout)
{
    uint32_t dataLength, count;
    if (!image.Word(20, &dataLength) || !image.Word(24, &count))
        return false;
    // Data blocks hold words, and the profile record keeps its strings right
    // behind one, so the length must keep them aligned.
    if (dataLength % 4 != 0 || dataLength > image.size)
        return false;
    uint64_t tables = sizeof(__CilProfileDb);
    uint64_t payload = 0;
    uint32_t maxCrc = 0;
    uint32_t at = kProfDbHeaderSize;
    for (uint32_t e = 0; e < count; e++) {
        uint32_t nameOffset, secondOffset, dataOffset, groupCount;
        if (!image.Word(at + 4, &nameOffset) || !image.Word(at + 8, &secondOffset) ||
            !image.Word(at + 12, &dataOffset) || !image.Word(at + 16, &groupCount))
            return false;
        at += 20;
        tables += sizeof(__CilProfileEntry);
        const uint32_t stringOffsets[2] = {nameOffset, secondOffset};
        for (uint32_t offset : stringOffsets) {
            uint32_t bytes;
            if (offset == 0)
                continue;
            if (!image.StringBytes(offset, &bytes))
                return false;
            payload += bytes;
        }
        if (dataOffset != 0) {
            if (!image.Span(dataOffset, dataLength))
                return false;
            payload += dataLength;
        }
        // Each group takes at least its count word in the image.
        if (groupCount > (image.size - at) / 4)
            return false;
        uint64_t crcBytes = 4;
        for (uint32_t g = 0; g < groupCount; g++) {
            uint32_t conditionCount;
            if (!image.Word(at, &conditionCount))
                return false;
            at += 4;
            if (conditionCount > (image.size - at) / 12)
                return false;
            tables += sizeof(__CilProfileGroup) + uint64_t(conditionCount) * sizeof(__CilProfileCondition);
            crcBytes += 4;
            for (uint32_t c = 0; c < conditionCount; c++, at += 12) {
                uint32_t id, dataAt, stringAt, strings = 0;
                ConditionKind kind;
                if (!image.Word(at, &id) || !image.Word(at + 4, &dataAt) || !image.Word(at + 8, &stringAt) ||
                    !LookupCondition(id, &kind))
                    return false;
                if (kind.dataBytes != 0 && !image.Span(dataAt, kind.dataBytes))
                    return false;
                if (kind.stringCount != 0 && !image.StringRun(stringAt, kind.stringCount, &strings))
                    return false;
                payload += uint64_t(kind.dataBytes) + strings;
                crcBytes += 4 + uint64_t(kind.dataBytes) + strings;
                if (tables + payload > kProfMaxParsedBytes)
                    return false;
            }
        }
        if (tables + payload > kProfMaxParsedBytes)
            return false;
        if (crcBytes > maxCrc)
            maxCrc = static_cast<uint32_t>(crcBytes);
    }
    layout->tableBytes = tables;
    layout->payloadBytes = payload;
    layout->maxCrcBytes = maxCrc;
    return true;
}

// Bytes of the conditions CRC of an entry of the parsed form: the group
// count, each group's condition count, every condition id, then each
// condition's data bytes and strings with their terminators.
uint32_t ConditionsCrc(const __CilProfileEntry &entry, uint8_t *scratch)
{
    uint32_t at = 0;
    Store32(scratch + at, entry.groupCount);
    at += 4;
    for (uint32_t g = 0; g < entry.groupCount; g++) {
        Store32(scratch + at, entry.groups[g].conditionCount);
        at += 4;
    }
    for (uint32_t g = 0; g < entry.groupCount; g++)
        for (uint32_t c = 0; c < entry.groups[g].conditionCount; c++) {
            Store32(scratch + at, entry.groups[g].conditions[c].id);
            at += 4;
        }
    for (uint32_t g = 0; g < entry.groupCount; g++) {
        for (uint32_t c = 0; c < entry.groups[g].conditionCount; c++) {
            const __CilProfileCondition &cond = entry.groups[g].conditions[c];
            ConditionKind kind{};
            LookupCondition(cond.id, &kind);
            for (uint32_t i = 0; i < kind.dataBytes; i++)
                scratch[at++] = cond.data[i];
            const WCHAR *s = cond.string;
            for (uint32_t n = 0; n < kind.stringCount; n++) {
                do {
                    scratch[at++] = static_cast<uint8_t>(*s);
                    scratch[at++] = static_cast<uint8_t>(*s >> 8);
                } while (*s++ != 0);
            }
        }
    }
    return crc32Compute(at, scratch);
}

// Copies out the parsed form; the image has passed Measure.
class Filler
{
  public:
    Filler(const Image &image, uint8_t *block, uint32_t tableBytes)
        : image_(image), block_(block), tableAt_(sizeof(__CilProfileDb)), payloadAt_(tableBytes)
    {
    }

    void *Table(uint32_t bytes)
    {
        void *p = block_ + tableAt_;
        tableAt_ += bytes;
        return p;
    }
    const uint8_t *Data(uint32_t offset, uint32_t bytes)
    {
        uint8_t *p = block_ + payloadAt_;
        for (uint32_t i = 0; i < bytes; i++)
            p[i] = image_.bytes[offset + i];
        payloadAt_ += bytes;
        return p;
    }
    // Copies count consecutive strings; the image bytes are little-endian
    // UTF-16 at any alignment, the copies are aligned.
    const WCHAR *Strings(uint32_t offset, uint32_t count)
    {
        uint32_t bytes = 0;
        image_.StringRun(offset, count, &bytes);
        WCHAR *p = reinterpret_cast<WCHAR *>(block_ + payloadAt_);
        for (uint32_t i = 0; i < bytes / 2; i++)
            p[i] = static_cast<WCHAR>(image_.bytes[offset + 2 * i] | (image_.bytes[offset + 2 * i + 1] << 8));
        payloadAt_ += bytes;
        return p;
    }

  private:
    const Image &image_;
    uint8_t *block_;
    uint32_t tableAt_;
    uint32_t payloadAt_;
};

} // namespace

HRESULT profDecryptAndCheck(void *image, uint32_t length, const CilProfileKeySchedule *key)
{
    if (image == nullptr || key == nullptr || length == 0 || length % 16 != 0)
        return E_FAIL;
    uint8_t *bytes = static_cast<uint8_t *>(image);
    for (uint32_t at = 0; at < length; at += 16)
        profDecryptBlock(key, bytes + at);
    if (length < kProfDbHeaderSize)
        return E_FAIL;
    const uint32_t size = Load32(bytes + 8);
    if (size < kProfDbHeaderSize || size > length || (size + 15) / 16 * 16 != length)
        return E_FAIL;
    if (Load32(bytes) != kProfDbMagic || Load32(bytes + 4) != kProfDbVersion)
        return E_FAIL;
    if (crc32Compute(size, bytes) != 0)
        return E_FAIL;
    return S_OK;
}

uint32_t profParse(__CilProfileDb *out, const void *imageBytes, uint32_t imageLength,
                   const CilProfileServices *services)
{
    if (imageBytes == nullptr || imageLength < kProfDbHeaderSize)
        return 0;
    Image image{static_cast<const uint8_t *>(imageBytes),
                Load32(static_cast<const uint8_t *>(imageBytes) + 8)};
    if (image.size < kProfDbHeaderSize || image.size > imageLength)
        return 0;
    Layout layout;
    if (!Measure(image, &layout))
        return 0;
    const uint32_t total = static_cast<uint32_t>(layout.tableBytes + layout.payloadBytes);
    if (out == nullptr)
        return total;
    if (services == nullptr || services->allocate == nullptr)
        return 0;

    uint32_t word;
    image.Word(16, &word);
    out->databaseWord = word;
    image.Word(20, &out->dataLength);
    image.Word(24, &out->entryCount);
    Filler fill(image, reinterpret_cast<uint8_t *>(out), static_cast<uint32_t>(layout.tableBytes));
    out->entries = static_cast<__CilProfileEntry *>(fill.Table(out->entryCount * sizeof(__CilProfileEntry)));

    uint8_t *scratch = static_cast<uint8_t *>(services->allocate(services->context, layout.maxCrcBytes));
    if (scratch == nullptr && layout.maxCrcBytes != 0)
        return 0;
    uint32_t result = total;
    uint32_t at = kProfDbHeaderSize;
    for (uint32_t e = 0; e < out->entryCount; e++) {
        __CilProfileEntry &entry = out->entries[e];
        uint32_t nameOffset = 0, secondOffset = 0, dataOffset = 0;
        image.Word(at, &entry.id);
        image.Word(at + 4, &nameOffset);
        image.Word(at + 8, &secondOffset);
        image.Word(at + 12, &dataOffset);
        image.Word(at + 16, &entry.groupCount);
        at += 20;
        entry.name = nameOffset ? fill.Strings(nameOffset, 1) : nullptr;
        entry.secondString = secondOffset ? fill.Strings(secondOffset, 1) : nullptr;
        entry.data = dataOffset ? fill.Data(dataOffset, out->dataLength) : nullptr;
        entry.groups =
            static_cast<__CilProfileGroup *>(fill.Table(entry.groupCount * sizeof(__CilProfileGroup)));
        for (uint32_t g = 0; g < entry.groupCount; g++) {
            __CilProfileGroup &group = entry.groups[g];
            image.Word(at, &group.conditionCount);
            at += 4;
            group.conditions = static_cast<__CilProfileCondition *>(
                fill.Table(group.conditionCount * sizeof(__CilProfileCondition)));
            for (uint32_t c = 0; c < group.conditionCount; c++, at += 12) {
                __CilProfileCondition &cond = group.conditions[c];
                uint32_t dataAt = 0, stringAt = 0;
                ConditionKind kind{};
                image.Word(at, &cond.id);
                image.Word(at + 4, &dataAt);
                image.Word(at + 8, &stringAt);
                LookupCondition(cond.id, &kind);
                cond.data = kind.dataBytes ? fill.Data(dataAt, kind.dataBytes) : nullptr;
                cond.string = kind.stringCount ? fill.Strings(stringAt, kind.stringCount) : nullptr;
            }
        }
        // The conditions CRC names the application across database versions
        // and in the user file, so it must be unique.
        entry.conditionsCrc = ConditionsCrc(entry, scratch);
        for (uint32_t earlier = 0; earlier < e; earlier++) {
            if (out->entries[earlier].conditionsCrc == entry.conditionsCrc) {
                entry.conditionsCrc = 0;
                result = 0;
                break;
            }
        }
        if (result == 0)
            break;
    }
    if (scratch != nullptr)
        services->release(services->context, scratch);
    return result;
}

uint32_t profDataWord(const uint8_t *data, uint32_t dataLength, uint32_t index)
{
    if (data == nullptr || index >= dataLength / 4)
        return 0;
    return Load32(data + 4 * index);
}

uint32_t profRecordWord(const __CilAppProfile *record, uint32_t index)
{
    return profDataWord(profRecordData(record), record->dataLength, index);
}
