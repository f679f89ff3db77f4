#include "foundation/Document.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

using namespace foundation;

namespace {

// A document holding one text, stored as a property list; "fail" makes writing produce nothing.
class TextDocument : public Document {
public:
    std::string text;
    bool failWrites = false;

    Data dataOfType(const std::string&) const override {
        if (failWrites) return {};
        return binaryPropertyListData(Value(text));
    }
    void readFromData(const Data& data, const std::string&) override {
        try {
            Value v = propertyListFromData(data);
            if (!v.stringValue()) throw DocumentError(DocumentError::kFileReadCorruptFile, "not a text document");
            text = *v.stringValue();
        } catch (const PropertyListError& e) {
            throw DocumentError(DocumentError::kFileReadCorruptFile, e.reason());
        }
    }
    void setText(const std::string& t) {
        std::string old = text;
        undoManager()->registerUndo(this, [this, old] { setText(old); });
        text = t;
    }
};

int errorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocumentError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(Document, SaveReopenAndErrors) {
    testsupport::TempDir dir;
    TextDocument doc;
    doc.text = "hello";
    EXPECT_FALSE(doc.fileURL());
    doc.saveToURL(dir.file("a.doc"), "Text", Document::SaveOperation::SaveAs);
    EXPECT_EQ(doc.fileURL(), dir.file("a.doc"));
    EXPECT_EQ(doc.displayName(), "a");

    TextDocument reopened;
    reopened.readFromURL(dir.file("a.doc"), "Text");
    EXPECT_EQ(reopened.text, "hello");

    std::ofstream(dir.file("bad.doc")) << "garbage";
    EXPECT_EQ(errorCode([&] { TextDocument().readFromURL(dir.file("bad.doc"), "Text"); }), 259);
    EXPECT_EQ(errorCode([&] { TextDocument().readFromURL(dir.file("missing.doc"), "Text"); }), 259);

    doc.failWrites = true;
    doc.text = "lost?";
    EXPECT_EQ(errorCode([&] { doc.save(); }), 512);
    EXPECT_EQ(errorCode([&] { doc.saveToURL(dir.file("no/such/dir.doc"), "Text", Document::SaveOperation::SaveAs); }),
              512);
    TextDocument again;
    again.readFromURL(dir.file("a.doc"), "Text");
    EXPECT_EQ(again.text, "hello") << "a failed save leaves the old file intact";
    EXPECT_EQ(doc.fileURL(), dir.file("a.doc")) << "a failed save-as keeps the document's file";
}

TEST(Document, EditedStateFollowsTheUndoManager) {
    auto clock = std::make_shared<ManualClock>();
    RunLoop::main().setClock(clock);
    // The main loop outlives the test: later tests need the real clock back, or no deadline of
    // theirs ever comes.
    struct RealClockAgain {
        ~RealClockAgain() { RunLoop::main().setClock(nullptr); }
    } realClockAgain;
    testsupport::TempDir dir;
    TextDocument doc;
    doc.setText("one");
    RunLoop::main().dispatchReady();  // the end of the event closes its undo group
    EXPECT_TRUE(doc.isDocumentEdited());
    doc.undoManager()->undo();
    EXPECT_FALSE(doc.isDocumentEdited());
    doc.undoManager()->redo();
    EXPECT_TRUE(doc.isDocumentEdited());
    doc.saveToURL(dir.file("e.doc"), "Text", Document::SaveOperation::Save);
    EXPECT_FALSE(doc.isDocumentEdited());
    doc.setText("two");
    RunLoop::main().dispatchReady();
    EXPECT_TRUE(doc.isDocumentEdited());
    doc.revertToContentsOfURL(dir.file("e.doc"), "Text");
    EXPECT_EQ(doc.text, "one");
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_FALSE(doc.undoManager()->canUndo());
}

TEST(Document, LockIsObservable) {
    testsupport::TempDir dir;
    TextDocument doc;
    std::vector<bool> seen;
    auto token = doc.addObserver(
        "locked", [&](const KeyValueChange& c) { seen.push_back(*c.newValue.boolValue()); }, ObservingInitial);
    EXPECT_FALSE(doc.isLocked()) << "a document without a file is not locked";
    doc.saveToURL(dir.file("l.doc"), "Text", Document::SaveOperation::SaveAs);
    doc.lockDocument();
    EXPECT_TRUE(doc.isLocked());
    struct stat st {};
    ASSERT_EQ(stat(dir.file("l.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    doc.unlockDocument();
    EXPECT_FALSE(doc.isLocked());
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true, false}));
}

// A run of edits (typing) grows one step: the document counts it as one change, and Undo takes
// the whole run back to where the document was not edited. After a save, the run's next edit is
// a step of its own, so the saved state stays one Undo away and the document shows as edited.
TEST(Document, AGrowingStepIsOneChangeAndASaveEndsIt) {
    testsupport::TempDir dir;
    TextDocument doc;
    UndoManager& undo = *doc.undoManager();
    const auto typed = [&](const std::string& text, uint64_t continuing) {
        const bool continued = undo.beginUndoGroupingContinuing(continuing);
        doc.setText(text);
        undo.endUndoGrouping();
        return continued;
    };
    EXPECT_FALSE(typed("a", 0));
    const uint64_t run = undo.undoStepIdentity();
    EXPECT_TRUE(typed("ab", run));
    EXPECT_TRUE(typed("abc", run));
    EXPECT_EQ(undo.undoStepIdentity(), run);
    undo.undo();
    EXPECT_EQ(doc.text, "");
    EXPECT_FALSE(doc.isDocumentEdited()) << "the run was counted as more than one change";
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    EXPECT_EQ(doc.text, "abc");
    EXPECT_FALSE(typed("abcd", run)) << "a redone step is not the run any more";

    const uint64_t beforeSave = undo.undoStepIdentity();
    doc.saveToURL(dir.file("a.doc"), "text", Document::SaveOperation::Save);
    EXPECT_FALSE(typed("abcde", beforeSave)) << "a save ends the run";
    EXPECT_TRUE(doc.isDocumentEdited());
    undo.undo();
    EXPECT_EQ(doc.text, "abcd");
    EXPECT_FALSE(doc.isDocumentEdited());
}
