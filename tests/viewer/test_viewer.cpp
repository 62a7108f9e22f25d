// The table viewer Tbtabfrm: its layout rules, the cells it fills, choosing and closing, the
// keys and the wheel, the drawing decisions and a damaged row file.
#include "tests/viewer/viewer_fixture.h"
#include "tests/viewer/drawrecorder.h"

#include "global/global.h"
#include "platform/platform.h"
#include "viewer/listtables.h"
#include "services/messages.h"
#include "services/qtext.h"
#include "viewer/btab.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace talvo {
namespace {

using test::ListTableTest;
using test::separatorsOf;
using test::TableRow;

using test::B3;
using test::blanks;

class Viewer : public ListTableTest {
protected:
    // A table of the given column widths (separators laid out to match) with rows "Zeile i", key i.
    void buildColumns(const std::vector<int>& widths, int rows, std::uint16_t currentRow = 1)
    {
        SeparatorPositions separators{};
        int end = 0;
        for (std::size_t k = 0; k + 1 < widths.size(); ++k) {
            end += widths[k] + 1;
            separators[k] = static_cast<std::uint8_t>(end);
        }
        const int width = end + widths.back();
        std::vector<TableRow> tableRows;
        for (int i = 1; i <= rows; ++i)
            tableRows.push_back({"Zeile " + std::to_string(i), i});
        buildTable(static_cast<std::uint8_t>(width), separators, "Kopf", tableRows, currentRow);
    }
};

TEST_F(Viewer, LayoutFollowsTheTableAndTheWorkArea)
{
    struct Case {
        const char* name;
        std::vector<int> widths;
        int rows;
        int workWidth, workHeight;
        int visibleRows, windowWidth, windowHeight;
        int gridLeft, gridWidth, gridHeight;
        bool horizontalBar, verticalBar;
        int endeLeft;
    };
    const Case cases[] = {
        // The backup list: one column of 50 characters, 404 pixels; below 5 visible rows the
        // window is 21 * VisibleRows + 200 high, from 5 on 21 * VisibleRows + 100; rows that fit
        // need no vertical scroll bar.
        {"3 rows", {50}, 3, 1024, 768, 4, 790, 284, 193, 404, 88, false, false, 176},
        {"4 rows", {50}, 4, 1024, 768, 5, 790, 205, 193, 404, 109, false, false, 176},
        {"5 rows", {50}, 5, 1024, 768, 6, 790, 226, 193, 404, 130, false, false, 176},
        {"10 rows", {50}, 10, 1024, 768, 11, 790, 331, 193, 404, 235, false, false, 176},
        {"40 rows", {50}, 40, 1024, 768, 31, 790, 751, 183, 424, 655, false, true, 176},
        {"low work area", {50}, 20, 800, 300, 9, 790, 289, 183, 424, 193, false, true, 176},
        // Wider than 770 pixels: the window takes the work-area width, the buttons move along.
        {"wide", {40, 40, 40}, 3, 1024, 768, 4, 1006, 284, 2, 972, 88, false, false, 198},
        {"wider", {60, 60, 60}, 3, 1024, 768, 4, 1024, 284, 2, 1004, 109, true, false, 198},
        {"wider, 40 rows", {60, 60, 60}, 40, 1024, 768, 31, 1024, 751, 2, 1004, 630, true, true, 198},
        {"just too wide", {94}, 3, 1024, 768, 4, 790, 284, 10, 770, 109, true, false, 176},
    };
    for (const Case& c : cases) {
        setWorkArea(c.workWidth, c.workHeight);
        buildColumns(c.widths, c.rows);
        Tbtabfrm form;
        EXPECT_EQ(form.VisibleRows, c.visibleRows) << c.name;
        EXPECT_EQ(form.width(), c.windowWidth) << c.name;
        EXPECT_EQ(form.height(), c.windowHeight) << c.name;
        EXPECT_EQ(form.tab->geometry(), QRect(c.gridLeft, 48, c.gridWidth, c.gridHeight)) << c.name;
        EXPECT_EQ(form.tab->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff, c.horizontalBar) << c.name;
        EXPECT_EQ(form.tab->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff, c.verticalBar) << c.name;
        EXPECT_EQ(form.button_ende->x(), c.endeLeft) << c.name;
        EXPECT_EQ(form.button_extra->x(), 648) << c.name;
        ASSERT_EQ(form.tab->columnCount(), static_cast<int>(c.widths.size())) << c.name;
        for (std::size_t j = 0; j < c.widths.size(); ++j)
            EXPECT_EQ(form.tab->columnWidth(static_cast<int>(j)), 8 * c.widths[j] + 4) << c.name;
        EXPECT_EQ(form.tab->rowCount(), c.rows) << c.name;
        CloseListTable();
    }
}

TEST_F(Viewer, ButtonsCaptionsAndStartState)
{
    for (std::uint16_t help : {std::uint16_t{962}, std::uint16_t{0}}) {
        buildRows(2);
        HelpNumber = help;
        DialogKey = 0;
        Tbtabfrm form;
        EXPECT_EQ(form.objectName(), "Tbtabfrm");
        EXPECT_EQ(form.tab->objectName(), "tab");
        EXPECT_EQ(form.windowTitle(), "Sicherung einlesen");
        EXPECT_EQ(DialogKey, 27);
        EXPECT_TRUE(form.FirstPaintPending);
        EXPECT_EQ(form.button_ende->text(), QString::fromUtf8("&Schließen"));
        EXPECT_EQ(form.button_druck->text(), "&Drucken");
        EXPECT_EQ(form.button_hilfe->text(), "&Hilfe");
        EXPECT_EQ(form.button_mail->text(), "Export &Mailadressen");
        EXPECT_EQ(form.button_db->text(), QString::fromUtf8("Daten für &Korrespondenz-DB"));
        EXPECT_FALSE(form.button_druck->isEnabled());
        EXPECT_EQ(form.button_hilfe->isEnabled(), help != 0);
        EXPECT_TRUE(form.button_mail->isHidden());
        EXPECT_TRUE(form.button_db->isHidden());
        EXPECT_TRUE(form.button_extra->isHidden());
        EXPECT_FALSE(form.button_ende->isHidden());
        EXPECT_FALSE(form.tab->showGrid());
        EXPECT_EQ(form.tab->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(form.tab->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(form.button_ende->geometry(), QRect(176, 8, 113, 33));
        EXPECT_EQ(form.button_db->geometry(), QRect(632, 8, 153, 33));
        CloseListTable();
    }
}

TEST_F(Viewer, HeadingAndRowsBlankTheirMarks)
{
    const std::string header = "Ti~tel~A" + B3 + "B" + B3 + "C";
    const std::string row = "a~b~c" + B3 + "d" + B3 + "e";
    buildTable(40, SeparatorPositions{}, header, {{row, 1}});
    Tbtabfrm form;
    // The heading loses its first "~" and its first mark only; rows every mark and the first "~".
    EXPECT_EQ(fromQt(form.cellText(0, 0)), blanks(5) + "Ti tel~A B" + B3 + "C");
    EXPECT_EQ(fromQt(form.cellText(0, 1)), "    1" + std::string("a b~c d e") + blanks(31));
    EXPECT_EQ(RowBuffer.text.str().substr(0, 9), "a b~c d e");
    // The file keeps what the caller wrote.
    EXPECT_NE(test::rowFileBytes(drives, 1).find(row), std::string::npos);
}

TEST_F(Viewer, ColumnsAreCutByTheLayoutRule)
{
    const std::string header = "Nr" + blanks(7) + B3 + "Name" + blanks(10) + B3 + "Zeit";
    OpenListTable(40, separatorsOf({10, 25}), header);
    for (int i = 1; i <= 12; ++i) {
        NewListRow();
        PutRowText(1, std::to_string(i));
        PutRowText(11, "Anna");
        PutRowText(26, "12:00");
        AppendRowBuffer();
        CheckIoResult(201);
    }
    Tbtabfrm form;
    struct Case {
        int column, row;
        std::string text;
    };
    const Case cases[] = {
        {0, 0, blanks(5) + "Nr" + blanks(7)},
        {1, 0, "Name" + blanks(10)},
        {2, 0, "Zeit"},
        {0, 1, "    1" + std::string("1") + blanks(8)},
        {1, 1, "Anna" + blanks(10)},
        {2, 1, "12:00" + blanks(10)},
        {0, 12, "   12" + std::string("12") + blanks(7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromQt(form.cellText(c.column, c.row)), c.text) << c.column << "," << c.row;
}

QTableWidget* gridOf(QDialog& dialog)
{
    return dialog.findChild<QTableWidget*>(QStringLiteral("tab"));
}

TEST_F(Viewer, ChoosingAndClosing)
{
    struct Case {
        const char* name;
        test::Answer answer;
        bool chosen;
        std::uint8_t dialogKey;
        std::int32_t key1;  // of the chosen row
        std::uint16_t currentRow;
    };
    const Case cases[] = {
        {"Enter",
         [](QDialog& d) {
             QTest::keyClick(gridOf(d), Qt::Key_Return);
             return true;
         },
         true, 13, 20, 2},
        {"Down, Enter",
         [](QDialog& d) {
             QTest::keyClick(gridOf(d), Qt::Key_Down);
             QTest::keyClick(gridOf(d), Qt::Key_Enter);
             return true;
         },
         true, 13, 30, 3},
        {"double-click",
         [](QDialog& d) {
             QTableWidget* grid = gridOf(d);
             QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                                grid->visualRect(grid->model()->index(0, 0)).center());
             return true;
         },
         true, 13, 10, 1},
        {"Esc", test::pressKey(Qt::Key_Escape), false, 27, 0, 2},
        {"close button", test::clickButton("button_ende"), false, 27, 0, 2},
        {"title bar",
         [](QDialog& d) {
             d.close();
             return true;
         },
         false, 27, 0, 2},
    };
    buildTable(50, SeparatorPositions{}, "Kopf", {{"eins", 10}, {"zwei", 20}, {"drei", 30}}, 2);
    for (const Case& c : cases) {
        TableDefinitions[TableLevel].currentRow = 2;
        user.then(c.answer);
        ShowListTable(0);
        EXPECT_EQ(RowChosen, c.chosen) << c.name;
        EXPECT_EQ(DialogKey, c.dialogKey) << c.name;
        EXPECT_EQ(TableDefinitions[TableLevel].currentRow, c.currentRow) << c.name;
        if (c.chosen) {
            EXPECT_EQ(RowBuffer.key1, c.key1) << c.name;
            EXPECT_EQ(RowBuffer.text.str().substr(0, 4), c.key1 == 10 ? "eins" : c.key1 == 20 ? "zwei" : "drei");
        }
    }
    const test::Shown& shown = user.shown().front();
    EXPECT_EQ(shown.window, "Tbtabfrm");
    EXPECT_EQ(shown.caption, "Sicherung einlesen");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Schließen", "Hilfe"}));
}

TEST_F(Viewer, F1OpensTheHelpTopicOncePerPress)
{
    buildRows(3);
    user.then([](QDialog& d) {
        QTest::keyPress(gridOf(d), Qt::Key_F1);
        QTest::keyRelease(gridOf(d), Qt::Key_F1);
        QTest::keyClick(&d, Qt::Key_Escape);
        return true;
    });
    ShowListTable(0);
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].window, "Thilfefrm");
    EXPECT_EQ(user.shown()[1].caption, "Hilfe (962)");
    EXPECT_FALSE(RowChosen);
    EXPECT_EQ(DialogKey, 27);
}

TEST_F(Viewer, WheelNeverScrolls)
{
    buildRows(40);
    int before = -1;
    int after = -1;
    int maximum = 0;
    user.then([&](QDialog& d) {
        QTableWidget* grid = gridOf(d);
        QScrollBar* bar = grid->verticalScrollBar();
        before = bar->value();
        maximum = bar->maximum();
        for (QWidget* target :
             {grid->viewport(), static_cast<QWidget*>(bar), static_cast<QWidget*>(grid->horizontalHeader())}) {
            for (int delta : {-120, 120, -120}) {
                QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(target, &wheel);
            }
        }
        after = bar->value();
        QTest::keyClick(&d, Qt::Key_Escape);
        return true;
    });
    ShowListTable(0);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(after, before);
}

TEST_F(Viewer, OpensWithTheCurrentRowInViewAndSelected)
{
    struct Case {
        std::uint16_t current;
        int topRow;
    };
    const Case cases[] = {{1, 1}, {5, 5}, {10, 10}, {11, 12}, {20, 12}, {40, 12}};
    buildRows(40);
    for (const Case& c : cases) {
        SCOPED_TRACE("current row " + std::to_string(c.current));
        TableDefinitions[TableLevel].currentRow = c.current;
        Tbtabfrm form;
        EXPECT_EQ(form.topRow(), c.topRow) << c.current;
        form.show();
        QScrollBar* bar = form.tab->verticalScrollBar();
        // A top row beyond the last full page is held there.
        EXPECT_EQ(bar->value(), std::min(c.topRow - 1, bar->maximum())) << c.current;
        EXPECT_EQ(form.tab->currentRow(), c.current - 1);
        const QList<QModelIndex> selected = form.tab->selectionModel()->selectedIndexes();
        ASSERT_EQ(selected.size(), 1) << c.current;
        EXPECT_EQ(selected[0].row(), c.current - 1);
        const QRect currentCell = form.tab->visualRect(form.tab->model()->index(c.current - 1, 0));
        EXPECT_TRUE(form.tab->viewport()->rect().contains(currentCell)) << c.current;
        EXPECT_TRUE(form.tab->hasFocus() || !form.isActiveWindow());
        EXPECT_EQ(form.tab->horizontalHeader()->height(), 20);  // the heading row is a row like the others
        EXPECT_EQ(form.tab->rowHeight(0), 20);
        form.hide();
    }
    // Fewer rows than a page: no scrolling at all.
    CloseListTable();
    buildRows(5, 5);
    Tbtabfrm small;
    EXPECT_EQ(small.topRow(), 0);
}

TEST_F(Viewer, FirstDrawingFitsTheGridWidthOnce)
{
    struct Case {
        std::vector<int> widths;
        int rows;
        int before, after;
    };
    const Case cases[] = {
        {{94}, 3, 770, 756},  // narrower than 779: the last column's right edge
        {{50}, 40, 424, 424},  // 404, and 20 for the vertical scroll bar
        {{50}, 3, 404, 404},
        {{60, 60, 60}, 3, 1004, 1004},  // wide enough already
        {{60, 60, 60}, 40, 1004, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.widths.size()) + " columns, " + std::to_string(c.rows) + " rows");
        buildColumns(c.widths, c.rows);
        Tbtabfrm form;
        form.show();
        EXPECT_EQ(form.tab->width(), c.before);
        RowBuffer.key1 = -1;
        form.grab();
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.FirstPaintPending);
        EXPECT_EQ(form.tab->width(), c.after) << c.widths.size() << " columns, " << c.rows << " rows";
        // Drawing read a row's record from the file.
        EXPECT_GE(RowBuffer.key1, 1);
        EXPECT_LE(RowBuffer.key1, c.rows);
        form.grab();
        QCoreApplication::processEvents();
        EXPECT_EQ(form.tab->width(), c.after) << "fitted once only";
        form.hide();
        CloseListTable();
    }
}

// What the grid draws for a known row file: every row in the colours and the font of its own
// record, read again for the drawing, in its own band of the grid; the heading in the grid's
// button colours. Rows past the first page are never drawn, so no drawing reads past the end.
TEST_F(Viewer, DrawsEachRowInTheLookOfItsOwnRecord)
{
    struct Row {
        const char* name;
        const char* value;
        const char* font;
        const char* background;
        std::uint8_t italic, strikeOut;
        QColor text, back;  // expected, when not selected
    };
    const QColor white(255, 255, 255), red(255, 0, 0), navy(0, 0, 128), yellow(255, 255, 0), maroon(128, 0, 0),
        sky(166, 202, 240), green(0, 128, 0), black(0, 0, 0);
    const Row known[] = {
        {"eins", "1", "3", "6", 0, 0, red, yellow},  // the current row: selected
        {"zwei", "2", "2", "7", 1, 0, navy, sky},    {"drei", "3", "8", "3", 0, 1, maroon, red},
        {"vier", "4", "9", "1", 1, 1, green, black}, {"fuenf", "5", "5", "9", 0, 0, white, green},
    };
    std::vector<TableRow> rows;
    for (const Row& r : known)
        rows.push_back({std::string(r.name) + blanks(10 - std::strlen(r.name)) + B3 + r.value, 0, r.font, r.background,
                        r.italic, r.strikeOut});
    for (int i = static_cast<int>(rows.size()) + 1; i <= 40; ++i)
        rows.push_back({"Zeile " + std::to_string(i), i});
    buildTable(20, separatorsOf({11}), "Name" + blanks(6) + B3 + "Wert", rows, 1);

    Tbtabfrm form;
    form.show();
    QCoreApplication::processEvents();
    QTableWidget* grid = form.tab;
    test::DrawRecorder recorder(grid->size());
    {
        QPainter painter(&recorder);
        grid->render(&painter);
    }
    QPalette palette = grid->palette();
    palette.setCurrentColorGroup(form.isActiveWindow() ? QPalette::Active : QPalette::Inactive);

    // Every text drawn, found by its words; each must be drawn exactly once.
    auto drawn = [&](const QString& words) -> const test::DrawnText* {
        const test::DrawnText* found = nullptr;
        int count = 0;
        for (const auto& text : recorder.texts()) {
            if (text.text.trimmed() == words) {
                found = &text;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << words.toStdString();
        return found;
    };
    // The band of grid row r (0 = heading) in the grid's own coordinates.
    auto cellRect = [&](int column, int row) {
        if (row == 0) {
            QHeaderView* header = grid->horizontalHeader();
            const int left = header->sectionViewportPosition(column);
            return QRectF(QRect(header->viewport()->mapTo(grid, QPoint(left, 0)),
                                QSize(header->sectionSize(column), header->height())));
        }
        const QRect cell = grid->visualRect(grid->model()->index(row - 1, column));
        return QRectF(QRect(grid->viewport()->mapTo(grid, cell.topLeft()), cell.size()));
    };
    auto expectCell = [&](const QString& words, int column, int row, const QColor& text, const QColor& back,
                          bool italic, bool struck) {
        SCOPED_TRACE(words.toStdString());
        const test::DrawnText* t = drawn(words);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->pen, text);
        EXPECT_EQ(t->font.italic(), italic);
        EXPECT_EQ(t->font.strikeOut(), struck);
        EXPECT_EQ(t->font.family(), grid->font().family());
        const test::DrawnFill* fill = recorder.fillBehind(*t);
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(fill->colour, back);
        EXPECT_EQ(fill->rect, cellRect(column, row));
    };

    expectCell("Name", 0, 0, palette.color(QPalette::ButtonText), palette.color(QPalette::Button), false, false);
    expectCell("Wert", 1, 0, palette.color(QPalette::ButtonText), palette.color(QPalette::Button), false, false);
    for (std::size_t i = 0; i < std::size(known); ++i) {
        const Row& r = known[i];
        const int row = static_cast<int>(i) + 1;
        const bool selected = row == 1;
        // Selected cells keep the selection colours, apart from the red of font code "3".
        const QColor text = selected && std::string(r.font) != "3" ? palette.color(QPalette::HighlightedText) : r.text;
        const QColor back = selected ? palette.color(QPalette::Highlight) : r.back;
        const bool italic = r.italic != 0 && r.strikeOut == 0;
        expectCell(QString::fromLatin1(r.name), 0, row, text, back, italic, r.strikeOut != 0);
        expectCell(QString::fromLatin1(r.value), 1, row, text, back, italic, r.strikeOut != 0);
    }
    // The plain rows: the grid's text colour on white, the last one drawn is within the first page.
    expectCell("Zeile 6", 0, 6, palette.color(QPalette::Text), white, false, false);
    for (const auto& text : recorder.texts())
        EXPECT_NE(text.text.trimmed(), "Zeile 40");
}

TEST(ViewerCells, DataCellLookFollowsTheColourCodesAndFlags)
{
    QPalette grid;
    grid.setColor(QPalette::Text, QColor(4, 5, 6));
    grid.setColor(QPalette::Base, QColor(7, 8, 9));
    grid.setColor(QPalette::Highlight, QColor(0, 0, 200));
    grid.setColor(QPalette::HighlightedText, QColor(1, 2, 3));
    const QColor gridText(4, 5, 6), highlight(0, 0, 200), highlightedText(1, 2, 3);
    const QColor black(0, 0, 0), white(255, 255, 255), red(255, 0, 0), navy(0, 0, 128), yellow(255, 255, 0),
        maroon(128, 0, 0), sky(166, 202, 240), green(0, 128, 0);
    struct Case {
        const char* font;
        const char* background;
        bool selected;
        QColor text, back;
    };
    const Case cases[] = {
        {"3", "4", true, red, highlight},  // red also when selected
        {"3", "4", false, red, white},
        {"5", "1", false, white, black},
        {"5", "1", true, highlightedText, highlight},
        {"1", "3", false, black, red},
        {"2", "6", false, navy, yellow},
        {"8", "7", false, maroon, sky},
        {"9", "9", false, green, green},
        {"4", "2", false, gridText, white},  // codes outside their table change nothing
        {"6", "5", false, gridText, white},
        {"7", "8", false, gridText, white},
        {"", "", false, gridText, white},
        {"x", "x", false, gridText, white},
    };
    for (const Case& c : cases) {
        RowRecord row;
        row.fontColour = c.font;
        row.backgroundColour = c.background;
        const CellLook look = dataCellLook(row, c.selected, grid, QFont());
        EXPECT_EQ(look.text, c.text) << c.font << c.background << c.selected;
        EXPECT_EQ(look.background, c.back) << c.font << c.background << c.selected;
    }
}

TEST(ViewerCells, DataCellLookFontStyle)
{
    struct Case {
        std::uint8_t italic, strikeOut;
        bool boldGrid;
        bool isItalic, isStruck, isBold;
    };
    const Case cases[] = {
        {1, 1, false, false, true, false},  // both: struck out and upright
        {1, 0, false, true, false, false},  {0, 1, false, false, true, false},
        {0, 0, false, false, false, false}, {1, 0, true, true, false, false},  // italic alone
        {0, 0, true, false, false, true},  // only strike-out is taken away
    };
    for (const Case& c : cases) {
        RowRecord row;
        row.italic = c.italic;
        row.strikeOut = c.strikeOut;
        QFont gridFont;
        gridFont.setBold(c.boldGrid);
        gridFont.setStrikeOut(true);
        const CellLook look = dataCellLook(row, false, QPalette(), gridFont);
        EXPECT_EQ(look.font.italic(), c.isItalic) << int(c.italic) << int(c.strikeOut) << c.boldGrid;
        EXPECT_EQ(look.font.strikeOut(), c.isStruck) << int(c.italic) << int(c.strikeOut) << c.boldGrid;
        EXPECT_EQ(look.font.bold(), c.isBold) << int(c.italic) << int(c.strikeOut) << c.boldGrid;
    }
}

TEST_F(Viewer, DamagedRowFileEndsTheProgramWithLocation104)
{
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::filesystem::path file = drives.root('C') / "VOVOVAV" / "bbb1";
    const Case cases[] = {
        {"more rows counted than stored", [] { TableDefinitions[TableLevel].rowCount = 5; }},
        {"last record cut short", [&] { std::filesystem::resize_file(file, 2 * RowRecordSize + 100); }},
    };
    for (const Case& c : cases) {
        buildRows(3);
        c.damage();
        EXPECT_EQ(fatalReport([] { ShowListTable(0); }), "Ein-/Ausgabefehler an Stelle  104:100") << c.name;
        EXPECT_EQ(GetMasterI32(MasterField::ErrorLocation), 104) << c.name;
        CloseListTable();
    }
}

}  // namespace
}  // namespace talvo
