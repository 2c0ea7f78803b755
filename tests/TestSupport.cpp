#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lumi::tests {

namespace {
QString Home;
}

QString TestHome() {
    return Home;
}
void SetTestHome(const QString& home) {
    Home = home;
}

QString DataFile(const QString& name) {
    return QStringLiteral(LUMI_TEST_DATA) + QLatin1Char('/') + name;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString FreshDir(const QString& name) {
    const QString path = Home + QStringLiteral("/work/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

} // namespace lumi::tests
