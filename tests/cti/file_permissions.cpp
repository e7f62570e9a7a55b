/*
 * Gives test files a chosen access. On Windows the permission bits become SDDL text, which
 * setFileAcl() completes with the current user's SID, sets as the file's DACL and reads back to
 * see whether the file system kept it. On other systems the bits go straight to
 * QFile::setPermissions(). Failing system calls are mostly reported as test failures, so these
 * functions belong inside a running test.
 */
#include "file_permissions.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <memory>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// Returns an empty string on failure; setFileAcl() turns that into a test failure.
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // TOKEN_USER only points to its SID, which Windows writes behind it in the same buffer. Hence
    // the extra room for the longest SID, and the buffer must outlive the conversion below.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    const bool got = GetTokenInformation(token, TokenUser, buffer, size, &size);
    CloseHandle(token);
    wchar_t *text = nullptr;
    if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text))
        return {};
    // Windows allocates the text with LocalAlloc, so LocalFree must release it, after the QString
    // has copied it.
    const std::unique_ptr<wchar_t, LocalFreer> release(text);
    return QString::fromWCharArray(text);
}

// Joins SDDL right codes without separators: read and write give "FRFW", no bits an empty string.
QString rights(QFileDevice::Permissions permissions,
               QFileDevice::Permission read,
               QFileDevice::Permission write,
               QFileDevice::Permission execute)
{
    QString out;
    if (permissions & read)
        out += QLatin1String("FR");
    if (permissions & write)
        out += QLatin1String("FW");
    if (permissions & execute)
        out += QLatin1String("FX");
    return out;
}

// Renders the DACL alone, so that descriptors from different sources can be compared as text
// whatever else they hold.
QString daclText(PSECURITY_DESCRIPTOR descriptor)
{
    wchar_t *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return {};
    const std::unique_ptr<wchar_t, LocalFreer> release(text);
    return QString::fromWCharArray(text);
}

} // namespace

bool setFileAcl(const QString &path, const QString &sddl)
{
    bool stored = false;
    // ASSERT macros return from the enclosing function and need it to be void, hence the lambda. A
    // failed one leaves stored false.
    [&] {
        const QString user = currentUserSid();
        ASSERT_FALSE(user.isEmpty());
        const std::wstring text = QString(sddl).replace(QLatin1String("%U"), user).toStdWString();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            << sddl.toStdString();
        const std::unique_ptr<void, LocalFreer> release(descriptor);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        // Will point into descriptor, which therefore has to live until the DACL has been set.
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        // The protected flag keeps entries of the parent folder from being inherited into the
        // file's ACL.
        ASSERT_EQ(
            SetNamedSecurityInfoW(native.data(),
                                  SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr,
                                  nullptr,
                                  dacl,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS))
            << sddl.toStdString();
        PSECURITY_DESCRIPTOR got = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(native.data(),
                                        SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        &got),
                  static_cast<DWORD>(ERROR_SUCCESS));
        const std::unique_ptr<void, LocalFreer> releaseGot(got);
        // A successful set does not prove that every entry was kept, so the result is what the
        // file reports now.
        stored = daclText(got) == daclText(descriptor);
    }();
    return stored;
}

bool setFilePermissions(const QString &path, QFileDevice::Permissions permissions)
{
    using P = QFileDevice;
    // Owner read and write alone give "D:P(A;;FRFW;;;%U)". An account without rights gets no
    // entry, and with no entries at all the empty DACL grants nobody access.
    QString sddl = QStringLiteral("D:P");
    const struct
    {
        QString rights;
        const char *account;
    } entries[] = {
        {rights(permissions, P::ReadOwner, P::WriteOwner, P::ExeOwner), "%U"},
        {rights(permissions, P::ReadGroup, P::WriteGroup, P::ExeGroup), "BU"},
        {rights(permissions, P::ReadOther, P::WriteOther, P::ExeOther), "WD"},
    };
    for (const auto &e : entries) {
        if (!e.rights.isEmpty())
            sddl += QStringLiteral("(A;;%1;;;%2)").arg(e.rights, QLatin1String(e.account));
    }
    return setFileAcl(path, sddl);
}

#else

bool setFilePermissions(const QString &path, QFileDevice::Permissions permissions)
{
    // A failure shows up as a test failure, not in the return value.
    EXPECT_TRUE(QFile::setPermissions(path, permissions)) << path.toStdString();
    return true;
}

#endif
