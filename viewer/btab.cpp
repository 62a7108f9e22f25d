#include "viewer/btab.h"

#include "platform/cp1252.h"
#include "platform/platform.h"
#include "viewer/listtables.h"
#include "services/catalogue.h"
#include "services/dialogparts.h"
#include "services/formatting.h"
#include "services/keypreview.h"
#include "services/messages.h"
#include "services/modal.h"
#include "services/qtext.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <string>

namespace talvo {

namespace {

// Help topic for choosing a row, when the caller names none.
constexpr int HelpChoosingRow = 962;

}  // namespace

namespace {

// The size before FormCreate runs; it keeps this width for tables up to 770 pixels wide and works
// out the height afresh.
constexpr int DesignWidth = 790;
constexpr int DesignHeight = 545;
// Counting 21 for rows that take 20 leaves a spare pixel for each: ten rows are given 210 pixels
// and fill 200.
constexpr int RowPitch = 21;  // what the sizing rules count per grid row
constexpr int RowHeight = 20;  // what a grid row really takes
constexpr int GridTop = 48;
constexpr int ButtonTop = 8;
constexpr int ButtonHeight = 33;
// Writing, reading and hiding the number all use this width, so they must change together. Five
// digits reach up to 99999.
constexpr int NumberWidth = 5;  // hidden record number at the start of every column-0 cell
// Limits the column-0 text with its number included, which leaves 179 characters for the text
// itself.
constexpr int CellTextMax = 184;
constexpr char SeparatorMark = '\xB3';

// Only one-character codes count; an empty, longer or unlisted code keeps the colour passed in.
// The codes are not those of backgroundColourOf: white is '5' here and '4' there.
QColor fontColourOf(std::string_view code, const QColor& unchanged)
{
    if (code.size() != 1)
        return unchanged;
    switch (code[0]) {
    case '1':
        return QColor(0, 0, 0);
    case '2':
        return QColor(0, 0, 128);
    case '3':
        return QColor(255, 0, 0);
    case '5':
        return QColor(255, 255, 255);
    case '8':
        return QColor(128, 0, 0);
    case '9':
        return QColor(0, 128, 0);
    default:
        return unchanged;
    }
}

// Same rule as fontColourOf with its own set of codes; '2', '5' and '8', for instance, change
// nothing here.
QColor backgroundColourOf(std::string_view code, const QColor& unchanged)
{
    if (code.size() != 1)
        return unchanged;
    switch (code[0]) {
    case '1':
        return QColor(0, 0, 0);
    case '3':
        return QColor(255, 0, 0);
    case '4':
        return QColor(255, 255, 255);
    case '6':
        return QColor(255, 255, 0);
    case '7':
        return QColor(166, 202, 240);
    case '9':
        return QColor(0, 128, 0);
    default:
        return unchanged;
    }
}

// The record number in front of a column-0 cell, read like the toolkit's number conversion:
// leading blanks skipped; its status (0, or the position of the first bad character) goes to
// LastIoResult.
std::int32_t recordNumberOf(const QString& cell)
{
    // Takes at most five characters, so the value cannot overflow. An empty cell gives 0 with
    // status 1.
    const std::string s = fromQt(cell.left(NumberWidth));
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const std::size_t firstDigit = i;
    std::int32_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i] - '0');
        ++i;
    }
    // Needs at least one digit and nothing after the digits. "   12" gives 12 and status 0; "  1x
    // " stops at the x and gives 0 with status 4; trailing blanks count as bad characters too.
    const bool ok = i > firstDigit && i == s.size();
    LastIoResult = ok ? 0 : static_cast<std::int32_t>(i + 1);
    return ok ? value : 0;
}

// Replaces the first occurrence only, and does not remove it, so the characters behind it keep
// their positions.
void blankFirst(std::string& text, char c)
{
    if (const auto at = text.find(c); at != std::string::npos)
        text[at] = ' ';
}

}  // namespace

// Starts from the grid's palette and font and lays the record's attributes over them. A selected
// row keeps the highlight background and ignores the colour codes, except that font code "3" stays
// red.
CellLook dataCellLook(const RowRecord& row, bool selected, const QPalette& grid, const QFont& gridFont)
{
    CellLook look{grid.color(selected ? QPalette::HighlightedText : QPalette::Text),
                  grid.color(selected ? QPalette::Highlight : QPalette::Base), gridFont};
    if (row.fontColour == "3")
        look.text = QColor(255, 0, 0);
    if (!selected) {
        // Unselected rows start from white whatever the palette says; the two lookups then change
        // only what a known code names.
        look.background = QColor(255, 255, 255);
        look.text = fontColourOf(row.fontColour, look.text);
        look.background = backgroundColourOf(row.backgroundColour, look.background);
    }
    // The attributes exclude one another, and strike-out is applied last: a row with both flags is
    // struck out and not italic.
    if (row.italic != 0) {
        look.font.setBold(false);
        look.font.setUnderline(false);
        look.font.setStrikeOut(false);
        look.font.setItalic(true);
    }
    if (row.strikeOut != 0) {
        look.font.setBold(false);
        look.font.setUnderline(false);
        look.font.setItalic(false);
        look.font.setStrikeOut(true);
    } else {
        // Removes a strike-out that the grid's font might bring along, so that only the record
        // decides.
        look.font.setStrikeOut(false);
    }
    return look;
}

// ---- The grid's parts ---------------------------------------------------------------------

// The grid: double-click anywhere chooses, the wheel never scrolls.
class TabGrid : public QTableWidget {
public:
    // A wheel turned over a scroll bar goes to the bar and not to the grid, so both bars are
    // filtered as well.
    TabGrid(Tbtabfrm* form) : QTableWidget(form), m_form(form)
    {
        verticalScrollBar()->installEventFilter(this);
        horizontalScrollBar()->installEventFilter(this);
    }

    // Brings grid row `top` (1 = first data row) to the top; the scroll range holds it at the
    // last full page.
    void showFromRow(int top)
    {
        // Brings the scroll range up to date first; otherwise setValue would be held within an old
        // range.
        updateGeometries();
        verticalScrollBar()->setValue(top - 1);
    }

    // Common end of the wheel events from grid, scroll bars and heading; public so that TabHeader
    // can call it. Accepting the event keeps it from going on to the parent.
    void wheel(QWheelEvent* event)
    {
        if (event->angleDelta().y() < 0)
            m_form->tabMouseWheelDown();
        else
            m_form->tabMouseWheelUp();
        event->accept();
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        QTableWidget::mouseDoubleClickEvent(event);
        m_form->tabDblClick();
    }
    // A screen reader is told of the row the grid stands on only when it moves; a sighted person
    // sees the marked row at once, so it is named also when the grid takes the keyboard. The grid's
    // own report of the focus comes after this handler and would be spoken instead ("table with 2
    // rows"): the row is told once that is done.
    void focusInEvent(QFocusEvent* event) override
    {
        QTableWidget::focusInEvent(event);
        if (QAccessible::isActive())
            QTimer::singleShot(0, this, [this] { tellCurrentRow(); });
    }

private:
    void tellCurrentRow()
    {
        if (!hasFocus() || !currentIndex().isValid())
            return;
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(this);
        QAccessibleTableInterface* table = grid ? grid->tableInterface() : nullptr;
        QAccessibleInterface* cell = table ? table->cellAt(currentIndex().row(), currentIndex().column()) : nullptr;
        if (!cell)
            return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(grid->indexOfChild(cell));
        QAccessible::updateAccessibility(&focus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { wheel(event); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            wheel(static_cast<QWheelEvent*>(event));
            return true;
        }
        return QTableWidget::eventFilter(watched, event);
    }

private:
    Tbtabfrm* m_form;
};

namespace {

// The heading row: fixed at the top, drawn by the form like every other cell.
class TabHeader : public QHeaderView {
public:
    TabHeader(Tbtabfrm* form, TabGrid* grid) : QHeaderView(Qt::Horizontal, grid), m_form(form), m_grid(grid) { }

    // Makes the heading as high as a data row, since the sizing in FormCreate counts it as one
    // more row.
    QSize sizeHint() const override { return {QHeaderView::sizeHint().width(), RowHeight}; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        // Row 0 means the heading in tabDrawCell and cellText; data rows start at 1.
        if (rect.isValid())
            m_form->tabDrawCell(*painter, logicalIndex, 0, rect, false);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
        m_form->tabDblClick();
    }
    void wheelEvent(QWheelEvent* event) override { m_grid->wheel(event); }

private:
    Tbtabfrm* m_form;
    TabGrid* m_grid;
};

// Turns the model's rows, counted from 0, into the form's, counted from 1, and leaves all painting
// to tabDrawCell.
class TabDelegate : public QStyledItemDelegate {
public:
    TabDelegate(Tbtabfrm* form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The focused cell is drawn as selected too, even when the selection state is not set.
        const bool selected = option.state.testAnyFlags(QStyle::State_Selected | QStyle::State_HasFocus);
        m_form->tabDrawCell(*painter, index.column(), index.row() + 1, option.rect, selected);
    }

private:
    Tbtabfrm* m_form;
};

// The buttons share one top edge and height; only the left edge and width vary. The parent owns
// the button.
QPushButton* makeButton(QWidget* parent, const char* objectName, const QString& caption, int x, int width)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setGeometry(x, ButtonTop, width, ButtonHeight);
    // Enter chooses the grid's row: no button may look like the one Enter presses.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The "&" makes the first letter of the label its keyboard shortcut.
QString labelCaption(std::uint16_t number)
{
    return toQt(PString<81>("&" + GetLabelText(number)));
}

}  // namespace

// ---- The window ---------------------------------------------------------------------------

Tbtabfrm::Tbtabfrm()
{
    setObjectName(QStringLiteral("Tbtabfrm"));
    setDialogBorder(this, true);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    resize(DesignWidth, DesignHeight);

    // m_grid and tab point to the same object; m_grid keeps the derived type for showFromRow.
    m_grid = new TabGrid(this);
    tab = m_grid;
    tab->setObjectName(QStringLiteral("tab"));
    tab->setFont(pixelFont(QStringLiteral("Lucida Console"), 13));
    QPalette gridPalette = tab->palette();
    gridPalette.setColor(QPalette::Base, Qt::white);
    tab->setPalette(gridPalette);
    // Installed before horizontalHeader() is fetched below, so that the settings there reach this
    // heading and not the default one.
    tab->setHorizontalHeader(new TabHeader(this, m_grid));
    tab->setItemDelegate(new TabDelegate(this, tab));
    tab->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tab->setWordWrap(false);
    // Per item, the scroll bar's value is a row index, which showFromRow depends on.
    tab->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    tab->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* rows = tab->verticalHeader();
    rows->hide();
    // Lets the rows go down to RowHeight even where the style's minimum is larger.
    rows->setMinimumSectionSize(0);
    rows->setDefaultSectionSize(RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* heading = tab->horizontalHeader();
    heading->setMinimumSectionSize(0);
    heading->setSectionResizeMode(QHeaderView::Fixed);
    heading->setStretchLastSection(false);
    heading->setSectionsClickable(false);
    heading->setHighlightSections(false);
    tab->setGeometry(16, GridTop, DesignWidth - 32, DesignHeight - GridTop - 16);

    button_mail = makeButton(this, "button_mail", QStringLiteral("Export &Mailadressen"), 16, 121);
    button_ende = makeButton(this, "button_ende", QString(), 176, 113);
    button_druck = makeButton(this, "button_druck", QString(), 328, 113);
    button_hilfe = makeButton(this, "button_hilfe", QString(), 480, 113);
    button_db = makeButton(this, "button_db", QString::fromUtf8("Daten für &Korrespondenz-DB"), 632, 153);
    button_extra = makeButton(this, "button_extra", QString(), 648, 121);
    // Each call places one widget behind the previous one, so the calls must stay in this
    // sequence. button_mail stands leftmost but comes late in the order.
    setTabOrder(tab, button_ende);
    setTabOrder(button_ende, button_druck);
    setTabOrder(button_druck, button_hilfe);
    setTabOrder(button_hilfe, button_db);
    setTabOrder(button_db, button_mail);
    setTabOrder(button_mail, button_extra);
    connect(button_ende, &QPushButton::clicked, this, &Tbtabfrm::button_endeClick);
    connect(button_hilfe, &QPushButton::clicked, this, &Tbtabfrm::button_hilfeClick);

    // Comes last because it sets up the grid and all the buttons created above.
    FormCreate();
}

void Tbtabfrm::FormCreate()
{
    const QRect workArea = layout::workArea(*this);
    QSize window = sizeForRows(workArea.size());
    setUpButtons();
    const int gridRight = placeGrid(window.width());
    fillHeadingRow();
    fillDataRows();
    preselectRow();
    tab->installEventFilter(this);
    installEventFilter(this);
    m_keys = new F1Preview(this, [this] { FormKeyDown(); });
    setResult(0);

    const int R = std::max(gridRight, button_db->x() + button_db->width());
    if (R + 32 < window.width())
        window.setWidth(R + 32);
    layout::setWindowSize(*this, window, layout::SizeOf::Outer, layout::Border::Fixed);
    centreOnScreen(*this);
}

int Tbtabfrm::columnWidth(int column) const
{
    return 8 * TableDefinitions[TableLevel].columnWidths[static_cast<std::size_t>(column)] + 4;
}

int Tbtabfrm::columnsWidth() const
{
    int S = 0;
    for (int j = 1; j <= columnCount(); ++j)
        S += columnWidth(j);
    return S;
}

int Tbtabfrm::columnCount() const
{
    return std::clamp<int>(TableDefinitions[TableLevel].columnCount, 1, 22);
}

QSize Tbtabfrm::sizeForRows(QSize workArea)
{
    const int n = TableDefinitions[TableLevel].rowCount;
    // Window sizes are outer sizes, frame included (the layout helper takes the frame off).
    int visible = (workArea.height() - 100) / RowPitch;
    if (n + 1 < visible)
        visible = n + 1;
    visible = std::max(visible, 1);  // a work area too small for a row still shows the heading
    VisibleRows = static_cast<std::uint16_t>(visible);
    int windowHeight = RowPitch * VisibleRows + 100;
    if (VisibleRows < 5)
        windowHeight += 100;
    const int windowWidth = columnsWidth() > 770 ? workArea.width() : DesignWidth;
    return {windowWidth, windowHeight};
}

void Tbtabfrm::setUpButtons()
{
    button_ende->setText(labelCaption(9604));
    button_druck->setText(labelCaption(9510));
    button_hilfe->setText(labelCaption(9608));

    FirstPaintPending = true;
    DialogKey = 27;
    setWindowTitle(toQt(CaptionText));

    button_druck->setEnabled(false);
    button_hilfe->setEnabled(HelpNumber != 0);
    button_db->hide();
    button_mail->hide();
    button_extra->hide();
}

int Tbtabfrm::placeGrid(int windowWidth)
{
    const int n = TableDefinitions[TableLevel].rowCount;
    const int k = columnCount();
    tab->setRowCount(n);
    tab->setColumnCount(k);
    tab->setShowGrid(false);
    tab->setSelectionBehavior(QAbstractItemView::SelectRows);
    tab->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int j = 1; j <= k; ++j)
        tab->setColumnWidth(j - 1, columnWidth(j));
    const int T = columnsWidth() + 20;

    bool horizontalBar = false;
    bool verticalBar = false;
    int gridWidth = 0;
    int gridHeight = 0;
    if (T < windowWidth - 20) {
        gridWidth = T;
    } else {
        gridWidth = windowWidth - 20;
        horizontalBar = true;
    }
    if (n < VisibleRows) {
        gridHeight = RowPitch * VisibleRows + 4;
        if (T > windowWidth - 20)
            gridHeight += 21;  // room for the horizontal scroll bar
        else
            gridWidth -= 20;  // no vertical scroll bar needs room
    } else {
        verticalBar = true;
        horizontalBar = false;
        gridHeight = RowPitch * VisibleRows + 4;
    }
    int gridLeft = 2;
    if (T > gridWidth && n + 1 > VisibleRows) {
        horizontalBar = verticalBar = true;
        gridHeight = RowPitch * VisibleRows - 21;
    } else if (windowWidth < 800) {
        gridLeft = (windowWidth - gridWidth) / 2;
    }
    tab->setHorizontalScrollBarPolicy(horizontalBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    tab->setVerticalScrollBarPolicy(verticalBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    tab->setGeometry(gridLeft, GridTop, gridWidth, gridHeight);
    if (gridWidth > 810) {
        button_mail->move(gridLeft + 36, ButtonTop);
        button_ende->move(gridLeft + 196, ButtonTop);
        button_druck->move(gridLeft + 348, ButtonTop);
        button_hilfe->move(gridLeft + 500, ButtonTop);
        button_db->move(gridLeft + 652, ButtonTop);
    }
    return gridLeft + gridWidth;
}

void Tbtabfrm::fillHeadingRow()
{
    const TableDefinition& table = TableDefinitions[TableLevel];
    RowFile.seek(0);
    CheckIoResult(103);
    std::string header = table.headerText.str();
    blankFirst(header, '~');
    blankFirst(header, SeparatorMark);
    for (int j = 1; j <= columnCount(); ++j) {
        std::string cell = columnText(header, table, j);
        if (j == 1)
            cell = BlankText(NumberWidth) + cell;
        tab->setHorizontalHeaderItem(j - 1, new QTableWidgetItem(toQt(cell)));
    }
    // A screen reader names the table by its heading, as the eye reads it above the rows.
    tab->setAccessibleName(toQt(header).simplified());
}

void Tbtabfrm::fillDataRows()
{
    const TableDefinition& table = TableDefinitions[TableLevel];
    // The marks are blanked in RowBuffer only, never in the file.
    for (int i = 1; i <= table.rowCount; ++i) {
        ReadRowBuffer();
        CheckIoResult(104);
        std::string text = RowBuffer.text.str();
        blankFirst(text, '~');
        std::replace(text.begin(), text.end(), SeparatorMark, ' ');
        RowBuffer.text = text;
        for (int j = 1; j <= columnCount(); ++j) {
            std::string cell = columnText(text, table, j);
            if (j == 1)
                cell = firstChars(IntToPaddedText(i, NumberWidth) + cell, CellTextMax);
            auto* item = new QTableWidgetItem(toQt(cell));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Read as shown: without the record number the first column keeps out of sight.
            if (j == 1)
                item->setData(Qt::AccessibleTextRole, toQt(cell).mid(NumberWidth));
            tab->setItem(i - 1, j - 1, item);
        }
    }
}

void Tbtabfrm::preselectRow()
{
    const TableDefinition& table = TableDefinitions[TableLevel];
    const int n = table.rowCount;
    // A row outside the table is taken as the nearest one.
    const int current = std::clamp<int>(table.currentRow, 1, std::max(n, 1));
    m_topRow = 0;
    if (n + 1 > VisibleRows)
        m_topRow = current + VisibleRows > n + 1 ? (n + 1) - VisibleRows + 2 : current;
    if (n > 0) {
        tab->selectionModel()->setCurrentIndex(tab->model()->index(current - 1, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void Tbtabfrm::FormActivate()
{
    // Nothing beyond the toolkit's own activation: the focus stays on the grid.
}

// Draws the heading in button colours and a data row in the look of its record. Drawing a data row
// moves RowFile and overwrites RowBuffer, so neither keeps its state across a repaint.
void Tbtabfrm::tabDrawCell(QPainter& painter, int column, int row, const QRect& rect, bool selected)
{
    QPalette palette = tab->palette();
    // Colours are looked up in the current group, so the grid takes on its inactive colours when
    // the window loses activation.
    palette.setCurrentColorGroup(isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    CellLook look{palette.color(QPalette::ButtonText), palette.color(QPalette::Button), tab->font()};
    if (row >= 1) {
        // The row's attributes come from its record at every drawing; nothing is cached.
        const std::int32_t record = recordNumberOf(cellText(0, row));
        RowFile.seek(record - 1);
        CheckIoResult(101);
        ReadRowBuffer();
        CheckIoResult(102);
        look = dataCellLook(RowBuffer, selected, palette, tab->font());
    }
    QString text = cellText(column, row);
    // Hides the record number; the cell's stored text keeps it.
    if (column == 0)
        text = text.mid(NumberWidth);

    // The painter is shared with other cells, so clip, pen and font must be put back afterwards.
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, look.background);
    painter.setPen(look.text);
    painter.setFont(look.font);
    painter.drawText(
        QRect(rect.left() + 1, rect.top() + 2, std::max(rect.width() - 1, 0), std::max(rect.height() - 2, 0)),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();

    // The right edge of the last column shows how wide the columns really are together.
    if (FirstPaintPending && column == tab->columnCount() - 1)
        fitWidthAtFirstPaint(rect.left() + rect.width());
}

// Runs once, since the flag is cleared first. A grid narrower than 779 takes the width of its
// columns, plus 20 if rows overflow: columns ending at 500 give 520.
void Tbtabfrm::fitWidthAtFirstPaint(int rightEdge)
{
    FirstPaintPending = false;
    int width = tab->width();
    if (width < 779)
        width = rightEdge;
    if (tab->rowCount() + 1 > VisibleRows)
        width += 20;  // the vertical scroll bar
    // Applied once the drawing is over: the grid must not change its size while it paints.
    QMetaObject::invokeMethod(
        this, [this, width] { tab->resize(width, tab->height()); }, Qt::QueuedConnection);
}

// Loads the current row's record into RowBuffer for the caller and closes the window. The two
// numbers go to CheckIoResult, so a file error after a double-click (105, 106) can be told from
// one after Enter (107, 108).
void Tbtabfrm::chooseRow(std::int32_t seekLocation, std::int32_t readLocation)
{
    const int row = tab->currentRow() + 1;
    const std::int32_t record = recordNumberOf(cellText(0, row));
    RowFile.seek(record - 1);
    CheckIoResult(seekLocation);
    ReadRowBuffer();
    CheckIoResult(readLocation);
    RowChosen = true;
    DialogKey = 13;
    // Remembered in the table, so FormCreate preselects this row the next time the table is shown.
    TableDefinitions[TableLevel].currentRow = static_cast<std::uint16_t>(row);
    accept();
}

void Tbtabfrm::tabDblClick()
{
    chooseRow(105, 106);
}

// Returns true when the key was used up, which tells eventFilter to stop it. Both the main Enter
// key and the one on the number pad choose.
bool Tbtabfrm::FormKeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    chooseRow(107, 108);
    return true;
}

void Tbtabfrm::FormKeyDown()
{
    // Clicked also while the button is disabled, as the dialogs do.
    button_hilfeClick();
}

void Tbtabfrm::tabMouseWheelDown()
{
    // Handled without scrolling: the wheel does nothing in the grid.
}

void Tbtabfrm::tabMouseWheelUp()
{
}

// ShowListTable takes the 27 as "no row chosen".
void Tbtabfrm::button_endeClick()
{
    DialogKey = 27;
    reject();
}

void Tbtabfrm::button_hilfeClick()
{
    ShowHelp();
}

// Row 0 reads the heading, higher rows the data one model row lower. A cell without an item gives
// an empty string.
QString Tbtabfrm::cellText(int column, int row) const
{
    const QTableWidgetItem* item = row == 0 ? tab->horizontalHeaderItem(column) : tab->item(row - 1, column);
    return item != nullptr ? item->text() : QString();
}

void Tbtabfrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Scrolling, centring and focus are done only at the first showing; FormActivate runs at each.
    if (!m_shown) {
        // Only now are the grid's size and scroll range known, and the frame for centring.
        m_shown = true;
        if (m_topRow > 0)
            m_grid->showFromRow(m_topRow);
        centreOnScreen(*this);
        tab->setFocus();
    }
    FormActivate();
}

bool Tbtabfrm::eventFilter(QObject* watched, QEvent* event)
{
    // Key preview: Enter reaches the window before the grid, and the grid never sees it.
    if ((watched == tab || watched == this) && event->type() == QEvent::KeyPress
        && FormKeyPress(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QDialog::eventFilter(watched, event);
}

// The list tables' way of showing a table: here with the viewer, so that the list-table
// operations need not include the window that shows them.
void ShowListTable(std::uint16_t help)
{
    // Cleared first, so that the early return for an empty table also reports that nothing was
    // chosen.
    RowChosen = false;
    if (TableDefinitions[TableLevel].rowCount == 0) {
        ShowMessageBox(cp("Keine Information vorhanden"));
        return;
    }
    // Must be set before the form is created, because FormCreate enables the help button according
    // to it.
    HelpNumber = help != 0 ? help : HelpChoosingRow;
    {
        // The inner block destroys the form before the result is worked out.
        Tbtabfrm form;
        execModal(form);
    }
    RowChosen = DialogKey == 13;
}

}  // namespace talvo
