#include "restore/datensicher.h"

#include "global/global.h"
#include "formats/backupformat.h"
#include "platform/cp1252.h"
#include "restore/inventory.h"
#include "restore/progress.h"
#include "services/catalogue.h"
#include "services/dialogparts.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/modal.h"
#include "services/qtext.h"
#include "services/sharedservices.h"
#include "services/tones.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <vector>

namespace talvo {

Tdatensicherfrm* datensicherfrm = nullptr;

namespace {

QLabel* navyLabel(QWidget* parent, const char* name, int x, int y)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->setFont(pixelFont(QStringLiteral("Arial"), 15));
    layout::setTextColour(*label, QColor(0, 0, 128));
    return label;
}

void setAutoSizedText(QLabel* label, std::string_view cp1252)
{
    label->setText(toQt(cp1252));
    label->adjustSize();
}

bool readCounterFile()
{
    platform::RecordFile counter(BackupCounterRecordSize);
    counter.assign(SsFilePath);
    counter.reset();
    std::array<std::uint8_t, BackupCounterRecordSize> record{};
    if (counter.isOpen())
        counter.read(record.data());
    const bool ok = platform::ioResult() == 0;
    counter.close();
    platform::ioResult();
    return ok;
}

void createCounterFile()
{
    platform::RecordFile counter(BackupCounterRecordSize);
    counter.assign(SsFilePath);
    counter.rewrite();
    const auto zeros = encodeBackupCounterRecord({});
    counter.write(zeros.data());
    counter.close();
    platform::ioResult();
}

// ---- Restoring all or nothing ----------------------------------------------------------------
//
// A set is read twice. The first pass checks the whole volume against the directory without
// writing anything; the second decodes every file into a staging file beside its target (the
// target's name followed by TemporarySuffix), flushed to the medium. Only when every file is
// complete are they moved into place, STAMM.DAT last, so that a master file in place always
// means a complete restore. Data files that a restore replaces are moved into the first free
// folder ALTnnn of the data folder, never deleted.

constexpr std::string_view KeptFolderPrefix = "ALT";
constexpr std::size_t StagingBufferBytes = 65536;

// One file of the set as the restore writes it.
struct PlannedFile {
    BackupDirectoryEntry entry;
    std::string name;     // file name inside the data folder, as the set spells it
    std::string target;   // DataFolder + name
    std::string staging;  // temporary name beside the target
    std::uint64_t records = 0;
};

bool isMasterFileName(std::string_view name)
{
    return upperCp1252(name) == upperCp1252(DataFileTable[0].name);
}

// The file name inside the data folder that a stored path names; empty when it names anything
// else (another folder, a sub-folder, a temporary name).
std::string dataFileName(std::string_view path)
{
    const std::string folder = upperCp1252(DataFolder.view());
    if (path.size() <= folder.size() || upperCp1252(path.substr(0, folder.size())) != folder)
        return {};
    const std::string name(path.substr(folder.size()));
    if (name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos)
        return {};
    const std::string suffix = upperCp1252(TemporarySuffix);
    const std::string upper = upperCp1252(name);
    if (upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0)
        return {};
    return name;
}

// The files of a directory in restore order, or an empty list when the directory names no
// master file, no file at all, a path outside the data folder, one file twice, or a record
// size that no set laid out by the rule can hold.
std::vector<PlannedFile> planFiles(const BackupDirectory& directory)
{
    std::vector<PlannedFile> files;
    bool master = false;
    for (const BackupDirectoryEntry& entry : directory.entries) {
        PlannedFile file;
        file.entry = entry;
        file.name = dataFileName(entry.path);
        if (file.name.empty() || entry.recordSize == 0 || entry.recordSize > BackupMaxWriteRecordSize)
            return {};
        for (const PlannedFile& other : files)
            if (equalsIgnoreCaseCp1252(other.name, file.name))
                return {};
        master = master || isMasterFileName(file.name);
        file.target = DataFolder.str() + file.name;
        file.staging = temporaryNameFor(file.target);
        files.push_back(std::move(file));
    }
    if (!master)
        return {};
    return files;
}

// Reads the next block of the volume into a cleared buffer; the bytes read, or -1 on a read
// error (any result but a short read at the end).
std::int64_t readBlock(platform::RecordFile& volume, std::vector<std::uint8_t>& block)
{
    std::fill(block.begin(), block.end(), 0);
    std::int64_t done = 0;
    volume.blockRead(block.data(), BackupBlockSize, &done);
    if (platform::ioResult() != 0)
        return -1;
    return done;
}

// The number of records of a block whose stored records all lie within the `bytes` read; 0 for
// a block that holds no record or whose records run past what was read (a volume cut short).
std::size_t wholeRecordsIn(const std::vector<std::uint8_t>& block, std::int64_t bytes)
{
    if (bytes < 2)
        return 0;
    const std::size_t count = (std::size_t{block[0]} << 8) | block[1];
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 2 > static_cast<std::size_t>(bytes))
            return 0;
        const std::size_t length = (std::size_t{block[at]} << 8) | block[at + 1];
        at += 2 + length;
        if (at > static_cast<std::size_t>(bytes))
            return 0;
    }
    return count;
}

// First pass: every block the directory announces is there and whole, nothing follows them.
// Counts the records of each file. False for a damaged volume or a read error.
bool checkVolume(platform::RecordFile& volume, std::vector<PlannedFile>& files)
{
    std::vector<std::uint8_t> block(BackupBlockSize);
    for (PlannedFile& file : files) {
        file.records = 0;
        for (std::uint32_t b = 0; b < file.entry.blockCount; ++b) {
            const std::int64_t bytes = readBlock(volume, block);
            const std::size_t records = bytes < 0 ? 0 : wholeRecordsIn(block, bytes);
            if (records == 0)
                return false;
            file.records += records;
        }
    }
    const std::int64_t after = readBlock(volume, block);
    return after == 0;
}

bool fitsOnTheDrive(const std::vector<PlannedFile>& files)
{
    std::uint64_t bytes = 0;
    for (const PlannedFile& file : files)
        bytes += file.records * file.entry.recordSize;
    const std::int64_t free = platform::diskFree(0);
    return free >= 0 && bytes <= static_cast<std::uint64_t>(free);
}

// Writes the collected records; false unless every byte reached the file.
bool writeOut(platform::RecordFile& out, std::vector<std::uint8_t>& pending)
{
    if (pending.empty())
        return true;
    std::int64_t written = 0;
    out.blockWrite(pending.data(), static_cast<std::int64_t>(pending.size()), &written);
    const bool whole = platform::ioResult() == 0 && written == static_cast<std::int64_t>(pending.size());
    pending.clear();
    return whole;
}

// Second pass for one file: decodes its blocks into its staging file, flushed and closed.
bool stageFile(platform::RecordFile& volume, const PlannedFile& file)
{
    platform::RecordFile out(1);
    out.assign(file.staging);
    out.rewrite();
    if (platform::ioResult() != 0)
        return false;
    std::vector<std::uint8_t> block(BackupBlockSize);
    std::vector<std::uint8_t> pending;
    pending.reserve(std::max<std::size_t>(StagingBufferBytes, file.entry.recordSize));
    bool ok = true;
    for (std::uint32_t b = 0; b < file.entry.blockCount && ok; ++b) {
        const std::int64_t bytes = readBlock(volume, block);
        if (bytes < 0 || wholeRecordsIn(block, bytes) == 0) {
            ok = false;
            break;
        }
        const std::string damage = decodeBackupBlock(std::span(block).first(static_cast<std::size_t>(bytes)),
                                                     file.entry.recordSize, [&](std::span<const std::uint8_t> record) {
            if (!ok)
                return;
            if (pending.size() + record.size() > pending.capacity())
                ok = writeOut(out, pending);
            pending.insert(pending.end(), record.begin(), record.end());
            if (datensicherfrm != nullptr)
                datensicherfrm->ShowProgress(false);
        });
        ok = ok && damage.empty();
    }
    ok = ok && writeOut(out, pending);
    if (ok) {
        out.flush();
        ok = platform::ioResult() == 0;
    }
    out.close();
    return platform::ioResult() == 0 && ok;
}

void removeStagingFiles(const std::vector<PlannedFile>& files)
{
    for (const PlannedFile& file : files)
        platform::deleteFile(file.staging);
}

// Staging files a run that ended early left in the data folder.
void removeStagingLeftovers()
{
    platform::SearchRec found;
    const std::string folder = DataFolder.str();
    for (int result = platform::findFirst(folder + "*" + std::string(TemporarySuffix), platform::AttrAnyFile, found);
         result == 0; result = platform::findNext(found)) {
        if ((found.attr & platform::AttrDirectory) == 0)
            platform::deleteFile(folder + found.name);
    }
    platform::findClose(found);
}

// The folder that receives the data files a restore replaces: the first ALTnnn that is free.
std::string keptFolder()
{
    for (int n = 1; n <= 999; ++n) {
        std::string number = std::to_string(n);
        number.insert(0, 3 - number.size(), '0');
        const std::string folder = DataFolder.str() + std::string(KeptFolderPrefix) + number;
        if (!platform::folderExists(folder) && !platform::fileExists(folder))
            return platform::createDir(folder) == 0 ? folder : std::string();
    }
    return {};
}

// Moves the staged files into place, STAMM.DAT last; a data file already there goes to the
// kept folder first.
bool moveIntoPlace(std::vector<PlannedFile> files)
{
    std::stable_partition(files.begin(), files.end(), [](const PlannedFile& f) { return !isMasterFileName(f.name); });
    std::string kept;
    for (const PlannedFile& file : files) {
        if (platform::fileExists(file.target)) {
            if (kept.empty())
                kept = keptFolder();
            if (kept.empty())
                return false;
            // Kept under the name it had on the disk.
            const platform::Resolved old = platform::resolvePath(file.target);
            const std::string oldName = toCp1252(old.host.filename().string());
            if (platform::renameFile(file.target, kept + "\\" + oldName) != 0)
                return false;
        }
        if (platform::renameFile(file.staging, file.target) != 0)
            return false;
    }
    return true;
}

}  // namespace

// ---- Entry ---------------------------------------------------------------------------------

void RunRestore(std::uint16_t headingNumber, char driveLetter)
{
    CaptionText = GetHeadingText(headingNumber);
    BackupDriveLetter = driveLetter;
    Tdatensicherfrm form;
    Tdatensicherfrm* previous = datensicherfrm;
    datensicherfrm = &form;
    execModal(form);
    datensicherfrm = previous;
}

// ---- Restore window ------------------------------------------------------------------------

Tdatensicherfrm::Tdatensicherfrm()
{
    setObjectName(QStringLiteral("Tdatensicherfrm"));
    setDialogBorder(this, false);
    layout::setWindowSize(*this, QSize(549, 231), layout::SizeOf::Client, layout::Border::Fixed);
    setFont(pixelFont(QStringLiteral("Arial"), 11));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(16, 104, 520, 33);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, &Tdatensicherfrm::Timer1Timer);

    Label1 = navyLabel(this, "Label1", 20, 72);
    Label2 = navyLabel(this, "Label2", 20, 152);

    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(20, 16, 517, 41);
    Label4->setWordWrap(true);
    Label4->setFont(pixelFont(QStringLiteral("Arial"), 15, true));
    layout::setTextColour(*Label4, Qt::red);
    Label4->hide();

    FormCreate();
}

void Tdatensicherfrm::FormCreate()
{
    centreOnScreen(*this);
}

void Tdatensicherfrm::FormActivate()
{
    setWindowTitle(toQt(CaptionText));
    platform::ioResult();
    if (!m_activatedOnce) {
        m_activatedOnce = true;
        Timer1->start();
    }
}

void Tdatensicherfrm::Timer1Timer()
{
    Timer1->stop();
    setAutoSizedText(Label1, GetLabelText(9601));
    Label4->setText(toQt(PString<160>(GetLabelText(9901) + GetLabelText(9904))));
    RestoreBackup();
    m_closing = true;
    done(QDialog::Rejected);
}

void Tdatensicherfrm::ShowProgress(bool final)
{
    ++ProgressCount;
    ProgressPercent = final ? 100 : restorePercent(ProgressCount, ProgressTotal);
    // The percentage moves once every ProgressTotal records: only then are the bar and the line
    // set, so the records in between cost no text building and no label layout.
    if (ProgressPercent != m_shownPercent) {
        m_shownPercent = ProgressPercent;
        ProgressBar1->setValue(ProgressPercent);
        setAutoSizedText(Label2, IntToPaddedText(ProgressPercent, 4) + " % eingelesen");
    }
    WaitMilliseconds(0);
    // The end stays on the screen for a second before the work's closing message covers it.
    if (final)
        WaitMilliseconds(1000);
}

void Tdatensicherfrm::reject() {}

void Tdatensicherfrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    FormActivate();
}

void Tdatensicherfrm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A message of the work closing activates the window again: the caption is set again, the
    // work never starts twice.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        FormActivate();
}

void Tdatensicherfrm::closeEvent(QCloseEvent* event)
{
    if (!m_closing)
        event->ignore();
}

// ---- The restore ---------------------------------------------------------------------------

void RestoreBackup()
{
    platform::setFileMode(platform::FileMode::ReadOnly);
    ProgressTotal = 0;
    ProgressCount = 0;
    OperationOk = false;
    platform::ioResult();

    bool cancelled = false;
    if (!readCounterFile()) {
        if (!SetupRestoreMode) {
            InfoInsertText = std::string(1, BackupDriveLetter);
            ShowInformation(9407, 0, true);
            cancelled = DialogKey == 27;
        }
        if (!cancelled)
            createCounterFile();
    }

    if (!cancelled) {
        ChooseBackupSet();
        cancelled = DialogKey == 27;
    }
    if (!cancelled) {
        BusyCursorOn();
        // A directory that does not describe a set this program can read is a failed restore.
        const BackupDirectoryParse parsed = parseBackupDirectory(BackupDirectoryRecord, backupSetName(ChosenSetNumber) + ".W01");
        std::vector<PlannedFile> files;
        if (parsed.ok())
            files = planFiles(parsed.directory);
        // The volume is read as a byte stream, so that a block cut short shows how much of it is there.
        platform::RecordFile volume(1);
        volume.assign(BackupVolumeFile.path());
        volume.reset();
        bool ok = !files.empty() && platform::ioResult() == 0;
        removeStagingLeftovers();
        if (ok) {
            ProgressTotal = parsed.directory.progressDivisor == 0 ? 1 : parsed.directory.progressDivisor;
            ok = checkVolume(volume, files) && fitsOnTheDrive(files);
        }
        if (ok) {
            volume.seek(0);
            ok = platform::ioResult() == 0;
            for (const PlannedFile& file : files) {
                if (!ok)
                    break;
                ok = stageFile(volume, file);
            }
            ok = ok && moveIntoPlace(files);
            removeStagingFiles(files);
        }
        OperationOk = ok;
        if (volume.isOpen())
            volume.close();
        BackupVolumeFile.close();
        platform::ioResult();
    }

    BusyCursorOff();
    if (OperationOk) {
        if (datensicherfrm != nullptr)
            datensicherfrm->ShowProgress(true);
        InfoInsertText = IntToPaddedText(ChosenSetNumber, 0) + " von Laufwerk " + std::string(1, BackupDriveLetter);
        ShowInformation(9415, 0, false);
    } else if (DialogKey == 27) {
        ShowInformation(9408, 0, false);
    } else {
        ShowInformation(9409, 942, false);
    }
    platform::setFileMode(platform::FileMode::ReadWrite);
}

}  // namespace talvo
