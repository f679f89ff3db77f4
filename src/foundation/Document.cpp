#include "foundation/Document.h"

#include "foundation/FileAccess.h"
#include "foundation/FileWriter.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace foundation {

struct Document::Saving {
    std::string path;
    std::string type;
    SaveOperation operation;
    long changeCountAtStart;
    SaveCompletion done;
    bool settled = false;
};

Document::Document() : self_(std::make_shared<Document*>(this)), undoManager_(std::make_shared<UndoManager>()) {
    // Each user event is one undoable step: the group opened by the event's first change closes
    // when the run loop finishes the pass that handles it.
    undoManager_->setEventGroupCloser([](std::function<void()> close) { RunLoop::main().post(std::move(close)); });
    undoManager_->setChangeObserver([this](UndoManager::Change change) {
        switch (change) {
        case UndoManager::Change::Done: updateChangeCount(ChangeType::Done); break;
        case UndoManager::Change::Undone: updateChangeCount(ChangeType::Undone); break;
        case UndoManager::Change::Redone: updateChangeCount(ChangeType::Redone); break;
        case UndoManager::Change::Cleared: updateChangeCount(ChangeType::Cleared); break;
        }
    });
}

Document::~Document() {
    // The undo manager may outlive the document through its holders; it must not call back here.
    undoManager_->setChangeObserver(nullptr);
    *self_ = nullptr;
    if (saving_) RunLoop::main().cancelPerforms(saving_.get());
    if (askingFile_) RunLoop::main().cancelPerforms(askingFile_.get());
}

void Document::setFileURL(std::optional<std::string> path) {
    willChangeValueForKey("locked");
    // Another file's lock is not this one's: what it is comes with its read or write.
    if (path != fileURL_) fileLocked_ = false;
    fileURL_ = std::move(path);
    didChangeValueForKey("locked");
}

std::string Document::displayName() const {
    if (!fileURL_) return "Untitled";
    return fs::path(*fileURL_).stem().string();
}

namespace {

// The document's bytes written on the writer thread, and whether the file is locked then.
bool writeAndLearnLocked(const std::string& path, const Data& data) {
    writeFileAtomicallyHere(path, data);
    return Document::isFileLocked(path);
}

// The bytes of a save, made on the writer thread from what the document gave.
Data madeData(const Document::DataMaker& make) {
    Data data = make();
    if (data.empty()) throw DocumentError(DocumentError::kFileWriteUnknown, "the document produced no data");
    return data;
}

constexpr const char* kBeingSaved = "the document is being saved";

}  // namespace

Data Document::readDocumentFile(const std::string& path, bool& locked) {
    // The bytes are read, and the lock learned, off this thread: a folder that hangs holds only
    // the reader, and the read is given up when its deadline passes.
    auto data = std::make_shared<Data>();
    auto wasLocked = std::make_shared<bool>(false);
    try {
        FileAccess::runWithin(FileAccess::kReadDeadline, path, [path, data, wasLocked] {
            *data = foundation::readFile(path);
            *wasLocked = isFileLocked(path);
        });
    } catch (const PropertyListError& e) {
        throw DocumentError(DocumentError::kFileReadCorruptFile, e.reason());
    } catch (const FileTimeout& e) {
        throw DocumentError(DocumentError::kFileReadUnknown, e.reason());
    }
    locked = *wasLocked;
    return std::move(*data);
}

void Document::readFromURL(const std::string& path, const std::string& type) {
    bool locked = false;
    const Data data = readDocumentFile(path, locked);
    // Named while it is read, so that what the reading says names the file; a file that could not
    // be read is not the document's.
    std::optional<std::string> previous = std::exchange(fileURL_, path);
    try {
        readFromData(data, type);
    } catch (...) {
        fileURL_ = std::move(previous);
        throw;
    }
    fileType_ = type;
    learnFileLocked(locked);
    setChangeCount(0);
}

Document::DataMaker Document::dataMakerOfType(const std::string& type) const {
    return [data = dataOfType(type)] { return data; };
}

void Document::writeToURL(const std::string& path, const std::string& type) const {
    DataMaker make = dataMakerOfType(type);
    try {
        FileAccess::writeWithin(kSaveDeadline, path, [path, make] { writeFileAtomicallyHere(path, madeData(make)); });
    } catch (const PropertyListError& e) {
        throw DocumentError(DocumentError::kFileWriteUnknown, e.reason());
    } catch (const FileTimeout& e) {
        throw DocumentError(DocumentError::kFileWriteUnknown, e.reason());
    }
}

Document::DataMaker Document::takeData(const std::string& type) {
    makingData_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{makingData_};
    return dataMakerOfType(type);
}

void Document::saveToURL(const std::string& path, const std::string& type, SaveOperation operation) {
    if (saving_ || makingData_) throw DocumentError(DocumentError::kFileWriteUnknown, kBeingSaved);
    DataMaker make = takeData(type);
    auto locked = std::make_shared<bool>(false);
    try {
        FileAccess::writeWithin(kSaveDeadline, path, [path, make = std::move(make), locked] {
            *locked = writeAndLearnLocked(path, madeData(make));
        });
    } catch (const PropertyListError& e) {
        throw DocumentError(DocumentError::kFileWriteUnknown, e.reason());
    } catch (const FileTimeout& e) {
        throw DocumentError(DocumentError::kFileWriteUnknown, e.reason());
    }
    if (operation == SaveOperation::SaveTo) return;
    setFileURL(path);
    fileType_ = type;
    learnFileLocked(*locked);
    setChangeCount(0);
    // An edit after the save is a step of its own, even one that goes on typing.
    if (undoManager_) undoManager_->sealUndoStep();
}

void Document::saveToURLInBackground(const std::string& path, const std::string& type, SaveOperation operation,
                                     SaveCompletion done) {
    if (saving_ || makingData_) {
        if (done) done(DocumentError(DocumentError::kFileWriteUnknown, kBeingSaved));
        return;
    }
    // The edit of the event still open (typing) is in the file: its step closes now, so that it
    // counts before the save, not after it.
    if (operation != SaveOperation::SaveTo && undoManager_) undoManager_->closeEventGroup();
    const long changeCountAtStart = changeCount_;
    // What the file holds is taken from the document here, routing between slices; the person's
    // events wait until it is taken (this runs in one of them). The bytes are made on the writer.
    DataMaker make;
    try {
        make = takeData(type);
        if (closed_)
            throw DocumentError(DocumentError::kFileWriteUnknown, "the document was closed while it was being saved");
    } catch (const DocumentError& error) {
        if (done) done(error);
        return;
    }
    auto saving = std::make_shared<Saving>(Saving{path, type, operation, changeCountAtStart, std::move(done)});
    saving_ = saving;
    // An edit made while the bytes go to the disk is a step of its own, and stays an edit.
    if (operation != SaveOperation::SaveTo && undoManager_) undoManager_->sealUndoStep();
    std::weak_ptr<Document*> self = self_;
    FileWriter::shared().perform([self, saving, make = std::move(make)] {
        std::optional<DocumentError> error;
        bool locked = false;
        try {
            locked = writeAndLearnLocked(saving->path, madeData(make));
        } catch (const Exception& e) {
            error = DocumentError(DocumentError::kFileWriteUnknown, e.reason());
        } catch (const std::exception& e) {
            error = DocumentError(DocumentError::kFileWriteUnknown, e.what());
        }
        RunLoop::main().post([self, saving, error, locked] {
            if (const auto document = self.lock(); document && *document)
                (*document)->finishSave(saving, error, locked);
        });
    });
    RunLoop::main().performAfter(kSaveDeadline, saving.get(), [self, saving] {
        if (const auto document = self.lock(); document && *document)
            (*document)->finishSave(saving,
                                    DocumentError(DocumentError::kFileWriteUnknown,
                                                  FileAccess::timeoutSentence(saving->path, kSaveDeadline)),
                                    false);
    });
}

void Document::finishSave(const std::shared_ptr<Saving>& saving, const std::optional<DocumentError>& error,
                          bool locked) {
    if (saving->settled) {
        // The write came back after its deadline was reported: the file holds the bytes, but the
        // document is not counted as saved (the person was told it was not).
        if (!error)
            logf("%s was written after all, %g s after its save was reported as failed", saving->path.c_str(),
                 kSaveDeadline);
        return;
    }
    saving->settled = true;
    RunLoop::main().cancelPerforms(saving.get());
    if (saving_ == saving) saving_.reset();
    if (!error && saving->operation != SaveOperation::SaveTo) {
        setFileURL(saving->path);
        fileType_ = saving->type;
        learnFileLocked(locked);
        // Edits made while the bytes went to the disk are not in the file.
        setChangeCount(changeCount_ - saving->changeCountAtStart);
    }
    if (saving->done) saving->done(error);
}

void Document::save() {
    if (!fileURL_) throw DocumentError(DocumentError::kFileWriteUnknown, "the document has no file yet");
    saveToURL(*fileURL_, fileType_, SaveOperation::Save);
}

void Document::revertToContentsOfURL(const std::string& path, const std::string& type) {
    readFromURL(path, type);
    undoManager_->removeAllActions();
    setChangeCount(0);
}

void Document::close() { closed_ = true; }

bool Document::isLocked() const { return fileURL_ && fileLocked_; }

void Document::learnFileLocked(bool locked) {
    if (locked == fileLocked_) return;
    willChangeValueForKey("locked");
    fileLocked_ = locked;
    didChangeValueForKey("locked");
}

void Document::refreshFileFacts() {
    if (!fileURL_ || askingFile_) return;
    // Set to 1 once the deadline passed and was said.
    auto asking = std::make_shared<int>(0);
    askingFile_ = asking;
    const std::string path = *fileURL_;
    std::weak_ptr<Document*> self = self_;
    FileAccess::runDetached([self, asking, path] {
        const bool locked = isFileLocked(path);
        RunLoop::main().post([self, asking, path, locked] {
            const auto document = self.lock();
            if (!document || !*document || (*document)->askingFile_ != asking) return;
            Document& d = **document;
            d.askingFile_.reset();
            RunLoop::main().cancelPerforms(asking.get());
            if (*asking) logf("%s answered again", path.c_str());
            if (d.fileURL_ == path) d.learnFileLocked(locked);
        });
    });
    RunLoop::main().performAfter(FileAccess::kQuestionDeadline, asking.get(), [self, asking, path] {
        const auto document = self.lock();
        if (!document || !*document || (*document)->askingFile_ != asking) return;
        *asking = 1;
        log(FileAccess::timeoutSentence(path, FileAccess::kQuestionDeadline) + " Its lock is shown as last known.");
    });
}

bool Document::isFileLocked(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void Document::setLocked(bool locked) {
    if (!fileURL_) return;
    // On the writer thread, after the writes handed over before, within the save's deadline.
    const std::string path = *fileURL_;
    auto nowLocked = std::make_shared<bool>(fileLocked_);
    try {
        FileAccess::writeWithin(kSaveDeadline, path, [path, locked, nowLocked] {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0)
                throw DocumentError(DocumentError::kFileWriteUnknown,
                                    format("\u201c%s\u201d: %s", path.c_str(), std::strerror(errno)));
            const mode_t mode = locked ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
            const int result = ::chmod(path.c_str(), mode);
            const int error = errno;
            *nowLocked = isFileLocked(path);
            if (result != 0)
                throw DocumentError(DocumentError::kFileWriteUnknown,
                                    format("\u201c%s\u201d: %s", path.c_str(), std::strerror(error)));
        });
    } catch (const FileTimeout& e) {
        throw DocumentError(DocumentError::kFileWriteUnknown, e.reason());
    } catch (const DocumentError&) {
        learnFileLocked(*nowLocked);
        throw;
    }
    learnFileLocked(*nowLocked);
}

void Document::lockDocument() { setLocked(true); }
void Document::unlockDocument() { setLocked(false); }

void Document::updateChangeCount(ChangeType change) {
    switch (change) {
    case ChangeType::Done:
    case ChangeType::Redone: setChangeCount(changeCount_ + 1); break;
    case ChangeType::Undone: setChangeCount(changeCount_ - 1); break;
    case ChangeType::Cleared: setChangeCount(0); break;
    }
}

void Document::setChangeCount(long count) {
    // Announced on every change of the count, not only of the edited state: the undo and redo
    // titles that windows show change with each step.
    willChangeValueForKey(kDocumentEditedKey);
    changeCount_ = count;
    didChangeValueForKey(kDocumentEditedKey);
}

Value Document::observedValueForKey(const std::string& key) const {
    if (key == "locked") return Value(isLocked());
    if (key == kDocumentEditedKey) return Value(isDocumentEdited());
    return {};
}

}  // namespace foundation
