// The platform's ACPI namespace of the adapter's device: the methods a test
// sets, evaluated through DxgkCbEvalAcpiMethod with the platform's records.
#include <cstring>

#include "kernel_state.h"
#include "sim/monitors.h"

namespace simdxgk::detail
{
namespace
{

// Keeps the ACPI methods set for an adapter or one of its child devices and answers evaluations of
// them with binary records. The setters store methods under a packed four-byte name in the
// adapter's record. EvalAcpiMethod parses the input record, finds the method by device UID and
// name, settles the status, then lets Answer build the output. A call that reaches an adapter
// record is logged there, failed ones included, and AcpiCalls reads that log back.
constexpr ULONG kHeader = 12;  // signature, length, count
constexpr ULONG kArgument = 8; // one integer argument

uint32_t NameWord(const char *name)
{
    // The first character lands in the lowest byte, so "_DOD" becomes 0x444F445F. A shorter name
    // leaves zero bytes at the top.
    uint32_t word = 0;
    for (int i = 0; i < 4 && name[i]; i++)
        word |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
    return word;
}

std::string NameText(uint32_t word)
{
    std::string text;
    for (int i = 0; i < 4; i++)
        text += static_cast<char>(word >> (8 * i));
    return text;
}

void PutInteger(std::vector<uint8_t> &out, uint32_t value)
{
    ACPI_METHOD_ARGUMENT argument = {};
    argument.Type = ACPI_METHOD_ARGUMENT_INTEGER;
    argument.DataLength = 4;
    argument.Argument = value;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&argument);
    out.insert(out.end(), bytes, bytes + sizeof argument);
}

// The output record the firmware's answer makes.
std::vector<uint8_t> Answer(const AcpiMethod &method, simhw::Adapter *hardware)
{
    std::vector<uint8_t> body;
    uint32_t count = 0;
    // Two values give different records by kind: Integers makes two arguments, length 12 + 16 = 28
    // and count 2. Package wraps the same 16 bytes in a 4-byte head, length 32 and count 1.
    switch (method.kind) {
    case AcpiMethod::Integers:
        for (uint32_t value : method.values)
            PutInteger(body, value);
        count = static_cast<uint32_t>(method.values.size());
        break;
    case AcpiMethod::Package: {
        std::vector<uint8_t> elements;
        for (uint32_t value : method.values)
            PutInteger(elements, value);
        const uint16_t head[2] = {ACPI_METHOD_ARGUMENT_PACKAGE, static_cast<uint16_t>(elements.size())};
        const auto *bytes = reinterpret_cast<const uint8_t *>(head);
        body.insert(body.end(), bytes, bytes + sizeof head);
        body.insert(body.end(), elements.begin(), elements.end());
        count = 1;
        break;
    }
    case AcpiMethod::LidState: {
        simhw::Monitors *monitors = hardware ? simhw::Monitors::Of(*hardware) : nullptr;
        // An adapter without hardware or monitors reports an open lid, the value 1.
        PutInteger(body, !monitors || monitors->LidOpen() ? 1 : 0);
        count = 1;
        break;
    }
    case AcpiMethod::Failing:
        break;
    }
    std::vector<uint8_t> out(kHeader);
    // kTrue selects the computed length or count. Another value goes into the header as it is
    // while the body stays unchanged, so a test can make a header that disagrees with its data.
    const uint32_t words[3] = {ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE,
                               method.lengthWord == AcpiMethod::kTrue
                                   ? static_cast<uint32_t>(kHeader + body.size())
                                   : method.lengthWord,
                               method.countWord == AcpiMethod::kTrue ? count : method.countWord};
    std::memcpy(out.data(), words, sizeof words);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The integer arguments of a complex input record, when it is well formed.
bool Arguments(const uint8_t *input, ULONG size, uint32_t *name, std::vector<uint32_t> *arguments)
{
    if (!input || size < 16)
        return false;
    uint32_t head[4];
    std::memcpy(head, input, sizeof head);
    if (head[0] != ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE)
        return false;
    *name = head[1];
    // The name is already stored here, so a call rejected for its arguments is still logged under
    // its name. Two arguments need head[2] == 16 and at least 32 input bytes.
    const uint32_t count = head[3];
    if (head[2] != count * kArgument || size < 16 + head[2])
        return false;
    for (uint32_t i = 0; i < count; i++) {
        ACPI_METHOD_ARGUMENT argument;
        std::memcpy(&argument, input + 16 + i * kArgument, sizeof argument);
        if (argument.Type != ACPI_METHOD_ARGUMENT_INTEGER || argument.DataLength != 4)
            return false;
        arguments->push_back(argument.Argument);
    }
    return true;
}

} // namespace

NTSTATUS NTAPI EvalAcpiMethod(HANDLE handle, ULONG deviceUid, PVOID input, ULONG inputSize, PVOID output,
                              ULONG outputSize)
{
    auto *record = static_cast<AdapterRecord *>(handle);
    if (!record)
        return STATUS_INVALID_PARAMETER;
    AcpiCall call;
    uint32_t name = 0;
    if (!Arguments(static_cast<const uint8_t *>(input), inputSize, &name, &call.arguments))
        call.status = STATUS_INVALID_PARAMETER;
    call.name = NameText(name);
    const AcpiMethod *found = nullptr;
    // The adapter's own methods are keyed by name alone, those of a child by UID and name
    // together, so two children can answer the same method differently.
    if (deviceUid == DISPLAY_ADAPTER_HW_ID) {
        auto it = record->acpiMethods.find(name);
        found = it == record->acpiMethods.end() ? nullptr : &it->second;
    } else {
        auto it = record->childAcpiMethods.find({deviceUid, name});
        found = it == record->childAcpiMethods.end() ? nullptr : &it->second;
    }
    if (call.status == STATUS_SUCCESS) {
        if (!found)
            call.status = STATUS_NOT_SUPPORTED;
        else if (found->kind == AcpiMethod::Failing)
            call.status = found->failure;
    }
    // A null output still succeeds, without a record being built. A buffer that is too small
    // receives nothing, not even the header.
    if (call.status == STATUS_SUCCESS && output) {
        const std::vector<uint8_t> answer = Answer(*found, record->hardware.get());
        if (outputSize < answer.size())
            call.status = STATUS_BUFFER_OVERFLOW;
        else
            std::memcpy(output, answer.data(), answer.size());
    }
    record->acpiCalls.push_back(call);
    return call.status;
}

} // namespace simdxgk::detail

namespace simdxgk
{

void SetAcpiMethod(int index, const char *name, const AcpiMethod &method)
{
    // Setting a name again replaces the earlier method; an unknown index is ignored.
    if (detail::AdapterRecord *record = detail::Find(index))
        record->acpiMethods[detail::NameWord(name)] = method;
}

void SetChildAcpiMethod(int index, ULONG childUid, const char *name, const AcpiMethod &method)
{
    if (detail::AdapterRecord *record = detail::Find(index))
        record->childAcpiMethods[{childUid, detail::NameWord(name)}] = method;
}

void SetAcpiDisplayOutputs(int index, const std::vector<uint32_t> &ids)
{
    SetAcpiMethod(index, "_DOD", AcpiMethod::List(ids));
    SetAcpiMethod(index, "_DOS", AcpiMethod::List({}));
}

const std::vector<AcpiCall> &AcpiCalls(int index)
{
    // Gives an unknown index an empty list that outlives the call, since the function returns a
    // reference.
    static const std::vector<AcpiCall> none;
    detail::AdapterRecord *record = detail::Find(index);
    return record ? record->acpiCalls : none;
}

} // namespace simdxgk
