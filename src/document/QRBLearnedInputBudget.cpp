#include "document/QRBLearnedInputBudget.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

#include <vector>

namespace {

constexpr auto kRecountInterval = std::chrono::seconds(1);

struct Counts {
    size_t contexts = 0;
    size_t actions = 0;
    size_t bytes = 0;
};

// A context, its argument actions and its child contexts, without recursion (a document's
// demultiplexing may nest deep).
void count(const QRBContext& top, Counts& counts) {
    std::vector<const QRBContext*> pending{&top};
    while (!pending.empty()) {
        const QRBContext* context = pending.back();
        pending.pop_back();
        ++counts.contexts;
        counts.bytes += QRBLearnedInputBudget::bytesFor(context->name() ? context->name()->size() : 0, 1, 0);
        for (const QRBActionPtr& action : context->actions()) {
            if (const auto* child = dynamic_cast<const QRBContext*>(action.get())) {
                pending.push_back(child);
            } else {
                ++counts.actions;
                counts.bytes += QRBLearnedInputBudget::kActionBytes;
            }
        }
    }
}

}  // namespace

bool QRBLearnedInputBudget::fits(size_t contexts, size_t actions, size_t bytes) const {
    return contexts_ + contexts <= kMaxContexts && actions_ + actions <= kMaxArgumentActions &&
           bytes_ + bytes <= kMaxBytes;
}

void QRBLearnedInputBudget::recountIfDue(const QRBPresetManager* presets) {
    const auto now = std::chrono::steady_clock::now();
    // No more often than the interval: under a flood the refusals cost a comparison each.
    if (counted_ && now - countedAt_ < kRecountInterval) return;
    Counts counts;
    if (presets)
        for (const QRBPresetPtr& preset : presets->presets())
            for (const QRBContextPtr& context : preset->objects())
                if (context) count(*context, counts);
    contexts_ = counts.contexts;
    actions_ = counts.actions;
    bytes_ = counts.bytes;
    counted_ = true;
    countedAt_ = now;
}

bool QRBLearnedInputBudget::admit(const QRBPresetManager* presets, const std::string& address, size_t nameLength,
                                  size_t contexts, size_t actions, bool count) {
    const size_t bytes = bytesFor(nameLength, contexts, actions);
    recountIfDue(presets);
    if (!fits(contexts, actions, bytes)) {
        foundation::logOfKind(
            kLogKind,
            foundation::format("Refused a message to %s: the document holds %zu messages with %zu arguments "
                               "(about %zu MB), the most received messages add to (%zu messages, %zu arguments, "
                               "%zu MB)",
                               foundation::logQuoted(address).c_str(), contexts_, actions_, bytes_ >> 20, kMaxContexts,
                               kMaxArgumentActions, kMaxBytes >> 20));
        return false;
    }
    if (count) {
        contexts_ += contexts;
        actions_ += actions;
        bytes_ += bytes;
    }
    return true;
}
