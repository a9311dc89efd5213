// PLACEHOLDER: stands in for the label editor's entry point until the label
// editor lands; this whole file is to be dropped when it does.
#include <QString>

#include "ui/LabelerDlg.h"

void CLabelerDlg::OpenLabelReview(const QString& sequenceDir) {
    prompts->ShowMessage(this, MessageTitle(),
                         "The label editor is not part of this build; the sequence is in " +
                             sequenceDir.toStdString(),
                         EMessageIcon::kNone);
}
