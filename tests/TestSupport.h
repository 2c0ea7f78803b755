// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>

namespace lumi::tests {

// The private HOME of this test run.
QString TestHome();
void SetTestHome(const QString& home);
// A file under tests/data.
QString DataFile(const QString& name);
// Writes bytes to path, creating folders; returns false on failure.
bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// A fresh, empty folder under the test HOME.
QString FreshDir(const QString& name);

} // namespace lumi::tests
