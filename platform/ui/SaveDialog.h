// The standard "save as" dialog of the programs: a filter in the
// "Name|*.a;*.b" form, a starting folder and name, a default extension and
// an optional question before an existing file is replaced. The dialog runs
// through the prompt service, so tests answer it like any other dialog; the
// replace question is a message box of that service too.
#pragma once

#include <QFileDialog>
#include <QString>
#include <cstdint>

class QWidget;

namespace lumi::platform {

enum TSaveOption : std::uint8_t { ofOverwritePrompt = 1 };

// The file dialog that Execute shows. Picking an existing file asks before it
// is accepted when the replace question is on; No keeps the dialog open.
class TSaveFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TSaveFileDialog(QWidget* parent = nullptr);
    void SetOverwritePrompt(bool on) { FOverwritePrompt = on; }
    bool OverwritePrompt() const { return FOverwritePrompt; }

public slots:
    void accept() override;

private:
    bool FOverwritePrompt = false;
};

class TSaveDialog {
public:
    explicit TSaveDialog(QWidget* owner = nullptr) : FOwner(owner) {}

    // Entries "Name|masks" joined by "|"; masks separated by ";".
    QString Filter;
    QString InitialDir;
    // In: the proposed name (a bare name or a full path). Out: the full path chosen.
    QString FileName;
    // Added when the chosen name has no extension; a leading dot is ignored.
    QString DefaultExt;
    QString Title = QStringLiteral("Save As");
    std::uint8_t Options = 0; // TSaveOption bits

    // True when the user chose a name; FileName then holds it.
    bool Execute();

    // "Name|*.a;*.b|Other|*.c" as file-dialog name filters "Name (*.a *.b)".
    static QStringList NameFilters(const QString& filter);

private:
    QWidget* FOwner;
};

} // namespace lumi::platform
