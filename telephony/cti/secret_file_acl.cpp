/*
 * Decides from an open file's owner and access list whether other accounts can get at it. Entries
 * that grant more than harmless rights to anyone but the permitted accounts are collected once per
 * account, and the refusal text is built from that collection. The list is read through the open
 * handle, so it belongs to the very file that was opened, whatever the path names by then.
 */
#include "secret_file_acl.h"

#include <QFile>
#include <QStringList>

#include <memory>

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

namespace {

// Windows allocates the SID text and the security descriptor itself and expects LocalFree for
// both.
struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// Seeing the file's attributes and its ACL, and waiting on it, give nothing away.
constexpr ACCESS_MASK kHarmlessRights = SYNCHRONIZE | READ_CONTROL | FILE_READ_ATTRIBUTES;

// The Owner Rights SID stands for whoever owns the file, so an entry for it lets in nobody new.
bool mayOpen(PSID sid, PSID owner)
{
    return EqualSid(sid, owner) || IsWellKnownSid(sid, WinLocalSystemSid)
           || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
           || IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

QString sidString(PSID sid)
{
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("(unknown)");
    const std::unique_ptr<wchar_t, LocalFreer> release(text);
    return QString::fromWCharArray(text);
}

QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // The lookup fails for a deleted account, for one; the SID text then stands in for the name.
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return sidString(sid);
    // Some well-known accounts have no domain, and a leading backslash would be wrong for them.
    if (domainSize == 0)
        return QString::fromWCharArray(name);
    return QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name);
}

struct Others
{
    QStringList names; // for the reader
    QStringList sids;  // for icacls, which takes them in any language
};

void add(Others &others, PSID sid)
{
    // The star tells icacls that a SID follows, not a name. Duplicates are judged by SID, as one
    // account may have several entries.
    const QString id = QLatin1Char('*') + sidString(sid);
    if (others.sids.contains(id))
        return;
    others.sids.append(id);
    others.names.append(accountName(sid));
}

} // namespace

std::optional<QString> secretFileAclRefusal(const QFile &file, const QString &path)
{
    // The handle still belongs to the QFile and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle,
                                         SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner,
                                         nullptr,
                                         &dacl,
                                         nullptr,
                                         &descriptor);
    if (status != ERROR_SUCCESS) {
        return QStringLiteral("cannot tell who may open the AMI secret file '%1': %2")
            .arg(path, qt_error_string(static_cast<int>(status)));
    }
    // owner and dacl point into this descriptor, so it has to live until the last entry has been
    // compared.
    const std::unique_ptr<void, LocalFreer> release(descriptor);

    Others others;
    // A null list differs from an empty one, which has no entries, grants nothing and so adds
    // nobody below.
    if (!dacl) { // no list at all lets everybody in
        BYTE everyone[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof everyone;
        if (CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size))
            add(others, everyone);
    }
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0
            || (header->AceType != ACCESS_ALLOWED_ACE_TYPE
                && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE))
            continue;
        // The callback kind lays out its mask and account as the plain one does.
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // The SID has variable length and starts in place at SidStart, so the field's address is
        // the SID.
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & ~kHarmlessRights) != 0 && !mayOpen(sid, owner))
            add(others, sid);
    }
    if (others.sids.isEmpty())
        return std::nullopt;
    // One arg() call fills all the places in a single pass, so a "%2" inside the path is left as
    // it is.
    return QStringLiteral("the AMI secret file '%1' is open to %2; it must be its owner's alone "
                          "(with SYSTEM and Administrators). In a Command Prompt: icacls \"%1\" "
                          "/inheritance:r /grant:r \"%USERNAME%:F\" && icacls \"%1\" /remove %3")
        .arg(path, others.names.join(QLatin1String(", ")), others.sids.join(QLatin1Char(' ')));
}
