// Pictures drawn into a small target are decoded at a reduced size: of every
// Step pixels of a side only one, near the middle of its run, is kept. The
// reduced picture stays at least four times the target, so the smooth
// stretch that follows still averages over several pixels (a dithered or
// noisy picture keeps its tone), while a picture claiming 16384 x 16384
// costs little more memory than its thumbnail.
#pragma once

#include <QSize>
#include <algorithm>
#include <cstdint>
#include <functional>

namespace lumi::formats {

// One side of a reduced picture: pixel i of it is pixel Offset + i * Step of
// the picture; Count pixels in all.
struct TSampleAxis {
    int Step = 1;
    int Offset = 0;
    int Count = 0;

    // The axis that reduces side pixels to no fewer than four times target.
    static TSampleAxis For(int side, int target) {
        TSampleAxis a;
        if (side <= 0) return a;
        a.Step = target > 0 ? std::max(1, side / (4 * target)) : 1;
        a.Offset = (a.Step - 1) / 2;
        a.Count = (side - a.Offset + a.Step - 1) / a.Step;
        return a;
    }
    // The kept pixel at or after position p of the picture.
    int FirstAtOrAfter(std::int64_t p) const {
        if (p <= Offset) return 0;
        return int(std::min<std::int64_t>((p - Offset + Step - 1) / Step, Count));
    }
    // Picture position of kept pixel i.
    std::int64_t Position(int i) const { return Offset + std::int64_t(i) * Step; }
    // Position p is a kept pixel.
    bool Keeps(std::int64_t p) const {
        return p >= Offset && (p - Offset) % Step == 0 && (p - Offset) / Step < Count;
    }
};

// The size a picture of the given size is drawn at; an empty size refuses it.
using TFitTarget = std::function<QSize(QSize imageSize)>;

} // namespace lumi::formats
