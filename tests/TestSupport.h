// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <vector>

namespace lumi::tests {

// The private HOME of this test run.
QString TestHome();
// Makes the private HOME's XDG folders, points HOME and the XDG variables
// at them and records it; called before the application object exists.
void UseTestHome(const QString& home);
// A file under tests/data.
QString DataFile(const QString& name);
// Writes bytes to path, creating folders; returns false on failure.
bool WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// A fresh, empty folder under the test HOME.
QString FreshDir(const QString& name);

// A small tmpfs of the test's own at FreshDir(name), of the given size,
// unmounted however the test ends. Not Mounted() where the machine refuses
// (Error() says why): mounting needs root.
class TSmallTmpfs {
public:
    explicit TSmallTmpfs(const QString& name, const char* size = "8m");
    ~TSmallTmpfs();
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;
    bool Mounted() const { return FMounted; }
    const char* Error() const { return FError; }
    const QString& Path() const { return FPath; }

private:
    QString FPath;
    bool FMounted = false;
    const char* FError = "";
};
// Files and folders by their bytes, for names that are not UTF-8: what the
// system holds, seen without the program's own mapping of names.
bool WriteRawFile(const QByteArray& path, const QByteArray& bytes);
QByteArray ReadRawFile(const QByteArray& path);
bool MakeRawFolder(const QByteArray& path);
bool RawExists(const QByteArray& path);
std::set<QByteArray> RawEntries(const QByteArray& dir);
void RemoveRawTree(const QByteArray& path);
// Every name in a folder, hidden and temporary ones included, sorted by name.
QStringList DirEntries(const QString& dir);

// A smooth picture with a distinct blue per quadrant, so a wrong scale, a
// wrong stretch or a mirrored picture shows in pixel probes.
QImage GradientPicture(int w, int h);
// The largest difference of one colour channel between two pictures of one
// size; pictures of different sizes are a test failure and give 1000.
int MaxDifference(const QImage& a, const QImage& b);

// BMP files of the kinds Qt's reader gets wrong, built byte by byte.
enum TTestBMP {
    tbRGB555,     // 16 bits, no compression: 5-5-5
    tbRGB565,     // 16 bits, bit fields 5-6-5 behind the 40-byte header
    tbTopDown24,  // 24 bits, negative height
    tbTopDown8,   // 8 bits with a palette, negative height
    tbTopDown565, // 16-bit bit fields, negative height
};
QByteArray TestBMPBytes(TTestBMP kind, int width, int height);
// ImageMagick's decoding of a file (its first picture) as Format_RGB32;
// null when convert fails.
QImage ImageMagickPicture(const QString& path);
// Peak signal-to-noise ratio in dB over the three colour channels of two
// pictures of one size (99 when they are equal).
double PSNR(const QImage& a, const QImage& b);
// Runs body in a forked child as an ordinary user, so that permission checks
// bind even when the tests run as the superuser: as root, the child hands the
// paths in handOver (recursively) to "nobody", opens the folders above them
// for passing through, and then takes nobody's user and group ids; as anyone
// else it keeps its ids. The child's answer comes back through a pipe; Ran is
// false when no child could run the body as an ordinary user, or it died.
struct TChildResult {
    bool Ran = false;
    QByteArray Output;
};
TChildResult RunAsNobody(const QStringList& handOver, const std::function<QByteArray()>& body);
// For a case with windows, which cannot go on in a forked copy of the
// program: while this lives, the program's real and effective user and group
// ids are nobody's, without supplementary groups (as root, after handing
// handOver to nobody); only the saved id stays root's, to come back. Active
// is false when that could not be done.
class TIdsOfNobody {
public:
    explicit TIdsOfNobody(const QStringList& handOver);
    ~TIdsOfNobody();
    TIdsOfNobody(const TIdsOfNobody&) = delete;
    TIdsOfNobody& operator=(const TIdsOfNobody&) = delete;
    bool Active() const { return FActive; }

private:
    bool FActive = false;
    bool FChanged = false;
    std::vector<unsigned> FGroups;
};

// Runs body in a forked child with the same ids, killed after timeoutSeconds,
// for code that could hang or run away on today's faults.
TChildResult RunInChild(const std::function<QByteArray()>& body, int timeoutSeconds = 30);

// Runs a peer tool (found on PATH) with no input, waits up to timeoutMs and
// collects what it writes. ExitCode is -1 when it could not start, was killed
// or did not finish in time. Tests of threaded code use this rather than
// QProcess: Qt starts children with a vfork-like clone that ThreadSanitizer
// takes for a fork in the same address space, after which it no longer sees
// the interface thread (and dies at the next thread started).
struct TToolResult {
    int ExitCode = -1;
    QByteArray Output; // standard output
    QByteArray Errors; // standard error
};
TToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs = 60000);

// For a check of what a process loads or sets up only once: runs the tests
// of this program matching filter in a new process of it (started afresh,
// not forked, so nothing this one loaded or set is there). Those tests skip
// themselves unless InFreshProcess(). True when at least one ran and every
// one passed; output gets what the process wrote.
bool RunInFreshProcess(const QString& filter, QByteArray* output = nullptr);
bool InFreshProcess();

} // namespace lumi::tests
