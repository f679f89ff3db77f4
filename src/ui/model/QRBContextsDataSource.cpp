#include "ui/model/QRBContextsDataSource.h"

#include "core/mapping/QRBActionHost.h"
#include "core/monitor/QRBActivityTimer.h"
#include "foundation/Format.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "ui/kit/UndoScope.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Lengths first: the outline asks for every row's flags each time it lays its rows out.
bool is(const std::string& column, const char* identifier) { return std::string_view(column) == identifier; }

bool isScalingColumn(const std::string& column) {
    using DS = QRBContextsDataSource;
    return is(column, DS::kInputMinColumn) || is(column, DS::kInputMaxColumn) || is(column, DS::kInputCapColumn) ||
           is(column, DS::kOutputMinColumn) || is(column, DS::kOutputMaxColumn);
}

bool isKnownColumn(const std::string& column) {
    using DS = QRBContextsDataSource;
    return isScalingColumn(column) || is(column, DS::kEnabledColumn) || is(column, DS::kActivityColumn) ||
           is(column, DS::kAddressColumn) || is(column, DS::kTypeColumn) || is(column, DS::kEventColumn) ||
           is(column, DS::kChannelColumn);
}

// Orders two contexts by one key: -1, 0 or 1. A context that never received anything is older
// than every one that did.
int compareByKey(const QRBContext& a, const QRBContext& b, const std::string& key) {
    using DS = QRBContextsDataSource;
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (key == DS::kLastReceivedDateKey) {
        const auto& da = a.lastReceivedDate();
        const auto& db = b.lastReceivedDate();
        if (!da || !db) return sign(da.has_value(), db.has_value());
        return sign(*da, *db);
    }
    if (key == DS::kAddressColumn) return sign(a.displayName(), b.displayName());
    if (key == DS::kEnabledColumn) return sign(a.isEnabled(), b.isEnabled());
    if (key == DS::kActivityColumn) return sign(a.currentActivity(), b.currentActivity());
    if (key == DS::kInputMinColumn) return sign(a.userInputMin(), b.userInputMin());
    if (key == DS::kInputMaxColumn) return sign(a.userInputMax(), b.userInputMax());
    if (key == DS::kOutputMinColumn) return sign(a.userOutputMin(), b.userOutputMin());
    if (key == DS::kOutputMaxColumn) return sign(a.userOutputMax(), b.userOutputMax());
    if (key == DS::kInputCapColumn) return sign(a.inputCap(), b.inputCap());
    if (key == DS::kTypeColumn || key == DS::kEventColumn || key == DS::kChannelColumn)
        return sign(DS::popUpTitle(a, key), DS::popUpTitle(b, key));
    return 0;
}

// The keys compareByKey orders by a text, and that text.
bool isTextKey(const std::string& key) {
    using DS = QRBContextsDataSource;
    return key == DS::kAddressColumn || key == DS::kTypeColumn || key == DS::kEventColumn || key == DS::kChannelColumn;
}

std::string textKey(const QRBContext& context, const std::string& key) {
    using DS = QRBContextsDataSource;
    return key == DS::kAddressColumn ? context.displayName() : DS::popUpTitle(context, key);
}

}  // namespace

QRBContextsDataSource::QRBContextsDataSource(foundation::RunLoop& loop) : loop_(loop) {}

QRBContextsDataSource::~QRBContextsDataSource() { stopSortTimer(); }

void QRBContextsDataSource::setContexts(std::vector<QRBContextPtr> contexts) {
    if (contexts != contexts_) {
        stopSortTimer();
        contexts_ = std::move(contexts);
        orderedValid_ = false;
    }
    arrangedValid_ = false;
}

void QRBContextsDataSource::setFilter(QRBContextFilterPtr filter) {
    if (filter == filter_) return;
    filter_ = std::move(filter);
    arrangedValid_ = false;
}

const std::vector<QRBContextPtr>& QRBContextsDataSource::arrangedObjects() {
    if (arrangedValid_) return arranged_;
    arranged_.clear();
    for (const QRBContextPtr& context : contexts_)
        if (context && (!filter_ || filter_->test(*context))) arranged_.push_back(context);
    arrangedValid_ = true;
    return arranged_;
}

void QRBContextsDataSource::setSortDescriptors(std::vector<foundation::SortDescriptorPtr> descriptors) {
    sortDescriptors_ = std::move(descriptors);
    orderedValid_ = false;
}

bool QRBContextsDataSource::arrangeInLastOrder() {
    if (!orderedValid_) return false;
    arranged_.clear();
    for (const QRBContextPtr& context : ordered_)
        if (context && (!filter_ || filter_->test(*context))) arranged_.push_back(context);
    arrangedValid_ = true;
    return true;
}

bool QRBContextsDataSource::sort() {
    std::vector<QRBContextPtr>& list = const_cast<std::vector<QRBContextPtr>&>(arrangedObjects());
    bool changed = false;
    if (!sortDescriptors_.empty()) {
        // Texts are made once per context, not at each of the comparisons: sorting a large
        // outline holds the thread that routes for as long as it takes.
        std::vector<std::vector<std::string>> texts(sortDescriptors_.size());
        for (size_t d = 0; d < sortDescriptors_.size(); ++d) {
            if (!sortDescriptors_[d] || !isTextKey(sortDescriptors_[d]->key())) continue;
            texts[d].reserve(list.size());
            for (const QRBContextPtr& context : list) texts[d].push_back(textKey(*context, sortDescriptors_[d]->key()));
        }
        std::vector<size_t> order(list.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            for (size_t d = 0; d < sortDescriptors_.size(); ++d) {
                const auto& descriptor = sortDescriptors_[d];
                if (!descriptor) continue;
                const int sign = texts[d].empty() ? compareByKey(*list[a], *list[b], descriptor->key())
                                                  : texts[d][a].compare(texts[d][b]);
                if (sign != 0) return descriptor->ascending() ? sign < 0 : sign > 0;
            }
            return false;
        });
        for (size_t i = 0; i < order.size() && !changed; ++i) changed = order[i] != i;
        if (changed) {
            std::vector<QRBContextPtr> sorted;
            sorted.reserve(list.size());
            for (size_t i : order) sorted.push_back(list[i]);
            list = std::move(sorted);
        }
    }
    // The whole list's order is kept for the filter's changes, which then need no sort; a
    // narrowed list's order says nothing about the rows it leaves out.
    orderedValid_ = list.size() == contexts_.size();
    if (orderedValid_) ordered_ = list;
    const bool follows = !sortDescriptors_.empty() && sortDescriptors_.front() &&
                         sortDescriptors_.front()->key() == kLastReceivedDateKey;
    if (follows) {
        // One shot, scheduled again by the sort it triggers: the list keeps following the most
        // recent input without a timer that outlives the order it serves.
        stopSortTimer();
        sortTimer_ = loop_.scheduleTimer(QRBActivityTimer::refreshInterval(), false, foundation::RunLoopMode::Default,
                                         [this](foundation::Timer&) {
                                             sortTimer_.reset();
                                             if (sortTimerHandler_)
                                                 sortTimerHandler_();
                                             else
                                                 sort();
                                         });
    } else {
        stopSortTimer();
    }
    return changed;
}

bool QRBContextsDataSource::isSortTimerScheduled() const { return sortTimer_ && sortTimer_->isValid(); }

void QRBContextsDataSource::stopSortTimer() {
    if (sortTimer_) sortTimer_->invalidate();
    sortTimer_.reset();
}

// ---- cells ---------------------------------------------------------------------------------

bool QRBContextsDataSource::showsBlankCell(const QRBAction& item, const std::string& column, Page page) {
    if (page != Page::Scalings || !item.isMultiArgument()) return false;
    return !(is(column, kEnabledColumn) || is(column, kActivityColumn) || is(column, kAddressColumn));
}

bool QRBContextsDataSource::isEditable(const QRBAction& item, const std::string& column, Page page) {
    if (!isKnownColumn(column) || is(column, kActivityColumn)) return false;
    if (is(column, kAddressColumn)) return item.isNameEditable();
    if (showsBlankCell(item, column, page)) return false;
    // Check boxes and pop-ups act on contexts too: a context of one argument is that argument's
    // action, with its own output and scaling.
    return true;
}

bool QRBContextsDataSource::isCellEnabled(const QRBAction& item, const std::string& column, bool inputLocked) {
    if (is(column, kActivityColumn)) return true;
    if (inputLocked) return false;
    if (is(column, kOutputMinColumn) || is(column, kOutputMaxColumn)) return item.canEditOutputScaling();
    if (is(column, kEventColumn)) return item.canSelectEvent();
    if (is(column, kChannelColumn)) return item.type() && item.type()->channelCount() > 0;
    return true;
}

foundation::Value QRBContextsDataSource::objectValue(const QRBAction& item, const std::string& column) {
    if (is(column, kEnabledColumn)) return foundation::Value(item.isEnabled());
    if (is(column, kActivityColumn)) return foundation::Value(static_cast<double>(item.currentActivity()));
    if (is(column, kAddressColumn)) return foundation::Value(item.displayName());
    if (is(column, kInputMinColumn)) return foundation::Value(item.userInputMin());
    if (is(column, kInputMaxColumn)) return foundation::Value(item.userInputMax());
    if (is(column, kInputCapColumn)) return foundation::Value(item.inputCap());
    if (is(column, kOutputMinColumn)) return foundation::Value(item.userOutputMin());
    if (is(column, kOutputMaxColumn)) return foundation::Value(item.userOutputMax());
    if (is(column, kTypeColumn) || is(column, kEventColumn) || is(column, kChannelColumn))
        return foundation::Value(popUpTitle(item, column));
    return {};
}

bool QRBContextsDataSource::usesIntegralFormat(const QRBAction& item, const std::string& column) {
    if (is(column, kInputMinColumn) || is(column, kInputMaxColumn))
        return item.requireIntegralInputScalingsFormatting();
    if (is(column, kOutputMinColumn) || is(column, kOutputMaxColumn))
        return item.requireIntegralOutputScalingsFormatting();
    return false;
}

std::string QRBContextsDataSource::popUpTitle(const QRBAction& item, const std::string& column) {
    const std::string& none = QRBEventSource::notAvailableString();
    if (is(column, kTypeColumn)) {
        if (!item.type()) return none;
        return item.type()->typeDescription().value_or(none);
    }
    if (is(column, kEventColumn)) {
        if (!item.canSelectEvent() || !item.eventSource()) return none;
        return item.eventSource()->displayName().value_or(none);
    }
    if (is(column, kChannelColumn)) {
        if (!item.type() || item.type()->channelCount() == 0) return none;
        return std::to_string(item.channel());
    }
    return {};
}

std::string QRBContextsDataSource::undoNameForEdit(const std::string& column, const foundation::Value& value) {
    if (is(column, kEnabledColumn)) return value.boolValue().value_or(false) ? kEnableMessage : kDisableMessage;
    if (is(column, kAddressColumn)) return kEditDescription;
    if (is(column, kInputMinColumn)) return kSetInputMin;
    if (is(column, kInputMaxColumn)) return kSetInputMax;
    if (is(column, kInputCapColumn)) return kSetInputCap;
    if (is(column, kOutputMinColumn)) return kSetOutputMin;
    if (is(column, kOutputMaxColumn)) return kSetOutputMax;
    return {};
}

bool QRBContextsDataSource::setObjectValue(const foundation::Value& value, const std::string& column,
                                           const std::vector<QRBActionPtr>& items, Page page,
                                           const std::shared_ptr<foundation::UndoManager>& undo) {
    const std::string undoName = undoNameForEdit(column, value);
    if (undoName.empty()) return false;
    // Converted once, so that every row gets the same value. A text that is no number (the
    // editors only give numbers) changes nothing rather than zeroing the rows.
    std::optional<bool> flag;
    std::optional<double> number;
    std::optional<std::string> text;
    if (is(column, kEnabledColumn) || is(column, kInputCapColumn)) {
        flag = value.boolValue();
        if (!flag) return false;
    } else if (is(column, kAddressColumn)) {
        if (const std::string* s = value.stringValue())
            text = *s;
        else if (!value.isNull())
            return false;
    } else {
        number = value.realValue();
        if (!number) return false;
    }

    std::optional<ui::UndoScope> scope;
    if (undo) scope.emplace(*undo, undoName);
    bool applied = false;
    // Every row of a large document takes a while: the documents' messages are routed between
    // slices of the edit, each with the rows edited so far. It stays one undo step.
    foundation::SliceSteps slices(32);
    for (const QRBActionPtr& item : items) {
        slices.step();
        if (!item || !isEditable(*item, column, page)) continue;
        if (is(column, kEnabledColumn))
            item->setEnabled(*flag);
        else if (is(column, kInputCapColumn))
            item->setInputCap(*flag);
        else if (is(column, kAddressColumn))
            item->setName(text);
        else if (is(column, kInputMinColumn))
            item->setUserInputMin(*number);
        else if (is(column, kInputMaxColumn))
            item->setUserInputMax(*number);
        else if (is(column, kOutputMinColumn))
            item->setUserOutputMin(*number);
        else if (is(column, kOutputMaxColumn))
            item->setUserOutputMax(*number);
        applied = true;
    }
    return applied;
}
