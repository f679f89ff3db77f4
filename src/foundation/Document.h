#pragma once
// Documents: a file path and type, reading and writing through the subclass's data methods,
// saving to a new path, reverting, closing, a file lock observable under "locked", and the edited
// state fed by the document's undo manager.
//
// The file itself is asked nothing on the thread that routes: it is read on a thread of its own
// with a deadline, written on the writer thread, and what the windows show of it (whether it is
// locked) is what was learned when it was read or written, or asked again off that thread.
//
// Errors are reported as DocumentError in the "NSCocoaErrorDomain" with these codes:
// 259 for a file that cannot be read as the document's type, 512 for a file that cannot be
// written (the previous file is then left untouched).

#include "foundation/Exception.h"
#include "foundation/Observation.h"
#include "foundation/UndoManager.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class DocumentError : public Exception {
public:
    static constexpr int kFileReadUnknown = 256;
    static constexpr int kFileReadCorruptFile = 259;
    static constexpr int kFileWriteUnknown = 512;

    DocumentError(int code, std::string reason) : Exception("NSCocoaErrorDomain", std::move(reason)), code_(code) {}
    int code() const { return code_; }
    const char* domain() const { return "NSCocoaErrorDomain"; }

private:
    int code_;
};

class Document : public Observable {
public:
    enum class SaveOperation { Save, SaveAs, SaveTo, AutosaveAs };

    Document();
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The file the document is stored in; none until it is first saved.
    const std::optional<std::string>& fileURL() const { return fileURL_; }
    void setFileURL(std::optional<std::string> path);
    const std::string& fileType() const { return fileType_; }
    void setFileType(std::string type) { fileType_ = std::move(type); }
    // The name shown for the document: the file's name without its folder and extension.
    std::string displayName() const;

    // How long a save may wait for the disk before it is reported as failed.
    static constexpr double kSaveDeadline = 10.0;

    // Reads a file (off this thread, within the read deadline); throws DocumentError 259 when it
    // cannot be read or decoded, or does not answer in time.
    virtual void readFromURL(const std::string& path, const std::string& type);
    // Writes the document's data to a file, atomically; throws DocumentError 512 on failure.
    void writeToURL(const std::string& path, const std::string& type) const;
    // Saves to `path` (the document's file) or, for SaveTo, a copy elsewhere. On success a Save,
    // SaveAs or AutosaveAs makes `path` the document's file and clears the edited state. Waits
    // for the writer at most kSaveDeadline, routing between slices meanwhile.
    virtual void saveToURL(const std::string& path, const std::string& type, SaveOperation operation);
    void save();
    // The same save without waiting: the bytes are made here and written on the writer thread,
    // and `done` runs on the main run loop once they are on the disk (no error) or the write
    // failed or passed kSaveDeadline. The document counts as saved only then; until then it is
    // being saved, and a second save is refused. The file holds the document as it was when the
    // save began; what changes it afterwards stays an edit.
    using SaveCompletion = std::function<void(const std::optional<DocumentError>& error)>;
    void saveToURLInBackground(const std::string& path, const std::string& type, SaveOperation operation,
                               SaveCompletion done);
    bool isSaving() const { return saving_ != nullptr; }
    // Reads the document's file again, discarding changes.
    virtual void revertToContentsOfURL(const std::string& path, const std::string& type);
    virtual void close();
    bool isClosed() const { return closed_; }

    // The subclass's halves of reading and writing.
    virtual Data dataOfType(const std::string& type) const = 0;
    // What a save writes: the part that reads the document runs here (in slices between which
    // the run loop routes, where the subclass can), and the function returned makes the bytes
    // from what was taken, on any thread, once. By default dataOfType, here.
    using DataMaker = std::function<Data()>;
    virtual DataMaker dataMakerOfType(const std::string& type) const;
    virtual void readFromData(const Data& data, const std::string& type) = 0;
    virtual void makeWindowControllers() {}

    // The file lock: a locked file has its write permissions removed. Observable as "locked".
    // What was learned when the file was read, written or asked again: never a question to the
    // file on the caller's thread.
    virtual bool isLocked() const;
    // Asks the file again, off this thread: the answer, when it comes within kQuestionDeadline,
    // updates the lock; one that comes later is taken when it comes, and the delay is logged once.
    // One question at a time.
    void refreshFileFacts();
    bool isAskingFile() const { return askingFile_ != nullptr; }
    // Whether the file at `path` is locked that way (a file that cannot be read is not). Asks the
    // file on the caller's thread.
    static bool isFileLocked(const std::string& path);
    void lockDocument();
    void unlockDocument();

    // Edited state: the undo manager's steps count as edits; saving and reverting clear them.
    // Observable as kDocumentEditedKey, announced at every step (done, undone, redone, cleared).
    static constexpr const char* kDocumentEditedKey = "documentEdited";
    const std::shared_ptr<UndoManager>& undoManager() const { return undoManager_; }
    bool isDocumentEdited() const { return changeCount_ != 0; }
    enum class ChangeType { Done, Undone, Redone, Cleared };
    void updateChangeCount(ChangeType change);

protected:
    Value observedValueForKey(const std::string& key) const override;

    // What the file's read or write taught: the document's own readers call it.
    void learnFileLocked(bool locked);
    // The file's bytes and whether it is locked, read off this thread within the read deadline;
    // throws DocumentError as readFromURL does.
    static Data readDocumentFile(const std::string& path, bool& locked);

private:
    struct Saving;
    void setLocked(bool locked);
    void setChangeCount(long count);
    // dataMakerOfType, during which the document counts as being saved.
    DataMaker takeData(const std::string& type);
    void finishSave(const std::shared_ptr<Saving>& saving, const std::optional<DocumentError>& error, bool locked);

    // Alive while the document is: answers from other threads come back through the main run
    // loop and find the document through it, or find it gone.
    std::shared_ptr<Document*> self_;
    bool fileLocked_ = false;
    std::shared_ptr<int> askingFile_;
    std::shared_ptr<Saving> saving_;
    // A save is taking what it writes from the document (which may route meanwhile).
    bool makingData_ = false;
    std::optional<std::string> fileURL_;
    std::string fileType_;
    std::shared_ptr<UndoManager> undoManager_;
    long changeCount_ = 0;
    bool closed_ = false;
};

}  // namespace foundation
