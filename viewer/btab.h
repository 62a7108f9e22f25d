// Unit btab: the table viewer Tbtabfrm, a modal grid that shows the list table of the current
// table level and lets the user choose a row.
//
// The grid `tab` holds the data rows; its heading row is the grid's header, which stays in place
// while the rows scroll. Grid row r (1 = first data row) is row r - 1 of the QTableWidget. Every
// cell of column 0 starts with the record number of its row, right-aligned in five characters and
// never shown: that is how the viewer finds a row's record in RowFile again.
#pragma once

#include "global/global.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>

class QPainter;
class QPalette;
class QPushButton;
class QRect;
class QTableWidget;

namespace talvo {

class F1Preview;
class TabGrid;

// How a data cell is drawn: the decisions of tabDrawCell for one row record.
struct CellLook {
    QColor text;
    QColor background;
    QFont font;
};
// `selected` covers selected and focused cells; they keep the grid's selection colours from
// `grid` apart from the red of font code "3". The font starts from the grid's font.
CellLook dataCellLook(const RowRecord& row, bool selected, const QPalette& grid, const QFont& gridFont);

class Tbtabfrm : public QDialog {
    Q_OBJECT
public:
    Tbtabfrm();  // FormCreate runs here

    QTableWidget* tab = nullptr;
    QPushButton* button_mail = nullptr;
    QPushButton* button_ende = nullptr;
    QPushButton* button_druck = nullptr;
    QPushButton* button_hilfe = nullptr;
    QPushButton* button_db = nullptr;
    QPushButton* button_extra = nullptr;

    std::uint16_t VisibleRows = 0;  // grid rows, header included, the window is sized for
    bool FirstPaintPending = false;  // the one-time width fit at the first drawing of the last column

    void FormCreate();
    void FormActivate();
    void tabDrawCell(QPainter& painter, int column, int row, const QRect& rect, bool selected);
    void tabDblClick();
    // Returns true when the key was consumed.
    bool FormKeyPress(int key);
    void FormKeyDown();
    void tabMouseWheelDown();
    void tabMouseWheelUp();
    void button_endeClick();
    void button_hilfeClick();

    // Text of grid cell (column, row) as stored, record number prefix of column 0 included;
    // row 0 is the heading row.
    QString cellText(int column, int row) const;
    // Grid row that FormCreate brings to the top (0 when the grid needs no scrolling).
    int topRow() const { return m_topRow; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The steps of FormCreate, in its order: the window size and VisibleRows for the rows and the
    // work area; captions and states of the buttons; the grid's columns, scroll bars and place
    // (returns its right edge); the heading and data rows from the row file; the preselected row.
    QSize sizeForRows(QSize workArea);
    void setUpButtons();
    int placeGrid(int windowWidth);
    void fillHeadingRow();
    void fillDataRows();
    void preselectRow();
    int columnCount() const;  // of the current table, 1 to 22
    int columnWidth(int column) const;  // pixels of column 1..columnCount()
    int columnsWidth() const;  // of all columns
    void chooseRow(std::int32_t seekLocation, std::int32_t readLocation);
    void fitWidthAtFirstPaint(int rightEdge);

    TabGrid* m_grid = nullptr;  // tab, with the grid's own event handling
    F1Preview* m_keys = nullptr;
    int m_topRow = 0;
    bool m_shown = false;
};

}  // namespace talvo
