/*
 * Implements the save-as dialog. TSaveDialog::Execute copies its fields into a TSaveFileDialog,
 * runs it through Prompt::Exec and takes back the single chosen path. The file dialog's own
 * replace question is switched off, and its accept() asks that question itself through
 * Prompt::Show, so tests can answer it and a No keeps the dialog open. NameFilters turns the
 * pipe-separated filter string into Qt name filters.
 */
#include "platform/ui/SaveDialog.h"

#include "platform/ui/Prompt.h"

#include <QFileInfo>

namespace lumi::platform {

TSaveFileDialog::TSaveFileDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName(QStringLiteral("SaveDialog"));
    // Qt's own dialog, so that the replace question below is the only one
    // and goes through the prompt service.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own confirmation is off because accept() below asks instead; with both on, the user
    // would be asked twice.
    setOption(QFileDialog::DontConfirmOverwrite, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
}

void TSaveFileDialog::accept() {
    const QStringList files = selectedFiles();
    // Only a single selected file is checked; with the question off, or with several files, the
    // dialog accepts at once. A folder is never asked about.
    if (FOverwritePrompt && files.size() == 1) {
        const QFileInfo chosen(files.front());
        if (chosen.exists() && !chosen.isDir()) {
            const auto answer = Prompt::Show(
                this, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(files.front()),
                windowTitle(), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // Any answer but Yes, the default No included, returns without the base accept, so the
            // dialog stays open for another name.
            if (answer != QMessageBox::Yes) return;
        }
    }
    QFileDialog::accept();
}

QStringList TSaveDialog::NameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Walks name/mask pairs; a trailing name without masks is dropped. Example:
    // "Bitmap|*.bmp;*.dib|All|*" gives "Bitmap (*.bmp *.dib)" and "All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        result << parts[i] + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

bool TSaveDialog::Execute() {
    TSaveFileDialog dialog(FOwner);
    dialog.setWindowTitle(Title);
    dialog.SetOverwritePrompt(Options & ofOverwritePrompt);
    const QStringList filters = NameFilters(Filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    QString ext = DefaultExt;
    // Qt's default suffix is given without its dot, so ".jpg" becomes "jpg".
    if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
    dialog.setDefaultSuffix(ext);
    const QFileInfo proposed(FileName);
    QString folder = InitialDir;
    // With no InitialDir, a full path in FileName supplies the starting folder; a bare name leaves
    // the dialog in its own folder.
    if (folder.isEmpty() && proposed.isAbsolute()) folder = proposed.path();
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (!FileName.isEmpty()) dialog.selectFile(proposed.fileName());
    if (Prompt::Exec(&dialog) != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    // A rejected dialog or an empty selection leaves FileName as it was.
    if (files.isEmpty() || files.front().isEmpty()) return false;
    FileName = files.front();
    return true;
}

} // namespace lumi::platform
