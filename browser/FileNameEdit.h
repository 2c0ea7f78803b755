// The name edit of the rename and collision dialogs: it drops the characters
// a file name cannot hold as they are typed, and a dot typed at the end of
// the text brings back the file's extension with its letters selected, so
// typing goes on replacing them.
#pragma once

#include <QLineEdit>
#include <cstdint>

namespace lumi::browser {

enum TInvalidKeyFeedback : std::uint8_t { ikSilent, ikBeep };

class TFileNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TFileNameEdit(TInvalidKeyFeedback feedback, QWidget* parent = nullptr);

    // The extension a dot at the end brings back, dot included.
    QString Extension;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TInvalidKeyFeedback FFeedback;
};

} // namespace lumi::browser
