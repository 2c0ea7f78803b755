// A per-process scratch file for fuzz targets whose readers take a file name.
#pragma once

#include <QFile>
#include <QString>
#include <unistd.h>

namespace lumi::fuzz {

class TTempFile {
public:
    // /tmp/lumi-fuzz-<tag>-<pid><extension>, removed at exit.
    TTempFile(const char* tag, const QString& extension)
        : FPath(QStringLiteral("/tmp/lumi-fuzz-%1-%2%3")
                    .arg(QLatin1String(tag))
                    .arg(::getpid())
                    .arg(extension)) {}
    ~TTempFile() { QFile::remove(FPath); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // Replaces the file's contents; false when it cannot be written.
    bool Write(const unsigned char* data, std::size_t size) const {
        QFile file(FPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        return file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == qint64(size);
    }
    const QString& Path() const { return FPath; }

private:
    QString FPath;
};

} // namespace lumi::fuzz
