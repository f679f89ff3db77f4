#pragma once
// The state of a live plot, apart from any drawing: a ring of 345 samples, one per frame, the
// last value received, the text shown above the curve, and what one frame would draw (the points
// of the curve with their abscissae, the grid lines, the label texts and the layout).
//
// Values arrive through nextPlotValue(); frames come from frameStep(), at most one per 0.03 s,
// each adding one sample. A frame that finds no new value carries the last one over as a sample
// that is not fresh, so the curve runs on flat. Time is handed in (seconds of any monotonic
// clock), so that tests drive the ring without waiting. Recording a value allocates nothing.
//
// Values and frames come from the same thread (the plot draws on the interface's thread).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

class QRBLivePlotRing {
public:
    static constexpr int kSlotCount = 345;
    static constexpr double kFrameInterval = 0.03;
    static constexpr double kTextInterval = 0.1;
    // The curve spans 10 units of abscissa, one unit a second, newest at 10.
    static constexpr double kNewestAbscissa = 10.0;
    static constexpr const char* kNonFiniteWarning = "Warning: Plotting non-finite value.";
    static constexpr const char* kNoSignalText = "(no signal)";

    QRBLivePlotRing();

    struct Slot {
        double x = 0;
        double value = 0;
        double time = 0;  // 0: an empty slot
        bool fresh = false;
    };
    struct Point {
        double x = 0;
        double value = 0;
        bool fresh = false;
    };

    // False (and a log line) for a non-finite value, which is dropped. Several values within one
    // frame overwrite the same slot: the last wins.
    bool nextPlotValue(double value, double now);
    // Empties every slot and goes back to the first.
    void clearPlotting();

    // One frame: nothing (false) when less than kFrameInterval passed since the last one.
    // Otherwise the current slot is carried over when nothing arrived, the points and the text
    // are brought up to date, and the ring moves to the next slot.
    bool frameStep(double now);

    // What the last frame computed: the curve from the newest point back to the oldest, with
    // abscissae that never increase going back.
    const std::vector<Point>& points() const { return points_; }
    const Slot& slot(int index) const { return slots_[static_cast<size_t>(index)]; }
    int currentIndex() const { return cindex_; }
    double lastValue() const { return cvalue_; }
    double frameTime() const { return ctime_; }
    size_t frameCount() const { return frames_; }

    // The text band: the value shown (refreshed at most every kTextInterval), whether it is new,
    // and the info text, rebuilt only when the shown value changes in its hundredths.
    bool hasText() const { return textTime_ > 0; }
    double textValue() const { return textValue_; }
    bool textActivity() const { return textActivity_; }
    const std::string& infoString() const { return infoString_; }
    // Counts the rebuilds of the info text (a texture is made anew only then).
    size_t infoStringGeneration() const { return infoGeneration_; }

    // The plotted range and its labels ("min: …", "max: …").
    double minOrdinate() const { return minOrdinate_; }
    double maxOrdinate() const { return maxOrdinate_; }
    void setMinOrdinate(double value);
    void setMaxOrdinate(double value);
    const std::string& minString() const { return minString_; }
    const std::string& maxString() const { return maxString_; }

    // The texts: " %4.1f " for a value that one decimal shows exactly, " %5.2f" otherwise; the
    // labels "min: %3.1f" or "min: %5.3f" by the same rule.
    static std::string infoStringForValue(double value);
    static std::string ordinateString(const char* prefix, double value);

    // The grid of a range: the ordinates of the thin horizontal lines (the nine tenths strictly
    // between the bounds); none for a range narrower than the machine epsilon.
    struct Grid {
        double lo = 0;
        double hi = 0;
        std::vector<double> tenths;
        bool drawn = false;
    };
    Grid grid() const;

    // Where things go, in pixels with y upwards, for a view of w x h points at a scale factor.
    struct Rect {
        double x = 0, y = 0, w = 0, h = 0;
    };
    struct Layout {
        Rect graph, text, activity;
        // Measured from the top-left corner.
        double infoX = 0, infoY = 0, maxX = 0, maxY = 0, minX = 0, minY = 0;
    };
    static Layout layout(double width, double height, double scale);

private:
    void computePoints();
    void updateText();

    std::array<Slot, kSlotCount> slots_{};
    std::vector<Point> points_;
    int cindex_ = 0;
    double ctime_ = 0;
    double cvalue_ = 0;
    double lastFrameTime_ = 0;
    bool anyFrame_ = false;
    size_t frames_ = 0;
    double textValue_ = 0;
    double textTime_ = 0;
    bool textActivity_ = false;
    std::string infoString_ = kNoSignalText;
    size_t infoGeneration_ = 0;
    double minOrdinate_ = 0;
    double maxOrdinate_ = 0;
    std::string minString_ = ordinateString("min:", 0);
    std::string maxString_ = ordinateString("max:", 0);
};
