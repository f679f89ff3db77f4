#include "ui/plot/QRBLivePlotRing.h"

#include "foundation/Format.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Whether one decimal shows the value exactly (the shorter format). Tested on ten times the value,
// within rounding: the rule on a thousand times the value would show 0.25 as "0.2".
bool isShort(double value) {
    const double scaled = 10.0 * value;
    return std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::fabs(scaled));
}

}  // namespace

QRBLivePlotRing::QRBLivePlotRing() { points_.reserve(static_cast<size_t>(kSlotCount)); }

bool QRBLivePlotRing::nextPlotValue(double value, double now) {
    if (!std::isfinite(value)) {
        // A peer can send nothing else, hundreds of times a second: summarised.
        foundation::logOfKind(kNonFiniteWarning, kNonFiniteWarning);
        return false;
    }
    Slot& slot = slots_[static_cast<size_t>(cindex_)];
    slot.time = now;
    slot.value = value;
    slot.fresh = true;
    cvalue_ = value;
    return true;
}

void QRBLivePlotRing::clearPlotting() {
    cindex_ = 0;
    slots_.fill(Slot{});
    points_.clear();
}

bool QRBLivePlotRing::frameStep(double now) {
    if (anyFrame_ && now - lastFrameTime_ < kFrameInterval) return false;
    Slot& current = slots_[static_cast<size_t>(cindex_)];
    // Nothing arrived since the last frame (or the slot is empty): the last value carries on.
    if (current.time == 0 || current.time < ctime_) {
        current.value = cvalue_;
        current.time = ctime_ > 0 ? ctime_ : now;
        current.fresh = false;
    }
    ctime_ = now;
    lastFrameTime_ = now;
    anyFrame_ = true;
    ++frames_;
    computePoints();
    updateText();
    cindex_ = cindex_ == kSlotCount - 1 ? 0 : cindex_ + 1;
    return true;
}

void QRBLivePlotRing::computePoints() {
    points_.clear();
    Slot& current = slots_[static_cast<size_t>(cindex_)];
    current.x = kNewestAbscissa;
    points_.push_back({current.x, current.value, current.fresh});
    double x = current.x;
    int index = cindex_;
    for (int step = 1; step < kSlotCount; ++step) {
        index = index == 0 ? kSlotCount - 1 : index - 1;
        Slot& slot = slots_[static_cast<size_t>(index)];
        if (slot.time == 0) continue;
        // One second of age is one unit; never to the right of the newer point.
        x = std::min(x, kNewestAbscissa - (ctime_ - slot.time));
        slot.x = x;
        points_.push_back({x, slot.value, slot.fresh});
    }
}

void QRBLivePlotRing::updateText() {
    const Slot& current = slots_[static_cast<size_t>(cindex_)];
    if (current.fresh) textActivity_ = true;
    if (textTime_ == 0 || ctime_ - textTime_ > kTextInterval) {
        const double old = textValue_;
        const bool first = textTime_ == 0;
        textValue_ = cvalue_;
        textTime_ = ctime_;
        textActivity_ = current.fresh;
        if (first || static_cast<long long>(100 * old) != static_cast<long long>(100 * textValue_)) {
            infoString_ = infoStringForValue(textValue_);
            ++infoGeneration_;
        }
    }
}

void QRBLivePlotRing::setMinOrdinate(double value) {
    minOrdinate_ = value;
    minString_ = ordinateString("min:", value);
}

void QRBLivePlotRing::setMaxOrdinate(double value) {
    maxOrdinate_ = value;
    maxString_ = ordinateString("max:", value);
}

std::string QRBLivePlotRing::infoStringForValue(double value) {
    return isShort(value) ? foundation::format(" %4.1f ", value) : foundation::format(" %5.2f", value);
}

std::string QRBLivePlotRing::ordinateString(const char* prefix, double value) {
    return isShort(value) ? foundation::format("%s %3.1f", prefix, value)
                          : foundation::format("%s %5.3f", prefix, value);
}

QRBLivePlotRing::Grid QRBLivePlotRing::grid() const {
    Grid grid;
    grid.lo = std::min(minOrdinate_, maxOrdinate_);
    grid.hi = std::max(minOrdinate_, maxOrdinate_);
    const double range = grid.hi - grid.lo;
    if (!std::isfinite(range) || std::fabs(range) < kEpsilon) return grid;
    grid.drawn = true;
    // By index, so that every range gets its nine lines and a tiny range cannot stall the walk.
    for (int k = 1; k < 10; ++k) grid.tenths.push_back(grid.lo + k * range / 10.0);
    return grid;
}

QRBLivePlotRing::Layout QRBLivePlotRing::layout(double width, double height, double scale) {
    const double w = width * scale;
    const double h = height * scale;
    const double band = 17 * scale;
    Layout l;
    l.graph = {0, 0, w, std::max(0.0, h - band)};
    l.text = {0, std::max(0.0, h - band), w, band};
    l.activity = {4 * scale, h - 13 * scale, 7 * scale, 7 * scale};
    l.infoX = 17 * scale;
    l.infoY = 4 * scale;
    l.maxX = 2 * scale;
    l.maxY = 18 * scale;
    l.minX = 2 * scale;
    l.minY = h - band;
    return l;
}
