// The conversion notice and its conversion of the master record (unit umsetzrout), on real
// files of a temporary drive C.
#include "global/global.h"
#include "installer/umsetzrout.h"
#include "platform/platform.h"
#include "services/modal.h"
#include "tests/support/qtprinters.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace talvo;

const QString UpdateMissing = QStringLiteral("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen");
const QString NotConverted = QStringLiteral("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden.");

// Builds the refusal with the version found in the file: "4.10" gives "... neuere Version 4.10;
// ...".
QString newerData(const char* version)
{
    return QStringLiteral("Die Daten haben bereits die neuere Version %1; sie bleiben unverändert. Dieses Setup "
                          "richtet nur Version 4.3 ein.")
        .arg(QLatin1String(version));
}

// Thrown by the process end hook, so that a test can leave the code at the point where the program
// would end and still read the exit code.
struct ProcessEnded {
    int code;
};

// Two records of recognisable bytes, the first with the given version text.
QByteArray masterFile(const QByteArray& version, int records = 2)
{
    QByteArray bytes(int(MasterRecordSize) * records, '\0');
    // The bytes run 3, 10, 17 and so on, modulo 256. Byte 77 becomes 77 * 7 + 3 = 542, and 542 &
    // 0xFF = 30, so it is not zero beforehand and clearing it shows in a comparison.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    // The version is stored as a length byte followed by its characters: "4.2" is written as 3,
    // '4', '.', '2'. An empty version writes just the length 0 and leaves the pattern behind it.
    bytes[int(MasterField::DataVersion)] = char(version.size());
    for (int i = 0; i < version.size(); ++i)
        bytes[int(MasterField::DataVersion) + 1 + i] = version[i];
    return bytes;
}

// The same file as the conversion leaves it: byte 77 cleared and "4.3" stamped, nothing else.
QByteArray convertedFile(QByteArray bytes)
{
    bytes[int(MasterField::ConversionByte)] = '\0';
    // Four bytes replace four, so the file keeps its length and whatever follows. From "4.3 " the
    // length goes from 4 to 3, while the old blank stays in the file behind the text. The literal
    // is split because "\x034" would be read as one hex escape that swallows the 4.
    bytes.replace(int(MasterField::DataVersion), 4,
                  QByteArray("\x03"
                             "4.3",
                             4));
    return bytes;
}

class Notice : public ::testing::Test {
protected:
    // One drive C for every case, made once.
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_folder->isValid());
        const QDir root(s_folder->path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("drives")));
        ASSERT_TRUE(root.mkpath(QStringLiteral("disk/VOVOVAV/KASSE")));
        ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("disk")), root.filePath(QStringLiteral("drives/C"))));
        qputenv("TALVO_DRIVES", QFile::encodeName(root.filePath(QStringLiteral("drives"))));
        std::string error;
        ASSERT_TRUE(platform::loadDriveMap(&error)) << error;
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override
    {
        freshState();
        // Every message box is answered with OK; its text is kept.
        setModalObserver([this](QDialog& dialog) {
            if (const auto* box = qobject_cast<QMessageBox*>(&dialog))
                m_messages << box->text();
            else
                m_messages << dialog.objectName();
            dialog.accept();
        });
    }

    void TearDown() override
    {
        setModalObserver({});
        platform::RecordFile::failNthWrite(0);
        platform::setProcessEndHook({});
        QFile::remove(masterPath());
    }

    // As each case starts; a table's rows start so too.
    void freshState()
    {
        ResetSharedState();
        ASSERT_EQ(platform::setCurrentDir("C:\\"), 0);
        m_messages.clear();
    }

    static QString masterPath() { return s_folder->filePath(QStringLiteral("disk/VOVOVAV/KASSE/stamm.dat")); }

    static void writeMaster(const QByteArray& bytes)
    {
        QFile file(masterPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray readMaster()
    {
        QFile file(masterPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    QStringList m_messages;
};

std::unique_ptr<QTemporaryDir> Notice::s_folder;

// Versions compare as numbers; only 4.0 up to 4.3 is converted.
TEST_F(Notice, VersionVerdict)
{
    const auto current = VersionVerdict::Current, convert = VersionVerdict::Convert, tooOld = VersionVerdict::TooOld,
               newer = VersionVerdict::Newer;
    const std::tuple<const char*, QByteArray, VersionVerdict> rows[] = {
        {"4.3", "4.3", current},
        {"4.3 and a blank", "4.3 ", convert},
        {"4.03", "4.03", convert},
        {"4", "4", convert},
        {"4.0", "4.0", convert},
        {"4.2", "4.2", convert},
        {"4.", "4.", tooOld},
        {"4.10", "4.10", newer},
        {"4.4", "4.4", newer},
        {"5.0", "5.0", newer},
        {"10.0", "10.0", newer},
        {"3.9", "3.9", tooOld},
        {"3.99", "3.99", tooOld},
        {"empty", QByteArray(), tooOld},
        {"a CP1252 letter", "\xE4", tooOld},
        {"4.3a", "4.3a", tooOld},
        {"blank first", " 4.3", tooOld},
        {"huge number", "4.99999999999", tooOld},
    };
    for (const auto& [name, version, verdict] : rows) {
        SCOPED_TRACE(name);
        const std::string_view text(version.constData(), std::size_t(version.size()));
        EXPECT_EQ(int(judgeDataVersion(text)), int(verdict));
        EXPECT_EQ(versionEquals(text, "4.3"), verdict == VersionVerdict::Current);
        EXPECT_TRUE(versionEquals(text, text));
    }
}

TEST_F(Notice, TimerRunsFromCreation)
{
    Tumsetzroutfrm notice(nullptr);
    EXPECT_TRUE(notice.Timer1->isActive());
    EXPECT_EQ(notice.Timer1->interval(), 1000);
    notice.show();
    EXPECT_EQ(notice.frameGeometry().size(), Tumsetzroutfrm::OuterSize);
}

struct ConversionRow {
    const char* name;
    QByteArray version;
    bool failWrite;
    bool converted;  // the file as convertedFile() leaves it
    bool ok;
    QStringList messages;
};

TEST_F(Notice, ConversionStampsOrRefuses)
{
    const QStringList none;
    const ConversionRow rows[] = {
        {"4.2", "4.2", false, true, true, none},
        {"4.10", "4.10", false, false, false, {newerData("4.10")}},
        {"4.0", "4.0", false, true, true, none},
        {"5.0", "5.0", false, false, false, {newerData("5.0")}},
        {"4.4", "4.4", false, false, false, {newerData("4.4")}},
        {"4.3 and a blank", "4.3 ", false, true, true, none},
        {"4.3", "4.3", false, false, true, none},
        {"3.9", "3.9", false, false, false, {UpdateMissing}},
        {"empty", QByteArray(), false, false, false, {UpdateMissing}},
        {"10.0", "10.0", false, false, false, {newerData("10.0")}},
        {"4.2, write fails", "4.2", true, false, false, {NotConverted}},
    };
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(row.name);
        freshState();
        const QByteArray before = masterFile(row.version);
        writeMaster(before);
        platform::setFileMode(platform::FileMode::ReadOnly);
        OperationOk = true;  // as the run leaves it before showing the notice

        Tumsetzroutfrm notice(nullptr);
        notice.show();
        platform::RecordFile::failNthWrite(row.failWrite ? 1 : 0);
        notice.Timer1Timer();
        platform::RecordFile::failNthWrite(0);

        EXPECT_EQ(bool(OperationOk), row.ok);
        EXPECT_EQ(m_messages, row.messages);
        EXPECT_EQ(readMaster(), row.converted ? convertedFile(before) : before);
        EXPECT_FALSE(MasterFile.isOpen());
        EXPECT_TRUE(platform::fileMode() == platform::FileMode::ReadWrite);
        EXPECT_FALSE(notice.isVisible());
        EXPECT_EQ(notice.result(), int(QDialog::Rejected));
        EXPECT_FALSE(notice.Timer1->isActive());
    }
}

// A file shorter than one record: the read fails unreported and the record keeps its bytes.
TEST_F(Notice, ShortFileKeepsTheHeldRecord)
{
    const std::tuple<const char*, QByteArray, bool, QStringList> rows[] = {
        {"held 4.3", "4.3", true, {}},
        {"held 3.9", "3.9", false, {UpdateMissing}},
    };
    for (const auto& [name, heldVersion, ok, messages] : rows) {
        SCOPED_TRACE(name);
        freshState();
        const QByteArray before = masterFile("4.2", 1).left(100);
        writeMaster(before);
        SetMasterVersionText(heldVersion.toStdString());
        Tumsetzroutfrm notice(nullptr);
        notice.Timer1Timer();
        EXPECT_EQ(bool(OperationOk), ok);
        EXPECT_EQ(m_messages, messages);
        EXPECT_EQ(QByteArray::fromStdString(MasterVersionText()), heldVersion);
        EXPECT_EQ(readMaster(), before);
    }
}

TEST_F(Notice, MissingFileIsFatal)
{
    platform::setProcessEndHook([](int code, bool) { throw ProcessEnded{code}; });
    Tumsetzroutfrm notice(nullptr);
    bool ended = false;
    try {
        notice.Timer1Timer();
    } catch (const ProcessEnded& end) {
        ended = true;
        EXPECT_EQ(end.code, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(m_messages.size(), 1);  // the fatal report
    EXPECT_EQ(int(LastIoResult), int(platform::IoFileNotFound));
    EXPECT_EQ(int(MasterRecord[MasterField::TerminationKind]), 2);
    EXPECT_EQ(GetMasterI32(MasterField::ErrorLocation), 1);
    EXPECT_FALSE(OperationOk);
}

// Closed with the title-bar close button before the timer fired: the notice only informs,
// so the conversion runs at once, and a refusal still refuses.
TEST_F(Notice, ClosedBeforeTheTimerStillConvertsOrRefuses)
{
    const std::tuple<const char*, QByteArray, bool, QStringList> rows[] = {
        {"4.2", "4.2", true, {}},
        {"3.9", "3.9", false, {UpdateMissing}},
        {"5.0", "5.0", false, {newerData("5.0")}},
    };
    for (const auto& [name, version, ok, messages] : rows) {
        SCOPED_TRACE(name);
        freshState();
        const QByteArray before = masterFile(version);
        writeMaster(before);
        OperationOk = true;
        Tumsetzroutfrm notice(nullptr);
        notice.show();
        notice.close();
        EXPECT_FALSE(notice.isVisible());
        EXPECT_FALSE(notice.Timer1->isActive());
        EXPECT_EQ(bool(OperationOk), ok);
        EXPECT_EQ(m_messages, messages);
        EXPECT_EQ(readMaster(), ok ? convertedFile(before) : before);
    }
}

// Shown modally as the run shows it: the timer's work ends the modal loop with Cancel.
TEST_F(Notice, ModalRunEndsWithCancel)
{
    const QByteArray before = masterFile("4.2");
    writeMaster(before);
    Tumsetzroutfrm notice(nullptr);
    QTimer::singleShot(0, &notice, [&notice] {
        if (notice.Timer1->isActive())
            notice.Timer1Timer();
    });
    EXPECT_EQ(notice.exec(), int(QDialog::Rejected));
    EXPECT_TRUE(OperationOk);
    EXPECT_EQ(readMaster(), convertedFile(before));
}

}  // namespace
