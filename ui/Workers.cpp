// The worker threads that label sequences and collect categories. Each runs on
// a thread of its own and reaches the controls only through the dialog's
// cross-thread calls.
#include <cstdio>

#include "engine/Listing.h"
#include "ui/LabelerDlg.h"

unsigned LabelOneSequenceWorker(CLabelerDlg* dialog) {
    CAslEngine& engine = dialog->engine;
    // No relabels the sequence, as the question says.
    while (engine.LabelSequence(dialog->directory, dialog->resultText) && !engine.StopRequested()) {
        dialog->SetResultEditText(dialog->resultText);
    }
    dialog->SetResultEditText(dialog->resultText);
    return 0;
}

unsigned LabelDatabaseWorker(CLabelerDlg* dialog) {
    CAslEngine& engine = dialog->engine;
    const std::string database = dialog->directory;
    const CDirListing listing = ListDirectory(database, "*.*");
    if (!listing.started) {
        std::printf("No .TXT files found.");
        return 0;
    }
    for (const std::string& name : listing.names) {
        // "." and ".." would label the chosen folder and its parent.
        if (name == "." || name == "..") {
            continue;
        }
        if (engine.StopRequested()) {
            return 0;
        }
        const std::string path = JoinPath(database, name);
        // The walk would write over labels the operator is still editing.
        bool passOver = false;
        while (!dialog->ClaimSequenceForWalk(path) && !engine.StopRequested()) {
            if (!dialog->AskYesNo("The label editor holds unsaved labels of " + path +
                                  ".\r\n Save or discard them there, then click Yes to label "
                                  "this sequence, or No to pass it over")) {
                passOver = true;
                break;
            }
        }
        if (passOver) {
            continue;
        }
        dialog->SetRedoChecked(true);
        dialog->SetCoarticulationChecked(true);
        do {
            dialog->SetResultEditText(path);
        } while (engine.LabelSequence(path, dialog->resultText) && !engine.StopRequested());
    }
    if (listing.failed) {
        std::printf("Couldn't find next file.");
        return 0;
    }
    if (!engine.StopRequested()) {
        dialog->ShowNotice(kDatabaseLabelled);
    }
    return 0;
}

unsigned CategoryCollectionThread(CLabelerDlg* dialog) {
    CAslEngine& engine = dialog->engine;
    // The listing works on a copy: `directory` follows the categories.
    const std::string categories = dialog->directory;
    engine.CollectCategories(
        categories,
        [dialog](const std::string& categoryPath) {
            dialog->SetDirectory(categoryPath);
            dialog->SetResultEditText(categoryPath);
        },
        [dialog, &engine](const std::string& categoryPath, const std::string& reason) {
            if (!reason.empty() && !engine.StopRequested()) {
                dialog->SetResultEditText(categoryPath + ": " + reason);
            }
        });
    return 0;
}
