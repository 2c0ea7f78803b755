// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QImage>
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

// A smooth picture with a distinct blue per quadrant, so a wrong scale, a
// wrong stretch or a mirrored picture shows in pixel probes.
QImage GradientPicture(int w, int h);
// The largest difference of one colour channel between two pictures of one
// size; pictures of different sizes are a test failure and give 1000.
int MaxDifference(const QImage& a, const QImage& b);

} // namespace lumi::tests
