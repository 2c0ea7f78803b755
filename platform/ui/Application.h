// The application object of both programs. An exception that escapes an
// event handler is shown to the user as a message box with its text, and the
// program goes on, as users of the browser expect from a failed command.
#pragma once

#include <QApplication>

#include <exception>

namespace lumi::platform {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    // Stops and joins every worker thread while the application still exists.
    ~TApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception that escaped an event handler: a message box with its
// text. A control that must finish its own work after a failing handler
// catches the exception and reports it here.
void ShowException(const std::exception& e);

// Settings that could not be written are said once per session, in a
// message box with the system's reason.
void InstallSaveFailurePrompt();

} // namespace lumi::platform
