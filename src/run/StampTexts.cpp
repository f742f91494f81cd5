// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/StampTexts.h"

#include "base/DateTimeText.h"

#include <array>
#include <cstdint>

namespace {

// A small table indexed by the second itself: a run over one site meets a few thousand
// distinct seconds at most in a row, and a slot taken by another second is simply worked out
// again.
constexpr std::size_t kSlots = 4096;

struct Slot {
    std::time_t seconds = 0;
    bool filled = false;
    StampTexts texts;
};

} // namespace

const StampTexts& StampTextsOf(std::time_t seconds)
{
    thread_local std::array<Slot, kSlots> table;
    Slot& slot = table[static_cast<std::uint64_t>(seconds) % kSlots];
    if (!slot.filled || slot.seconds != seconds) {
        slot.texts.present = DateTimeText::General(seconds);
        slot.texts.rendered = DateTimeText::Rerender(slot.texts.present);
        slot.seconds = seconds;
        slot.filled = true;
    }
    return slot.texts;
}
