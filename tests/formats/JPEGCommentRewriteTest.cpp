// How the comment writer replaces the photo: a process killed halfway leaves
// no temporary file beside it, and the new file keeps the old one's mode,
// owner, extended attributes and access control list, whether it was built
// unnamed or, as on file systems without unnamed files, under a hidden name.
#include "TestSupport.h"

#include "formats/JPEGInfo.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace lumi::formats;
using lumi::tests::DataFile;
using lumi::tests::DirEntries;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

QString CopyFixture(const QString& dir, const QString& name) {
    const QString target = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFile(target, ReadFile(DataFile(QStringLiteral("jpeg/comment.jpg")))));
    return target;
}

struct TNamedTemporary {
    explicit TNamedTemporary(bool named) { UseNamedCommentTemporary(named); }
    ~TNamedTemporary() { UseNamedCommentTemporary(false); }
};

// A POSIX access ACL in the kernel's attribute form: version 2, then
// (tag, permissions, id) per entry.
QByteArray AclValue(std::uint32_t namedUser) {
    QByteArray v;
    auto put16 = [&v](std::uint16_t x) { v.append(char(x & 0xFF)).append(char(x >> 8)); };
    auto put32 = [&](std::uint32_t x) {
        put16(std::uint16_t(x & 0xFFFF));
        put16(std::uint16_t(x >> 16));
    };
    put32(2);
    const std::uint32_t undefined = 0xFFFFFFFF;
    const struct {
        std::uint16_t Tag, Perm;
        std::uint32_t Id;
    } entries[] = {{0x01, 6, undefined},
                   {0x02, 6, namedUser},
                   {0x04, 4, undefined},
                   {0x10, 6, undefined},
                   {0x20, 0, undefined}};
    for (const auto& e : entries) {
        put16(e.Tag);
        put16(e.Perm);
        put32(e.Id);
    }
    return v;
}

QByteArray Attribute(const QByteArray& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.constData(), name, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, n);
}

} // namespace

TEST(JPEGCommentRewrite, AKilledRewriteLeavesNoTemporaryFile) {
    const QString dir = FreshDir(QStringLiteral("comment-killed"));
    const QString path = CopyFixture(dir, QStringLiteral("photo.jpg"));
    const QByteArray before = ReadFile(path);

    // The child is killed by SIGXFSZ as its copy passes the size limit, the
    // way a kill or a power cut ends a rewrite halfway.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small {};
        small.rlim_cur = small.rlim_max = rlim_t(before.size() / 2);
        ::setrlimit(RLIMIT_FSIZE, &small);
        WriteJPEGComment(path, QByteArray(40, 'k'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rewrite was expected to be killed midway";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("photo.jpg")});
    EXPECT_EQ(ReadFile(path), before);
}

TEST(JPEGCommentRewrite, ModeOwnerAttributesAndAclCarryOver) {
    const QString dir = FreshDir(QStringLiteral("comment-attributes"));
    const bool root = ::geteuid() == 0;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary file" : "unnamed temporary file");
        TNamedTemporary mode(named);
        const QString path = CopyFixture(dir, QStringLiteral("photo.jpg"));
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(::chmod(native.constData(), 0640), 0);
        // Another owner only where we may give files away.
        if (root) {
            ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
        }
        const QByteArray tag("kept through the rewrite");
        if (::setxattr(native.constData(), "user.lumi.tag", tag.constData(), std::size_t(tag.size()), 0) != 0)
            GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
        const QByteArray acl = AclValue(65534);
        ASSERT_EQ(::setxattr(native.constData(), "system.posix_acl_access", acl.constData(),
                             std::size_t(acl.size()), 0),
                  0)
            << std::strerror(errno);
        struct stat old {};
        ASSERT_EQ(::stat(native.constData(), &old), 0);

        ASSERT_TRUE(WriteJPEGComment(path, QByteArray("a new comment")));

        struct stat now {};
        ASSERT_EQ(::stat(native.constData(), &now), 0);
        EXPECT_NE(now.st_ino, old.st_ino) << "a new file took the old one's place";
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        EXPECT_EQ(Attribute(native, "user.lumi.tag"), tag);
        EXPECT_EQ(Attribute(native, "system.posix_acl_access").toHex(), acl.toHex());
        TInfoRec info;
        ASSERT_TRUE(ReadJPEGInfo(path, JPEGReadComment, info));
        EXPECT_EQ(info.Comment, QStringLiteral("a new comment"));
        EXPECT_EQ(DirEntries(dir), QStringList{QStringLiteral("photo.jpg")});
        QFile::remove(path);
    }
}
