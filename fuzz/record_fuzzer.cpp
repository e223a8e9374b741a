// libFuzzer target over the part of the record path that needs no X server:
// decoding any 32 bytes, mapping any position into any area, and the plan of
// each record (its motion and button requests) over any sequence of states. Input: a record, then
// the previous button state (4 bytes, little-endian), then further button states (2 bytes each);
// missing bytes are zeros.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record.hpp"

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// Independent of MapToScreen: 128-bit, then the X protocol's 16-bit range.
int64_t ReferencePosition(int32_t origin, int32_t size, int32_t position)
{
    const __int128 mapped = origin + (static_cast<__int128>(size) - 1) * position / 65535;
    return mapped < INT16_MIN   ? INT16_MIN
           : mapped > INT16_MAX ? INT16_MAX
                                : static_cast<int64_t>(mapped);
}

void CheckMapping(int32_t origin, int32_t size, int32_t position)
{
    const int32_t mapped = MapToScreen(origin, size, position);
    Check(mapped == ReferencePosition(origin, size, position),
          "mapping equals the saturated reference");

    // Where plain 32-bit arithmetic is defined and fits 16 bits, the same.
    const int64_t product = (int64_t{size} - 1) * position;
    if (product >= INT32_MIN && product <= INT32_MAX) {
        const int64_t plain = int64_t{origin} + static_cast<int32_t>(product) / 65535;
        if (plain >= INT16_MIN && plain <= INT16_MAX)
            Check(mapped == plain, "mapping equals the 32-bit formula where that is defined");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    unsigned char input[kRecordSize + 4] = {};
    std::memcpy(input, data, size < sizeof input ? size : sizeof input);
    RecordBytes bytes;
    std::memcpy(bytes.data(), input, kRecordSize);
    int32_t applied;
    std::memcpy(&applied, input + kRecordSize, sizeof applied);

    const PointerRecord r = DecodeRecord(bytes);
    RecordBytes withoutReserved = bytes;
    withoutReserved[2] = withoutReserved[3] = 0;
    const PointerRecord z = DecodeRecord(withoutReserved);
    Check(r.buttons == z.buttons && r.x == z.x && r.y == z.y && r.move == z.move &&
              r.areaLeft == z.areaLeft && r.areaTop == z.areaTop && r.areaWidth == z.areaWidth &&
              r.areaHeight == z.areaHeight,
          "decoding ignores bytes 2-3");
    const int32_t buttons = r.buttons;
    Check(buttons >= 0 && buttons <= 65535, "buttons decode to 0..65535");

    CheckMapping(r.areaLeft, r.areaWidth, r.x);
    CheckMapping(r.areaTop, r.areaHeight, r.y);

    // The plan of each record: its motion is the mapping's, where it asks
    // for one; the oracle for its buttons is what the server ends up
    // holding: after a report, exactly the buttons it names are down; after
    // a zero state, what was; no request changes nothing; button 1 goes
    // before button 3, each after its pause.
    struct {
        bool one, three;
    } server{(applied & kButton1Mask) != 0, (applied & kButton3Mask) != 0};
    std::size_t at = kRecordSize + 4;
    for (int32_t state = buttons;; state = data[at] | data[at + 1] << 8, at += 2) {
        PointerRecord withState = r;
        withState.buttons = static_cast<uint16_t>(state);
        const RecordPlan plan = PlanRecord(applied, withState);
        Check(plan.moves == (r.move != 0 && r.x != 0 && r.y != 0),
              "a motion where asked for, with both coordinates non-zero");
        Check(!plan.moves || (plan.x == ReferencePosition(r.areaLeft, r.areaWidth, r.x) &&
                              plan.y == ReferencePosition(r.areaTop, r.areaHeight, r.y)),
              "the motion goes to the mapped pixel");
        Check(plan.changeCount <= 2, "two button requests at most");
        int before = 0;
        for (std::size_t i = 0; i < plan.changeCount; ++i) {
            const ButtonChange& change = plan.changes[i];
            Check(change.button == 1 || change.button == 3, "requests for buttons 1 and 3 only");
            Check(change.button > before, "button 1 before button 3, each once");
            Check(change.pauseMillis == kButtonPauseMillis, "each after its pause");
            before = change.button;
            bool& held = change.button == 1 ? server.one : server.three;
            Check(held != change.pressed, "a request changes its button");
            held = change.pressed;
        }
        if (state == 0)
            Check(plan.changeCount == 0, "a zero state carries no report, and changes nothing");
        else
            Check(server.one == ((state & kButton1Mask) != 0) &&
                      server.three == ((state & kButton3Mask) != 0),
                  "after a report the server holds exactly the buttons it names");
        Check(plan.applied == (state != 0 ? state : applied),
              "a non-zero state is kept whole, 0 keeps it");
        applied = plan.applied;
        if (at + 2 > size)
            break;
    }
    return 0;
}
