// The conversion notice and its conversion of the master record (unit umsetzrout), on real
// files of a temporary drive C.
#include "global/global.h"
#include "installer/umsetzrout.h"
#include "platform/platform.h"
#include "services/modal.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

}  // namespace

class NoticeTest : public QObject {
    Q_OBJECT

public:
    QTemporaryDir m_folder;
    QStringList m_messages;

    // The file by its real path. The code under test reaches the same file through drive C, which
    // is a link to the disk folder.
    QString masterPath() const { return m_folder.filePath(QStringLiteral("disk/VOVOVAV/KASSE/stamm.dat")); }

    // Truncating matters for the short file, which must not keep the tail of a longer one.
    void writeMaster(const QByteArray& bytes)
    {
        QFile file(masterPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray readMaster()
    {
        QFile file(masterPath());
        // A file that cannot be opened reads as empty, which no comparison with a written master
        // file accepts.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QDir root(m_folder.path());
        QVERIFY(root.mkpath(QStringLiteral("drives")));
        QVERIFY(root.mkpath(QStringLiteral("disk/VOVOVAV/KASSE")));
        // Drive C is a link named C in the drives folder. Folder and variable must be in place
        // before loadDriveMap() is called. This is done once; the tests share the folder and
        // differ in the file they write.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("disk")), root.filePath(QStringLiteral("drives/C"))));
        qputenv("TALVO_DRIVES", QFile::encodeName(root.filePath(QStringLiteral("drives"))));
        std::string error;
        QVERIFY2(platform::loadDriveMap(&error), error.c_str());
    }

    void init()
    {
        ResetSharedState();
        QCOMPARE(platform::setCurrentDir("C:\\"), 0);
        m_messages.clear();
        // Every message box is answered with OK; its text is kept.
        setModalObserver([this](QDialog& dialog) {
            if (const auto* box = qobject_cast<QMessageBox*>(&dialog))
                m_messages << box->text();
            else
                m_messages << dialog.objectName();
            // Without this a modal box would wait for a user and the test would hang.
            dialog.accept();
        });
    }

    void cleanup()
    {
        setModalObserver({});
        // A write failure still armed would hit the next row that converts, and a hook left in
        // place would throw there. Removing the file is what lets the missing-file test start
        // without one.
        platform::RecordFile::failNthWrite(0);
        platform::setProcessEndHook({});
        QFile::remove(masterPath());
    }

    // Versions compare as numbers; only 4.0 up to 4.3 is converted.
    void versionVerdict_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("verdict");
        const int current = int(VersionVerdict::Current), convert = int(VersionVerdict::Convert),
                  tooOld = int(VersionVerdict::TooOld), newer = int(VersionVerdict::Newer);
        QTest::newRow("4.3") << QByteArray("4.3") << current;
        // Equality goes by the text, order by the numbers. "4.3 " and "4.03" both count as 4.3 but
        // are not the text "4.3", so they are converted and get the exact stamp.
        QTest::newRow("4.3 and a blank") << QByteArray("4.3 ") << convert;
        QTest::newRow("4.03") << QByteArray("4.03") << convert;
        QTest::newRow("4") << QByteArray("4") << convert;
        QTest::newRow("4.0") << QByteArray("4.0") << convert;
        QTest::newRow("4.2") << QByteArray("4.2") << convert;
        QTest::newRow("4.") << QByteArray("4.") << tooOld;
        // The part after the point is a whole number: 10 is more than 3, so 4.10 is newer,
        // although as a decimal fraction it would be below 4.3.
        QTest::newRow("4.10") << QByteArray("4.10") << newer;
        QTest::newRow("4.4") << QByteArray("4.4") << newer;
        QTest::newRow("5.0") << QByteArray("5.0") << newer;
        QTest::newRow("10.0") << QByteArray("10.0") << newer;
        QTest::newRow("3.9") << QByteArray("3.9") << tooOld;
        QTest::newRow("3.99") << QByteArray("3.99") << tooOld;
        QTest::newRow("empty") << QByteArray() << tooOld;
        QTest::newRow("a CP1252 letter") << QByteArray("\xE4") << tooOld;
        // Text that does not read as a version counts as too old, so it is refused and not
        // converted. The same holds for a number too large for 32 bits, which does not count as
        // newer.
        QTest::newRow("4.3a") << QByteArray("4.3a") << tooOld;
        QTest::newRow("blank first") << QByteArray(" 4.3") << tooOld;
        QTest::newRow("huge number") << QByteArray("4.99999999999") << tooOld;
    }
    void versionVerdict()
    {
        QFETCH(QByteArray, version);
        QFETCH(int, verdict);
        const std::string_view text(version.constData(), std::size_t(version.size()));
        QCOMPARE(int(judgeDataVersion(text)), verdict);
        // versionEquals() must agree with the verdict: true against "4.3" in the Current row and
        // false in the others. The next line checks that malformed and empty texts still equal
        // themselves.
        QCOMPARE(versionEquals(text, "4.3"), verdict == int(VersionVerdict::Current));
        QVERIFY(versionEquals(text, text));
    }

    void timerAtCreation()
    {
        Tumsetzroutfrm notice(nullptr);
        QVERIFY(notice.Timer1->isActive());
        QCOMPARE(notice.Timer1->interval(), 1000);
        // The frame belongs to the outer size and is known once the window is shown.
        notice.show();
        QCOMPARE(notice.frameGeometry().size(), Tumsetzroutfrm::OuterSize);
    }

    void conversion_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("failWrite");
        // Separate from ok because of version 4.3: the run may go on, yet the file is left
        // untouched, including the byte a conversion would clear.
        QTest::addColumn<bool>("converted");  // the file as convertedFile() leaves it
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        QTest::newRow("4.2") << QByteArray("4.2") << false << true << true << none;
        QTest::newRow("4.10") << QByteArray("4.10") << false << false << false << QStringList{newerData("4.10")};
        QTest::newRow("4.0") << QByteArray("4.0") << false << true << true << none;
        QTest::newRow("5.0") << QByteArray("5.0") << false << false << false << QStringList{newerData("5.0")};
        QTest::newRow("4.4") << QByteArray("4.4") << false << false << false << QStringList{newerData("4.4")};
        QTest::newRow("4.3 and a blank") << QByteArray("4.3 ") << false << true << true << none;
        QTest::newRow("4.3") << QByteArray("4.3") << false << false << true << none;
        QTest::newRow("3.9") << QByteArray("3.9") << false << false << false << QStringList{UpdateMissing};
        QTest::newRow("empty") << QByteArray() << false << false << false << QStringList{UpdateMissing};
        QTest::newRow("10.0") << QByteArray("10.0") << false << false << false << QStringList{newerData("10.0")};
        // When the write fails, the file must be as before, the message must appear and
        // OperationOk must be false.
        QTest::newRow("4.2, write fails") << QByteArray("4.2") << true << false << false << QStringList{NotConverted};
    }
    void conversion()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, failWrite);
        QFETCH(bool, converted);
        QFETCH(bool, ok);
        QFETCH(QStringList, messages);
        const QByteArray before = masterFile(version);
        writeMaster(before);
        // Starts from the wrong mode on purpose: the conversion has to write all the same and
        // leave ReadWrite behind. The refused rows expect that mode as well.
        platform::setFileMode(platform::FileMode::ReadOnly);
        OperationOk = true;  // as the run leaves it before showing the notice

        Tumsetzroutfrm notice(nullptr);
        notice.show();
        // Armed directly before the work, so the first record write after this point is the one
        // that fails. writeMaster() uses QFile and does not count.
        if (failWrite)
            platform::RecordFile::failNthWrite(1);
        notice.Timer1Timer();

        QCOMPARE(OperationOk, ok);
        QCOMPARE(m_messages, messages);
        // Compares the whole file, so the second record is covered too and must not change in any
        // row.
        QCOMPARE(readMaster(), converted ? convertedFile(before) : before);
        // MasterFile is shared, so it must be closed on every way out, after a refusal or a failed
        // write as well.
        QVERIFY(!MasterFile.isOpen());
        QVERIFY(platform::fileMode() == platform::FileMode::ReadWrite);
        QVERIFY(!notice.isVisible());
        // The dialog result is Rejected for success and failure alike; a caller has to read
        // OperationOk.
        QCOMPARE(notice.result(), int(QDialog::Rejected));
        QVERIFY(!notice.Timer1->isActive());
    }

    // A file shorter than one record: the read fails unreported and the record keeps its bytes.
    void shortFile_data()
    {
        QTest::addColumn<QByteArray>("heldVersion");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("held 4.3") << QByteArray("4.3") << true << QStringList();
        QTest::newRow("held 3.9") << QByteArray("3.9") << false << QStringList{UpdateMissing};
    }
    void shortFile()
    {
        QFETCH(QByteArray, heldVersion);
        QFETCH(bool, ok);
        QFETCH(QStringList, messages);
        const QByteArray before = masterFile("4.2", 1).left(100);
        writeMaster(before);
        // Because the read fails, the version already in memory decides, not the "4.2" written to
        // the file: a held 4.3 passes without a message, a held 3.9 is refused.
        SetMasterVersionText(heldVersion.toStdString());
        Tumsetzroutfrm notice(nullptr);
        notice.Timer1Timer();
        QCOMPARE(OperationOk, ok);
        QCOMPARE(m_messages, messages);
        QCOMPARE(QByteArray::fromStdString(MasterVersionText()), heldVersion);
        QCOMPARE(readMaster(), before);
    }

    void missingFileIsFatal()
    {
        // The handler is called directly, so the exception comes straight back to the catch below.
        // Qt's event loop does not support exceptions passing through it.
        platform::setProcessEndHook([](int code, bool) { throw ProcessEnded{code}; });
        Tumsetzroutfrm notice(nullptr);
        bool ended = false;
        try {
            notice.Timer1Timer();
        } catch (const ProcessEnded& end) {
            ended = true;
            // Even this fatal end reports exit code 0; the failure shows in the I/O result and in
            // the fields of the master record.
            QCOMPARE(end.code, 0);
        }
        QVERIFY(ended);
        QCOMPARE(m_messages.size(), 1);  // the fatal report
        QCOMPARE(int(LastIoResult), int(platform::IoFileNotFound));
        QCOMPARE(int(MasterRecord[MasterField::TerminationKind]), 2);
        QCOMPARE(GetMasterI32(MasterField::ErrorLocation), 1);
        QVERIFY(!OperationOk);
    }

    // Closed with the title-bar close button before the timer fired: the notice only informs,
    // so the conversion runs at once, and a refusal still refuses.
    void closedBeforeTimer_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("4.2") << QByteArray("4.2") << true << QStringList();
        QTest::newRow("3.9") << QByteArray("3.9") << false << QStringList{UpdateMissing};
        QTest::newRow("5.0") << QByteArray("5.0") << false << QStringList{newerData("5.0")};
    }
    void closedBeforeTimer()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, ok);
        QFETCH(QStringList, messages);
        const QByteArray before = masterFile(version);
        writeMaster(before);
        // Set to true so that the refused rows prove that closing the notice sets it to false.
        OperationOk = true;
        Tumsetzroutfrm notice(nullptr);
        notice.show();
        // The work is done before close() returns: no event loop runs between here and the checks.
        // The timer must be stopped as well, or its tick would start the conversion a second time.
        notice.close();
        QVERIFY(!notice.isVisible());
        QVERIFY(!notice.Timer1->isActive());
        QCOMPARE(OperationOk, ok);
        QCOMPARE(m_messages, messages);
        // Here ok also says whether the file was converted, since none of the rows has version
        // 4.3, which is accepted but left as it is.
        QCOMPARE(readMaster(), ok ? convertedFile(before) : before);
    }

    // Shown modally as the run shows it: the timer's work ends the modal loop with Cancel.
    void modalRun()
    {
        const QByteArray before = masterFile("4.2");
        writeMaster(before);
        Tumsetzroutfrm notice(nullptr);
        QTimer::singleShot(0, &notice, [&notice] {
            // The notice stops its timer when its work is done, so an active timer means that the
            // conversion has still to run.
            if (notice.Timer1->isActive())
                notice.Timer1Timer();
        });
        QCOMPARE(notice.exec(), int(QDialog::Rejected));
        QVERIFY(OperationOk);
        QCOMPARE(readMaster(), convertedFile(before));
    }
};

int runNoticeTests(int argc, char** argv)
{
    NoticeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_forms_notice.moc"
