#include "midi/templates/QRBMIDICollection.h"

#include "foundation/ArchiveLists.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "midi/templates/QRBMIDISubstitution.h"
#include "midi/templates/QRBMIDITemplate.h"

#include <algorithm>

QRB_DEFINE_EVENT_SOURCE_CLASS(QRBMIDICollection)

namespace {
constexpr const char* kTemplatesArchiveKey = "templates";
constexpr const char* kIsExpandedKey = "isExpanded";
}  // namespace

QRBMIDICollection::QRBMIDICollection() { QRBEventSource::setName(std::string(kDefaultName)); }

QRBMIDICollection::~QRBMIDICollection() = default;

void QRBMIDICollection::adopt(const QRBMIDITemplatePtr& t) {
    t->setUndoManager(undoManager());
    t->setParentCollection(self());
}

void QRBMIDICollection::insertTemplate(const QRBMIDITemplatePtr& t, size_t index) {
    FND_PARAMETER_ASSERT(t != nullptr);
    FND_PARAMETER_ASSERT(index <= templates_.size());
    adopt(t);
    t->ensureUniqueNameComparedToEventSources(templates_.elements());
    templates_.insert(*this, t, index, [&] { t->setDisplayNameFromParentCollection(this); });
    matcherStale_ = true;
}

void QRBMIDICollection::removeTemplateAtIndex(size_t index) {
    QRBMIDITemplatePtr removed = templates_.at(index);
    templates_.remove(*this, index, [&] { removed->setParentCollection(nullptr); });
    matcherStale_ = true;
}

void QRBMIDICollection::insertTemplates(const std::vector<QRBMIDITemplatePtr>& templates,
                                        const std::vector<size_t>& indexes) {
    FND_PARAMETER_ASSERT(templates.size() == indexes.size());
    for (const auto& t : templates) FND_PARAMETER_ASSERT(t != nullptr);
    // Names unique among the present templates and all the inserted ones, taken before any goes in.
    std::vector<QRBEventSourcePtr> names(templates_.begin(), templates_.end());
    names.insert(names.end(), templates.begin(), templates.end());
    for (const auto& t : templates) {
        adopt(t);
        t->ensureUniqueNameComparedToEventSources(names);
    }
    std::vector<std::pair<size_t, QRBMIDITemplatePtr>> order;
    for (size_t i = 0; i < indexes.size(); ++i) order.emplace_back(indexes[i], templates[i]);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : order) insertTemplate(entry.second, std::min(entry.first, templates_.size()));
}

void QRBMIDICollection::removeTemplatesAtIndexes(const std::vector<size_t>& indexes) {
    std::vector<size_t> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t index : sorted) FND_PARAMETER_ASSERT(index < templates_.size());
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) removeTemplateAtIndex(*it);
}

QRBMIDITemplatePtr QRBMIDICollection::maybeAddTemplate(const QRBMIDITemplatePtr& candidate) {
    FND_PARAMETER_ASSERT(candidate != nullptr);
    for (const auto& t : templates_)
        if (t->isEqualToEventSource(*candidate)) return t;
    insertTemplate(candidate, templates_.size());
    return candidate;
}

void QRBMIDICollection::setName(const std::optional<std::string>& name) {
    QRBMIDIElement::setName(name);
    for (const auto& t : templates_) t->setDisplayNameFromParentCollection(this);
}

void QRBMIDICollection::setUndoManager(const std::shared_ptr<foundation::UndoManager>& undoManager) {
    QRBMIDIElement::setUndoManager(undoManager);
    for (const auto& t : templates_) t->setUndoManager(undoManager);
}

QRBMIDITemplateMatcher& QRBMIDICollection::matcher() {
    if (!matcher_ || matcherStale_) {
        auto fresh = std::make_unique<QRBMIDITemplateMatcher>(templates_.elements());
        if (matcher_) fresh->takeOverPartialMatches(*matcher_);
        matcher_ = std::move(fresh);
        matcherStale_ = false;
    }
    return *matcher_;
}

std::vector<QRBOSCMessagePtr> QRBMIDICollection::matchByte(uint8_t byte) {
    std::vector<QRBOSCMessagePtr> messages;
    matcher().matchByte(byte, messages);
    return messages;
}

void QRBMIDICollection::matchBytes(const foundation::Data& bytes, std::vector<QRBOSCMessagePtr>& messages) {
    QRBMIDITemplateMatcher& m = matcher();
    for (uint8_t byte : bytes) m.matchByte(byte, messages);
}

std::vector<QRBOSCMessagePtr> QRBMIDICollection::matchMessage(const std::vector<QRBMIDICollectionPtr>& collections,
                                                              const foundation::Data& bytes) {
    // Matching only collects: the messages are routed after it, so nothing edits the collections
    // while they are walked.
    std::vector<QRBOSCMessagePtr> messages;
    for (const auto& collection : collections) collection->matchBytes(bytes, messages);
    return messages;
}

QRBMIDICollectionPtr QRBMIDICollection::copy() const {
    auto c = std::make_shared<QRBMIDICollection>();
    c->QRBEventSource::setName(name());
    c->isExpanded_ = isExpanded_;
    std::vector<QRBMIDITemplatePtr> copies;
    for (const auto& t : templates_) {
        auto tc = t->copy();
        tc->setParentCollection(c);
        tc->setDisplayNameFromParentCollection(c.get());
        copies.push_back(tc);
    }
    c->templates_.assign(std::move(copies));
    return c;
}

foundation::Data QRBMIDICollection::exchangeDataWithCollections(const std::vector<QRBMIDICollectionPtr>& collections) {
    return foundation::KeyedArchiver::archivedDataWithRootObject(foundation::objectListValue(collections));
}

std::vector<QRBMIDICollectionPtr> QRBMIDICollection::collectionsWithExchangeData(const foundation::Data& data) {
    foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithData(data);
    const foundation::Array* array = root.arrayValue();
    if (!array) throw foundation::ArchiveError("the root of a template collection file is not an array");
    std::vector<QRBMIDICollectionPtr> collections;
    for (const auto& entry : *array) {
        auto collection = entry.object<QRBMIDICollection>();
        if (!collection) throw foundation::ArchiveError("a template collection file holds something else");
        collections.push_back(std::move(collection));
    }
    return collections;
}

void QRBMIDICollection::conformImported(std::vector<QRBMIDICollectionPtr>& collections,
                                        std::vector<std::string>& changes) {
    auto clamp = [](int64_t value) { return std::min(value, kMaxImportedDataBound); };
    for (const QRBMIDICollectionPtr& collection : collections) {
        const std::string collectionName = collection->name().value_or("");
        std::vector<size_t> tooLong;
        const std::vector<QRBMIDITemplatePtr> list = collection->templateList();
        for (size_t i = 0; i < list.size(); ++i) {
            const QRBMIDITemplatePtr& t = list[i];
            const std::string shown =
                foundation::format("\u201c[%s] %s\u201d", collectionName.c_str(), t->name().value_or("").c_str());
            if (int64_t(t->templateBytes().size()) > QRBMIDISubstitution::kMaxTemplateLength) {
                changes.push_back(foundation::format(
                    "%s was left out: its MIDI message has %zu bytes, more than the %lld a template may have.",
                    shown.c_str(), t->templateBytes().size(),
                    static_cast<long long>(QRBMIDISubstitution::kMaxTemplateLength)));
                tooLong.push_back(i);
                continue;
            }
            if (t->dataMin() > kMaxImportedDataBound || t->dataMax() > kMaxImportedDataBound) {
                // Cut from the side that keeps the bounds apart.
                const int64_t lo = clamp(t->dataMin()), hi = clamp(t->dataMax());
                const int64_t newMin = lo == hi ? (t->dataMin() < t->dataMax() ? lo - 1 : lo) : lo;
                const int64_t newMax = lo == hi ? (t->dataMin() < t->dataMax() ? hi : hi - 1) : hi;
                t->setDataMax(newMax);
                t->setDataMin(newMin);
                t->setDataMax(newMax);
                changes.push_back(foundation::format("%s: its data range was cut to %lld \u2026 %lld.", shown.c_str(),
                                                     static_cast<long long>(t->dataMin()),
                                                     static_cast<long long>(t->dataMax())));
            }
            std::vector<QRBMIDISubstitutionPtr> unknown;
            for (const QRBMIDISubstitutionPtr& substitution : t->substitutions()) {
                if (auto checksum = std::dynamic_pointer_cast<QRBMIDIChecksumSubstitution>(substitution)) {
                    const int64_t kind = checksum->type();
                    if (kind != QRBMIDIChecksumSubstitution::Sum && kind != QRBMIDIChecksumSubstitution::NegatedSum &&
                        kind != QRBMIDIChecksumSubstitution::Xor) {
                        unknown.push_back(substitution);
                        changes.push_back(foundation::format("%s: a checksum of an unknown kind (%lld) was left out.",
                                                             shown.c_str(), static_cast<long long>(kind)));
                    }
                } else if (auto byte = std::dynamic_pointer_cast<QRBMIDIByteSubstitution>(substitution)) {
                    if (byte->bitFieldWasCut())
                        changes.push_back(foundation::format(
                            "%s: the bits of a value were no bit field of one byte; they were cut to %lld bit%s of "
                            "the value from bit %lld, at bit %lld of byte %lld.",
                            shown.c_str(), static_cast<long long>(byte->slice().length),
                            byte->slice().length == 1 ? "" : "s", static_cast<long long>(byte->slice().location),
                            static_cast<long long>(byte->templateByteBitOffset()),
                            static_cast<long long>(byte->templateByteIndex())));
                    if (byte->dataMin() > kMaxImportedDataBound || byte->dataMax() > kMaxImportedDataBound) {
                        byte->setDataMin(clamp(byte->dataMin()));
                        byte->setDataMax(clamp(byte->dataMax()));
                        changes.push_back(foundation::format(
                            "%s: the data range of a value was cut to %lld \u2026 %lld.", shown.c_str(),
                            static_cast<long long>(byte->dataMin()), static_cast<long long>(byte->dataMax())));
                    }
                }
            }
            for (const QRBMIDISubstitutionPtr& substitution : unknown) t->removeSubstitution(substitution);
        }
        if (!tooLong.empty()) collection->removeTemplatesAtIndexes(tooLong);
    }
}

void QRBMIDICollection::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    QRBMIDIElement::encodeWithCoder(coder);
    coder.encodeObject(foundation::objectListValue(templates_.elements()), kTemplatesArchiveKey);
    coder.encodeBool(isExpanded_, kIsExpandedKey);
}

void QRBMIDICollection::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBMIDIElement::initWithCoder(coder);
    std::vector<QRBMIDITemplatePtr> list;
    if (auto decoded = foundation::decodeObjectList<QRBMIDITemplate>(coder, kTemplatesArchiveKey))
        list = std::move(*decoded);
    // A template listed here belongs here, whatever parent a damaged file names for it.
    for (const auto& t : list) {
        t->setParentCollection(self());
        t->setDisplayNameFromParentCollection(this);
    }
    templates_.assign(std::move(list));
    matcherStale_ = true;
    isExpanded_ = coder.decodeBool(kIsExpandedKey);
}
