/*
 * Builds a fixed-size, modeless status dialog laid out by absolute geometry: three text lines, a
 * Cancel button that later reads Close, and a read-only error memo. The job drives it: AddError
 * enlarges the window on the first error and appends each text, JobDone sets the done flag and
 * relabels the button, and CancelBtnClick either sets the cancelled flag or closes. closeEvent
 * accepts only once one of those two flags is set, and WA_DeleteOnClose then deletes the form.
 */
#include "browser/JobStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace lumi::browser {

namespace {

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

constexpr int LabelLeft = 56;
constexpr int LabelWidth = 250;

} // namespace

TStatusForm::TStatusForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("StatusForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // A dialog border without border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    Image1 = Named(new QLabel(this), "Image1");
    Image1->setGeometry(8, 16, 32, 32);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));

    ActionLabel = Named(new QLabel(this), "ActionLabel");
    Mainlabel = Named(new QLabel(this), "Mainlabel");
    Filename = Named(new QLabel(this), "Filename");
    ActionLabel->setGeometry(LabelLeft, 16, LabelWidth, 16);
    Mainlabel->setGeometry(LabelLeft, 32, LabelWidth, 16);
    Filename->setGeometry(LabelLeft, 48, LabelWidth, 16);

    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    CancelBtn->setGeometry(232, 72, 75, 25);
    CancelBtn->setDefault(true);
    // The button starts disabled, so neither a click nor Escape (see reject) can cancel until
    // something enables it.
    CancelBtn->setEnabled(false);
    connect(CancelBtn, &QPushButton::clicked, this, &TStatusForm::CancelBtnClick);

    ErrorLabel = Named(new QLabel(QStringLiteral("Error Report"), this), "ErrorLabel");
    ErrorLabel->setGeometry(8, 104, 120, 16);
    ErrorMemo = Named(new QPlainTextEdit(this), "ErrorMemo");
    ErrorMemo->setGeometry(8, 120, 305, 113);
    ErrorMemo->setReadOnly(true);

    SetClientHeight(DesignedHeight);
}

void TStatusForm::SetClientHeight(int height) {
    setFixedSize(ClientWidth, height);
}

void TStatusForm::AddError(const QString& text) {
    if (!FErrorsShown) {
        // The memo's top 120 plus its height 113 plus an 8-pixel margin gives 241, so the first
        // error makes the window 318×241; later errors only append.
        SetClientHeight(ErrorMemo->geometry().top() + ErrorMemo->height() + 8);
        FErrorsShown = true;
    }
    ErrorMemo->appendPlainText(text);
}

void TStatusForm::JobDone() {
    ActionLabel->clear();
    Filename->clear();
    // A cancelled job keeps its "Job cancelled" text instead of reporting success.
    if (!FCancelled) Mainlabel->setText(QStringLiteral("Job done."));
    FDone = true;
    CancelBtn->setText(QStringLiteral("Close"));
}

void TStatusForm::CancelBtnClick() {
    if (!FDone) {
        Mainlabel->setText(QStringLiteral("Job cancelled"));
        // The running job sees it at its next step.
        FCancelled = true;
    } else {
        // close() goes through closeEvent, which accepts now that FDone is set, and
        // WA_DeleteOnClose then deletes the form.
        close();
    }
}

void TStatusForm::closeEvent(QCloseEvent* event) {
    // Every close request, title bar or keyboard, lands here; while the job neither ended nor was
    // cancelled the window stays.
    if (!FDone && !FCancelled)
        event->ignore();
    else
        event->accept();
}

void TStatusForm::reject() {
    // Escape acts only when the button could be pressed; QDialog's own reject, which would close,
    // is never called.
    if (CancelBtn->isEnabled() && CancelBtn->isVisible()) CancelBtn->click();
}

TStatusForm* ShowJobStatus() {
    // Parentless and deleted on close, so callers must not use the returned pointer after the form
    // has closed.
    auto* form = new TStatusForm;
    form->show();
    return form;
}

} // namespace lumi::browser
