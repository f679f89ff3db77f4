#pragma once
// What the main window's outline lists: the top-level contexts of the current mapping, narrowed
// by the active filter and ordered by the outline's sort descriptors, with each row's actions
// below it; the value each column shows for a row, and the edit of a column applied to a set of
// rows as one named undo step.
//
// Plain data, without widgets: the item model (QRBContextsModel) reads it, the main window feeds
// it. The re-sort that follows the most recent input runs on a one-shot timer of the run loop's
// default mode, so it waits while a menu or a modal dialog is open.
//
// Main thread only.

#include "core/mapping/QRBContext.h"
#include "features/QRBContextFilter.h"
#include "foundation/RunLoop.h"
#include "foundation/SortDescriptor.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class UndoManager;
}

class QRBContextsDataSource {
public:
    // Column identifiers.
    static constexpr const char* kEnabledColumn = "enabled";
    static constexpr const char* kActivityColumn = "currentActivity";
    static constexpr const char* kAddressColumn = "address";
    static constexpr const char* kTypeColumn = "type";
    static constexpr const char* kEventColumn = "event";
    static constexpr const char* kChannelColumn = "channel";
    static constexpr const char* kInputMinColumn = "inputMin";
    static constexpr const char* kInputMaxColumn = "inputMax";
    static constexpr const char* kInputCapColumn = "inputCap";
    static constexpr const char* kOutputMinColumn = "outputMin";
    static constexpr const char* kOutputMaxColumn = "outputMax";
    // Sort keys besides the column identifiers.
    static constexpr const char* kLastReceivedDateKey = "lastReceivedDate";
    // Undo names of the edits.
    static constexpr const char* kEnableMessage = "Enable Message";
    static constexpr const char* kDisableMessage = "Disable Message";
    static constexpr const char* kEditDescription = "Edit Description";
    static constexpr const char* kSetInputMin = "Set Scaling Input Min";
    static constexpr const char* kSetInputMax = "Set Scaling Input Max";
    static constexpr const char* kSetInputCap = "Set Scaling Input Cap";
    static constexpr const char* kSetOutputMin = "Set Scaling Output Min";
    static constexpr const char* kSetOutputMax = "Set Scaling Output Max";

    enum class Page { Routings, Scalings };

    explicit QRBContextsDataSource(foundation::RunLoop& loop = foundation::RunLoop::main());
    ~QRBContextsDataSource();
    QRBContextsDataSource(const QRBContextsDataSource&) = delete;
    QRBContextsDataSource& operator=(const QRBContextsDataSource&) = delete;

    // ---- the listed contexts
    const std::vector<QRBContextPtr>& contexts() const { return contexts_; }
    // Another list (element by element) stops the sort timer; the arranged list is made again in
    // every case.
    void setContexts(std::vector<QRBContextPtr> contexts);
    const QRBContextFilterPtr& filter() const { return filter_; }
    // Another filter object makes the arranged list again.
    void setFilter(QRBContextFilterPtr filter);
    // The contexts the outline shows at its top level: those the filter accepts, in the order of
    // the mapping until a sort reorders them.
    const std::vector<QRBContextPtr>& arrangedObjects();

    // ---- order
    const std::vector<foundation::SortDescriptorPtr>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<foundation::SortDescriptorPtr> descriptors);
    // Orders the arranged contexts by the sort descriptors (a stable sort of the top level only);
    // answers whether the order changed. With "lastReceivedDate" as the first key, a sort is
    // scheduled again after the activity refresh interval (0.25 s), calling `sortTimerFired`; with
    // another key the timer stops.
    bool sort();
    // The arranged contexts again, in the order the last sort gave the whole list, without sorting
    // again (for a change of the filter alone); false, nothing done, when there is no such order:
    // the last sort was of a narrowed list, or the contexts or the sort descriptors changed since.
    bool arrangeInLastOrder();
    bool isSortTimerScheduled() const;
    void stopSortTimer();
    // Called when the scheduled sort is due: the window sorts its current outline and shows the
    // new order.
    void setSortTimerHandler(std::function<void()> handler) { sortTimerHandler_ = std::move(handler); }

    // ---- cells
    // Whether a row shows blank cells in the column: a multi-argument row on the scalings page,
    // except in the enabled, activity and address columns.
    static bool showsBlankCell(const QRBAction& item, const std::string& column, Page page);
    // What may be edited: the address when the item's name is editable (actions, not contexts);
    // every other column but the activity, except the blank cells of the scalings page.
    static bool isEditable(const QRBAction& item, const std::string& column, Page page);
    // Output scaling cells are disabled while the item's output does not let them be edited.
    static bool isCellEnabled(const QRBAction& item, const std::string& column, bool inputLocked);
    // The value a column shows (null for columns without one and blank cells).
    static foundation::Value objectValue(const QRBAction& item, const std::string& column);
    // Whether the scaling column is shown with the integral number format.
    static bool usesIntegralFormat(const QRBAction& item, const std::string& column);
    // "type", "event", "channel" titles as the routings page shows them.
    static std::string popUpTitle(const QRBAction& item, const std::string& column);

    // Applies an edit of `column` to every row of `items` that takes it (rows where the column is
    // not editable, such as a context's address, are left alone), as one undo step named after
    // the column on `undo` (when given). The value is converted once: a bool for the check
    // boxes, the text for the address, a double for the other scaling columns. Answers whether
    // anything was applied.
    static bool setObjectValue(const foundation::Value& value, const std::string& column,
                               const std::vector<QRBActionPtr>& items, Page page,
                               const std::shared_ptr<foundation::UndoManager>& undo);
    // The undo name of an edit of the column with that value; empty for columns without one.
    static std::string undoNameForEdit(const std::string& column, const foundation::Value& value);

private:
    foundation::RunLoop& loop_;
    std::vector<QRBContextPtr> contexts_;
    QRBContextFilterPtr filter_;
    std::vector<QRBContextPtr> arranged_;
    bool arrangedValid_ = false;
    // Every context, in the order the last sort of the whole (unfiltered) list gave them.
    std::vector<QRBContextPtr> ordered_;
    bool orderedValid_ = false;
    std::vector<foundation::SortDescriptorPtr> sortDescriptors_;
    std::shared_ptr<foundation::Timer> sortTimer_;
    std::function<void()> sortTimerHandler_;
};
