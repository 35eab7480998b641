// AppendTextRange, ExpandCaretMarkers and the alert text built from them,
// on arbitrary texts: any length byte (255 included), any characters, any
// first index and count, markers anywhere, parameter texts present or
// absent. Each text lives in a heap
// block of exactly 256 bytes and each source range in one of exactly its
// size, so AddressSanitizer sees any access outside them. The results are
// checked against a model of the routines on plain strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/FuzzSupport.h"
#include "tests/common/TextModel.h"
#include "ui/PascalText.h"

namespace {

// A Str255 in a heap block of its own, filled from the input.
struct Text {
    unsigned char* block;
    explicit Text(FuzzedDataProvider& in)
        : block(static_cast<unsigned char*>(std::malloc(sizeof(Str255))))
    {
        if (block == nullptr) Fail("no memory");
        const std::vector<unsigned char> bytes = in.ConsumeBytes<unsigned char>(sizeof(Str255));
        // ConsumeBytes returns fewer bytes than asked once the input runs out, so the block is
        // zeroed first. With no input left the text is empty: length byte 0, then zeros.
        std::memset(block, 0, sizeof(Str255));
        if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    }
    ~Text() { std::free(block); }
    // The block is freed in the destructor, so a copy would free it twice.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    Str255& str() { return *reinterpret_cast<Str255*>(block); }
    std::vector<unsigned char> bytes() const { return {block, block + sizeof(Str255)}; }
    // Any length byte stays inside the block: 255 characters starting at byte 1 end at byte 255,
    // the last one.
    std::string chars() const { return std::string(reinterpret_cast<const char*>(block) + 1, block[0]); }
};

// ---- The checks -------------------------------------------------------------

void CheckAppend(FuzzedDataProvider& in)
{
    Text dest(in);
    const std::int16_t first = in.ConsumeIntegral<std::int16_t>();
    const std::int16_t count = in.ConsumeIntegral<std::int16_t>();
    // Taken last, because it uses up whatever input the destination and the two numbers have left.
    const std::vector<unsigned char> fill = in.ConsumeRemainingBytes<unsigned char>();

    // Exactly the characters first .. first + count - 1 exist.
    const std::size_t available = count > 0 ? static_cast<std::size_t>(count) : 0;
    // malloc(0) may return null, which would look like a failed allocation, so an empty range
    // still asks for one byte.
    unsigned char* range = static_cast<unsigned char*>(std::malloc(available == 0 ? 1 : available));
    if (range == nullptr) Fail("no memory");
    for (std::size_t i = 0; i < available; ++i) range[i] = fill.empty() ? static_cast<unsigned char>(i) : fill[i % fill.size()];
    const std::string source(reinterpret_cast<const char*>(range), available);
    // The routine indexes its source from first, so the pointer is shifted to make sourceAt[first]
    // land on range[0]. With first = 5 it points 5 bytes before the block, with first = -3 it
    // points 3 bytes after its start. The sum is done on integers because pointer arithmetic
    // outside the block is undefined.
    const unsigned char* sourceAt = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(range) -
                                                                           static_cast<std::uintptr_t>(std::intptr_t{first}));

    // The call changes dest in place, so both the old bytes and the model's answer have to be
    // taken before it.
    const std::vector<unsigned char> before = dest.bytes();
    std::string want = dest.chars();
    textmodel::Append(want, source, count);

    unsigned char* answer = AppendTextRange(dest.str(), sourceAt, first, count);
    std::free(range);

    if (answer != dest.block) Fail("AppendTextRange did not return its destination");
    if (dest.block[0] > 254) Fail("length %u after AppendTextRange", dest.block[0]);
    if (dest.chars() != want)
        Fail("AppendTextRange(length %u, first %d, count %d) gave %u characters, expected %zu", before[0], first, count,
             dest.block[0], want.size());
    // Characters fill bytes 1 to length, so the NUL sits at length + 1. A length of at most 254
    // keeps that index within byte 255.
    if (dest.block[dest.block[0] + 1] != 0) Fail("no NUL after the last character (length %u)", dest.block[0]);
    // For a length of 10 the characters end at byte 10 and the NUL is byte 11, so bytes 12 to 255
    // must still hold their old values.
    for (std::size_t i = dest.block[0] + 2u; i < sizeof(Str255); ++i)
        if (dest.block[i] != before[i]) Fail("AppendTextRange changed byte %zu, beyond the NUL", i);
}

// Runs the routine and the model on the same message with the same parameters, then compares them.
// What the model returns decides which rules apply to the result.
void CheckExpand(FuzzedDataProvider& in)
{
    const bool present[3] = {in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()};
    Text message(in);
    // All three texts are built even when a flag marks one absent, so the flags don't shift which
    // input bytes fill which text.
    Text p0(in), p1(in), p2(in);
    Text* const texts[3] = {&p0, &p1, &p2};

    const Str255* params[3];
    std::string paramChars[3];
    const std::string* modelParams[3];
    std::vector<unsigned char> paramsBefore[3];
    for (int i = 0; i < 3; ++i) {
        // An absent parameter is a null pointer for the routine and for the model alike.
        params[i] = present[i] ? &texts[i]->str() : nullptr;
        paramChars[i] = texts[i]->chars();
        modelParams[i] = present[i] ? &paramChars[i] : nullptr;
        paramsBefore[i] = texts[i]->bytes();
    }
    const std::vector<unsigned char> before = message.bytes();
    std::string want = message.chars();
    const bool replaced = textmodel::Expand(want, modelParams);

    ExpandCaretMarkers(message.str(), params[0], params[1], params[2]);

    for (int i = 0; i < 3; ++i)
        if (texts[i]->bytes() != paramsBefore[i]) Fail("ExpandCaretMarkers changed parameter text %d", i);
    // A message without replacements must stay identical in all 256 bytes. Returning here matters:
    // such a message may keep a length byte of 255, which the limit below would reject.
    if (!replaced) {
        if (message.bytes() != before) Fail("ExpandCaretMarkers changed a message without markers");
        return;
    }
    if (message.block[0] > 254) Fail("length %u after ExpandCaretMarkers", message.block[0]);
    if (message.chars() != want)
        Fail("ExpandCaretMarkers gave %u characters, expected %zu (message of %u)", message.block[0], want.size(),
             before[0]);
    if (message.block[message.block[0] + 1] != 0) Fail("no NUL after the last character (length %u)", message.block[0]);
}

// The alert text from loaded characters, into a separate buffer or into
// the very buffer they were loaded into.
void CheckCompose(FuzzedDataProvider& in)
{
    const bool intoLoaded = in.ConsumeBool();
    const bool present[2] = {in.ConsumeBool(), in.ConsumeBool()};
    // When the characters share the output block the count stops at 256, the size of that block. A
    // separate buffer gets either a count around the limits or any int at all, negative ones
    // included.
    const int loadedCount = intoLoaded ? in.ConsumeIntegralInRange(-3, 256)
                                       : (in.ConsumeBool() ? in.ConsumeIntegralInRange(-3, 300) : in.ConsumeIntegral<int>());
    Text p1(in), p2(in);
    Text out(in);
    const std::vector<unsigned char> fill = in.ConsumeRemainingBytes<unsigned char>();

    // Exactly the characters loaded (no more than 1024 are ever made: the
    // routine takes at most 255 of them).
    const std::size_t made = intoLoaded ? sizeof(Str255) : static_cast<std::size_t>(std::clamp(loadedCount, 0, 1024));
    // In the shared case loaded is only another name for out.block, which out frees itself. Only
    // the separate buffer is freed after the call.
    unsigned char* loaded = intoLoaded ? out.block : static_cast<unsigned char*>(std::malloc(made == 0 ? 1 : made));
    if (loaded == nullptr) Fail("no memory");
    // Without fill bytes the text repeats the four characters from '^' onwards, so every fourth
    // one is a caret. In the shared case this overwrites what out was filled with.
    for (std::size_t i = 0; i < made; ++i) loaded[i] = fill.empty() ? static_cast<unsigned char>('^' + i % 4) : fill[i % fill.size()];

    std::string want;
    // The model has to run before the call, since in the shared case the routine writes over its
    // own source.
    textmodel::Append(want, std::string(reinterpret_cast<const char*>(loaded), made), loadedCount);
    const std::string p1Chars = p1.chars(), p2Chars = p2.chars();
    // ComposeAlertText takes two parameter texts, and they match the model's second and third
    // slots. The first slot is always absent.
    const std::string* const modelParams[3] = {nullptr, present[0] ? &p1Chars : nullptr, present[1] ? &p2Chars : nullptr};
    textmodel::Expand(want, modelParams);
    const std::vector<unsigned char> p1Before = p1.bytes(), p2Before = p2.bytes();

    ComposeAlertText(reinterpret_cast<const char*>(loaded), loadedCount, present[0] ? &p1.str() : nullptr,
                     present[1] ? &p2.str() : nullptr, *reinterpret_cast<char(*)[256]>(out.block));
    if (!intoLoaded) std::free(loaded);

    if (p1.bytes() != p1Before || p2.bytes() != p2Before) Fail("ComposeAlertText changed a parameter text");
    // The output is a plain C string with no length byte: 3 characters take bytes 0 to 2 and the
    // NUL is byte 3. The size test comes first so that the later two stay inside the block. memcmp
    // also compares characters after an embedded NUL.
    if (want.size() > 254 || std::memcmp(out.block, want.data(), want.size()) != 0 || out.block[want.size()] != 0)
        Fail("ComposeAlertText(%d characters) differs from the expanded %zu characters", loadedCount, want.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // FuzzedDataProvider takes integers from the end of the input and byte runs from the front, so
    // this choice leaves the leading bytes to the texts.
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: CheckAppend(in); break;
        case 1: CheckExpand(in); break;
        default: CheckCompose(in); break;
    }
    return 0;
}
