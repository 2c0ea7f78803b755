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

// Runs the event loop to the program's end; call it once the main window is
// shown. The main window saves the program's work when it closes; from then
// on the program ends within a bound, whatever its workers do: threads that
// have not ended by then (stuck in a call to a share that stopped
// answering) are left, and the process ends without destroying anything
// they may still use.
int RunToEnd();

// Shows an exception that escaped an event handler: a message box with its
// text. A control that must finish its own work after a failing handler
// catches the exception and reports it here.
void ShowException(const std::exception& e);

// Settings that could not be written are said once per session, in a
// message box with the system's reason.
void InstallSaveFailurePrompt();

} // namespace lumi::platform
