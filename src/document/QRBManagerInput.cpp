// The manager's input side: the method tables of its servers, addresses without a context,
// application commands and backmapping.

#include "document/QRBManager.h"

#include "controllers/QRBWiiRemoteManager.h"
#include "core/mapping/QRBActionLocation.h"
#include "core/mapping/QRBDupAction.h"
#include "document/LibloCallbacks.h"
#include "features/QRBInterpretationManager.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kBackmappingKey = "backmapping";
constexpr const char* kBackmappingEventSourceKey = "eventSource";
constexpr const char* kBackmappingChannelKey = "channel";

std::function<void()>& terminateApplicationHandler() {
    static std::function<void()> handler;
    return handler;
}

QRBBackmappingRouteMaker& backmappingRouteMaker() {
    static QRBBackmappingRouteMaker maker;
    return maker;
}

void terminateApplication() {
    if (auto& handler = terminateApplicationHandler())
        handler();
    else
        foundation::RunLoop::main().stop();
}

// Switches undo registration off for its life.
class UndoRegistrationPause {
public:
    explicit UndoRegistrationPause(std::shared_ptr<foundation::UndoManager> undo) : undo_(std::move(undo)) {
        if (undo_) undo_->disableUndoRegistration();
    }
    ~UndoRegistrationPause() {
        if (undo_) undo_->enableUndoRegistration();
    }
    UndoRegistrationPause(const UndoRegistrationPause&) = delete;
    UndoRegistrationPause& operator=(const UndoRegistrationPause&) = delete;

private:
    std::shared_ptr<foundation::UndoManager> undo_;
};

bool isIntegerType(int32_t type) { return type == 'h' || type == 'i'; }

}  // namespace

void QRBManager::setTerminateApplicationHandler(std::function<void()> handler) {
    terminateApplicationHandler() = std::move(handler);
}

void QRBManager::setBackmappingRouteMaker(QRBBackmappingRouteMaker maker) {
    backmappingRouteMaker() = std::move(maker);
}

QRBBackmappingRouteMaker QRBManager::currentBackmappingRouteMaker() { return backmappingRouteMaker(); }

foundation::Date QRBManager::timetagReferenceDate() { return foundation::timeTagReferenceDate(); }

// ---- The method tables -------------------------------------------------------------------------

bool QRBManager::isDispatching() const {
    return (udpServer_ && udpServer_->isDispatching()) || (tcpServer_ && tcpServer_->isDispatching());
}

struct QRBManager::MethodTablesDraft {
    std::unique_ptr<QRBServer::MethodTableDraft> udp;
    std::unique_ptr<QRBServer::MethodTableDraft> tcp;
    // The mapping's contexts when the rebuild began, and how many of them are in the drafts.
    std::vector<QRBContextPtr> contexts;
    size_t next = 0;
    uint64_t generation = 0;
};

void QRBManager::registerAllMethods() {
    // From here on the entries made so far are passed over, and a rebuild under way is dropped.
    registrationGeneration_ = ++lastGeneration_;
    tablesDraft_.reset();
    if (!isDispatching()) {
        registerAllMethodsNow();
        return;
    }
    // An incoming message switched presets: the table is rebuilt once the dispatch that walks it
    // has returned. Until then messages for the old entries go to the catch-all, which finds or
    // makes their contexts in the new preset.
    scheduleRegistration();
}

void QRBManager::scheduleRegistration() {
    if (registrationPending_) return;
    registrationPending_ = true;
    foundation::RunLoop::main().post([weak = std::weak_ptr(self())] {
        if (auto manager = weak.lock(); manager && manager->registrationPending_) manager->registerAllMethodsInSlices();
    });
}

void QRBManager::registerAllMethodsInSlices() {
    registrationPending_ = false;
    const QRBPresetPtr preset = presetManager_->currentPreset();
    auto draft = std::make_shared<MethodTablesDraft>();
    if (preset && preset->countOfObjects() > kContextsPerRegistrationSlice) {
        draft->udp = udpServer_->draftMethodTable();
        draft->tcp = tcpServer_->draftMethodTable();
    }
    if (!draft->udp || !draft->tcp) {
        tablesDraft_.reset();
        registerAllMethodsNow();
        return;
    }
    draft->contexts = preset->objects();
    draft->generation = ++lastGeneration_;
    tablesDraft_ = std::move(draft);
    postNextSlice();
}

void QRBManager::postNextSlice() {
    foundation::RunLoop::main().post([weak = std::weak_ptr(self()), draft = std::weak_ptr(tablesDraft_)] {
        auto manager = weak.lock();
        // A rebuild dropped or started over meanwhile goes no further.
        if (manager && manager->tablesDraft_ && manager->tablesDraft_ == draft.lock()) manager->registerNextSlice();
    });
}

void QRBManager::registerNextSlice() {
    MethodTablesDraft& draft = *tablesDraft_;
    const size_t end = std::min(draft.next + kContextsPerRegistrationSlice, draft.contexts.size());
    for (; draft.next < end; ++draft.next) {
        const QRBContextPtr& context = draft.contexts[draft.next];
        // Taken out of the mapping since the rebuild began: the new tables have no entry for it.
        if (!context->isTopLevel() || context->isOutOfList() || !context->name()) continue;
        const std::string& address = *context->name();
        if (QRBIsCommandPath(address.c_str())) continue;
        draft.udp->registerMethod(address, routingHandler(context, draft.generation));
        draft.tcp->registerMethod(address, routingHandler(context, draft.generation));
    }
    if (draft.next < draft.contexts.size()) {
        postNextSlice();
        return;
    }
    const std::shared_ptr<MethodTablesDraft> done = std::move(tablesDraft_);
    if (!udpServer_->swapInMethodTable(*done->udp) || !tcpServer_->swapInMethodTable(*done->tcp)) {
        // A server stopped or started again meanwhile: its table is made as a start makes it.
        registerAllMethods();
        return;
    }
    registrationGeneration_ = done->generation;
    for (const auto& server : {udpServer_, tcpServer_}) {
        tuioManager_->installTUIOCallbacks(*server);
        server->registerRootCallback(catchAllHandler());
    }
}

void QRBManager::observeCurrentPresetContexts() {
    currentPresetContextsObservation_ = {};
    auto preset = presetManager_->currentPreset();
    if (!preset) return;
    std::weak_ptr<QRBPreset> weakPreset = preset;
    currentPresetContextsObservation_ = preset->addObserver(
        QRBPreset::kObjectsKey, [weak = std::weak_ptr(self()), weakPreset](const foundation::KeyValueChange& change) {
            auto manager = weak.lock();
            auto preset = weakPreset.lock();
            // The windows register again after their own edits; undo and redo edit the list
            // without any window knowing.
            const auto& undo = manager ? manager->undoManager_ : nullptr;
            if (!preset || !undo || !(undo->isUndoing() || undo->isRedoing())) return;
            // A context put back is reached at once; the table is tidied once the whole step is
            // done (one walk of the list however many rows it restores).
            if (change.kind == foundation::KeyValueChangeKind::Insertion) {
                for (size_t index : change.indexes)
                    if (index < preset->countOfObjects())
                        manager->registerContext(preset->objectInObjectsAtIndex(index));
            }
            manager->scheduleRegistration();
        });
}

void QRBManager::registerAllMethodsNow() {
    registrationPending_ = false;
    udpServer_->clearRegisteredMethods();
    tcpServer_->clearRegisteredMethods();
    if (auto preset = presetManager_->currentPreset()) {
        const std::vector<QRBContextPtr> contexts = preset->objects();
        for (const auto& context : contexts) registerContext(context);
    }
    for (const auto& server : {udpServer_, tcpServer_}) {
        tuioManager_->installTUIOCallbacks(*server);
        server->registerRootCallback(catchAllHandler());
    }
}

bool QRBManager::registerContext(const QRBContextPtr& context) {
    if (!context || !context->isTopLevel())
        foundation::raiseAssertion("Invalid parameter not satisfying: context.isTopLevel", __FILE__, __LINE__);
    const std::optional<std::string>& address = context->name();
    if (!address) return false;
    // The command space belongs to the application's commands and the control API: a context
    // there would take their messages (an entry of a context goes before the catch-all that
    // answers commands, and after re-registration before the API's entries). Such an address
    // gets no entry, so no context is made for it and one that a document brings stays silent.
    if (QRBIsCommandPath(address->c_str())) return false;
    // Both are always tried. A new entry goes before the catch-all.
    const bool udp = udpServer_->registerMethod(*address, routingHandler(context, registrationGeneration_));
    const bool tcp = tcpServer_->registerMethod(*address, routingHandler(context, registrationGeneration_));
    if (tablesDraft_) {
        // The tables being made must not miss it: the rebuild's list of contexts is older.
        tablesDraft_->udp->registerMethod(*address, routingHandler(context, tablesDraft_->generation));
        tablesDraft_->tcp->registerMethod(*address, routingHandler(context, tablesDraft_->generation));
    }
    return udp && tcp;
}

QRBMethodHandler QRBManager::routingHandler(const QRBContextPtr& context, uint64_t generation) {
    return [weakContext = std::weak_ptr(context), weakManager = std::weak_ptr(self()),
            generation](const QRBServerMessage& message) -> int {
        auto manager = weakManager.lock();
        auto target = weakContext.lock();
        // A context that is gone, one an edit took out of the mapping (the table follows soon), or
        // one of a table that is being replaced, does not take the message: the catch-all finds
        // the mapping's context for the address.
        if (!manager || !target || target->isOutOfList() || generation != manager->registrationGeneration_) return 1;
        return RoutingCallback(message, target, *manager);
    };
}

QRBMethodHandler QRBManager::catchAllHandler() {
    return [weakManager = std::weak_ptr(self())](const QRBServerMessage& message) -> int {
        auto manager = weakManager.lock();
        return manager ? UndefMethodCallback(message, *manager) : -1;
    };
}

// ---- Addresses without a context ---------------------------------------------------------------

void QRBManager::receive(const QRBOSCMessagePtr& message, const QRBMessageEndpointPtr& source, foundation::Date date) {
    FND_PARAMETER_ASSERT(message);
    auto keepAlive = self();
    // A message that would make more argument actions than one message may is refused before the
    // monitor keeps it; a new address of such a message gets no context at all.
    if (refusesArgumentCount(message->path(), message->arguments().size())) return;
    // One look-up, as ensureContextWithName makes (whose answers this keeps: none at all while
    // input is locked): a known address costs what it did.
    QRBContextPtr context = contextWithName(message->path());
    const bool isNew = context == nullptr;
    if (inputLocked_) {
        context = nullptr;
    } else if (isNew) {
        // A new address, and the argument actions its message would make, once the document
        // holds what received messages may make: refused whole, before anything of it is kept.
        if (!admitsNewAddress(*message)) return;
        context = createContextWithName(message->path());
    }
    if (isNew) checkBackmappingWithMessage(message, context);
    messageMonitor_->monitor(message, source, date);
    if (!context) return;
    if (!isNew) inputWillChange(context);
    context->receive(message, source, date);
}

bool QRBManager::refusesArgumentCount(const std::string& address, size_t count) const {
    if (count <= QRBContext::kMaxArgumentActionsPerMessage) return false;
    if (QRBContextPtr context = contextWithName(address)) return context->refusesMessageWithArgumentCount(count);
    return QRBContext::refusesArgumentCount(count, 0, address);
}

QRBContextPtr QRBManager::ensureContextWithName(const std::string& address, bool* isNew) {
    QRBContextPtr context = contextWithName(address);
    if (isNew) *isNew = context == nullptr;
    if (inputLocked_) return nullptr;
    return context ? context : createContextWithName(address);
}

QRBContextPtr QRBManager::createContextWithName(const std::string& address) {
    UndoRegistrationPause pause(undoManager_);
    auto preset = presetManager_->currentPreset();
    if (!preset) return nullptr;
    if (!learnedInput_.admit(presetManager_.get(), address, address.size(), 1, 0)) return nullptr;
    auto context = QRBContext::create(address, self());
    if (!registerContext(context)) return nullptr;
    context->markLearned();
    preset->addObject(context);
    return context;
}

bool QRBManager::admitsNewAddress(const QRBOSCMessage& message) {
    const size_t n = message.arguments().size();
    return learnedInput_.admit(presetManager_.get(), message.path(), message.path().size(), 1, n > 1 ? n : 0,
                               /*count=*/false);
}

// ---- Application commands ----------------------------------------------------------------------

void QRBManager::notifyCommand(const std::string& name, const std::optional<std::string>& argument,
                               const std::string& host, const std::string& port) {
    if (name.empty()) return;
    foundation::Dictionary command{{QRBWiiRemoteManager::kCommandNameKey, name},
                                   {QRBWiiRemoteManager::kCommandOriginHostKey, host},
                                   {QRBWiiRemoteManager::kCommandOriginPortKey, port}};
    if (argument) command[QRBWiiRemoteManager::kCommandArgKey] = *argument;
    if (name == kQuitCommand) {
        // Any host that reaches the port can end a show: the log says that this message did, and
        // from where. (Under a kind of the sender's own: a bundle of quits is one line and a count.)
        const std::string sender = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
        foundation::logOfKind("quit command from " + sender,
                              std::string("Quitting because ") + kQuitCommand + " was received from " + sender + ".");
        // Closing frees the servers, and this command may be under dispatch by one of them: the
        // quit waits until the dispatch has returned.
        foundation::RunLoop::main().post([weak = std::weak_ptr(self())] {
            if (auto manager = weak.lock()) manager->close();
            terminateApplication();
        });
    }
    auto keepAlive = self();
    wiiManager_->handleGeneralCommand(command, *this);
}

// ---- Backmapping -------------------------------------------------------------------------------

void QRBManager::checkBackmappingWithMessage(const QRBOSCMessagePtr& message, const QRBContextPtr& context) {
    if (!message) return;
    const foundation::Dictionary& userInfo = message->userInfo();
    auto entry = userInfo.find(kBackmappingKey);
    if (entry == userInfo.end()) return;
    const foundation::Dictionary* request = entry->second.dictionaryValue();
    if (!request) return;

    foundation::ObjectPtr source;
    if (auto it = request->find(kBackmappingEventSourceKey); it != request->end()) source = it->second.objectValue();
    if (!source) return;  // only an output that exists can be mapped back to
    // The return routes may go to any mapping.
    inputWillChange(nullptr);
    bool anyChannel = false;
    int64_t channel = 0;
    if (auto it = request->find(kBackmappingChannelKey); it != request->end()) {
        if (it->second.isNull())
            anyChannel = true;
        else
            channel = it->second.integerValue().value_or(0);
    }
    backmapAction(context, [source, anyChannel, channel](const QRBAction& action) {
        const QRBEventSourcePtr& output = action.eventSource();
        return output && static_cast<const foundation::Object*>(output.get()) == source.get() &&
               (anyChannel || action.channel() == channel);
    });
}

bool QRBManager::backmapAction(const QRBActionPtr& action, const std::function<bool(const QRBAction&)>& predicate) {
    if (!action || !predicate) return false;
    const QRBBackmappingRouteMaker& makeRoute = backmappingRouteMaker();
    if (!makeRoute) return false;
    auto manager = std::dynamic_pointer_cast<QRBManager>(action->oscManagerOfContext());
    if (!manager) manager = self();

    QRBActionPtr receiver;
    bool matched = false;
    for (const QRBActionPtr& target : manager->allActions()) {
        if (auto context = std::dynamic_pointer_cast<QRBContext>(target); context && !context->isTopLevel()) continue;
        if (!predicate(*target)) continue;

        // The first mapping goes back through the action itself, each further one through a
        // duplicate of the one before.
        if (matched) {
            QRBActionPtr duplicate = receiver->dup();
            if (!duplicate) break;
            receiver = duplicate;
        } else {
            receiver = action;
        }
        matched = true;

        QRBContextPtr context = target->context();
        QRBContextPtr topLevel = target->topLevelContext();
        if (!context || !topLevel) continue;

        // The return route undoes the mapping's scaling.
        receiver->setInputMin(target->outputMin());
        receiver->setInputMax(target->outputMax());
        receiver->setOutputMin(target->inputMin());
        receiver->setOutputMax(target->inputMax());
        const QRBEventSourcePtr& output = target->eventSource();
        const double factor = output ? output->outputScalingFudgeFactor() : 1;
        if (std::fabs(factor) >= QRBAction::kEpsilon && isIntegerType(target->internalArgType())) {
            receiver->setInputMin(receiver->inputMin() / factor);
            receiver->setInputMax(receiver->inputMax() / factor);
        }
        receiver->setRequireIntegralInputScalingsFormatting(output && output->requireIntegralScalingsFormatting());

        std::vector<QRBBackmappingToken> tokens;
        if (context->isMultiArgument()) {
            for (const QRBActionPtr& sibling : context->actions()) {
                const auto& below = sibling->actions();
                const bool holdsTarget =
                    sibling == target || std::find(below.begin(), below.end(), target) != below.end();
                if (holdsTarget)
                    tokens.push_back(
                        {QRBBackmappingToken::Kind::UpdateRef, sibling->location(), target->internalArgType()});
                else
                    tokens.push_back(
                        {QRBBackmappingToken::Kind::ByRef, sibling->location(), sibling->internalArgType()});
            }
        } else if (context->actualArgumentCount() == 1) {
            tokens.push_back({QRBBackmappingToken::Kind::Plain, nullptr, target->internalArgType()});
        }
        if (QRBEventSourcePtr route = makeRoute(topLevel->address(), tokens)) receiver->setEventSource(route);
    }
    return matched;
}
