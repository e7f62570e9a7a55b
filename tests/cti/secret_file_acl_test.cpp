// Windows only: the AMI secret file's ACL decides whether it is read.
#include "ami_setting.h"
#include "file_permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>

using testing::HasSubstr;
using testing::Not;

namespace {

struct AclCase
{
    const char *sddl;   // "%U": the current user, the file's owner
    const char *openTo; // the accounts named in the refusal; nullptr: read
};

void PrintTo(const AclCase &c, std::ostream *os)
{
    *os << c.sddl;
}

class SecretFileAcl : public testing::TestWithParam<AclCase>
{
protected:
    QTemporaryDir dir;
};

TEST_P(SecretFileAcl, ReadOnlyWhenNobodyButOwnerSystemAndAdministratorsMayOpenIt)
{
    const QString path = dir.filePath(QStringLiteral("secret"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret\n");
    file.close();
    if (!setFileAcl(path, QLatin1String(GetParam().sddl)))
        GTEST_SKIP() << "this file system cannot keep that ACL (Wine keeps a file's ACL in its "
                        "mode bits: the owner's and Everyone's entries only)";

    QString error;
    const auto secret = AmiSetting::readSecret(path, &error);
    if (!GetParam().openTo) {
        EXPECT_EQ(secret, QByteArray("s3cret")) << error.toStdString();
        return;
    }
    EXPECT_EQ(secret, std::nullopt);
    EXPECT_THAT(error.toStdString(), HasSubstr(GetParam().openTo));
    EXPECT_THAT(error.toStdString(), HasSubstr("icacls \"" + path.toStdString() + "\""));
    EXPECT_THAT(error.toStdString(), Not(HasSubstr("s3c")));
}

INSTANTIATE_TEST_SUITE_P(
    Acls,
    SecretFileAcl,
    testing::Values(AclCase{"D:P(A;;FA;;;%U)", nullptr},
                    // What a file in the user's profile inherits.
                    AclCase{"D:P(A;;FA;;;%U)(A;;FA;;;SY)(A;;FA;;;BA)", nullptr},
                    AclCase{"D:P(A;;FA;;;%U)(D;;FA;;;WD)", nullptr},
                    // Seeing the attributes and the ACL, and waiting on the file.
                    AclCase{"D:P(A;;FA;;;%U)(A;;0x120080;;;WD)", nullptr},
                    AclCase{"D:P(A;;FA;;;%U)(A;;FR;;;AU)", "*S-1-5-11"},
                    AclCase{"D:P(A;;FA;;;%U)(A;;FR;;;BU)(A;;FR;;;WD)", "*S-1-5-32-545 *S-1-1-0"},
                    // Writing, or changing the ACL, opens it as much as reading.
                    AclCase{"D:P(A;;FA;;;%U)(A;;FW;;;WD)", "*S-1-1-0"},
                    AclCase{"D:P(A;;FA;;;%U)(A;;WD;;;BU)", "*S-1-5-32-545"},
                    // No ACL at all lets everybody in.
                    AclCase{"D:NO_ACCESS_CONTROL", "*S-1-1-0"}));

} // namespace
